#include "shell/app.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "shell/assets.h"
#include "shell/bridge/command_table.h"
#include "shell/bridge/page_script.h"
#include "shell/bridge/staged_bytes.h"
#include "shell/config.h"
#include "shell/file_commands.h"
#include "shell/net/media_proxy.h"
#include "shell/net/picked_files.h"
#include "shell/net/service_origin.h"
#include "shell/net/upload_controls.h"
#include "shell/notification_commands.h"
#include "shell/platform/desktop_notifier.h"
#include "shell/platform/dropped_files.h"
#include "shell/platform/gtk_file_desk.h"
#include "shell/platform/gtk_shell.h"
#include "shell/platform/launcher_count.h"
#include "shell/platform/network_monitor.h"
#include "shell/redact.h"
#include "shell/runtime.h"
#include "shell/unread_commands.h"
#include "shell/updater/updater.h"

namespace kivo {
namespace {

struct Options {
  bool automation = false;
  // Links and other words that are not options, as the desktop entry's `%u` passes them.
  std::vector<std::string> arguments;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (config::automation_allowed() && std::strcmp(argv[i], "--automation") == 0) {
      options.automation = true;
    } else if (argv[i][0] != '-') {
      options.arguments.emplace_back(argv[i]);
    }
  }
  return options;
}

std::string random_secret() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

// Only the app's own page knows the secret, and only its top frame may use it.
bool from_app_page(const std::string& given_secret, const std::string& secret,
                   const std::string& page_uri) {
  const std::string app_prefix = std::string(config::kAppOrigin) + "/";
  return given_secret.size() == secret.size() &&
         sodium_memcmp(given_secret.data(), secret.data(), secret.size()) == 0 &&
         page_uri.rfind(app_prefix, 0) == 0;
}

std::optional<std::uint64_t> parse_length(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The bytes of a call sent ahead of it: one POST of the raw bytes, with the bridge's secret and
// their count in headers, answered with the id the call then names. It is guarded like the
// bridge: the app's top page alone, from its own origin (a frame of another origin can send a
// POST here, but knows no secret, and WebKit names its origin).
std::variant<platform::PostAnswer, platform::BodyReceiver> receive_staged_bytes(
    bridge::StagedBytes& staged, const std::string& secret,
    const platform::PostedRequest& request) {
  const auto header = [&request](const char* name) {
    const auto it = request.headers.find(name);
    return it != request.headers.end() ? it->second : std::string();
  };
  if (request.path != bridge::kStagedBytesPath) return platform::PostAnswer{404, "Not found"};
  // WebKit names the origin of a request from another one; the app's own requests come without.
  const auto origin = request.headers.find("origin");
  if ((origin != request.headers.end() && origin->second != config::kAppOrigin) ||
      !from_app_page(header(std::string(bridge::kStagedSecretHeader).c_str()), secret,
                     request.page_uri)) {
    return platform::PostAnswer{403, bridge::command_not_allowed("stage")};
  }
  const std::optional<std::uint64_t> size =
      parse_length(header(std::string(bridge::kStagedLengthHeader).c_str()));
  if (!size) return platform::PostAnswer{400, "stage: size missing"};
  std::uint64_t id = 0;
  try {
    id = staged.open(*size);
  } catch (const bridge::CommandError& e) {
    return platform::PostAnswer{413, e.message()};
  }
  platform::BodyReceiver receiver;
  receiver.take = [&staged, id](std::string_view piece) -> std::optional<platform::PostAnswer> {
    try {
      staged.append(id, piece);
    } catch (const bridge::CommandError& e) {
      return platform::PostAnswer{400, e.message()};
    }
    return std::nullopt;
  };
  receiver.finish = [&staged, id](bool whole) -> platform::PostAnswer {
    if (whole && staged.complete(id)) return {200, std::to_string(id)};
    staged.discard(id);
    return {400, bridge::StagedBytes::lost_transfer()};
  };
  return receiver;
}

// Answers one bridge message. Only the app's own top-level page knows the secret; a message from
// any other frame (or a page that somehow left the app's origin) is refused.
void handle_bridge_message(const bridge::Registry& registry, bridge::StagedBytes& staged,
                           const std::string& secret, platform::Shell& shell,
                           const std::string& message_json, const std::string& page_uri,
                           std::function<void(std::string)> reply) {
  const auto answer = [reply](const bridge::Outcome& outcome) {
    Json out = Json::object();
    out["ok"] = outcome.ok;
    if (outcome.ok) {
      out["value"] = outcome.value;
    } else {
      out["error"] = outcome.error;
    }
    reply(out.dump(-1, ' ', false, Json::error_handler_t::replace));
  };
  Json message = Json::parse(message_json, nullptr, false);
  const bool is_object = message.is_object();
  const std::string name = is_object && message.contains("name") && message["name"].is_string()
                               ? message["name"].get<std::string>()
                               : std::string();
  const std::string given_secret =
      is_object && message.contains("secret") && message["secret"].is_string()
          ? message["secret"].get<std::string>()
          : std::string();
  bridge::Caller caller;
  caller.app_page = from_app_page(given_secret, secret, page_uri);
  caller.main_window = caller.app_page;
  Json no_args = Json::object();
  Json& args = is_object && message.contains("args") ? message["args"] : no_args;
  // Only the app page can have staged anything; anyone else gets the bridge's refusal below.
  if (caller.app_page) {
    try {
      staged.resolve(args);
    } catch (const bridge::CommandError& e) {
      return answer({false, nullptr, e.message()});
    }
  }
  registry.dispatch(name, args, caller, [&shell, answer](bridge::Outcome outcome) {
    shell.run_on_main([answer, outcome = std::move(outcome)] { answer(outcome); });
  });
}

// The desktop's notifications for the page. A click brings the window forward and tells the page,
// which opens the conversation; the service's own closing of one is told too. A desktop without a
// notification service is said once on stderr and otherwise left silent.
platform::DesktopNotifier::Options notifier_options(platform::GtkShell& shell) {
  platform::DesktopNotifier::Options options;
  options.app_name = std::string(config::kProductName);
  options.app_icon = std::string(config::app_identifier());
  options.desktop_entry = std::string(config::app_identifier());
  const auto tell = [&shell](const std::string& key, const char* action) {
    Json detail = {{"key", key}, {"action", action}};
    shell.dispatch_page_event("kivo-notification",
                              detail.dump(-1, ' ', false, Json::error_handler_t::replace));
  };
  options.on_activated = [&shell, tell](const std::string& key, const std::string& token) {
    shell.present_main_window(token);
    tell(key, "activated");
  };
  options.on_closed = [tell](const std::string& key) { tell(key, "closed"); };
  options.on_unavailable = [said = false](const std::string& reason) mutable {
    if (said) return;
    said = true;
    std::fprintf(stderr, "KIVO Messenger: desktop notifications are unavailable: %s\n",
                 redact_secrets(reason).c_str());
  };
  return options;
}

// The unread total on the launcher icon of the application's desktop entry. A desktop without a
// session bus is said once on stderr.
platform::LauncherCount::Options launcher_options() {
  platform::LauncherCount::Options options;
  options.app_uri = "application://" + std::string(config::app_identifier()) + ".desktop";
  options.object_path = "/app/kivo/messenger/launcher";
  options.on_unavailable = [said = false](const std::string& reason) mutable {
    if (said) return;
    said = true;
    std::fprintf(stderr, "KIVO Messenger: the launcher count is unavailable: %s\n", reason.c_str());
  };
  return options;
}

std::string user_directory(const char* base, std::string_view leaf) {
  return std::string(base) + "/" + std::string(config::app_identifier()) + "/" + std::string(leaf);
}

std::string same_path(const std::string& path) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return error ? std::filesystem::path(path).lexically_normal().string() : canonical.string();
}

// A second start with the same data directory would share the running copy's web view data,
// stored session and media proxy: it hands over to that copy instead. The usual data directory
// keeps the plain application id on the bus, the name the desktop knows; another one (a second
// profile, a test's or benchmark's scratch home) gets a name of its own derived from it, so such
// copies run beside each other as they always did. Under automation every start runs its own
// copy: WebKitWebDriver drives the process it started, never one it was handed over to.
platform::InstanceConfig instance_config(const Options& options) {
  platform::InstanceConfig instance;
  instance.application_id = std::string(config::app_identifier());
  instance.bus_id = instance.application_id;
  instance.unique = !options.automation;
  instance.arguments = options.arguments;
  instance.fallback_icon_png = [] { return assets::read("/kivo_mark_light.png"); };
  const std::string data_directory = same_path(g_get_user_data_dir());
  if (data_directory != same_path(std::string(g_get_home_dir()) + "/.local/share")) {
    unsigned char digest[8];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(data_directory.data()),
                       data_directory.size(), nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    // An element of a bus name must not start with a digit.
    instance.bus_id += ".data_" + std::string(hex);
  }
  return instance;
}

}  // namespace

int run(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::fprintf(stderr, "KIVO Messenger: error while running the application: no randomness\n");
    return 1;
  }
  const Options options = parse_options(argc, argv);
  if (options.automation) {
    // Driven by WebKitWebDriver, the application must not outlive the driver that started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 1;
  }
  // 1. One copy per data directory: a second start only brings the running one forward, before
  // it has touched the installation or started a media proxy of its own.
  auto shell = std::make_unique<platform::GtkShell>();
  try {
    if (!shell->claim_instance(instance_config(options))) {
      // Said for whoever started it from a terminal and sees no new window.
      std::fprintf(stderr, "KIVO Messenger: already running; its window was brought forward\n");
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "KIVO Messenger: error while running the application: %s\n",
                 redact_secrets(e.what()).c_str());
    return 1;
  }
  if (config::update_channel() == config::UpdateChannel::off) {
    std::fprintf(stderr, "KIVO Messenger: self-update is off: this build has no update key\n");
  }
  // An update killed halfway may have left the installation to be put back and copies to sweep.
  updater::recover_interrupted_update();

  // 2. The async runtime, with the media proxy on it; it publishes its port when bound.
  asio::co_spawn(runtime(), net::run_media_proxy(), asio::detached);

  // 3. The shell's pieces: the link-click script with the URL opener, the updater, the commands.
  const std::string secret = random_secret();
  static platform::DesktopNotifier notifier(notifier_options(*shell));
  platform::GtkShell* shell_ptr = shell.get();
  static platform::LauncherCount launcher(launcher_options());
  static platform::GtkFileDesk file_desk([shell_ptr] { return shell_ptr->main_window(); },
                                         shell->finished_downloads());
  static const bridge::Registry registry = [&shell] {
    bridge::Registry commands = build_command_registry(*shell);
    register_notification_commands(commands, notifier);
    register_unread_commands(commands, launcher, [shell = shell.get()](const std::string& title) {
      shell->set_main_window_title(title);
    });
    register_file_commands(commands, *shell, file_desk);
    return commands;
  }();
  // The page hears when the desktop's network comes and goes, so it can reconnect at once.
  static platform::NetworkMonitor network(
      g_network_monitor_get_default(), [shell = shell.get()](bool available) {
        shell->dispatch_page_event("kivo-network", platform::network_event_detail(available));
      });
  net::set_upload_progress_sink(
      [shell_ptr](const std::string& upload_id, std::uint64_t sent, std::uint64_t total) {
        const std::string detail =
            Json{{"upload_id", upload_id}, {"sent", sent}, {"total", total}}.dump();
        shell_ptr->run_on_main([shell_ptr, detail] {
          shell_ptr->dispatch_page_event("kivo-upload-progress", detail);
        });
      });
  static bridge::StagedBytes staged;
  // The page's first question is whether a session is stored: have the store's connection open
  // by the time it asks.
  warm_up_secure_store();

  // 4. The application context.
  platform::MainWindowConfig window;
  window.label = "main";
  window.title = std::string(config::kProductName);
  window.width = 1200;
  window.height = 780;
  window.min_width = 820;
  window.min_height = 560;
  window.scheme = std::string(config::kAppScheme);
  window.start_uri = std::string(config::kAppOrigin) + "/index.html";
  window.serve = [](std::string_view path) -> std::optional<platform::ServedFile> {
    auto bytes = assets::read(path);
    if (!bytes) return std::nullopt;
    return platform::ServedFile{std::move(*bytes), std::string(assets::content_type_for(path))};
  };
  window.on_post = [secret](const platform::PostedRequest& request) {
    return receive_staged_bytes(staged, secret, request);
  };
  window.page_script = build_page_script(secret, config::service_base_url(), config::kVersion,
                                         config::update_channel_name(config::update_channel()));
  window.bridge_handler_name = std::string(kBridgeHandlerName);
  window.on_page_replaced = [] { net::picked_files().forget_all(); };
  // Dropped files get handles exactly like chosen ones; the page never learns their paths.
  window.on_files_dropped = [shell_ptr](std::string uri_list, int x, int y) {
    const std::optional<Json> detail =
        platform::dropped_files_detail(uri_list, x, y, net::picked_files());
    if (detail) shell_ptr->dispatch_page_event("kivo-files-dropped", detail->dump());
  };
  window.on_bridge_message = [shell_ptr, secret](std::string message, std::string page_uri,
                                                 std::function<void(std::string)> reply) {
    handle_bridge_message(registry, staged, secret, *shell_ptr, message, page_uri,
                          std::move(reply));
  };
  window.data_directory = user_directory(g_get_user_data_dir(), "webview");
  window.cache_directory = user_directory(g_get_user_cache_dir(), "webview");
  window.automation = options.automation;
  window.trusted_certificate_file = config::development_server_certificate_file();
  window.trusted_certificate_host = net::certificate_host(config::service_base_url());
  window.proxy_uri = config::development_proxy_uri();
  window.proxy_certificate_hosts = config::development_proxy_hosts();

  // 5 and 6. Build the application, create the main window and run the event loop.
  try {
    const int status = shell->run(std::move(window));
    notifier.withdraw_all();
    // Tasks still running on the runtime are abandoned; nothing is saved at exit.
    std::_Exit(status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "KIVO Messenger: error while running the application: %s\n",
                 redact_secrets(e.what()).c_str());
    std::_Exit(1);
  }
}

}  // namespace kivo
