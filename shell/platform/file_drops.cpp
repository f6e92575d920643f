#include "shell/platform/file_drops.h"

#include <string>
#include <utility>

#include <gtk/gtk.h>

#include "shell/platform/picked_paths.h"

namespace kivo::platform {
namespace {

// The last text/uri-list the view received for a drag. The context is held, so that a later drag
// at the same address is never taken for it.
struct DropWatch {
  explicit DropWatch(FilesDropped on_drop) : dropped(std::move(on_drop)) {}
  DropWatch(const DropWatch&) = delete;
  DropWatch& operator=(const DropWatch&) = delete;
  ~DropWatch() { forget(); }

  void forget() {
    if (context != nullptr) g_object_unref(context);
    context = nullptr;
    uri_list.clear();
  }

  FilesDropped dropped;
  GdkDragContext* context = nullptr;
  std::string uri_list;
};

void list_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                   guint, guint, gpointer data) {
  auto* watch = static_cast<DropWatch*>(data);
  if (selection == nullptr ||
      gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string("text/uri-list")) {
    return;
  }
  watch->forget();
  watch->context = GDK_DRAG_CONTEXT(g_object_ref(context));
  const gint length = gtk_selection_data_get_length(selection);
  if (length > 0) {
    watch->uri_list.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                           static_cast<std::size_t>(length));
  }
}

// WebKit accepts a drag only once it has all the data it asked for, the uri-list among them, so
// by the drop the list is here. A drop naming local files is the host's alone: handed on, WebKit
// would give the page the files' addresses (in the drop's HTML, though never the files) and then
// try to load the file in the window. The page saw the drag come and sees it leave.
gboolean drop_started(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
  auto* watch = static_cast<DropWatch*>(data);
  if (watch->context != context || paths_from_uri_list(watch->uri_list).empty()) return FALSE;
  std::string uri_list = std::move(watch->uri_list);
  watch->forget();
  gtk_drag_finish(context, TRUE, FALSE, time);
  watch->dropped(std::move(uri_list), x, y);
  return TRUE;
}

}  // namespace

void watch_file_drops(GtkWidget* view, FilesDropped dropped) {
  auto* watch = new DropWatch(std::move(dropped));
  g_object_set_data_full(G_OBJECT(view), "kivo-file-drops", watch,
                         [](gpointer data) { delete static_cast<DropWatch*>(data); });
  // Plain connections run before the widget's class handlers, where WebKit takes drags in; a drop
  // this one takes stops there.
  g_signal_connect(view, "drag-data-received", G_CALLBACK(list_received), watch);
  g_signal_connect(view, "drag-drop", G_CALLBACK(drop_started), watch);
}

}  // namespace kivo::platform
