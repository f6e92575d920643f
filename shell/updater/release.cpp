#include "shell/updater/release.h"

#include "shell/updater/error.h"

namespace kivo::updater {
namespace {

// Nobody signs the manifest, so its version alone could dress an old archive up as new. The
// trusted comment is signed with the archive's signature and must name the same release.
void require_comment(const Signature& signature, std::string_view version,
                     std::string_view platform) {
  const std::string expected = release_comment(version, platform);
  if (signature.trusted_comment != expected) {
    throw UpdateError("the signed release is \"" + signature.trusted_comment +
                      "\", not the offered \"" + expected + "\"");
  }
}

}  // namespace

std::string release_comment(std::string_view version, std::string_view platform) {
  return "kivo-messenger " + std::string(version) + " " + std::string(platform);
}

PublicKey update_key(std::string_view base64_text) {
  if (base64_text.empty()) {
    throw UpdateError("no update key is configured, so updates cannot be verified");
  }
  try {
    return parse_public_key(decode_base64(base64_text));
  } catch (const UpdateError& e) {
    throw UpdateError(std::string("the configured update key is unusable: ") + e.what());
  }
}

void verify_release_comment(const Signature& signature, const PublicKey& key,
                            std::string_view version, std::string_view platform) {
  verify_trusted_comment(signature, key);
  require_comment(signature, version, platform);
}

void verify_release(std::string_view archive, const Signature& signature, const PublicKey& key,
                    std::string_view version, std::string_view platform) {
  verify_signature(archive, signature, key);
  require_comment(signature, version, platform);
}

}  // namespace kivo::updater
