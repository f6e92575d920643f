/*
 * Turns dropped or picked paths into the JSON the page receives, where a handle issued by the
 * store stands for each file.
 */
#include "shell/platform/dropped_files.h"

#include "shell/platform/picked_paths.h"

namespace kivo::platform {

Json issue_for_paths(const std::vector<std::string>& paths, net::PickedFiles& store) {
  Json files = Json::array();
  for (const std::string& path : paths) {
    std::optional<net::PickedFile> file = picked_from_path(path);
    // A skipped path leaves no placeholder, so the result can be shorter than `paths` and
    // positions need not match.
    if (!file) continue;
    const std::string handle = store.issue(*file);
    files.push_back(net::describe_picked(handle, *file));
  }
  return files;
}

std::optional<Json> dropped_files_detail(std::string_view uri_list, int x, int y,
                                         net::PickedFiles& store) {
  Json files = issue_for_paths(paths_from_uri_list(uri_list), store);
  if (files.empty()) return std::nullopt;
  return Json{{"files", std::move(files)}, {"x", x}, {"y", y}};
}

}  // namespace kivo::platform
