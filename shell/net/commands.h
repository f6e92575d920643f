#pragma once

#include <chrono>
#include <string_view>

#include <asio/awaitable.hpp>

#include "shell/bridge/records.h"
#include "shell/bridge/registry.h"
#include "shell/net/service_origin.h"

namespace kivo::net {

inline constexpr std::chrono::milliseconds kFetchTimeLimit{20'000};
inline constexpr std::chrono::milliseconds kUploadTimeLimit{120'000};

// The rejection of a URL that is not on the service's origin; nothing has been sent then.
inline constexpr std::string_view kOutsideServiceError = "Запрос отклонён: адрес вне сервиса";

// kivo_fetch: one service request with the host's headers, through send_with_fallback. Throws
// bridge::CommandError with the command's rejection text. Only URLs on `service` are served; it
// must outlive the call.
asio::awaitable<bridge::FetchResponse> kivo_fetch(
    bridge::HttpRequestArgs args, std::chrono::milliseconds time_limit = kFetchTimeLimit,
    const ServiceOrigin& service = configured_service_origin());

// kivo_upload_file: one multipart upload of a single part "file", to a URL on `service` only.
// Throws bridge::CommandError.
asio::awaitable<bridge::FetchResponse> kivo_upload_file(
    bridge::UploadFileArgs args, std::chrono::milliseconds time_limit = kUploadTimeLimit,
    const ServiceOrigin& service = configured_service_origin());

// Registers kivo_fetch and kivo_upload_file (argument `args`).
void register_net_commands(bridge::Registry& registry);

}  // namespace kivo::net
