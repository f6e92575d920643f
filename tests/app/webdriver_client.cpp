/*
 * Runs the application under WebKitWebDriver and turns method calls into HTTP requests to that
 * driver. The constructor picks a port, starts the driver, waits until it answers and opens a
 * session; the other calls put the resulting session id into their paths, so they depend on that
 * order. Each call goes through request(), which uses loopback_call() and throws on a failed
 * transfer or a status other than 200. The destructor ends the session before it stops the
 * process.
 */
#include "webdriver_client.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <curl/curl.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

extern char** environ;

namespace kivo::testing {
namespace {

// Binding to port 0 makes the system choose an unused port. The acceptor closes on return, which
// leaves the number free for the driver to bind.
int free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// libcurl may deliver one body in several pieces, hence the append. Returning a count other than
// the one received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

LoopbackAnswer loopback_call(const std::string& method, const std::string& url,
                             const std::string& body, const std::string& content_type) {
  CURL* curl = curl_easy_init();
  LoopbackAnswer answer;
  curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // libcurl keeps a pointer to these bytes instead of copying them, so body has to outlive
  // curl_easy_perform. The explicit size lets a body contain zero bytes, and an empty POST still
  // goes out as a POST of length 0.
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Thrown after the header list and handle are freed, so a failed transfer leaks neither.
  if (code != CURLE_OK) throw std::runtime_error(url + ": " + curl_easy_strerror(code));
  return answer;
}

WebDriverSession::WebDriverSession(const std::string& binary, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env) {
  port_ = free_port();
  std::vector<std::string> environment;
  // Inherited entries whose name is also in env are left out, so the child sees one value per
  // name. For "A=1=2" the name is "A", the text before the first '='.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (env.count(entry.substr(0, entry.find('='))) == 0) environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers refer into the strings of environment, which must not change until the spawn
  // call returns.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string port_arg = "--port=" + std::to_string(port_);
  char* argv[] = {const_cast<char*>("WebKitWebDriver"), port_arg.data(), nullptr};
  if (posix_spawnp(&driver_pid_, "WebKitWebDriver", nullptr, nullptr, argv, envp.data()) != 0) {
    throw std::runtime_error("cannot start WebKitWebDriver");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    try {
      request("GET", "/status");
      break;
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  Json options = {{"binary", binary}, {"args", args}};
  Json caps = {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}};
  const Json answer = request("POST", "/session", caps);
  session_ = answer.at("value").at("sessionId").get<std::string>();
}

WebDriverSession::~WebDriverSession() {
  try {
    if (!session_.empty()) request("DELETE", "/session/" + session_);
  } catch (const std::exception&) {
  }
  // Without this guard, kill with the initial -1 would signal every process the user may signal.
  // waitpid then reaps the child so that no zombie stays behind.
  if (driver_pid_ > 0) {
    kill(driver_pid_, SIGTERM);
    int status = 0;
    waitpid(driver_pid_, &status, 0);
  }
}

Json WebDriverSession::request(const std::string& method, const std::string& path,
                               const Json& body) {
  const std::string payload = body.is_null() ? std::string() : body.dump();
  const LoopbackAnswer answer =
      loopback_call(method, "http://127.0.0.1:" + std::to_string(port_) + path, payload);
  // Parsing with exceptions off lets a reply that is not JSON reach the status check, whose error
  // then carries the raw text.
  Json parsed = Json::parse(answer.body, nullptr, false);
  if (answer.status != 200) throw std::runtime_error("WebDriver " + path + ": " + answer.body);
  return parsed;
}

Json WebDriverSession::execute(const std::string& script, const Json& args) {
  return request("POST", "/session/" + session_ + "/execute/sync",
                 {{"script", script}, {"args", args}})
      .at("value");
}

Json WebDriverSession::execute_async(const std::string& script, const Json& args) {
  return request("POST", "/session/" + session_ + "/execute/async",
                 {{"script", script}, {"args", args}})
      .at("value");
}

std::string WebDriverSession::title() {
  return request("GET", "/session/" + session_ + "/title").at("value").get<std::string>();
}

std::string WebDriverSession::url() {
  return request("GET", "/session/" + session_ + "/url").at("value").get<std::string>();
}

std::string WebDriverSession::find_css(const std::string& selector) {
  const Json found = request("POST", "/session/" + session_ + "/element",
                             {{"using", "css selector"}, {"value", selector}});
  // The answer is an object with a single member whose value is the element id, so it is read
  // without knowing the member's name.
  return found.at("value").begin().value().get<std::string>();
}

void WebDriverSession::click(const std::string& element) {
  request("POST", "/session/" + session_ + "/element/" + element + "/click", Json::object());
}

void WebDriverSession::switch_to_frame(const Json& id) {
  request("POST", "/session/" + session_ + "/frame", {{"id", id}});
}

Json WebDriverSession::wait_for(const std::string& script, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  Json value;
  while (std::chrono::steady_clock::now() < deadline) {
    value = execute(script);
    // Null, false and "" keep the poll going; unlike in JavaScript, 0 counts as truthy here. An
    // error thrown by execute() ends the wait at once, and a timeout of 0 returns null without
    // running the script.
    const bool truthy = !(value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                          (value.is_string() && value.get<std::string>().empty()));
    if (truthy) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return value;
}

}  // namespace kivo::testing
