/*
 * Serves the files embedded in the program: one function labels a path by its ending, the other
 * unpacks its Brotli data. Lookup walks the embedded entries for an exact path match and
 * decompresses afresh on each call. Nothing is cached or shared between calls.
 */
#include "shell/assets.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

#include "shell/embedded_assets.h"

namespace kivo::assets {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // The length test comes first because a path shorter than the extension would wrap the
    // subtraction, and substr would throw. The comparison is case-sensitive, so ".PNG" falls
    // through to the generic type.
    if (path.size() >= extension.size() &&
        path.substr(path.size() - extension.size()) == extension) {
      return type;
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> read(std::string_view path) {
  for (const Entry& entry : entries()) {
    if (entry.path != path) continue;
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr) return std::nullopt;
    std::string out;
    const uint8_t* next_in = entry.data;
    size_t available_in = entry.size;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // With no output space offered, the decoder keeps its output in its own buffer, and
      // BrotliDecoderTakeOutput hands it over piece by piece.
      size_t available_out = 0;
      result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                             nullptr, nullptr);
      size_t size = 0;
      const uint8_t* piece = BrotliDecoderTakeOutput(decoder, &size);
      out.append(reinterpret_cast<const char*>(piece), size);
    }
    BrotliDecoderDestroyInstance(decoder);
    // Truncated data ends the loop asking for more input; it yields nothing rather than a partial
    // file.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace kivo::assets
