#pragma once

#include <string>
#include <string_view>

#include "shell/updater/minisign.h"

namespace kivo::updater {

// The trusted comment that scripts/release signs: it names the release's version and platform, so
// that the signature, not the unsigned manifest, decides which version an archive is.
std::string release_comment(std::string_view version, std::string_view platform);

// The build's update key from its base64 form. Throws UpdateError when there is none or it is
// unusable: without a key nothing can be verified, so nothing is installed.
PublicKey update_key(std::string_view base64_text);

// Throws UpdateError unless `signature` was made with `key` (a signature by another key is refused
// by its key id, whatever it says) and its trusted comment names exactly `version` on `platform`.
// Needs no archive, so an update check can refuse an offer before anything is downloaded.
void verify_release_comment(const Signature& signature, const PublicKey& key,
                            std::string_view version, std::string_view platform);

// The same, and the signature covers `archive`.
void verify_release(std::string_view archive, const Signature& signature, const PublicKey& key,
                    std::string_view version, std::string_view platform);

}  // namespace kivo::updater
