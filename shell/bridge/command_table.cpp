#include "shell/bridge/command_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <glib.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "shell/bridge/await_callback.h"
#include "shell/config.h"
#include "shell/net/commands.h"
#include "shell/secure_store.h"
#include "shell/shared_state.h"
#include "shell/text.h"
#include "shell/updater/updater.h"
#include "shell/video_window.h"

namespace kivo {
namespace {

// The credential store answers synchronously over D-Bus; its calls run on a thread of their own so
// they never hold up the runtime's workers.
asio::thread_pool& store_thread() {
  static asio::thread_pool* const pool = new asio::thread_pool(1);
  return *pool;
}

// Runs `work` on the store thread; the awaiting coroutine resumes on its own executor with the
// result or the exception. The work sits behind a plain pointer because g++ 12 mishandles
// class-type by-value parameters of coroutines, and use_awaitable passes the initiation through
// one.
template <typename Work>
struct StoreInitiation {
  Work* work;

  template <typename Handler>
  void operator()(Handler handler) const {
    auto owned = std::shared_ptr<Work>(work);
    auto shared = std::make_shared<Handler>(std::move(handler));
    asio::post(store_thread(), [owned, shared] {
      std::exception_ptr error;
      Json result;
      try {
        result = (*owned)();
      } catch (...) {
        error = std::current_exception();
      }
      const auto executor = asio::get_associated_executor(*shared);
      asio::post(executor, [shared, error, result = std::move(result)]() mutable {
        (*shared)(error, std::move(result));
      });
    });
  }
};

template <typename Work>
auto on_store_thread(Work work) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Json)>(
      StoreInitiation<Work>{new Work(std::move(work))}, asio::use_awaitable);
}

const SecureStore& secure_store() {
  static const SecureStore store{std::string(config::app_identifier())};
  return store;
}

bool openable_scheme(const std::string& url) {
  char* scheme = g_uri_parse_scheme(url.c_str());
  if (scheme == nullptr) return false;
  const std::string lower = [&] {
    std::string s(scheme);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  }();
  g_free(scheme);
  constexpr std::array<std::string_view, 4> kAllowed = {"http", "https", "mailto", "tel"};
  return std::find(kAllowed.begin(), kAllowed.end(), lower) != kAllowed.end();
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// A mailto link goes to the mail client with only the fields that fill in a message to write:
// others, such as attach, make some clients add a local file to it, which a link must never do.
// The address and the kept fields stay as written; a field name is compared as written, so an
// escaped one (%61ttach) is not recognised and goes too.
std::string without_unsafe_mail_fields(const std::string& url) {
  constexpr std::string_view kScheme = "mailto:";
  if (!equals_ignoring_case(std::string_view(url).substr(0, kScheme.size()), kScheme)) return url;
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return url;
  constexpr std::array<std::string_view, 4> kKept = {"subject", "body", "cc", "bcc"};
  std::string out = url.substr(0, query);
  char separator = '?';
  std::string_view fields = std::string_view(url).substr(query + 1);
  while (!fields.empty()) {
    const std::size_t end = fields.find('&');
    const std::string_view field = fields.substr(0, end);
    fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 1);
    const std::string_view name = field.substr(0, field.find('='));
    const bool kept = std::any_of(kKept.begin(), kKept.end(), [&](std::string_view k) {
      return equals_ignoring_case(name, k);
    });
    if (!kept) continue;
    out += separator;
    out += field;
    separator = '&';
  }
  return out;
}

}  // namespace

void warm_up_secure_store() {
  asio::post(store_thread(), [] { secure_store().warm_up(); });
}

void register_host_commands(bridge::Registry& registry) {
  registry.add_sync("set_auth_token", [](const bridge::Args& args) -> Json {
    const std::string token = args.required_string("token");
    session_token().set(std::string(text::trim(token)));
    return nullptr;
  });
  registry.add_sync("get_media_proxy_port",
                    [](const bridge::Args&) -> Json { return media_proxy_port().get(); });
  registry.add_sync("get_media_proxy_key",
                    [](const bridge::Args&) -> Json { return media_proxy_key(); });

  registry.add_async("secure_store_set", [](const bridge::Args& args) -> bridge::Task {
    std::string key = args.required_string("key");
    std::string value = args.required_string("value");
    return [key = std::move(key), value = std::move(value)]() -> asio::awaitable<Json> {
      auto op = on_store_thread([key, value]() -> Json {
        secure_store().set(key, value);
        return nullptr;
      });
      co_return co_await std::move(op);
    };
  });
  registry.add_async("secure_store_get", [](const bridge::Args& args) -> bridge::Task {
    std::string key = args.required_string("key");
    return [key = std::move(key)]() -> asio::awaitable<Json> {
      auto op = on_store_thread([key]() -> Json {
        auto value = secure_store().get(key);
        return value ? Json(*value) : Json(nullptr);
      });
      co_return co_await std::move(op);
    };
  });
  registry.add_async("secure_store_delete", [](const bridge::Args& args) -> bridge::Task {
    std::string key = args.required_string("key");
    return [key = std::move(key)]() -> asio::awaitable<Json> {
      auto op = on_store_thread([key]() -> Json {
        secure_store().remove(key);
        return nullptr;
      });
      co_return co_await std::move(op);
    };
  });
}

void register_open_url_operation(bridge::Registry& registry, platform::Shell& shell) {
  registry.add_shell_operation(
      "shell_open_url", [&shell](const bridge::Args& args) -> bridge::Task {
        std::string url = args.required_string("url");
        if (!openable_scheme(url)) {
          throw bridge::CommandError(
              "Ссылку нельзя открыть: разрешены только http, https, mailto и tel");
        }
        return [&shell, url = without_unsafe_mail_fields(url)]() -> asio::awaitable<Json> {
          // Named before the co_await: g++ 12 destroys temporaries of a co_await expression twice.
          auto opened = bridge::await_callback([&shell, url](auto done) mutable {
            shell.open_with_default_handler(std::move(url), std::move(done));
          });
          const bridge::ErrorText error = co_await std::move(opened);
          if (error) throw bridge::CommandError("Не удалось открыть ссылку: " + *error);
          co_return nullptr;
        };
      });
}

bridge::Registry build_command_registry(platform::Shell& shell) {
  bridge::Registry registry;
  register_open_url_operation(registry, shell);
  updater::register_updater_commands(registry);
  net::register_net_commands(registry);
  register_video_window_command(registry, shell);
  register_host_commands(registry);
  return registry;
}

}  // namespace kivo
