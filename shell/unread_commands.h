#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shell/bridge/registry.h"
#include "shell/platform/launcher_count.h"

namespace kivo {

// Counts above this are shown as this: a launcher badge or a title has no room for more, and the
// page's sum of counters is never that large in earnest.
inline constexpr std::int64_t kMaxUnreadCount = 99'999;

// The main window's title with `count` unread messages: "(N) KIVO Messenger", or the plain name
// when there are none.
std::string unread_window_title(std::int64_t count);

// Registers set_unread_count (`count`: a non-negative integer): the total of unread messages, shown
// on the launcher icon and in the main window's title (through `set_title`). Answers null.
void register_unread_commands(bridge::Registry& registry, platform::LauncherCount& launcher,
                              std::function<void(const std::string& title)> set_title);

}  // namespace kivo
