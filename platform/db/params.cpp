/*
 * Keeps a query's parameters and finds their names with one scanner over the SQL text.
 * placeholdersInSql notes where each placeholder stands, namesInSql drops repeats that differ only
 * in letter case, and ParseSQL passes the rest to CreateParam, which reuses a parameter already in
 * the list. Values from both setters go through SetAsVariant, so text is treated alike whichever
 * one is called.
 */
#include "platform/db/params.h"

#include "platform/core/sysutils.h"

TParam::TParam(const QString &name) : m_name(name) {}

void TParam::SetAsVariant(const QVariant &value)
{
    m_assigned = true;
    // A null QString is replaced by empty text that is not null. A variant that is itself invalid
    // is stored as it is, and IsNull then answers true.
    if (value.metaType().id() == QMetaType::QString && value.toString().isNull())
        m_value = QVariant(QStringLiteral(""));
    else
        m_value = value;
}

QString TParam::AsString() const
{
    return IsNull() ? QStringLiteral("") : m_value.toString();
}

void TParam::SetAsString(const QString &value)
{
    SetAsVariant(QVariant(value.isNull() ? QStringLiteral("") : value));
}

bool TParam::IsNull() const
{
    return !m_value.isValid() || m_value.isNull();
}

void TParam::Clear()
{
    m_assigned = true;
    m_value = QVariant();
}

TParams::TParams() = default;
TParams::~TParams() = default;

TParam *TParams::FindParam(const QString &name) const
{
    for (const auto &p : m_params)
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

TParam *TParams::ParamByName(const QString &name) const
{
    if (TParam *p = FindParam(name))
        return p;
    throw Exception(QStringLiteral("Parâmetro '%1' não encontrado").arg(name));
}

TParam *TParams::CreateParam(const QString &name)
{
    if (TParam *p = FindParam(name))
        return p;
    // Each parameter has its own allocation, so a pointer handed out earlier stays valid when the
    // vector grows. It dies with the list or at Clear.
    m_params.push_back(std::make_unique<TParam>(name));
    return m_params.back().get();
}

QStringList TParams::Names() const
{
    QStringList names;
    for (const auto &p : m_params)
        names.append(p->Name());
    return names;
}

void TParams::ParseSQL(const QString &sql)
{
    // Parameters already in the list keep their values, even those the new text does not name.
    for (const QString &name : namesInSql(sql))
        CreateParam(name);
}

QStringList TParams::namesInSql(const QString &sql)
{
    QStringList names;
    for (const Placeholder &p : placeholdersInSql(sql)) {
        bool seen = false;
        for (const QString &s : std::as_const(names))
            seen = seen || s.compare(p.name, Qt::CaseInsensitive) == 0;
        if (!seen)
            names.append(p.name);
    }
    return names;
}

QList<TParams::Placeholder> TParams::placeholdersInSql(const QString &sql)
{
    QList<Placeholder> found;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // quoted text or identifier: a colon inside is not a placeholder
            const QChar quote = c;
            // A doubled quote is one quote inside the text, so 'it''s :x' is skipped whole. An
            // unclosed quote runs to the end.
            for (++i; i < n; ++i) {
                if (sql.at(i) == quote) {
                    if (i + 1 < n && sql.at(i + 1) == quote) {
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            while (i < n && sql.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char(':') && i + 1 < n && sql.at(i + 1) == QLatin1Char(':')) {
            i += 2; // a type cast, not a placeholder
        } else if (c == QLatin1Char(':') && i + 1 < n && isNameChar(sql.at(i + 1)) &&
                   (i == 0 || !isNameChar(sql.at(i - 1)))) {
            // In "A = :ID" the colon is at 4 and j stops at 7: start 4, length 3, name ID. A colon
            // right after a name character, as in 12:30, does not get here.
            qsizetype j = i + 1;
            while (j < n && isNameChar(sql.at(j)))
                ++j;
            found.append({i, j - i, sql.mid(i + 1, j - i - 1)});
            i = j;
        } else {
            ++i;
        }
    }
    return found;
}
