#pragma once

#include "common/testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>

// An application server played by the test: it answers the handshake properly and then
// every call as told, and keeps what each call sent.
namespace scriptedserver {

inline QByteArray httpResponse(int status, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") +
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Answers every call not at all, with a body (%ID% becomes the request's id) or with raw
// bytes.
class ScriptedServer : public QObject
{
public:
    ScriptedServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    bool silentHandshake = false;
    bool silent = false;
    int status = 200; // 0: answer holds the raw bytes to send
    QByteArray answer;
    bool closeAfterAnswer = false;
    int calls = 0;
    int connections = 0; // TCP connections accepted
    int handshakes = 0;
    QList<QJsonObject> requests; // every call but the handshakes, as sent

    // The arguments of each call of a method of the screen's server object, in order.
    QList<QJsonArray> paramsOf(const QString &method) const
    {
        QList<QJsonArray> sent;
        for (const QJsonObject &r : requests)
            if (r.value(QLatin1String("method")).toString() ==
                QLatin1String("Qpa31400.rdmRelacFornAF.") + method)
                sent.append(r.value(QLatin1String("params")).toArray());
        return sent;
    }

private:
    void serve(QTcpSocket *s)
    {
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        static const QRegularExpression lengthHeader(QStringLiteral("Content-Length: *(\\d+)"),
                                                     QRegularExpression::CaseInsensitiveOption);
        const qsizetype length =
            lengthHeader.match(QString::fromLatin1(buffer.left(end))).captured(1).toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        const QJsonObject request = QJsonDocument::fromJson(buffer.mid(end + 4, length)).object();
        buffer.remove(0, end + 4 + length);
        const QByteArray id = QByteArray::number(request.value(QLatin1String("id")).toInteger());
        if (request.value(QLatin1String("method")).toString() == QLatin1String("rpc.handshake")) {
            ++handshakes;
            if (silentHandshake)
                return;
            const QString name = request.value(QLatin1String("params")).toArray().at(0).toString();
            s->write(httpResponse(200, R"({"jsonrpc":"2.0","id":)" + id +
                                           R"(,"result":{"reply":{"server":")" + name.toUtf8() +
                                           R"("},"byref":[]}})"));
            return;
        }
        ++calls;
        requests.append(request);
        if (silent)
            return;
        QByteArray bytes = answer;
        bytes.replace("%ID%", id);
        s->write(status == 0 ? bytes : httpResponse(status, bytes));
        if (closeAfterAnswer) {
            s->flush();
            s->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    std::map<QTcpSocket *, QByteArray> m_buffers;
};

// The ways a server call fails, as rows of a test table: "none" (nothing listens), "silent"
// (never answers) or "scripted" with the answer to send; "shown" is part of the error text.
inline void addFailureRows()
{
    // what a user reads when nothing listens: the server, its address, in the suite's language
    const QString unreachableText =
        QStringLiteral("Não foi possível conectar ao servidor de aplicação em 127.0.0.1:");
    QTest::addColumn<QString>("serverKind");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no server") << "none" << QByteArray() << unreachableText;
    QTest::newRow("the server never answers") << "silent" << QByteArray() << "";
    QTest::newRow("the method fails")
        << "scripted"
        << QByteArray(
               R"({"jsonrpc":"2.0","id":%ID%,"error":{"code":-32000,"message":"Falha no servidor"}})")
        << "Falha no servidor";
}

// Points the suite configuration at the scripted server as a row asks: kind "none" leaves
// the configured port with nothing listening, "silent" never answers, "scripted" answers.
inline void useServer(testsupport::SuiteFixture &suite, ScriptedServer &scripted,
                      const QString &kind, const QByteArray &answer)
{
    scripted.answer = answer;
    scripted.silent = kind == "silent";
    if (kind != "none") {
        suite.set("appserver/port", scripted.port());
        suite.set("appserver/timeout_ms", 300);
    }
}

} // namespace scriptedserver
