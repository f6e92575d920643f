#include "shell/platform/spell_checking.h"

#include <webkit2/webkit2.h>

namespace kivo::platform {

void enable_spell_checking(WebKitWebContext* context) {
  static const gchar* const kLanguages[] = {"ru_RU", "en_US", nullptr};
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, kLanguages);
}

}  // namespace kivo::platform
