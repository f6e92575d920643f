#include "shell/net/request_parts.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sodium.h>

namespace kivo::net {
namespace {

// tchar of RFC 9110, looked up by byte: headers are checked on every request.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  for (const char c : std::string_view("!#$%&'*+-.^_`|~"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_tchar(char c) {
  return kTokenChars[static_cast<unsigned char>(c)];
}

struct AsciiUpper {
  std::string_view utf8;
  std::string_view upper;
};

// Every code point above U+007F whose full Unicode upper case is plain ASCII.
constexpr std::array<AsciiUpper, 10> kAsciiUppers{{
    {"\xC3\x9F", "SS"},       // U+00DF sharp s
    {"\xC4\xB1", "I"},        // U+0131 dotless i
    {"\xC5\xBF", "S"},        // U+017F long s
    {"\xEF\xAC\x80", "FF"},   // U+FB00
    {"\xEF\xAC\x81", "FI"},   // U+FB01
    {"\xEF\xAC\x82", "FL"},   // U+FB02
    {"\xEF\xAC\x83", "FFI"},  // U+FB03
    {"\xEF\xAC\x84", "FFL"},  // U+FB04
    {"\xEF\xAC\x85", "ST"},   // U+FB05
    {"\xEF\xAC\x86", "ST"},   // U+FB06
}};

// Reads a token at the front of `s`; returns its length (0 when there is none).
std::size_t token_length(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_tchar(s[n])) ++n;
  return n;
}

void skip_ows(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// quoted-string = DQUOTE *( qdtext / quoted-pair ) DQUOTE; returns false when malformed.
bool consume_quoted_string(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  std::size_t i = 1;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      const auto escaped = static_cast<unsigned char>(s[i + 1]);
      if (escaped != '\t' && (escaped < 0x20 || escaped == 0x7F)) return false;
      i += 2;
      continue;
    }
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
    ++i;
  }
  return false;
}

}  // namespace

bool is_http_token(std::string_view text) {
  return !text.empty() && token_length(text) == text.size();
}

namespace {

bool is_header_value_byte(unsigned char c) {
  return (c >= 0x20 || c == '\t') && c != 0x7F;
}

// Whether any of the eight bytes is below 0x20 or is 0x7F (a tab counts as below 0x20 here).
bool may_hold_control(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  const std::uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHigh;
  const std::uint64_t del = w ^ (0x7F * kOnes);
  const std::uint64_t is_del = (del - kOnes) & ~del & kHigh;
  return (below_space | is_del) != 0;
}

}  // namespace

bool is_header_value(std::string_view value) {
  // Eight bytes at a time; only a word that may hold a control byte (often a tab) is looked at
  // byte by byte.
  std::size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, value.data() + i, 8);
    if (!may_hold_control(w)) continue;
    for (std::size_t j = i; j < i + 8; ++j) {
      if (!is_header_value_byte(static_cast<unsigned char>(value[j]))) return false;
    }
  }
  for (; i < value.size(); ++i) {
    if (!is_header_value_byte(static_cast<unsigned char>(value[i]))) return false;
  }
  return true;
}

std::optional<std::string> parse_method(std::string_view method) {
  std::string upper;
  upper.reserve(method.size());
  while (!method.empty()) {
    const char c = method.front();
    if (static_cast<unsigned char>(c) < 0x80) {
      upper.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
      method.remove_prefix(1);
      continue;
    }
    bool mapped = false;
    for (const AsciiUpper& m : kAsciiUppers) {
      if (method.substr(0, m.utf8.size()) == m.utf8) {
        upper += m.upper;
        method.remove_prefix(m.utf8.size());
        mapped = true;
        break;
      }
    }
    if (!mapped) return std::nullopt;
  }
  if (!is_http_token(upper)) return std::nullopt;
  return upper;
}

bool is_media_type(std::string_view s) {
  const std::size_t type = token_length(s);
  if (type == 0 || type >= s.size() || s[type] != '/') return false;
  s.remove_prefix(type + 1);
  const std::size_t subtype = token_length(s);
  if (subtype == 0) return false;
  s.remove_prefix(subtype);
  while (true) {
    skip_ows(s);
    if (s.empty()) return true;
    if (s.front() != ';') return false;
    s.remove_prefix(1);
    skip_ows(s);
    const std::size_t name = token_length(s);
    if (name == 0 || name >= s.size() || s[name] != '=') return false;
    s.remove_prefix(name + 1);
    if (!s.empty() && s.front() == '"') {
      if (!consume_quoted_string(s)) return false;
    } else {
      const std::size_t value = token_length(s);
      if (value == 0) return false;
      s.remove_prefix(value);
    }
  }
}

std::string escape_form_filename(std::string_view filename) {
  // A CR or LF would end the part's header line whatever stands in front of it, and the other
  // control characters are read differently by every server. They are replaced, not dropped, so
  // the name keeps its number of characters and shows where something was; "_" rather than a space,
  // which servers may trim or collapse and which would hide the change at the ends of a name.
  constexpr char kReplacement = '_';
  std::string out;
  out.reserve(filename.size());
  for (std::size_t i = 0; i < filename.size(); ++i) {
    const auto c = static_cast<unsigned char>(filename[i]);
    if (c < 0x20 || c == 0x7F) {
      out.push_back(kReplacement);
      continue;
    }
    // C1 controls, U+0080 to U+009F: C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < filename.size()) {
      const auto next = static_cast<unsigned char>(filename[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out.push_back(kReplacement);
        ++i;
        continue;
      }
    }
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string random_boundary() {
  if (sodium_init() < 0) std::abort();
  std::array<std::uint64_t, 4> numbers;
  randombytes_buf(numbers.data(), sizeof numbers);
  std::string boundary;
  char hex[17];
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) boundary.push_back('-');
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(numbers[i]));
    boundary += hex;
  }
  return boundary;
}

std::string multipart_head(std::string_view boundary, std::string_view filename,
                           std::string_view mime_type) {
  std::string head;
  head.reserve(filename.size() + mime_type.size() + boundary.size() + 112);
  head += "--";
  head += boundary;
  head += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"";
  head += escape_form_filename(filename);
  head += "\"\r\n";
  if (is_media_type(mime_type)) {
    head += "Content-Type: ";
    head += mime_type;
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

std::string multipart_tail(std::string_view boundary) {
  std::string tail = "\r\n--";
  tail += boundary;
  tail += "--\r\n";
  return tail;
}

std::string multipart_body(std::string_view boundary, std::string_view filename,
                           std::string_view mime_type, std::string_view content) {
  std::string body = multipart_head(boundary, filename, mime_type);
  const std::string tail = multipart_tail(boundary);
  body.reserve(body.size() + content.size() + tail.size());
  body += content;
  body += tail;
  return body;
}

}  // namespace kivo::net
