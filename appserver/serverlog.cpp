#include "serverlog.h"

#include <QDateTime>
#include <QMutex>
#include <cstdio>

void logLine(const QString &text)
{
    static QMutex lock;
    const QByteArray line = (QStringLiteral("qpa-appserver: ") +
                             QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                             QLatin1Char(' ') + text + QLatin1Char('\n'))
                                .toUtf8();
    QMutexLocker locker(&lock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

QString loggable(const QString &text)
{
    QString out = text.left(100);
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    if (text.size() > 100)
        out += QStringLiteral("...");
    return out;
}
