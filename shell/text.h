#pragma once

#include <string>
#include <string_view>

namespace kivo::text {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim(std::string_view utf8);

// Reads bytes as UTF-8; every maximal invalid subsequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// The same for bytes the caller hands over: valid UTF-8 comes back as it is, without a copy.
std::string take_utf8_lossy(std::string bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace kivo::text
