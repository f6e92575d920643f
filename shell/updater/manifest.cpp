/*
 * Turns the JSON body of an update manifest into a Manifest for one platform. The version must
 * parse, but url and signature are only taken over as text: nothing here decodes or verifies them,
 * or compares the version with the running one.
 */
#include "shell/updater/manifest.h"

#include "shell/updater/error.h"

namespace kivo::updater {
namespace {

// A missing member and an explicit null both give nullopt, and the caller decides whether that is
// an error. Any other type throws, even for the optional notes.
std::optional<std::string> optional_string(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw UpdateError(std::string("manifest member ") + key + " is not a string");
  return it->get<std::string>();
}

}  // namespace

Manifest parse_manifest(std::string_view body, std::string_view platform) {
  // With exceptions switched off by the last argument, a syntax error gives a discarded value,
  // which has to be tested before use.
  Json raw = Json::parse(body, nullptr, false);
  if (raw.is_discarded()) throw UpdateError("manifest is not valid JSON");
  if (!raw.is_object()) throw UpdateError("manifest is not a JSON object");

  Manifest manifest;
  const auto version = optional_string(raw, "version");
  if (!version) throw UpdateError("manifest has no version");
  const auto parsed = parse_version(*version);
  if (!parsed) throw UpdateError("manifest version " + *version + " is not a semantic version");
  manifest.version_text = *version;
  manifest.version = *parsed;
  manifest.notes = optional_string(raw, "notes");
  manifest.pub_date = optional_string(raw, "pub_date");

  auto url = optional_string(raw, "url");
  auto signature = optional_string(raw, "signature");
  // If only one of the two is at the top level, both are replaced from the platform's entry, so a
  // url is never paired with a signature from elsewhere.
  if (!url || !signature) {
    const auto platforms = raw.find("platforms");
    if (platforms == raw.end() || !platforms->is_object()) {
      throw UpdateError("manifest has neither url and signature nor platforms");
    }
    const auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object()) {
      throw UpdateError("manifest has no entry for platform " + std::string(platform));
    }
    url = optional_string(*entry, "url");
    signature = optional_string(*entry, "signature");
    if (!url || !signature) {
      throw UpdateError("manifest entry for " + std::string(platform) + " lacks url or signature");
    }
  }
  manifest.url = std::move(*url);
  manifest.signature = std::move(*signature);
  // Moved last, since the lookups above read from `raw`; the strings taken from it are copies.
  manifest.raw = std::move(raw);
  return manifest;
}

}  // namespace kivo::updater
