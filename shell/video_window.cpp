#include "shell/video_window.h"

#include <optional>
#include <string>

#include <glib.h>

#include "shell/bridge/await_callback.h"
#include "shell/bridge/errors.h"
#include "shell/text.h"

namespace kivo {
namespace {

// Why `url` may not open in a video window, or nothing. Only https pages open there: the UI
// passes nothing else, and a local page (file:, data:, the app's own scheme) would run with rights
// an outside page must not have. A URL the parser refuses keeps the parser's own text.
std::optional<std::string> url_error(const std::string& url) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_PARSE_RELAXED, &error);
  if (uri == nullptr) {
    std::string message = error != nullptr ? error->message : "invalid URL";
    if (error != nullptr) g_error_free(error);
    return message;
  }
  const std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool has_host = host != nullptr && *host != '\0';
  g_uri_unref(uri);
  if (g_ascii_strcasecmp(scheme.c_str(), "https") != 0) {
    return "в окне видео открываются только адреса https, а не " + scheme + ":";
  }
  if (!has_host) return std::string("в адресе нет имени сервера");
  return std::nullopt;
}

}  // namespace

std::string video_window_label(std::chrono::system_clock::time_point now) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return "video_" + std::to_string(ms < 0 ? 0 : ms);
}

std::string video_window_title(std::string_view title) {
  const std::string_view trimmed = text::trim(title);
  return trimmed.empty() ? std::string("Видео") : std::string(trimmed);
}

void register_video_window_command(bridge::Registry& registry, platform::Shell& shell,
                                   Clock clock) {
  registry.add_async(
      "open_video_window", [&shell, clock](const bridge::Args& args) -> bridge::Task {
        std::string url = args.required_string("url");
        std::string title = args.required_string("title");
        return [&shell, clock, url = std::move(url),
                title = std::move(title)]() -> asio::awaitable<Json> {
          if (auto error = url_error(url)) throw bridge::CommandError("Неверный URL: " + *error);
          platform::ExternalWindowSpec spec{video_window_label(clock()), url,
                                            video_window_title(title)};
          // The window is made on the main thread; this task waits for the shell's answer.
          // Named before the co_await: g++ 12 destroys temporaries of a co_await expression twice.
          auto opened = bridge::await_callback([&shell, spec = std::move(spec)](auto done) mutable {
            shell.open_external_window(std::move(spec), std::move(done));
          });
          const bridge::ErrorText result = co_await std::move(opened);
          if (result) throw bridge::CommandError("Не удалось открыть окно видео: " + *result);
          co_return nullptr;
        };
      });
}

}  // namespace kivo
