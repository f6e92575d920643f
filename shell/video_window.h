#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "shell/bridge/registry.h"
#include "shell/platform/shell.h"

namespace kivo {

// "video_" followed by the milliseconds since the epoch; 0 before the epoch.
std::string video_window_label(std::chrono::system_clock::time_point now);
// The trimmed title, or "Видео" when nothing remains.
std::string video_window_title(std::string_view title);

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Registers open_video_window; `clock` gives the time the label is made from.
void register_video_window_command(bridge::Registry& registry, platform::Shell& shell,
                                   Clock clock = std::chrono::system_clock::now);

}  // namespace kivo
