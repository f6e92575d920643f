#include "shell/platform/file_drops.h"

#include <optional>
#include <utility>

#include <gtk/gtk.h>

namespace kivo::platform {
namespace {

// The drag over the view that offered a uri-list, from the list's arrival to its drop. The
// context is held, so that a later drag at the same address is never taken for it.
struct DropWatch {
  explicit DropWatch(FilesDropped on_drop) : dropped(std::move(on_drop)) {}

  FilesDropped dropped;
  GdkDragContext* context = nullptr;
  std::optional<std::string> uri_list;
  // The drop came before the list: it is handed over when the list arrives.
  std::optional<std::pair<int, int>> dropped_at;

  void reset(GdkDragContext* next) {
    if (context != nullptr) g_object_unref(context);
    context = next != nullptr ? GDK_DRAG_CONTEXT(g_object_ref(next)) : nullptr;
    uri_list.reset();
    dropped_at.reset();
  }

  void hand_over(int x, int y) {
    std::string list = std::move(*uri_list);
    reset(nullptr);
    dropped(std::move(list), x, y);
  }

  ~DropWatch() { reset(nullptr); }
};

void list_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                   guint, guint, gpointer data) {
  auto* watch = static_cast<DropWatch*>(data);
  if (selection == nullptr ||
      gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string("text/uri-list")) {
    return;
  }
  const gint length = gtk_selection_data_get_length(selection);
  if (watch->context != context) watch->reset(context);
  watch->uri_list.emplace(
      length > 0 ? reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)) : "",
      length > 0 ? static_cast<std::size_t>(length) : 0);
  if (watch->dropped_at) watch->hand_over(watch->dropped_at->first, watch->dropped_at->second);
}

gboolean drop_started(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* watch = static_cast<DropWatch*>(data);
  if (watch->context != context) {
    watch->reset(context);
    watch->dropped_at.emplace(x, y);
  } else if (watch->uri_list) {
    watch->hand_over(x, y);
  } else {
    watch->dropped_at.emplace(x, y);
  }
  // WebKit goes on with the drop: the page's own drag state ends as usual.
  return FALSE;
}

}  // namespace

void watch_file_drops(GtkWidget* view, FilesDropped dropped) {
  auto* watch = new DropWatch(std::move(dropped));
  g_object_set_data_full(G_OBJECT(view), "kivo-file-drops", watch,
                         [](gpointer data) { delete static_cast<DropWatch*>(data); });
  // Plain connections run before the widget's class handlers, where WebKit takes drags in.
  g_signal_connect(view, "drag-data-received", G_CALLBACK(list_received), watch);
  g_signal_connect(view, "drag-drop", G_CALLBACK(drop_started), watch);
}

}  // namespace kivo::platform
