#pragma once

#include "platform/core/core_global.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// The routines of Consiste that need no screen, so that the application server and the
// demo data share them with the screens (platform/lib/consiste.h holds the rest).
namespace Consiste {

// True for an empty text and for the text of an edit in which nothing is typed: a text
// without any letter or digit, such as a mask's literals and blanks ("  /  /    ").
SUITE_CORE_EXPORT bool EmptyString(const QString &text);

// text repeated count times; empty for a count of zero or less.
SUITE_CORE_EXPORT QString Replicate(const QString &text, int count);

// The code brought to width: blanks trimmed, then zeros added on the left. A longer code
// is kept whole. This is the form in which the suite stores such codes.
SUITE_CORE_EXPORT QString Ajusta(const QString &text, int width);

// The weekday name of a date, Sunday first ("Domingo").
SUITE_CORE_EXPORT QString NomeSemana(const QDate &date);
SUITE_CORE_EXPORT QString NomeSemana(const QDateTime &date);

// printf-style: each "%s" of text takes the next argument.
SUITE_CORE_EXPORT QString Format(const QString &text, const QStringList &args);

} // namespace Consiste
