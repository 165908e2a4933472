// The list picker's dialog over the largest lookup (the products of the suite database):
// the time until it shows its first screenful, against a bare table view over the same data
// source, and the cost of picking every row and of writing the code list. Runs offscreen
// unless a platform is given.
#include "data/lookupqueries.h"
#include "platform/db/adoibquery.h"
#include "platform/lib/pesqlista.h"
#include "platform/lib/quorvel.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/sysutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QElapsedTimer>
#include <QTableView>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

double medianMs(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return double(ns[ns.size() / 2]) / 1e6;
}

struct Round
{
    qint64 shown = 0;   // call to first screenful painted
    qint64 all = 0;     // "Todos" and the repaint
    qint64 confirm = 0; // OK to the code list written
    qsizetype listLength = 0;
};

// One pick: every row picked with "Todos", then confirmed.
Round pickEverything(TDataSource *source, const QString &start)
{
    Round round;
    QElapsedTimer t;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            qFatal("the picker did not open");
        dialog->grab();
        round.shown = t.nsecsElapsed();
        t.restart();
        dialog->findChild<QAbstractButton *>(QStringLiteral("pickAll"))->click();
        dialog->grab();
        round.all = t.nsecsElapsed();
        t.restart();
        dialog->findChild<QAbstractButton *>(QStringLiteral("pickOk"))->click();
    });
    QString list = start;
    t.start();
    Pesqlista::PesquisaLista(source, QStringLiteral("CDPRODUTO"), QStringLiteral("Produto"), false,
                             list);
    round.confirm = t.nsecsElapsed();
    round.listLength = list.size();
    return round;
}

qint64 bareView(TDataSource *source)
{
    QElapsedTimer t;
    t.start();
    QTableView view;
    view.setModel(source);
    view.resize(640, 480);
    view.show();
    view.grab();
    return t.nsecsElapsed();
}

int run(const QCommandLineParser &args)
{
    SuiteConfig::instance().load(args.value(QStringLiteral("config")));
    const int rounds = std::max(1, args.value(QStringLiteral("rounds")).toInt());
    vcl::setInteraction(std::make_unique<vcl::QtInteraction>());

    QObject owner;
    CreateLookupQueries(&owner);
    auto *products = owner.findChild<TADOIBQuery *>(QStringLiteral("qryProduto"));
    auto *source = owner.findChild<TDataSource *>(QStringLiteral("dtsProduto__"));
    products->Open();
    const int rows = source->rowCount();

    // A list of a thousand codes spread over the rows, as a long earlier pick leaves it.
    QStringList some;
    TField *key = products->Query()->FieldByName(QStringLiteral("CDPRODUTO"));
    for (int r = 0; r < rows; r += std::max(1, rows / 1000))
        some.append(key->textAt(r));
    const QString earlier = Pesqlista::joinCodes(some);

    bareView(source); // warm up fonts and styles
    pickEverything(source, QString());
    std::vector<qint64> bare, shown, all, confirm, shownWithList;
    qsizetype length = 0;
    for (int r = 0; r < rounds; ++r) {
        bare.push_back(bareView(source));
        const Round empty = pickEverything(source, QString());
        shown.push_back(empty.shown);
        all.push_back(empty.all);
        confirm.push_back(empty.confirm);
        length = empty.listLength;
        shownWithList.push_back(pickEverything(source, earlier).shown);
    }

    QTextStream out(stdout);
    const double b = medianMs(bare);
    out << "list picker over " << rows << " products (" << source->columnCount()
        << " visible columns), median of " << rounds << " rounds\n\n";
    out << QStringLiteral("%1 %2 %3\n")
               .arg(QStringLiteral("step"), -44)
               .arg("ms", 10)
               .arg("ratio", 7);
    const auto line = [&](const QString &label, double ms, bool ratio) {
        out << QStringLiteral("%1 %2 %3\n")
                   .arg(label, -44)
                   .arg(ms, 10, 'f', 2)
                   .arg(ratio && b > 0 ? QString::number(ms / b, 'f', 2) : QStringLiteral("-"), 7);
    };
    line(QStringLiteral("bare table view shown"), b, false);
    line(QStringLiteral("picker shown, nothing picked"), medianMs(shown), true);
    line(QStringLiteral("picker shown, %1 codes picked").arg(some.size()), medianMs(shownWithList),
         true);
    line(QStringLiteral("\"Todos\" and the repaint"), medianMs(all), false);
    line(QStringLiteral("OK to the code list (%1 characters)").arg(length), medianMs(confirm),
         false);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addHelpOption();
    args.addOption({QStringLiteral("config"), QStringLiteral("The suite configuration."),
                    QStringLiteral("file")});
    args.addOption({QStringLiteral("rounds"), QStringLiteral("Rounds per case (5)."),
                    QStringLiteral("n"), QStringLiteral("5")});
    args.process(app);
    if (!args.isSet(QStringLiteral("config"))) {
        QTextStream(stderr) << "qpa-bench-picker: --config FILE is required\n";
        return 2;
    }
    try {
        return run(args);
    } catch (const Exception &e) {
        QTextStream(stderr) << "qpa-bench-picker: " << e.Message() << '\n';
        return 1;
    }
}
