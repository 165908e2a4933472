#include "platform/net/netconnection.h"

#include "platform/lib/quorvel.h"
#include "platform/net/rpcwire.h"
#include "platform/vcl/sysutils.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int DefaultTimeoutMs = 30000;
constexpr char HandshakeMethod[] = "rpc.handshake";

int callTimeoutMs()
{
    const SuiteConfig &config = SuiteConfig::instance();
    const int ms = config.isLoaded()
                       ? config.intValue(QStringLiteral("appserver/timeout_ms"), DefaultTimeoutMs)
                       : DefaultTimeoutMs;
    return ms > 0 ? ms : DefaultTimeoutMs;
}

QString sentence(const QString &text)
{
    const QString t = text.trimmed();
    return t.endsWith(QLatin1Char('.')) ? t : t + QLatin1Char('.');
}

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

TArg TArg::ByRef(QString &variable)
{
    TArg a;
    a.m_variable = &variable;
    return a;
}

QJsonValue TAppServer::Call(const QString &method, const QList<TArg> &args) const
{
    TNetConnection *connection = m_connection;
    if (!connection)
        throw Exception(QStringLiteral("A conexão com o servidor de aplicação não existe mais."));
    return connection->call(method, args);
}

TNetConnection::TNetConnection(QObject *parent)
    : QObject(parent), m_manager(std::make_unique<QNetworkAccessManager>())
{
    // The suite's server is reached directly, never through a proxy of the desktop.
    m_manager->setProxy(QNetworkProxy::NoProxy);
}

TNetConnection::~TNetConnection() = default;

QString TNetConnection::endpoint(const QString &host, int port) const
{
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                           : QStringLiteral("%1:%2").arg(host).arg(port);
}

void TNetConnection::Connect()
{
    if (m_connected)
        return;
    BeforeConnect.fire(vcl::Origin::Code, this);
    const QString host = m_host.trimmed();
    const int port = m_port;
    try {
        if (host.isEmpty() || port <= 0 || port > 65535)
            throw Exception(QStringLiteral("o endereço e a porta do servidor não são válidos"));
        if (m_serverName.isEmpty())
            throw Exception(QStringLiteral("nenhum objeto de servidor foi indicado"));
        const QJsonValue result =
            request(host, port, QLatin1String(HandshakeMethod), {m_serverName});
        if (result.toObject()
                .value(QLatin1String("reply"))
                .toObject()
                .value(QLatin1String("server")) != QJsonValue(m_serverName))
            malformed(QStringLiteral("o servidor respondeu por outro objeto de servidor"));
        m_connected = true;
        m_connectFailure.clear();
        m_connectedHost = host;
        m_connectedPort = port;
    } catch (const Exception &e) {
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
    m_manager->clearConnectionCache();
}

QJsonValue TNetConnection::call(const QString &method, const QList<TArg> &args)
{
    if (!m_connected)
        throw Exception(m_connectFailure.isEmpty()
                            ? QStringLiteral("Não há conexão com o servidor de aplicação em %1.")
                                  .arg(endpoint(m_host, m_port))
                            : m_connectFailure);
    QList<QJsonValue> params;
    qsizetype byRef = 0;
    for (const TArg &a : args) {
        params.append(a.Value());
        byRef += a.IsByRef() ? 1 : 0;
    }
    try {
        const QJsonObject result = request(m_connectedHost, m_connectedPort,
                                           m_serverName + QLatin1Char('.') + method, params)
                                       .toObject();
        if (!result.contains(QLatin1String("reply")))
            malformed(QStringLiteral("falta a resposta do método"));
        const QJsonArray values = result.value(QLatin1String("byref")).toArray();
        if (!result.value(QLatin1String("byref")).isArray() || values.size() != byRef)
            malformed(QStringLiteral("esperava-se %1 valor(es) por referência").arg(byRef));
        for (const QJsonValue &v : values)
            if (!v.isString())
                malformed(QStringLiteral("um valor por referência não é um texto"));
        qsizetype next = 0;
        for (const TArg &a : args)
            if (a.IsByRef())
                *a.m_variable = values.at(next++).toString();
        return result.value(QLatin1String("reply"));
    } catch (const Exception &e) {
        throw Exception(
            QStringLiteral("O servidor de aplicação em %1 não pôde responder a %2: %3")
                .arg(endpoint(m_connectedHost, m_connectedPort), method, sentence(e.Message())));
    }
}

QJsonValue TNetConnection::request(const QString &host, int port, const QString &method,
                                   const QList<QJsonValue> &params)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/rpc"));
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);

    const qint64 id = m_nextId++;
    QJsonArray args;
    for (const QJsonValue &p : params)
        args.append(p);
    const QJsonObject body{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                           {QStringLiteral("id"), id},
                           {QStringLiteral("method"), method},
                           {QStringLiteral("params"), args}};

    const int timeoutMs = callTimeoutMs();
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        m_manager->post(req, QJsonDocument(body).toJson(QJsonDocument::Compact)),
        [](QNetworkReply *r) { r->deleteLater(); });
    bool timedOut = false;
    {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        timer.start(timeoutMs);
        // The wait animation keeps painting; clicks and keys wait until the call is over.
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (timedOut) {
        reply->abort();
        throw Exception(QStringLiteral("sem resposta em %1 ms").arg(timeoutMs));
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (!status.isValid())
        throw Exception(reply->errorString());
    // A connection that broke off in the middle of the answer.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError)
        throw Exception(reply->errorString());

    return rpcwire::readResponse(reply->readAll(), status.toInt(), id);
}
