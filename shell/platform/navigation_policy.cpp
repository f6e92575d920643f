#include "shell/platform/navigation_policy.h"

namespace kivo::platform {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_web(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// about:blank and about:srcdoc, with or without a query or fragment.
bool is_empty_document(std::string_view uri) {
  for (std::string_view page : {"about:blank", "about:srcdoc"}) {
    if (uri.size() < page.size()) continue;
    std::string lowered(uri.substr(0, page.size()));
    for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lowered != page) continue;
    if (uri.size() == page.size() || uri[page.size()] == '?' || uri[page.size()] == '#') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string uri_scheme(std::string_view uri) {
  if (uri.empty() || !is_alpha(uri.front())) return {};
  std::size_t end = 1;
  while (end < uri.size() && is_scheme_char(uri[end])) ++end;
  if (end >= uri.size() || uri[end] != ':') return {};
  std::string scheme(uri.substr(0, end));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme;
}

bool video_window_may_load(std::string_view uri) {
  return is_web(uri_scheme(uri)) || is_empty_document(uri);
}

bool is_start_page(std::string_view uri, std::string_view start_uri) {
  if (start_uri.empty()) return false;
  return uri.substr(0, uri.find('#')) == start_uri;
}

bool main_view_may_start(std::string_view uri, std::string_view start_uri) {
  return is_start_page(uri, start_uri) || is_web(uri_scheme(uri));
}

}  // namespace kivo::platform
