#include "shell/text.h"

#include <gtest/gtest.h>

namespace kivo::text {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n token \n", "token"},
      {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"},              // U+00A0 and U+3000
      {"\xE2\x80\x83 in side \xE2\x80\xA8", "in side"},  // U+2003 em space, U+2028
      {"\xE2\x80\x8B"
       "zwsp",
       "\xE2\x80\x8B"
       "zwsp"},  // U+200B is not white space
      {"Привет ", "Привет"},
      {"\xFF bad ", "\xFF bad"},  // invalid bytes stop the trimming, they are not removed
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.input;
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"plain", "plain"},
      {"Ж\xD0", "Ж\xEF\xBF\xBD"},  // truncated two-byte sequence
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                     // byte that never starts a sequence
      {"\xE2\x82", "\xEF\xBF\xBD"},              // one replacement for a cut prefix
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // four-byte emoji kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
    EXPECT_EQ(take_utf8_lossy(std::string(c.input)), c.expected);
  }
  EXPECT_TRUE(is_valid_utf8("Видео"));
  EXPECT_FALSE(is_valid_utf8("\xD0"));
}

TEST(IsValidUtf8, FindsABadByteAnywhereInALongAsciiText) {
  const std::string ascii(40, 'a');
  EXPECT_TRUE(is_valid_utf8(ascii));
  for (std::size_t at = 0; at < ascii.size(); ++at) {
    std::string bad = ascii;
    bad[at] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(bad)) << at;
    // A valid two-byte letter in the same place, and one cut short at the very end.
    std::string good = ascii;
    good.replace(at, 1, "Ж");
    EXPECT_TRUE(is_valid_utf8(good)) << at;
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xD0")) << at;
  }
}

}  // namespace
}  // namespace kivo::text
