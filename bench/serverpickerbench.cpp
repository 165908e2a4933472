// The supplier picker on a database server (PostgreSQL or Firebird), on a database of few
// suppliers and on one of many, each open in a database module of its own: the search (Close,
// Open, the picker) until the picker is painted. Its first rows must not grow with the table:
// the many against the few, round by round. Beside it, the same first rows read the way a
// lookup reads inside the module's transaction, every row at Open, and the time to read every
// row. Every figure is the median of the rounds, with the least and the most in brackets.
// Runs offscreen unless a platform is given.
#include "benchsupport.h"
#include "data/lookupqueries.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/datasource.h"
#include "platform/db/dbgeral.h"
#include "platform/lib/pesqlista.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/qtinteraction.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The screen's lookups over a database module of their own.
struct Side
{
    explicit Side(const QString &config)
    {
        SuiteConfig::instance().load(config);
        module.Open();
        CreateLookupQueries(&owner);
        for (TADOIBQuery *q : owner.findChildren<TADOIBQuery *>()) {
            q->SetADOConnection(module.adcGeral);
            q->SetDataBase(module.dtbGeral);
            q->SetTransaction(module.ibtGeral);
        }
        query = owner.findChild<TADOIBQuery *>(QStringLiteral("qryFornecedor"));
        source = owner.findChild<TDataSource *>(QStringLiteral("dtsFornecedor__"));
    }

    TdtmDBGeral module;
    QObject owner;
    TADOIBQuery *query = nullptr;
    TDataSource *source = nullptr;
    int rows = 0;
};

// From the search's start until the picker is painted; the picker then waits for every row
// and is cancelled. With whole, the lookup reads inside the module's transaction.
qint64 firstRows(Side &side, bool whole)
{
    QElapsedTimer t;
    qint64 painted = -1;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            qFatal("the picker did not open");
        dialog->grab();
        painted = t.nsecsElapsed();
        while (side.query->Query()->canFetchMore())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        side.rows = side.query->Query()->fetchedCount();
        dialog->findChild<QAbstractButton *>(QStringLiteral("pickCancel"))->click();
    });
    if (whole)
        side.module.ibtGeral->StartTransaction();
    t.start();
    side.query->Close();
    side.query->Open();
    QString list;
    Pesqlista::PesquisaLista(side.source, QStringLiteral("CDFORNECED"),
                             QStringLiteral("Fornecedor"), false, list);
    if (whole)
        side.module.ibtGeral->Rollback();
    if (painted < 0)
        throw Exception(QStringLiteral("the picker was not painted"));
    return painted;
}

qint64 everyRow(Side &side)
{
    side.query->Close();
    QElapsedTimer t;
    t.start();
    side.query->Open();
    side.query->Query()->fetchAll();
    return t.nsecsElapsed();
}

int run(const QCommandLineParser &args)
{
    const int rounds = std::max(1, args.value(QStringLiteral("rounds")).toInt());
    vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
    Side few(args.value(QStringLiteral("small")));
    Side many(args.value(QStringLiteral("large")));
    const QString driver = few.module.database().driverName();

    std::vector<qint64> firstFew, firstMany, wholeFew, wholeMany, allFew, allMany;
    for (int round = -1; round < rounds; ++round) { // round -1 warms connections and plans
        const qint64 a = firstRows(few, false), b = firstRows(many, false);
        const qint64 c = firstRows(few, true), d = firstRows(many, true);
        const qint64 e = everyRow(few), f = everyRow(many);
        if (round < 0)
            continue;
        firstFew.push_back(a);
        firstMany.push_back(b);
        wholeFew.push_back(c);
        wholeMany.push_back(d);
        allFew.push_back(e);
        allMany.push_back(f);
    }

    QTextStream out(stdout);
    out << "supplier picker on " << driver << ", " << few.rows << " and " << many.rows
        << " suppliers, each database in a module of its own; median of " << rounds
        << " rounds (least-most), a ratio the median of the rounds' ratios\n";
    out << bench::ratioCaptions(QStringLiteral("%1 ms").arg(many.rows),
                                QStringLiteral("%1 ms").arg(few.rows));
    out << bench::ratioRow(QStringLiteral("first rows painted, many / few"), firstMany, firstFew,
                           QStringLiteral("<= 1.5"));
    out << bench::ratioRow(QStringLiteral("  every row read at Open (module's transaction)"),
                           wholeMany, wholeFew, QStringLiteral("-"));
    out << bench::ratioRow(QStringLiteral("every row read (Open and the rest)"), allMany, allFew,
                           QStringLiteral("-"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bench::offscreenUnlessGiven();
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addOption({QStringLiteral("small"),
                    QStringLiteral("The configuration of the database of few suppliers."),
                    QStringLiteral("file")});
    args.addOption({QStringLiteral("large"),
                    QStringLiteral("The configuration of the database of many suppliers."),
                    QStringLiteral("file")});
    // A few milliseconds over a loopback socket swing with the machine's load: more rounds.
    return bench::runWith("qpa-bench-serverpicker", args, 11,
                          {QStringLiteral("small"), QStringLiteral("large")},
                          [&] { return run(args); });
}
