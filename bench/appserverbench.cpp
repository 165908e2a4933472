// Calls each method of Qpa31400.rdmRelacFornAF through a running qpa-appserver with
// TNetConnection, the screen's own client, and compares the time with running the method's
// statements directly through Qt SQL on the same database: what the server, the wire and
// the JSON cost on top of the queries. Prints ratios (call / direct).
#include "appserver/codelist.h"
#include "appserver/rdmrelacfornaf_sql.h"

#include "platform/db/dbgeral.h"
#include "platform/lib/consiste.h"
#include "platform/lib/quorvel.h"
#include "platform/net/netconnection.h"
#include "platform/report/codelisttables.h"
#include "platform/vcl/sysutils.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/prctl.h>
#include <vector>

namespace {

const QString ServerName = QStringLiteral("Qpa31400.rdmRelacFornAF");

// Keeps the reads of the timed loops from being optimised away.
volatile qint64 g_sink = 0;

double medianMs(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return double(ns[ns.size() / 2]) / 1e6;
}

QStringList situationNames()
{
    return {QStringLiteral("Em análise"),
            QStringLiteral("Concluída"),
            QStringLiteral("Concluída com envio de e-mail"),
            QStringLiteral("Concluída com aviso para o fornecedor"),
            QStringLiteral("Em Análise - OL"),
            QStringLiteral("Consolidada"),
            QStringLiteral("Concluída com envio de e-mail - OL"),
            QStringLiteral("Concluída com aviso para o fornecedor - OL")};
}

// qpa-appserver of this build over the benchmark's configuration, on a free loopback port;
// its log goes to a file beside the configuration, so that nothing has to read it meanwhile.
class Server
{
public:
    ~Server()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    int start(const QString &config)
    {
        const QString log =
            QFileInfo(config).absoluteDir().filePath(QStringLiteral("appserver.log"));
        QFile::remove(log);
        m_process.setProgram(QCoreApplication::applicationDirPath() +
                             QStringLiteral("/qpa-appserver"));
        m_process.setArguments({QStringLiteral("--config"), config, QStringLiteral("--listen"),
                                QStringLiteral("127.0.0.1:0")});
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(log);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start();
        if (!m_process.waitForStarted(5000))
            throw Exception(QStringLiteral("cannot start %1: %2")
                                .arg(m_process.program(), m_process.errorString()));
        static const QRegularExpression listening(
            QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QFile file(log);
        for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(20)) {
            if (file.isOpen() || file.open(QIODevice::ReadOnly)) {
                file.seek(0);
                const QRegularExpressionMatch m =
                    listening.match(QString::fromUtf8(file.readAll()));
                if (m.hasMatch())
                    return m.captured(1).toInt();
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
        }
        throw Exception(QStringLiteral("qpa-appserver did not start listening; see %1").arg(log));
    }

private:
    QProcess m_process;
};

// A statement prepared once per call, as the server prepares it, and run for each set of
// values: binds, steps through every row and reads every column as text.
class Statement
{
public:
    Statement(const QSqlDatabase &db, const char *sql) : m_query(db)
    {
        m_query.setForwardOnly(true);
        if (!m_query.prepare(QString::fromLatin1(sql)))
            throw Exception(QStringLiteral("prepare: %1").arg(m_query.lastError().text()));
    }

    int run(const QVariantList &values)
    {
        for (qsizetype i = 0; i < values.size(); ++i)
            m_query.bindValue(int(i), values.at(i));
        if (!m_query.exec())
            throw Exception(QStringLiteral("exec: %1").arg(m_query.lastError().text()));
        const int columns = m_query.record().count();
        qint64 chars = 0;
        int rows = 0;
        while (m_query.next()) {
            for (int c = 0; c < columns; ++c)
                chars += m_query.value(c).toString().size();
            ++rows;
        }
        if (m_query.lastError().isValid())
            throw Exception(QStringLiteral("fetch: %1").arg(m_query.lastError().text()));
        m_query.finish();
        g_sink = g_sink + chars;
        return rows;
    }

private:
    QSqlQuery m_query;
};

// The statements each method runs for its arguments, a code list through its table as the
// server does.
int directParaSupri(const QSqlDatabase &db, const QStringList &args)
{
    return Statement(db, rdmsql::ParaSupri).run({args.at(0)});
}

int directAgrupFilial(const QSqlDatabase &db, const QStringList &)
{
    return Statement(db, rdmsql::AgrupFilial).run({});
}

// The codes of a list in its code-list table for one statement, as the server fills it.
int withList(const QSqlDatabase &db, const char *table, const QStringList &codes,
             const std::function<int()> &statement)
{
    QSqlDatabase conn = db;
    const bool open = conn.transaction();
    try {
        CodeListTables::fill(conn, QString::fromLatin1(table), codes);
        const int rows = statement();
        if (open)
            conn.rollback();
        return rows;
    } catch (...) {
        if (open)
            conn.rollback();
        throw;
    }
}

int directFiliAgrupFili(const QSqlDatabase &db, const QStringList &args)
{
    const QString grouping = Consiste::Ajusta(args.at(0), 10).toUpper();
    const CodeList regions = CodeList::parse(args.at(1));
    if (regions.isAll())
        return Statement(db, rdmsql::FiliAgrupFili).run({grouping});
    if (regions.isEmpty())
        return 0;
    return withList(db, rdmsql::RegionTable, regions.codes(), [&] {
        return Statement(db, rdmsql::FiliAgrupFiliRegiao).run({grouping});
    });
}

int directApuracao(const QSqlDatabase &db, const QStringList &args)
{
    const CodeList buyers = CodeList::parse(args.at(0));
    if (buyers.isAll())
        return Statement(db, rdmsql::Apuracao).run({args.at(1)});
    if (buyers.isEmpty())
        return 0;
    return withList(db, rdmsql::BuyerTable, buyers.codes(), [&] {
        return Statement(db, rdmsql::ApuracaoComprador).run({args.at(1)});
    });
}

struct Case
{
    QString method;
    QString shown; // the arguments as the table shows them
    QStringList args;
    int byRef; // index of the by-reference argument, or -1
    std::function<int(const QSqlDatabase &, const QStringList &)> direct;
};

qint64 runCall(TNetConnection &net, const Case &c, int *rows)
{
    QStringList values = c.args; // a by-reference argument comes back normalized
    QList<TArg> args;
    for (qsizetype i = 0; i < values.size(); ++i)
        args.append(i == c.byRef ? TArg::ByRef(values[i]) : TArg::ByVal(values.at(i)));
    QElapsedTimer t;
    t.start();
    const QJsonValue reply = net.AppServer().Call(c.method, args);
    const qint64 elapsed = t.nsecsElapsed();
    const QJsonObject packet = Consiste::CheckResultServ(reply, true, 0);
    *rows = int(packet.value(QLatin1String("rows")).toArray().size());
    return elapsed;
}

// A plain HTTP/1.1 client on one kept-alive connection: the part of a call that is the
// server's and the wire's, without the client library.
class PlainClient
{
public:
    explicit PlainClient(int port) : m_port(quint16(port)) {}

    qint64 call(const QString &method, const QStringList &args, int *rows)
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            m_socket.abort();
            m_socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (!m_socket.waitForConnected(5000))
                throw Exception(QStringLiteral("plain client: %1").arg(m_socket.errorString()));
            m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        }
        const QByteArray body =
            QJsonDocument(
                QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("id"), ++m_id},
                            {QStringLiteral("method"), ServerName + QLatin1Char('.') + method},
                            {QStringLiteral("params"), QJsonArray::fromStringList(args)}})
                .toJson(QJsonDocument::Compact);
        const QByteArray request =
            QByteArrayLiteral("POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/json\r\nContent-Length: ") +
            QByteArray::number(body.size()) + "\r\n\r\n" + body;

        QElapsedTimer t;
        t.start();
        m_socket.write(request);
        QByteArray data;
        qsizetype headEnd = -1;
        qsizetype length = 0;
        for (;;) {
            data += m_socket.readAll();
            if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = data.left(headEnd).toLower();
                const qsizetype at = head.indexOf("\r\ncontent-length:");
                if (at < 0)
                    throw Exception(QStringLiteral("plain client: no Content-Length"));
                length =
                    head.mid(at + 17, head.indexOf('\r', at + 2) - at - 17).trimmed().toLongLong();
            }
            if (headEnd >= 0 && data.size() >= headEnd + 4 + length)
                break;
            if (m_socket.state() != QAbstractSocket::ConnectedState ||
                !m_socket.waitForReadyRead(5000))
                throw Exception(QStringLiteral("plain client: no full answer"));
        }
        const qint64 elapsed = t.nsecsElapsed();
        if (data.left(headEnd).toLower().contains("\r\nconnection: close"))
            m_socket.abort(); // the server's last answer on this connection
        const QJsonObject result = QJsonDocument::fromJson(data.mid(headEnd + 4, length))
                                       .object()
                                       .value(QLatin1String("result"))
                                       .toObject();
        const QJsonObject packet =
            Consiste::CheckResultServ(result.value(QLatin1String("reply")), true, 0);
        *rows = int(packet.value(QLatin1String("rows")).toArray().size());
        return elapsed;
    }

private:
    quint16 m_port;
    QTcpSocket m_socket;
    qint64 m_id = 0;
};

qint64 runDirect(const QSqlDatabase &db, const Case &c, int *rows)
{
    QElapsedTimer t;
    t.start();
    *rows = c.direct(db, c.args);
    return t.nsecsElapsed();
}

// Codes read from the benchmark database, so that the lists name rows that exist.
QStringList codes(const QSqlDatabase &db, const char *sql, const QVariantList &values = {})
{
    QSqlQuery q(db);
    if (!q.prepare(QString::fromLatin1(sql)))
        throw Exception(QStringLiteral("prepare: %1").arg(q.lastError().text()));
    for (qsizetype i = 0; i < values.size(); ++i)
        q.bindValue(int(i), values.at(i));
    if (!q.exec())
        throw Exception(QStringLiteral("exec: %1").arg(q.lastError().text()));
    QStringList list;
    while (q.next())
        list.append(q.value(0).toString());
    return list;
}

QString codeList(const QStringList &codes)
{
    return QLatin1Char('_') + codes.join(QLatin1Char('_')) + QLatin1Char('_');
}

int run(const QCommandLineParser &args)
{
    const QString config = QFileInfo(args.value(QStringLiteral("config"))).absoluteFilePath();
    SuiteConfig::instance().load(config);
    const int rounds = std::max(1, args.value(QStringLiteral("rounds")).toInt());

    TdtmDBGeral module;
    module.Open();
    const QSqlDatabase db = module.database();

    Server server;
    const int port = server.start(config);
    TNetConnection net;
    net.SetServerName(ServerName);
    net.SetHost(QStringLiteral("127.0.0.1"));
    net.SetPort(port);
    net.SetThrowException(true);
    net.Connect();
    PlainClient plain(port);

    constexpr char CentralBuyers[] =
        "SELECT DISTINCT CDOPERADOR FROM APURPREC WHERE CDFILIAL = ? ORDER BY CDOPERADOR";
    constexpr char AllBuyers[] = "SELECT CDOPERADOR FROM COMPRADOR ORDER BY CDOPERADOR";
    constexpr char AllRegions[] = "SELECT CDREGIAO FROM REGIAO ORDER BY CDREGIAO";
    const QString central = QStringLiteral("0001");
    const QStringList twelveBuyers = codes(db, CentralBuyers, {central}).mid(0, 12);
    const QStringList allBuyers = codes(db, AllBuyers);
    const QStringList allRegions = codes(db, AllRegions);
    const QStringList names = situationNames();
    const auto apuracao = [&names](const QString &buyers, const QString &branch) {
        return QStringList{buyers, branch} + names;
    };

    const QList<Case> cases = {
        {QStringLiteral("GetParaSupri"),
         QStringLiteral("0001"),
         {QStringLiteral("0001")},
         -1,
         directParaSupri},
        {QStringLiteral("GetParaSupri"),
         QStringLiteral("0009 (none)"),
         {QStringLiteral("0009")},
         -1,
         directParaSupri},
        {QStringLiteral("GetAgrupFilial"), QStringLiteral("-"), {}, -1, directAgrupFilial},
        {QStringLiteral("GetFiliAgrupFili"),
         QStringLiteral("1, T"),
         {QStringLiteral("1"), QStringLiteral("T")},
         1,
         directFiliAgrupFili},
        {QStringLiteral("GetFiliAgrupFili"),
         QStringLiteral("6, T"),
         {QStringLiteral("6"), QStringLiteral("T")},
         1,
         directFiliAgrupFili},
        {QStringLiteral("GetFiliAgrupFili"),
         QStringLiteral("6, %1 regions").arg(allRegions.size()),
         {QStringLiteral("6"), codeList(allRegions)},
         1,
         directFiliAgrupFili},
        {QStringLiteral("GetApuracao"), QStringLiteral("T, %1").arg(central),
         apuracao(QStringLiteral("T"), central), 0, directApuracao},
        {QStringLiteral("GetApuracao"),
         QStringLiteral("%1 buyers, %2").arg(twelveBuyers.size()).arg(central),
         apuracao(codeList(twelveBuyers), central), 0, directApuracao},
        {QStringLiteral("GetApuracao"),
         QStringLiteral("%1 buyers, %2").arg(allBuyers.size()).arg(central),
         apuracao(codeList(allBuyers), central), 0, directApuracao},
    };

    QTextStream out(stdout);
    out << "database: " << SuiteConfig::instance().pathValue(QStringLiteral("database/name"))
        << " (" << TdtmDBGeral::configuredDriver() << "), server at 127.0.0.1:" << port
        << ", client TNetConnection; median of " << rounds << " rounds\n";
    out << "call: TNetConnection -> qpa-appserver -> reply; direct: the method's statements "
           "through Qt SQL in this process;\nratio: call / direct; http: the same call by a "
           "plain HTTP client on a kept-alive socket\n\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
               .arg(QStringLiteral("method"), -17)
               .arg(QStringLiteral("arguments"), -20)
               .arg(QStringLiteral("rows"), 6)
               .arg(QStringLiteral("call ms"), 9)
               .arg(QStringLiteral("direct ms"), 10)
               .arg(QStringLiteral("ratio"), 7)
               .arg(QStringLiteral("http ms"), 9);
    out.flush();
    for (const Case &c : cases) {
        std::vector<qint64> calls, directs, plains;
        int rowsCall = 0, rowsDirect = 0, rowsPlain = 0;
        runCall(net, c, &rowsCall); // warm the worker's connection, the plan and the cache
        runDirect(db, c, &rowsDirect);
        plain.call(c.method, c.args, &rowsPlain);
        for (int r = 0; r < rounds; ++r) {
            calls.push_back(runCall(net, c, &rowsCall));
            directs.push_back(runDirect(db, c, &rowsDirect));
            plains.push_back(plain.call(c.method, c.args, &rowsPlain));
        }
        if (rowsCall != rowsDirect || rowsPlain != rowsDirect)
            throw Exception(
                QStringLiteral("%1 (%2): %3 rows through the server, %4 directly, %5 over HTTP")
                    .arg(c.method, c.shown)
                    .arg(rowsCall)
                    .arg(rowsDirect)
                    .arg(rowsPlain));
        const double a = medianMs(calls), b = medianMs(directs);
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                   .arg(c.method, -17)
                   .arg(c.shown, -20)
                   .arg(rowsCall, 6)
                   .arg(a, 9, 'f', 3)
                   .arg(b, 10, 'f', 3)
                   .arg(b > 0 ? a / b : 0.0, 7, 'f', 1)
                   .arg(medianMs(plains), 9, 'f', 3);
        out.flush();
    }
    net.Disconnect();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.addHelpOption();
    args.addOption({QStringLiteral("config"),
                    QStringLiteral("Suite configuration of the database to call on."),
                    QStringLiteral("file")});
    args.addOption({QStringLiteral("rounds"), QStringLiteral("Timed rounds per case."),
                    QStringLiteral("n"), QStringLiteral("51")});
    args.process(app);
    if (!args.isSet(QStringLiteral("config"))) {
        QTextStream(stderr) << "qpa-bench-appserver: --config FILE is required\n";
        return 2;
    }
    try {
        return run(args);
    } catch (const Exception &e) {
        QTextStream(stderr) << "qpa-bench-appserver: " << e.Message() << "\n";
        return 1;
    }
}
