#include "shell/net/commands.h"

#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>

#include "shell/bridge/errors.h"
#include "shell/config.h"
#include "shell/net/http_client.h"
#include "shell/net/request_parts.h"
#include "shell/net/send_with_fallback.h"
#include "shell/runtime.h"
#include "shell/shared_state.h"
#include "shell/text.h"

namespace kivo::net {
namespace {

std::optional<std::string> trimmed_token(const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  const std::string_view trimmed = text::trim(*token);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The status, success flag and body text of an answer whose head has arrived.
asio::awaitable<bridge::FetchResponse> finish_response(Response response) {
  bridge::FetchResponse out;
  out.status = response.head.status;
  out.ok = out.status >= 200 && out.status <= 299;
  std::string bytes;
  try {
    bytes = co_await read_all(*response.body);
  } catch (const HttpFailure& e) {
    throw bridge::CommandError("Ошибка чтения ответа: " + e.description());
  }
  out.body = text::decode_utf8_lossy(bytes);
  co_return out;
}

asio::awaitable<bridge::FetchResponse> run_fetch(bridge::HttpRequestArgs args) {
  co_return co_await kivo_fetch(std::move(args));
}

asio::awaitable<bridge::FetchResponse> run_upload(bridge::UploadFileArgs args) {
  co_return co_await kivo_upload_file(std::move(args));
}

// The attempts and the reading of the answer run on the network thread, where the HTTP clients
// drive their transfers: every step of the exchange then continues on the thread that saw its
// socket event, and only the start and the finished answer cross between threads.
asio::awaitable<bridge::FetchResponse> fetch_on_network(const bridge::HttpRequestArgs& args,
                                                        const std::string& method,
                                                        const std::optional<std::string>& token,
                                                        std::chrono::milliseconds time_limit) {
  auto attempt = [&](HttpClient& client) -> asio::awaitable<Response> {
    Request request;
    request.method = method;
    request.url = args.url;
    request.time_limit = time_limit;
    request.headers = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"Origin", config::service_origin()},
        {"Referer", config::service_referrer()},
    };
    if (token) {
      // Stored while the request is built, so it stands even if sending then fails.
      session_token().set(*token);
      request.headers.push_back({"authorization", "Bearer " + *token});
    }
    request.body = args.body;
    return client.send(std::move(request));
  };
  FallbackResult<Response> result = co_await send_with_fallback(attempt);
  if (!result.value) {
    throw bridge::CommandError("Ошибка сети: " + result.first_error +
                               " | direct: " + result.second_error);
  }
  co_return co_await finish_response(std::move(*result.value));
}

asio::awaitable<bridge::FetchResponse> upload_on_network(const bridge::UploadFileArgs& args,
                                                         const std::optional<std::string>& token,
                                                         std::chrono::milliseconds time_limit) {
  auto attempt = [&](HttpClient& client) -> asio::awaitable<Response> {
    // A new boundary on every attempt; the form is rebuilt from the arguments each time.
    const std::string boundary = random_boundary();
    Request request;
    request.method = "POST";
    request.url = args.url;
    request.time_limit = time_limit;
    request.headers = {
        {"Origin", config::service_origin()},
        {"Referer", config::service_referrer()},
        {"Content-Type", "multipart/form-data; boundary=" + boundary},
    };
    if (token) request.headers.push_back({"authorization", "Bearer " + *token});
    request.body = multipart_body(boundary, args.filename, args.mime_type, args.bytes);
    return client.send(std::move(request));
  };
  FallbackResult<Response> result = co_await send_with_fallback(attempt);
  if (!result.value) throw bridge::CommandError("Ошибка загрузки файла: " + result.second_error);
  co_return co_await finish_response(std::move(*result.value));
}

// A caller on the pool's plain executor (no strand) gets the answer right where it was finished:
// its coroutine carries on on the network thread until it next waits, instead of a worker being
// woken to pick it up. Its own later waits still complete on its own executor. Callers with
// ordering guarantees (a strand, say) are handed the answer through their executor as usual.
template <typename Handler>
void answer(Handler& handler, std::exception_ptr error, bridge::FetchResponse response) {
  const auto executor = asio::get_associated_executor(handler);
  const auto* plain = executor.template target<asio::io_context::executor_type>();
  if (plain != nullptr && &plain->context() == &runtime()) {
    std::move(handler)(std::move(error), std::move(response));
    return;
  }
  asio::dispatch(executor, [handler = std::move(handler), error = std::move(error),
                            response = std::move(response)]() mutable {
    std::move(handler)(std::move(error), std::move(response));
  });
}

// Runs `work` to its end on the network thread, with the network thread as its executor even when
// the caller already runs there, so the client's completions never leave that thread. The
// caller's frame owns everything `work` refers to and stays suspended until it is done.
asio::awaitable<bridge::FetchResponse> on_network(asio::awaitable<bridge::FetchResponse>& work) {
  auto finished = asio::async_initiate<decltype(asio::use_awaitable),
                                       void(std::exception_ptr, bridge::FetchResponse)>(
      [&work](auto handler) {
        asio::co_spawn(network_executor(), std::move(work),
                       [handler = std::move(handler)](std::exception_ptr error,
                                                      bridge::FetchResponse response) mutable {
                         answer(handler, std::move(error), std::move(response));
                       });
      },
      asio::use_awaitable);
  co_return co_await std::move(finished);
}

}  // namespace

asio::awaitable<bridge::FetchResponse> kivo_fetch(bridge::HttpRequestArgs args,
                                                  std::chrono::milliseconds time_limit) {
  const std::optional<std::string> method = parse_method(args.method);
  if (!method) throw bridge::CommandError("invalid method: invalid HTTP method");
  const std::optional<std::string> token = trimmed_token(args.token);
  auto work = fetch_on_network(args, *method, token, time_limit);
  auto done = on_network(work);
  co_return co_await std::move(done);
}

asio::awaitable<bridge::FetchResponse> kivo_upload_file(bridge::UploadFileArgs args,
                                                        std::chrono::milliseconds time_limit) {
  const std::optional<std::string> token = trimmed_token(args.token);
  auto work = upload_on_network(args, token, time_limit);
  auto done = on_network(work);
  co_return co_await std::move(done);
}

void register_net_commands(bridge::Registry& registry) {
  registry.add_async("kivo_fetch", [](const bridge::Args& a) -> bridge::Task {
    bridge::HttpRequestArgs args = a.required("args", bridge::decode_http_request_args);
    return [args = std::move(args)]() -> asio::awaitable<Json> {
      co_return bridge::to_json(co_await run_fetch(args));
    };
  });
  registry.add_async("kivo_upload_file", [](const bridge::Args& a) -> bridge::Task {
    bridge::UploadFileArgs args = a.required("args", bridge::decode_upload_file_args);
    return [args = std::move(args)]() -> asio::awaitable<Json> {
      co_return bridge::to_json(co_await run_upload(args));
    };
  });
}

}  // namespace kivo::net
