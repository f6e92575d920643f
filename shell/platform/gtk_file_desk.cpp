/*
 * Serves file requests by handing each one to the desktop and reporting back through the caller's
 * `done`. Choosing files and showing a download in its folder finish later, in a GLib callback, so
 * their state travels there in a heap box that the callback frees. Opening a download answers
 * before the method returns. Downloads are looked up by id first, and an unknown id ends in an
 * error without touching the desktop.
 */
#include "shell/platform/gtk_file_desk.h"

#include <memory>
#include <string>
#include <utility>

namespace kivo::platform {
namespace {

// GLib callbacks carry a single untyped pointer, so the state moves to the heap. The receiving
// callback must take it into a unique_ptr of the same type, and only once.
template <typename T>
T* boxed(T value) {
  return new T(std::move(value));
}

void chooser_answered(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::function<void(std::vector<std::string>)>> done(
      static_cast<std::function<void(std::vector<std::string>)>*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = names; it != nullptr; it = it->next) {
      paths.emplace_back(static_cast<const char*>(it->data));
    }
    // The caller owns both the list and its strings; `paths` already holds copies.
    g_slist_free_full(names, g_free);
  }
  // A native dialog belongs to whoever created it, so this releases the reference taken in
  // choose_files.
  g_object_unref(dialog);
  (*done)(std::move(paths));
}

// Returns nothing on success, otherwise the reason as text, the form `Done` expects.
std::optional<std::string> launch_default(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return std::string("the file's address cannot be written");
  GError* error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (launched) return std::nullopt;
  std::string message = error != nullptr ? error->message : "no application opens it";
  if (error != nullptr) g_error_free(error);
  return message;
}

// "/a.txt" gives "/" and "/home/a.txt" gives "/home"; without the special case the first would
// give an empty string.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

struct ShowItems {
  std::string path;
  FileDesk::Done done;
};

// Without a file manager on the bus, the folder goes to whatever opens folders.
void items_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowItems> show(static_cast<ShowItems*>(data));
  GError* error = nullptr;
  // Exactly one of reply and error is set, so past the check below `error` is non-null.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return show->done(std::nullopt);
  }
  g_error_free(error);
  show->done(launch_default(folder_of(show->path)));
}

}  // namespace

void GtkFileDesk::choose_files(bool multiple,
                               std::function<void(std::vector<std::string> paths)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(multiple ? "Выбор файлов" : "Выбор файла", main_window_(),
                                  GTK_FILE_CHOOSER_ACTION_OPEN, "Выбрать", "Отмена");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(chooser_answered), boxed(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkFileDesk::read_clipboard(std::function<void(ClipboardFiles)> done) {
  clipboard_.read(std::move(done));
}

void GtkFileDesk::open_download(std::uint64_t id, Done done) {
  const std::optional<std::string> path = downloads_.path(id);
  if (!path) return done(std::string("no finished download with this id"));
  done(launch_default(*path));
}

void GtkFileDesk::show_download_in_folder(std::uint64_t id, Done done) {
  const std::optional<std::string> path = downloads_.path(id);
  if (!path) return done(std::string("no finished download with this id"));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return done(launch_default(folder_of(*path)));
  }
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  // The "^as" format reads a null-terminated array and copies its strings, so `uri` can be freed
  // right after the call starts.
  const gchar* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000,
                         nullptr, items_shown, boxed(ShowItems{*path, std::move(done)}));
  g_free(uri);
  // The pending call keeps its own reference to the connection.
  g_object_unref(bus);
}

}  // namespace kivo::platform
