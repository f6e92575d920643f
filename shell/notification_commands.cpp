#include "shell/notification_commands.h"

#include <string>

namespace kivo {

void register_notification_commands(bridge::Registry& registry,
                                    platform::DesktopNotifier& notifier) {
  // Synchronous: they run on the main thread, where the notifier lives, and only start calls.
  registry.add_sync("notification_show", [&notifier](const bridge::Args& args) -> Json {
    const std::string key = args.required_string("key");
    const std::string title = args.required_string("title");
    const std::string body = args.required_string("body");
    notifier.show(key, title, body);
    return nullptr;
  });
  registry.add_sync("notification_withdraw", [&notifier](const bridge::Args& args) -> Json {
    notifier.withdraw(args.required_string("key"));
    return nullptr;
  });
}

}  // namespace kivo
