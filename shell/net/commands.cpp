#include "shell/net/commands.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "shell/bridge/errors.h"
#include "shell/config.h"
#include "shell/net/file_body.h"
#include "shell/net/http_client.h"
#include "shell/net/picked_files.h"
#include "shell/net/request_parts.h"
#include "shell/net/send_with_fallback.h"
#include "shell/net/upload_controls.h"
#include "shell/shared_state.h"
#include "shell/text.h"

namespace kivo::net {
namespace {

std::optional<std::string_view> trimmed_token(const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  const std::string_view trimmed = text::trim(*token);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

constexpr std::string_view kBearer = "Bearer ";

Header authorization(std::string_view token) {
  return {"authorization", std::string(kBearer).append(token)};
}

// Content-Type, Accept, Origin and Referer of every kivo_fetch request, built once.
const std::shared_ptr<const std::vector<Header>>& service_json_headers() {
  static const auto headers = std::make_shared<const std::vector<Header>>(std::vector<Header>{
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"Origin", config::service_origin()},
      {"Referer", config::service_referrer()},
  });
  return headers;
}

// The headers of a kivo_fetch request: the service headers, then the authorization header when
// there is a token. The list for the last token is kept and shared by the requests that bring it
// again, which is nearly all of them: a session keeps its token.
std::shared_ptr<const std::vector<Header>> fetch_headers(std::optional<std::string_view> token) {
  if (!token) return service_json_headers();
  static std::mutex mutex;
  static std::shared_ptr<const std::vector<Header>> last;
  std::lock_guard lock(mutex);
  if (!last || std::string_view(last->back().value).substr(kBearer.size()) != *token) {
    std::vector<Header> headers = *service_json_headers();
    headers.push_back(authorization(*token));
    last = std::make_shared<const std::vector<Header>>(std::move(headers));
  }
  return last;
}

// The status, success flag and body text of an answer read to its end.
bridge::FetchResponse to_fetch_response(WholeResponse answer) {
  if (answer.body_failure)
    throw bridge::CommandError("Ошибка чтения ответа: " + *answer.body_failure);
  bridge::FetchResponse out;
  out.status = answer.status;
  out.ok = out.status >= 200 && out.status <= 299;
  out.body = text::take_utf8_lossy(std::move(answer.body));
  return out;
}

// The URL to send, on the service's origin; the bearer token and the service's headers go nowhere
// else, and the page must not reach other servers around the web view's same-origin rules.
std::string service_request_url(const ServiceOrigin& service, std::string_view url) {
  std::optional<std::string> checked = service.request_url(url);
  if (!checked) throw bridge::CommandError(std::string(kOutsideServiceError));
  return std::move(*checked);
}

// Redirects stay on the service's origin, by the same rule as the first URL: the token, the
// cookies and the service's headers must not follow a redirect anywhere else, and neither may the
// page reach another server through one.
std::function<bool(std::string_view)> within(const ServiceOrigin& service) {
  return [service](std::string_view url) { return service.request_url(url).has_value(); };
}

asio::awaitable<bridge::FetchResponse> run_fetch(bridge::HttpRequestArgs args) {
  co_return co_await kivo_fetch(std::move(args));
}

asio::awaitable<bridge::FetchResponse> run_upload(bridge::UploadFileArgs args) {
  co_return co_await kivo_upload_file(std::move(args));
}

asio::awaitable<bridge::FetchResponse> run_handle_upload(bridge::UploadHandleArgs args) {
  co_return co_await kivo_upload_handle(std::move(args));
}

// The control of an upload the page named; none when it named none. Throws CommandError for an
// unusable id or one already in flight.
std::shared_ptr<UploadControl> start_control(const std::optional<std::string>& upload_id) {
  if (!upload_id) return nullptr;
  if (!valid_upload_id(*upload_id)) {
    throw bridge::CommandError("Ошибка загрузки файла: недопустимый upload_id");
  }
  std::shared_ptr<UploadControl> control = upload_controls().start(*upload_id);
  if (!control) throw bridge::CommandError("Ошибка загрузки файла: такая загрузка уже идёт");
  return control;
}

// One multipart upload of a single part "file", its content from memory or from an open file.
struct FormUpload {
  const std::string& url;
  std::optional<std::string_view> token;
  const std::string& filename;
  const std::string& mime_type;
  std::shared_ptr<const std::string> bytes;  // the content when in memory
  std::shared_ptr<const OpenFile> file;      // else the file it is read from
  const ServiceOrigin& service;
  std::shared_ptr<UploadControl> control;
  std::chrono::milliseconds time_limit{0};
  std::chrono::seconds stall_limit{0};
};

asio::awaitable<bridge::FetchResponse> send_form(const FormUpload& upload) {
  struct Finish {
    const std::shared_ptr<UploadControl>& control;
    ~Finish() {
      if (control) upload_controls().finish(control);
    }
  } finish{upload.control};
  const std::uint64_t content_size = upload.bytes ? upload.bytes->size() : upload.file->size();
  auto attempt = [&](HttpClient& client) -> asio::awaitable<WholeResponse> {
    // Once cancelled, no attempt starts: the fallback's second one included.
    if (upload.control && upload.control->cancelled()) throw HttpFailure("cancelled");
    // A new boundary on every attempt; the form is rebuilt from the arguments each time, and a
    // file is read again from its start.
    const std::string boundary = random_boundary();
    Request request;
    request.method = "POST";
    request.url = upload.url;
    request.time_limit = upload.time_limit;
    request.stall_limit = upload.stall_limit;
    request.headers = {
        {"Origin", config::service_origin()},
        {"Referer", config::service_referrer()},
        {"Content-Type", "multipart/form-data; boundary=" + boundary},
    };
    if (upload.token) request.headers.push_back(authorization(*upload.token));
    request.may_redirect_to = within(upload.service);
    std::string head = multipart_head(boundary, upload.filename, upload.mime_type);
    if (upload.control) {
      // The page hears of the file's bytes, not of the form around them.
      request.on_progress = [control = upload.control, head_size = head.size(), content_size](
                                std::uint64_t sent, std::uint64_t) {
        if (control->cancelled()) return false;
        const std::uint64_t past_head = sent > head_size ? sent - head_size : 0;
        control->progress(std::min(past_head, content_size), content_size);
        return true;
      };
    }
    if (upload.bytes) {
      request.body_pieces = {
          std::make_shared<const std::string>(std::move(head)),
          upload.bytes,
          std::make_shared<const std::string>(multipart_tail(boundary)),
      };
    } else {
      request.body_source =
          std::make_shared<FramedFileBody>(std::move(head), upload.file, multipart_tail(boundary));
    }
    return client.fetch(std::move(request));
  };
  FallbackResult<WholeResponse> result = co_await send_with_fallback(attempt);
  if (upload.control && upload.control->cancelled()) {
    throw bridge::CommandError(std::string(kUploadCancelledError));
  }
  if (!result.value) throw bridge::CommandError("Ошибка загрузки файла: " + result.second_error);
  if (upload.control) upload.control->progress(content_size, content_size);
  co_return to_fetch_response(std::move(*result.value));
}

}  // namespace

// Each attempt is one wait for the whole answer. The client finishes it on its network thread and
// a caller on the pool carries on there, so a request costs no more thread switches than the one
// to the network thread at its start.
asio::awaitable<bridge::FetchResponse> kivo_fetch(bridge::HttpRequestArgs args,
                                                  std::chrono::milliseconds time_limit,
                                                  const ServiceOrigin& service) {
  const std::optional<std::string> method = parse_method(args.method);
  if (!method) throw bridge::CommandError("invalid method: invalid HTTP method");
  const std::string url = service_request_url(service, args.url);
  const std::optional<std::string_view> token = trimmed_token(args.token);
  auto attempt = [&](HttpClient& client) -> asio::awaitable<WholeResponse> {
    Request request;
    request.method = *method;
    request.url = url;
    request.time_limit = time_limit;
    // Stored while the request is built, so it stands even if sending then fails.
    if (token) session_token().set(*token);
    request.common_headers = fetch_headers(token);
    request.body = args.body;
    request.may_redirect_to = within(service);
    return client.fetch(std::move(request));
  };
  FallbackResult<WholeResponse> result = co_await send_with_fallback(attempt);
  if (!result.value) {
    throw bridge::CommandError("Ошибка сети: " + result.first_error +
                               " | direct: " + result.second_error);
  }
  co_return to_fetch_response(std::move(*result.value));
}

asio::awaitable<bridge::FetchResponse> kivo_upload_file(bridge::UploadFileArgs args,
                                                        std::chrono::milliseconds time_limit,
                                                        const ServiceOrigin& service) {
  const std::string url = service_request_url(service, args.url);
  const std::shared_ptr<UploadControl> control = start_control(args.upload_id);
  // The file is held once: every attempt sends this one buffer between a head and a tail of its
  // own, never a joined copy.
  FormUpload upload{url,
                    trimmed_token(args.token),
                    args.filename,
                    args.mime_type,
                    std::make_shared<const std::string>(std::move(args.bytes)),
                    nullptr,
                    service,
                    control};
  upload.time_limit = time_limit;
  co_return co_await send_form(upload);
}

asio::awaitable<bridge::FetchResponse> kivo_upload_handle(bridge::UploadHandleArgs args,
                                                          std::chrono::seconds stall_limit,
                                                          const ServiceOrigin& service) {
  const std::string url = service_request_url(service, args.url);
  const std::optional<PickedFile> picked = picked_files().find(args.handle);
  if (!picked) throw bridge::CommandError(std::string(kUnknownHandleError));
  std::shared_ptr<const OpenFile> file;
  if (!picked->bytes) {
    std::string error;
    file = OpenFile::open(picked->path, error);
    if (!file) throw bridge::CommandError("Ошибка загрузки файла: " + error);
  }
  const std::shared_ptr<UploadControl> control = start_control(args.upload_id);
  FormUpload upload{url,           trimmed_token(args.token),
                    args.filename, args.mime_type,
                    picked->bytes, file,
                    service,       control};
  // A big file takes as long as it takes: only a transfer where nothing moves is given up.
  upload.stall_limit = stall_limit;
  bridge::FetchResponse response = co_await send_form(upload);
  if (response.ok) picked_files().spend(args.handle);
  co_return response;
}

void register_net_commands(bridge::Registry& registry) {
  registry.add_async("kivo_fetch", [](const bridge::Args& a) -> bridge::Task {
    bridge::HttpRequestArgs args = a.required("args", bridge::decode_http_request_args);
    return [args = std::move(args)]() -> asio::awaitable<Json> {
      co_return bridge::to_json(co_await run_fetch(args));
    };
  });
  registry.add_async("kivo_upload_handle", [](const bridge::Args& a) -> bridge::Task {
    bridge::UploadHandleArgs args = a.required("args", bridge::decode_upload_handle_args);
    return [args = std::move(args)]() -> asio::awaitable<Json> {
      co_return bridge::to_json(co_await run_handle_upload(args));
    };
  });
  registry.add_sync("cancel_upload", [](const bridge::Args& a) -> Json {
    upload_controls().cancel(a.required_string("upload_id"));
    return nullptr;
  });
  registry.add_async("kivo_upload_file", [](const bridge::Args& a) -> bridge::Task {
    bridge::UploadFileArgs args = a.required("args", bridge::decode_upload_file_args);
    // Run once: the file's bytes move on instead of being copied.
    return [args = std::move(args)]() mutable -> asio::awaitable<Json> {
      co_return bridge::to_json(co_await run_upload(std::move(args)));
    };
  });
}

}  // namespace kivo::net
