#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "shell/platform/clipboard_reader.h"
#include "shell/platform/file_desk.h"
#include "shell/platform/finished_downloads.h"

namespace kivo::platform {

// The FileDesk of a GTK desktop: GtkFileChooserNative (a portal's chooser where there is one),
// the CLIPBOARD selection, the default handler for a file's type, and the file manager's
// org.freedesktop.FileManager1 interface on the session bus.
class GtkFileDesk final : public FileDesk {
 public:
  // `main_window` answers the window dialogs belong to (may be null).
  GtkFileDesk(std::function<GtkWindow*()> main_window, const FinishedDownloads& downloads)
      : main_window_(std::move(main_window)), downloads_(downloads) {}

  void choose_files(bool multiple,
                    std::function<void(std::vector<std::string> paths)> done) override;
  void read_clipboard(std::function<void(ClipboardFiles)> done) override;
  void open_download(std::uint64_t id, Done done) override;
  void show_download_in_folder(std::uint64_t id, Done done) override;

 private:
  std::function<GtkWindow*()> main_window_;
  const FinishedDownloads& downloads_;
  ClipboardReader clipboard_;
};

}  // namespace kivo::platform
