#pragma once

#include "shell/bridge/registry.h"
#include "shell/platform/desktop_notifier.h"

namespace kivo {

// Registers notification_show (`key`, `title`, `body`) and notification_withdraw (`key`): the
// page's desktop notifications, one per key. Both answer null at once; whether the desktop showed
// anything is never the page's concern.
void register_notification_commands(bridge::Registry& registry,
                                    platform::DesktopNotifier& notifier);

}  // namespace kivo
