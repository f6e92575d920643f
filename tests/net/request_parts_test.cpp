#include "shell/net/request_parts.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace kivo::net {
namespace {

struct MethodCase {
  std::string input;
  std::optional<std::string> expected;
};

TEST(ParseMethod, UpperCasesAndChecksTokens) {
  const std::vector<MethodCase> cases = {
      {"get", "GET"},
      {"GET", "GET"},
      {"patch", "PATCH"},
      {"Delete", "DELETE"},
      {"purge", "PURGE"},
      {"m-search", "M-SEARCH"},
      {"x!#$%&'*+.^_`|~1", "X!#$%&'*+.^_`|~1"},
      // Non-ASCII letters whose upper case is ASCII.
      {"\xC4\xB1nfo", "INFO"},       // dotless i
      {"\xC5\xBFync", "SYNC"},       // long s
      {"pa\xC3\x9F", "PASS"},        // sharp s
      {"\xEF\xAC\x80", "FF"},        // U+FB00
      {"\xEF\xAC\x81nd", "FIND"},    // U+FB01
      {"\xEF\xAC\x82ush", "FLUSH"},  // U+FB02
      {"\xEF\xAC\x83", "FFI"},       // U+FB03
      {"\xEF\xAC\x84", "FFL"},       // U+FB04
      {"po\xEF\xAC\x85", "POST"},    // U+FB05
      {"po\xEF\xAC\x86", "POST"},    // U+FB06
      {"", std::nullopt},
      {"GE T", std::nullopt},
      {" GET", std::nullopt},
      {"GET\r\n", std::nullopt},
      {"GET/1", std::nullopt},
      {"G(ET)", std::nullopt},
      {"\xC3\xA9t\xC3\xA9", std::nullopt},         // é
      {"\xD0\xB3\xD0\xB5\xD1\x82", std::nullopt},  // Cyrillic
      {"\xC4\xB0", std::nullopt},                  // İ stays non-ASCII
      {"\xE2\x84\xAA", std::nullopt},              // Kelvin sign
      {"\xEF\xAC\x93", std::nullopt},              // U+FB13 Armenian ligature
      {"\xC3", std::nullopt},                      // broken UTF-8
  };
  for (const MethodCase& c : cases) {
    EXPECT_EQ(parse_method(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(MediaType, AcceptsTypeSlashSubtypeWithParameters) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"application/octet-stream", true},
      {"image/png", true},
      {"text/plain; charset=utf-8", true},
      {"text/plain;charset=utf-8", true},
      {"text/plain ; charset=\"utf-8\"", true},
      {"multipart/mixed; boundary=\"a b\"; x=y", true},
      {"application/vnd.api+json", true},
      {"Image/PNG", true},
      {"", false},
      {"image", false},
      {"image/", false},
      {"/png", false},
      {"image/png/x", false},
      {"image /png", false},
      {"image/p ng", false},
      {"text/plain; charset", false},
      {"text/plain; charset=", false},
      {"text/plain; charset=\"utf-8", false},
      {"text/plain;", false},
      {"изображение/png", false},
      {"image/png\r\nX-Evil: 1", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_media_type(text), ok) << "text: " << text;
}

TEST(FormFilename, ReplacesControlsAndEscapesBackslashAndQuote) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.txt", "plain.txt"},
      {"say \"hi\".txt", "say \\\"hi\\\".txt"},
      {"dir\\file", "dir\\\\file"},
      {"a\rb\nc", "a_b_c"},
      {"a\\\r\n\"b", "a\\\\__\\\"b"},
      {std::string("n\0u\x01l\tl\x1f\x7f.txt", 13), "n_u_l_l__.txt"},
      // C1 controls U+0080, U+0085 (next line) and U+009F; U+00A0 and U+00E9 are kept.
      {"x\xC2\x80y\xC2\x85z\xC2\x9F\xC2\xA0\xC3\xA9", "x_y_z_\xC2\xA0\xC3\xA9"},
      {"отчёт 2024.pdf", "отчёт 2024.pdf"},
      {"100%.png", "100%.png"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_form_filename(in), out) << in;
}

TEST(Boundary, IsFourHexNumbersAndNewEachTime) {
  const std::regex shape("[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string b = random_boundary();
    EXPECT_TRUE(std::regex_match(b, shape)) << b;
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(MultipartBody, ExactBytesWithContentType) {
  const std::string content("\x00\xFF\r\n--B", 7);
  EXPECT_EQ(multipart_body("B", "a \"b\".bin", "application/octet-stream", content),
            "--B\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".bin\"\r\n"
            "Content-Type: application/octet-stream\r\n"
            "\r\n" +
                content +
                "\r\n"
                "--B--\r\n");
}

TEST(MultipartBody, NoContentTypeLineForAnInvalidMediaType) {
  for (const std::string mime : {"", "png", "image/png; x"}) {
    EXPECT_EQ(multipart_body("xyz", "файл.txt", mime, ""),
              "--xyz\r\n"
              "Content-Disposition: form-data; name=\"file\"; filename=\"файл.txt\"\r\n"
              "\r\n"
              "\r\n"
              "--xyz--\r\n")
        << "mime: " << mime;
  }
}

TEST(HeaderValue, RejectsControlCharactersButTab) {
  EXPECT_TRUE(is_header_value("Bearer abc\tdef ÿ"));
  EXPECT_TRUE(is_header_value(""));
  EXPECT_FALSE(is_header_value("Bearer a\r\nX-Injected: 1"));
  EXPECT_FALSE(is_header_value("a\nb"));
  EXPECT_FALSE(is_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(is_header_value("a\x7f"));
}

TEST(HeaderValue, FindsAForbiddenByteAnywhereInALongValue) {
  // Long values are checked a word at a time; every position of a word and of the tail counts.
  const std::string clean = "Bearer eyJhbGciOiJIUzI1NiJ9.\t\xd0\xb0\xff~ payload";
  ASSERT_TRUE(is_header_value(clean));
  for (const char bad : {'\0', '\n', '\r', '\x1f', '\x7f'}) {
    for (std::size_t at = 0; at < clean.size(); ++at) {
      std::string value = clean;
      value[at] = bad;
      EXPECT_FALSE(is_header_value(value)) << "byte " << int(bad) << " at " << at;
    }
  }
}

}  // namespace
}  // namespace kivo::net
