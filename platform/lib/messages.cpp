/*
 * Holds a catalogue as plain lines and searches them from the top at each lookup, through the find
 * that Msg and Contains share. LoadFrom replaces the lines as its last step, so a file that cannot
 * be opened leaves the former catalogue in place.
 */
#include "platform/lib/messages.h"

#include "platform/core/sysutils.h"

#include <QFile>

TMessages::TMessages(QObject *owner) : QObject(owner) {}

void TMessages::LoadFrom(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Exception(QStringLiteral("Não foi possível ler o catálogo de mensagens %1: %2")
                            .arg(path, file.errorString()));
    QStringList lines;
    const QString content = QString::fromUtf8(file.readAll());
    for (const QString &line : content.split(QLatin1Char('\n'))) {
        QString l = line;
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        if (!l.isEmpty())
            lines.append(l);
    }
    m_lines = lines;
}

const QString *TMessages::find(const QString &key, QString *text) const
{
    for (const QString &line : m_lines) {
        // The first bar divides the line, so "A|b|c" has the key A and the text "b|c"; a line
        // without a bar is passed over.
        const qsizetype bar = line.indexOf(QLatin1Char('|'));
        if (bar < 0)
            continue;
        if (QStringView(line).left(bar).compare(key, Qt::CaseInsensitive) == 0) {
            if (text)
                *text = line.mid(bar + 1);
            // Points into m_lines, so it holds only until the lines are replaced.
            return &line;
        }
    }
    return nullptr;
}

QString TMessages::Msg(const QString &key) const
{
    QString text;
    if (!find(key, &text))
        throw Exception(QStringLiteral("A mensagem \"%1\" não está no catálogo").arg(key));
    return text;
}

bool TMessages::Contains(const QString &key) const
{
    return find(key, nullptr) != nullptr;
}
