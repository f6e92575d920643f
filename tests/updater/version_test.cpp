/*
 * Checks that version strings parse strictly and compare in Semantic Versioning precedence order.
 * Valid text goes through parse_version, and the results feed compare_versions, whose sign is
 * tested against zero. Malformed text must give an empty result instead.
 */
#include "shell/updater/version.h"

#include <gtest/gtest.h>

namespace kivo::updater {
namespace {

struct Ordered {
  const char* lower;
  const char* higher;
};

// Each pair must compare lower < higher, and the reverse the other way round.
const Ordered kOrdered[] = {
    {"0.1.0", "0.2.0"},
    {"0.1.0", "0.1.1"},
    {"0.1.0", "1.0.0"},
    {"0.9.0", "0.10.0"},
    {"0.99.99", "1.0.0"},
    {"0.1.0-rc.1", "0.1.0"},
    {"1.0.0-alpha", "1.0.0-alpha.1"},
    {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
    {"1.0.0-alpha.beta", "1.0.0-beta"},
    {"1.0.0-beta", "1.0.0-beta.2"},
    {"1.0.0-beta.2", "1.0.0-beta.11"},
    {"1.0.0-beta.11", "1.0.0-rc.1"},
    {"1.0.0-rc.1", "1.0.0"},
    {"1.0.0-1", "1.0.0-a"},
    {"1.0.0-a-b", "1.0.0-ab"},
    {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
    {"0.1.0+zzz", "0.1.1+aaa"},
};

TEST(VersionPrecedence, OrderedPairs) {
  for (const Ordered& pair : kOrdered) {
    SCOPED_TRACE(std::string(pair.lower) + " < " + pair.higher);
    const auto lower = parse_version(pair.lower);
    const auto higher = parse_version(pair.higher);
    // Stops the test before an empty result is dereferenced below; later pairs then go unchecked.
    ASSERT_TRUE(lower && higher);
    EXPECT_TRUE(compare_versions(*lower, *higher) < 0);
    EXPECT_TRUE(compare_versions(*higher, *lower) > 0);
  }
}

TEST(VersionPrecedence, BuildMetadataIsIgnored) {
  const char* equal[][2] = {
      {"0.1.0", "0.1.0"}, {"0.1.0+build.5", "0.1.0"}, {"1.2.3-rc.1+a", "1.2.3-rc.1+b"}};
  for (const auto& pair : equal) {
    SCOPED_TRACE(std::string(pair[0]) + " == " + pair[1]);
    const auto a = parse_version(pair[0]);
    const auto b = parse_version(pair[1]);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(compare_versions(*a, *b) == 0);
  }
}

TEST(VersionParsing, RejectsWhatIsNotASemanticVersion) {
  // An oversized major number is refused, unlike the oversized pre-release identifiers accepted in
  // kOrdered. Surrounding spaces are refused too, not trimmed.
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "v1.0.0", " 1.0.0",
                           "1.0.0 ", "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b",
                           "1.0.0+a..b", "-1.0.0", "1.0.x", "99999999999999999999999.0.0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_version(text).has_value());
  }
}

TEST(VersionParsing, SplitsAllParts) {
  const auto v = parse_version("12.0.345-alpha.7.x-y+exp.sha.5114f85");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 12u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 345u);
  // Only dots separate identifiers, so the hyphen in x-y stays, and 7 is kept as text.
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"alpha", "7", "x-y"}));
  // Build metadata remains one string, dots included.
  EXPECT_EQ(v->build, "exp.sha.5114f85");
  // Leading zeros are fine in build metadata and in alphanumeric pre-release identifiers.
  EXPECT_TRUE(parse_version("1.0.0-0a+001"));
}

}  // namespace
}  // namespace kivo::updater
