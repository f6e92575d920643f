#pragma once

#include <string>
#include <string_view>

namespace kivo::platform {

// The scheme of an absolute URI in lower case, or empty when `uri` does not start with one.
std::string uri_scheme(std::string_view uri);

// Whether a video window may load `uri` in its top frame or in any of its frames. WebKit asks
// the same question for both without saying which frame it is, so the rule holds for all: web
// pages over http or https and the empty documents frames start with; nothing local (file:, the
// app's own scheme, data:, blob:, javascript:, other about: pages).
bool video_window_may_load(std::string_view uri);

// Whether `uri` is the app's start page: `start_uri` itself, or with a fragment, which only moves
// within the page already shown. A query, another path or a prefix of it is another page.
bool is_start_page(std::string_view uri, std::string_view start_uri);

// Whether a page in the main window may start loading `uri` in any of its frames: the app's start
// page, and http or https for frames of outside players. WebKit does not say which frame a
// navigation is for, so a main-frame http or https load is stopped later, when its response shows
// that it is the main frame's. Everything else (other pages of the app, about:, data:, blob:,
// javascript:, file:) would leave the app with no response to stop it at, or on a dead page.
bool main_view_may_start(std::string_view uri, std::string_view start_uri);

}  // namespace kivo::platform
