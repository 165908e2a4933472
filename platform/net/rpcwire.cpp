#include "platform/net/rpcwire.h"

#include "platform/db/clientdataset.h"
#include "platform/lib/consiste.h"
#include "platform/net/strictjson.h"
#include "platform/vcl/sysutils.h"

#include <QJsonObject>

namespace rpcwire {

namespace {

[[noreturn]] void malformed(const QString &what)
{
    throw Exception(QStringLiteral("a resposta não é uma resposta JSON-RPC válida (%1)").arg(what));
}

} // namespace

QJsonValue readResponse(QByteArrayView body, int httpStatus, qint64 id)
{
    QJsonValue doc;
    QString parseFailure;
    try {
        doc = strictjson::parse(body);
    } catch (const Exception &e) {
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
    if (!answerId.isDouble() || answerId.toDouble() != double(id))
        malformed(QStringLiteral("o id não é o da requisição"));
    if (!answer.contains(QLatin1String("result")))
        malformed(QStringLiteral("falta o resultado"));
    if (!failure.isUndefined())
        malformed(QStringLiteral("há resultado e erro ao mesmo tempo"));
    return answer.value(QLatin1String("result"));
}

void loadResponse(QByteArrayView body, qint64 id, TClientDataSet &dataSet)
{
    const QJsonObject result = readResponse(body, 200, id).toObject();
    dataSet.SetData(Consiste::CheckResultServ(result.value(QLatin1String("reply")), true, 0));
}

} // namespace rpcwire
