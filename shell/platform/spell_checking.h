#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace kivo::platform {

// Turns on spell checking of Russian and English in the text fields of the context's pages.
// WebKit keeps only the languages whose dictionary it could load (hunspell-ru, hunspell-en-us
// through enchant), so a machine without one of them checks the other alone.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace kivo::platform
