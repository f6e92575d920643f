/*
 * Checks the UI files built into the program: that they unpack, that index.html refers to a script
 * and a stylesheet which are there, that the hash matches the script, and that content types
 * follow the path. Assets are looked up through read(), which gives an empty optional for a path
 * it does not have.
 */
#include "shell/assets.h"

#include <regex>

#include <gtest/gtest.h>
#include <sodium.h>

#include "shell/embedded_assets.h"

namespace kivo::assets {
namespace {

TEST(EmbeddedUi, EveryEntryDecompressesAndThePageNamesItsScriptAndStylesheet) {
  ASSERT_FALSE(entries().empty());
  for (const Entry& entry : entries()) {
    const auto bytes = read(entry.path);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_FALSE(bytes->empty()) << entry.path;
  }
  const auto page = read("/index.html");
  ASSERT_TRUE(page.has_value());
  std::smatch script;
  // The quote after the capture is written \" because a bare one after the parenthesis would end
  // the raw string; the regex still matches a plain quote, and script[1] is the path alone.
  ASSERT_TRUE(std::regex_search(
      *page, script,
      std::regex(R"(<script type="module" crossorigin src="(/assets/[^"]+\.js)\")")));
  EXPECT_TRUE(read(script[1].str()).has_value());
  std::smatch style;
  ASSERT_TRUE(std::regex_search(*page, style, std::regex(R"(href="(/assets/[^"]+\.css)\")")));
  EXPECT_TRUE(read(style[1].str()).has_value());
  EXPECT_FALSE(read("/missing.js").has_value());
  // Paths are matched whole, leading slash included.
  EXPECT_FALSE(read("index.html").has_value());
}

TEST(EmbeddedUi, ScriptHashIsTheSha256OfTheBundle) {
  ASSERT_GE(sodium_init(), 0);
  std::string bundle;
  for (const Entry& entry : entries()) {
    if (entry.path.starts_with("/assets/") && entry.path.ends_with(".js"))
      bundle = *read(entry.path);
  }
  ASSERT_FALSE(bundle.empty());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bundle.data()), bundle.size());
  // The macro counts the closing NUL: 32 digest bytes give 44 characters, so the array has 45.
  char base64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  // The single quotes are part of the form a content security policy expects.
  EXPECT_EQ(script_hash(), "'sha256-" + std::string(base64) + "'");
}

TEST(EmbeddedUi, ContentTypesFollowTheExtension) {
  const struct {
    std::string_view path;
    std::string_view type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/index-abc.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml"},
      {"/kivo_mark_light.png", "image/png"},
      {"/data.bin", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace kivo::assets
