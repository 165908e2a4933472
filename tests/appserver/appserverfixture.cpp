/*
 * Makes test databases with a fixed set of rows, runs qpa-appserver over a suite configuration and
 * talks to it in raw HTTP or JSON-RPC. For the data, fixtureDatabase finds or creates a database
 * for a driver, has schema and rows written through a short-lived named connection, and returns
 * settings for the server's configuration. AppServerProcess then starts the program, reads the
 * port from its stderr and confirms it with a handshake. The call helpers are layers over
 * httpExchange, which opens a new connection for each exchange. Failed set-up steps mostly end the
 * test program through qFatal, while a missing backend or a server that will not start is reported
 * as text.
 */
#include "appserverfixture.h"

#include "common/testsupport.h"
#include "platform/core/sysutils.h"
#include "schema/demodata/demodata.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>

#include <functional>
#include <map>

#include <sys/prctl.h>
#include <unistd.h>

namespace appserverfixture {

QStringList situationNames()
{
    // These texts become arguments 3 to 10 of GetApuracao, so their number is part of that
    // method's argument count.
    return {QStringLiteral("Em análise"),
            QStringLiteral("Concluída"),
            QStringLiteral("Concluída com envio de e-mail"),
            QStringLiteral("Concluída com aviso para o fornecedor"),
            QStringLiteral("Em Análise - OL"),
            QStringLiteral("Consolidada"),
            QStringLiteral("Concluída com envio de e-mail - OL"),
            QStringLiteral("Concluída com aviso para o fornecedor - OL")};
}

QString method(const char *name)
{
    // For example, "GetParaSupri" becomes "Qpa31400.rdmRelacFornAF.GetParaSupri". The name is read
    // as Latin-1, so keep it ASCII.
    return ServerName + QLatin1Char('.') + QLatin1String(name);
}

QJsonArray apuracaoArgs(const QString &buyers, const QString &branch)
{
    QJsonArray args{buyers, branch};
    for (const QString &name : situationNames())
        args.append(name);
    return args;
}

namespace {

// Pass the query that was just run: its lastError holds the driver's reason. qFatal ends the
// program, so callers need no error path.
void check(bool ok, const QSqlQuery &q, const QString &what)
{
    if (!ok)
        qFatal("%s: %s", qPrintable(what), qPrintable(q.lastError().text()));
}

QDate d(int y, int m, int day)
{
    return QDate(y, m, day);
}

QDateTime t(int y, int m, int day, int h, int min, int s)
{
    return QDateTime(QDate(y, m, day), QTime(h, min, s));
}

struct Table
{
    const char *name;
    // Column i names the value at position i of each row; insertFixtureRows binds by position and
    // checks nothing itself.
    QStringList columns;
    QList<QVariantList> rows;
};

// Rows are inserted out of their code order, so that a reply in insertion order shows.
// Region 010 and branch codes that are prefixes of one another catch matching by substring;
// grouping 0000000ABC holds letters; assessment 0000000010 has a situation without a name
// and 0000000009 belongs to another central branch.
QList<Table> fixtureTables()
{
    // An invalid QVariant is bound as SQL NULL, as for assessments without a DTCONAPUPREC.
    const QVariant null;
    // The tests count on these rows: grouping 0000000001 has five branches and branch 0001 nine
    // assessments. Tables stand after those whose codes they use, and branch 0001 before the
    // branches naming it, so each code exists when a row refers to it.
    return {
        {"REGIAO",
         {"CDREGIAO", "NMREGIAO"},
         {{"001", "Norte"}, {"002", "Sul"}, {"003", "Leste"}, {"010", "Oeste"}}},
        {"FILIAL",
         {"CDFILIAL", "NMFILIAL", "CDREGIAO", "CDFILCENTCMP", "IDCNTRRESC"},
         {{"0001", "Matriz", "001", null, "S"},
          {"0002", "Loja Centro", "001", "0001", "N"},
          {"0003", "Loja Sul", "002", "0001", "N"},
          {"0004", "Loja Leste", "003", "0001", "N"},
          {"0005", "Loja Oeste", "010", "0001", "N"},
          {"0006", QString::fromUtf8("Depósito Sul"), "002", null, "N"}}},
        {"GRUPPROD", {"CDGRUPPROD", "NMGRUPPROD"}, {{"01", "Alimentos"}, {"02", "Limpeza"}}},
        {"PARASUPRI",
         {"CDFILIAL", "CDGRUPPROD", "NRDIASENTR", "IDAPROVAF"},
         {{"0001", "01", 7, "S"}, {"0006", "02", 0, "N"}}},
        {"AGRUPFILIAL",
         {"CDGRUPFILI", "NMGRUPFILI"},
         {{"0000000002", "Grupo Sul"},
          {"0000000001", "Grupo Norte"},
          {"0000000ABC", "Grupo Letras"}}},
        {"FILIAGRUPFILI",
         {"CDGRUPFILI", "CDFILIAL"},
         {{"0000000001", "0005"},
          {"0000000001", "0001"},
          {"0000000001", "0003"},
          {"0000000001", "0002"},
          {"0000000001", "0004"},
          {"0000000002", "0006"},
          {"0000000002", "0003"},
          {"0000000ABC", "0002"}}},
        {"OPERADOR",
         {"CDOPERADOR", "NMOPERADOR"},
         {{"OP01", "Ana Souza"},
          {"OP02", "Bruno Lima"},
          {"OP03", "Carla Dias"},
          {"OP04", "Davi Rocha"}}},
        {"COMPRADOR", {"CDOPERADOR"}, {{"OP01"}, {"OP02"}, {"OP03"}, {"OP04"}}},
        {"APURPREC",
         {"NRAPURPREC", "CDFILIAL", "CDOPERADOR", "DTINIAPUPREC", "DTFINAPUPREC", "DTAPURPREC",
          "DTCONAPUPREC", "IDSITAPUPREC"},
         {{"0000000008", "0001", "OP02", d(2024, 8, 1), d(2024, 8, 31), t(2024, 9, 2, 18, 5, 59),
           d(2024, 9, 3), "8"},
          {"0000000001", "0001", "OP01", d(2024, 1, 1), d(2024, 1, 31), t(2024, 2, 1, 8, 30, 0),
           null, "1"},
          {"0000000010", "0001", "OP04", d(2024, 10, 1), d(2024, 10, 31),
           t(2024, 11, 1, 23, 59, 59), null, "9"},
          {"0000000003", "0001", "OP01", d(2024, 3, 1), d(2024, 3, 31), t(2024, 4, 1, 10, 0, 0),
           d(2024, 4, 2), "3"},
          {"0000000002", "0001", "OP02", d(2024, 2, 1), d(2024, 2, 29), t(2024, 3, 1, 9, 15, 30),
           d(2024, 3, 5), "2"},
          {"0000000009", "0006", "OP01", d(2024, 9, 1), d(2024, 9, 30), t(2024, 10, 1, 8, 0, 0),
           null, "2"},
          {"0000000005", "0001", "OP02", d(2024, 5, 1), d(2024, 5, 31), t(2024, 6, 3, 14, 0, 5),
           null, "5"},
          {"0000000004", "0001", "OP03", d(2024, 4, 1), d(2024, 4, 30), t(2024, 5, 2, 11, 45, 0),
           d(2024, 5, 3), "4"},
          {"0000000007", "0001", "OP01", d(2024, 7, 1), d(2024, 7, 31), t(2024, 8, 1, 16, 20, 0),
           d(2024, 8, 2), "7"},
          {"0000000006", "0001", "OP03", d(2024, 6, 1), d(2024, 6, 30), t(2024, 7, 1, 7, 0, 0),
           d(2024, 7, 1), "6"}}},
    };
}

} // namespace

void insertFixtureRows(const QSqlDatabase &db)
{
    // transaction() is not const, hence the copy. Copies of a QSqlDatabase share one connection,
    // so the queries made from db below run inside this transaction.
    QSqlDatabase target = db;
    if (!target.transaction())
        qFatal("cannot start a transaction: %s", qPrintable(target.lastError().text()));
    for (const Table &table : fixtureTables()) {
        QStringList marks;
        for (qsizetype i = 0; i < table.columns.size(); ++i)
            marks << QStringLiteral("?");
        // One statement is prepared per table and run again for each of its rows.
        QSqlQuery q(db);
        // For GRUPPROD this gives "INSERT INTO GRUPPROD (CDGRUPPROD, NMGRUPPROD) VALUES (?, ?)".
        const QString sql =
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(QLatin1String(table.name), table.columns.join(QLatin1String(", ")),
                     marks.join(QLatin1String(", ")));
        check(q.prepare(sql), q, sql);
        for (const QVariantList &row : table.rows) {
            // Only as many values are bound as the row holds, so a row needs one value, or null,
            // for each column.
            for (qsizetype i = 0; i < row.size(); ++i)
                q.bindValue(int(i), row.at(i));
            check(q.exec(), q, sql);
        }
    }
    if (!target.commit())
        qFatal("cannot commit the fixture rows: %s", qPrintable(target.lastError().text()));
}

QStringList drivers()
{
    // These are Qt's plugin names. fixtureDatabase compares them literally and treats whatever is
    // not QSQLITE as a server backend.
    return {QStringLiteral("QSQLITE"), QStringLiteral("QIBASE"), QStringLiteral("QPSQL")};
}

namespace {

// Opens a connection, runs fn on it, and removes it again.
void withDatabase(const QString &driver, const QMap<QString, QString> &at,
                  const std::function<void(QSqlDatabase &)> &fn)
{
    // Adding a connection under a name already in use would replace the earlier one, so each gets
    // a number of its own.
    static int serial = 0;
    const QString name = QStringLiteral("fixture-%1").arg(++serial);
    {
        // The inner block destroys db before removeDatabase, which otherwise warns that the
        // connection is still in use. For the same reason fn must not keep the connection or a
        // query on it.
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        db.setDatabaseName(at.value(QStringLiteral("name")));
        db.setHostName(at.value(QStringLiteral("host")));
        // The SQLite map holds a name only; without this test the port would be set to 0.
        if (at.contains(QStringLiteral("port")))
            db.setPort(at.value(QStringLiteral("port")).toInt());
        db.setUserName(at.value(QStringLiteral("user")));
        db.setPassword(at.value(QStringLiteral("password")));
        if (!db.open())
            qFatal("cannot open %s: %s", qPrintable(db.databaseName()),
                   qPrintable(db.lastError().text()));
        fn(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void fillNew(const QString &driver, const QMap<QString, QString> &at)
{
    withDatabase(driver, at, [](QSqlDatabase &db) {
        // The schema code reports errors by throwing; here that becomes the same fatal end as
        // every other failed step.
        try {
            demodata::createSchema(db);
        } catch (const Exception &e) {
            qFatal("cannot create the schema: %s", qPrintable(e.Message()));
        }
        insertFixtureRows(db);
    });
}

// The database of a server fixture: the settings of its suite.ini and its password.
QMap<QString, QString> backendOf(const QString &driver, QString *why)
{
    const char *variable =
        driver == QLatin1String("QIBASE") ? "QPA_FIREBIRD_CONFIG" : "QPA_POSTGRES_CONFIG";
    const QString ini = QString::fromLocal8Bit(qgetenv(variable));
    // An unset variable reads as empty and counts as a backend that is not running. The empty map
    // returned is how fixtureDatabase recognises this case.
    if (ini.isEmpty() || !QFile::exists(ini)) {
        *why = QStringLiteral("%1: the backend's fixture is not running (%2=%3)")
                   .arg(driver, QLatin1String(variable), ini);
        return {};
    }
    QSettings settings(ini, QSettings::IniFormat);
    QMap<QString, QString> at;
    // A key absent from the file still gets an entry with an empty text, so the map is never empty
    // from here on.
    for (const char *key : {"name", "host", "port", "user", "password_file"})
        at[QLatin1String(key)] =
            settings.value(QStringLiteral("database/") + QLatin1String(key)).toString();
    QFile password(at.value(QStringLiteral("password_file")));
    // The backend's configuration exists, so an unreadable password file is a broken set-up and
    // not a missing backend.
    if (!password.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(password.fileName()));
    // Trimming drops the line break that usually ends such a file.
    at[QStringLiteral("password")] = QString::fromUtf8(password.readAll()).trimmed();
    return at;
}

// A new database on the PostgreSQL server of the fixture, next to its demo database.
QMap<QString, QString> newPostgresDatabase(QMap<QString, QString> at)
{
    // The process number keeps test programs running side by side apart: process 4711 gets
    // qpa_appserver_4711.
    const QString name = QStringLiteral("qpa_appserver_%1").arg(QCoreApplication::applicationPid());
    // CREATE DATABASE needs a connection to an existing database, so it runs over the fixture's
    // own.
    withDatabase(QStringLiteral("QPSQL"), at, [&name](QSqlDatabase &db) {
        QSqlQuery q(db);
        // Clears what an earlier process with the same number left. Its result is not checked: if
        // the old database stays, the CREATE below fails and says so. An identifier cannot be a
        // bound value, hence the joined text.
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + name);
        check(q.exec(QStringLiteral("CREATE DATABASE ") + name), q,
              QStringLiteral("CREATE DATABASE"));
    });
    at[QStringLiteral("name")] = name;
    return at;
}

// A new database file beside the Firebird fixture's, made by its server (which then owns
// it); the password reaches isql on its standard input only.
QMap<QString, QString> newFirebirdDatabase(QMap<QString, QString> at)
{
    // A fixture database /data/demo.fdb and process 4711 give /data/appserver-4711.fdb.
    const QString file =
        QFileInfo(at.value(QStringLiteral("name"))).absolutePath() +
        QStringLiteral("/appserver-%1.fdb").arg(QCoreApplication::applicationPid());
    // CREATE DATABASE refuses a file that already exists.
    QFile::remove(file);
    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These variables point a Firebird client at another installation, lock folder or temporary
    // folder; isql is to use its own defaults.
    for (const char *v : {"FIREBIRD", "FIREBIRD_LOCK", "FIREBIRD_TMP"})
        env.remove(QLatin1String(v));
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("/usr/bin/isql-fb"), {QStringLiteral("-q")});
    if (!isql.waitForStarted(5000))
        qFatal("cannot run isql-fb");
    // The host/port:file form sends the request through the server instead of opening the file
    // directly.
    isql.write(
        QStringLiteral(
            "CREATE DATABASE '%1/%2:%3' USER '%4' PASSWORD '%5' DEFAULT CHARACTER SET UTF8;\n")
            .arg(at.value(QStringLiteral("host")), at.value(QStringLiteral("port")), file,
                 at.value(QStringLiteral("user")), at.value(QStringLiteral("password")))
            .toUtf8());
    // End of input makes isql finish; otherwise the wait below would run its full 30 seconds.
    isql.closeWriteChannel();
    // The exit code alone is not taken as proof: the file must exist too. Merged channels put
    // isql's error text into the message.
    if (!isql.waitForFinished(30000) || isql.exitCode() != 0 || !QFile::exists(file))
        qFatal("cannot create %s: %s", qPrintable(file), isql.readAll().constData());
    at[QStringLiteral("name")] = file;
    return at;
}

} // namespace

QMap<QString, QVariant> fixtureDatabase(const QString &driver, const QString &folder, QString *why)
{
    if (driver == QLatin1String("QSQLITE")) {
        const QString path = folder + QStringLiteral("/fixture.sqlite");
        // There is one file per folder, so a second call for the same folder reuses it with
        // whatever rows it holds by then.
        if (!QFile::exists(path))
            fillNew(driver, {{QStringLiteral("name"), path}});
        return {{QStringLiteral("database/driver"), driver},
                {QStringLiteral("database/name"), QStringLiteral("fixture.sqlite")}};
    }
    // Server databases are made once per program and shared, so a test that changes rows there
    // changes them for later tests as well. A missing backend is not remembered: the next call
    // looks again and fills why again.
    static std::map<QString, QMap<QString, QString>> made;
    if (!made.count(driver)) {
        QMap<QString, QString> at = backendOf(driver, why);
        if (at.isEmpty())
            return {};
        at = driver == QLatin1String("QPSQL") ? newPostgresDatabase(at) : newFirebirdDatabase(at);
        fillNew(driver, at);
        made[driver] = at;
    }
    const QMap<QString, QString> &at = made.at(driver);
    // Only the path of the password file goes into the settings, not the password itself.
    return {{QStringLiteral("database/driver"), driver},
            {QStringLiteral("database/name"), at.value(QStringLiteral("name"))},
            {QStringLiteral("database/host"), at.value(QStringLiteral("host"))},
            {QStringLiteral("database/port"), at.value(QStringLiteral("port"))},
            {QStringLiteral("database/user"), at.value(QStringLiteral("user"))},
            {QStringLiteral("database/password_file"), at.value(QStringLiteral("password_file"))}};
}

// A server still running is killed outright and then waited for, so it is gone before the QProcess
// member is destroyed.
AppServerProcess::~AppServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString AppServerProcess::start(const QStringList &extraArguments)
{
    const QString program = testsupport::buildDir() + QStringLiteral("/bin/qpa-appserver");
    // A start after a stop begins a new log: the old one names the old port.
    m_log.clear();
    m_port = 0;
    m_process.setProgram(program);
    // Port 0 lets the system pick a free port, so several servers can run at once; the real number
    // is read from the log below.
    m_process.setArguments(QStringList{QStringLiteral("--config"), m_configPath,
                                       QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                           extraArguments);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // waitForReadyRead watches the current read channel only, and the listening line is expected
    // on stderr.
    m_process.setReadChannel(QProcess::StandardError);
    // Runs in the child between fork and exec, and the setting survives exec. The kernel sends the
    // signal when the thread that started the child ends, so start the server from a thread that
    // outlives it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString());
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Output is collected before matching because the line may arrive in pieces.
        m_log += m_process.readAllStandardError();
        const QRegularExpressionMatch m = listening.match(QString::fromUtf8(m_log));
        if (m.hasMatch()) {
            m_port = quint16(m.captured(1).toUInt());
            return answersHandshake(m_port)
                       ? QString()
                       : QStringLiteral("the server does not answer: %1").arg(log());
        }
        // Checked after reading and matching, so the message can include what the server wrote
        // before it ended.
        if (m_process.state() == QProcess::NotRunning)
            return QStringLiteral("the server stopped: %1").arg(log());
        m_process.waitForReadyRead(100);
    }
    return QStringLiteral("the server did not start listening: %1").arg(log());
}

// Reads until 150 ms pass without output, so every call on a running server costs at least that
// long.
QString AppServerProcess::log()
{
    // A line is written just after its answer; give it a moment to arrive.
    while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(150))
        m_log += m_process.readAllStandardError();
    m_log += m_process.readAllStandardError();
    return QString::fromUtf8(m_log);
}

int AppServerProcess::stop(int signal, int timeoutMs)
{
    // No signal may be sent here: processId() is 0 for an ended process, and kill() with 0 would
    // signal the test's own process group.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitCode();
    ::kill(pid_t(m_process.processId()), signal);
    // The process is left running in this case; the destructor kills it.
    if (!m_process.waitForFinished(timeoutMs))
        return -1;
    log();
    // A process ended by a signal has no exit code of its own, so it also gives -1.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QJsonObject HttpAnswer::json() const
{
    // A body that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(body).object();
}

HttpAnswer httpExchange(quint16 port, const QByteArray &raw, int timeoutMs,
                        const QHostAddress &from)
{
    HttpAnswer answer;
    QTcpSocket socket;
    if (!from.isNull() && !socket.bind(from))
        return answer;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return answer;
    socket.write(raw);
    // The time starts anew after connecting, so a call may last up to about twice timeoutMs.
    QDeadlineTimer deadline(timeoutMs);
    QByteArray data;
    qsizetype headEnd = -1;
    qsizetype length = -1;
    for (;;) {
        data += socket.readAll();
        if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
            static const QRegularExpression contentLength(
                QStringLiteral("\r\nContent-Length: *(\\d+)"),
                QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch m =
                contentLength.match(QString::fromLatin1(data.left(headEnd)));
            // An answer without Content-Length, such as a 204, counts as having no body and is
            // complete at its blank line.
            length = m.hasMatch() ? m.captured(1).toLongLong() : 0;
        }
        // The 4 is the blank line's "\r\n\r\n": a 60-byte head with a length of 20 is complete at
        // 84 bytes.
        if (headEnd >= 0 && data.size() >= headEnd + 4 + length)
            break;
        // A closed connection ends the loop too; bytes that came with the close are read just
        // after it.
        if (deadline.hasExpired() || socket.state() != QAbstractSocket::ConnectedState)
            break;
        // Waiting also sends what is still to be written.
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    data += socket.readAll();
    if (headEnd < 0 || !data.startsWith("HTTP/1.1 "))
        return answer;
    // "HTTP/1.1 " is 9 characters long, so the status digits stand at 9 to 11.
    answer.status = data.mid(9, 3).toInt();
    answer.head = data.left(headEnd);
    answer.body = data.mid(headEnd + 4, length);
    return answer;
}

QByteArray rpcRequest(const QByteArray &body)
{
    // The length counts bytes, not characters, so the body must already be encoded as UTF-8.
    return QByteArrayLiteral(
               "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "Content-Length: ") +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QJsonObject rpcCall(quint16 port, const QString &method, const QJsonArray &params, int id,
                    int timeoutMs)
{
    const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("params"), params}};
    return httpExchange(port, rpcRequest(QJsonDocument(request).toJson(QJsonDocument::Compact)),
                        timeoutMs)
        .json();
}

QJsonObject replyOf(const QJsonObject &answer)
{
    // Missing levels read as empty objects, so an error answer looks like a reply without rows.
    // Check for "result" first wherever no rows are expected.
    return answer.value(QLatin1String("result"))
        .toObject()
        .value(QLatin1String("reply"))
        .toObject();
}

QJsonArray answerRows(const QJsonObject &answer)
{
    return replyOf(answer)
        .value(QLatin1String("packet"))
        .toObject()
        .value(QLatin1String("rows"))
        .toArray();
}

bool answersHandshake(quint16 port)
{
    // The id 77 differs from rpcCall's default of 1, which shows that the answer took its id from
    // this request.
    const QJsonObject answer =
        rpcCall(port, QStringLiteral("rpc.handshake"), QJsonArray{ServerName}, 77);
    return answer.value(QLatin1String("id")).toInt() == 77 &&
           replyOf(answer).value(QLatin1String("server")) == ServerName;
}

std::unique_ptr<AppServerProcess> serveSuite(testsupport::SuiteFixture &suite, QString *failure)
{
    auto server = std::make_unique<AppServerProcess>(suite.iniPath());
    *failure = server->start();
    // The port is known only after a successful start, so the configuration gets it afterwards.
    if (failure->isEmpty())
        suite.set(QStringLiteral("appserver/port"), server->port());
    return server;
}

} // namespace appserverfixture
