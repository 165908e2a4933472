#include "platform/core/strictjson.h"
#include "platform/core/strictjsondom.h"

#include "platform/core/sysutils.h"

#include <QJsonArray>
#include <QJsonObject>

#include <simdjson.h>

namespace strictjson {

namespace {

QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Depth is bounded by the parser, so the recursion is too.
QJsonValue toQt(simdjson::dom::element e)
{
    using simdjson::dom::element_type;
    switch (e.type()) {
    case element_type::ARRAY: {
        simdjson::dom::array children;
        if (e.get_array().get(children) != simdjson::SUCCESS)
            return QJsonArray();
        // A packet's row is all texts: built from a list in one go it costs a third less.
        bool texts = true;
        for (simdjson::dom::element child : children)
            texts = texts && child.is_string();
        if (texts) {
            QStringList list;
            list.reserve(qsizetype(children.size()));
            for (simdjson::dom::element child : children)
                list.append(text(child.get_string().value_unsafe()));
            return QJsonArray::fromStringList(list);
        }
        QJsonArray array;
        for (simdjson::dom::element child : children)
            array.append(toQt(child));
        return array;
    }
    case element_type::OBJECT: {
        QJsonObject object;
        simdjson::dom::object members;
        if (e.get_object().get(members) != simdjson::SUCCESS)
            return object;
        for (simdjson::dom::key_value_pair member : members) {
            const QString key = text(member.key);
            // The first of repeated names counts, as in the server's reading.
            if (!object.contains(key))
                object.insert(key, toQt(member.value));
        }
        return object;
    }
    case element_type::STRING: return text(e.get_string().value_unsafe());
    case element_type::INT64: return qint64(e.get_int64().value_unsafe());
    case element_type::UINT64: return double(e.get_uint64().value_unsafe());
    case element_type::DOUBLE: return e.get_double().value_unsafe();
    case element_type::BOOL: return e.get_bool().value_unsafe();
    case element_type::NULL_VALUE: break;
    }
    return QJsonValue(QJsonValue::Null);
}

simdjson::dom::parser &threadParser()
{
    thread_local simdjson::dom::parser parser;
    thread_local const bool sized = parser.allocate(4096, MaxDepth) == simdjson::SUCCESS;
    if (!sized)
        throw Exception(QStringLiteral("out of memory for reading JSON"));
    return parser;
}

} // namespace

simdjson::dom::element parseDom(QByteArrayView bytes)
{
    simdjson::dom::element root;
    // An empty view may have no data at all; the parser copies from it even then.
    const char *data = bytes.isEmpty() ? "" : bytes.data();
    const simdjson::error_code error = threadParser().parse(data, size_t(bytes.size())).get(root);
    if (error == simdjson::DEPTH_ERROR)
        throw Exception(
            QStringLiteral("not valid JSON (nested more than %1 levels deep)").arg(MaxDepth));
    if (error)
        throw Exception(QStringLiteral("not valid JSON (%1)")
                            .arg(QString::fromUtf8(simdjson::error_message(error))));
    return root;
}

void releaseAfter(QByteArrayView bytes)
{
    // The parser keeps buffers several times the largest text it read: a rare large answer's
    // are given back once its values are out.
    if (bytes.size() > 4 * 1024 * 1024) {
        simdjson::dom::parser &parser = threadParser();
        parser = simdjson::dom::parser();
        if (parser.allocate(4096, MaxDepth) != simdjson::SUCCESS)
            throw Exception(QStringLiteral("out of memory for reading JSON"));
    }
}

QJsonValue parse(QByteArrayView bytes)
{
    QJsonValue value = toQt(parseDom(bytes));
    releaseAfter(bytes);
    return value;
}

} // namespace strictjson
