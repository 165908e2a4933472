#pragma once

#include "platform/vcl/vcl_global.h"

namespace vcl {

// Before the application object: Qt takes the system's forms of dates and numbers (those of
// its file dialog) from the environment once, while the application object is made; they are
// to be Brazil's, whatever the system's language. The C library keeps the system's.
SUITE_VCL_EXPORT void prepareSuiteLocale();

// The suite speaks Brazilian Portuguese: Qt's own texts (standard buttons and dialogs,
// calendars) from Qt's pt_BR catalogue and the few texts it lacks, and pt-BR as the default
// locale for dates and numbers. Call once the application object exists and before any widget
// is made; the locale is set even when the catalogue is missing, which returns false.
SUITE_VCL_EXPORT bool installSuiteLanguage();

} // namespace vcl
