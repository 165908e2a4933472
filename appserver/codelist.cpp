#include "codelist.h"

#include <algorithm>

CodeList CodeList::parse(const QString &text)
{
    CodeList list;
    if (text == QLatin1String("T")) {
        list.m_all = true;
        return list;
    }
    const QStringList parts = text.split(QLatin1Char('_'));
    for (const QString &part : parts)
        if (!part.trimmed().isEmpty())
            list.m_codes.append(part);
    std::sort(list.m_codes.begin(), list.m_codes.end());
    list.m_codes.erase(std::unique(list.m_codes.begin(), list.m_codes.end()), list.m_codes.end());
    return list;
}

QString CodeList::normalized() const
{
    if (m_all)
        return QStringLiteral("T");
    if (m_codes.isEmpty())
        return QStringLiteral("");
    return QLatin1Char('_') + m_codes.join(QLatin1Char('_')) + QLatin1Char('_');
}
