#include "shell/redact.h"

#include <array>

namespace kivo {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_icase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool is_name_char(char c) {
  const char l = lower(c);
  return (l >= 'a' && l <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Where a redacted value ends: at the next parameter, fragment, white space, quote or bracket.
constexpr std::array<bool, 256> kValueEnd = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c <= 0x20; ++c) table[c] = true;
  for (const char c : std::string_view("&#;\"'<>()[]{},`"))
    table[static_cast<unsigned char>(c)] = true;
  table[0x7F] = true;
  return table;
}();

std::size_t value_end(std::string_view text, std::size_t from) {
  while (from < text.size() && !kValueEnd[static_cast<unsigned char>(text[from])]) ++from;
  return from;
}

bool names_a_secret(std::string_view name) {
  std::string lowered;
  for (const char c : name) lowered += lower(c);
  for (const std::string_view word : {"token", "secret", "password", "authorization"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    const bool word_start = i == 0 || !is_name_char(text[i - 1]);
    if (word_start && starts_with_icase(rest, "authorization:")) {
      out.append(rest.substr(0, 14)).append(" ").append(kRedacted);
      const std::size_t line_end = text.find_first_of("\r\n", i);
      i = line_end == std::string_view::npos ? text.size() : line_end;
      continue;
    }
    if (word_start && starts_with_icase(rest, "bearer ")) {
      out.append(rest.substr(0, 7)).append(kRedacted);
      i = value_end(text, i + 7);
      continue;
    }
    if (text[i] == '=') {
      std::size_t name_start = i;
      while (name_start > 0 && is_name_char(text[name_start - 1])) --name_start;
      if (names_a_secret(text.substr(name_start, i - name_start))) {
        out.append("=").append(kRedacted);
        i = value_end(text, i + 1);
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace kivo
