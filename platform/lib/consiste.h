#pragma once

#include "platform/core/consiste.h"
#include "platform/lib/lib_global.h"
#include "platform/net/reply.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class QWidget;

// Small routines every screen of the suite uses; those without a screen come from
// platform/core/consiste.h.
namespace Consiste {

// Shows text as an error; with raise true it then raises the silent failure that ends the
// running operation, and never returns.
SUITE_LIB_EXPORT void MensErro(const QString &text, bool raise);

// Enables or disables every control directly inside container.
SUITE_LIB_EXPORT void SetChildEnabled(QWidget *container, bool enabled);

// Unwraps an application-server reply, {"ok": true, "packet": {"fields": [...], "rows":
// [...]}}: the data packet of a successful call. A reply {"ok": false, "message": text}
// raises the server's text when raise is true, and gives an empty packet otherwise. A reply
// of any other form, or one without fields and rows, is refused as a failure.
SUITE_LIB_EXPORT QJsonObject CheckResultServ(const QJsonValue &reply, bool raise, int flags);
// The same for a reply as TNetConnection gives it: its packet, read already.
SUITE_LIB_EXPORT TDataPacket CheckResultServ(TReply reply, bool raise, int flags);

} // namespace Consiste
