#pragma once

#include "platform/core/core_global.h"

#include <QString>

// The system's own words for an errno value, in Brazilian Portuguese as the C library's
// catalogue (Debian libc-l10n) gives them ("Não há espaço disponível no dispositivo"),
// whatever locale the process runs in; the C library's English where that catalogue is
// missing.
namespace systemerror {

SUITE_CORE_EXPORT QString text(int errnum);

} // namespace systemerror
