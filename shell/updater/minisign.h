#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::updater {

using KeyId = std::array<std::uint8_t, 8>;

// The key line of a minisign public-key file.
struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file.
struct Signature {
  // "ED": the signature covers the BLAKE2b-512 hash of the data; "Ed" (legacy): the data itself.
  bool prehashed = true;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  // Covers `signature` followed by `trusted_comment`, so the comment cannot be swapped.
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 (with padding), as used for the configured key and the manifest's signature.
// Throws UpdateError.
std::string decode_base64(std::string_view text);

// Parsers of the two file texts. Throw UpdateError on anything malformed.
PublicKey parse_public_key(std::string_view file_text);
Signature parse_signature(std::string_view file_text);

// Throws UpdateError unless the trusted comment of `signature` was signed by the holder of `key`
// together with the signature itself (the global signature), so that it vouches for the text.
void verify_trusted_comment(const Signature& signature, const PublicKey& key);

// Throws UpdateError unless `signature` was made over `data` by the holder of `key`, its trusted
// comment included.
void verify_signature(std::string_view data, const Signature& signature, const PublicKey& key);

}  // namespace kivo::updater
