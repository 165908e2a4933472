#pragma once

#include "platform/net/net_global.h"
#include "platform/net/reply.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QStringList>

#include <optional>

class TClientDataSet;

// The client's reading of the application server's answers (docs/protocol.md), apart from
// the transport, so that it can be driven with any bytes at all.
namespace rpcwire {

// The result of the JSON-RPC response to the request with this id, given the HTTP status
// it came with. Throws Exception with the server's own message for a JSON-RPC error, else
// with what is wrong with the answer.
SUITE_NET_EXPORT QJsonValue readResponse(QByteArrayView body, int httpStatus, qint64 id);

// The result of a call's response as readResponse reads it, its reply read into a TReply
// without JSON values in between.
struct CallResult
{
    bool isObject = false;    // the result is an object
    bool hasReply = false;    // holding "reply"
    bool byRefIsList = false; // and "byref" as an array
    qsizetype byRefCount = 0;
    bool byRefAllTexts = true; // each a text or null
    // In order; none for a null (the value did not change).
    QList<std::optional<QString>> byRef;
    TReply reply;
};
SUITE_NET_EXPORT CallResult readCall(const QByteArray &body, int httpStatus, qint64 id);

// What a screen does with a call's answer, from the bytes on: the result's reply unwrapped
// by Consiste::CheckResultServ into the dataset. Throws Exception as each step does.
SUITE_NET_EXPORT void loadResponse(QByteArrayView body, qint64 id, TClientDataSet &dataSet);

} // namespace rpcwire
