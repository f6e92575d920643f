/*
 * Asks the clipboard's owner in two steps: first for the targets it offers, then for the URI list
 * or the PNG, whichever that answer allows. done_ doubles as the mark of a running read, step_
 * tells which answer is awaited, and finish ends the read on success, failure and timeout alike.
 * The GTK main loop has to run, as it delivers the deadline and the answers of other processes.
 */
#include "shell/platform/clipboard_reader.h"

#include <string_view>
#include <utility>

#include "shell/platform/picked_paths.h"

namespace kivo::platform {
namespace {

constexpr const char* kTargetsTarget = "TARGETS";
constexpr const char* kUriListTarget = "text/uri-list";
constexpr const char* kPngTarget = "image/png";

// A failed conversion has a negative length and gives an empty view, as no data does. The view
// borrows from `data`, so it has to be used before the signal handler returns.
std::string_view bytes_of(GtkSelectionData* data) {
  const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
  if (length <= 0) return {};
  return {reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
          static_cast<std::size_t>(length)};
}

}  // namespace

ClipboardReader::~ClipboardReader() {
  // The timeout holds a bare pointer to this object and must go with it. The callback of a read
  // still running is dropped uncalled.
  if (deadline_ != 0) g_source_remove(deadline_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void ClipboardReader::read(std::function<void(ClipboardFiles)> done) {
  if (done_) return done(ClipboardFiles{});
  if (window_ == nullptr) {
    window_ = gtk_invisible_new();
    gtk_widget_realize(window_);
    g_signal_connect(window_, "selection-received", G_CALLBACK(received), this);
  }
  done_ = std::move(done);
  // Armed before the first request: a request that fails at once calls finish, which must find the
  // timeout to remove it.
  deadline_ = g_timeout_add_seconds(deadline_seconds_, deadline_passed, this);
  ask(kTargetsTarget, Step::targets);
}

bool ClipboardReader::ask(const char* target, Step step) {
  step_ = step;
  if (gtk_selection_convert(window_, GDK_SELECTION_CLIPBOARD, gdk_atom_intern_static_string(target),
                            GDK_CURRENT_TIME)) {
    return true;
  }
  finish(ClipboardFiles{});
  return false;
}

void ClipboardReader::received(GtkWidget*, GtkSelectionData* data, guint, gpointer self) {
  static_cast<ClipboardReader*>(self)->on_received(data);
}

// Files copied in a file manager come first; an image is taken only when there are none.
void ClipboardReader::on_received(GtkSelectionData* data) {
  if (!done_) return;
  ClipboardFiles files;
  switch (step_) {
    case Step::targets: {
      GdkAtom* atoms = nullptr;
      gint count = 0;
      bool uri_list = false;
      bool png = false;
      if (data != nullptr && gtk_selection_data_get_targets(data, &atoms, &count)) {
        for (gint i = 0; i < count; ++i) {
          gchar* name = gdk_atom_name(atoms[i]);
          const std::string target = name != nullptr ? name : "";
          g_free(name);
          uri_list = uri_list || target == kUriListTarget;
          png = png || target == kPngTarget;
        }
        g_free(atoms);
      }
      // The choice rests on the targets offered, not on what the list turns out to hold.
      if (uri_list) {
        ask(kUriListTarget, Step::uri_list);
        return;
      }
      if (png) {
        ask(kPngTarget, Step::png);
        return;
      }
      break;
    }
    case Step::uri_list:
      files.paths = paths_from_uri_list(bytes_of(data));
      break;
    case Step::png:
      if (const std::string_view bytes = bytes_of(data); !bytes.empty()) files.png.emplace(bytes);
      break;
  }
  finish(std::move(files));
}

gboolean ClipboardReader::deadline_passed(gpointer self) {
  auto* reader = static_cast<ClipboardReader*>(self);
  // Zeroed first so that finish does not remove the source now running; the return value ends it.
  reader->deadline_ = 0;
  // The window goes with the read it still waits for, so a late answer never meets the next read.
  gtk_widget_destroy(reader->window_);
  reader->window_ = nullptr;
  reader->finish(ClipboardFiles{});
  return G_SOURCE_REMOVE;
}

void ClipboardReader::finish(ClipboardFiles files) {
  if (!done_) return;
  if (deadline_ != 0) {
    g_source_remove(deadline_);
    deadline_ = 0;
  }
  // done_ is emptied before the call, so the callback can start the next read.
  auto done = std::exchange(done_, nullptr);
  done(std::move(files));
}

}  // namespace kivo::platform
