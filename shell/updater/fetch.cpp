#include "shell/updater/fetch.h"

#include <cctype>
#include <memory>

#include <curl/curl.h>

#include "shell/config.h"
#include "shell/updater/error.h"

namespace kivo::updater {
namespace {

struct EasyCloser {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool starts_with_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

bool usable_header(const std::string& name, const std::string& value) {
  if (name.empty() || name.find_first_of(":\r\n \t") != std::string::npos) return false;
  return value.find_first_of("\r\n") == std::string::npos;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

std::string https_get(const std::string& url, const Headers& headers, std::string_view accept,
                      std::chrono::seconds stall_limit) {
  if (!starts_with_https(url)) throw UpdateError("refusing to fetch " + url + ": not https");
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) throw UpdateError("the HTTP client could not be initialised");

  std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
  if (!easy) throw UpdateError("the HTTP client could not be initialised");
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, ListCloser> list;
  const auto add_header = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) throw UpdateError("out of memory");
    if (head != list.get()) {
      list.release();
      list.reset(head);
    }
  };
  if (!accept.empty()) add_header("Accept: " + std::string(accept));
  for (const auto& [name, value] : headers) {
    if (!usable_header(name, value)) throw UpdateError("unusable request header " + name);
    add_header(name + ": " + value);
  }

  std::string body;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Updates run one after another, so a server that stops answering must not hold up the rest.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(stall_limit.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_limit.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(config::kUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // The system roots stay trusted through the CA directory; the bundle slot takes the local CA.
  if (const std::string dev_ca = config::development_ca_file(); !dev_ca.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, dev_ca.c_str());
    if (const char* system_dir = curl_version_info(CURLVERSION_NOW)->capath) {
      curl_easy_setopt(h, CURLOPT_CAPATH, system_dir);
    }
  }

  const CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    throw UpdateError("cannot fetch " + url + ": " +
                      (error_text[0] != '\0' ? error_text : curl_easy_strerror(result)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    throw UpdateError("fetching " + url + " answered status " + std::to_string(status));
  }
  return body;
}

}  // namespace kivo::updater
