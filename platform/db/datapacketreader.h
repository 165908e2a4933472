#pragma once

// For the platform's own readers: a packet read from the strict parser's document, for the readers
// of the wire.
#include "platform/db/clientdataset.h"

#include <simdjson.h>

namespace datapacket {

// source is the JSON text the document was parsed from: the packet itself, or a JSON-RPC
// response holding it at result.reply.packet.
SUITE_DB_EXPORT TDataPacket read(simdjson::dom::element packet, const QByteArray &source,
                                 bool inResponse);

} // namespace datapacket
