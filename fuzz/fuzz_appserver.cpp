// Any request body, as the application server answers it: one JSON-RPC 2.0 response object,
// or no body at all for a notification; never a crash. The methods run for real over the small demo
// data in an SQLite file.
#include "fuzzcheck.h"

#include "appserver/dispatcher.h"
#include "appserver/rdmrelacfornaf.h"
#include "platform/core/jsontext.h"
#include "platform/core/strictjson.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "schema/demodata/demodata.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Points to the static dispatcher in LLVMFuzzerInitialize, which libFuzzer calls once before the
// first input. The same dispatcher and database then serve all inputs of the process.
Dispatcher *g_dispatcher = nullptr;

void makeDemoDatabase(const QString &file)
{
    {
        // The inner block destroys this handle before removeDatabase runs; Qt warns about a
        // connection still in use if a QSqlDatabase copy is alive at that point.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("demo"));
        db.setDatabaseName(file);
        if (!db.open()) {
            std::fprintf(stderr, "fuzz_appserver: cannot create %s\n", qPrintable(file));
            std::exit(1);
        }
        // A failed setup ends the process with a message and status 1, so it is not mistaken for a
        // finding about some input.
        try {
            demodata::createSchema(db);
            demodata::fill(db, demodata::Size::Small);
        } catch (const Exception &e) {
            std::fprintf(stderr, "fuzz_appserver: %s\n", qPrintable(e.Message()));
            std::exit(1);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("demo"));
}

} // namespace

// The order matters: the application object exists before the SQL driver is used, and database and
// configuration exist before they are loaded. The statics must outlive this call; the temporary
// folder in particular deletes its files when destroyed.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir folder;
    const QString ini = folder.filePath(QStringLiteral("suite.ini"));
    makeDemoDatabase(folder.filePath(QStringLiteral("demo.sqlite")));
    QFile config(ini);
    if (!config.open(QIODevice::WriteOnly) ||
        config.write("[database]\ndriver=QSQLITE\nname=demo.sqlite\n") < 0)
        std::exit(1);
    // Closing flushes the buffered text, so that load reads the complete file.
    config.close();
    SuiteConfig::instance().load(ini);
    static Dispatcher dispatcher;
    dispatcher.publish(makeRdmRelacFornAF());
    g_dispatcher = &dispatcher;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const Dispatcher::Answer answer = g_dispatcher->handle(body);
    FUZZ_REQUIRE(!answer.outcome.isEmpty(), body);
    // The reverse is covered further down: an answer with a body must have the outcome "ok" or
    // "error" with its code, so "notification" fails there.
    if (answer.body.isEmpty()) {
        FUZZ_REQUIRE(answer.outcome == QLatin1String("notification"), body);
        return 0;
    }
    // The answer itself is strict JSON, whatever the request held; its id is the request's
    // as written, a number of any size among them, which the reader is given as a 0.
    QByteArray checked = answer.body;
    // The view points into answer.body, which gives the offset for the replacement in the copy.
    // With {"jsonrpc":"2.0","id":1e999, at the start, the view begins at offset 22 and is 5 long,
    // and checked gets "id":0. Strings and null start with neither a minus nor a digit and stay as
    // they are.
    const QByteArrayView written = jsontext::memberText(answer.body, 1);
    if (!written.isEmpty() &&
        (written.front() == '-' || (written.front() >= '0' && written.front() <= '9')))
        checked.replace(written.data() - answer.body.constData(), written.size(), "0");
    QJsonValue parsed;
    try {
        parsed = strictjson::parse(checked);
    } catch (const Exception &) {
        // A negated string literal is always false, so reaching this line always reports, with the
        // literal as the message.
        FUZZ_REQUIRE(!"the answer is strict JSON", answer.body);
    }
    FUZZ_REQUIRE(parsed.isObject(), answer.body);
    const QJsonObject response = parsed.toObject();
    FUZZ_REQUIRE(response.value(QLatin1String("jsonrpc")) == QLatin1String("2.0"), body);
    FUZZ_REQUIRE(response.contains(QLatin1String("id")), body);
    const QJsonValue id = response.value(QLatin1String("id"));
    FUZZ_REQUIRE(id.isNull() || id.isString() || id.isDouble(), body);
    const bool isResult = response.contains(QLatin1String("result"));
    // Comparing the two flags with != demands exactly one of result and error. Together with
    // jsonrpc and id that makes three members, so the size check below rules out any extra one.
    FUZZ_REQUIRE(isResult != response.contains(QLatin1String("error")), body);
    FUZZ_REQUIRE(response.size() == 3, body);
    if (isResult) {
        FUZZ_REQUIRE(answer.outcome == QLatin1String("ok"), body);
        // toObject gives an empty object for a value of another type, so a result that is no
        // object fails the next two checks.
        const QJsonObject result = response.value(QLatin1String("result")).toObject();
        FUZZ_REQUIRE(result.value(QLatin1String("byref")).isArray(), body);
        FUZZ_REQUIRE(result.value(QLatin1String("reply")).isObject(), body);
    } else {
        const QJsonObject failure = response.value(QLatin1String("error")).toObject();
        const QJsonValue code = failure.value(QLatin1String("code"));
        // toInt returns 0 for a fractional number, which falls outside the range and fails. A code
        // of -32601 passes and requires the outcome "error -32601".
        FUZZ_REQUIRE(code.isDouble() && code.toInt() <= -32000 && code.toInt() >= -32768, body);
        FUZZ_REQUIRE(answer.outcome == QStringLiteral("error %1").arg(code.toInt()), body);
        FUZZ_REQUIRE(!failure.value(QLatin1String("message")).toString().isEmpty(), body);
    }
    return 0;
}
