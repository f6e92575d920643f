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

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const std::string utf8 = text::decode_utf8_lossy(suggested);
  std::string cleaned;
  cleaned.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls, U+0080 to U+009F, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    cleaned += c == '/' || c == '\\' ? '_' : static_cast<char>(c);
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
