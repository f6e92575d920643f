#pragma once

#include <string>

#include <jsc/jsc.h>

namespace kivo::platform {

// The whole text of a JavaScript value as UTF-8, NUL characters included: jsc_value_to_string
// gives a C string, which ends at the first NUL and so would hand on only a part of the text.
std::string js_text(JSCValue* value);

}  // namespace kivo::platform
