#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kivo::platform {

// What the clipboard offered as files: paths of files copied in a file manager, or else an image's
// PNG bytes. Both empty when it holds neither.
struct ClipboardFiles {
  std::vector<std::string> paths;
  std::optional<std::string> png;
};

// The desktop's side of files: choosing them, the clipboard, and finished downloads. Every method
// must be called on the main thread and calls `done` there.
class FileDesk {
 public:
  using Done = std::function<void(std::optional<std::string> error)>;

  virtual ~FileDesk() = default;
  // The system's file chooser, modal to the main window; `done` gets the chosen paths, none when
  // the user cancelled.
  virtual void choose_files(bool multiple,
                            std::function<void(std::vector<std::string> paths)> done) = 0;
  virtual void read_clipboard(std::function<void(ClipboardFiles)> done) = 0;
  // A finished download of this run (by the host's id) in the default application, or shown in the
  // desktop's file manager.
  virtual void open_download(std::uint64_t id, Done done) = 0;
  virtual void show_download_in_folder(std::uint64_t id, Done done) = 0;
};

}  // namespace kivo::platform
