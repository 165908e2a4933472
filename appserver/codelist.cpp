#include "codelist.h"

#include "serverobject.h"

#include <QLocale>
#include <algorithm>

CodeList CodeList::parse(const QString &text)
{
    CodeList list;
    list.m_text = text;
    if (text == QLatin1String("T")) {
        list.m_all = true;
        return list;
    }
    // Normal: "_", the codes sorted without repeats, each followed by "_".
    bool normal = text.startsWith(QLatin1Char('_')) && text.endsWith(QLatin1Char('_'));
    qsizetype segment = 0;
    const qsizetype last = text.count(QLatin1Char('_'));
    list.m_codes.reserve(size_t(last + 1));
    for (const QStringView part : QStringView(list.m_text).tokenize(QLatin1Char('_'))) {
        const bool edge = segment == 0 || segment == last;
        ++segment;
        if (part.isEmpty()) {
            normal = normal && edge;
            continue;
        }
        if ((part.front().isSpace() || part.back().isSpace()) && part.trimmed().isEmpty()) {
            normal = false;
            continue;
        }
        list.m_codes.push_back(part);
    }
    // The pickers write codes in the order of their lookups, mostly sorted already.
    const bool sorted = std::is_sorted(list.m_codes.begin(), list.m_codes.end());
    if (!sorted)
        std::sort(list.m_codes.begin(), list.m_codes.end());
    const auto repeats = std::unique(list.m_codes.begin(), list.m_codes.end());
    const bool unique = repeats == list.m_codes.end();
    list.m_codes.erase(repeats, list.m_codes.end());
    list.m_normal = list.m_codes.empty() ? text.isEmpty() : normal && sorted && unique;
    return list;
}

CodeList CodeList::parse(const QString &text, const QString &what, qsizetype maxCodes)
{
    // Segments between underscores bound the codes from above: count them only near the limit.
    if (text.count(QLatin1Char('_')) + 1 <= maxCodes)
        return parse(text);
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

bool CodeList::contains(QStringView code) const
{
    return std::binary_search(m_codes.begin(), m_codes.end(), code);
}

QStringList CodeList::codes() const
{
    QStringList result;
    result.reserve(size());
    for (const QStringView code : m_codes)
        result.append(code.toString());
    return result;
}

QString CodeList::normalized() const
{
    if (m_all)
        return QStringLiteral("T");
    if (m_normal)
        return m_text;
    if (m_codes.empty())
        return QStringLiteral("");
    qsizetype length = 1;
    for (const QStringView code : m_codes)
        length += code.size() + 1;
    QString text;
    text.reserve(length);
    text += QLatin1Char('_');
    for (const QStringView code : m_codes) {
        text += code;
        text += QLatin1Char('_');
    }
    return text;
}
