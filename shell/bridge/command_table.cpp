#include "shell/bridge/command_table.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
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
        return [&shell, url = std::move(url)]() -> asio::awaitable<Json> {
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
