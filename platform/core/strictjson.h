#pragma once

#include "platform/core/core_global.h"

#include <QByteArrayView>
#include <QJsonValue>

// Wire input is read by one strict parser on both ends of the application server's wire:
// RFC 8259 and nothing more (no trailing commas, no leading zeros, no raw control characters
// in texts, no lone surrogates), UTF-8 checked, and nothing after the value but blanks.
// QJsonDocument accepts some of those, so it only ever writes.
namespace strictjson {

// Deeper texts are refused: no packet of the suite needs more than a handful of levels.
constexpr int MaxDepth = 64;

// The value of one JSON text; throws Exception saying what is wrong and where.
SUITE_CORE_EXPORT QJsonValue parse(QByteArrayView text);

} // namespace strictjson
