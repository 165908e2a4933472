/*
 * Carries late-bound method calls to the application server as JSON-RPC over a single HTTP socket.
 * Connect must succeed first: it fixes the host and port that later calls use. Connect and call
 * both go through request, which writes the JSON and sets a deadline, and exchange, which opens or
 * reuses the socket and reads the answer. Waiting happens in waitUntil on a local event loop, so
 * other code of the program can run meanwhile; m_calling keeps a second request out until the
 * first ends. Inner failures are thrown as short texts, which Connect and call wrap with the
 * endpoint.
 */
#include "platform/net/netconnection.h"

#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/net/rpcwire.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr int DefaultTimeoutMs = 30000;
constexpr char HandshakeMethod[] = "rpc.handshake";

// Gives the time allowed for one request, in milliseconds. Without a loaded configuration, or with
// a value of zero or less, it is 30000.
int callTimeoutMs()
{
    const SuiteConfig &config = SuiteConfig::instance();
    const int ms = config.isLoaded()
                       ? config.intValue(QStringLiteral("appserver/timeout_ms"), DefaultTimeoutMs)
                       : DefaultTimeoutMs;
    return ms > 0 ? ms : DefaultTimeoutMs;
}

// Closes an inner failure text with a full stop, because it ends a longer message; a text that
// already has one gets no second.
QString sentence(const QString &text)
{
    const QString t = text.trimmed();
    return t.endsWith(QLatin1Char('.')) ? t : t + QLatin1Char('.');
}

// Whether JSON takes these UTF-8 bytes as they are: no control character, quote or
// backslash.
bool isPlain(const char *s, qsizetype n)
{
    // Counts the bytes already checked; the vector loop leaves at most 15 for the loop after it.
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        // The maximum is taken on unsigned bytes, so UTF-8 bytes of 0x80 and above count as plain;
        // a signed comparison would take them for negative numbers, below 0x20.
        const __m128i plain = _mm_cmpeq_epi8(_mm_max_epu8(v, space), v); // v >= 0x20
        const __m128i escaped =
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
        // A good block has all sixteen bits set in plain and none in escaped. The mask drops the
        // upper bits that the inversion sets.
        if ((~_mm_movemask_epi8(plain) | _mm_movemask_epi8(escaped)) & 0xffff)
            return false;
    }
#endif
    // Checks the tail, or the whole text where SSE2 is not available.
    for (; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) < 0x20 || s[i] == '"' || s[i] == '\\')
            return false;
    return true;
}

// A JSON text, appended as UTF-8. A text with nothing to escape (a code list of a million
// codes, say) is encoded in one pass straight into the request, then checked there.
void appendJsonText(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    // Makes room for the worst case: one UTF-16 unit takes at most three bytes in UTF-8, plus two
    // quotes. For "AB" that is 8 bytes, of which 4 remain after the final resize.
    out.resize(start + text.size() * 3 + 2);
    char *p = out.data() + start;
    *p++ = '"';
    char *end = QStringEncoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless)
                    .appendToBuffer(p, text);
    if (isPlain(p, end - p)) {
        *end++ = '"';
        out.resize(end - out.constData());
        return;
    }
    // Something needs escaping: the attempt is cut off and Qt writes the text as a one-element
    // array, whose brackets are then left out. For a"b the array is 8 bytes long and 6 are copied.
    out.resize(start);
    const QByteArray array =
        QJsonDocument(QJsonArray{text.toString()}).toJson(QJsonDocument::Compact);
    out.append(array.constData() + 1, array.size() - 2);
}

// Thrown inside the try blocks of Connect and call, which add the endpoint to the message.
[[noreturn]] void malformed(const QString &what)
{
    throw Exception(QStringLiteral("a resposta não é uma resposta JSON-RPC válida (%1)").arg(what));
}

} // namespace

TArg TArg::ByVal(const QString &value)
{
    TArg a;
    a.m_value = value;
    return a;
}

// Keeps the address of the variable, which must therefore outlive the argument and its copies.
// Value() reads it at the time of the call, not here.
TArg TArg::ByRef(QString &variable)
{
    TArg a;
    a.m_variable = &variable;
    return a;
}

TReply TAppServer::Call(const QString &method, const QList<TArg> &args) const
{
    // The guarded pointer turns null when the connection is destroyed, so a TAppServer that
    // outlives it ends in this exception.
    TNetConnection *connection = m_connection;
    if (!connection)
        throw Exception(QStringLiteral("A conexão com o servidor de aplicação não existe mais."));
    return connection->call(method, args);
}

TNetConnection::TNetConnection(QObject *parent) : QObject(parent) {}

// Defined here because deleting the socket through unique_ptr needs the complete QTcpSocket type,
// which the header only declares.
TNetConnection::~TNetConnection() = default;

// Brackets an IPv6 address so that its colons stay apart from the port's: "::1" with port 80 gives
// "[::1]:80". The result serves both the messages and the Host header.
QString TNetConnection::endpoint(const QString &host, int port) const
{
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                           : QStringLiteral("%1:%2").arg(host).arg(port);
}

void TNetConnection::Connect()
{
    if (m_connected)
        return;
    // Must come before host and port are read, since the handler may set them.
    BeforeConnect.fire(vcl::Origin::Code, this);
    const QString host = m_host.trimmed();
    const int port = m_port;
    try {
        // The port starts as 0, so a connection that was never given one stops here.
        if (host.isEmpty() || port <= 0 || port > 65535)
            throw Exception(QStringLiteral("o endereço e a porta do servidor não são válidos"));
        if (m_serverName.isEmpty())
            throw Exception(QStringLiteral("nenhum objeto de servidor foi indicado"));
        // The handshake sends the server name as its single parameter and leaves the socket open
        // for the calls that follow.
        const Answered answered =
            request(host, port, QLatin1String(HandshakeMethod), {m_serverName});
        const QJsonValue result =
            rpcwire::readResponse(answered.body, answered.status, answered.id);
        // A missing member on this path reads as undefined, which differs from the name and is
        // refused as well.
        if (result.toObject()
                .value(QLatin1String("reply"))
                .toObject()
                .value(QLatin1String("server")) != QJsonValue(m_serverName))
            malformed(QStringLiteral("o servidor respondeu por outro objeto de servidor"));
        // Set only after the handshake is verified; any failure above leaves the connection
        // closed.
        m_connected = true;
        m_connectFailure.clear();
        m_connectedHost = host;
        m_connectedPort = port;
    } catch (const Exception &e) {
        // Kept even when nothing is thrown, because a later call repeats this text as its own
        // failure.
        m_connectFailure =
            QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1 (%2): %3")
                .arg(endpoint(host, port), m_serverName, sentence(e.Message()));
        if (m_throwException)
            throw Exception(m_connectFailure);
    }
}

void TNetConnection::Disconnect()
{
    m_connected = false;
    m_connectFailure = QStringLiteral("A conexão com o servidor de aplicação em %1 foi encerrada.")
                           .arg(endpoint(m_connectedHost, m_connectedPort));
    // Drops the socket's connection at once but keeps the object, which exchange can open again.
    if (m_socket)
        m_socket->abort();
}

TReply TNetConnection::call(const QString &method, const QList<TArg> &args)
{
    // A failed or closed connection explains itself with the stored text; the general one serves
    // when Connect was never tried.
    if (!m_connected)
        throw Exception(m_connectFailure.isEmpty()
                            ? QStringLiteral("Não há conexão com o servidor de aplicação em %1.")
                                  .arg(endpoint(m_host, m_port))
                            : m_connectFailure);
    QStringList params;
    qsizetype byRef = 0;
    for (const TArg &a : args) {
        params.append(a.Value());
        byRef += a.IsByRef() ? 1 : 0;
    }
    try {
        // The wire name joins object and method with a dot, and goes to the host of the handshake
        // even if Host has changed since.
        const Answered answered = request(m_connectedHost, m_connectedPort,
                                          m_serverName + QLatin1Char('.') + method, params);
        rpcwire::CallResult result = rpcwire::readCall(answered.body, answered.status, answered.id);
        if (!result.hasReply)
            malformed(QStringLiteral("falta a resposta do método"));
        // The server must answer one entry for each by-reference argument: with one ByVal and two
        // ByRef arguments the list must hold exactly two.
        if (!result.byRefIsList || result.byRefCount != byRef)
            malformed(QStringLiteral("esperava-se %1 valor(es) por referência").arg(byRef));
        // null: the value came back as it was sent (the request asks for that), so a long
        // code list crosses the wire once.
        if (!result.byRefAllTexts)
            malformed(QStringLiteral("um valor por referência não é um texto"));
        // Variables are written only now, after every check, so a failed call leaves them as they
        // were. next advances on by-reference arguments alone: for ByVal, ByRef, ByRef and the
        // list [null, "X"], the first variable keeps its text and the second becomes "X".
        qsizetype next = 0;
        for (const TArg &a : args)
            if (a.IsByRef()) {
                const std::optional<QString> &v = result.byRef.at(next++);
                if (v)
                    *a.m_variable = *v;
            }
        return std::move(result.reply);
    } catch (const Exception &e) {
        throw Exception(
            QStringLiteral("O servidor de aplicação em %1 não pôde responder a %2: %3")
                .arg(endpoint(m_connectedHost, m_connectedPort), method, sentence(e.Message())));
    }
}

TNetConnection::Answered TNetConnection::request(const QString &host, int port,
                                                 const QString &method, const QStringList &params)
{
    // The wait below runs an event loop, from which a timer or another handler may call again.
    // That call would share the socket and the request buffer, so it is refused.
    if (m_calling)
        throw Exception(QStringLiteral("outra chamada ao servidor ainda aguarda resposta"));
    m_calling = true;
    // Clears the flag on exceptions too. It is set up after the check above, so a refused call
    // does not clear the flag of the running one.
    const auto done = qScopeGuard([this] { m_calling = false; });

    // The answer must carry this id. A resend uses the same body and so the same id.
    const qint64 id = m_nextId++;
    // Written directly, not through a JSON document: the texts are encoded once. "byref":
    // "changed" lets the server send null for a by-reference value that did not change.
    qsizetype size = method.size() * 3 + 96;
    // Each parameter may need three bytes per unit, two quotes and a comma. Escapes can take more,
    // and the array then grows by itself.
    for (const QString &p : params)
        size += p.size() * 3 + 3;
    // The buffer of the last request, sent by now, is written over: a long request does
    // not fault in fresh pages each time.
    QByteArray &body = m_requestBody;
    body.resize(0);
    body.reserve(size);
    body.append("{\"jsonrpc\":\"2.0\",\"id\":").append(QByteArray::number(id));
    body.append(",\"method\":");
    appendJsonText(body, method);
    body.append(",\"params\":[");
    for (qsizetype i = 0; i < params.size(); ++i) {
        if (i > 0)
            body.append(',');
        appendJsonText(body, params.at(i));
    }
    body.append("],\"byref\":\"changed\"}");
    // Built after the body, because Content-Length needs its final size in bytes.
    const QByteArray head =
        QByteArrayLiteral("POST /rpc HTTP/1.1\r\nHost: ") + endpoint(host, port).toUtf8() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\n\r\n";

    const int timeoutMs = callTimeoutMs();
    // One absolute deadline covers connecting, sending, reading and the possible resend, so a
    // second attempt gets only the time that is left.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeoutMs;
    bool reused = false;
    HttpAnswer answer = exchange(host, port, head, body, deadline, &reused);
    // A kept connection the server closed while idle ends without a byte of answer: the
    // call is sent again, once, on a new one (every method only reads).
    if (answer.status == 0 && reused)
        answer = exchange(host, port, head, body, deadline, &reused);
    if (answer.status == 0)
        throw Exception(QStringLiteral("o servidor encerrou a conexão sem responder"));
    if (answer.status < 0)
        throw Exception(QStringLiteral("sem resposta em %1 ms").arg(timeoutMs));
    return {answer.body, answer.status, id};
}

// Tests ready() before each sleep, so a condition already met needs no further signal, and one met
// just as the time runs out still counts as in time. ready() may have effects of its own: exchange
// passes one that reads the socket.
bool TNetConnection::waitUntil(const std::function<bool()> &ready, qint64 deadline)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTcpSocket *socket = m_socket.get();
    const auto quit = [&loop] { loop.quit(); };
    // Any of these four signals only wakes the loop; ready() decides whether the wait is over.
    const QMetaObject::Connection c1 =
        QObject::connect(socket, &QTcpSocket::readyRead, &loop, quit);
    const QMetaObject::Connection c2 =
        QObject::connect(socket, &QTcpSocket::stateChanged, &loop, quit);
    const QMetaObject::Connection c3 =
        QObject::connect(socket, &QTcpSocket::errorOccurred, &loop, quit);
    const QMetaObject::Connection c4 =
        QObject::connect(socket, &QTcpSocket::bytesWritten, &loop, quit);
    bool inTime = true;
    while (!ready()) {
        const qint64 left = deadline - QDateTime::currentMSecsSinceEpoch();
        if (left <= 0) {
            inTime = false;
            break;
        }
        // Capped so that the remaining time fits the timer's int.
        timer.start(int(std::min<qint64>(left, 1 << 30)));
        // The wait animation keeps painting; clicks and keys wait until the call is over.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    for (const auto &c : {c1, c2, c3, c4})
        QObject::disconnect(c);
    return inTime;
}

TNetConnection::HttpAnswer TNetConnection::exchange(const QString &host, int port,
                                                    const QByteArray &head, const QByteArray &body,
                                                    qint64 deadline, bool *reused)
{
    // The open socket is reused only when it is still connected and was opened for this same host
    // and port.
    HttpAnswer answer;
    *reused = m_socket && m_socket->state() == QAbstractSocket::ConnectedState &&
              m_socketHost == host && m_socketPort == port;
    if (!*reused) {
        if (m_socket)
            m_socket->abort();
        else
            m_socket = std::make_unique<QTcpSocket>();
        // The suite's server is reached directly, never through a proxy of the desktop.
        m_socket->setProxy(QNetworkProxy::NoProxy);
        m_socketHost = host;
        m_socketPort = port;
        m_socket->connectToHost(host, quint16(port));
        // Unconnected ends the wait as well: it means that the attempt failed, and the socket's
        // error text is thrown below.
        if (!waitUntil(
                [this] {
                    return m_socket->state() == QAbstractSocket::ConnectedState ||
                           m_socket->state() == QAbstractSocket::UnconnectedState;
                },
                deadline)) {
            m_socket->abort();
            answer.status = -1;
            return answer;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            throw Exception(m_socket->errorString());
        // Sends small writes at once; otherwise the end of a request could wait for the server to
        // acknowledge the part before it.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    QTcpSocket &socket = *m_socket;
    // Two writes, no copy: the socket keeps both buffers until they are sent.
    socket.write(head);
    socket.write(body);

    // Reads the status line and headers, then Content-Length bytes of body.
    QByteArray data;
    qsizetype headEnd = -1;
    // -1 means no Content-Length was seen, -2 that its value is unusable.
    qsizetype length = -1;
    bool closeAfter = false;
    QString failure;
    // Runs at each wake-up, adds what has arrived and returns true once there is nothing more to
    // wait for, whether by success or failure. Failures are only noted here and thrown after the
    // socket has been dealt with.
    const auto complete = [&]() -> bool {
        data += socket.readAll();
        if (headEnd < 0) {
            headEnd = data.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                // Bounds what is gathered while no blank line has ended the headers.
                if (data.size() > 64 * 1024)
                    failure = QStringLiteral("os cabeçalhos da resposta são longos demais");
                return !failure.isEmpty() || socket.state() != QAbstractSocket::ConnectedState;
            }
            // Splitting at the line feed leaves a carriage return on each line, which trimmed()
            // removes.
            const QList<QByteArray> lines = data.left(headEnd).split('\n');
            const QList<QByteArray> statusLine = lines.at(0).trimmed().split(' ');
            bool ok = false;
            // "HTTP/1.1 200 OK" splits into three parts and gives 200.
            answer.status = statusLine.size() >= 2 && statusLine.at(0).startsWith("HTTP/1.")
                                ? statusLine.at(1).toInt(&ok)
                                : 0;
            if (!ok || answer.status < 100) {
                failure = QStringLiteral("a resposta não é HTTP");
                answer.status = 0;
                return true;
            }
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length")
                    length = value.toLongLong(&ok), length = ok && length >= 0 ? length : -2;
                else if (name == "connection" && value.toLower() == "close")
                    closeAfter = true;
                else if (name == "transfer-encoding")
                    failure = QStringLiteral("a resposta veio em partes (chunked)");
            }
            // Without a length, the body can end only where the connection does, so the server
            // must have announced the close.
            if (length < -1 || (length == -1 && !closeAfter))
                failure = QStringLiteral("a resposta não informa o Content-Length");
            if (!failure.isEmpty())
                return true;
        }
        // The body starts after the four bytes of the blank line: with headEnd 80 and length 20,
        // the answer is complete at 104 bytes.
        if (length >= 0 && data.size() >= headEnd + 4 + length)
            return true;
        return socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0;
    };
    if (!waitUntil(complete, deadline)) {
        // The connection cannot be kept: a late answer would be read as the reply to the next
        // request.
        socket.abort();
        answer.status = -1;
        return answer;
    }
    // A body without a length counts as whole once the wait has ended, because the close is its
    // end.
    const bool whole = headEnd >= 0 && failure.isEmpty() &&
                       (length >= 0 ? data.size() >= headEnd + 4 + length : true);
    if (!whole || closeAfter || socket.state() != QAbstractSocket::ConnectedState)
        socket.abort();
    if (!failure.isEmpty())
        throw Exception(failure);
    // Not one byte came, which request may answer with a resend; a partial answer throws instead.
    if (!whole && data.isEmpty()) {
        answer.status = 0;
        return answer;
    }
    if (!whole)
        throw Exception(QStringLiteral("a conexão caiu no meio da resposta"));
    // With a length, bytes beyond it are left out; -1 takes all the rest.
    answer.body = data.mid(headEnd + 4, length >= 0 ? length : -1);
    return answer;
}
