#include "platform/lib/consiste.h"

#include "platform/vcl/interaction.h"
#include "platform/vcl/sysutils.h"

#include <QJsonArray>
#include <QWidget>

namespace Consiste {

void MensErro(const QString &text, bool raise)
{
    vcl::interaction().showError(text);
    if (raise)
        throw EAbort();
}

bool EmptyString(const QString &text)
{
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            return false;
    return true;
}

void SetChildEnabled(QWidget *container, bool enabled)
{
    const QList<QWidget *> children =
        container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *w : children)
        w->setEnabled(enabled);
}

QString Replicate(const QString &text, int count)
{
    return count <= 0 ? QStringLiteral("") : text.repeated(count);
}

QString Ajusta(const QString &text, int width)
{
    const QString code = text.trimmed();
    if (code.size() >= width)
        return code;
    return QString(width - code.size(), QLatin1Char('0')) + code;
}

QJsonObject CheckResultServ(const QJsonValue &reply, bool raise, int)
{
    const QJsonObject r = reply.toObject();
    const QJsonObject packet = r.value(QLatin1String("packet")).toObject();
    QString failure;
    if (!reply.isObject() || !r.value(QLatin1String("ok")).isBool())
        failure = QStringLiteral(
            "O servidor de aplicação enviou uma resposta que este programa não entende.");
    else if (!r.value(QLatin1String("ok")).toBool())
        failure = r.value(QLatin1String("message"))
                      .toString(QStringLiteral("O servidor de aplicação informou uma falha."));
    else if (!packet.value(QLatin1String("fields")).isArray() ||
             !packet.value(QLatin1String("rows")).isArray())
        failure = QStringLiteral("A resposta do servidor de aplicação não traz pacote de dados.");
    if (failure.isEmpty())
        return packet;
    if (raise)
        throw Exception(failure);
    return QJsonObject();
}

TDataPacket CheckResultServ(TReply reply, bool raise, int)
{
    QString failure;
    switch (reply.shape()) {
    case TReply::Shape::NotUnderstood:
        failure = QStringLiteral(
            "O servidor de aplicação enviou uma resposta que este programa não entende.");
        break;
    case TReply::Shape::Failed:
        failure = reply.hasMessage()
                      ? reply.message()
                      : QStringLiteral("O servidor de aplicação informou uma falha.");
        break;
    case TReply::Shape::NoPacket:
        failure = QStringLiteral("A resposta do servidor de aplicação não traz pacote de dados.");
        break;
    case TReply::Shape::Packet: return reply.takePacket();
    }
    if (raise)
        throw Exception(failure);
    return TDataPacket();
}

QString NomeSemana(const QDate &date)
{
    static const char *const names[] = {"Domingo",      "Segunda-feira", "Terça-feira",
                                        "Quarta-feira", "Quinta-feira",  "Sexta-feira",
                                        "Sábado"};
    if (!date.isValid())
        return QStringLiteral("");
    return QString::fromUtf8(names[date.dayOfWeek() % 7]);
}

QString NomeSemana(const QDateTime &date)
{
    return NomeSemana(date.date());
}

QString Format(const QString &text, const QStringList &args)
{
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('%') && i + 1 < text.size() &&
            text.at(i + 1) == QLatin1Char('s')) {
            out += args.value(next++);
            ++i;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

} // namespace Consiste
