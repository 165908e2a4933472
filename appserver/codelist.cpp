#include "codelist.h"

#include "serverobject.h"

#include <QLocale>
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

CodeList CodeList::parse(const QString &text, const QString &what, qsizetype maxCodes)
{
    const qsizetype n = count(text);
    if (n > maxCodes) {
        const QLocale en(QLocale::English, QLocale::UnitedStates);
        throw RpcFailure(RpcError::InvalidParams,
                         QStringLiteral("%1 holds %2 codes; this server takes at most %3 codes "
                                        "in one list (setting appserver/max_list_codes).")
                             .arg(what, en.toString(n), en.toString(maxCodes)));
    }
    return parse(text);
}

qsizetype CodeList::count(QStringView text)
{
    if (text == QLatin1String("T"))
        return 0;
    qsizetype n = 0;
    bool inCode = false;
    for (const QChar c : text) {
        const bool separator = c == QLatin1Char('_');
        if (!separator && !inCode)
            ++n;
        inCode = !separator;
    }
    return n;
}
