#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace kivo::platform {

// A number on the application's launcher icon, through the launcher entry signal that docks and
// task bars listen to (com.canonical.Unity.LauncherEntry `Update` on the session bus, naming the
// desktop entry by its application URI). Nothing answers a signal: a desktop without such a
// launcher simply shows nothing. Main thread only.
class LauncherCount {
 public:
  struct Options {
    // "application://<desktop entry id>", for instance application://app.kivo.messenger.desktop.
    std::string app_uri;
    // The object path the signal comes from: one of the application's own.
    std::string object_path;
    // The signal could not be sent (no session bus): why.
    std::function<void(const std::string& reason)> on_unavailable;
  };

  // `bus`: the connection to send on; without one, the session bus, fetched when first needed.
  explicit LauncherCount(Options options, GDBusConnection* bus = nullptr);
  ~LauncherCount();
  LauncherCount(const LauncherCount&) = delete;
  LauncherCount& operator=(const LauncherCount&) = delete;

  // Shows `count` on the launcher; 0 takes the number away.
  void show(std::int64_t count);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kivo::platform
