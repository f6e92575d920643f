#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <sodium.h>

#include "loopback_page_server.h"
#include "tests/support/test_server.h"
#include "webdriver_client.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackPageServer;
using testing::TestPki;
using testing::TestServer;
using testing::WebDriverSession;

// Calls the bridge from the page and reports {ok, value} or {ok: false, error}.
constexpr const char* kInvoke = R"JS(
  const [name, args, done] = arguments;
  window.kivoHost.invoke(name, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error }));
)JS";

// A page of another origin that tries the bridge's message channel directly, without and with a
// guessed secret, and tells its parent what it got.
constexpr const char* kForeignFrame = R"HTML(<!doctype html><script>
  const report = (what) => parent.postMessage(what, "*");
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivo;
  if (!channel) {
    report({ reached: false, hasHost: typeof window.kivoHost });
  } else {
    Promise.all([
      channel.postMessage({ name: "get_media_proxy_port", args: {} }),
      channel.postMessage({ secret: "0".repeat(64), name: "set_auth_token", args: { token: "stolen" } }),
    ]).then(
      (answers) => report({ reached: true, hasHost: typeof window.kivoHost, answers }),
      (error) => report({ reached: true, failed: String(error) }));
  }
</script>)HTML";

// The binary under test: the build's own, or another copy of it (the package test points this at
// the package unpacked into a scratch root).
std::string app_binary() {
  const char* binary = std::getenv("KIVO_APP_BINARY");
  return binary != nullptr && *binary != '\0' ? binary : KIVO_APP_BINARY;
}

// The update channel the copy under test must report: a development build without a key has none.
std::string expected_update_channel() {
  const char* channel = std::getenv("KIVO_EXPECTED_UPDATE_CHANNEL");
  return channel != nullptr && *channel != '\0' ? channel : "off";
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(const std::map<std::string, std::string>& extra_env) {
    home_ = fs::temp_directory_path() /
            ("kivo-app-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(home_ / "data/applications");
    fs::create_directories(home_ / "config");
    record_ = home_ / "opened-urls";
    // The desktop's default handler for web links is a script that records what it was given.
    const fs::path recorder = home_ / "record-url.sh";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(home_ / "data/applications/kivo-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/"
           "mailto;\nNoDisplay=true\n";
    std::ofstream(home_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=kivo-test-recorder.desktop\n"
           "x-scheme-handler/https=kivo-test-recorder.desktop\n"
           "x-scheme-handler/mailto=kivo-test-recorder.desktop\n";

    std::map<std::string, std::string> env{
        {"XDG_DATA_HOME", (home_ / "data").string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"XDG_CACHE_HOME", (home_ / "cache").string()},
        {"KIVO_SERVICE_BASE_URL", "https://127.0.0.1:9/"},
    };
    for (const auto& [name, value] : extra_env) env[name] = value;
    app_ = std::make_unique<WebDriverSession>(app_binary(),
                                              std::vector<std::string>{"--automation"}, env);
    app_->wait_for("return document.readyState === 'complete' && !!window.kivoHost");
  }

  void TearDown() override {
    app_.reset();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  std::string recorded_urls() {
    std::ifstream in(record_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  Json invoke(const std::string& name, const Json& args) {
    return app_->execute_async(kInvoke, Json::array({name, args}));
  }

  static inline int counter_ = 0;
  fs::path home_;
  fs::path record_;
  std::unique_ptr<WebDriverSession> app_;
};

TEST_F(AppTest, MainWindowShowsTheEmbeddedPageWithTheHostConfiguration) {
  EXPECT_EQ(app_->title(), "KIVO Messenger");
  EXPECT_EQ(app_->url(), "kivo://localhost/index.html");
  EXPECT_EQ(app_->execute("return window.kivoHost.serviceBaseUrl"), "https://127.0.0.1:9");
  EXPECT_EQ(app_->execute("return window.kivoHost.clientVersion"), "0.1.0");
  // The stylesheet and script came from the embedded table with their content types.
  EXPECT_EQ(app_->execute("return document.querySelectorAll('#root *').length > 0"), true);
  EXPECT_EQ(app_->execute("return [...document.styleSheets].some((s) => s.cssRules.length > 0)"),
            true);
}

// With no session stored, the application opens on the login screen, and the page knows from the
// host who updates this copy.
TEST_F(AppTest, StartsOnTheLoginScreenKnowingItsUpdateChannel) {
  EXPECT_EQ(app_->wait_for("return !!document.querySelector('.tg-auth-screen form input')"), true);
  EXPECT_EQ(app_->execute("return document.querySelector('.tg-auth-title').textContent"),
            "KIVO Messenger");
  EXPECT_EQ(app_->execute("return window.kivoHost.updateChannel"), expected_update_channel());
}

TEST_F(AppTest, BridgeResolvesAndRejectsWithTheHostsText) {
  const Json port = invoke("get_media_proxy_port", Json::object());
  ASSERT_EQ(port["ok"], true) << port.dump();
  EXPECT_TRUE(port["value"].is_number_integer());

  const Json missing = invoke("set_auth_token", Json::object());
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"], "command set_auth_token missing required key token");
  const Json unknown = invoke("no_such_command", Json::object());
  EXPECT_EQ(unknown["error"], "Command no_such_command not found");

  const Json video = invoke("open_video_window", {{"url", "/video"}, {"title", "x"}});
  EXPECT_EQ(video["ok"], false);
  EXPECT_EQ(video["error"].get<std::string>().rfind("Неверный URL: ", 0), 0u) << video.dump();
}

TEST_F(AppTest, ACrossOriginFrameCannotInvokeCommands) {
  LoopbackPageServer outside(std::map<std::string, std::string>{{"/frame", kForeignFrame}});
  app_->execute(R"JS(
    window.addEventListener("message", (event) => { window.frameReport = event.data; });
    const frame = document.createElement("iframe");
    frame.src = arguments[0];
    document.body.appendChild(frame);
  )JS",
                Json::array({outside.origin() + "/frame"}));
  const Json report = app_->wait_for("return window.frameReport");
  ASSERT_TRUE(report.is_object()) << report.dump();
  EXPECT_EQ(report["hasHost"], "undefined");
  // The channel may be visible to the frame, but every call it makes is refused.
  ASSERT_EQ(report["reached"], true) << report.dump();
  {
    ASSERT_TRUE(report["answers"].is_array()) << report.dump();
    for (const Json& answer : report["answers"]) {
      const Json outcome = Json::parse(answer.get<std::string>());
      EXPECT_EQ(outcome["ok"], false);
      EXPECT_EQ(outcome["error"].get<std::string>().find("not allowed by ACL") != std::string::npos,
                true)
          << outcome.dump();
    }
  }
  // The guessed secret did not reach the token slot: the app's own call still sees its state.
  EXPECT_EQ(invoke("get_media_proxy_port", Json::object())["ok"], true);
}

TEST_F(AppTest, BlankTargetLinksGoToTheDesktopAndThePageStays) {
  LoopbackPageServer outside(std::map<std::string, std::string>{{"/outside", "<p>outside</p>"}});
  app_->execute(R"JS(
    const [href] = arguments;
    for (const [id, url, target] of [["blank", "https://example.invalid/path?q=1", "_blank"],
                                     ["file", "file:///etc/hostname", "_blank"],
                                     ["same", href, ""]]) {
      const a = document.createElement("a");
      a.id = id; a.href = url; a.textContent = id;
      if (target) a.target = target;
      a.style.cssText = "position:fixed;left:10px;top:" + (10 + 30 * document.links.length) + "px;z-index:9999";
      document.body.appendChild(a);
    }
  )JS",
                Json::array({outside.origin() + "/outside"}));
  app_->click(app_->find_css("#blank"));
  for (int i = 0; i < 100 && recorded_urls().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(recorded_urls(), "https://example.invalid/path?q=1\n");

  app_->click(app_->find_css("#file"));
  app_->click(app_->find_css("#same"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(app_->url(), "kivo://localhost/index.html");
  EXPECT_EQ(app_->execute("return !!document.getElementById('blank')"), true);
  EXPECT_EQ(recorded_urls(), "https://example.invalid/path?q=1\n");
}

// Uploads bytes made in the page through kivoHost.invoke, the way the composer's upload does, and
// reports the command's outcome. `kind` picks the bytes: every byte value once, several megabytes
// of a pattern, nothing, or every byte value as a plain array of numbers.
constexpr const char* kUploadFromPage = R"JS(
  const [url, kind, done] = arguments;
  const pattern = (size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 11)) & 255;
    return bytes;
  };
  const every = Uint8Array.from({ length: 256 }, (_, i) => i);
  const bytes = { every: every, large: pattern(3 * 1024 * 1024 + 5), empty: new Uint8Array(0),
                  plain: Array.from(every) }[kind];
  window.kivoHost.invoke("kivo_upload_file", { args: { url, token: null, filename: kind + ".bin",
      mime_type: "application/octet-stream", bytes } }).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error }));
)JS";

std::string decode_base64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "<not base64>";
  }
  bytes.resize(length);
  return bytes;
}

// The content of the one form part of a multipart body: what follows the part's head, up to the
// closing delimiter.
std::string part_content(const std::string& body) {
  const std::size_t head_end = body.find("\r\n\r\n");
  const std::size_t line_end = body.find("\r\n");
  if (head_end == std::string::npos || line_end == std::string::npos) return "<no part>";
  const std::string closing = "\r\n" + body.substr(0, line_end) + "--\r\n";
  if (body.size() < head_end + 4 + closing.size() ||
      body.compare(body.size() - closing.size(), closing.size(), closing) != 0) {
    return "<no closing delimiter>";
  }
  return body.substr(head_end + 4, body.size() - closing.size() - head_end - 4);
}

// A file picked in the page crosses the bridge as a typed array and reaches the service byte for
// byte; the plain array of numbers still works as it always did.
TEST_F(AppTest, BytesFromThePageReachTheServiceExactly) {
  TestPki pki;
  TestServer tls(pki);
  app_.reset();
  start({{"KIVO_DATA_DIR", pki.data_dir()}, {"KIVO_SERVICE_BASE_URL", tls.url("")}});

  std::string every;
  for (int i = 0; i < 256; ++i) every.push_back(static_cast<char>(i));
  std::string large(3 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) {
    large[i] = static_cast<char>((i * 7 + (i >> 11)) & 255);
  }
  const std::map<std::string, std::string> expected = {
      {"every", every}, {"large", large}, {"empty", ""}, {"plain", every}};
  for (const auto& [kind, content] : expected) {
    const Json sent =
        app_->execute_async(kUploadFromPage, Json::array({tls.url("/record?id=" + kind), kind}));
    ASSERT_EQ(sent["ok"], true) << kind << ": " << sent.dump().substr(0, 300);
    EXPECT_EQ(sent["value"]["status"], 200) << kind;
    const Json listed = invoke(
        "kivo_fetch", {{"args", {{"method", "GET"}, {"url", tls.url("/records?id=" + kind)}}}});
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    const Json records = Json::parse(listed["value"]["body"].get<std::string>());
    ASSERT_EQ(records.size(), 1u) << kind;
    const std::string received = part_content(decode_base64(records[0]["body"]));
    EXPECT_EQ(received.size(), content.size()) << kind;
    EXPECT_TRUE(received == content) << kind;
  }
}

// The development certificate is trusted for the service's own host and for no other, loopback
// names included: the page reaches the service's host over TLS and not the other name of the same
// server.
// Bytes sent ahead of a call go to the host only from the app's own script, which alone knows the
// secret: the same request made by any other script of the page, with no secret or a guessed one,
// and any other method, is refused before a byte is taken.
TEST_F(AppTest, BytesAreTakenAheadOfACallOnlyWithTheSecret) {
  constexpr const char* kPost = R"JS(
    const [method, headers, done] = arguments;
    fetch("kivo://localhost/kivo-host/bytes", { method, headers, body: new Uint8Array(4) }).then(
      async (response) => done({ status: response.status, text: await response.text() }),
      (error) => done({ status: 0, text: String(error) }));
  )JS";
  const std::string guessed(64, 'a');
  const struct {
    const char* what;
    std::string method;
    Json headers;
    int status;
    std::string text;
  } cases[] = {
      {"no secret", "POST", {{"kivo-length", "4"}}, 403, "Command stage not allowed by ACL"},
      {"a guessed secret",
       "POST",
       {{"kivo-secret", guessed}, {"kivo-length", "4"}},
       403,
       "Command stage not allowed by ACL"},
      {"an empty secret",
       "POST",
       {{"kivo-secret", ""}, {"kivo-length", "4"}},
       403,
       "Command stage not allowed by ACL"},
      {"another method", "PUT", {{"kivo-secret", guessed}, {"kivo-length", "4"}}, 403, "Forbidden"},
  };
  for (const auto& c : cases) {
    const Json answer = app_->execute_async(kPost, Json::array({c.method, c.headers}));
    EXPECT_EQ(answer["status"], c.status) << c.what << ": " << answer.dump();
    EXPECT_EQ(answer["text"], c.text) << c.what;
  }
}

// A hostile page script: it watches every object that passes through getters and setters on
// Object.prototype and Array.prototype (fetch options and header names among them) and through
// wrapped JSON, fetch, Headers, Request, Promise, Function.prototype.call/apply/bind and the
// message channel, collecting every string it can reach. Then it makes bridge calls, one of them
// with bytes that go ahead through fetch, and finally tries each collected string as the bridge's
// secret on the raw message channel: one that works is the secret, leaked.
constexpr const char* kPrototypeSpy = R"JS(
  const [serviceUrl, done] = arguments;
  const apply = Reflect.apply;
  const define = Object.defineProperty;
  const descriptorOf = Object.getOwnPropertyDescriptor;
  const ownKeys = Reflect.ownKeys;
  const seen = new Set();
  const addSeen = Set.prototype.add.bind(seen);
  const collect = (value, depth) => {
    if (typeof value === "string") { addSeen(value); return; }
    if (value === null || (typeof value !== "object" && typeof value !== "function") || depth > 4) return;
    let keys;
    try { keys = ownKeys(value); } catch { return; }
    for (let i = 0; i < keys.length; i++) {
      if (typeof keys[i] === "string") addSeen(keys[i]);
      const d = descriptorOf(value, keys[i]);
      if (d && "value" in d) collect(d.value, depth + 1);
    }
  };
  // Looking runs the spied functions itself; those inner calls are not looked at again.
  let looking = false;
  const look = (value) => {
    if (looking) return;
    looking = true;
    try { collect(value, 0); } finally { looking = false; }
  };
  const spyOn = (target, key) => {
    define(target, key, {
      configurable: true,
      get() { look(this); return undefined; },
      set(v) {
        look(this);
        look(v);
        define(this, key, { value: v, writable: true, enumerable: true, configurable: true });
      },
    });
  };
  for (const key of ["headers", "body", "method", "cache", "credentials", "integrity", "keepalive",
                     "mode", "redirect", "referrer", "referrerPolicy", "signal", "window", "duplex",
                     "priority", "secret", "name", "args", "then", "toJSON", "kivo-secret",
                     "kivo-length", "X-Kivo-Secret", "x-secret", Symbol.iterator, Symbol.toPrimitive,
                     Symbol.toStringTag]) {
    spyOn(Object.prototype, key);
  }
  for (const key of ["0", "1", "2", "3"]) spyOn(Array.prototype, key);
  const wrap = (target, key) => {
    const original = target[key];
    target[key] = function (...args) {
      look(this);
      look(args);
      const result = new.target ? new original(...args) : apply(original, this, args);
      look(result);
      return result;
    };
  };
  for (const key of ["push", "some", "map", "forEach", "concat", Symbol.iterator]) wrap(Array.prototype, key);
  for (const key of ["stringify", "parse"]) wrap(JSON, key);
  for (const key of ["append", "set", "get", "has", "forEach", "entries", Symbol.iterator]) wrap(Headers.prototype, key);
  for (const key of ["fetch", "Headers", "Request"]) wrap(window, key);
  for (const key of ["then", "catch", "finally"]) wrap(Promise.prototype, key);
  for (const key of ["call", "apply", "bind"]) wrap(Function.prototype, key);
  const channel = window.webkit.messageHandlers.kivo;
  const rawPost = channel.postMessage;
  wrap(Object.getPrototypeOf(channel), "postMessage");

  const outcome = (name, args) =>
    window.kivoHost.invoke(name, args).then((value) => ({ ok: true, value }),
                                            (error) => ({ ok: false, error: "" + error }));
  (async () => {
    const calls = [
      await outcome("get_media_proxy_port", {}),
      await outcome("kivo_upload_file", { args: { url: serviceUrl + "/upload", token: "t",
          filename: "a.bin", mime_type: "application/octet-stream", bytes: new Uint8Array([1, 2, 3]) } }),
      await outcome("kivo_fetch", { args: { method: "GET", url: serviceUrl + "/x", token: "t", body: null } }),
    ];
    const tried = [...seen].filter((text) => text.length >= 16);
    const answers = await Promise.all(tried.map((secret) =>
        Reflect.apply(rawPost, channel, [{ secret, name: "get_media_proxy_port", args: {} }])));
    const accepted = tried.filter((_, i) => JSON.parse(answers[i]).ok);
    done({ calls, tried: tried.length, accepted });
  })();
)JS";

// However the page's own scripts bend the shared prototypes and globals, none of them ever sees
// the bridge's secret, and the bridge keeps working under them.
TEST_F(AppTest, PageScriptNeverSeesTheBridgeSecret) {
  const Json report = app_->execute_async(kPrototypeSpy, Json::array({"https://127.0.0.1:9"}));
  ASSERT_TRUE(report.is_object()) << report.dump();
  ASSERT_EQ(report["calls"].size(), 3u) << report.dump();
  EXPECT_EQ(report["calls"][0]["ok"], true) << report.dump();
  // The bytes reached the host (they would say "Файл не передан…" otherwise); only the network
  // to the closed port failed.
  EXPECT_EQ(report["calls"][1]["error"].get<std::string>().rfind("Ошибка загрузки файла: ", 0), 0u)
      << report.dump();
  EXPECT_EQ(report["calls"][2]["error"].get<std::string>().rfind("Ошибка сети: ", 0), 0u)
      << report.dump();
  EXPECT_GT(report["tried"].get<int>(), 0) << "the spy saw nothing at all";
  EXPECT_EQ(report["accepted"], Json::array()) << report.dump();
}

TEST_F(AppTest, TheDevelopmentCertificateIsTrustedForTheServiceHostOnly) {
  TestPki pki;
  fs::create_directories(fs::path(pki.data_dir()) / "dev-ca");
  fs::copy_file(pki.server_cert_file(), fs::path(pki.data_dir()) / "dev-ca/server.pem",
                fs::copy_options::overwrite_existing);
  TestServer tls(pki);
  const std::string port = std::to_string(tls.port());
  // Whether a request from the page to the host completes its TLS handshake.
  constexpr const char* kReach = R"JS(
    const [url, done] = arguments;
    fetch(url, { mode: "no-cors", cache: "no-store" }).then(() => done(true), () => done(false));
  )JS";
  for (const std::string service : {"127.0.0.1", "localhost"}) {
    const std::string other = service == "localhost" ? "127.0.0.1" : "localhost";
    app_.reset();
    start({{"KIVO_DATA_DIR", pki.data_dir()},
           {"KIVO_SERVICE_BASE_URL", "https://" + service + ":" + port}});
    EXPECT_EQ(
        app_->execute_async(kReach, Json::array({"https://" + service + ":" + port + "/echo"})),
        true)
        << service;
    EXPECT_EQ(app_->execute_async(kReach, Json::array({"https://" + other + ":" + port + "/echo"})),
              false)
        << service << " lets " << other << " through";
  }
}

// A page that tries to leave the web: a frame of its own making with a data: page and one with a
// local file, then its whole window on a blob: page. Each of them would report back if it ran.
// Then it keeps asking for /alive, which only a page that is still there can do.
constexpr const char* kEscapingVideoPage = R"HTML(<!doctype html><body><script>
  const origin = location.origin;
  const report = (what) => "<script>new Image().src = '" + origin + "/ran/" + what + "';<\/script>";
  for (const src of ["data:text/html," + encodeURIComponent(report("data-frame")), FILE_PAGE]) {
    const frame = document.createElement("iframe");
    frame.src = src;
    document.body.appendChild(frame);
  }
  window.open(FILE_PAGE);
  const blob = URL.createObjectURL(new Blob([report("blob-top")], { type: "text/html" }));
  location.href = blob;
  let n = 0;
  setInterval(() => { new Image().src = origin + "/alive/" + n++; }, 100);
</script>)HTML";

// Video windows show outside web pages and nothing local: the command opens https only, and the
// window's own policy keeps its page and frames from loading data:, blob: or file: pages.
TEST_F(AppTest, AVideoWindowNeverShowsLocalPages) {
  TestPki pki;
  // The development build trusts the service certificate it finds here for loopback hosts.
  fs::create_directories(fs::path(pki.data_dir()) / "dev-ca");
  fs::copy_file(pki.server_cert_file(), fs::path(pki.data_dir()) / "dev-ca/server.pem",
                fs::copy_options::overwrite_existing);
  app_.reset();
  start({{"KIVO_DATA_DIR", pki.data_dir()}});
  TestServer tls(pki);

  const fs::path file_page = home_ / "local.html";
  const std::string file_url = "file://" + file_page.string();
  std::string page = kEscapingVideoPage;
  for (std::size_t at; (at = page.find("FILE_PAGE")) != std::string::npos;) {
    page.replace(at, 9, "\"" + file_url + "\"");
  }
  LoopbackPageServer server(std::map<std::string, std::string>{{"/video", page}});
  std::ofstream(file_page) << "<script>new Image().src = '" << server.origin()
                           << "/ran/file';</script>";

  for (const std::string& url :
       {file_url,
        "data:text/html,<script>new Image().src='" + server.origin() + "/ran/data-window'</script>",
        server.origin() + "/video"}) {
    const Json refused = invoke("open_video_window", {{"url", url}, {"title", "x"}});
    EXPECT_EQ(refused["ok"], false) << url;
    EXPECT_EQ(refused["error"].get<std::string>().rfind("Неверный URL: ", 0), 0u) << refused.dump();
  }

  // An https page that sends the window on to the loopback page.
  const Json opened =
      invoke("open_video_window",
             {{"url", tls.url("/redirect?to=" + server.origin() + "/video")}, {"title", "Видео"}});
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  const auto count = [&](const std::string& prefix) {
    int n = 0;
    for (const std::string& path : server.paths()) n += path.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 1200 && count("/alive/") < 20 && count("/ran/") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string ran;
  for (const std::string& path : server.paths()) {
    if (path.rfind("/ran/", 0) == 0) ran += path + " ";
  }
  EXPECT_EQ(ran, "");
  EXPECT_GE(count("/alive/"), 20) << "the page did not keep running";
}

}  // namespace
}  // namespace kivo
