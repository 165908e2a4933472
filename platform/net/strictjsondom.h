#pragma once

// The strict parser's document itself, inside the platform: readers that build their own
// values from it skip the JSON values in between.
#include <QByteArrayView>

#include <simdjson.h>

namespace strictjson {

// The root of one JSON text, valid until the next parse on this thread; throws Exception
// as parse does.
simdjson::dom::element parseDom(QByteArrayView text);
// Gives back the parser's buffers after a large text, once its values are read.
void releaseAfter(QByteArrayView text);

} // namespace strictjson
