#pragma once

#include "shell/bridge/registry.h"
#include "shell/platform/file_desk.h"
#include "shell/platform/shell.h"

namespace kivo {

// Registers the page's commands for files the user hands over and files it downloaded:
// - pick_files {multiple} and clipboard_files {}: [{handle, name, size, mime_type}], empty when
//   the user cancelled or the clipboard holds no files and no image;
// - open_download {id} and show_download_in_folder {id}: null once the desktop took the request.
// The desk is used on the main thread only, through `shell`.
void register_file_commands(bridge::Registry& registry, platform::Shell& shell,
                            platform::FileDesk& desk);

}  // namespace kivo
