#pragma once

#include "platform/lib/lib_global.h"

class QWidget;

// Kinds of the wait animation.
enum class TShowAvi { Search = 1, Copy = 2, Print = 3, Database = 4, Transfer = 5, Server = 6 };

// The wait animation: a small busy window over a form while long work runs.
namespace Showavi {
// Shows the animation over form and returns at once; a second call replaces the first.
SUITE_LIB_EXPORT void ActiveShowAvi(QWidget *form, TShowAvi kind);
SUITE_LIB_EXPORT void ActiveShowAvi(QWidget *form, int kind);
// Closes it; harmless when none shows.
SUITE_LIB_EXPORT void DeactiveShowAvi();
SUITE_LIB_EXPORT bool IsActive();
// How many times an animation was shown since the program started (for tests and logs).
SUITE_LIB_EXPORT int ShownCount();
} // namespace Showavi
