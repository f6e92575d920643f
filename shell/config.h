#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"

namespace kivo::config {

inline constexpr std::string_view kProductName = "KIVO Messenger";
inline constexpr std::string_view kPackageName = "messenger_shell";
inline constexpr std::string_view kVersion = KIVO_BUILD_VERSION;

// The one user agent of every request the host makes.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "KIVO-Messenger/" KIVO_BUILD_VERSION;

// The origin under which the embedded UI is served (custom URI scheme).
inline constexpr std::string_view kAppScheme = "kivo";
inline constexpr std::string_view kAppOrigin = "kivo://localhost";

// Platform key of this build in update manifests.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

bool development_build();
// Whether `--automation` (WebKitWebDriver) is accepted: in development builds, and in a release
// build configured for the package test only.
bool automation_allowed();
std::string_view app_identifier();

// Scheme and host of the service, no trailing slash. Development builds take it from
// KIVO_SERVICE_BASE_URL when that is set; release builds only from the build.
const std::string& service_base_url();
// Origin and Referer values of every service request.
const std::string& service_origin();
const std::string& service_referrer();

// Minisign public key (base64 of the key file's text) that release archives are checked against.
// Development builds take KIVO_UPDATER_PUBKEY from the environment when set.
std::string_view updater_public_key();
// Update manifest on the service origin.
std::string updater_endpoint();

// Who brings this copy its next version; the page is told as `updateChannel`.
enum class UpdateChannel {
  self,     // the self-updater replaces the copy (one unpacked from a release archive)
  package,  // the package manager does: the self-updater never touches it
  off,      // nobody: the build has no key to check releases with
};
std::string_view update_channel_name(UpdateChannel channel);
// The marker line that the package build writes into its application directory's marker file.
inline constexpr std::string_view kPackageInstallLine = "install package";
// Whether the application directory `app_dir` was installed by the package manager, as its marker
// says.
bool installed_by_package(const std::filesystem::path& app_dir);
// The rule: no key means off; else the marker of the directory decides.
UpdateChannel update_channel_of(std::string_view public_key, const std::filesystem::path& app_dir);
// The running copy's channel (its executable's directory), decided once.
UpdateChannel update_channel();

// PEM file of the local development CA that development builds trust in addition to the public
// roots; empty in release builds or when the file is absent.
std::string development_ca_file();
// Certificate of the local development service, trusted by the web view in development builds.
std::string development_server_certificate_file();

// Development only: a proxy that every web view request to a host outside loopback goes through
// (`KIVO_DEV_PROXY`), so that tests can stand in for outside sites under their real names; empty
// in release builds and when the environment names none.
std::string development_proxy_uri();
// Development only: the outside hosts whose stand-ins behind that proxy present the development
// service's certificate (`KIVO_DEV_PROXY_HOSTS`, separated by commas or blanks).
std::vector<std::string> development_proxy_hosts();
// The host names of such a list.
std::vector<std::string> host_list_of(std::string_view list);

}  // namespace kivo::config
