/*
 * Looks up a call's command, checks that the caller may use it, and runs its handler. Failures
 * found before the handler runs, and CommandErrors from it, go through rejection, so their text is
 * redacted before the reply. Asynchronous work is spawned on the runtime's executor and answers
 * from its completion handler.
 */
#include "shell/bridge/registry.h"

#include <exception>
#include <memory>

#include <asio/co_spawn.hpp>

#include "shell/redact.h"
#include "shell/runtime.h"

namespace kivo::bridge {
namespace {

// Every rejection reaches the page, and the page may log or show it: a URL or header quoted in it
// (a client's error naming the event stream's "?token=", say) goes without its credentials.
Outcome rejection(std::string_view message) {
  return Outcome{false, nullptr, redact_secrets(message)};
}

}  // namespace

// An entry has one handler set and the other empty, and dispatch tells the kinds apart by testing
// sync. Adding a name again replaces its earlier entry.
void Registry::add_sync(std::string name, SyncHandler handler) {
  entries_[std::move(name)] = Entry{std::move(handler), nullptr, false};
}

void Registry::add_async(std::string name, AsyncHandler handler) {
  entries_[std::move(name)] = Entry{nullptr, std::move(handler), false};
}

void Registry::add_shell_operation(std::string name, AsyncHandler handler) {
  entries_[std::move(name)] = Entry{nullptr, std::move(handler), true};
}

bool Registry::contains(std::string_view name) const {
  return entries_.find(name) != entries_.end();
}

void Registry::dispatch(std::string_view name, const Json& args, const Caller& caller,
                        Reply reply) const {
  // This holds reply by reference, so it must not be used once reply has been moved into
  // shared_reply below.
  const auto fail = [&](std::string_view message) { reply(rejection(message)); };
  const auto it = entries_.find(name);
  if (it == entries_.end()) return fail(command_not_found(name));
  const Entry& entry = it->second;
  // A page with app_page set but not main_window may call get_media_proxy_port, for instance, but
  // not shell_open_url.
  if (!caller.app_page || (entry.shell_operation && !caller.main_window)) {
    return fail(command_not_allowed(name));
  }
  const Args decoded(name, args);
  if (entry.sync) {
    try {
      reply(Outcome{true, entry.sync(decoded), {}});
    } catch (const CommandError& e) {
      fail(e.message());
    }
    return;
  }
  // Arguments are decoded before dispatch returns, so bad ones are rejected at once and no
  // coroutine starts.
  Task task;
  try {
    task = entry.async(decoded);
  } catch (const CommandError& e) {
    return fail(e.message());
  }
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  // The wrapping lambda owns the task while it runs: a coroutine lambda reads its captures from
  // the closure, which must therefore outlive it.
  asio::co_spawn(
      runtime_executor(),
      [task = std::move(task)]() -> asio::awaitable<Json> { co_return co_await task(); },
      [shared_reply](std::exception_ptr error, Json value) {
        if (!error) return (*shared_reply)(Outcome{true, std::move(value), {}});
        try {
          std::rethrow_exception(error);
        } catch (const CommandError& e) {
          (*shared_reply)(rejection(e.message()));
        } catch (const std::exception& e) {
          (*shared_reply)(rejection(e.what()));
        }
      });
}

}  // namespace kivo::bridge
