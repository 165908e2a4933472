/*
 * Serves screens with error reports, the switching of a container's controls and the unwrapping of
 * server replies. Both CheckResultServ forms take raise to choose between throwing and returning;
 * the JSON one examines the reply here, the TReply one leaves that to takeCheckedPacket.
 */
#include "platform/lib/consiste.h"

#include "platform/core/sysutils.h"
#include "platform/vcl/interaction.h"

#include <QWidget>

namespace Consiste {

void MensErro(const QString &text, bool raise)
{
    vcl::interaction().showError(text);
    if (raise)
        throw EAbort();
}

void SetChildEnabled(QWidget *container, bool enabled)
{
    // Deeper controls keep their own enabled flag; Qt disables them along with their parent.
    const QList<QWidget *> children =
        container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *w : children)
        w->setEnabled(enabled);
}

QJsonObject CheckResultServ(const QJsonValue &reply, bool raise, int)
{
    const QJsonObject r = reply.toObject();
    const QJsonObject packet = r.value(QLatin1String("packet")).toObject();
    QString failure;
    // The tests go from the envelope inward and the first to fail picks the text: {"ok": 1} is not
    // understood, as 1 is no boolean, while {"ok": true} alone lacks its packet.
    if (!reply.isObject() || !r.value(QLatin1String("ok")).isBool())
        failure = TReply::notUnderstoodText();
    else if (!r.value(QLatin1String("ok")).toBool())
        failure = r.value(QLatin1String("message")).toString(TReply::failedText());
    else if (!packet.value(QLatin1String("fields")).isArray() ||
             !packet.value(QLatin1String("rows")).isArray())
        failure = TReply::noPacketText();
    if (failure.isEmpty())
        return packet;
    if (raise)
        throw Exception(failure);
    return QJsonObject();
}

TDataPacket CheckResultServ(TReply reply, bool raise, int)
{
    return reply.takeCheckedPacket(raise);
}

} // namespace Consiste
