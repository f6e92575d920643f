// Spell checking on a real WebKit context: the dictionaries of both languages must be installed
// (scripts/debian-packages.txt) for WebKit to report them, as it keeps only those it loaded.
#include "shell/platform/spell_checking.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

TEST(SpellChecking, IsOnForRussianAndEnglish) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (scripts/with-test-env.sh)";
  WebKitWebContext* context = webkit_web_context_new();
  EXPECT_FALSE(webkit_web_context_get_spell_checking_enabled(context));
  kivo::platform::enable_spell_checking(context);
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  std::vector<std::string> languages;
  const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context);
  for (; loaded != nullptr && *loaded != nullptr; ++loaded) languages.emplace_back(*loaded);
  EXPECT_EQ(languages, (std::vector<std::string>{"ru_RU", "en_US"}));
  g_object_unref(context);
}

}  // namespace
