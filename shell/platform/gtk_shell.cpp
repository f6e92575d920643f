#include "shell/platform/gtk_shell.h"

#include <unistd.h>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "shell/platform/download_files.h"
#include "shell/platform/download_progress.h"
#include "shell/platform/js_text.h"
#include "shell/platform/navigation_policy.h"
#include "shell/platform/spell_checking.h"

namespace kivo::platform {

struct GtkShell::State {
  MainWindowConfig config;
  GtkApplication* application = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitWebView* main_view = nullptr;
  // Outside pages of video windows: a context of their own that knows nothing of the app's scheme.
  WebKitWebContext* video_context = nullptr;
  std::map<std::string, GtkWindow*> windows;  // by label
  // Names the page gave its download links, by URI, from the response that the host turned into a
  // download until that download starts: no other download is let through.
  std::multimap<std::string, std::string> download_names;
  // Outside links the user clicked most recently, until their responses arrive: only such a click
  // may save a file.
  std::deque<std::string> clicked_links;
  // The host itself is loading the start page (at start-up or after a crash), not a page or frame.
  bool loading_start_page = false;
  // The main view's page finished loading since its web process was last replaced.
  bool page_loaded = false;
  FinishedDownloads downloads;
  bool quitting = false;
};

namespace {

template <typename T>
struct Boxed {
  T value;
};

// Runs a std::function on the main loop and frees it.
gboolean run_boxed_task(gpointer data) {
  auto* task = static_cast<Boxed<std::function<void()>>*>(data);
  task->value();
  delete task;
  return G_SOURCE_REMOVE;
}

bool has_gpu() {
  return access("/dev/dri/renderD128", R_OK | W_OK) == 0;
}

// Without a GPU, WebKit's compositing costs start-up time and memory for nothing; with one it
// keeps scrolling smooth. Under automation it stays on: WebKitWebDriver's screenshots need it.
bool use_compositing(bool automation) {
  return automation || has_gpu();
}

// Without a GPU a blurred backdrop is blurred in software, and the first such frame after one
// closed takes a third of a second: the page marks itself so that its dialogs' backdrop is drawn
// as a plain tint instead. Run at document start, when the root element exists but nothing of
// the page has been drawn.
constexpr const char* kNoGpuScript = "document.documentElement.classList.add('kivo-no-gpu');";

void add_user_script(WebKitUserContentManager* content, const char* source) {
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Ctrl+Q is the window's own accelerator, so it quits even while the page does not answer.
gboolean quit_from_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  static_cast<GtkShell::State*>(data)->quitting = true;
  g_application_quit(g_application_get_default());
  return TRUE;
}

WebKitSettings* make_settings(bool automation) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(
      settings, use_compositing(automation) ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND
                                            : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

void finish_with_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  // WebKit answers 200 for any status that comes without a reason phrase.
  const char* phrase = soup_status_get_phrase(static_cast<guint>(status));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                        phrase != nullptr && *phrase != '\0' ? phrase : "Status");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A POST body being read, a piece at a time, into its receiver.
struct BodyRead {
  WebKitURISchemeRequest* request;
  GInputStream* stream;
  BodyReceiver receiver;
  std::vector<char> buffer = std::vector<char>(std::size_t{1} << 20);

  ~BodyRead() {
    g_object_unref(stream);
    g_object_unref(request);
  }
};

void read_body_piece(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* error = nullptr;
  const gssize length = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  std::optional<PostAnswer> answer;
  if (length < 0) {
    g_error_free(error);
    answer = read->receiver.finish(false);
  } else if (length == 0) {
    answer = read->receiver.finish(true);
  } else {
    answer = read->receiver.take(
        std::string_view(read->buffer.data(), static_cast<std::size_t>(length)));
  }
  if (answer) return finish_with_text(read->request, answer->status, answer->text);
  BodyRead* next = read.release();
  g_input_stream_read_async(next->stream, next->buffer.data(), next->buffer.size(),
                            G_PRIORITY_DEFAULT, nullptr, read_body_piece, next);
}

void receive_post(WebKitURISchemeRequest* request, GtkShell::State* state) {
  PostedRequest posted;
  posted.path = webkit_uri_scheme_request_get_path(request);
  const char* page_uri =
      state->main_view != nullptr ? webkit_web_view_get_uri(state->main_view) : nullptr;
  posted.page_uri = page_uri != nullptr ? page_uri : "";
  soup_message_headers_foreach(
      webkit_uri_scheme_request_get_http_headers(request),
      [](const char* name, const char* value, gpointer data) {
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        (*static_cast<std::map<std::string, std::string>*>(data))[lower] = value;
      },
      &posted.headers);
  std::variant<PostAnswer, BodyReceiver> outcome = state->config.on_post(posted);
  if (const auto* refusal = std::get_if<PostAnswer>(&outcome)) {
    return finish_with_text(request, refusal->status, refusal->text);
  }
  BodyReceiver receiver = std::move(std::get<BodyReceiver>(outcome));
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) {
    const PostAnswer answer = receiver.finish(true);
    return finish_with_text(request, answer.status, answer.text);
  }
  auto* read =
      new BodyRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), stream, std::move(receiver)};
  g_input_stream_read_async(stream, read->buffer.data(), read->buffer.size(), G_PRIORITY_DEFAULT,
                            nullptr, read_body_piece, read);
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<GtkShell::State*>(data);
  const std::string method = webkit_uri_scheme_request_get_http_method(request);
  if (method != "GET") {
    // Only the app's own window may send anything to the host this way; a preflight or any other
    // method gets nothing either.
    if (method != "POST" || !state->config.on_post ||
        webkit_uri_scheme_request_get_web_view(request) != state->main_view) {
      return finish_with_text(request, 403, "Forbidden");
    }
    return receive_post(request, state);
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const std::optional<ServedFile> file = state->config.serve(path);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(file->bytes.data(), file->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

const char* navigation_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri != nullptr ? uri : "";
}

// Finds the page's own `a[download]` link to `uri` and answers its file name, or null when the
// page has no such link. It runs in a world of its own, so page script cannot stand in for the
// DOM functions it uses.
constexpr const char* kDownloadLinkName = R"JS(
  const link = Array.from(document.querySelectorAll("a[download]")).find((a) => a.href === uri);
  return link ? link.download : null;
)JS";

struct PendingResponse {
  GtkShell::State* state;
  WebKitPolicyDecision* decision;
  std::string uri;
};

void finish_download_question(GObject* view, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingResponse*>(data);
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr && jsc_value_is_string(value)) {
    pending->state->download_names.emplace(pending->uri, js_text(value));
    webkit_policy_decision_download(pending->decision);
  } else {
    webkit_policy_decision_ignore(pending->decision);
  }
  if (value != nullptr) g_object_unref(value);
  g_object_unref(pending->decision);
  delete pending;
}

// Whether the user's click on an outside link led to `uri`; each click answers for one response.
bool take_click(GtkShell::State* state, std::string_view uri) {
  for (auto it = state->clicked_links.begin(); it != state->clicked_links.end(); ++it) {
    if (*it == uri) {
      state->clicked_links.erase(it);
      return true;
    }
  }
  return false;
}

// Frames show outside players, never files: a response a frame would save instead of showing
// (an attachment, or a type WebKit cannot display) is refused.
gboolean decide_frame_response(WebKitResponsePolicyDecision* decision) {
  SoupMessageHeaders* headers =
      webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(decision));
  char* disposition = nullptr;
  const bool attachment =
      headers != nullptr &&
      soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
      g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  if (attachment || !webkit_response_policy_decision_is_mime_type_supported(decision)) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  } else {
    webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
  }
  return TRUE;
}

// The main frame only ever shows the app's start page. An outside response in the main frame is
// saved as a download when the user clicked a link to it and the page itself links to it with a
// `download` name (its file attachments: WebKit drops that name on links to another origin, such
// as the media proxy, and would show the file in place of the app); anything else is refused.
gboolean decide_main_response(WebKitWebView* view, WebKitPolicyDecision* decision,
                              GtkShell::State* state) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
    return decide_frame_response(response_decision);
  }
  const char* requested =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
  const std::string uri = requested != nullptr ? requested : "";
  if (is_start_page(uri, state->config.start_uri)) return FALSE;
  const std::string scheme = uri_scheme(uri);
  if ((scheme != "http" && scheme != "https") || !take_click(state, uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "uri", "s", uri.c_str());
  auto* pending = new PendingResponse{state, WEBKIT_POLICY_DECISION(g_object_ref(decision)), uri};
  webkit_web_view_call_async_javascript_function(
      view, kDownloadLinkName, -1, g_variant_dict_end(&arguments), "kivo-host", nullptr, nullptr,
      finish_download_question, pending);
  return TRUE;
}

// Only the host loads the start page, and a page may reload itself; a frame aiming at the top
// window with it (a link with target "_top") would replace the UI the user is working in.
bool may_load_start_page(WebKitNavigationAction* action, std::string_view uri,
                         GtkShell::State* state) {
  if (std::exchange(state->loading_start_page, false)) return true;
  return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD ||
         uri.find('#') != std::string_view::npos;
}

// Remembers a user's click on an outside link, the one way a file may be saved. Only the latest
// few are kept: a click whose response never came must not let a later one through.
void note_click(WebKitNavigationAction* action, std::string uri, GtkShell::State* state) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      !webkit_navigation_action_is_user_gesture(action)) {
    return;
  }
  constexpr std::size_t kRemembered = 8;
  if (state->clicked_links.size() == kRemembered) state->clicked_links.pop_front();
  state->clicked_links.push_back(std::move(uri));
}

// The main frame stays on the app's own origin; outside pages live in frames or video windows.
gboolean decide_main_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data) {
  auto* state = static_cast<GtkShell::State*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = navigation_uri(decision);
      const bool start_page = is_start_page(uri, state->config.start_uri);
      if (main_view_may_start(uri, state->config.start_uri) &&
          (!start_page || may_load_start_page(action, uri, state))) {
        if (!start_page) note_click(action, uri, state);
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return decide_main_response(view, decision, state);
    default:
      return FALSE;
  }
}

// An outside page in a video window: web pages only, in every frame, whatever its script asks.
// New windows are not opened at all: a video page has no need for one, and loading them in place
// would let a pop-up replace the video the user asked for.
gboolean decide_video_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                             WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      if (video_window_may_load(navigation_uri(decision))) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // Nothing an outside page serves is saved to the user's disk.
      if (webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void load_start_page(WebKitWebView* view, GtkShell::State* state) {
  state->page_loaded = false;
  state->loading_start_page = true;
  webkit_web_view_load_uri(view, state->config.start_uri.c_str());
}

// No error page ever takes the UI's place. A load refused or failed before it replaced the page
// leaves the page as it was; one that failed after it had replaced it loads the UI again, as after
// a crash, and a page that fails again before it has finished loading is left alone rather than
// reloaded in a loop.
gboolean recover_from_load_failure(WebKitWebView* view, WebKitLoadEvent event, gchar*, GError*,
                                   gpointer data) {
  auto* state = static_cast<GtkShell::State*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return TRUE;
  if (!state->page_loaded) {
    std::fprintf(stderr, "KIVO Messenger: the page failed while loading\n");
    return TRUE;
  }
  std::fprintf(stderr, "KIVO Messenger: the page failed to load; loading the UI again\n");
  load_start_page(view, state);
  return TRUE;
}

void note_page_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<GtkShell::State*>(data);
  if (event == WEBKIT_LOAD_FINISHED) state->page_loaded = true;
  // A new document replaced the page (a download never gets this far).
  if (event == WEBKIT_LOAD_COMMITTED && state->config.on_page_replaced) {
    state->config.on_page_replaced();
  }
}

void note_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* state = static_cast<GtkShell::State*>(data);
  if (state->config.on_page_replaced) state->config.on_page_replaced();
}

// A crashed web process leaves an empty view: load the UI again. The session survives in local
// storage and the Secret Service, so the page comes back logged in. A page that crashes again
// before it has finished loading is left alone rather than reloaded in a loop.
void reload_after_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                        gpointer data) {
  auto* state = static_cast<GtkShell::State*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || state->quitting) return;
  const char* cause =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
  if (!state->page_loaded) {
    std::fprintf(stderr, "KIVO Messenger: the page's web process %s while loading\n", cause);
    return;
  }
  std::fprintf(stderr, "KIVO Messenger: the page's web process %s; loading the UI again\n", cause);
  load_start_page(view, state);
}

// Hands the page news from the host as data in a DOM event on its window.
void tell_page(GtkShell::State* state, const std::string& name, const std::string& detail_json) {
  if (state->main_view == nullptr) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", name.c_str());
  g_variant_dict_insert(&arguments, "detail", "s", detail_json.c_str());
  webkit_web_view_call_async_javascript_function(
      state->main_view,
      "window.dispatchEvent(new CustomEvent(name, { detail: JSON.parse(detail) }));", -1,
      g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Tells the page how a download ended: the page shows its own notice.
void tell_page_about_download(GtkShell::State* state, const nlohmann::json& detail) {
  tell_page(state, "kivo-download",
            detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

struct DownloadRecord {
  std::string wanted;  // the name the page's link gave
  std::uint64_t id = 0;
  std::string name;
  std::string path;
  std::string error;
  ProgressThrottle throttle;
};

DownloadRecord* record_of(WebKitDownload* download) {
  return static_cast<DownloadRecord*>(g_object_get_data(G_OBJECT(download), "kivo-download"));
}

// Picks the file: the link's own name when the page gave one, else WebKit's suggestion, made
// safe and created beside any file of that name, never over it.
gboolean choose_download_file(WebKitDownload* download, gchar* suggested, gpointer) {
  DownloadRecord* record = record_of(download);
  std::string wanted = record->wanted;
  if (wanted.empty() && suggested != nullptr) wanted = suggested;
  record->name = safe_download_name(wanted);
  CreatedFile file = create_download_file(download_directory(), record->name);
  if (file.path.empty()) {
    record->error = file.error;
    webkit_download_cancel(download);
    return TRUE;
  }
  record->path = file.path;
  record->name = file.path.substr(file.path.rfind('/') + 1);
  // The empty file holds the name; the download replaces it with the received bytes.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, file.path.c_str());
  return TRUE;
}

void note_download_failure(WebKitDownload* download, GError* error, gpointer) {
  DownloadRecord* record = record_of(download);
  if (record->error.empty()) record->error = error != nullptr ? error->message : "unknown error";
}

// The bytes received so far and the length the server announced (0 when it named none).
nlohmann::json download_detail(WebKitDownload* download, const DownloadRecord& record,
                               const char* state) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 total = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  return {{"id", record.id},
          {"state", state},
          {"name", record.name},
          {"received", webkit_download_get_received_data_length(download)},
          {"total", total}};
}

void note_download_progress(WebKitDownload* download, guint64, gpointer data) {
  DownloadRecord* record = record_of(download);
  // Nothing is said before the download has its file, and so its name.
  if (record->path.empty() || !record->throttle.due(g_get_monotonic_time())) return;
  tell_page_about_download(static_cast<GtkShell::State*>(data),
                           download_detail(download, *record, "progress"));
}

void finish_download(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<GtkShell::State*>(data);
  const DownloadRecord* record = record_of(download);
  const bool saved = record->error.empty();
  nlohmann::json detail = download_detail(download, *record, saved ? "done" : "failed");
  if (saved) {
    state->downloads.add(record->id, record->path);
    detail["status"] = "saved";
    detail["path"] = record->path;
    detail["folder"] = home_relative(record->path.substr(0, record->path.rfind('/')));
  } else {
    // Nothing half-written is left under the name this download took.
    if (!record->path.empty()) g_unlink(record->path.c_str());
    std::fprintf(stderr, "KIVO Messenger: download of %s failed: %s\n", record->name.c_str(),
                 record->error.c_str());
    detail["status"] = "failed";
    detail["error"] = record->error;
  }
  tell_page_about_download(state, detail);
}

// Only a response the host turned into a download for the user's click on a file link of the
// app is saved; any other download (a frame's, a link's `download` name inside a frame, one the
// web process asks for by itself) is cancelled before it has a file.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* state = static_cast<GtkShell::State*>(data);
  const char* requested = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const auto approved = state->download_names.find(requested != nullptr ? requested : "");
  if (approved == state->download_names.end()) {
    std::fprintf(stderr,
                 "KIVO Messenger: refused a download that no click on a file link asked for\n");
    webkit_download_cancel(download);
    return;
  }
  auto* record = new DownloadRecord{};
  record->wanted = approved->second;
  state->download_names.erase(approved);
  record->id = state->downloads.next_id();
  g_object_set_data_full(G_OBJECT(download), "kivo-download", record,
                         [](gpointer record) { delete static_cast<DownloadRecord*>(record); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(choose_download_file), data);
  g_signal_connect(download, "received-data", G_CALLBACK(note_download_progress), data);
  g_signal_connect(download, "failed", G_CALLBACK(note_download_failure), data);
  g_signal_connect(download, "finished", G_CALLBACK(finish_download), data);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<GtkShell::State*>(data);
  char* json = jsc_value_to_json(value, 0);
  std::string message = json != nullptr ? json : "null";
  g_free(json);
  const char* page_uri =
      state->main_view != nullptr ? webkit_web_view_get_uri(state->main_view) : nullptr;
  JSCContext* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  state->config.on_bridge_message(std::move(message), page_uri != nullptr ? page_uri : "",
                                  [reply, js_context](std::string answer) {
                                    JSCValue* result =
                                        jsc_value_new_string(js_context, answer.c_str());
                                    webkit_script_message_reply_return_value(reply, result);
                                    g_object_unref(result);
                                    webkit_script_message_reply_unref(reply);
                                    g_object_unref(js_context);
                                  });
  return TRUE;
}

WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell::State*>(data)->main_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kivo-messenger");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), data);
}

void forget_window(GtkWidget* window, gpointer data) {
  auto* state = static_cast<GtkShell::State*>(data);
  for (auto it = state->windows.begin(); it != state->windows.end(); ++it) {
    if (GTK_WIDGET(it->second) == window) {
      if (it->first == state->config.label) {
        state->main_view = nullptr;
        state->quitting = true;
      }
      state->windows.erase(it);
      break;
    }
  }
}

// The development service's certificate, for its own host only: every other host, loopback ones
// included, is checked against the system's roots as usual.
void trust_development_certificate(WebKitWebContext* context, const MainWindowConfig& config) {
  if (config.trusted_certificate_file.empty() || config.trusted_certificate_host.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_file(config.trusted_certificate_file.c_str(), &error);
  if (certificate == nullptr) {
    g_error_free(error);
    return;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_web_context_allow_tls_certificate_for_host(context, certificate,
                                                    config.trusted_certificate_host.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(certificate);
}

// Development only: outside hosts are reached through the given proxy, whose stand-ins for them
// present the development certificate, so tests drive the real host names on loopback. Loopback
// itself (the service, the media proxy) stays direct.
void route_through_development_proxy(WebKitWebContext* context, const MainWindowConfig& config) {
  if (config.proxy_uri.empty()) return;
  const char* const direct[] = {"127.0.0.0/8", "::1", "localhost", nullptr};
  WebKitNetworkProxySettings* proxy =
      webkit_network_proxy_settings_new(config.proxy_uri.c_str(), direct);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
      proxy);
  webkit_network_proxy_settings_free(proxy);
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_file(config.trusted_certificate_file.c_str(), nullptr);
  if (certificate == nullptr) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  for (const std::string& host : config.proxy_certificate_hosts) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(certificate);
}

void create_main_window(GtkApplication* application, GtkShell::State* state) {
  const MainWindowConfig& config = state->config;

  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", config.data_directory.c_str(), "base-cache-directory",
      config.cache_directory.c_str(), nullptr);
  state->context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  WebKitWebContext* context = state->context;
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, config.scheme.c_str(), serve_scheme_request,
                                         state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());
  trust_development_certificate(context, config);
  enable_spell_checking(context);
  route_through_development_proxy(context, config);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), state);
  if (config.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), state);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_user_script(content, config.page_script.c_str());
  if (!has_gpu()) add_user_script(content, kNoGpuScript);
  const std::string signal = "script-message-with-reply-received::" + config.bridge_handler_name;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, config.bridge_handler_name.c_str(), nullptr);

  WebKitSettings* settings = make_settings(config.automation);
  // The page plays its own chimes for messages that arrive while nobody touches the window, which
  // WebKit's default autoplay policy would refuse without a recent user gesture. Website policies
  // belong to the view, so the outside players framed in this page share the allowance; video
  // windows have views of their own and keep the default.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "settings", settings, "website-policies", policies,
                   "is-controlled-by-automation", config.automation, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  state->main_view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_main_policy), state);
  g_signal_connect(view, "load-failed", G_CALLBACK(recover_from_load_failure), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(note_page_loaded), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(note_process_gone), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(reload_after_crash), state);
  if (config.on_files_dropped) watch_file_drops(GTK_WIDGET(view), config.on_files_dropped);

  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(quit_from_accelerator), state, nullptr));
  gtk_window_add_accel_group(GTK_WINDOW(window), accelerators);
  g_object_unref(accelerators);
  state->windows[config.label] = GTK_WINDOW(window);
  g_signal_connect(window, "destroy", G_CALLBACK(forget_window), state);

  load_start_page(view, state);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

// The first activation opens the main window; every later one (a second start of the application,
// handed over on the bus) brings that window to the front with the focus: there is only ever one.
void activate(GtkApplication* application, gpointer data) {
  auto* state = static_cast<GtkShell::State*>(data);
  if (state->quitting) return;
  if (auto it = state->windows.find(state->config.label); it != state->windows.end()) {
    gtk_window_present(it->second);
    return;
  }
  create_main_window(application, state);
}

// Links given to a start (the desktop entry passes one) bring the window forward like a plain
// start; the application has no use for the links themselves yet.
void open_links(GApplication* application, GFile**, gint, gchar*, gpointer data) {
  activate(GTK_APPLICATION(application), data);
}

// The icon of every window: the theme's when the application is installed, else the brand mark
// built into the executable, so a copy run from anywhere still has its own icon.
void set_default_icon(const InstanceConfig& instance) {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), instance.application_id.c_str())) {
    gtk_window_set_default_icon_name(instance.application_id.c_str());
    return;
  }
  if (!instance.fallback_icon_png) return;
  const std::optional<std::string> fallback = instance.fallback_icon_png();
  if (!fallback) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  const std::string& png = *fallback;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr);
  // Closed whether or not the bytes were good: a loader must never be dropped open.
  const bool decoded = gdk_pixbuf_loader_close(loader, nullptr) && written;
  GdkPixbuf* image = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image != nullptr) {
    // A few sizes, so the desktop need not scale the large source down for its small places.
    GList* icons = nullptr;
    for (const int size : {16, 24, 32, 48, 64, 128}) {
      icons = g_list_append(icons, gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_BILINEAR));
    }
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  } else {
    std::fprintf(stderr, "KIVO Messenger: the built-in window icon cannot be read\n");
  }
  g_object_unref(loader);
}

// Asks the copy that runs to come forward, with the links this start was given.
void hand_over(GApplication* application, const std::vector<std::string>& arguments) {
  std::vector<GFile*> files;
  for (const std::string& argument : arguments) {
    files.push_back(g_file_new_for_commandline_arg(argument.c_str()));
  }
  if (files.empty()) {
    g_application_activate(application);
  } else {
    g_application_open(application, files.data(), static_cast<gint>(files.size()), "");
  }
  for (GFile* file : files) g_object_unref(file);
  // The request goes out without waiting for an answer: it must have left before this exits.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application); bus != nullptr) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

}  // namespace

GtkShell::GtkShell() : state_(std::make_unique<State>()) {}

GtkShell::~GtkShell() = default;

bool GtkShell::claim_instance(const InstanceConfig& instance) {
  // Before the display opens: X11 windows take their WM_CLASS from these, and desktops match it
  // against the desktop entry's StartupWMClass.
  g_set_prgname(instance.application_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    throw std::runtime_error("no display: cannot open a window");
  }
  gdk_set_program_class(instance.application_id.c_str());
  const auto flags = static_cast<GApplicationFlags>(
      G_APPLICATION_HANDLES_OPEN | (instance.unique ? 0 : G_APPLICATION_NON_UNIQUE));
  state_->application = gtk_application_new(instance.bus_id.c_str(), flags);
  if (state_->application == nullptr) throw std::runtime_error("cannot create the application");
  g_signal_connect(state_->application, "activate", G_CALLBACK(activate), state_.get());
  g_signal_connect(state_->application, "open", G_CALLBACK(open_links), state_.get());
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(state_->application), nullptr, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("cannot register the application: " + message);
  }
  if (g_application_get_is_remote(G_APPLICATION(state_->application))) {
    hand_over(G_APPLICATION(state_->application), instance.arguments);
    return false;
  }
  set_default_icon(instance);
  return true;
}

int GtkShell::run(MainWindowConfig config) {
  state_->config = std::move(config);
  if (state_->application == nullptr) throw std::runtime_error("no instance claimed");
  char* argv[] = {const_cast<char*>("kivo-messenger"), nullptr};
  const int status = g_application_run(G_APPLICATION(state_->application), 1, argv);
  return status;
}

void GtkShell::present_main_window(const std::string& activation_token) {
  const auto it = state_->windows.find(state_->config.label);
  if (it == state_->windows.end()) return;
  // The token tells the desktop that the user asked for the window, so it may take the focus.
  if (!activation_token.empty()) gtk_window_set_startup_id(it->second, activation_token.c_str());
  gtk_window_present(it->second);
}

GtkWindow* GtkShell::main_window() const {
  const auto it = state_->windows.find(state_->config.label);
  return it != state_->windows.end() ? it->second : nullptr;
}

const FinishedDownloads& GtkShell::finished_downloads() const {
  return state_->downloads;
}

void GtkShell::dispatch_page_event(const std::string& name, const std::string& detail_json) {
  tell_page(state_.get(), name, detail_json);
}

void GtkShell::set_main_window_title(const std::string& title) {
  const auto it = state_->windows.find(state_->config.label);
  if (it != state_->windows.end()) gtk_window_set_title(it->second, title.c_str());
}

void GtkShell::run_on_main(std::function<void()> task) {
  g_main_context_invoke(nullptr, run_boxed_task, new Boxed<std::function<void()>>{std::move(task)});
}

void GtkShell::open_external_window(ExternalWindowSpec spec,
                                    std::function<void(std::optional<std::string>)> done) {
  run_on_main([this, spec = std::move(spec), done = std::move(done)] {
    State& state = *state_;
    if (state.windows.count(spec.label) != 0) {
      return done("a window with label `" + spec.label + "` already exists");
    }
    if (state.application == nullptr) return done(std::string("the application is not running"));
    if (state.video_context == nullptr) {
      state.video_context = webkit_web_context_new();
      trust_development_certificate(state.video_context, state.config);
      route_through_development_proxy(state.video_context, state.config);
    }
    // An outside page: its own web view with no script message handler and no injected scripts,
    // on a context without the app's scheme, under a navigation policy of its own.
    WebKitSettings* settings = make_settings(false);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                              state.video_context, "settings", settings, nullptr));
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_video_policy), nullptr);
    GtkWidget* window = gtk_application_window_new(state.application);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    state.windows[spec.label] = GTK_WINDOW(window);
    g_signal_connect(window, "destroy", G_CALLBACK(forget_window), &state);
    webkit_web_view_load_uri(view, spec.url.c_str());
    gtk_widget_show_all(window);
    done(std::nullopt);
  });
}

void GtkShell::open_with_default_handler(std::string url,
                                         std::function<void(std::optional<std::string>)> done) {
  run_on_main([this, url = std::move(url), done = std::move(done)] {
    GError* error = nullptr;
    GtkWindow* parent = nullptr;
    if (auto it = state_->windows.find(state_->config.label); it != state_->windows.end()) {
      parent = it->second;
    }
    if (gtk_show_uri_on_window(parent, url.c_str(), GDK_CURRENT_TIME, &error))
      return done(std::nullopt);
    std::string message = error != nullptr ? error->message : "cannot open the URL";
    if (error != nullptr) g_error_free(error);
    done(std::move(message));
  });
}

}  // namespace kivo::platform
