/*
 * Formats numbers through a fixed Brazilian locale, whatever the process locale; counted() adds
 * the noun, singular for 1 and -1.
 */
#include "platform/core/wording.h"

#include <QLocale>

namespace wording {

QString number(qint64 value)
{
    static const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    return brazil.toString(value);
}

QString counted(qint64 value, QStringView singular, QStringView plural)
{
    return number(value) + QLatin1Char(' ') +
           (value == 1 || value == -1 ? singular : plural).toString();
}

} // namespace wording
