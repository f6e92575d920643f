/*
 * Checks parse_manifest against a table of release manifests given as JSON text, then looks at the
 * optional members separately. One loop serves accepted and refused bodies, and the expected url
 * decides which branch a row takes. The second test parses the first table row again, so that
 * row's values and position matter to both tests.
 */
#include "shell/updater/manifest.h"

#include <gtest/gtest.h>

#include "shell/updater/error.h"

namespace kivo::updater {
namespace {

struct Case {
  const char* name;
  const char* body;
  // Empty when parsing must fail.
  const char* url;
  // Fragment of the exception text, read only for rows that must fail. An empty one would match
  // any message there.
  const char* error_part;
};

const Case kCases[] = {
    {"platform entry",
     R"({"version":"0.2.0","notes":"n","pub_date":"2026-01-02T03:04:05Z","platforms":{
        "darwin-x86_64":{"url":"https://h/mac.tar.gz","signature":"m"},
        "linux-x86_64":{"url":"https://h/linux.tar.gz","signature":"s"}}})",
     "https://h/linux.tar.gz", ""},
    {"top level pair wins over platforms",
     R"({"version":"0.2.0","url":"https://h/top.tar.gz","signature":"t",
        "platforms":{"linux-x86_64":{"url":"https://h/linux.tar.gz","signature":"s"}}})",
     "https://h/top.tar.gz", ""},
    {"top level url without signature falls back to platforms",
     R"({"version":"0.2.0","url":"https://h/top.tar.gz",
        "platforms":{"linux-x86_64":{"url":"https://h/linux.tar.gz","signature":"s"}}})",
     "https://h/linux.tar.gz", ""},
    {"not json", "<html>oops</html>", "", "not valid JSON"},
    {"empty body", "", "", "not valid JSON"},
    {"not an object", R"(["0.2.0"])", "", "not a JSON object"},
    {"no version", R"({"url":"https://h/a","signature":"s"})", "", "no version"},
    {"version not a string", R"({"version":2,"url":"https://h/a","signature":"s"})", "",
     "not a string"},
    {"version not semantic", R"({"version":"latest","url":"https://h/a","signature":"s"})", "",
     "not a semantic version"},
    {"no platforms", R"({"version":"0.2.0"})", "", "neither url and signature nor platforms"},
    {"other platform only",
     R"({"version":"0.2.0","platforms":{"darwin-x86_64":{"url":"https://h/a","signature":"s"}}})",
     "", "no entry for platform linux-x86_64"},
    {"entry without signature",
     R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})", "",
     "lacks url or signature"},
    {"notes of the wrong type",
     R"({"version":"0.2.0","notes":5,"url":"https://h/a","signature":"s"})", "",
     "notes is not a string"},
};

TEST(ManifestParsing, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A row that must parse needs a non-empty url here and "0.2.0" as its version.
    if (*c.url != '\0') {
      const Manifest m = parse_manifest(c.body, "linux-x86_64");
      EXPECT_EQ(m.url, c.url);
      EXPECT_EQ(m.version_text, "0.2.0");
      // raw must equal the whole body, so entries for other platforms, such as darwin-x86_64 in
      // the first row, have to survive in it.
      EXPECT_EQ(m.raw, Json::parse(c.body));
    } else {
      try {
        parse_manifest(c.body, "linux-x86_64");
        ADD_FAILURE() << "parsed";
      } catch (const UpdateError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
      }
    }
  }
}

TEST(ManifestParsing, KeepsOptionalMembersAndOrder) {
  const Manifest full = parse_manifest(kCases[0].body, "linux-x86_64");
  EXPECT_EQ(full.signature, "s");
  EXPECT_EQ(full.notes, "n");
  EXPECT_EQ(full.pub_date, "2026-01-02T03:04:05Z");
  // The body names version first, while a map sorted by key would begin with notes, so this holds
  // only if raw keeps the order of the text.
  EXPECT_EQ(full.raw.begin().key(), "version");

  // The top level pair suffices, so platform "x" need not appear anywhere.
  const Manifest bare =
      parse_manifest(R"({"version":"1.0.0-rc.1","url":"https://h/a","signature":"s"})", "x");
  EXPECT_FALSE(bare.notes.has_value());
  EXPECT_FALSE(bare.pub_date.has_value());
  // The part after the hyphen, rc.1, is split at the dot, and the numeric piece stays a string.
  EXPECT_EQ(bare.version.pre_release, (std::vector<std::string>{"rc", "1"}));
}

}  // namespace
}  // namespace kivo::updater
