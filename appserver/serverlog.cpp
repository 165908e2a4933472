#include "serverlog.h"

#include <QDateTime>
#include <QMutex>
#include <cstdio>

namespace {

bool printable(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c < 0xa0))
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

} // namespace

QString logEscaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text.at(++i).unicode());
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (!printable(c))
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
        else if (c > 0xffff)
            out += QStringView(text.data() + i - 1, 2);
        else
            out += QChar(char16_t(c));
    }
    return out;
}

void logLine(const QString &text)
{
    static QMutex lock;
    const QByteArray line = (QStringLiteral("qpa-appserver: ") +
                             QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                             QLatin1Char(' ') + logEscaped(text) + QLatin1Char('\n'))
                                .toUtf8();
    QMutexLocker locker(&lock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

QString loggable(const QString &text)
{
    if (text.size() <= 100)
        return text;
    // Never cut a pair of surrogates in two.
    const qsizetype cut = text.at(99).isHighSurrogate() ? 99 : 100;
    return text.left(cut) + QStringLiteral("...");
}
