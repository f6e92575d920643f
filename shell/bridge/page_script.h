#pragma once

#include <string>
#include <string_view>

namespace kivo {

// Name of the script message handler that carries bridge calls.
inline constexpr std::string_view kBridgeHandlerName = "kivo";

// The script injected into the main window's top frame before the page's own scripts: it defines
// `window.kivoHost` (invoke, serviceBaseUrl, clientVersion, updateChannel) and routes link clicks
// that belong to the desktop to shell_open_url. `secret` authenticates its messages: only this
// script knows it, so frames of other origins, which reach the same handler, cannot make calls.
std::string build_page_script(std::string_view secret, std::string_view service_base_url,
                              std::string_view client_version, std::string_view update_channel);

}  // namespace kivo
