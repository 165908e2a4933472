// Opens each lookup query on an SQLite suite database and compares the time with running
// the same SQL text through the SQLite C API directly; then times the data source that a
// picker reads. Prints ratios (ours / C API): the cost of the query component.
#include "benchsupport.h"
#include "data/lookupqueries.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/datasource.h"
#include "platform/db/dbgeral.h"
#include "platform/db/sqliteroutines.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <sqlite3.h>
#include <vector>

namespace {

// The query is the object name under which run() finds the component. Parameter names are given
// without the colon, which runDirect adds for the C API.
struct Case
{
    const char *label;
    const char *query;
    QList<QPair<QString, QString>> params; // a null text is bound as Null
};

// Keeps the reads of the timed loops from being optimised away.
volatile qint64 g_sink = 0;

using bench::medianMs;

// Prepares, binds, steps through every row and reads every column as text: what a client
// needs at the least to have the rows.
qint64 runDirect(sqlite3 *db, const QString &sql, const QList<QPair<QString, QString>> &params,
                 int *rows)
{
    // Preparing and finalizing are part of the time, so each round pays for the statement anew.
    QElapsedTimer t;
    t.start();
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
        throw Exception(
            QStringLiteral("C API prepare: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    for (const auto &p : params) {
        const int index =
            sqlite3_bind_parameter_index(stmt, (QLatin1Char(':') + p.first).toUtf8().constData());
        // Index 0 means that the SQL text has no parameter of that name; there is nothing to bind.
        if (index == 0)
            continue;
        // A null QString and an empty one differ here: the empty one is bound as a text of length
        // 0.
        if (p.second.isNull()) {
            sqlite3_bind_null(stmt, index);
        } else {
            const QByteArray v = p.second.toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because v is gone
            // at the end of this block, before the first step.
            sqlite3_bind_text(stmt, index, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        }
    }
    const int columns = sqlite3_column_count(stmt);
    qint64 bytes = 0;
    int n = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            const unsigned char *value = sqlite3_column_text(stmt, c);
            // A NULL column gives a null pointer and counts 0. The length is asked for after the
            // text, so it is that of the UTF-8 form.
            bytes += value ? sqlite3_column_bytes(stmt, c) : 0;
        }
        ++n;
    }
    // The loop also ends on an error; only SQLITE_DONE means that all rows were read.
    if (rc != SQLITE_DONE)
        throw Exception(
            QStringLiteral("C API step: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    sqlite3_finalize(stmt);
    const qint64 elapsed = t.nsecsElapsed();
    g_sink = g_sink + bytes;
    *rows = n;
    return elapsed;
}

// The counterpart of runDirect through the component: closing, setting the parameters, opening and
// fetching are all timed.
qint64 runOurs(TADOIBQuery *q, const QList<QPair<QString, QString>> &params, int *rows)
{
    QElapsedTimer t;
    t.start();
    // The query is still open from the round before, so it is closed before its parameters change
    // and Open runs it again.
    q->Close();
    for (const auto &p : params) {
        // Clear leaves the parameter Null, matching sqlite3_bind_null in the direct run; otherwise
        // the two could find different rows.
        if (p.second.isNull())
            q->ParamByName(p.first)->Clear();
        else
            q->ParamByName(p.first)->SetAsString(p.second);
    }
    q->Open();
    // Every row, as the C API run reads them: Open alone reads only the first ones.
    q->Query()->fetchAll();
    const qint64 elapsed = t.nsecsElapsed();
    *rows = q->Query()->RecordCount();
    return elapsed;
}

int run(const QCommandLineParser &args)
{
    SuiteConfig::instance().load(args.value(QStringLiteral("config")));
    if (TdtmDBGeral::configuredDriver() != QLatin1String("QSQLITE"))
        throw Exception(QStringLiteral(
            "the benchmark compares with the SQLite C API: give an SQLite configuration"));
    const int rounds = std::max(1, args.value(QStringLiteral("rounds")).toInt());
    const QByteArray file =
        SuiteConfig::instance().pathValue(QStringLiteral("database/name")).toUtf8();

    // A second, read-only connection to the file the components use, so both sides read the same
    // data but do not share a page cache.
    sqlite3 *direct = nullptr;
    if (sqlite3_open_v2(file.constData(), &direct, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw Exception(
            QStringLiteral("cannot open %1 with the C API").arg(QString::fromUtf8(file)));
    // Functions added to SQLite belong to one connection. Without this step, a lookup that calls
    // one of the suite's routines could not be prepared on the direct connection.
    registerSqliteRoutines(direct);

    // The parent of the queries and data sources, which are found through it by name and destroyed
    // with it when run() ends.
    QObject owner;
    CreateLookupQueries(&owner);
    const QString null;
    // The branches query appears twice: once with T in both parameters, and once with a list of
    // three codes, 001, 003 and 007, and a Null.
    const QList<Case> cases = {
        {"regions", "qryRegiao", {}},
        {"buyers", "qryComprador", {}},
        {"suppliers", "qryFornecedor", {}},
        {"subgroups of a group",
         "qrySubGrupo",
         {{QStringLiteral("P_CDGRUPPROD"), QStringLiteral("0000000001")}}},
        {"branches, all regions",
         "qryFilial",
         {{QStringLiteral("P_CDREGIAO"), QStringLiteral("T")},
          {QStringLiteral("P_TCDREGIAO"), QStringLiteral("T")}}},
        {"branches, region list",
         "qryFilial",
         {{QStringLiteral("P_CDREGIAO"), QStringLiteral("_001_003_007_")},
          {QStringLiteral("P_TCDREGIAO"), null}}},
        {"products", "qryProduto", {}},
        {"central branch", "qryCentCmp", {{QStringLiteral("P_CDFILIAL"), QStringLiteral("0002")}}},
    };

    QTextStream out(stdout);
    out << "database: " << QString::fromUtf8(file) << ", median of " << rounds
        << " rounds (least-most), a ratio the median of the rounds' ratios\n\n";
    out << QStringLiteral("%1 %2 %3 %4 %5\n")
               .arg(QStringLiteral("lookup"), -24)
               .arg(QStringLiteral("rows"), 8)
               .arg(QStringLiteral("open ms"), 26)
               .arg(QStringLiteral("C API ms"), 26)
               .arg(QStringLiteral("ratio"), 18);
    const QString only = args.value(QStringLiteral("lookup"));
    for (const Case &c : cases) {
        // The label has to match exactly. Skipping affects only the lookups; the data source part
        // further down still runs.
        if (!only.isEmpty() && only != QLatin1String(c.label))
            continue;
        auto *q = owner.findChild<TADOIBQuery *>(QLatin1String(c.query));
        // The text is taken from the component, so both sides run the same SQL.
        const QString sql = q->RunningSQL().join(QLatin1Char('\n'));
        std::vector<qint64> ours, theirs;
        int rowsOurs = 0, rowsDirect = 0;
        runOurs(q, c.params, &rowsOurs); // warm the page cache and the plan
        runDirect(direct, sql, c.params, &rowsDirect);
        // The two ways alternate, so each round gives a pair of times taken close together, from
        // which its ratio is formed.
        for (int r = 0; r < rounds; ++r) {
            ours.push_back(runOurs(q, c.params, &rowsOurs));
            theirs.push_back(runDirect(direct, sql, c.params, &rowsDirect));
        }
        // Different counts mean that the two sides did not do the same work. Setting the
        // environment variable XSKIP, to whatever value, lets the times be printed all the same.
        if (rowsOurs != rowsDirect && !qEnvironmentVariableIsSet("XSKIP"))
            throw Exception(QStringLiteral("%1: %2 rows through the query, %3 through the C API")
                                .arg(QLatin1String(c.label))
                                .arg(rowsOurs)
                                .arg(rowsDirect));
        out << QStringLiteral("%1 %2 %3 %4 %5\n")
                   .arg(QLatin1String(c.label), -24)
                   .arg(rowsOurs, 8)
                   .arg(bench::shown(bench::spreadMs(ours), 3), 26)
                   .arg(bench::shown(bench::spreadMs(theirs), 3), 26)
                   .arg(bench::shown(bench::ratioSpread(ours, theirs)), 18);
    }

    // What a picker does with the largest lookup: the data source over the open products.
    auto *products = owner.findChild<TADOIBQuery *>(QStringLiteral("qryProduto"));
    auto *source = owner.findChild<TDataSource *>(QStringLiteral("dtsProduto__"));
    // The loop above may have left the query open with all its rows fetched. Opening it again
    // makes the first round start with only the rows that Open reads.
    products->Close();
    products->Open();
    std::vector<qint64> screenful, everyCell;
    qint64 chars = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        // Asking for the number of rows is inside the time of the first screenful. With fewer than
        // 40 products, the loop stops at the last one.
        const int rows = source->rowCount();
        for (int row = 0; row < std::min(rows, 40); ++row)
            for (int col = 0; col < source->columnCount(); ++col)
                chars += source->data(source->index(row, col)).toString().size();
        screenful.push_back(t.nsecsElapsed());
        // The second time starts from zero and reads all rows again, the first 40 included, so the
        // two figures overlap and should not be added.
        t.restart();
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < source->columnCount(); ++col)
                chars += source->data(source->index(row, col)).toString().size();
        everyCell.push_back(t.nsecsElapsed());
    }
    out << "\ndata source over " << source->rowCount() << " products (" << source->columnCount()
        << " visible columns): first 40 rows " << QString::number(medianMs(screenful), 'f', 3)
        << " ms, every cell " << QString::number(medianMs(everyCell), 'f', 1) << " ms\n";
    // The lengths of the cell texts go to the sink, so the reads above count as used.
    g_sink = g_sink + chars;
    sqlite3_close(direct);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // No GUI application is needed: the data source is read cell by cell as an item model, without
    // a widget.
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    // Labels contain spaces and commas, as in "branches, region list", so such a value needs
    // quotes on the command line.
    args.addOption({QStringLiteral("lookup"),
                    QStringLiteral("Times only the lookup of this label (for profiling)."),
                    QStringLiteral("label")});
    return bench::runOverConfig("qpa-bench-lookups", args, 7, [&] { return run(args); });
}
