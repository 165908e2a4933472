// The lookup button's search window over the largest lookup (the products of the suite
// database): a click until the first screenful shows, against a bare table view over the
// same data source, and each filter typed into it, against reading every shown cell of the
// data source once (what any filter over the rows must do at the least). Runs offscreen
// unless a platform is given.
#include "benchsupport.h"
#include "data/lookupqueries.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/datasource.h"
#include "platform/lib/btnpesquisa.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/qtinteraction.h"
#include "platform/vcl/searchdialog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTableView>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

// A write to a volatile must really happen, so the compiler cannot discard the loop in everyCell
// whose sum ends here.
volatile qint64 g_sink = 0;

using bench::medianMs;

// The base for the window's opening times: a plain view of the same source, built, shown and
// painted. The time is taken before the view is destroyed.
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

// The base for the filter times: the display text of each cell is fetched and converted to a
// string once, with no matching and no painting.
qint64 everyCell(TDataSource *source)
{
    QElapsedTimer t;
    t.start();
    qint64 chars = 0;
    const int rows = source->rowCount(), columns = source->columnCount();
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < columns; ++col)
            chars += source->data(source->index(row, col)).toString().size();
    g_sink = g_sink + chars;
    return t.nsecsElapsed();
}

// A click on the button until its window has painted, the window then cancelled.
qint64 clickToWindow(TBtnPesquisa *button)
{
    QElapsedTimer t;
    qint64 shown = -1;
    // Pesquisar does not return while its modal window is open, so the window has to be reached
    // from inside its event loop. The zero timer queued here fires once that loop runs.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<vcl::SearchDialog *>(QApplication::activeModalWidget());
        // An exception must not be thrown through Qt's event loop, so a failure in here ends the
        // process instead.
        if (!dialog)
            qFatal("the search window did not open");
        dialog->grab();
        shown = t.nsecsElapsed();
        // Rejecting the dialog ends its modal loop and lets Pesquisar return. The time was already
        // taken, so closing is not counted.
        dialog->reject();
    });
    t.start();
    button->Pesquisar();
    // Still -1 when the timer's function did not run during Pesquisar.
    if (shown < 0)
        qFatal("the search window did not show");
    return shown;
}

// One line of the result table: the text to filter by, the times gathered over the rounds, and the
// row count left by the latest run.
struct Filter
{
    QString label;
    QString text;
    std::vector<qint64> ns;
    int shown = 0;
};

int run(const QCommandLineParser &args)
{
    SuiteConfig::instance().load(args.value(QStringLiteral("config")));
    const int rounds = std::max(1, args.value(QStringLiteral("rounds")).toInt());
    vcl::setInteraction(std::make_unique<vcl::QtInteraction>());

    QWidget form;
    CreateLookupQueries(&form);
    auto *products = form.findChild<TADOIBQuery *>(QStringLiteral("qryProduto"));
    auto *source = form.findChild<TDataSource *>(QStringLiteral("dtsProduto__"));
    products->Open();
    // An empty table has to stop here, since the last row's index, rows - 1, would be -1 below.
    const int rows = source->rowCount();
    if (rows == 0)
        throw Exception(QStringLiteral("the database holds no product"));

    auto *code = new TEdit(&form);
    auto *button = new TBtnPesquisa(&form);
    button->SetAssociate(code);
    button->SetDataSource(source);
    button->SetTitle(QStringLiteral("Produto"));
    button->SetPesqChave(true);
    // The two codes are taken from the data, so they exist in any database: with 1000 rows, those
    // of rows 999 and 500.
    const QString last =
        products->Query()->FieldByName(QStringLiteral("CDARVPROD"))->textAt(rows - 1);
    const QString middle =
        products->Query()->FieldByName(QStringLiteral("CDARVPROD"))->textAt(rows / 2);

    // The order matters, as all filters run in turn on one dialog and each starts from the rows
    // the one before left. Clearing comes right after the text meant to match nothing, so it times
    // the way back to the full list.
    QList<Filter> filters = {
        {QStringLiteral("one letter (\"a\")"), QStringLiteral("a"), {}, 0},
        {QStringLiteral("a word (\"mandioca\")"), QStringLiteral("mandioca"), {}, 0},
        {QStringLiteral("a code's beginning (\"%1\")").arg(middle.left(6)), middle.left(6), {}, 0},
        {QStringLiteral("a whole code"), middle, {}, 0},
        {QStringLiteral("nothing matches (\"zzzz\")"), QStringLiteral("zzzz"), {}, 0},
        {QStringLiteral("filter cleared"), QString(), {}, 0},
    };

    // Kept out of the list because it gathers one time per key, not per round: eight letters over
    // 5 rounds give 40 values.
    Filter typed{QStringLiteral("\"mandioca\" typed, per key"), QStringLiteral("mandioca"), {}, 0};

    bareView(source); // warm up fonts and styles
    clickToWindow(button);
    std::vector<qint64> bare, cells, first, atLast;
    for (int r = 0; r < rounds; ++r) {
        bare.push_back(bareView(source));
        cells.push_back(everyCell(source));
        code->SetText(QString());
        first.push_back(clickToWindow(button));
        code->SetText(last); // the start row is searched for through every row
        atLast.push_back(clickToWindow(button));

        // A fresh dialog each round, shown without a modal loop so that the code below can drive
        // it directly. Its creation and first painting fall outside the filter clocks.
        vcl::Interaction::SearchRequest request;
        request.model = source;
        vcl::SearchDialog dialog(request);
        dialog.show();
        dialog.grab();
        for (Filter &f : filters) {
            QElapsedTimer t;
            t.start();
            dialog.setFilterText(f.text);
            // Painting is part of the measured step, so work the dialog puts off until it is drawn
            // is counted too; the row count is read after the clock.
            dialog.grab();
            f.ns.push_back(t.nsecsElapsed());
            f.shown = dialog.shownRows();
        }
        // as a user types: each key narrows what the one before left
        dialog.setFilterText(QString());
        for (int n = 1; n <= typed.text.size(); ++n) {
            QElapsedTimer t;
            t.start();
            dialog.setFilterText(typed.text.left(n));
            dialog.grab();
            typed.ns.push_back(t.nsecsElapsed());
            typed.shown = dialog.shownRows();
        }
    }

    QTextStream out(stdout);
    // Opening times are divided by the bare view's median, filter times by the median of reading
    // every cell.
    const double b = medianMs(bare), c = medianMs(cells);
    out << "search window over " << rows << " products (" << source->columnCount()
        << " visible columns), median of " << rounds
        << " rounds (least-most); a ratio is of the medians\n\n";
    out << QStringLiteral("%1 %2 %3 %4\n")
               .arg(QStringLiteral("step"), -44)
               .arg(QStringLiteral("rows"), 8)
               .arg(QStringLiteral("ms"), 24)
               .arg(QStringLiteral("ratio"), 7);
    // A negative row count or a base of 0 prints "-"; the bare view passes 0 because it is itself
    // the base. A median of 30 ms over a base of 20 ms shows 1.50.
    const auto line = [&](const QString &label, int shown, const std::vector<qint64> &ns,
                          double base) {
        const bench::Spread ms = bench::spreadMs(ns);
        out << QStringLiteral("%1 %2 %3 %4\n")
                   .arg(label, -44)
                   .arg(shown < 0 ? QStringLiteral("-") : QString::number(shown), 8)
                   .arg(bench::shown(ms), 24)
                   .arg(base > 0 ? QString::number(ms.median / base, 'f', 2) : QStringLiteral("-"),
                        7);
    };
    line(QStringLiteral("bare table view shown"), rows, bare, 0);
    line(QStringLiteral("click to window, first row"), rows, first, b);
    line(QStringLiteral("click to window on the last code"), rows, atLast, b);
    out << "\nfilters (ratio against reading every shown cell once: "
        << bench::shown(bench::spreadMs(cells)) << " ms)\n";
    for (const Filter &f : filters)
        line(f.label, f.shown, f.ns, c);
    // This ratio sets a single key press, not the whole word, against one full reading.
    line(typed.label, typed.shown, typed.ns, c);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede QApplication, whose constructor chooses the platform plugin.
    bench::offscreenUnlessGiven();
    QApplication app(argc, argv);
    QCommandLineParser args;
    return bench::runOverConfig("qpa-bench-search", args, 5, [&] { return run(args); });
}
