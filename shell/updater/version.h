#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::updater {

// A semantic version. Build metadata is kept for display but takes no part in ordering.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::string build;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly: no leading zeros in numbers, no empty
// identifiers, no "v" prefix. nullopt when the text is not a semantic version.
std::optional<Version> parse_version(std::string_view text);

// Precedence: numbers first, then a version with a pre-release ranks below the same release;
// pre-release identifiers compare one by one, numeric ones numerically and below alphanumeric
// ones, and a longer list wins when all shared identifiers are equal.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace kivo::updater
