/*
 * Takes one request body through parsing, envelope checks, argument collection, method lookup and
 * the writing of the reply. Arguments stay as views into the calling thread's parser from parsing
 * until the reply is written, so the parser must not be reused or released in between. Refusals of
 * the envelope return directly; handshake and call throw instead, and handle turns what they throw
 * into an error body. The list of published objects is the one state the threads share, and
 * handling a request only reads it.
 */
#include "dispatcher.h"

#include "jsonwriter.h"
#include "workerdb.h"

#include "platform/core/jsontext.h"

#include <QScopeGuard>

#include <simdjson.h>

namespace {

// Names from a request are echoed in messages, but never at any length.
QString shown(const QString &text)
{
    // Exactly 80 characters pass whole; 81 become the first 80 plus three dots, 83 in all.
    return text.size() <= 80 ? text : text.left(80) + QStringLiteral("...");
}

// The QString is a copy, so it may outlive the parser buffers that s points into.
QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Whether every array and object opened outside texts is closed in order; exact for valid
// JSON.
bool balanced(QByteArrayView body)
{
    // Both kinds of bracket share one counter, so "[}" passes: the answer tells too deep from cut
    // short, and does not prove the body valid.
    bool ok = true;
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body.at(i);
        if (inString) {
            // Skips the escaped character, so that \" does not end the text and the second
            // backslash of a pair does not escape what follows it.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // A closer with nothing open settles the answer for good: for "][" the counter alone
            // would come back to 0 and pass.
            ok = ok && --depth >= 0;
        }
    }
    return ok && depth == 0 && !inString;
}

// The nesting of a parsed document: a walk over its elements, however long its texts.
int depthOf(simdjson::dom::element e)
{
    // A plain value counts 0 and each container one more than its deepest child, so
    // {"params":["a"]} gives 2 and an empty array 1. The recursion is bounded, because the parser
    // has already refused documents beyond its own depth limit.
    int deepest = 0;
    if (simdjson::dom::array a; e.get_array().get(a) == simdjson::SUCCESS) {
        for (simdjson::dom::element child : a)
            deepest = std::max(deepest, depthOf(child));
        return deepest + 1;
    }
    if (simdjson::dom::object o; e.get_object().get(o) == simdjson::SUCCESS) {
        for (simdjson::dom::key_value_pair member : o)
            deepest = std::max(deepest, depthOf(member.value));
        return deepest + 1;
    }
    return 0;
}

// A worker keeps its parser's buffers for the next request, up to those of a body this
// large (a list of a few hundred thousand codes, which the screens send every time "all"
// is ticked in a picker): a rare bigger body's buffers (several times its size) are given
// back after it. Only the pages a body's texts used stay resident.
constexpr qsizetype KeptParserBytes = 4 * 1024 * 1024;

// One parser per thread needs no lock. Each parse overwrites the results of the one before, so a
// document and its views last only until the next parse on that thread; a published method must
// therefore not call handle again while it still uses its arguments.
simdjson::dom::parser &threadParser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

// Both id and value are pasted in unescaped, so they must already be complete JSON. The fixed text
// around "error" takes 32 bytes, which the 40 reserved cover without a second allocation.
QByteArray response(QByteArrayView id, const char *member, QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size() + id.size() + 40);
    out.append("{\"jsonrpc\":\"2.0\",\"id\":")
        .append(id)
        .append(",\"")
        .append(member)
        .append("\":");
    out.append(value).append('}');
    return out;
}

// The message goes through the writer's string call, since it may quote names taken from the
// request.
QByteArray errorObject(int code, const QString &message)
{
    QByteArray out;
    JsonWriter(out).raw("{\"code\":").number(code).raw(",\"message\":").string(message).raw("}");
    return out;
}

} // namespace

void Dispatcher::publish(std::unique_ptr<ServerObject> object)
{
    // Must not be null, as every lookup dereferences the entries. The list has no lock, so publish
    // everything before the first request is handled.
    m_objects.append(std::shared_ptr<const ServerObject>(std::move(object)));
}

QStringList Dispatcher::methods() const
{
    // The HTTP server hands this list to its metrics once, when it is constructed; objects
    // published after that are not in the list the metrics got.
    QStringList names{QLatin1String(Handshake)};
    for (const auto &object : m_objects)
        for (const QString &m : object->methodNames())
            names.append(object->name() + QLatin1Char('.') + m);
    return names;
}

QByteArray Dispatcher::errorBody(int code, const QString &message)
{
    return response("null", "error", errorObject(code, message));
}

Dispatcher::Answer Dispatcher::handle(QByteArrayView body) const
{
    Answer answer;
    QByteArray id = QByteArrayLiteral("null");
    // Overwrites the body, outcome and code but leaves method and detail alone. It sees id by
    // reference, so the same call sends null before the id is read and the client's id afterwards.
    // The catch blocks below use it for its effect on answer and ignore the returned copy.
    const auto fail = [&](int code, const QString &message) {
        answer.body = response(id, "error", errorObject(code, message));
        answer.outcome = QStringLiteral("error %1").arg(code);
        answer.code = code;
        return answer;
    };

    // An empty view may have no data at all; the parser copies from it even then.
    if (body.isEmpty())
        body = QByteArrayView("", 0);
    simdjson::dom::parser &parser = threadParser();
    // Runs on every way out, once the answer is complete. Replacing the parser any earlier would
    // leave doc and the argument views dangling.
    const auto shrink = qScopeGuard([&parser, &body] {
        if (body.size() > KeptParserBytes)
            parser = simdjson::dom::parser();
    });
    simdjson::dom::element doc;
    simdjson::error_code error = parser.parse(body.data(), size_t(body.size())).get(doc);
    if (error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE) {
        // Number errors get a second try on a rewritten copy of the body. That copy may die at the
        // end of this block, because the parser keeps texts and numbers in buffers of its own.
        const QByteArray plain = jsontext::withPlainNumbers(body);
        error = parser.parse(plain.constData(), size_t(plain.size())).get(doc);
    }
    if (error) {
        // Deeper than the parser follows: the brackets alone tell a deep request from a
        // broken one. Only then is the body read byte by byte.
        if (error == simdjson::DEPTH_ERROR)
            return balanced(body)
                       ? fail(RpcError::InvalidRequest,
                              QStringLiteral("O pedido tem mais de %1 níveis de aninhamento.")
                                  .arg(MaxNesting))
                       : fail(RpcError::ParseError, QStringLiteral("O pedido não é JSON válido."));
        // The parser's own wording goes to the log; the client gets only the general message.
        answer.detail = QString::fromUtf8(simdjson::error_message(error));
        return fail(RpcError::ParseError, QStringLiteral("O pedido não é JSON válido."));
    }
    // Valid, but deeper than any request needs.
    if (depthOf(doc) > MaxNesting)
        return fail(
            RpcError::InvalidRequest,
            QStringLiteral("O pedido tem mais de %1 níveis de aninhamento.").arg(MaxNesting));
    if (doc.is_array())
        return fail(RpcError::InvalidRequest,
                    QStringLiteral("Pedidos em lote não são aceitos; envie um pedido por vez."));
    if (!doc.is_object())
        return fail(RpcError::InvalidRequest,
                    QStringLiteral("O pedido não é um objeto de pedido JSON-RPC."));

    simdjson::dom::object request;
    if (doc.get_object().get(request) != simdjson::SUCCESS)
        return fail(RpcError::InvalidRequest,
                    QStringLiteral("O pedido não é um objeto de pedido JSON-RPC."));
    // Read ahead of the other members, so that the refusals further down can carry it. A missing
    // id makes a notification, whereas "id": null is present and gets an answer.
    simdjson::dom::element requestId;
    const bool notification = request.at_key("id").get(requestId) != simdjson::SUCCESS;
    if (!notification) {
        if (!requestId.is_string() && !requestId.is_number() && !requestId.is_null())
            return fail(RpcError::InvalidRequest,
                        QStringLiteral("O id do pedido deve ser um texto, um número ou null."));
        // Counts the members before the first "id", the same one at_key finds when the key is
        // repeated. In {"jsonrpc":"2.0","id":7} it ends at 1, and the id's text is then taken from
        // the body as the client wrote it.
        qsizetype member = 0;
        for (const simdjson::dom::key_value_pair field : request) {
            if (field.key == "id")
                break;
            ++member;
        }
        const QByteArrayView written = jsontext::memberText(body, member);
        if (!written.isEmpty()) {
            id = written.toByteArray();
        } else {
            // Without that text the parsed value is written out again, which may spell a number
            // differently.
            const std::string minified = simdjson::minify(requestId);
            id = QByteArray(minified.data(), qsizetype(minified.size()));
        }
    }
    std::string_view version;
    if (request.at_key("jsonrpc").get_string().get(version) != simdjson::SUCCESS ||
        version != "2.0")
        return fail(RpcError::InvalidRequest,
                    QStringLiteral("O pedido não declara \"jsonrpc\": \"2.0\"."));
    std::string_view method;
    if (request.at_key("method").get_string().get(method) != simdjson::SUCCESS)
        return fail(RpcError::InvalidRequest, QStringLiteral("O pedido não indica o método."));
    // Set only now, so an earlier refusal leaves it empty and the log shows "-" in its place.
    answer.method = text(method);
    simdjson::dom::element params;
    const bool hasParams = request.at_key("params").get(params) == simdjson::SUCCESS;
    if (hasParams && !params.is_array())
        return fail(RpcError::InvalidParams,
                    QStringLiteral("Os argumentos devem vir numa lista (array) de textos."));
    if (notification) {
        // Every published method only reads, so a call nobody waits for has nothing to do.
        answer.outcome = QStringLiteral("notification");
        return answer;
    }

    try {
        // Every argument as a text, in place in the parser; the position of the first that
        // is not one, else -1.
        std::vector<std::string_view> texts;
        // An argument that is not a text still takes its place as an empty view, which keeps the
        // count right for the checks in call. For ["a", 5, "b", 6] there are four entries and
        // notText is 1, reported as argument 2.
        qsizetype notText = -1;
        simdjson::dom::array list;
        if (hasParams && params.get_array().get(list) == simdjson::SUCCESS) {
            texts.reserve(list.size());
            for (simdjson::dom::element arg : list) {
                std::string_view value;
                if (arg.get_string().get(value) != simdjson::SUCCESS && notText < 0)
                    notText = qsizetype(texts.size());
                texts.push_back(value);
            }
        }
        const Arguments args(std::move(texts));
        const bool handshaking = answer.method == QLatin1String(Handshake);
        const CallResult result =
            handshaking ? handshake(args, notText) : call(answer.method, args, notText);
        // A client that says so takes null for a by-reference value that did not change:
        // a long code list then crosses the wire once.
        std::string_view byRefForm;
        const bool onlyChanged =
            request.at_key("byref").get_string().get(byRefForm) == simdjson::SUCCESS &&
            byRefForm == "changed";
        // An estimate for the reservation only: three bytes for each UTF-16 unit plus two quotes,
        // so a new text of 10 units counts 32. Escapes can exceed it, and the buffer then grows.
        qsizetype byRefBytes = 0;
        for (const ByReference &value : result.byReference)
            byRefBytes += value.argument < 0 ? value.text.size() * 3 + 2
                          : onlyChanged      ? 4
                                             : qsizetype(args.utf8(value.argument).size()) + 2;
        // Written in one buffer: the reply, the bulk of it, is copied once.
        QByteArray &out = answer.body;
        // The fixed text takes 54 of the 64 extra bytes, which leaves 10 for commas.
        out.reserve(result.reply.size() + id.size() + byRefBytes + 64);
        JsonWriter writer(out);
        writer.raw("{\"jsonrpc\":\"2.0\",\"id\":")
            .raw(id)
            .raw(",\"result\":{\"reply\":")
            .raw(result.reply)
            .raw(",\"byref\":[");
        // Every value writes one element, null included, so the client can match them by position.
        for (qsizetype i = 0; i < result.byReference.size(); ++i) {
            const ByReference &value = result.byReference.at(i);
            if (i > 0)
                writer.raw(",");
            if (value.argument < 0)
                writer.string(value.text);
            else if (onlyChanged)
                writer.raw("null");
            else
                writer.utf8(args.utf8(value.argument));
        }
        writer.raw("]}}");
        answer.outcome = QStringLiteral("ok");
    } catch (const RpcFailure &f) {
        // Anything already written to the body is replaced whole by fail, so no half reply goes
        // out.
        answer.detail = f.detail();
        fail(f.code(), f.message());
    } catch (const std::exception &e) {
        // The exception's text may hold internals, so it stays in the log and the client learns
        // only which method failed.
        answer.detail = QString::fromUtf8(e.what());
        fail(RpcError::InternalError,
             QStringLiteral("O servidor de aplicação falhou ao atender %1.")
                 .arg(shown(answer.method)));
    }
    return answer;
}

CallResult Dispatcher::handshake(const Arguments &params, qsizetype notText) const
{
    if (params.size() != 1 || notText >= 0)
        throw RpcFailure(RpcError::InvalidParams,
                         QStringLiteral("%1 recebe o nome de um objeto servidor.")
                             .arg(QLatin1String(Handshake)));
    const QString name = params.at(0);
    for (const auto &object : m_objects)
        if (object->name() == name) {
            QByteArray reply;
            JsonWriter(reply)
                .raw("{\"server\":")
                .string(name)
                .raw(",\"methods\":")
                .strings(object->methodNames())
                .raw(",\"protocol\":1}");
            // No by-reference values, so the client receives an empty "byref" array.
            return {reply, {}};
        }
    throw RpcFailure(RpcError::MethodNotFound,
                     QStringLiteral("O servidor de aplicação não publica o objeto servidor \"%1\".")
                         .arg(shown(name)));
}

CallResult Dispatcher::call(const QString &method, const Arguments &params, qsizetype notText) const
{
    // Splits at the last dot, so an object name may itself hold dots: "a.b.Run" is method "Run" of
    // object "a.b". With no dot, or only a leading one, the object name stays empty and the
    // message says that the object is missing.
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
                ? QStringLiteral("O método \"%1\" não indica o objeto servidor.").arg(shown(method))
                : QStringLiteral("O servidor de aplicação não publica o objeto servidor \"%1\".")
                      .arg(shown(objectName)));
    const ServerObject::Method *m = object->method(methodName);
    if (!m)
        throw RpcFailure(RpcError::MethodNotFound,
                         QStringLiteral("O objeto servidor %1 não tem o método \"%2\".")
                             .arg(object->name(), shown(methodName)));
    // Checked before the types: three arguments for a method of two are reported as a wrong count,
    // even if one is not a text.
    if (params.size() != m->argumentCount)
        throw RpcFailure(RpcError::InvalidParams,
                         QStringLiteral("%1 recebe %2 argumento(s); o pedido trouxe %3.")
                             .arg(m->name)
                             .arg(m->argumentCount)
                             .arg(params.size()));
    if (notText >= 0)
        throw RpcFailure(RpcError::InvalidParams,
                         QStringLiteral("O argumento %1 de %2 deve ser um texto.")
                             .arg(notText + 1)
                             .arg(m->name));
    // Reached only with a known method and exactly argumentCount arguments, all of them texts, so
    // run need not check either.
    return readingCall([&] { return m->run(params); });
}
