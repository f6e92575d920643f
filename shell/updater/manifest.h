#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge/json.h"
#include "shell/updater/version.h"

namespace kivo::updater {

// The release a manifest offers to one platform.
struct Manifest {
  std::string version_text;
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  // Base64 of the minisign signature file's text.
  std::string signature;
  Json raw;
};

// Parses a manifest body and picks the archive for `platform`: the top-level url/signature pair
// when both are there, otherwise the platform's entry. Throws UpdateError on anything unusable.
Manifest parse_manifest(std::string_view body, std::string_view platform);

}  // namespace kivo::updater
