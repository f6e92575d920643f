#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

#include "shell/bridge/records.h"
#include "shell/bridge/registry.h"

namespace kivo::net {

inline constexpr std::chrono::milliseconds kFetchTimeLimit{20'000};
inline constexpr std::chrono::milliseconds kUploadTimeLimit{120'000};

// kivo_fetch: one service request with the host's headers, through send_with_fallback. Throws
// bridge::CommandError with the command's rejection text.
asio::awaitable<bridge::FetchResponse> kivo_fetch(
    bridge::HttpRequestArgs args, std::chrono::milliseconds time_limit = kFetchTimeLimit);

// kivo_upload_file: one multipart upload of a single part "file". Throws bridge::CommandError.
asio::awaitable<bridge::FetchResponse> kivo_upload_file(
    bridge::UploadFileArgs args, std::chrono::milliseconds time_limit = kUploadTimeLimit);

// Registers kivo_fetch and kivo_upload_file (argument `args`).
void register_net_commands(bridge::Registry& registry);

}  // namespace kivo::net
