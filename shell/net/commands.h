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
// A streamed upload has no limit on its whole time, only on a stall: this long without any bytes
// moving.
inline constexpr std::chrono::seconds kUploadStallLimit{120};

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

// The rejection of an upload the page cancelled, and of a handle the host does not hold (never
// issued, issued to a page that has gone, or already sent).
inline constexpr std::string_view kUploadCancelledError = "Ошибка загрузки файла: отменено";
inline constexpr std::string_view kUnknownHandleError =
    "Ошибка загрузки файла: файл не выбран или уже отправлен";

// kivo_upload_handle: the same form as kivo_upload_file, its content read from the picked file's
// own place as it is sent (or from the host's copy of a pasted image), so memory does not grow
// with the file. The handle ends when the service accepted the upload. Throws
// bridge::CommandError.
asio::awaitable<bridge::FetchResponse> kivo_upload_handle(
    bridge::UploadHandleArgs args, std::chrono::seconds stall_limit = kUploadStallLimit,
    const ServiceOrigin& service = configured_service_origin());

// Registers kivo_fetch, kivo_upload_file, kivo_upload_handle (argument `args`) and cancel_upload
// (argument `upload_id`; an id not in flight is ignored).
void register_net_commands(bridge::Registry& registry);

}  // namespace kivo::net
