// The application server as a client on the wire sees it: requests that are wrong in every
// way get a readable JSON-RPC error and leave the server answering, slow and oversized
// requests are cut off, code lists are only ever data, and the process logs and stops as
// an administrator expects.
#include "appserverfixture.h"

#include "common/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <sched.h>

using namespace appserverfixture;

namespace {

// Members are destroyed in reverse order, so the process ends before the suite whose configuration
// and folder it uses.
struct Server
{
    std::unique_ptr<testsupport::SuiteFixture> suite;
    std::unique_ptr<AppServerProcess> process;
    quint16 port() const { return process->port(); }
};

// A server of the given driver over the fixture rows, or none when the backend is missing.
// Short limits keep the tests of slow clients short.
std::unique_ptr<Server>
startServer(const QString &driver, const QMap<QString, QVariant> &settings = {},
            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
            QString *why = nullptr)
{
    auto server = std::make_unique<Server>();
    // Defaults for all servers started here. A silent client is cut after one second, so a test
    // that holds connections open must raise these limits in settings.
    QMap<QString, QVariant> all{{QStringLiteral("appserver/header_timeout_ms"), 1000},
                                {QStringLiteral("appserver/body_timeout_ms"), 1000},
                                {QStringLiteral("appserver/keepalive_ms"), 1000},
                                {QStringLiteral("test/database"), QStringLiteral("none")}};
    // The caller's settings replace the defaults of the same name.
    for (auto it = settings.begin(); it != settings.end(); ++it)
        all[it.key()] = it.value();
    server->suite = std::make_unique<testsupport::SuiteFixture>(all);
    QString missing;
    // The suite has to exist first, because an SQLite file is made in its folder.
    const QMap<QString, QVariant> db = fixtureDatabase(driver, server->suite->folder(), &missing);
    if (db.isEmpty()) {
        if (why)
            *why = missing;
        return nullptr;
    }
    // A database setting given by the caller stands; the fixture fills in only the others.
    for (auto it = db.begin(); it != db.end(); ++it)
        if (!settings.contains(it.key()))
            server->suite->set(it.key(), it.value());
    server->process = std::make_unique<AppServerProcess>(server->suite->iniPath());
    server->process->setEnvironment(env);
    const QString failure = server->process->start();
    // A missing backend is an expected case and gives nullptr, but a server that does not come up
    // ends the whole program. Tests that expect a failed start use AppServerProcess directly.
    if (!failure.isEmpty())
        qFatal("%s", qPrintable(failure));
    return server;
}

// Returns the bare body, unlike rpcCall, so that a test can wrap it in a list, pad it or send it
// over a socket of its own. The id is a QJsonValue so that texts and null can be sent as well.
QByteArray rpcBody(const QString &method, const QJsonArray &params, const QJsonValue &id = 1)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), id},
                                     {QStringLiteral("method"), method},
                                     {QStringLiteral("params"), params}})
        .toJson(QJsonDocument::Compact);
}

// The texts of one column of the reply's rows.
QStringList column(const QJsonObject &answer, int index)
{
    // Keeps the order of the rows. A cell that is not a text becomes an empty one, so use this for
    // text columns only.
    QStringList values;
    for (const QJsonValue &row : answerRows(answer))
        values << row.toArray().at(index).toString();
    return values;
}

QJsonArray byrefOf(const QJsonObject &answer)
{
    // Gives an empty array when the member is missing, which also matches the expectation for
    // methods without by-reference lists.
    return answer.value(QLatin1String("result")).toObject().value(QLatin1String("byref")).toArray();
}

// Connects and sends the bytes without waiting for any answer.
std::unique_ptr<QTcpSocket> openAndSend(quint16 port, const QByteArray &bytes)
{
    // The connection lives as long as the returned pointer; dropping it closes the socket. A null
    // result means that no connection came about within 3 seconds.
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(3000))
        return nullptr;
    // Without bytes the connection is only opened, which occupies one of the server's places
    // without a request.
    if (!bytes.isEmpty()) {
        socket->write(bytes);
        // No event loop runs in these tests, so the bytes leave only while something waits on the
        // socket.
        socket->waitForBytesWritten(3000);
    }
    return socket;
}

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name. Tests that only send
// requests share m_server, while those that need other limits, change tables or stop the process
// start a server of their own, so the order of the tests does not matter to them. Many tests end
// with answersHandshake, which shows that the request before it did the shared server no harm.
class tst_AppServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Server> m_server;

private Q_SLOTS:
    // SQLite needs no outside backend, so the pointer is set for every test that follows.
    void initTestCase() { m_server = startServer(QStringLiteral("QSQLITE")); }

    // Each row holds the raw bytes, the HTTP status, the JSON-RPC code and a part of the message.
    // Requests that are sound as HTTP get status 200 even when the call is wrong; those refused at
    // the HTTP level get a 4xx status with code -32002 or -32003.
    void badRequestsGetAReadableErrorAndTheServerGoesOn_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("messageHas");

        // Adds a correct HTTP head, so that only the body is wrong. Rows about HTTP itself write
        // out their bytes by hand.
        const auto rpc = [](const QByteArray &body) { return rpcRequest(body); };
        QTest::newRow("malformed JSON") << rpc(R"({"jsonrpc": "2.0", "id": 1, "method": )") << 200
                                        << -32700 << "não é JSON válido";
        QTest::newRow("empty body") << rpc("") << 200 << -32700 << "não é JSON válido";
        QTest::newRow("not an object")
            << rpc(R"("GetApuracao")") << 200 << -32600 << "objeto de pedido";
        // The one call in the list is valid by itself; it is refused because the body is a list.
        QTest::newRow("batch") << rpc("[" + rpcBody(method("GetAgrupFilial"), {}) + "]") << 200
                               << -32600 << "em lote";
        QTest::newRow("no jsonrpc member")
            << rpc(R"({"id": 1, "method": "rpc.handshake", "params": ["x"]})") << 200 << -32600
            << "2.0";
        QTest::newRow("another JSON-RPC version")
            << rpc(R"({"jsonrpc": "1.0", "id": 1, "method": "rpc.handshake", "params": []})") << 200
            << -32600 << "2.0";
        QTest::newRow("method not a text") << rpc(R"({"jsonrpc": "2.0", "id": 1, "method": 12})")
                                           << 200 << -32600 << "não indica o método";
        QTest::newRow("id an object")
            << rpc(R"({"jsonrpc": "2.0", "id": {"a": 1}, "method": "rpc.handshake"})") << 200
            << -32600 << "id";
        // JSON-RPC also allows "params" as an object, but this server takes arguments by position
        // only.
        QTest::newRow("arguments by name")
            << rpc(R"({"jsonrpc": "2.0", "id": 1, "method": "Qpa31400.rdmRelacFornAF.GetParaSupri", "params": {"CDFILIAL": "0001"}})")
            << 200 << -32602 << "lista (array) de textos";
        QTest::newRow("unknown server object")
            << rpc(rpcBody(QStringLiteral("Qpa31400.rdmOutro.GetApuracao"),
                           apuracaoArgs("T", "0001")))
            << 200 << -32601 << "Qpa31400.rdmOutro";
        QTest::newRow("method without server object")
            << rpc(rpcBody(QStringLiteral("GetAgrupFilial"), {})) << 200 << -32601
            << "não indica o objeto servidor";
        QTest::newRow("unknown method")
            << rpc(rpcBody(method("DropTables"), {})) << 200 << -32601 << "DropTables";
        QTest::newRow("handshake for an unknown object")
            << rpc(rpcBody(QStringLiteral("rpc.handshake"), {"Qpa31400.rdmOutro"})) << 200 << -32601
            << "Qpa31400.rdmOutro";
        // GetApuracao takes ten arguments: buyers, branch and eight situation names. The message
        // must give both the expected and the received number.
        QTest::newRow("too few arguments")
            << rpc(rpcBody(method("GetApuracao"), {"T", "0001", "x"})) << 200 << -32602
            << "GetApuracao recebe 10 argumento(s); o pedido trouxe 3";
        QTest::newRow("too many arguments") << rpc(rpcBody(method("GetAgrupFilial"), {"0001"}))
                                            << 200 << -32602 << "GetAgrupFilial recebe 0";
        // Leaving "params" out counts as sending no arguments, so the count check answers and not
        // the shape check.
        QTest::newRow("no arguments at all")
            << rpc(R"({"jsonrpc": "2.0", "id": 1, "method": "Qpa31400.rdmRelacFornAF.GetParaSupri"})")
            << 200 << -32602 << "recebe 1";
        // Arguments are not converted: the number 1 is refused although a code could be made from
        // it.
        QTest::newRow("number argument")
            << rpc(rpcBody(method("GetParaSupri"), {1})) << 200 << -32602
            << "argumento 1 de GetParaSupri deve ser um texto";
        QTest::newRow("null argument") << rpc(rpcBody(method("GetParaSupri"), {QJsonValue::Null}))
                                       << 200 << -32602 << "deve ser um texto";
        QTest::newRow("list argument")
            << rpc(rpcBody(method("GetFiliAgrupFili"), {"1", QJsonArray{"T"}})) << 200 << -32602
            << "argumento 2";
        // Ten arguments are sent, so the count is right and the wrong type of the first one is
        // what gets reported.
        QTest::newRow("object argument")
            << rpc(rpcBody(method("GetApuracao"), {QJsonObject{{"T", true}}, "0001", "1", "2", "3",
                                                   "4", "5", "6", "7", "8"}))
            << 200 << -32602 << "argumento 1";
        // Wraps the 1 in 40 lists. The result is valid JSON, so the answer must be an invalid
        // request (-32600) and not a parse error.
        QByteArray deep = "1";
        for (int i = 0; i < 40; ++i)
            deep = "[" + deep + "]";
        QTest::newRow("nested too deeply")
            << rpc(R"({"jsonrpc": "2.0", "id": 1, "method": "rpc.handshake", "params": )" + deep +
                   "}")
            << 200 << -32600 << "aninhamento";
        // Deeper than the parser follows: told by the brackets, valid or not.
        for (const int levels : {600, 5000}) {
            const QByteArray nested = QByteArray(levels, '[') + "1" + QByteArray(levels, ']');
            QTest::newRow(qPrintable(QStringLiteral("nested %1 levels").arg(levels)))
                << rpc(R"({"jsonrpc": "2.0", "id": 1, "method": "rpc.handshake", "params": )" +
                       nested + "}")
                << 200 << -32600 << "aninhamento";
            // Here the brackets are never closed, so the text is not JSON at any depth and the
            // parse error takes precedence over the nesting.
            QTest::newRow(qPrintable(QStringLiteral("nested %1 levels, never closed").arg(levels)))
                << rpc(R"({"jsonrpc": "2.0", "id": 1, "method": "rpc.handshake", "params": )" +
                       QByteArray(levels, '[') + "}")
                << 200 << -32700 << "não é JSON válido";
        }

        // 16777217 is 16 * 1024 * 1024 + 1, one byte over the limit; bodyUpToTheLimitIsServed
        // tests the last size that is still accepted.
        QTest::newRow("body over the limit")
            << (QByteArray("POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Length: 16777217\r\n\r\n") +
                QByteArray(16777217, ' '))
            << 413 << -32002 << "mais de 16777216 bytes";
        // The chunks are well formed and complete, so the refusal comes from the transfer encoding
        // alone.
        QTest::newRow("chunked body")
            << QByteArray("POST /rpc HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n5\r\n[1,2]\r\n0\r\n\r\n")
            << 411 << -32003 << "Content-Length";
        // The length matches the four bytes sent, which leaves the encoding as the only reason to
        // refuse.
        QTest::newRow("compressed body")
            << QByteArray("POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Encoding: "
                          "gzip\r\nContent-Length: 4\r\n\r\nabcd")
            << 415 << -32003 << "comprimido";
        QTest::newRow("no Content-Length") << QByteArray("POST /rpc HTTP/1.1\r\nHost: x\r\n\r\n")
                                           << 411 << -32003 << "Content-Length";
        // A length that is present but unreadable is a 400, while a missing one is a 411.
        QTest::newRow("Content-Length not a number")
            << QByteArray("POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n") << 400
            << -32003 << "não é um número";
        // With lengths of 2 and 3 the end of the body is ambiguous. The server must not pick one
        // of them, even though the first would fit the body.
        QTest::newRow("two Content-Lengths")
            << QByteArray("POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: "
                          "3\r\n\r\n{}")
            << 411 << -32003 << "Content-Length";
        QTest::newRow("another path")
            << QByteArray("POST /admin HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}") << 404
            << -32003 << "POST /rpc";
        QTest::newRow("GET") << QByteArray("GET /rpc HTTP/1.1\r\nHost: x\r\n\r\n") << 405 << -32003
                             << "POST /rpc";
        // The blank line completes the head, so the answer comes from parsing it and not from the
        // header time limit.
        QTest::newRow("not HTTP") << QByteArray("HELLO SERVER\r\n\r\n") << 400 << -32003
                                  << "não é HTTP válido";
        // The whole head is far below 64 KiB, so this row reaches the limit for a single line and
        // not the one for all headers.
        QTest::newRow("header line too long")
            << (QByteArray("POST /rpc HTTP/1.1\r\nX-Long: ") + QByteArray(20000, 'a') +
                "\r\nContent-Length: 2\r\n\r\n{}")
            << 400 << -32003 << "não é HTTP válido";
        // Twelve lines of about 7,000 bytes make more than 84,000, over the 65,536 allowed, while
        // each line is much shorter than the 20,000 of the row above.
        QByteArray manyHeaders = "POST /rpc HTTP/1.1\r\n";
        for (int i = 0; i < 12; ++i)
            manyHeaders +=
                "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(7000, 'b') + "\r\n";
        QTest::newRow("headers over 64 KiB") << (manyHeaders + "Content-Length: 2\r\n\r\n{}") << 400
                                             << -32003 << "não é HTTP válido";
    }

    void badRequestsGetAReadableErrorAndTheServerGoesOn()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QString, messageHas);

        // Each request goes over a connection of its own, so a server that closes it after
        // refusing does not disturb the next row.
        const HttpAnswer answer = httpExchange(m_server->port(), request);
        QCOMPARE(answer.status, status);
        QVERIFY2(answer.head.contains("Content-Type: application/json"), answer.head.constData());
        const QJsonObject json = answer.json();
        QCOMPARE(json.value("jsonrpc").toString(), QStringLiteral("2.0"));
        // JSON-RPC forbids "result" and "error" in the same answer.
        QVERIFY(!json.contains("result"));
        const QJsonObject error = json.value("error").toObject();
        QCOMPARE(error.value("code").toInt(), code);
        const QString message = error.value("message").toString();
        QVERIFY2(message.contains(messageHas), qPrintable(message));
        // The server must still serve a normal call after the bad one, on a new connection.
        QVERIFY(answersHandshake(m_server->port()));
    }

    void theAnswerCarriesTheRequestId_data()
    {
        // The column type is QJsonValue because the comparison includes the type: 42 must not come
        // back as "42".
        QTest::addColumn<QJsonValue>("id");
        QTest::newRow("number") << QJsonValue(42);
        QTest::newRow("text") << QJsonValue(QStringLiteral("call-7"));
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    }

    void theAnswerCarriesTheRequestId()
    {
        QFETCH(QJsonValue, id);
        // GetParaSupri takes one argument, so the empty list is refused by its count and the other
        // list is served. Success and error answers must both carry the id.
        for (const QJsonArray &params : {QJsonArray{}, QJsonArray{"0001"}}) {
            // One call that succeeds, one that fails.
            const QJsonObject answer =
                httpExchange(m_server->port(),
                             rpcRequest(rpcBody(method("GetParaSupri"), params, id)))
                    .json();
            QCOMPARE(answer.value("id"), id);
        }
    }

    // An id goes back byte for byte as it was written, also where a double would change it.
    void idsComeBackExactlyAsWritten_data()
    {
        QTest::addColumn<QByteArray>("id");
        // Each entry is a raw JSON token. Read as a double and written again, 1e400 would
        // overflow, 99999999999999999999 would lose digits, 1E+2 would become 100 and 0.10 would
        // become 0.1; the escaped letter must stay escaped as well.
        for (const char *id :
             {"1e400", "99999999999999999999", "-99999999999999999999999999", "1.5e-400", "-0",
              "-0.0", "1E+2", "0.10", "123456789012345678901234567890.5e-7", "\"\\u00e9\"",
              "\"a\\\"b\\/c\"", "null"})
            QTest::newRow(id) << QByteArray(id);
    }

    void idsComeBackExactlyAsWritten()
    {
        // The body is joined as text, because QJsonDocument would rewrite the id before it was
        // sent.
        QFETCH(QByteArray, id);
        for (const QByteArray &params : {QByteArray(R"(["0001"])"), QByteArray("[]")}) {
            // A huge number elsewhere in the request, as in an argument, is no reason to
            // refuse it either.
            const QByteArray body = R"({"jsonrpc": "2.0", "id": )" + id +
                                    R"(, "extra": [1e999, -1e-999], "method": )"
                                    R"("Qpa31400.rdmRelacFornAF.GetParaSupri", "params": )" +
                                    params + "}";
            const HttpAnswer answer = httpExchange(m_server->port(), rpcRequest(body));
            QCOMPARE(answer.status, 200);
            // Compared as bytes: parsing the answer would hide the very changes this test looks
            // for. It also fixes the order of the first members and their compact form.
            QVERIFY2(answer.body.startsWith(R"({"jsonrpc":"2.0","id":)" + id + ","),
                     answer.body.constData());
            // The call succeeds exactly when its argument is there; with "[]" it fails, and the id
            // must still come back unchanged.
            QCOMPARE(answer.body.contains(R"("result":{"reply":{"ok":true)"), params != "[]");
        }
    }

    // Numbers that JSON does not allow stay a parse error, wherever they stand.
    void malformedNumbersAreStillNotJson_data()
    {
        QTest::addColumn<QByteArray>("id");
        // Each entry breaks the JSON number grammar in one way, such as a leading zero, a missing
        // digit or a plus sign. 1.5e400x shows that taking huge numbers as text does not let
        // trailing letters through.
        for (const char *id : {"01", "1.", "-", "+1", "1e", "1e+", ".5", "0x10", "1.5e400x", "--1"})
            QTest::newRow(id) << QByteArray(id);
    }

    void malformedNumbersAreStillNotJson()
    {
        QFETCH(QByteArray, id);
        // The 1e400 in the arguments is valid JSON, so only the id can cause the parse error.
        const QByteArray body = R"({"jsonrpc": "2.0", "id": )" + id +
                                R"(, "method": "rpc.handshake", "params": [1e400]})";
        const QJsonObject answer = httpExchange(m_server->port(), rpcRequest(body)).json();
        QCOMPARE(answer.value("error").toObject().value("code").toInt(), -32700);
        // No id can be taken from text that does not parse, and JSON-RPC then asks for null.
        QCOMPARE(answer.value("id"), QJsonValue(QJsonValue::Null));
    }

    void notificationIsRunNowhereAndGetsNoContent()
    {
        // There is no "id", which makes this a notification. JSON-RPC allows no answer to it, not
        // even an error, so the HTTP answer is a 204 without a body.
        const QByteArray body =
            R"({"jsonrpc": "2.0", "method": "Qpa31400.rdmRelacFornAF.GetAgrupFilial", "params": []})";
        const HttpAnswer answer = httpExchange(m_server->port(), rpcRequest(body));
        QCOMPARE(answer.status, 204);
        QVERIFY(answer.body.isEmpty());
        QVERIFY(answersHandshake(m_server->port()));
    }

    void bodyUpToTheLimitIsServed()
    {
        // 16 MiB take longer than the short body time of the shared server on a slow machine.
        const std::unique_ptr<Server> server = startServer(
            QStringLiteral("QSQLITE"), {{QStringLiteral("appserver/body_timeout_ms"), 20000}});
        // Spaces after the object are still valid JSON, so the padding changes the size and not
        // the meaning.
        QByteArray body = rpcBody(QStringLiteral("rpc.handshake"), {ServerName});
        body += QByteArray(16 * 1024 * 1024 - body.size(), ' ');
        // Confirms that the body meets the limit exactly; one byte less would not test the
        // boundary.
        QCOMPARE(body.size(), 16 * 1024 * 1024);
        const HttpAnswer answer = httpExchange(server->port(), rpcRequest(body), 20000);
        QCOMPARE(answer.status, 200);
        QCOMPARE(replyOf(answer.json()).value("server").toString(), ServerName);
    }

    // The lists join codes with "_", so "_001_002_" holds two codes, and "T" stands for all. Each
    // row puts SQL text where a code belongs and expects it to match nothing, while real codes
    // beside it still work. The byref column holds the list as the server returns it, with its
    // codes sorted.
    void codeListsHoldingSqlAreOnlyData_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QJsonArray>("params");
        QTest::addColumn<int>("codeColumn");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QJsonArray>("byref");

        for (const QString &driver : drivers()) {
            // Starts a row with the driver already filled in, so the values that follow begin with
            // the method name. The driver is part of the row's name, as in "QSQLITE quote in a
            // region", because each row is added once per driver.
            const auto row = [&driver](const char *name) -> QTestData & {
                return QTest::addRow("%s %s", qPrintable(driver), name) << driver;
            };
            // The whole text between the underscores is one code. Joined into a statement it would
            // be true for every row, so the empty result shows that it was compared as a value.
            row("quote in a region")
                << "GetFiliAgrupFili" << QJsonArray{"0000000001", "_001' OR '1'='1_"} << 1
                << QStringList() << QJsonArray{"_001' OR '1'='1_"};
            // Region 001 is real and has branches 0001 and 0002, both in grouping 0000000001. The
            // other code matches nothing, and it comes first in the returned list because an
            // apostrophe sorts before the digits.
            row("statement beside a real region")
                << "GetFiliAgrupFili" << QJsonArray{"0000000001", "_001_'; DROP TABLE FILIAL; --_"}
                << 1 << QStringList{"0001", "0002"} << QJsonArray{"_'; DROP TABLE FILIAL; --_001_"};
            // If codes were matched with LIKE, "%" would bring back every branch of the grouping.
            row("wildcard as a region") << "GetFiliAgrupFili" << QJsonArray{"0000000001", "_%_"}
                                        << 1 << QStringList() << QJsonArray{"_%_"};
            // The grouping is a plain argument and not a by-reference list, so only the "T" comes
            // back.
            row("quote in a grouping") << "GetFiliAgrupFili" << QJsonArray{"'OR'", "T"} << 1
                                       << QStringList() << QJsonArray{"T"};
            row("long statement as a grouping")
                << "GetFiliAgrupFili"
                << QJsonArray{"1' OR '1'='1' UNION SELECT CDFILIAL FROM FILIAL --", "T"} << 1
                << QStringList() << QJsonArray{"T"};
            row("union in a buyer")
                << "GetApuracao"
                << apuracaoArgs("_OP01') UNION SELECT NMOPERADOR FROM OPERADOR --_", "0001") << 1
                << QStringList() << QJsonArray{"_OP01') UNION SELECT NMOPERADOR FROM OPERADOR --_"};
            // Buyer OP03 made assessments 0000000004 and 0000000006. The semicolon sorts before
            // the letter O, so the two codes change places in the returned list.
            row("semicolon beside a real buyer")
                << "GetApuracao" << apuracaoArgs("_OP03_;DELETE FROM APURPREC_", "0001") << 1
                << QStringList{"0000000004", "0000000006"}
                << QJsonArray{"_;DELETE FROM APURPREC_OP03_"};
            // As a LIKE pattern this would match all four buyers, OP01 to OP04.
            row("wildcard as a buyer") << "GetApuracao" << apuracaoArgs("_OP0%_", "0001") << 1
                                       << QStringList() << QJsonArray{"_OP0%_"};
            row("quote as the branch") << "GetApuracao" << apuracaoArgs("T", "' OR") << 1
                                       << QStringList() << QJsonArray{"T"};
            // GetParaSupri has no by-reference list, so an empty array is expected.
            row("quote as a purchasing branch")
                << "GetParaSupri" << QJsonArray{"'--"} << 0 << QStringList() << QJsonArray{};
        }
    }

    void codeListsHoldingSqlAreOnlyData()
    {
        QFETCH(QString, driver);
        QFETCH(QString, name);
        QFETCH(QJsonArray, params);
        QFETCH(int, codeColumn);
        QFETCH(QStringList, codes);
        QFETCH(QJsonArray, byref);

        QString why;
        // The server of a driver stays up between rows, so damage done by one row would also show
        // in the rows after it.
        Server *server = serverFor(driver, &why);
        if (!server)
            QPA_MISSING_BACKEND(why);
        const quint16 port = server->port();
        const QJsonObject answer = rpcCall(port, ServerName + QLatin1Char('.') + name, params);
        // Must come before the comparison of the codes: an error answer has no rows and would pass
        // wherever none are expected.
        QVERIFY2(answer.contains("result"), QJsonDocument(answer).toJson().constData());
        QCOMPARE(column(answer, codeColumn), codes);
        QCOMPARE(byrefOf(answer), byref);
        // The tables are whole afterwards.
        QCOMPARE(answerRows(rpcCall(port, method("GetFiliAgrupFili"), {"0000000001", "T"})).size(),
                 5);
        // These calls ask for everything: five branches in grouping 0000000001 and nine
        // assessments of branch 0001, the tenth belonging to branch 0006. A dropped table or
        // deleted rows would change the counts.
        QCOMPARE(answerRows(rpcCall(port, method("GetApuracao"), apuracaoArgs("T", "0001"))).size(),
                 9);
    }

    // A by-reference list comes back normalized: as its text was sent when that is its
    // normalized form, and then as null to a client that asked with "byref": "changed".
    void byReferenceListsComeBackAsSentOrNull_data()
    {
        // The columns are the list sent, whether the client asks for changes only, the value
        // expected back and the regions of the rows found.
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("onlyChanged");
        QTest::addColumn<QJsonValue>("byref");
        QTest::addColumn<QStringList>("regions"); // of the rows
        const QJsonValue null = QJsonValue::Null;
        QTest::newRow("normalized")
            << "_002_010_" << false << QJsonValue("_002_010_") << QStringList{"002", "010"};
        // The list is sorted and without repeats already, so null tells the client that the text
        // it sent stands.
        QTest::newRow("normalized, asked")
            << "_002_010_" << true << null << QStringList{"002", "010"};
        // Region 001 appears twice because two branches of the grouping, 0001 and 0002, belong to
        // it.
        QTest::newRow("all") << "T" << false << QJsonValue("T")
                             << QStringList{"001", "001", "002", "003", "010"};
        QTest::newRow("all, asked")
            << "T" << true << null << QStringList{"001", "001", "002", "003", "010"};
        QTest::newRow("none, asked") << "" << true << null << QStringList();
        // The codes are sorted and the second 010 is dropped. The text differs from the one sent,
        // so it comes back even to a client that asked for changes only.
        QTest::newRow("unsorted with repeats, asked")
            << "_010_002_010_" << true << QJsonValue("_002_010_") << QStringList{"002", "010"};
        // The code made of a single space is dropped, which counts as a change.
        QTest::newRow("blank code, asked")
            << "_002_ _" << true << QJsonValue("_002_") << QStringList{"002"};
        // Sent back from the request's own bytes: what needs escaping is escaped again.
        QTest::newRow("quote, backslash, tab and letters beyond ASCII")
            << QString::fromUtf8("_\"_002_\\_a\tb_\u00e9\U0001F600_") << false
            << QJsonValue(QString::fromUtf8("_\"_002_\\_a\tb_\u00e9\U0001F600_"))
            << QStringList{"002"};
        // UTF-16 order: U+1F600 (a surrogate pair) before U+FF01.
        QTest::newRow("in UTF-8 order only, asked")
            << QString::fromUtf8("_002_\uFF01_\U0001F600_") << true
            << QJsonValue(QString::fromUtf8("_002_\U0001F600_\uFF01_")) << QStringList{"002"};
        QStringList many;
        // Padding to five digits gives Z00000 to Z04999, so their order as text is also their
        // order as numbers.
        for (int i = 0; i < 5000; ++i)
            many << QStringLiteral("Z%1").arg(i, 5, 10, QLatin1Char('0'));
        // Digits sort before Z, so with 002 and 010 in front the list is already normalized. None
        // of the Z codes is a region, so only those two bring rows.
        const QString longList =
            QStringLiteral("_002_010_") + many.join(QLatin1Char('_')) + QLatin1Char('_');
        QTest::newRow("5,000 codes, normalized")
            << longList << false << QJsonValue(longList) << QStringList{"002", "010"};
        QTest::newRow("5,000 codes, normalized, asked")
            << longList << true << null << QStringList{"002", "010"};
        // The codes run backwards from Z04999 and end in 010, 002, 002. Once sorted and freed of
        // the repeat they must equal longList.
        QTest::newRow("5,000 codes, reversed, asked")
            << QStringLiteral("_") + QStringList(many.rbegin(), many.rend()).join('_') +
                   QStringLiteral("_010_002_002_")
            << true << QJsonValue(longList) << QStringList{"002", "010"};
    }
    void byReferenceListsComeBackAsSentOrNull()
    {
        QFETCH(QString, list);
        QFETCH(bool, onlyChanged);
        QFETCH(QJsonValue, byref);
        QFETCH(QStringList, regions);
        // Built here because rpcBody and rpcCall have no place for the extra "byref" member.
        QJsonObject request{{"jsonrpc", "2.0"},
                            {"id", 1},
                            {"method", method("GetFiliAgrupFili")},
                            {"params", QJsonArray{"0000000001", list}}};
        if (onlyChanged)
            request.insert("byref", "changed");
        const QJsonObject answer =
            httpExchange(m_server->port(),
                         rpcRequest(QJsonDocument(request).toJson(QJsonDocument::Compact)))
                .json();
        // Only the first 400 bytes are shown, since an answer with 5,000 codes would flood the
        // test log.
        QVERIFY2(answer.contains("result"), QJsonDocument(answer).toJson().left(400).constData());
        // byref has one entry for each by-reference list, and this method has one. Its entry is
        // null when unchanged, not left out.
        QCOMPARE(byrefOf(answer), QJsonArray{byref});
        QStringList got = column(answer, 6);
        // Sorted because only which regions were found matters here, not the order of the rows.
        got.sort();
        QCOMPARE(got, regions);
    }

    void slowOrHalfRequestsAreCutWhileOthersAreServed_data()
    {
        // The first part is sent at once, and drip is then sent one byte at a time; an empty drip
        // means that the client falls silent after its start.
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("drip");

        QTest::newRow("request line cut") << QByteArray("POST /rpc HTT") << QByteArray();
        QTest::newRow("headers cut")
            << QByteArray("POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n")
            << QByteArray();
        QTest::newRow("body cut")
            << QByteArray(
                   "POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"")
            << QByteArray();
        // Each byte comes well within any per-read time; only a deadline for the whole
        // header stops this client.
        QTest::newRow("headers dripped")
            << QByteArray("POST /rpc HTTP/1.1\r\nX-Slow: ") << QByteArray(200, 'a');
        // At 50 ms or so per byte, 300 bytes would take about 15 seconds, far beyond the shared
        // server's body limit of one second.
        QTest::newRow("body dripped")
            << QByteArray("POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Length: 300\r\n\r\n")
            << QByteArray(300, ' ');
    }

    void slowOrHalfRequestsAreCutWhileOthersAreServed()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, drip);

        std::unique_ptr<QTcpSocket> slow = openAndSend(m_server->port(), start);
        QVERIFY(slow);
        // Another client is served while the slow one is still at it.
        QVERIFY(answersHandshake(m_server->port()));
        // The slow client must still be connected here. Otherwise the handshake above would not
        // show that both were handled at the same time.
        QCOMPARE(slow->state(), QAbstractSocket::ConnectedState);

        QElapsedTimer clock;
        clock.start();
        // Stops when the server closes the connection, when the bytes run out or after 6 seconds,
        // so that a server without a deadline makes the test fail instead of hang.
        for (qsizetype i = 0; i < drip.size() && slow->state() == QAbstractSocket::ConnectedState &&
                              clock.elapsed() < 6000;
             ++i) {
            slow->write(drip.mid(i, 1));
            slow->waitForBytesWritten(100);
            // The wait also sets the pace: with nothing to read it lasts 50 ms, which spaces the
            // bytes.
            slow->waitForReadyRead(50); // notices the server closing
        }
        // Waits for what is left of the same 6 seconds. The min keeps the result from going below
        // zero, because Qt takes -1 as waiting without end.
        if (slow->state() == QAbstractSocket::ConnectedState)
            slow->waitForDisconnected(6000 - std::min<qint64>(6000, clock.elapsed()));
        QCOMPARE(slow->state(), QAbstractSocket::UnconnectedState);
        // Whatever the slow client got is an HTTP answer with a JSON-RPC error, or nothing.
        const QByteArray got = slow->readAll();
        // The server has to say why it closes: a 408 whose body is a JSON-RPC error with the code
        // used for HTTP faults.
        QVERIFY2(got.startsWith("HTTP/1.1 408 Request Timeout"), got.constData());
        QVERIFY(got.contains("\"code\":-32003"));
        QVERIFY(answersHandshake(m_server->port()));
    }

    // GET /health follows the database: 503 while it cannot be opened, 200 once it can.
    void healthFollowsTheDatabase()
    {
        // The file does not exist yet, and the server has to start all the same. With a single
        // worker, the one that failed to open the database is also the one that must recover.
        testsupport::SuiteFixture suite(
            {{QStringLiteral("database/name"), QStringLiteral("later.sqlite")},
             {QStringLiteral("test/database"), QStringLiteral("none")},
             {QStringLiteral("appserver/workers"), 1}});
        AppServerProcess server(suite.iniPath());
        const QString failure = server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The method is a parameter, so the same path can be asked with HEAD and POST too.
        const auto health = [&server](const char *method = "GET") {
            return httpExchange(server.port(),
                                QByteArray(method) + " /health HTTP/1.1\r\nHost: x\r\n\r\n");
        };
        const HttpAnswer down = health();
        QCOMPARE(down.status, 503);
        QCOMPARE(down.json().value("status").toString(), QStringLiteral("indisponível"));
        QVERIFY2(down.json().value("message").toString().contains("banco de dados"),
                 down.body.constData());
        // The page says that the database cannot be reached but must not give away the name of its
        // file.
        QVERIFY2(!down.body.contains("later.sqlite"), down.body.constData());

        // The file appears while the server runs. The next request has to find it without a
        // restart, so the failed state must not be kept.
        QVERIFY(QFile::copy(testsupport::demoDatabase(), suite.folder() + "/later.sqlite"));
        const HttpAnswer up = health();
        QCOMPARE(up.status, 200);
        QCOMPARE(up.json().value("status").toString(), QStringLiteral("ok"));
        // A HEAD answer has no body. If its head names a length all the same, httpExchange waits
        // for the close or its deadline and still returns the status.
        QCOMPARE(health("HEAD").status, 200);
        QCOMPARE(health("POST").status, 405);
        // The JSON-RPC path is untouched by it.
        QVERIFY(answersHandshake(server.port()));
        QCOMPARE(server.stop(), 0);
    }

    // GET /metrics counts calls by method and result, their durations, and the refusals.
    void metricsMoveWithTheCalls()
    {
        // Six places are few enough to fill by hand, and the long header time keeps silent
        // connections from being closed while the test holds them.
        const std::unique_ptr<Server> server = startServer(
            QStringLiteral("QSQLITE"), {{QStringLiteral("appserver/max_connections"), 6},
                                        {QStringLiteral("appserver/header_timeout_ms"), 20000}});
        int pagesRefused = 0; // while the server has not yet seen held connections close
        const auto metrics = [&server, &pagesRefused] {
            const HttpAnswer page =
                httpExchange(server->port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
            // A refused metrics request raises the busy counter it was meant to read, so it has to
            // be added to the expected number at the end.
            pagesRefused += page.status == 503;
            if (page.status != 200 ||
                !page.head.contains("Content-Type: text/plain; version=0.0.4"))
                qWarning("no metrics page: %s", page.head.constData());
            QMap<QString, double> values;
            for (const QByteArray &line : page.body.split('\n'))
                if (!line.isEmpty() && !line.startsWith('#')) {
                    // The value follows the last space, since label texts may hold spaces too. A
                    // line such as name{result="ok"} 3 gives the key name{result="ok"} and the
                    // value 3.
                    const qsizetype space = line.lastIndexOf(' ');
                    values.insert(QString::fromUtf8(line.left(space)),
                                  line.mid(space + 1).toDouble());
                }
            return values;
        };
        const QString ok = QStringLiteral(
            "qpa_appserver_calls_total{method=\"Qpa31400.rdmRelacFornAF.GetAgrupFilial\","
            "result=\"ok\"}");
        // GetAgrupFilial takes no arguments, so calling it with one gives -32602, which is used
        // here as the result label.
        const QString wrong = QStringLiteral(
            "qpa_appserver_calls_total{method=\"Qpa31400.rdmRelacFornAF.GetAgrupFilial\","
            "result=\"-32602\"}");
        const QString count = QStringLiteral(
            "qpa_appserver_call_duration_seconds_count{method=\"Qpa31400.rdmRelacFornAF."
            "GetAgrupFilial\"}");
        // The buckets are cumulative and +Inf takes in every duration, so this one must equal the
        // count.
        const QString slowest = QStringLiteral(
            "qpa_appserver_call_duration_seconds_bucket{method=\"Qpa31400.rdmRelacFornAF."
            "GetAgrupFilial\",le=\"+Inf\"}");
        // Unknown methods share the label "outro". With names taken from clients, anyone could add
        // series without end.
        const QString unknown =
            QStringLiteral("qpa_appserver_calls_total{method=\"outro\",result=\"-32601\"}");
        const QString busy =
            QStringLiteral("qpa_appserver_refused_connections_total{reason=\"busy\"}");
        const QString notFound =
            QStringLiteral("qpa_appserver_http_refusals_total{status=\"404\"}");

        const QMap<QString, double> before = metrics();
        // The series must be there before the method's first call, so that a difference can be
        // taken and a zero is not mistaken for a missing series.
        QVERIFY2(before.contains(ok) && before.contains(count),
                 qPrintable(before.keys().join('\n')));
        QCOMPARE(before.value(QStringLiteral("qpa_appserver_workers")) > 0, true);
        for (int i = 0; i < 3; ++i)
            QVERIFY(rpcCall(server->port(), method("GetAgrupFilial"), {}).contains("result"));
        QVERIFY(rpcCall(server->port(), method("GetAgrupFilial"), {"x"}).contains("error"));
        // A client's method name is never a label of its own.
        QVERIFY(rpcCall(server->port(), method("Nothing\"} 9"), {}).contains("error"));
        // One 404 before the loop; those the loop causes are counted separately in notFoundHere.
        QCOMPARE(httpExchange(server->port(), "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n").status,
                 404);
        // Connections held until one is refused: each refusal counts, a held one's too. A
        // loaded server may not have seen the last exchange's connection close yet, and then
        // refuses the held one and serves the exchange.
        std::vector<std::unique_ptr<QTcpSocket>> holding;
        // Runs parallel to holding, so both must grow together.
        std::vector<bool> told; // whether the held connection's answer is in
        int refusals = 0;
        int notFoundHere = 0;
        // Reports the refusal of a held connection at most once: once its answer has been read,
        // told keeps later calls from counting it again.
        const auto refusedHeld = [&](size_t i, int waitMs) {
            if (told[i] || !holding[i]->waitForReadyRead(waitMs))
                return false;
            told[i] = true;
            return holding[i]->readAll().startsWith("HTTP/1.1 503");
        };
        // Ends at the first refusal; 12 is twice the limit, so a server that never refuses ends
        // the loop as well. With a limit of 6, the usual course is that six held connections fill
        // the server and the exchange after the sixth gets the 503.
        while (refusals == 0 && holding.size() < 12) {
            holding.push_back(openAndSend(server->port(), QByteArray()));
            told.push_back(false);
            QVERIFY(holding.back());
            if (refusedHeld(holding.size() - 1, 50)) {
                ++refusals;
                continue;
            }
            // This opens one more connection for a moment. A 404 means there was still room and is
            // added to the expected count; a 503 means the limit was reached.
            const int status = httpExchange(server->port(), "GET /nothing HTTP/1.1\r\n\r\n").status;
            refusals += status == 503;
            notFoundHere += status == 404;
            QVERIFY(status == 503 || status == 404);
        }
        QCOMPARE(refusals, 1);
        // The last held connection's refusal may come late on a loaded machine.
        for (size_t i = 0; i < holding.size(); ++i)
            refusals += refusedHeld(i, i + 1 == holding.size() ? 1500 : 20);
        // Gives the places back, without which the metrics page would be refused too.
        holding.clear();
        QMap<QString, double> held;
        QTRY_VERIFY_WITH_TIMEOUT(!(held = metrics()).isEmpty(), 20000);

        // The counters run for the life of the server, so only differences from the first page are
        // compared.
        QCOMPARE(held.value(ok) - before.value(ok), 3.0);
        QCOMPARE(held.value(wrong) - before.value(wrong), 1.0);
        // Three successful calls and the one with a wrong argument: refused calls are timed too.
        QCOMPARE(held.value(count) - before.value(count), 4.0);
        QCOMPARE(held.value(slowest), held.value(count));
        QCOMPARE(held.value(unknown) - before.value(unknown), 1.0);
        QCOMPARE(held.value(notFound) - before.value(notFound), 1.0 + notFoundHere);
        // Each 503 seen by this test must be counted once, whether it went to a held connection,
        // to an exchange or to a metrics request.
        QCOMPARE(held.value(busy) - before.value(busy), double(refusals + pagesRefused));
        // The connection that fetches the page is open while the page is written, so the gauge
        // cannot be zero.
        QVERIFY(held.value(QStringLiteral("qpa_appserver_open_connections")) >= 1);
        for (const QString &key : held.keys())
            QVERIFY2(!key.contains(QLatin1String("Nothing")), qPrintable(key));
    }

    void idleConnectionsAreClosed()
    {
        // Nothing is sent, so the server alone can end this connection. The shared server's limits
        // are one second, and 6 seconds leave room for a slow machine.
        std::unique_ptr<QTcpSocket> idle = openAndSend(m_server->port(), QByteArray());
        QVERIFY(idle);
        QVERIFY(idle->waitForDisconnected(6000));
        QVERIFY(answersHandshake(m_server->port()));
    }

    void serverAtItsConnectionLimitSaysItIsBusy()
    {
        // The long header time keeps the server from closing the two silent connections before the
        // third client has been tried.
        const std::unique_ptr<Server> server = startServer(
            QStringLiteral("QSQLITE"), {{QStringLiteral("appserver/max_connections"), 2},
                                        {QStringLiteral("appserver/header_timeout_ms"), 20000}});
        // Both are held by workers that wait for their requests: no answer, still open. Until
        // the server has seen the start-up handshake's connection close, one of them is
        // refused instead; a loaded machine may take a while.
        std::unique_ptr<QTcpSocket> first, second;
        // Opens both connections again and says whether both were accepted. A refused one shows
        // within 200 ms through bytes to read or a closed socket.
        const auto bothHeld = [&] {
            first = openAndSend(server->port(), QByteArray());
            second = openAndSend(server->port(), QByteArray());
            if (!first || !second)
                return false;
            for (QTcpSocket *held : {first.get(), second.get()})
                if (held->waitForReadyRead(200) || held->state() != QAbstractSocket::ConnectedState)
                    return false;
            return true;
        };
        QElapsedTimer waited;
        waited.start();
        bool held = bothHeld();
        while (!held && waited.elapsed() < 20000) {
            // Both are given up before the next try; a single one kept would still take a place
            // and could get the new ones refused.
            first.reset();
            second.reset();
            QThread::msleep(200);
            held = bothHeld();
        }
        QVERIFY(held);

        const HttpAnswer busy = httpExchange(
            server->port(), rpcRequest(rpcBody(QStringLiteral("rpc.handshake"), {ServerName})));
        // Even a server without a free worker answers in JSON-RPC form, with a code of its own
        // that lets a client tell a busy server from a wrong request.
        QCOMPARE(busy.status, 503);
        QCOMPARE(busy.json().value("error").toObject().value("code").toInt(), -32001);

        first.reset();
        second.reset();
        // Under load the server may take a while to notice the two closes. Each refused try
        // costs the server a connection too, so the tries are spaced.
        waited.restart();
        bool served = answersHandshake(server->port());
        while (!served && waited.elapsed() < 30000) {
            QThread::msleep(250);
            served = answersHandshake(server->port());
        }
        QVERIFY(served);
    }

    void everyJsonTestSuiteFileGetsAnAnswer_data()
    {
        QTest::addColumn<QString>("file");
        // The folder comes from the build as a macro.
        const QDir dir(QStringLiteral(QPA_JSON_TEST_SUITE));
        const QStringList files =
            dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        // A wrong folder would give an empty list and leave nothing to test, so the size shows
        // that the files were found.
        QVERIFY(files.size() > 300);
        for (const QString &f : files)
            QTest::newRow(qPrintable(f)) << dir.filePath(f);
    }

    void everyJsonTestSuiteFileGetsAnAnswer()
    {
        QFETCH(QString, file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Read as bytes and sent unchanged, because some of the files are deliberately not valid
        // text.
        const QByteArray body = f.readAll();
        const HttpAnswer answer = httpExchange(m_server->port(), rpcRequest(body));
        QCOMPARE(answer.status, 200);
        const QJsonObject json = answer.json();
        QCOMPARE(json.value("jsonrpc").toString(), QStringLiteral("2.0"));
        // Whatever the file holds, the answer itself must be sound JSON with a message in it.
        QVERIFY(json.value("error").toObject().value("message").isString());
        const int code = json.value("error").toObject().value("code").toInt();
        // The first letter of the name is the suite's verdict: y_ must parse, n_ must not, and i_
        // is left to the parser. For i_ files, a body that does not survive the trip through
        // QString and back, such as one with broken UTF-8, still has to give the parse error.
        const QString name = QFileInfo(file).fileName();
        // None of them is a request: valid JSON is an invalid request, anything else a parse
        // error; invalid UTF-8 is not JSON.
        if (name.startsWith(QLatin1String("y_")))
            QCOMPARE(code, -32600);
        else if (name.startsWith(QLatin1String("n_")) || QString::fromUtf8(body).toUtf8() != body)
            QCOMPARE(code, -32700);
        else
            QVERIFY2(code == -32700 || code == -32600, qPrintable(QString::number(code)));
        QVERIFY(answersHandshake(m_server->port()));
    }

    void databaseFailureIsAReadableError_data()
    {
        // SQLite opens an empty file as a database without tables, so one row fails when the
        // statement runs and the other already when the database is opened.
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QString>("logHas");
        QTest::newRow("database without the tables") << true << "no such table";
        QTest::newRow("database file missing") << false << "não existe";
    }

    void databaseFailureIsAReadableError()
    {
        QFETCH(bool, fileExists);
        QFETCH(QString, logHas);

        testsupport::SuiteFixture suite(
            {{QStringLiteral("database/name"), QStringLiteral("empty.sqlite")},
             {QStringLiteral("test/database"), QStringLiteral("none")}});
        // Opening for writing is enough to create the file with no bytes in it.
        if (fileExists) {
            QFile empty(suite.folder() + QStringLiteral("/empty.sqlite"));
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        AppServerProcess server(suite.iniPath());
        const QString failure = server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        for (int i = 0; i < 2; ++i) { // and again, after the failure
            const QJsonObject answer = rpcCall(server.port(), method("GetAgrupFilial"), {});
            const QJsonObject error = answer.value("error").toObject();
            QCOMPARE(error.value("code").toInt(), -32000);
            const QString message = error.value("message").toString();
            // The text breaks off inside a word so that different endings of the message pass.
            QVERIFY2(message.startsWith(QStringLiteral("O servidor de aplicação não consegu")),
                     qPrintable(message));
            // The client must learn neither the table, the statement, the kind of database nor its
            // file; "empty" is part of the file name used here.
            for (const char *leak : {"AGRUPFILIAL", "SELECT", "table", "sqlite", "empty"})
                QVERIFY2(!message.contains(QLatin1String(leak), Qt::CaseInsensitive),
                         qPrintable(message));
        }
        QVERIFY(answersHandshake(server.port()));
        // The administrator learns the driver's reason from the log.
        QVERIFY2(server.log().contains(logHas), qPrintable(server.log()));
    }

    // Workers keep their statements prepared between requests: a change of the rows, a
    // table dropped and made again under a running server, each call sees the database as
    // it is then, on every worker.
    void keptStatementsFollowTheDatabase()
    {
        // This server has its own suite folder and so its own copy of the rows. Dropping a table
        // here does not reach the shared server.
        const std::unique_ptr<Server> server =
            startServer(QStringLiteral("QSQLITE"), {{QStringLiteral("appserver/workers"), 3}});
        const QString path = server->suite->folder() + QStringLiteral("/fixture.sqlite");
        // The grouping codes as one call sees them. An error answer gives an empty list, so a
        // missing code alone does not prove that the call worked.
        const auto groupings = [&server] {
            return column(rpcCall(server->port(), method("GetAgrupFilial"), {}), 0);
        };
        // Enough calls, each on a connection of its own, to reach every worker.
        const auto everyWorkerSees = [&](const QString &code, bool present) -> QString {
            // Nine calls are three for each worker when they are spread evenly. The text returned
            // names the first call that saw the wrong state, and is empty when all agreed.
            for (int i = 0; i < 9; ++i)
                if (groupings().contains(code) != present)
                    return QStringLiteral("call %1: %2 %3")
                        .arg(i)
                        .arg(code)
                        .arg(present ? QStringLiteral("missing") : QStringLiteral("still there"));
            return {};
        };
        // This first round makes the workers run the statement before anything changes; otherwise
        // the later rounds would not test one that was kept.
        QString failure = everyWorkerSees(QStringLiteral("NEWGROUP"), false);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        {
            // The change comes from a connection of the test's own, as from another program. The
            // block ends before removeDatabase so that db and q are gone by then.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("kept"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral(
                "INSERT INTO AGRUPFILIAL (CDGRUPFILI, NMGRUPFILI) VALUES ('NEWGROUP', 'Nova')")));
            failure = everyWorkerSees(QStringLiteral("NEWGROUP"), true);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));

            // Keeps the rows aside, because they are needed again for the new table.
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE SAVED AS SELECT * FROM AGRUPFILIAL")));
            QVERIFY(q.exec(QStringLiteral("DROP TABLE AGRUPFILIAL")));
            // Twice as many calls as workers. Each must fail with the database error, not answer
            // from a statement prepared for the dropped table.
            for (int i = 0; i < 6; ++i) {
                const QJsonObject answer = rpcCall(server->port(), method("GetAgrupFilial"), {});
                QCOMPARE(answer.value("error").toObject().value("code").toInt(), -32000);
            }
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE AGRUPFILIAL (CDGRUPFILI VARCHAR(10), "
                                          "NMGRUPFILI VARCHAR(40))")));
            // NEWGROUP is left out, so its absence afterwards shows that the workers read the new
            // table and not the old rows.
            QVERIFY(q.exec(QStringLiteral(
                "INSERT INTO AGRUPFILIAL SELECT * FROM SAVED WHERE CDGRUPFILI <> 'NEWGROUP'")));
            // Ends the statement before the connection is closed, so that it holds nothing open.
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("kept"));
        failure = everyWorkerSees(QStringLiteral("NEWGROUP"), false);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Needed because the round above only looks for a missing code, which failed calls would
        // satisfy too.
        QVERIFY(!groupings().isEmpty());
    }

    // A server with a loop for every core it may use keeps each loop on one core of its
    // own; given fewer or more workers than cores, it leaves every thread free to move.
    void loopsStayOnTheCoresTheServerMayUse_data()
    {
        QTest::addColumn<int>("workers"); // 0: the default
        QTest::addColumn<int>("expectedWorkers");
        QTest::addColumn<bool>("pinned");
        // The test leaves the server two cores, so the default is two workers however many cores
        // the machine has.
        QTest::newRow("default, one per usable core") << 0 << 2 << true;
        QTest::newRow("fewer than the cores") << 1 << 1 << false;
        QTest::newRow("more than the cores") << 3 << 3 << false;
    }

    void loopsStayOnTheCoresTheServerMayUse()
    {
        QFETCH(int, workers);
        QFETCH(int, expectedWorkers);
        QFETCH(bool, pinned);
        cpu_set_t own;
        // Keeps the test's own set of cores so that it can be put back after the start.
        QCOMPARE(sched_getaffinity(0, sizeof own, &own), 0);
        QList<int> cpus;
        // Takes the first two cores this process may use. They need not be 0 and 1, for example in
        // a container.
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &own))
                cpus << cpu;
        if (cpus.size() < 2)
            QSKIP("needs two cores");

        // The server inherits the cores of the thread that starts it, as under taskset.
        cpu_set_t two;
        CPU_ZERO(&two);
        CPU_SET(cpus[0], &two);
        CPU_SET(cpus[1], &two);
        // The 0 means the calling thread. The child gets its set when it is started, so this must
        // happen before startServer.
        QCOMPARE(sched_setaffinity(0, sizeof two, &two), 0);
        QMap<QString, QVariant> settings;
        if (workers > 0)
            settings[QStringLiteral("appserver/workers")] = workers;
        const std::unique_ptr<Server> server = startServer(QStringLiteral("QSQLITE"), settings);
        // Put back at once, so that the rest of the test is not confined to two cores; the running
        // server keeps the two it was started with.
        sched_setaffinity(0, sizeof own, &own);
        QVERIFY(server->process->running());
        QVERIFY2(server->process->log().contains(QStringLiteral("%1 workers").arg(expectedWorkers)),
                 qPrintable(server->process->log()));

        // The cores each thread may run on: "3" for one core, "0-1" or "0,2" for more.
        QStringList single;
        // Linux lists each thread of a process as a folder here, with a status file of its own.
        const QString tasks = QStringLiteral("/proc/%1/task").arg(server->process->processId());
        const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // There must be at least one thread besides the workers; fewer would mean that the folder
        // was not read properly.
        QVERIFY(ids.size() > expectedWorkers);
        for (const QString &id : ids) {
            QFile status(tasks + QLatin1Char('/') + id + QStringLiteral("/status"));
            QVERIFY(status.open(QIODevice::ReadOnly));
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("Cpus_allowed_list:")) {
                    // "Cpus_allowed_list:" is 18 characters long, so the list of cores starts
                    // there, after a tab.
                    const QString list = QString::fromLatin1(line.mid(18)).trimmed();
                    // A list with neither a range nor a comma names a single core, which marks a
                    // pinned thread.
                    if (!list.contains(QLatin1Char('-')) && !list.contains(QLatin1Char(',')))
                        single << list;
                }
        }
        single.sort();
        // When pinned, exactly two threads have a single core, a different one each. Otherwise no
        // thread may be tied to one, the main thread included.
        const QStringList expected =
            pinned ? QStringList{QString::number(cpus[0]), QString::number(cpus[1])}
                   : QStringList{};
        QCOMPARE(single, expected);
        QCOMPARE(rpcCall(server->port(), method("GetAgrupFilial"), {}).contains("result"), true);
    }

    void logsOneLinePerRequestWithoutSecretsOrArguments()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // SQLite asks for no password, but the server is given one all the same, so the log can be
        // searched for it.
        env.insert(QStringLiteral("QPA_TEST_DB_PASSWORD"), QStringLiteral("pw-Xq81-secret"));
        const std::unique_ptr<Server> server = startServer(
            QStringLiteral("QSQLITE"),
            {{QStringLiteral("database/password_env"), QStringLiteral("QPA_TEST_DB_PASSWORD")}},
            env);

        // The buyer code is a marker text that the log must not contain. It matches no buyer, so
        // the call succeeds without rows.
        const QJsonObject ok = rpcCall(server->port(), method("GetApuracao"),
                                       apuracaoArgs("_BUYER-Mariana-1975_", "0001"));
        QVERIFY(ok.contains("result"));
        // One argument too many, again with the marker, to show that an error line does not quote
        // the arguments either.
        const QJsonObject refused =
            rpcCall(server->port(), method("GetParaSupri"), {"Branch-of-Mariana", "x"});
        QVERIFY(refused.contains("error"));
        // The marker now stands in the path, which must stay out of the log for refused HTTP
        // requests as well.
        QCOMPARE(httpExchange(server->port(), "GET /secret-path-Mariana HTTP/1.1\r\n\r\n").status,
                 404);

        const QString log = server->process->log();
        const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList requestLines;
        for (const QString &line : lines)
            if (line.contains(QLatin1String(" status=")))
                requestLines << line;
        // The start-up handshake, the three requests.
        QCOMPARE(requestLines.size(), 4);
        QVERIFY(requestLines.at(1).contains(
            QLatin1String("Qpa31400.rdmRelacFornAF.GetApuracao status=200")));
        QVERIFY(requestLines.at(1).endsWith(QLatin1String(" ok")));
        QVERIFY(requestLines.at(2).contains(QLatin1String("GetParaSupri status=200")));
        QVERIFY(requestLines.at(2).contains(QLatin1String("error -32602")));
        QVERIFY(requestLines.at(3).contains(QLatin1String("status=404")));
        // Searches the whole log and not only the request lines, so start-up messages are covered
        // too.
        QVERIFY2(!log.contains(QLatin1String("Mariana")), qPrintable(log));
        QVERIFY2(!log.contains(QLatin1String("pw-Xq81-secret")), qPrintable(log));
    }

    // A method name is the client's text in the log: nothing in it may end the line, start
    // a fake one or turn the text around; the start-up warning passes the same way.
    void logEscapesWhatIsNotPrintable()
    {
        // Holds a line feed and a carriage return, other characters that viewers take as line
        // ends, marks that reverse or isolate text, a bell and a backslash. The part after the
        // line feed imitates a real log line.
        const QString hostile =
            QString::fromUtf16(u"Get\nqpa-appserver: fake "
                               u"line\r\u0085NEL\u2028LS\u2029PS\u202eRLO\u2066\u200f\u0007\\");
        // A database whose name holds the same characters cannot be opened: the warning
        // at start names it.
        testsupport::SuiteFixture suite(
            {{QStringLiteral("database/name"), QStringLiteral("missing/\u2028\u202e/x.sqlite")},
             {QStringLiteral("test/database"), QStringLiteral("none")}});
        AppServerProcess server(suite.iniPath());
        // A database that cannot be opened is only warned about; the server still starts and
        // answers the handshake.
        QVERIFY(server.start().isEmpty());
        const QJsonObject answer = rpcCall(server.port(), hostile, {});
        QCOMPARE(answer.value("error").toObject().value("code").toInt(), -32601);

        const QString log = server.log();
        // The line feed is not in this list because it rightly separates the log's own lines; the
        // checks on single lines below cover it.
        for (const char16_t c :
             {u'\r', u'\u0085', u'\u2028', u'\u2029', u'\u202e', u'\u2066', u'\u200f', u'\u0007'})
            QVERIFY2(!log.contains(QChar(c)), qPrintable(QString::number(uint(c), 16)));
        QVERIFY2(log.contains(QLatin1String("warning:")), qPrintable(log));
        QVERIFY2(log.contains(QLatin1String("\\u{2028}\\u{202e}")), qPrintable(log));
        const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The imitated line would start with this prefix too, so this check alone does not find
        // it. The one further down does, by asking for the escaped line feed inside the request
        // line itself.
        for (const QString &line : lines)
            QVERIFY2(line.startsWith(QLatin1String("qpa-appserver: ")), qPrintable(line));
        QString requestLine;
        for (const QString &line : lines)
            if (line.contains(QLatin1String("status=200")) && line.contains(QLatin1String("Get")))
                requestLine = line;
        QVERIFY2(requestLine.contains(QLatin1String(
                     "Get\\u{000a}qpa-appserver: fake line\\u{000d}\\u{0085}NEL\\u{2028}LS")),
                 qPrintable(requestLine));
        QVERIFY2(requestLine.contains(QLatin1String("\\u{0007}\\\\ status=200")),
                 qPrintable(requestLine));
    }

    void refusesToStartWithoutItsPassword()
    {
        testsupport::SuiteFixture suite({{QStringLiteral("database/password_env"),
                                          QStringLiteral("QPA_TEST_UNSET_PASSWORD_VARIABLE")}});
        AppServerProcess server(suite.iniPath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The test's own environment is passed on, so the variable is removed in case it happens
        // to be set there.
        env.remove(QStringLiteral("QPA_TEST_UNSET_PASSWORD_VARIABLE"));
        server.setEnvironment(env);
        QVERIFY(!server.start().isEmpty());
        // The server has ended by itself, so stop() sends no signal and returns the exit code: 2
        // for a configuration it refuses.
        QCOMPARE(server.stop(), 2);
        QVERIFY2(
            server.log().contains(QStringLiteral("QPA_TEST_UNSET_PASSWORD_VARIABLE, com a senha do "
                                                 "banco de dados, não está definida")),
            qPrintable(server.log()));
    }

    // A password in the configuration stops the server before anything else, naming the
    // file and the line; the password itself goes nowhere.
    void refusesAPasswordLineNamingIt_data()
    {
        QTest::addColumn<QByteArray>("ini");
        // Counted from 1, as an editor shows it; 0 where no refusal is expected.
        QTest::addColumn<int>("line");
        QTest::addColumn<bool>("refused");
        const QByteArray db = "[database]\ndriver=QSQLITE\nname=x.sqlite\n";
        QTest::newRow("database section") << db + "password=Segredo-77\n" << 4 << true;
        QTest::newRow("another section, blanks and capitals")
            << db + "[replica]\nhost=127.0.0.1\n  Password = Segredo-77\n"
            << 6 << true;
        QTest::newRow("section in the key") << "database/password=Segredo-77\n" + db << 1 << true;
        QTest::newRow("empty value") << db + "password=\n" << 4 << true;
        QTest::newRow("comment") << db + "; password=Segredo-77\n# password=Segredo-77\n"
                                 << 0 << false;
        // The key only starts like password and names a file, so it must be let through.
        QTest::newRow("password_file") << db + "password_file=pw\n" << 0 << false;
    }

    void refusesAPasswordLineNamingIt()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, line);
        QFETCH(bool, refused);
        // The file is written by hand because line numbers, spaces and comments have to be exactly
        // as given.
        QTemporaryDir dir;
        const QString path = dir.filePath("suite.ini");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
        AppServerProcess server(path);
        const QString failure = server.start();
        // Such a file may still fail to start a server for other reasons, so only the absence of
        // the password message is checked, not a successful start.
        if (!refused) {
            // Whatever else stops it, it is not a password line.
            QVERIFY2(!server.log().contains("senha na linha"), qPrintable(server.log()));
            return;
        }
        QVERIFY(!failure.isEmpty());
        // The same exit code as for a missing password variable.
        QCOMPARE(server.stop(), 2);
        const QString log = server.log();
        // The path is expected in absolute form, so the administrator can find the file whatever
        // folder the server was started in.
        QVERIFY2(log.contains(QStringLiteral("%1 traz uma senha na linha %2 (password=)")
                                  .arg(QFileInfo(path).absoluteFilePath())
                                  .arg(line)),
                 qPrintable(log));
        QVERIFY2(!log.contains("Segredo"), qPrintable(log));
    }

    void stopsCleanlyOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void stopsCleanlyOnSignal()
    {
        QFETCH(int, signal);
        // The three limits of 30 seconds take the ordinary time-outs out of play. Within the
        // test's own waits, only the signal and the drain time of 1.5 seconds can then close a
        // connection.
        const std::unique_ptr<Server> server = startServer(
            QStringLiteral("QSQLITE"), {{QStringLiteral("appserver/header_timeout_ms"), 30000},
                                        {QStringLiteral("appserver/body_timeout_ms"), 30000},
                                        {QStringLiteral("appserver/keepalive_ms"), 30000},
                                        {QStringLiteral("appserver/drain_ms"), 1500}});
        // A kept-alive connection between requests and a request halfway in.
        std::unique_ptr<QTcpSocket> kept = openAndSend(
            server->port(), rpcRequest(rpcBody(QStringLiteral("rpc.handshake"), {ServerName})));
        // Waiting for the answer makes sure that this connection really is between two requests;
        // reading it empties the socket.
        QVERIFY(kept && kept->waitForReadyRead(3000));
        kept->readAll();
        // One byte of the 50 announced, so the server has to wait for the rest of the body.
        std::unique_ptr<QTcpSocket> half =
            openAndSend(server->port(), "POST /rpc HTTP/1.1\r\nContent-Length: 50\r\n\r\n{");
        QVERIFY(half);
        // Gives the server time to read the beginning of the request, so that it counts as begun
        // when the signal arrives.
        QThread::msleep(100);

        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(server->process->processId()), signal);
        // The kept connection, between two requests, closes at once ...
        QVERIFY(kept->waitForDisconnected(1000) ||
                kept->state() == QAbstractSocket::UnconnectedState);
        // Well below the drain time of 1500 ms, so an idle connection cannot have been held until
        // the drain ended.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // ... the request that never ends is told to come again at the drain time, ...
        QVERIFY(half->waitForDisconnected(5000) ||
                half->state() == QAbstractSocket::UnconnectedState);
        const QByteArray told = half->readAll();
        // The client gets the same code as from a busy server, and a hint to try again after one
        // second.
        QVERIFY2(told.startsWith("HTTP/1.1 503") && told.contains("Retry-After: 1") &&
                     told.contains("\"code\":-32001"),
                 told.constData());
        // The lower bound shows that the request was given its drain time. It is 100 ms short of
        // the 1500 to allow for small differences between the clocks.
        QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
        // ... and the server is gone.
        QCOMPARE(server->process->stop(signal, 5000), 0);
        // stop() has collected the last output, so the closing line is in the log by now.
        QVERIFY2(server->process->log().contains(QLatin1String("stopped")),
                 qPrintable(server->process->log()));
    }

private:
    // One server per driver, started on first use; none when the backend is missing.
    Server *serverFor(const QString &driver, QString *why)
    {
        // The shared server already serves the same rows, so SQLite needs no second one.
        if (driver == QLatin1String("QSQLITE"))
            return m_server.get();
        // Creates an empty entry on first use. When the backend is missing it stays empty, so each
        // further row tries again and gets the reason in why.
        std::unique_ptr<Server> &s = m_backends[driver];
        if (!s)
            s = startServer(driver, {}, QProcessEnvironment::systemEnvironment(), why);
        // The map keeps ownership, so the pointer is valid as long as the test object; callers
        // must not delete it.
        return s.get();
    }
    std::map<QString, std::unique_ptr<Server>> m_backends;
};

// Sockets, processes and SQL drivers need only a core application, so the tests run without a
// display. The .moc file is included because the Q_OBJECT class is declared in a source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_AppServer)
#include "tst_appserver.moc"
