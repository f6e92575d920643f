#pragma once

#include <string>
#include <string_view>

namespace kivo::text {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim(std::string_view utf8);

// Reads bytes as UTF-8; every maximal invalid subsequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace kivo::text
