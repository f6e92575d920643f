#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo::assets {

// Content type of an embedded file, chosen by its extension.
std::string_view content_type_for(std::string_view path);

// The decompressed bytes of the embedded file at `path`, or nothing when there is none.
std::optional<std::string> read(std::string_view path);

}  // namespace kivo::assets
