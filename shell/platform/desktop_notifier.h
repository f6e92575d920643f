#pragma once

#include <functional>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace kivo::platform {

// The desktop's notifications (org.freedesktop.Notifications on the session bus), one per key:
// showing a key again replaces its notification in place. Every D-Bus call is asynchronous with a
// time limit, so a notification service that is missing, refuses or hangs costs nothing but the
// notification. Main thread only: calls and callbacks run on the thread-default main context of
// the thread that created it.
class DesktopNotifier {
 public:
  struct Options {
    std::string app_name;
    // Icon name from the icon theme and the desktop entry's id, handed to the service as hints.
    std::string app_icon;
    std::string desktop_entry;
    int call_timeout_ms = 10'000;
    // The user clicked a notification: its key and, when the service gave one, the activation
    // token that lets the window take the focus.
    std::function<void(const std::string& key, const std::string& activation_token)> on_activated;
    // The service closed a notification for its own reasons (dismissed, expired): its key.
    std::function<void(const std::string& key)> on_closed;
    // A call failed (no service, a refusal, no answer in time): why.
    std::function<void(const std::string& reason)> on_unavailable;
  };

  // `bus`: the connection to talk on; without one, the session bus, fetched when first needed.
  explicit DesktopNotifier(Options options, GDBusConnection* bus = nullptr);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Shows the key's notification, or replaces the one it has. `body` is plain text.
  void show(const std::string& key, const std::string& title, const std::string& body);
  // Takes the key's notification away, if it has one.
  void withdraw(const std::string& key);
  // Takes every notification away as the application exits: a click on one left behind could no
  // longer open its conversation. The requests are written out before it returns; no answer is
  // awaited, as no main loop runs any more to receive it.
  void withdraw_all();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kivo::platform
