#include "shell/unread_commands.h"

#include <algorithm>
#include <utility>

#include "shell/config.h"

namespace kivo {
namespace {

std::int64_t decode_count(const Json& value) {
  constexpr const char* kExpected = ", expected a non-negative integer";
  if (value.is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value.get<std::uint64_t>(), kMaxUnreadCount));
  }
  if (value.is_number_integer()) {
    const auto count = value.get<std::int64_t>();
    if (count >= 0) return std::min(count, kMaxUnreadCount);
    throw bridge::DecodeError("invalid value: " + bridge::describe_json(value) + kExpected);
  }
  throw bridge::DecodeError("invalid type: " + bridge::describe_json(value) + kExpected);
}

}  // namespace

std::string unread_window_title(std::int64_t count) {
  const std::string name(config::kProductName);
  return count > 0 ? "(" + std::to_string(count) + ") " + name : name;
}

void register_unread_commands(bridge::Registry& registry, platform::LauncherCount& launcher,
                              std::function<void(const std::string& title)> set_title) {
  // Synchronous: it runs on the main thread, where the window and the launcher signal live.
  registry.add_sync(
      "set_unread_count",
      [&launcher, set_title = std::move(set_title)](const bridge::Args& args) -> Json {
        const std::int64_t count = args.required("count", decode_count);
        launcher.show(count);
        set_title(unread_window_title(count));
        return nullptr;
      });
}

}  // namespace kivo
