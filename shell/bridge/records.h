#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge/json.h"

namespace kivo::bridge {

// Argument of kivo_fetch.
struct HttpRequestArgs {
  std::string method;
  std::string url;
  std::optional<std::string> token;
  std::optional<std::string> body;
};

// Argument of kivo_upload_file.
struct UploadFileArgs {
  std::string url;
  std::optional<std::string> token;
  std::string filename;
  std::string mime_type;
  std::string bytes;  // the file's content, one char per byte
  // Names the upload in its progress events and for cancel_upload; read from an object only.
  std::optional<std::string> upload_id = std::nullopt;
};

// Argument of kivo_upload_handle: like kivo_upload_file, with a picked file's handle in place of
// the bytes.
struct UploadHandleArgs {
  std::string url;
  std::optional<std::string> token;
  std::string filename;
  std::string mime_type;
  std::string handle;
  std::optional<std::string> upload_id = std::nullopt;
};

// Result of kivo_fetch and kivo_upload_file.
struct FetchResponse {
  std::uint16_t status = 0;
  bool ok = false;
  std::string body;
};

// Each record reads from an object with its member names (other members ignored) or from an
// array with exactly one element per member, in declared order. Throws DecodeError.
HttpRequestArgs decode_http_request_args(const Json& value);
UploadFileArgs decode_upload_file_args(const Json& value);
UploadHandleArgs decode_upload_handle_args(const Json& value);

Json to_json(const FetchResponse& response);

}  // namespace kivo::bridge
