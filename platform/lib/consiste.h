#pragma once

#include "platform/net/reply.h"
#include "platform/platform_global.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class QWidget;

// Small routines every screen of the suite uses.
namespace Consiste {

// Shows text as an error; with raise true it then raises the silent failure that ends the
// running operation, and never returns.
SUITE_PLATFORM_EXPORT void MensErro(const QString &text, bool raise);

// True for an empty text and for the text of an edit in which nothing is typed: a text
// without any letter or digit, such as a mask's literals and blanks ("  /  /    ").
SUITE_PLATFORM_EXPORT bool EmptyString(const QString &text);

// Enables or disables every control directly inside container.
SUITE_PLATFORM_EXPORT void SetChildEnabled(QWidget *container, bool enabled);

// text repeated count times; empty for a count of zero or less.
SUITE_PLATFORM_EXPORT QString Replicate(const QString &text, int count);

// The code brought to width: blanks trimmed, then zeros added on the left. A longer code
// is kept whole. This is the form in which the suite stores such codes.
SUITE_PLATFORM_EXPORT QString Ajusta(const QString &text, int width);

// Unwraps an application-server reply, {"ok": true, "packet": {"fields": [...], "rows":
// [...]}}: the data packet of a successful call. A reply {"ok": false, "message": text}
// raises the server's text when raise is true, and gives an empty packet otherwise. A reply
// of any other form, or one without fields and rows, is refused as a failure.
SUITE_PLATFORM_EXPORT QJsonObject CheckResultServ(const QJsonValue &reply, bool raise, int flags);
// The same for a reply as TNetConnection gives it: its packet, read already.
SUITE_PLATFORM_EXPORT TDataPacket CheckResultServ(TReply reply, bool raise, int flags);

// The weekday name of a date, Sunday first ("Domingo").
SUITE_PLATFORM_EXPORT QString NomeSemana(const QDate &date);
SUITE_PLATFORM_EXPORT QString NomeSemana(const QDateTime &date);

// printf-style: each "%s" of text takes the next argument.
SUITE_PLATFORM_EXPORT QString Format(const QString &text, const QStringList &args);

} // namespace Consiste
