#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/platform/file_drops.h"
#include "shell/platform/finished_downloads.h"
#include "shell/platform/shell.h"

typedef struct _GtkWindow GtkWindow;

namespace kivo::platform {

struct ServedFile {
  std::string bytes;
  std::string content_type;
};

// A bridge message from the main window: the message's JSON text and the URI of the page that was
// showing when it arrived. `reply` must be called exactly once, on the main thread.
using BridgeMessageHandler = std::function<void(std::string message_json, std::string page_uri,
                                                std::function<void(std::string)> reply)>;

// The answer to a POST to the app's scheme: a status and a plain text.
struct PostAnswer {
  int status = 200;
  std::string text;
};

// A POST to the app's scheme from the main window, before its body has been read.
struct PostedRequest {
  std::string path;
  // The URI of the main window's page when the request arrived.
  std::string page_uri;
  // The request's headers, names in lower case (a repeated header keeps its last value).
  std::map<std::string, std::string> headers;
};

// Takes the body of an accepted POST: `take` gets each piece in order and may answer a refusal,
// which stops the reading; `finish` is called once, with whether the body was read to its end,
// and gives the answer.
struct BodyReceiver {
  std::function<std::optional<PostAnswer>(std::string_view piece)> take;
  std::function<PostAnswer(bool whole)> finish;
};

// Refuses a POST at once or hands back the receiver of its body.
using PostHandler = std::function<std::variant<PostAnswer, BodyReceiver>(const PostedRequest&)>;

// Which copy of the application this start is.
struct InstanceConfig {
  // The program's own identity: the windows' WM_CLASS, and the icon name looked up in the theme.
  std::string application_id;
  // The name the running copy holds on the session bus: starts with the same name are one instance.
  std::string bus_id;
  // False lets every start run a copy of its own.
  bool unique = true;
  // What the start was given (a link from the desktop entry), handed to the copy that runs.
  std::vector<std::string> arguments;
  // Embedded PNG that stands in for the window icon when the icon theme has none; read only then.
  std::function<std::optional<std::string>()> fallback_icon_png;
};

struct MainWindowConfig {
  std::string label = "main";
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // Custom scheme the embedded files are served under, and the page loaded at start: the one page
  // the main frame ever shows.
  std::string scheme;
  std::string start_uri;
  std::function<std::optional<ServedFile>(std::string_view path)> serve;
  // POSTs to the scheme from the main window's web view; every other method than GET and POST,
  // and any request from another view, is refused without asking it.
  PostHandler on_post;
  // The main view's page was replaced: a new document committed or its web process ended. What
  // the host gave the old page (file handles) goes with it. Main thread.
  std::function<void()> on_page_replaced;
  // Files dropped on the main view from another application (a file manager): their uri-list and
  // the drop's point in the view. Main thread.
  FilesDropped on_files_dropped;
  std::string page_script;
  std::string bridge_handler_name;
  BridgeMessageHandler on_bridge_message;
  // Persistent web view data (local storage) lives here.
  std::string data_directory;
  std::string cache_directory;
  // Development only: let WebKitWebDriver drive the main web view.
  bool automation = false;
  // Development only: a PEM certificate the web views accept for the one host below (the
  // service's), and for no other. Nothing is trusted when either is empty.
  std::string trusted_certificate_file;
  std::string trusted_certificate_host;
  // Development only: a proxy for every host outside loopback, for the main view and the video
  // windows, and the hosts behind it that present the certificate above. No proxy when empty.
  std::string proxy_uri;
  std::vector<std::string> proxy_certificate_hosts;
};

// The GTK + WebKitGTK desktop shell.
class GtkShell final : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;

  // Opens the display and registers the application on the session bus. Answers false when a
  // copy with the same bus id already runs: it has been asked to show its window and this start
  // has nothing more to do. Throws std::runtime_error without a display or a registration.
  bool claim_instance(const InstanceConfig& instance);

  // Creates the main window and runs the event loop until the last window has closed. Returns
  // the loop's exit code; throws std::runtime_error when the application cannot be built. Needs a
  // claimed instance.
  int run(MainWindowConfig config);

  // Brings the main window to the front with the focus, with the desktop's activation token when
  // one came with the user's action (a notification's click). Main thread only.
  void present_main_window(const std::string& activation_token);

  // The main window, or null when it is not open. Main thread only.
  GtkWindow* main_window() const;
  // The downloads of this run, with the files of those that finished. Main thread only.
  const FinishedDownloads& finished_downloads() const;

  // Dispatches a DOM event named `name` on the main page's window with the JSON `detail` as its
  // detail. Main thread only.
  void dispatch_page_event(const std::string& name, const std::string& detail_json);

  // Sets the main window's title (the unread count goes there). Main thread only.
  void set_main_window_title(const std::string& title);

  void run_on_main(std::function<void()> task) override;
  void open_external_window(ExternalWindowSpec spec,
                            std::function<void(std::optional<std::string>)> done) override;
  void open_with_default_handler(std::string url,
                                 std::function<void(std::optional<std::string>)> done) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kivo::platform
