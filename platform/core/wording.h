#pragma once

#include "platform/core/core_global.h"

#include <QString>
#include <QStringView>

// Numbers and counted nouns as the suite writes them to people, in Brazilian Portuguese.
namespace wording {

// "99.995": thousands grouped by dots.
SUITE_CORE_EXPORT QString number(qint64 value);
// "1 página", "0 páginas", "1.053 páginas": the singular only for one.
SUITE_CORE_EXPORT QString counted(qint64 value, QStringView singular, QStringView plural);

} // namespace wording
