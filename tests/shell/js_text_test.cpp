#include "shell/platform/js_text.h"

#include <string>

#include <gtest/gtest.h>

namespace kivo::platform {
namespace {

using namespace std::string_literals;

// Each case is a JavaScript expression and the UTF-8 text it must come out as.
TEST(JsText, KeepsTheWholeStringNulCharactersIncluded) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("a\u0000b.txt")", "a\0b.txt"s},
      {R"("\u0000")", "\0"s},
      {R"("\u202Egnp.exe")", "\u202Egnp.exe"},
      {R"("Отчёт.pdf")", "Отчёт.pdf"},
      {R"("")", ""},
  };
  // Kept for the whole run: tearing a JavaScriptCore VM down in the sanitizer build trips
  // UBSan's vptr check on a shared pointer inside the library, which it was not built for.
  static JSCContext* const context = jsc_context_new();
  for (const auto& [expression, text] : cases) {
    JSCValue* value = jsc_context_evaluate(context, expression.c_str(), -1);
    ASSERT_NE(value, nullptr) << expression;
    EXPECT_EQ(js_text(value), text) << expression;
    g_object_unref(value);
  }
}

}  // namespace
}  // namespace kivo::platform
