#pragma once

#include "platform/core/core_global.h"

#include <QByteArray>
#include <QByteArrayView>

// JSON text read as bytes, beside the parser: what a parser's values cannot keep.
namespace jsontext {

// In a valid document that is an object: the bytes of the value of its member at this
// position (0 the first), as written; empty when there is none. An id goes back exactly as it
// was sent, whatever a double would make of it.
SUITE_CORE_EXPORT QByteArrayView memberText(QByteArrayView json, qsizetype member);

// JSON allows numbers of any size, which the parser refuses beyond a double or 64 bits: the
// same text with every number outside its texts a 0 padded with blanks, which keeps its shape,
// its validity (or its fault) and every offset.
SUITE_CORE_EXPORT QByteArray withPlainNumbers(QByteArrayView json);

} // namespace jsontext
