#include "shell/platform/picked_paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include <gio/gio.h>

namespace kivo::platform {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const std::size_t end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Only file: URIs become paths, and only those without a host or with localhost are here.
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(std::string(line).c_str(), &host, nullptr);
    const bool local = host == nullptr || g_strcmp0(host, "localhost") == 0;
    if (path != nullptr && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

std::optional<net::PickedFile> picked_from_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  net::PickedFile file;
  file.path = resolved;
  std::free(resolved);
  struct stat status {};
  if (stat(file.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  file.size = static_cast<std::uint64_t>(status.st_size);
  // The name the user saw for the path chosen, link or not.
  gchar* name = g_filename_display_basename(path.c_str());
  file.name = name;
  g_free(name);
  gchar* type = g_content_type_guess(file.name.c_str(), nullptr, 0, nullptr);
  gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  file.mime_type = mime != nullptr ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return file;
}

net::PickedFile picked_png(std::string png, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "image-%Y-%m-%d-%H%M.png", &local);
  net::PickedFile file;
  file.name = name;
  file.size = png.size();
  file.mime_type = "image/png";
  file.bytes = std::make_shared<const std::string>(std::move(png));
  return file;
}

}  // namespace kivo::platform
