#pragma once

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace kivo::platform {

// Called on the main thread once per drop on the watched widget that named local files
// (file: URIs in its text/uri-list): the list as the source gave it and the drop's point in widget
// coordinates.
using FilesDropped = std::function<void(std::string uri_list, int x, int y)>;

// Watches a web view for files dropped on it from other applications. WebKit asks the source for
// the text/uri-list itself while the drag moves over the view; the watch reads that same answer on
// its way to WebKit (its handlers run before WebKit's own). A drop that names local files is taken
// from WebKit and handed over; any other drop (text, web links) goes on to WebKit and the page.
void watch_file_drops(GtkWidget* view, FilesDropped dropped);

}  // namespace kivo::platform
