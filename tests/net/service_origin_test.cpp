#include "shell/net/service_origin.h"

#include <gtest/gtest.h>

namespace kivo::net {
namespace {

struct Case {
  std::string url;
  std::optional<std::string> sent;  // what the HTTP client gets; nothing when refused
};

void expect_cases(const ServiceOrigin& service, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(service.request_url(c.url), c.sent) << "url: " << c.url;
  }
}

TEST(ServiceOrigin, ServesOnlyTheServiceOrigin) {
  const ServiceOrigin service("https://127.0.0.1:8443");
  expect_cases(service, {
                            {"https://127.0.0.1:8443/v2/comm/chats?limit=50",
                             "https://127.0.0.1:8443/v2/comm/chats?limit=50"},
                            {"HTTPS://127.0.0.1:8443/a", "https://127.0.0.1:8443/a"},
                            {"https://127.0.0.1:08443/a", "https://127.0.0.1:8443/a"},
                            {"https://127.0.0.1:8443", "https://127.0.0.1:8443/"},
                            {"https://127.0.0.1:8443?q=1", "https://127.0.0.1:8443/?q=1"},
                            {"https://127.0.0.1:8443/a?b#c@evil:1/", "https://127.0.0.1:8443/a?b"},
                            {"https://127.0.0.1:8443#x", "https://127.0.0.1:8443/"},
                            {"https://127.0.0.1:8443/@127.0.0.1:9000/",
                             "https://127.0.0.1:8443/@127.0.0.1:9000/"},
                            // Other origins.
                            {"https://127.0.0.1:9000/a", std::nullopt},
                            {"https://127.0.0.1/a", std::nullopt},
                            {"https://127.0.0.1:443/a", std::nullopt},
                            {"http://127.0.0.1:8443/a", std::nullopt},
                            {"https://localhost:8443/a", std::nullopt},
                            {"https://127.0.0.2:8443/a", std::nullopt},
                            {"wss://127.0.0.1:8443/a", std::nullopt},
                            {"file:///etc/hosts", std::nullopt},
                            // User information, even on the service's host.
                            {"https://127.0.0.1:8443@127.0.0.1:9000/a", std::nullopt},
                            {"https://u:p@127.0.0.1:8443/a", std::nullopt},
                            {"https://@127.0.0.1:8443/a", std::nullopt},
                            // Where a browser and libcurl may disagree.
                            {"https://127.0.0.1:8443\\@127.0.0.1:9000/a", std::nullopt},
                            {"https:\\\\127.0.0.1:8443/a", std::nullopt},
                            {"https://127.0.0.1:8443/a\\b", std::nullopt},
                            {"https://127.0.0.1:8443\t@127.0.0.1:9000/", std::nullopt},
                            {"https://127.0.0.1:8443/a\r\nb", std::nullopt},
                            {" https://127.0.0.1:8443/a", std::nullopt},
                            {"https://127.0.0.1:8443/a ", std::nullopt},
                            {"https://127.0.0.1:8443/a b", std::nullopt},
                            {std::string("https://127.0.0.1:8443/a\0", 25), std::nullopt},
                            {"https://127.0.0.1:8443/\x7f", std::nullopt},
                            {"https://127.0.0.1:8443/\xD0\x96", std::nullopt},
                            {"https:///127.0.0.1:8443/a", std::nullopt},
                            {"https:/127.0.0.1:8443/a", std::nullopt},
                            {"https:127.0.0.1:8443/a", std::nullopt},
                            {"https://127.0.0.%31:8443/a", std::nullopt},
                            {"https://0x7f.0.0.1:8443/a", std::nullopt},
                            {"https://127.0.0.1.:8443/a", std::nullopt},
                            // Ports.
                            {"https://127.0.0.1:8443:/a", std::nullopt},
                            {"https://127.0.0.1:+8443/a", std::nullopt},
                            {"https://127.0.0.1:74979/a", std::nullopt},  // 8443 + 65536
                            {"https://127.0.0.1:99999999999999999999/a", std::nullopt},
                            // Not a URL at all.
                            {"", std::nullopt},
                            {"/v2/comm/chats", std::nullopt},
                            {"//127.0.0.1:8443/a", std::nullopt},
                            {"https://", std::nullopt},
                            {"https:///a", std::nullopt},
                            {"not a url", std::nullopt},
                        });
}

TEST(ServiceOrigin, DefaultPortsAndLetterCaseOfTheHost) {
  expect_cases(ServiceOrigin("https://Messenger.KIVO.app/"),
               {
                   {"https://messenger.kivo.app/x", "https://messenger.kivo.app/x"},
                   {"https://MESSENGER.kivo.app:443/x", "https://messenger.kivo.app/x"},
                   {"https://messenger.kivo.app:/x", "https://messenger.kivo.app/x"},
                   {"http://messenger.kivo.app/x", std::nullopt},
                   {"https://messenger.kivo.app:8443/x", std::nullopt},
                   {"https://messenger.kivo.app.other/x", std::nullopt},
                   {"https://other.messenger.kivo.app/x", std::nullopt},
               });
  expect_cases(ServiceOrigin("http://127.0.0.1"),
               {
                   {"http://127.0.0.1:80/x", "http://127.0.0.1/x"},
                   {"https://127.0.0.1/x", std::nullopt},
                   {"http://127.0.0.1:443/x", std::nullopt},
               });
}

TEST(ServiceOrigin, Ipv6Hosts) {
  expect_cases(ServiceOrigin("http://[::1]:9000"),
               {
                   {"http://[::1]:9000/a", "http://[::1]:9000/a"},
                   {"HTTP://[::1]:9000", "http://[::1]:9000/"},
                   {"http://[::1]/a", std::nullopt},
                   {"http://[0::1]:9000/a", std::nullopt},
                   {"http://[::1:9000/a", std::nullopt},
                   {"http://[::1]x:9000/a", std::nullopt},
                   {"http://[::1%25lo]:9000/a", std::nullopt},
                   {"http://[]:9000/a", std::nullopt},
               });
}

TEST(ServiceOrigin, AnUnreadableServiceUrlLetsNothingThrough) {
  for (const std::string base : {"", "127.0.0.1:8443", "https://", "https://u@host"}) {
    const ServiceOrigin service(base);
    for (const std::string url : {"https://127.0.0.1:8443/", "https://host/", "https:///"}) {
      EXPECT_EQ(service.request_url(url), std::nullopt) << base << " " << url;
    }
  }
}

TEST(CertificateHost, TheServicesOwnHostOnlyAndOnlyForHttps) {
  const struct {
    const char* base_url;
    const char* host;
  } cases[] = {
      {"https://127.0.0.1:8443", "127.0.0.1"},
      {"https://LocalHost:8443/", "localhost"},
      {"https://dev.kivo.test", "dev.kivo.test"},
      {"https://[::1]:8443", "::1"},
      {"http://127.0.0.1:8443", ""},
      {"https://u@127.0.0.1:8443", ""},
      {"127.0.0.1:8443", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(certificate_host(c.base_url), c.host) << c.base_url;
}

TEST(ParseUrl, ReadsSchemeHostPortAndPath) {
  const auto parsed = parse_url("HTTPS://Host.Example:0443/p/q?r=1#f");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->origin, (Origin{"https", "host.example", 443}));
  EXPECT_EQ(parsed->path_and_query, "/p/q?r=1");
  EXPECT_EQ(serialize(parsed->origin), "https://host.example");
  EXPECT_EQ(serialize(Origin{"http", "[::1]", 8080}), "http://[::1]:8080");
}

}  // namespace
}  // namespace kivo::net
