#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/bridge/json.h"

namespace kivo::testing {

struct LoopbackAnswer {
  long status = 0;
  std::string body;
};

// One blocking HTTP call to a test peer on loopback (never through a proxy, 60 s at most). The
// body goes out when there is one or the method is POST. Throws when no answer arrives; any status
// is an answer.
LoopbackAnswer loopback_call(const std::string& method, const std::string& url,
                             const std::string& body = {},
                             const std::string& content_type = "application/json");

// Starts WebKitWebDriver on a free loopback port and drives one session of the real application
// over the W3C WebDriver protocol.
class WebDriverSession {
 public:
  // `env` is added to the driver's environment (and so the application's).
  WebDriverSession(const std::string& binary, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {});
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // Runs a script in the page; the async form resolves with the value passed to the callback
  // (the last argument).
  Json execute(const std::string& script, const Json& args = Json::array());
  Json execute_async(const std::string& script, const Json& args = Json::array());
  std::string title();
  std::string url();
  std::string find_css(const std::string& selector);  // element id
  void click(const std::string& element);
  void switch_to_frame(const Json& id);  // null = top

  // Polls `script` until it returns a truthy value or the wait ends; returns the last value.
  Json wait_for(const std::string& script, int timeout_ms = 15000);

 private:
  Json request(const std::string& method, const std::string& path, const Json& body = nullptr);

  int driver_pid_ = -1;
  int port_ = 0;
  std::string session_;
};

}  // namespace kivo::testing
