#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/json.h"
#include "shell/net/picked_files.h"

namespace kivo::platform {

// Handles in `store` for the regular files among `paths`, described for the page in order:
// [{handle, name, size, mime_type}]. Anything else (a folder, a device, a missing file) is left
// out.
Json issue_for_paths(const std::vector<std::string>& paths, net::PickedFiles& store);

// The page's `kivo-files-dropped` detail for a drop of `uri_list` (text/uri-list) at (x, y) of the
// main view: {files, x, y}, with a handle for each regular local file it names. Nothing when it
// names none, so a drop of a folder or a web link tells the page nothing.
std::optional<Json> dropped_files_detail(std::string_view uri_list, int x, int y,
                                         net::PickedFiles& store);

}  // namespace kivo::platform
