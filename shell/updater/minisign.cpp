/*
 * Reads minisign key and signature texts and checks Ed25519 signatures with libsodium. The parsers
 * split a text into lines, decode the base64 and cut it into fields at fixed offsets once its
 * length is known to fit. A parsed Signature is only a claim until it has been verified:
 * verify_signature checks the data and then the trusted comment, while verify_trusted_comment
 * alone serves a caller that has no archive yet.
 */
#include "shell/updater/minisign.h"

#include <algorithm>
#include <vector>

#include <sodium.h>

#include "shell/updater/error.h"

namespace kivo::updater {
namespace {

// This one ends without a blank because only its presence is tested. The trusted prefix includes
// the blank, so that cutting it off leaves exactly the signed comment.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The static is initialised once, even with several threads. sodium_init answers 1 when the
// library was already set up, so only a negative result is a failure, and later calls then throw
// as well.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw UpdateError("the signature library could not be initialised");
}

// The views point into `text`, which must outlive them. "a\r\nb\n\n" gives "a" and "b": carriage
// returns and empty lines at the end are dropped, while an empty line in the middle still counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Does not check bounds: the caller must first make sure that `offset` + N bytes are there.
template <std::size_t N>
void take(std::array<std::uint8_t, N>& out, const std::string& bytes, std::size_t offset) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset, N, out.begin());
}

}  // namespace

std::string decode_base64(std::string_view text) {
  ensure_sodium();
  // Four characters carry three bytes, and three more leave room for an incomplete last group: 56
  // characters get 45 bytes of room for at most 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium may stop early at a foreign character and still succeed, so the
  // end is compared too; even a trailing newline is refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    throw UpdateError("invalid base64 text");
  }
  out.resize(length);
  return out;
}

PublicKey parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    throw UpdateError("the update key is not a minisign public key");
  }
  const std::string bytes = decode_base64(lines[1]);
  // Two bytes of algorithm, eight of key id and 32 of key, hence the offsets 2 and 10 below.
  if (bytes.size() != 2 + 8 + 32 || bytes.compare(0, 2, "Ed") != 0) {
    throw UpdateError("the update key is not an Ed25519 minisign key");
  }
  PublicKey key;
  take(key.key_id, bytes, 2);
  take(key.key, bytes, 10);
  return key;
}

Signature parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    throw UpdateError("the signature is not a minisign signature");
  }
  const std::string bytes = decode_base64(lines[1]);
  if (bytes.size() != 2 + 8 + 64) throw UpdateError("the signature line has the wrong length");
  Signature signature;
  if (bytes.compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (bytes.compare(0, 2, "Ed") == 0) {
    signature.prehashed = false;
  } else {
    throw UpdateError("the signature uses an unknown algorithm");
  }
  take(signature.key_id, bytes, 2);
  take(signature.signature, bytes, 10);
  // Kept byte for byte, since any trimming would make the global signature fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const std::string global = decode_base64(lines[3]);
  if (global.size() != 64) throw UpdateError("the global signature has the wrong length");
  take(signature.global_signature, global, 0);
  return signature;
}

void verify_trusted_comment(const Signature& signature, const PublicKey& key) {
  ensure_sodium();
  if (signature.key_id != key.key_id) {
    throw UpdateError("the archive was signed with another key");
  }
  // Rebuilds the signed message: the 64 signature bytes directly followed by the comment, without
  // its prefix or line end.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0) {
    throw UpdateError("the signature's trusted comment does not verify");
  }
}

void verify_signature(std::string_view data, const Signature& signature, const PublicKey& key) {
  ensure_sodium();
  // The key id is in neither signed message, so a match only avoids a misleading error; the
  // verification below decides.
  if (signature.key_id != key.key_id) {
    throw UpdateError("the archive was signed with another key");
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_length = data.size();
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_length, nullptr, 0);
    // `message` now points into `digest`, which is therefore declared outside this block.
    message = digest.data();
    message_length = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_length,
                                  key.key.data()) != 0) {
    throw UpdateError("the archive's signature does not verify");
  }
  verify_trusted_comment(signature, key);
}

}  // namespace kivo::updater
