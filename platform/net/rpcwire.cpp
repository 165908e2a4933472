/*
 * Reads JSON-RPC answers and throws when one reports an error or breaks the protocol. readResponse
 * returns the result as a Qt JSON value, while readCall works on the simdjson document and passes
 * the reply to TReplyReader, which sorts it into a shape and reads its packet. The resulting
 * TReply gives up its packet through takeCheckedPacket, or parses its kept source again for
 * toJson. loadResponse runs the whole path into a dataset.
 */
#include "platform/net/rpcwire.h"

#include "platform/core/strictjson.h"
#include "platform/core/strictjsondom.h"
#include "platform/core/sysutils.h"
#include "platform/db/clientdataset.h"
#include "platform/db/datapacketreader.h"

#include <QJsonObject>
#include <QScopeGuard>

using simdjson::dom::element;
using strictjson::isNumber;
using strictjson::member;
using strictjson::number;
using strictjson::text;

namespace rpcwire {

namespace {

[[noreturn]] void malformed(const QString &what)
{
    throw Exception(QStringLiteral("a resposta não é uma resposta JSON-RPC válida (%1)").arg(what));
}

} // namespace

} // namespace rpcwire

// Stands outside the namespace because TReply names it as a friend at global scope; that
// friendship lets it fill the private members.
struct TReplyReader
{
    static TReply read(element reply, const QByteArray &source)
    {
        TReply out;
        // The whole response is kept so that toJson can parse it later, only if asked.
        out.m_source = source;
        element ok;
        // Returns with the default shape, NotUnderstood; "ok": 1 ends here too, as it is not a
        // boolean.
        if (!reply.is_object() || !member(reply, "ok", &ok) || !ok.is_bool())
            return out;
        if (!ok.get_bool().value_unsafe()) {
            out.m_shape = TReply::Shape::Failed;
            element message;
            // A message that is not a text is ignored, and takeCheckedPacket then uses the general
            // failure text.
            if (member(reply, "message", &message) && message.is_string()) {
                out.m_hasMessage = true;
                const std::string_view s = message.get_string().value_unsafe();
                out.m_message = QString::fromUtf8(s.data(), qsizetype(s.size()));
            }
            return out;
        }
        element packet, fields, rows;
        // The order matters: fields and rows are looked up only once packet has been found.
        if (!member(reply, "packet", &packet) || !member(packet, "fields", &fields) ||
            !fields.is_array() || !member(packet, "rows", &rows) || !rows.is_array()) {
            out.m_shape = TReply::Shape::NoPacket;
            return out;
        }
        out.m_shape = TReply::Shape::Packet;
        out.m_packet = datapacket::read(packet, source, true);
        return out;
    }
};

QString TReply::notUnderstoodText()
{
    return QStringLiteral(
        "O servidor de aplicação enviou uma resposta que este programa não entende.");
}

QString TReply::failedText()
{
    return QStringLiteral("O servidor de aplicação informou uma falha.");
}

QString TReply::noPacketText()
{
    return QStringLiteral("A resposta do servidor de aplicação não traz pacote de dados.");
}

// Moves the packet out, so it can be taken only once; the shape stays Packet afterwards.
TDataPacket TReply::takeCheckedPacket(bool raise)
{
    QString failure;
    switch (m_shape) {
    case Shape::NotUnderstood: failure = notUnderstoodText(); break;
    case Shape::Failed: failure = m_hasMessage ? m_message : failedText(); break;
    case Shape::NoPacket: failure = noPacketText(); break;
    case Shape::Packet: return std::move(m_packet);
    }
    if (raise)
        throw Exception(failure);
    return TDataPacket();
}

QJsonValue TReply::toJson() const
{
    // A default reply has no source and gives undefined, as does a source that fails to parse.
    if (m_source.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    try {
        return strictjson::parse(m_source)
            .toObject()
            .value(QLatin1String("result"))
            .toObject()
            .value(QLatin1String("reply"));
    } catch (const Exception &) {
        return QJsonValue(QJsonValue::Undefined);
    }
}

namespace rpcwire {

QJsonValue readResponse(QByteArrayView body, int httpStatus, qint64 id)
{
    QJsonValue doc;
    QString parseFailure;
    try {
        doc = strictjson::parse(body);
    } catch (const Exception &e) {
        // Held back, because the HTTP status may explain more: a 502 with an HTML page does not
        // parse, yields no error member and is reported as status 502.
        parseFailure = e.Message();
    }
    const QJsonObject answer = doc.toObject();
    const QJsonValue failure = answer.value(QLatin1String("error"));
    // The server's own words come first, whatever the status: they say what went wrong.
    if (failure.isObject() && failure.toObject().value(QLatin1String("message")).isString())
        throw Exception(failure.toObject().value(QLatin1String("message")).toString());
    if (httpStatus != 200)
        throw Exception(
            QStringLiteral("o servidor respondeu com o status HTTP %1").arg(httpStatus));
    if (!parseFailure.isEmpty())
        malformed(parseFailure);
    if (!doc.isObject())
        malformed(QStringLiteral("não é um objeto JSON"));
    if (answer.value(QLatin1String("jsonrpc")) != QJsonValue(QStringLiteral("2.0")))
        malformed(QStringLiteral("falta \"jsonrpc\": \"2.0\""));
    const QJsonValue answerId = answer.value(QLatin1String("id"));
    // JSON numbers are read as doubles, so the id is compared as one; this is exact up to 2^53.
    if (!answerId.isDouble() || answerId.toDouble() != double(id))
        malformed(QStringLiteral("o id não é o da requisição"));
    if (!answer.contains(QLatin1String("result")))
        malformed(QStringLiteral("falta o resultado"));
    // Even an "error" of null counts as present beside a result.
    if (!failure.isUndefined())
        malformed(QStringLiteral("há resultado e erro ao mesmo tempo"));
    return answer.value(QLatin1String("result"));
}

// The same reading as readResponse's, on the parser's document.
CallResult readCall(const QByteArray &body, int httpStatus, qint64 id)
{
    element doc;
    QString parseFailure;
    bool parsed = false;
    try {
        doc = strictjson::parseDom(body);
        parsed = true;
    } catch (const Exception &e) {
        parseFailure = e.Message();
    }
    // doc may be examined only after a successful parse, and this flag guards the lookups that
    // come before the parse failure is thrown.
    const bool isObject = parsed && doc.is_object();
    element failure;
    const bool hasError = isObject && member(doc, "error", &failure);
    element message;
    if (hasError && member(failure, "message", &message) && message.is_string())
        throw Exception(text(message));
    if (httpStatus != 200)
        throw Exception(
            QStringLiteral("o servidor respondeu com o status HTTP %1").arg(httpStatus));
    if (!parseFailure.isEmpty())
        malformed(parseFailure);
    if (!isObject)
        malformed(QStringLiteral("não é um objeto JSON"));
    element version;
    if (!member(doc, "jsonrpc", &version) || !version.is_string() || text(version) != u"2.0")
        malformed(QStringLiteral("falta \"jsonrpc\": \"2.0\""));
    element answerId;
    if (!member(doc, "id", &answerId) || !isNumber(answerId) || number(answerId) != double(id))
        malformed(QStringLiteral("o id não é o da requisição"));
    element result;
    if (!member(doc, "result", &result))
        malformed(QStringLiteral("falta o resultado"));
    if (hasError)
        malformed(QStringLiteral("há resultado e erro ao mesmo tempo"));

    // From here on nothing is thrown for a missing reply or a bad "byref"; the flags record it and
    // the caller judges.
    CallResult out;
    out.isObject = result.is_object();
    element reply, byRef;
    out.hasReply = member(result, "reply", &reply);
    simdjson::dom::array values;
    out.byRefIsList =
        member(result, "byref", &byRef) && byRef.get_array().get(values) == simdjson::SUCCESS;
    if (out.byRefIsList)
        for (element v : values) {
            // Counts every entry, while byRef takes only texts and nulls: ["A", 7, null] gives a
            // count of 3 but a list of 2. Callers must check byRefAllTexts before they index the
            // list by argument.
            ++out.byRefCount;
            if (v.is_string())
                out.byRef.append(text(v));
            else if (v.is_null())
                out.byRef.append(std::nullopt);
            else
                out.byRefAllTexts = false;
        }
    if (out.hasReply)
        out.reply = TReplyReader::read(reply, body);
    // Comes last, when doc and its elements are no longer read here.
    strictjson::releaseAfter(body);
    return out;
}

void loadResponse(QByteArrayView body, qint64 id, TClientDataSet &dataSet)
{
    // Takes the body as that of an HTTP 200 answer.
    CallResult result = readCall(body.toByteArray(), 200, id);
    // A failed or packetless reply throws before SetData is called, so the dataset keeps what it
    // had.
    dataSet.SetData(result.reply.takeCheckedPacket(true));
}

} // namespace rpcwire
