#pragma once

// The strict parser's document itself, for the platform's own readers: readers that build their own
// values from it skip the JSON values in between.
#include "platform/core/core_global.h"

#include <QByteArrayView>
#include <QString>

#include <simdjson.h>

namespace strictjson {

// The root of one JSON text, valid until the next parse on this thread; throws Exception
// as parse does.
SUITE_CORE_EXPORT simdjson::dom::element parseDom(QByteArrayView text);
// Gives back the parser's buffers after a large text, once its values are read.
SUITE_CORE_EXPORT void releaseAfter(QByteArrayView text);

// Small readers shared by everything that walks the document.
inline QString text(simdjson::dom::element e)
{
    const std::string_view s = e.get_string().value_unsafe();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The first member of that name, as every reader of the wire takes repeated names.
inline bool member(simdjson::dom::element object, const char *name, simdjson::dom::element *out)
{
    simdjson::dom::object members;
    return object.get_object().get(members) == simdjson::SUCCESS &&
           members.at_key(name).get(*out) == simdjson::SUCCESS;
}

inline bool isNumber(simdjson::dom::element v)
{
    using simdjson::dom::element_type;
    const element_type t = v.type();
    return t == element_type::INT64 || t == element_type::UINT64 || t == element_type::DOUBLE;
}

inline double number(simdjson::dom::element v)
{
    using simdjson::dom::element_type;
    switch (v.type()) {
    case element_type::INT64: return double(v.get_int64().value_unsafe());
    case element_type::UINT64: return double(v.get_uint64().value_unsafe());
    default: return v.get_double().value_unsafe();
    }
}

} // namespace strictjson
