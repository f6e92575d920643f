// A window to drag files from, as a file manager offers them, for the end-to-end tests: a plain
// GTK 3 window at a given place of the screen whose whole area is a drag source of
// text/uri-list with the given files. A press of button 1 and a move start the drag.
//
//   kivo-test-drag-source X Y FILE...
//
// On stdout: "ready" once the window is on screen, "delivered" whenever the target asked for the
// files, "accepted" once the target under the pointer said it would take the drop (a button
// released before that cancels the drag), and "ended" when the drag is over.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void give_files(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                gpointer data) {
  auto* uris = static_cast<std::vector<gchar*>*>(data);
  gtk_selection_data_set_uris(selection, uris->data());
  say("delivered");
}

// GTK tells the source nothing when the target answers, so the answer is looked for.
gboolean check_accepted(gpointer data) {
  auto* context = static_cast<GdkDragContext*>(data);
  if (gdk_drag_context_get_selected_action(context) == 0) return G_SOURCE_CONTINUE;
  say("accepted");
  return G_SOURCE_REMOVE;
}

void drag_began(GtkWidget*, GdkDragContext* context, gpointer) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, 20, check_accepted, g_object_ref(context), g_object_unref);
}

void drag_ended(GtkWidget*, GdkDragContext*, gpointer) {
  say("ended");
}

gboolean report_ready(GtkWidget*, GdkEvent*, gpointer) {
  say("ready");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: kivo-test-drag-source X Y FILE...\n");
    return 2;
  }
  auto* uris = new std::vector<gchar*>();
  for (int i = 3; i < argc; ++i) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);
    if (uri == nullptr) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error->message);
      return 2;
    }
    uris->push_back(uri);
  }
  uris->push_back(nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "kivo-e2e-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), area);
  const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(give_files), uris);
  g_signal_connect(area, "drag-begin", G_CALLBACK(drag_began), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(drag_ended), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(report_ready), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
