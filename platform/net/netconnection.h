#pragma once

#include "platform/core/classes.h"
#include "platform/core/events.h"
#include "platform/net/net_global.h"
#include "platform/net/reply.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QTcpSocket;
class TNetConnection;

// One argument of a late-bound call: a text passed by value, or a variable passed by
// reference, which takes the server's new value when, and only when, the call succeeds.
class SUITE_NET_EXPORT TArg
{
public:
    static TArg ByVal(const QString &value);
    static TArg ByRef(QString &variable);

    bool IsByRef() const { return m_variable != nullptr; }
    QString Value() const { return m_variable ? *m_variable : m_value; }

private:
    friend class TNetConnection;
    QString m_value;
    QString *m_variable = nullptr;
};

// The server object behind a connection: takes calls by method name. A call blocks its
// caller until the answer comes, keeping the interface painting (the wait animation
// included) while ignoring user input, and fails with an Exception after the configured
// time (appserver/timeout_ms), when the server cannot be reached, reports a failure or
// answers something that is not a JSON-RPC response.
class SUITE_NET_EXPORT TAppServer
{
public:
    // The method's reply, for Consiste::CheckResultServ to unwrap.
    TReply Call(const QString &method, const QList<TArg> &args = {}) const;

private:
    friend class TNetConnection;
    explicit TAppServer(TNetConnection *connection) : m_connection(connection) {}
    QPointer<TNetConnection> m_connection;
};

// The connection of a screen to the suite's application server, speaking JSON-RPC over
// HTTP (docs/protocol.md) on one kept-alive TCP connection. Connecting fires BeforeConnect,
// then asks the server whether it publishes ServerName. With ThrowException false a failed connect
// raises nothing: the connection stays closed and every later call fails, naming the host and port
// it could not reach; with ThrowException true Connect raises that failure.
class SUITE_NET_EXPORT TNetConnection : public QObject, public vcl::EventSource
{
    Q_OBJECT
    Q_PROPERTY(QString ServerName READ ServerName WRITE SetServerName)
    Q_PROPERTY(QString Host READ Host WRITE SetHost)
    Q_PROPERTY(int Port READ Port WRITE SetPort)
    Q_PROPERTY(bool ThrowException READ ThrowException WRITE SetThrowException)

public:
    explicit TNetConnection(QObject *parent = nullptr);
    ~TNetConnection() override;

    QString ServerName() const { return m_serverName; }
    void SetServerName(const QString &name) { m_serverName = name; }
    QString Host() const { return m_host; }
    void SetHost(const QString &host) { m_host = host; }
    int Port() const { return m_port; }
    void SetPort(int port) { m_port = port; }
    bool ThrowException() const { return m_throwException; }
    void SetThrowException(bool on) { m_throwException = on; }

    void Connect();
    void Disconnect();
    bool Connected() const { return m_connected; }

    TAppServer AppServer() { return TAppServer(this); }

    // Fired (from code) before every connect, so that its handler can set Host and Port.
    TNotifyEvent BeforeConnect{this, "BeforeConnect"};

private:
    friend class TAppServer;

    QString endpoint(const QString &host, int port) const;
    TReply call(const QString &method, const QList<TArg> &args);
    // Sends one request to host:port and waits for its answer: the body, the HTTP status and
    // the request's id; throws Exception with what went wrong, for the caller to put in
    // context.
    struct Answered
    {
        QByteArray body;
        int status = 0;
        qint64 id = 0;
    };
    Answered request(const QString &host, int port, const QString &method,
                     const QStringList &params);
    // One HTTP exchange on the kept connection (opened first when needed); the status and
    // body of the answer. reused tells whether the connection had served before.
    struct HttpAnswer
    {
        int status = 0; // 0: closed without a byte of answer; -1: the deadline passed
        QByteArray body;
    };
    HttpAnswer exchange(const QString &host, int port, const QByteArray &head,
                        const QByteArray &body, qint64 deadline, bool *reused);
    // Runs the local event loop (no user input) until ready() or the deadline (msecs since
    // epoch); false on the deadline.
    bool waitUntil(const std::function<bool()> &ready, qint64 deadline);

    QString m_serverName;
    QString m_host = QStringLiteral("127.0.0.1");
    int m_port = 0;
    bool m_throwException = true;
    bool m_connected = false;
    QString m_connectFailure;
    // Host and port of the open connection: calls go where the handshake went.
    QString m_connectedHost;
    int m_connectedPort = 0;
    qint64 m_nextId = 1;
    std::unique_ptr<QTcpSocket> m_socket;
    QString m_socketHost;
    int m_socketPort = 0;
    bool m_calling = false;
    QByteArray m_requestBody;
};
