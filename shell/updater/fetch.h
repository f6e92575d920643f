#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

// GETs an https URL and returns the body of a 2xx answer. Certificates and host names are
// verified against the system's roots (and, in development builds, the local development CA);
// redirects are followed only to https. `accept` is sent as the Accept header when not empty. A
// transfer during which nothing arrives for `stall_limit` is given up. Throws UpdateError.
std::string https_get(const std::string& url, const Headers& headers, std::string_view accept,
                      std::chrono::seconds stall_limit);

}  // namespace kivo::updater
