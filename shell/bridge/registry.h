#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "shell/bridge/args.h"
#include "shell/bridge/json.h"

namespace kivo::bridge {

// Who sent a call. Only the app's own top-level page in the main window may call anything; the
// shell's own operations are further limited to windows that hold their permission.
struct Caller {
  bool app_page = false;
  bool main_window = false;
};

struct Outcome {
  bool ok = false;
  Json value;         // the result when ok
  std::string error;  // the rejection string otherwise
};

using Task = std::function<asio::awaitable<Json>()>;
using SyncHandler = std::function<Json(const Args&)>;
// Decodes the arguments (throwing CommandError with the bridge's text) and returns the work to run
// on the async runtime.
using AsyncHandler = std::function<Task(const Args&)>;
using Reply = std::function<void(Outcome)>;

// Maps command names to handlers and runs calls. Synchronous commands answer before dispatch
// returns; asynchronous ones answer from a runtime worker when their task ends, so answers may
// arrive in any order.
class Registry {
 public:
  void add_sync(std::string name, SyncHandler handler);
  void add_async(std::string name, AsyncHandler handler);
  // A shell operation: asynchronous, and permitted only to the main window.
  void add_shell_operation(std::string name, AsyncHandler handler);

  bool contains(std::string_view name) const;

  void dispatch(std::string_view name, const Json& args, const Caller& caller, Reply reply) const;

 private:
  struct Entry {
    SyncHandler sync;
    AsyncHandler async;
    bool shell_operation = false;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace kivo::bridge
