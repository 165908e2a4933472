/*
 * Small text and date helpers without shared state; each builds its result from its arguments
 * alone.
 */
#include "platform/core/consiste.h"

namespace Consiste {

bool EmptyString(const QString &text)
{
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            return false;
    return true;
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
    // With width 5, " 42 " becomes "00042", while "123456" stays whole.
    return QString(width - code.size(), QLatin1Char('0')) + code;
}

QString NomeSemana(const QDate &date)
{
    static const char *const names[] = {"Domingo",      "Segunda-feira", "Terça-feira",
                                        "Quarta-feira", "Quinta-feira",  "Sexta-feira",
                                        "Sábado"};
    if (!date.isValid())
        return QStringLiteral("");
    // Qt numbers Monday 1 to Sunday 7; the remainder turns Sunday into 0, the first name.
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
            // A missing argument gives an empty text. Inserted text is not scanned again, so a
            // "%s" inside an argument stays as it is.
            out += args.value(next++);
            ++i;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

} // namespace Consiste
