#include "dispatcher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// Names from a request are echoed in messages, but never at any length.
QString shown(const QString &text)
{
    return text.size() <= 80 ? text : text.left(80) + QStringLiteral("...");
}

bool nestedTooDeeply(const QByteArray &body, int limit)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// QJsonDocument reads only objects and arrays at the top; a lone text, number or literal is
// still valid JSON, just not a request.
bool isLoneValue(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body + "]", &error);
    return error.error == QJsonParseError::NoError && wrapped.array().size() == 1;
}

QByteArray response(const QJsonValue &id, const char *member, const QJsonValue &value)
{
    QJsonObject o{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                  {QString::fromLatin1(member), value},
                  {QStringLiteral("id"), id}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject errorObject(int code, const QString &message)
{
    return QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
}

} // namespace

void Dispatcher::publish(std::unique_ptr<ServerObject> object)
{
    m_objects.append(std::shared_ptr<const ServerObject>(std::move(object)));
}

QByteArray Dispatcher::errorBody(int code, const QString &message)
{
    return response(QJsonValue::Null, "error", errorObject(code, message));
}

Dispatcher::Answer Dispatcher::handle(const QByteArray &body) const
{
    Answer answer;
    QJsonValue id = QJsonValue::Null;
    const auto fail = [&](int code, const QString &message) {
        answer.body = response(id, "error", errorObject(code, message));
        answer.outcome = QStringLiteral("error %1").arg(code);
        return answer;
    };

    if (nestedTooDeeply(body, MaxNesting))
        return fail(
            RpcError::InvalidRequest,
            QStringLiteral("The request is nested more than %1 levels deep.").arg(MaxNesting));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError && isLoneValue(body))
        return fail(RpcError::InvalidRequest,
                    QStringLiteral("The request is not a JSON-RPC request object."));
    if (parseError.error != QJsonParseError::NoError)
        return fail(RpcError::ParseError,
                    QStringLiteral("The request is not valid JSON (%1 at byte %2).")
                        .arg(parseError.errorString())
                        .arg(parseError.offset));
    if (doc.isArray())
        return fail(RpcError::InvalidRequest,
                    QStringLiteral("Batch requests are not supported; send one request object."));
    if (!doc.isObject())
        return fail(RpcError::InvalidRequest,
                    QStringLiteral("The request is not a JSON-RPC request object."));

    const QJsonObject request = doc.object();
    const bool notification = !request.contains(QLatin1String("id"));
    const QJsonValue requestId = request.value(QLatin1String("id"));
    if (!notification && !requestId.isString() && !requestId.isDouble() && !requestId.isNull())
        return fail(RpcError::InvalidRequest,
                    QStringLiteral("The request id must be a text, a number or null."));
    id = requestId.isUndefined() ? QJsonValue(QJsonValue::Null) : requestId;
    if (request.value(QLatin1String("jsonrpc")) != QJsonValue(QStringLiteral("2.0")))
        return fail(RpcError::InvalidRequest,
                    QStringLiteral("The request does not declare \"jsonrpc\": \"2.0\"."));
    const QJsonValue method = request.value(QLatin1String("method"));
    if (!method.isString())
        return fail(RpcError::InvalidRequest, QStringLiteral("The request names no method."));
    answer.method = method.toString();
    const QJsonValue params = request.value(QLatin1String("params"));
    if (!params.isUndefined() && !params.isArray())
        return fail(RpcError::InvalidParams,
                    QStringLiteral("The arguments must be sent as an array of texts."));
    if (notification) {
        // Every published method only reads, so a call nobody waits for has nothing to do.
        answer.outcome = QStringLiteral("notification");
        return answer;
    }

    try {
        const CallResult result = answer.method == QLatin1String(Handshake)
                                      ? handshake(params)
                                      : call(answer.method, params);
        QJsonObject value{
            {QStringLiteral("reply"), result.reply},
            {QStringLiteral("byref"), QJsonArray::fromStringList(result.byReference)}};
        answer.body = response(id, "result", value);
        answer.outcome = QStringLiteral("ok");
    } catch (const RpcFailure &f) {
        answer.detail = f.detail();
        fail(f.code(), f.message());
    } catch (const std::exception &e) {
        answer.detail = QString::fromUtf8(e.what());
        fail(RpcError::InternalError,
             QStringLiteral("The application server failed while answering %1.")
                 .arg(shown(answer.method)));
    }
    return answer;
}

CallResult Dispatcher::handshake(const QJsonValue &params) const
{
    const QJsonArray args = params.toArray();
    if (args.size() != 1 || !args.at(0).isString())
        throw RpcFailure(
            RpcError::InvalidParams,
            QStringLiteral("%1 takes the name of a server object.").arg(QLatin1String(Handshake)));
    const QString name = args.at(0).toString();
    for (const auto &object : m_objects)
        if (object->name() == name) {
            QJsonObject reply{
                {QStringLiteral("server"), name},
                {QStringLiteral("methods"), QJsonArray::fromStringList(object->methodNames())},
                {QStringLiteral("protocol"), 1}};
            return {reply, {}};
        }
    throw RpcFailure(RpcError::MethodNotFound,
                     QStringLiteral("The application server publishes no server object \"%1\".")
                         .arg(shown(name)));
}

CallResult Dispatcher::call(const QString &method, const QJsonValue &params) const
{
    const qsizetype dot = method.lastIndexOf(QLatin1Char('.'));
    const QString objectName = dot > 0 ? method.left(dot) : QString();
    const QString methodName = dot > 0 ? method.mid(dot + 1) : method;
    const ServerObject *object = nullptr;
    for (const auto &candidate : m_objects)
        if (candidate->name() == objectName)
            object = candidate.get();
    if (!object)
        throw RpcFailure(
            RpcError::MethodNotFound,
            objectName.isEmpty()
                ? QStringLiteral("The method \"%1\" names no server object.").arg(shown(method))
                : QStringLiteral("The application server publishes no server object \"%1\".")
                      .arg(shown(objectName)));
    const ServerObject::Method *m = object->method(methodName);
    if (!m)
        throw RpcFailure(RpcError::MethodNotFound,
                         QStringLiteral("The server object %1 has no method \"%2\".")
                             .arg(object->name(), shown(methodName)));
    const QJsonArray args = params.toArray();
    if (args.size() != m->argumentCount)
        throw RpcFailure(RpcError::InvalidParams,
                         QStringLiteral("%1 takes %2 argument(s); the request gave %3.")
                             .arg(m->name)
                             .arg(m->argumentCount)
                             .arg(args.size()));
    QStringList texts;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (!args.at(i).isString())
            throw RpcFailure(
                RpcError::InvalidParams,
                QStringLiteral("Argument %1 of %2 must be a text.").arg(i + 1).arg(m->name));
        texts.append(args.at(i).toString());
    }
    return m->run(texts);
}
