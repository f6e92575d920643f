#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "shell/net/commands.h"
#include "tests/net/net_test_env.h"
#include "tests/support/run_sync.h"

namespace kivo::testing {
namespace {
std::unique_ptr<TestServer> g_server;

std::string base64_decode(const std::string& in) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    const auto pos = chars.find(c);
    if (pos == std::string::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

TestServer& server() {
  return *g_server;
}

std::string Echo::body() const {
  return base64_decode(value.at("body"));
}

std::vector<std::string> Echo::all(const std::string& name) const {
  std::vector<std::string> found;
  const auto& raw = value.at("headers");
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    if (lower(raw[i]) == lower(name)) found.push_back(raw[i + 1]);
  }
  return found;
}

std::string Echo::one(const std::string& name) const {
  const auto found = all(name);
  if (found.empty()) return "<absent>";
  if (found.size() > 1) return "<repeated>";
  return found.front();
}

Echo parse_echo(const std::string& body) {
  return Echo{nlohmann::json::parse(body)};
}

std::vector<Echo> records(const std::string& id) {
  const bridge::FetchResponse r =
      run_sync(net::kivo_fetch({"GET", server().url("/records?id=" + id), {}, {}}));
  std::vector<Echo> out;
  for (const auto& item : nlohmann::json::parse(r.body)) out.push_back(Echo{item});
  return out;
}

}  // namespace kivo::testing

int main(int argc, char** argv) {
  // Before any thread or client exists: no proxy from the surroundings, and trust in the CA made
  // for this run.
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
    unsetenv(name);
  }
  auto& pki = kivo::testing::install_test_pki();
  ::testing::InitGoogleTest(&argc, argv);
  kivo::testing::g_server = std::make_unique<kivo::testing::TestServer>(pki);
  // The test server is the service here; nothing has read the configuration yet.
  setenv("KIVO_SERVICE_BASE_URL", kivo::testing::g_server->url("").c_str(), 1);
  const int rc = RUN_ALL_TESTS();
  kivo::testing::g_server.reset();
  return rc;
}
