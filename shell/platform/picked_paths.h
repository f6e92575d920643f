#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/net/picked_files.h"

namespace kivo::platform {

// The local files a text/uri-list names (file: URIs only; comments, other schemes and remote
// hosts are skipped), as paths, in order.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// A chosen path as a file to hand out: its real path (links resolved, so the upload opens exactly
// that file), its name, size and a media type guessed from its name. Nothing for anything but a
// regular file.
std::optional<net::PickedFile> picked_from_path(const std::string& path);

// An image pasted from the clipboard, named after the local time it was taken:
// "image-2026-12-18-0315.png".
net::PickedFile picked_png(std::string png, std::time_t now);

}  // namespace kivo::platform
