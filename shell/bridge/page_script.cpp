/*
 * Builds the JavaScript that connects the page to the host, by filling placeholders in a fixed
 * template with configuration and the names shared with the C++ side. In the page, a call first
 * has its byte arrays uploaded and swapped for markers, then goes through the message handler
 * together with the secret, and the JSON answer settles the promise. The same script catches
 * clicks on links meant for a new window and sends them through that call path as shell_open_url.
 * The marker, path and header names come from the constants in staged_bytes.h, so both sides agree
 * on them.
 */
#include "shell/bridge/page_script.h"

#include "shell/bridge/json.h"
#include "shell/bridge/staged_bytes.h"
#include "shell/config.h"

namespace kivo {
namespace {

// The script must run before the page's own scripts, since it takes its copies of fetch,
// JSON.parse and the rest at that moment. withStagedBytes walks arrays and plain objects and
// uploads each Uint8Array in turn; other typed arrays and class instances pass through as they
// are. For example, { file: <3 bytes> } becomes { file: { "kivo:staged": 7 } } once the host has
// answered the upload with id 7. The call is posted after every upload has succeeded, so a failed
// upload rejects the promise and the command never starts.
constexpr std::string_view kTemplate = R"JS((() => {
  "use strict";
  // The page's own scripts run after this one and may install getters, setters or wrappers on
  // any shared prototype or global (Object.prototype, Array.prototype, Promise, JSON, fetch,
  // Headers...). The secret therefore only ever sits in objects without a prototype and is handed
  // only to functions taken here, before any of those scripts ran: a getter on Object.prototype
  // must never see an object that holds it, not even as `this` while WebKit reads a fetch's
  // options or headers.
  const config = __KIVO_CONFIG__;
  const secret = config.secret;
  const channel = window.webkit.messageHandlers.__KIVO_HANDLER__;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const toText = String;

  const call = (name, args) =>
    post({ __proto__: null, secret, name, args }).then((answer) => {
      const outcome = parse(answer);
      if (outcome.ok) return outcome.value;
      throw outcome.error;
    });

  // A typed array posted as it is reaches the host as an object with one member per byte, which
  // is slow to the point of freezing for a file of a few megabytes. Its bytes go ahead as the raw
  // body of one request to the host, and the call carries a marker that the host replaces with
  // them.
  const Bytes = Uint8Array;
  const send = window.fetch.bind(window);
  const readText = Response.prototype.text;
  const isArray = Array.isArray;
  const prototypeOf = Object.getPrototypeOf;
  const objectPrototype = Object.prototype;
  const entries = Object.entries;

  const stage = async (bytes) => {
    let response;
    try {
      response = await send("__KIVO_STAGED_PATH__", {
        __proto__: null,
        method: "POST",
        headers: {
          __proto__: null,
          "__KIVO_STAGED_SECRET__": secret,
          "__KIVO_STAGED_LENGTH__": toText(bytes.length),
        },
        body: bytes,
        cache: "no-store",
      });
    } catch (error) {
      throw "Файл не передан приложению: " + toText(error && error.message ? error.message : error);
    }
    const text = await readText.call(response);
    if (response.status !== 200) throw text;
    return { "__KIVO_STAGED__": parse(text) };
  };

  const withStagedBytes = async (value) => {
    if (value instanceof Bytes) return stage(value);
    if (isArray(value)) {
      if (!value.some((element) => typeof element === "object" && element !== null)) return value;
      const out = [];
      for (const element of value) out.push(await withStagedBytes(element));
      return out;
    }
    if (value === null || typeof value !== "object" || prototypeOf(value) !== objectPrototype) {
      return value;
    }
    // Without a prototype, so a setter the page put on Object.prototype cannot swallow a member.
    const out = { __proto__: null };
    for (const [key, member] of entries(value)) out[key] = await withStagedBytes(member);
    return out;
  };

  const invoke = async (name, args) => call(toText(name), await withStagedBytes(args ?? {}));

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

// Fills the first occurrence only, which is enough because the template holds each placeholder
// once. The value goes in without escaping, so it must suit the JavaScript around it. A
// placeholder absent from the text makes find return npos, and text.replace then throws
// std::out_of_range.
void replace(std::string& text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

std::string build_page_script(std::string_view secret, std::string_view service_base_url,
                              std::string_view client_version, std::string_view update_channel) {
  // These keys are read by name in the template (config.secret, config.serviceBaseUrl and so on),
  // so a rename has to be made in both places.
  Json config = Json::object();
  config["secret"] = secret;
  config["serviceBaseUrl"] = service_base_url;
  config["clientVersion"] = client_version;
  config["updateChannel"] = update_channel;
  std::string script(kTemplate);
  // The dumped JSON stands in the script as an object literal. Serialising escapes quotes and
  // backslashes, so a value containing them cannot end its string early.
  replace(script, "__KIVO_CONFIG__", config.dump());
  // This lands after a dot in window.webkit.messageHandlers, so the handler name must be a valid
  // JavaScript identifier.
  replace(script, "__KIVO_HANDLER__", kBridgeHandlerName);
  // The two underscores after STAGED keep this search from matching __KIVO_STAGED_PATH__ and its
  // siblings, which are still in the text at this point.
  replace(script, "__KIVO_STAGED__", bridge::kStagedMarker);
  // The address is absolute, so a base element in the page cannot redirect the upload elsewhere.
  replace(script, "__KIVO_STAGED_PATH__",
          std::string(config::kAppOrigin) + std::string(bridge::kStagedBytesPath));
  replace(script, "__KIVO_STAGED_SECRET__", bridge::kStagedSecretHeader);
  replace(script, "__KIVO_STAGED_LENGTH__", bridge::kStagedLengthHeader);
  return script;
}

}  // namespace kivo
