/*
 * Supplies the app's settings: values compiled in through build_config.h, with environment
 * overrides that take effect in development builds only. The service address is the root of
 * several others, since the referrer and the updater endpoint are built from it. The update
 * channel joins the updater key with a marker beside the executable. Values kept in function
 * statics are settled at the first call, so a later change of the environment does not reach them;
 * the development paths and proxy settings are read again on each call.
 */
#include "shell/config.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "build_config.h"

namespace kivo::config {
namespace {

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string existing_file(const std::string& path) {
  // With the error code, a failed lookup yields false instead of an exception, so a missing file
  // and an unreachable one both give an empty string.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

std::string data_dir() {
  // A variable set to nothing counts as unset; otherwise the paths built on it would start at the
  // filesystem root.
  if (const char* dir = std::getenv("KIVO_DATA_DIR"); dir != nullptr && *dir != '\0') return dir;
  return KIVO_BUILD_DATA_DIR;
}

}  // namespace

bool development_build() {
  return KIVO_DEVELOPMENT_BUILD != 0;
}

bool automation_allowed() {
  return KIVO_ALLOW_AUTOMATION != 0;
}

std::string_view app_identifier() {
  return KIVO_BUILD_APP_IDENTIFIER;
}

const std::string& service_base_url() {
  static const std::string url = [] {
    if (development_build()) {
      if (const char* env = std::getenv("KIVO_SERVICE_BASE_URL"); env != nullptr && *env != '\0') {
        return strip_trailing_slashes(env);
      }
    }
    return strip_trailing_slashes(KIVO_BUILD_SERVICE_BASE_URL);
  }();
  return url;
}

const std::string& service_origin() {
  return service_base_url();
}

const std::string& service_referrer() {
  static const std::string referrer = service_base_url() + "/communication";
  return referrer;
}

// The view points into a static string, so it stays valid after the return.
std::string_view updater_public_key() {
  static const std::string key = [] {
    if (development_build()) {
      if (const char* env = std::getenv("KIVO_UPDATER_PUBKEY"); env != nullptr && *env != '\0') {
        return std::string(env);
      }
    }
    return std::string(KIVO_BUILD_UPDATER_PUBKEY);
  }();
  return key;
}

std::string updater_endpoint() {
  return service_base_url() + "/releases/messenger-latest.json";
}

std::string_view update_channel_name(UpdateChannel channel) {
  switch (channel) {
    case UpdateChannel::self:
      return "self";
    case UpdateChannel::package:
      return "package";
    case UpdateChannel::off:
      return "off";
  }
  // Reached only by a value outside the enumerators.
  return "off";
}

// The package build says so in the directory's marker, which the package manager owns along with
// the rest of the directory. Guessing from where the directory lies or whether it is writable
// would misjudge a release archive unpacked into /opt by root (which the updater may replace
// through pkexec) and a package installed somewhere unusual; the marker is what was installed.
bool installed_by_package(const std::filesystem::path& app_dir) {
  // If the marker cannot be opened, the first getline fails and the answer is false.
  std::ifstream in(app_dir / "kivo-messenger.appdir");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == kPackageInstallLine) return true;
  }
  return false;
}

UpdateChannel update_channel_of(std::string_view public_key, const std::filesystem::path& app_dir) {
  // The key is checked first, so a build without one is off even in a package's directory.
  if (public_key.empty()) return UpdateChannel::off;
  return installed_by_package(app_dir) ? UpdateChannel::package : UpdateChannel::self;
}

UpdateChannel update_channel() {
  static const UpdateChannel channel = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return update_channel_of(updater_public_key(),
                             ec ? std::filesystem::path() : exe.parent_path());
  }();
  return channel;
}

std::string development_ca_file() {
  if (!development_build()) return {};
  return existing_file(data_dir() + "/dev-ca/ca.pem");
}

std::string development_server_certificate_file() {
  if (!development_build()) return {};
  return existing_file(data_dir() + "/dev-ca/server.pem");
}

std::string development_proxy_uri() {
  if (!development_build()) return {};
  const char* env = std::getenv("KIVO_DEV_PROXY");
  return env == nullptr ? std::string() : std::string(env);
}

std::vector<std::string> development_proxy_hosts() {
  if (!development_build()) return {};
  const char* env = std::getenv("KIVO_DEV_PROXY_HOSTS");
  return env == nullptr ? std::vector<std::string>() : host_list_of(env);
}

std::vector<std::string> host_list_of(std::string_view list) {
  std::vector<std::string> hosts;
  std::string host;
  for (const char c : list) {
    if (c == ',' || c == ' ' || c == '\t' || c == '\n') {
      if (!host.empty()) hosts.push_back(std::move(host));
      // A moved-from string has no guaranteed content, so it is cleared before the next name. For
      // "a, b" the comma stores "a", the blank finds nothing to store, and "b" is stored after the
      // loop.
      host.clear();
    } else {
      host += c;
    }
  }
  if (!host.empty()) hosts.push_back(std::move(host));
  return hosts;
}

}  // namespace kivo::config
