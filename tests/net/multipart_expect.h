#pragma once

#include <optional>
#include <regex>
#include <string>

#include "tests/net/net_test_env.h"

namespace kivo::testing {

// The boundary a recorded upload declared in its Content-Type, or a text that matches no body.
inline std::string boundary_of(const Echo& request) {
  static const std::regex form("multipart/form-data; boundary=([0-9a-f]{16}(-[0-9a-f]{16}){3})");
  std::smatch m;
  const std::string content_type = request.one("content-type");
  if (!std::regex_match(content_type, m, form)) return "<bad content type: " + content_type + ">";
  return m[1];
}

// The one-part form an upload must send, written out by hand.
inline std::string expected_body(const std::string& boundary, const std::string& escaped_name,
                                 const std::optional<std::string>& content_type,
                                 const std::string& content) {
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                     escaped_name + "\"\r\n";
  if (content_type) body += "Content-Type: " + *content_type + "\r\n";
  return body + "\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

}  // namespace kivo::testing
