#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <csignal>
#include <memory>

namespace testsupport {
class SuiteFixture;
}

// What the application server tests share: a suite database with a small set of rows, the
// server process itself, and a plain HTTP exchange that can send anything at all.
namespace appserverfixture {

inline const QString ServerName = QStringLiteral("Qpa31400.rdmRelacFornAF");

// The eight situation names the screen sends, from its message catalogue.
QStringList situationNames();
// The full name of one of the server's methods.
QString method(const char *name);
// GetApuracao's arguments as the screen sends them: buyers, branch, then every situation.
QJsonArray apuracaoArgs(const QString &buyers, const QString &branch);

// The rows every server test expects (see appserverfixture.cpp), inserted with bound values
// into a database that holds the suite schema and nothing else.
void insertFixtureRows(const QSqlDatabase &db);

// The drivers the server tests run on: SQLite, and Firebird and PostgreSQL through the
// servers of the "firebird" and "postgres" fixtures.
QStringList drivers();
// Makes (once per test program and driver) a suite database with the fixture rows and
// returns the configuration settings that name it; an SQLite file goes into folder. Without
// the backend's fixture it returns nothing and says why.
QMap<QString, QVariant> fixtureDatabase(const QString &driver, const QString &folder, QString *why);
// Ends a test whose backend is missing: skipped where QPA_ALLOW_MISSING_BACKENDS=1 allows
// it, failed everywhere else.
#define QPA_MISSING_BACKEND(why)                                                                   \
    do {                                                                                           \
        if (qgetenv("QPA_ALLOW_MISSING_BACKENDS") == "1")                                          \
            QSKIP(qPrintable(why));                                                                \
        QFAIL(qPrintable(why));                                                                    \
    } while (false)

// qpa-appserver over a suite configuration, on a free loopback port. The process dies with
// the test even when the test itself is killed.
class AppServerProcess
{
public:
    explicit AppServerProcess(QString configPath) : m_configPath(std::move(configPath)) {}
    ~AppServerProcess();
    AppServerProcess(const AppServerProcess &) = delete;
    AppServerProcess &operator=(const AppServerProcess &) = delete;

    // Starts the server and waits until it answers the handshake; returns what went wrong,
    // or an empty text.
    QString start(const QStringList &extraArguments = {});
    // Environment of the next start (the test's own by default).
    void setEnvironment(const QProcessEnvironment &env) { m_process.setProcessEnvironment(env); }
    quint16 port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Everything the server wrote to stderr so far.
    QString log();
    // Sends the signal and waits for the exit; the exit code, or -1 when it would not stop.
    int stop(int signal = SIGTERM, int timeoutMs = 5000);

private:
    QString m_configPath;
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};

// A server started over the suite, whose configuration then names its port; on failure
// the server is still returned, not started, and failure says why.
std::unique_ptr<AppServerProcess> serveSuite(testsupport::SuiteFixture &suite, QString *failure);

struct HttpAnswer
{
    int status = 0; // 0: no HTTP answer at all
    QByteArray head;
    QByteArray body;
    QJsonObject json() const;
};

// Sends raw bytes to the server and reads one HTTP answer (or none, within timeoutMs); from
// another loopback address (127.0.0.2, say) when from is given.
HttpAnswer httpExchange(quint16 port, const QByteArray &raw, int timeoutMs = 5000,
                        const QHostAddress &from = QHostAddress());
// A POST /rpc request with this body and its Content-Length.
QByteArray rpcRequest(const QByteArray &body);
// One JSON-RPC call; the answer object (empty when none came).
QJsonObject rpcCall(quint16 port, const QString &method, const QJsonArray &params, int id = 1,
                    int timeoutMs = 5000);
// The reply of an answer ("result" then "reply"), and the rows of its packet.
QJsonObject replyOf(const QJsonObject &answer);
QJsonArray answerRows(const QJsonObject &answer);
// True when the server still answers a handshake properly.
bool answersHandshake(quint16 port);

} // namespace appserverfixture
