#include "shell/platform/download_files.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <glib.h>

#include "shell/text.h"

namespace kivo::platform {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string_view cut_utf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Where the extension starts ("." included), or npos: a leading dot does not start one.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// Characters a file name must not hold: controls (NUL included), and the invisible format
// characters and line separators that can make a name read otherwise than it is, such as a
// right-to-left override turning "\u202Egnp.exe" into what looks like "exe.png".
bool is_hidden_control(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const std::string utf8 = text::decode_utf8_lossy(suggested);
  std::string cleaned;
  cleaned.reserve(utf8.size());
  // Valid UTF-8 from here on, NUL bytes included, so the walk goes by the string's own length.
  for (const char* at = utf8.data(); at < utf8.data() + utf8.size();) {
    const char* next = g_utf8_next_char(at);
    const gunichar c = g_utf8_get_char(at);
    if (c == '/' || c == '\\') {
      cleaned += '_';
    } else if (!is_hidden_control(c)) {
      cleaned.append(at, next);
    }
    at = next;
  }
  std::string_view name = text::trim(cleaned);
  // A leading dot would hide the file, and "." or ".." would name a folder.
  while (!name.empty() && name.front() == '.') {
    name.remove_prefix(1);
    name = text::trim(name);
  }
  if (name.empty()) return "download";
  if (name.size() <= kMaxNameBytes) return std::string(name);
  const std::size_t dot = extension_start(name);
  const std::string_view extension =
      dot != std::string_view::npos && name.size() - dot <= 32 ? name.substr(dot) : "";
  return std::string(cut_utf8(name.substr(0, name.size() - extension.size()),
                              kMaxNameBytes - extension.size())) +
         std::string(extension);
}

std::string numbered_download_name(std::string_view name, int n) {
  const std::string suffix = " (" + std::to_string(n) + ")";
  const std::size_t dot = extension_start(name);
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  // Still at most 255 bytes with the number added.
  return std::string(cut_utf8(stem, kMaxNameBytes - suffix.size() - extension.size())) + suffix +
         std::string(extension);
}

std::string download_directory() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      dir != nullptr && *dir != '\0') {
    return dir;
  }
  return std::string(g_get_home_dir()) + "/Downloads";
}

CreatedFile create_download_file(const std::string& directory, std::string_view name) {
  if (g_mkdir_with_parents(directory.c_str(), 0755) != 0) {
    return {"", directory + ": " + std::strerror(errno)};
  }
  for (int n = 0; n < 10000; ++n) {
    const std::string path =
        directory + "/" + (n == 0 ? std::string(name) : numbered_download_name(name, n));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return {path, ""};
    }
    if (errno != EEXIST) return {"", path + ": " + std::strerror(errno)};
  }
  return {"", directory + ": too many files named " + std::string(name)};
}

std::string home_relative(const std::string& path) {
  const std::string home = g_get_home_dir();
  if (!home.empty() && home != "/" && path.rfind(home + "/", 0) == 0) {
    return "~" + path.substr(home.size());
  }
  return path;
}

}  // namespace kivo::platform
