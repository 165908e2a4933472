/*
 * Turns report criteria into JSON text and back. Writing takes an ordered list of keys and values;
 * reading pulls tokens from a JsonReader straight into variants, and keeps the line and column of
 * each key beside its value. Read() limits the size and passes the bytes to FromText(), which does
 * the parsing. The recorded places serve Fault(), so that a refusal made later, once the text is
 * gone, can still point into the file.
 */
#include "platform/reportui/batchcriteria.h"

#include "platform/core/jsonreader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <optional>

ECriteria::ECriteria(const QString &key, const QString &message) : Exception(message), m_key(key) {}

// Defined here and not in the header, so that the class's virtual table has its home in this
// library.
ECriteria::~ECriteria() = default;

TBatchCriteria::~TBatchCriteria() = default;

QByteArray CriteriaText(const TCriteria &criteria)
{
    QStringList lines;
    for (const auto &[key, value] : criteria) {
        // QJsonDocument writes only arrays and objects, so the value is wrapped in an array and
        // the outer brackets are cut off again: [5] becomes 5.
        QByteArray v = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        v = v.mid(1, v.size() - 2);
        lines << QStringLiteral("  \"%1\": %2")
                     .arg(key, QString::fromUtf8(v).replace(QStringLiteral("\",\""),
                                                            QStringLiteral("\", \"")));
    }
    // With no criteria this still gives an object, its braces around an empty line.
    return (QStringLiteral("{\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n}\n"))
        .toUtf8();
}

QVariant CriteriaValueOf(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::String: return json.toString();
    case QJsonValue::Double: return json.toDouble();
    case QJsonValue::Bool: return json.toBool();
    case QJsonValue::Array: {
        const QJsonArray array = json.toArray();
        QStringList texts;
        for (const QJsonValue &item : array) {
            // One item that is no text turns the whole list into a QVariantList, started afresh
            // from the first item: ["a", 1] gives "a" and 1.0. An empty array stays an empty
            // QStringList.
            if (!item.isString()) {
                QVariantList items;
                for (const QJsonValue &each : array)
                    items.append(CriteriaValueOf(each));
                return items;
            }
            texts.append(item.toString());
        }
        return texts;
    }
    case QJsonValue::Object: {
        QVariantMap members;
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            members.insert(it.key(), CriteriaValueOf(it.value()));
        return members;
    }
    // Null and undefined both end here.
    default: return QVariant::fromValue(nullptr);
    }
}

namespace {

// The value whose first token the reader has just given, in TCriteriaValues' terms.
QVariant valueOf(JsonReader &reader)
{
    switch (reader.next()) {
    case JsonReader::String: return reader.text();
    case JsonReader::Number: return reader.number();
    case JsonReader::Bool: return reader.boolean();
    case JsonReader::Null: return QVariant::fromValue(nullptr);
    case JsonReader::BeginArray: {
        QStringList texts;
        JsonReader::Token t;
        // Texts are gathered directly for as long as the list holds nothing else; the token that
        // stops the loop decides what follows.
        while ((t = reader.next()) == JsonReader::String)
            texts.append(reader.text());
        if (t == JsonReader::EndArray)
            return texts;
        // For ["a", 1, "b"] the list starts with "a", and the loop goes on at the token 1, which
        // has already been read. That is why it calls next() only after an item.
        QVariantList items(texts.begin(), texts.end());
        for (; t != JsonReader::EndArray; t = reader.next()) {
            // the first item of another kind, then every item as it comes
            items.append(reader.readValue().toVariant());
        }
        return items;
    }
    case JsonReader::BeginObject: return reader.readValue().toObject().toVariantMap();
    default: reader.fail(QStringLiteral("esperava-se um valor"));
    }
}

// key: the entry the fault stands under, if any.
QString placed(const QString &file, int line, int column, const std::optional<QString> &key,
               const QString &message)
{
    QString text = QStringLiteral("%1, linha %2, coluna %3: ").arg(file).arg(line).arg(column);
    // No key and an empty key differ: an empty one that is present is still shown, as "".
    if (key)
        text += QStringLiteral("\"%1\": ").arg(*key);
    return text + message;
}

} // namespace

TCriteriaText TCriteriaText::Read(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("%1: não foi possível ler: %2").arg(file, f.errorString()));
    // One byte past the limit tells a file too long, whatever kind of file it is (a device
    // tells no size).
    const qint64 known = f.isSequential() ? 0 : f.size();
    const QByteArray text = f.read(known > 0 ? std::min(known + 1, MaxBytes + 1) : MaxBytes + 1);
    // A failed read can return fewer bytes, which would otherwise be parsed as a shorter file.
    if (f.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("%1: não foi possível ler: %2").arg(file, f.errorString()));
    if (text.size() > MaxBytes)
        throw Exception(
            QStringLiteral("%1: tem mais de %2 MiB, mais do que um arquivo de critérios pode ter")
                .arg(file)
                .arg(MaxBytes / (1024 * 1024)));
    return FromText(file, text);
}

TCriteriaText TCriteriaText::FromText(const QString &file, QByteArrayView text)
{
    TCriteriaText c;
    c.m_file = file;
    // An object of keys whose values are lists at most: anything deeper no key needs.
    JsonReader reader(text, 2);
    try {
        // This exception is no EJsonText, so it passes the handler below and is not given a place
        // twice.
        if (reader.next() != JsonReader::BeginObject)
            throw Exception(placed(file, reader.line(), reader.column(), std::nullopt,
                                   QStringLiteral("deve conter um objeto JSON de critérios")));
        while (reader.next() == JsonReader::Name) {
            const QString key = reader.text();
            // The place is taken before the value is read, since the reader's line and column move
            // on with each token.
            c.m_places.insert(key, {reader.line(), reader.column()});
            c.m_values.insert(key, valueOf(reader));
        }
        // Asks for one more token after the object, so that the reader meets whatever follows the
        // closing brace.
        reader.next();
    } catch (const EJsonText &e) {
        QString why = e.Message();
        if (e.Kind() == EJsonText::Syntax)
            why = QStringLiteral("não é JSON válido: ") + why;
        else if (e.Kind() == EJsonText::TooDeep)
            why = QStringLiteral("aninha valores mais fundo do que as chaves pedem (um objeto de "
                                 "chaves, listas como valores)");
        // A fault outside any entry has an empty path and is told without a key.
        throw Exception(placed(file, e.Line(), e.Column(),
                               e.Path().isEmpty() ? std::nullopt : std::optional(e.Path()), why));
    }
    return c;
}

TCriteriaText TCriteriaText::WithoutPlaces() const
{
    // Works on a copy, so this object keeps its places. On the copy, Fault() names file and key
    // only.
    TCriteriaText c = *this;
    c.m_places.clear();
    return c;
}

QString TCriteriaText::Fault(const QString &key, const QString &message) const
{
    // A key that the file does not hold, such as a missing one, has no place and falls through to
    // the shorter forms.
    const auto it = m_places.constFind(key);
    if (it != m_places.constEnd())
        return placed(m_file, it->first, it->second, key, message);
    if (key.isEmpty())
        return QStringLiteral("%1: %2").arg(m_file, message);
    return QStringLiteral("%1: \"%2\": %3").arg(m_file, key, message);
}
