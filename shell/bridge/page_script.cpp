#include "shell/bridge/page_script.h"

#include "shell/bridge/json.h"

namespace kivo {
namespace {

constexpr std::string_view kTemplate = R"JS((() => {
  "use strict";
  const config = __KIVO_CONFIG__;
  const channel = window.webkit.messageHandlers.__KIVO_HANDLER__;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;

  const invoke = (name, args) =>
    post({ secret: config.secret, name: String(name), args: args ?? {} }).then((answer) => {
      const outcome = parse(answer);
      if (outcome.ok) return outcome.value;
      throw outcome.error;
    });

  Object.defineProperty(window, "kivoHost", {
    value: Object.freeze({
      invoke,
      serviceBaseUrl: config.serviceBaseUrl,
      clientVersion: config.clientVersion,
      updateChannel: config.updateChannel,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // Links meant for a new window go to the desktop's default handler; everything else is left to
  // the web view, which keeps the app on its own origin.
  const openable = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event
      .composedPath()
      .find((node) => node instanceof Element && node.localName === "a");
    if (!anchor || !anchor.hasAttribute("href")) return;
    const target = anchor.hasAttribute("target")
      ? anchor.getAttribute("target")
      : document.querySelector("base")?.getAttribute("target");
    if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.getAttribute("href"), document.baseURI);
    } catch {
      return;
    }
    if (!openable.has(url.protocol)) return;
    event.preventDefault();
    invoke("shell_open_url", { url: url.href }).catch(() => {});
  });
})();
)JS";

void replace(std::string& text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

std::string build_page_script(std::string_view secret, std::string_view service_base_url,
                              std::string_view client_version, std::string_view update_channel) {
  Json config = Json::object();
  config["secret"] = secret;
  config["serviceBaseUrl"] = service_base_url;
  config["clientVersion"] = client_version;
  config["updateChannel"] = update_channel;
  std::string script(kTemplate);
  replace(script, "__KIVO_CONFIG__", config.dump());
  replace(script, "__KIVO_HANDLER__", kBridgeHandlerName);
  return script;
}

}  // namespace kivo
