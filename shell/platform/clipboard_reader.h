#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "shell/platform/file_desk.h"

namespace kivo::platform {

// Reads files or an image from the CLIPBOARD selection through a window of its own, one read at a
// time. The process's GtkClipboard is shared with WebKit, which reads the same selection for the
// page's paste at the same moment; with an image large enough to come over X in parts, a second
// paste left the host's read without an answer. A read that the clipboard's owner does not answer
// within `kDeadlineSeconds` ends with nothing found, so a paste never waits for ever.
class ClipboardReader {
 public:
  static constexpr guint kDeadlineSeconds = 10;

  explicit ClipboardReader(guint deadline_seconds = kDeadlineSeconds)
      : deadline_seconds_(deadline_seconds) {}
  ClipboardReader(const ClipboardReader&) = delete;
  ClipboardReader& operator=(const ClipboardReader&) = delete;
  ~ClipboardReader();

  // `done` gets what was found, on the main thread. A read asked for while one runs finds nothing.
  void read(std::function<void(ClipboardFiles)> done);

 private:
  enum class Step { targets, uri_list, png };

  static void received(GtkWidget*, GtkSelectionData* data, guint, gpointer self);
  static gboolean deadline_passed(gpointer self);
  void on_received(GtkSelectionData* data);
  bool ask(const char* target, Step step);
  void finish(ClipboardFiles files);

  guint deadline_seconds_;
  GtkWidget* window_ = nullptr;
  std::function<void(ClipboardFiles)> done_;
  Step step_ = Step::targets;
  guint deadline_ = 0;
};

}  // namespace kivo::platform
