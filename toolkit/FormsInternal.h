#pragma once
// What the files of the application object and of the forms share; nothing
// outside toolkit/ uses it.

#include "toolkit/Forms.h"

namespace toolkit::detail {

// The current application object, or null: unlike Application, this never
// makes one (a form going away at the end of the program must not).
TApplication *currentApplication();

} // namespace toolkit::detail
