#pragma once

#include "platform/vcl/vcl_global.h"

namespace vcl {

// The suite speaks Brazilian Portuguese: Qt's own texts (standard buttons and dialogs,
// calendars) from Qt's pt_BR catalogue, and pt-BR as the default locale for dates and
// numbers. Call once the application object exists and before any widget is made; the
// locale is set even when the catalogue is missing, which returns false.
SUITE_VCL_EXPORT bool installSuiteLanguage();

} // namespace vcl
