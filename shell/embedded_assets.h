#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kivo::assets {

// One file of the web UI, Brotli-compressed at build time.
struct Entry {
  std::string_view path;  // e.g. "/index.html"
  const unsigned char* data;
  std::size_t size;
};

std::span<const Entry> entries();

// SHA-256 of the script bundle in the form used by a script-src directive: 'sha256-<base64>'.
std::string_view script_hash();

}  // namespace kivo::assets
