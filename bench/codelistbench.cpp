// Code lists of any length. The report: Preview with every supplier ticked in the picker
// against Preview with the "Todos" radio, each timed from the click on Preview until the
// preview window is painted (goal <= 1.5). The server: GetApuracao and GetFiliAgrupFili with
// 200,000 codes against one code, through TNetConnection (goal <= 10). Runs offscreen unless
// a platform is given.
#include "benchsupport.h"
#include "common/screenprobe.h"
#include "module/cli_qpa31400.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/clientdataset.h"
#include "platform/db/codelisttables.h"
#include "platform/db/dbgeral.h"
#include "platform/lib/consiste.h"
#include "platform/net/netconnection.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/previewwindow.h"
#include "screen/relacfornaf.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <vector>

namespace {

using bench::medianMs;

QTextStream &out()
{
    // QTextStream holds text in its own buffer, so benchReport and benchServer flush it when a
    // section is complete. Being static, the one stream serves all of them and their lines keep
    // their order.
    static QTextStream stream(stdout);
    return stream;
}

// Clicks Preview, then waits until the preview window shows its first page: the time from
// the click to that painted page. The progress window meanwhile is passed by; a message box
// is a failure.
qint64 clickToFirstPreviewPage(QAbstractButton *button)
{
    // The elapsed time and the failure text are set only inside the timer's slot below, and the
    // rest of the function waits for either of them. An elapsed of -1 means that no page has been
    // seen yet.
    QElapsedTimer t;
    qint64 elapsed = -1;
    QString failure;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            // The text is kept and the box closed, because an open modal box would hold up the
            // click that raised it. The exception is thrown later, outside the slot, since Qt does
            // not let exceptions travel through its event loop.
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                failure = box->text();
                box->reject();
            } else if (auto *preview = qobject_cast<ReportPreviewWindow *>(w)) {
                // The window can be visible before its first page is drawn. Such a window is
                // passed by and looked at again on the next tick, so the time does not stop at an
                // empty frame.
                if (preview->pagesDrawn() == 0)
                    continue;
                // Renders the window at once into a pixmap that is thrown away. This makes the
                // painting part of the measured time without waiting for a paint event.
                preview->grab();
                // Read before the window is closed, so that closing it is not counted.
                elapsed = t.nsecsElapsed();
                preview->reject();
            } else {
                continue;
            }
            poll.stop();
            return;
        }
    });
    // The poll must run before the click: if click() stays in a nested event loop until the
    // preview closes, only this timer can see the window and close it.
    poll.start();
    t.start();
    button->click();
    // Serves the case where click() returns before the preview is ready. If the slot has already
    // run inside the click, the condition is false at once and the loop is skipped. Otherwise it
    // gives up after ten minutes.
    for (QDeadlineTimer deadline(600000);
         elapsed < 0 && failure.isEmpty() && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!failure.isEmpty())
        throw Exception(QStringLiteral("the screen said: %1").arg(failure));
    if (elapsed < 0)
        throw Exception(
            QStringLiteral("no preview after the click on %1").arg(button->objectName()));
    // let the closed preview and its run finish before the next click
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return elapsed;
}

// The picker of the search button, with every row ticked by its "Todos" and confirmed.
void pickEverything(QAbstractButton *search)
{
    bool picked = false;
    QTimer poll;
    poll.setInterval(5);
    // The slot runs while the picker's own modal loop is running inside search->click(), so the
    // dialog can be driven although that call has not returned.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto *all = dialog->findChild<QAbstractButton *>(QStringLiteral("pickAll"));
        auto *ok = dialog->findChild<QAbstractButton *>(QStringLiteral("pickOk"));
        // A modal dialog without both buttons is not the picker, or not yet complete: the poll
        // goes on.
        if (!all || !ok)
            return;
        // Stopped before the clicks, since they may process events and a further tick would press
        // the buttons a second time.
        poll.stop();
        all->click();
        ok->click();
        picked = true;
    });
    poll.start();
    search->click();
    // By now a picker run modally has been opened and closed within the click. If the flag is
    // still false, no tick found one, and timing the report would measure the wrong choice of
    // suppliers.
    if (!picked)
        throw Exception(QStringLiteral("the picker of %1 did not open").arg(search->objectName()));
}

// Looks through all descendants for both the name and the class, so a component of that name but
// another class counts as missing. The result is never null, and callers use it without a check.
template <class T> T *childNamed(QObject *screen, const char *name)
{
    T *found = screen->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        throw Exception(QStringLiteral("no component %1").arg(QString::fromLatin1(name)));
    return found;
}

// The report's query run alone (parameters, code-list tables, query, rows), for comparison.
qint64 queryRun(TfrmRelacFornAF *screen, int *rows)
{
    // The clock starts before the definition is loaded and stops after the rows are counted. The
    // choice of suppliers is read from the screen as it stands, so the caller must set the radio
    // and the list first.
    QElapsedTimer t;
    t.start();
    const ReportDefinition definition = screen->rpddPadrao->Load();
    TParams params;
    screen->rpddPadrao->PrepareParams(definition, params);
    *rows = int(screen->rpddPadrao->RunQuery(definition, params).rows.size());
    return t.nsecsElapsed();
}

QStringList column(const QString &sql);

// Each round measures both choices one after the other on the same open screen. The row counts of
// the two must agree at the end, because a ratio between different results would mean nothing.
void benchReport(int rounds, const QString &definition)
{
    QWidget *main = Application->MainForm();
    main->show();
    QApplication::setActiveWindow(main);
    // The screen is expected in frmRelacFornAF after this call, which is why the pointer is read
    // only afterwards and tested for null.
    IniProc();
    QCoreApplication::processEvents();
    TfrmRelacFornAF *screen = frmRelacFornAF;
    if (!screen)
        throw Exception(QStringLiteral("the screen did not open"));
    auto *todos = childNamed<QAbstractButton>(screen, "rbtTodosFornecedor");
    auto *lista = childNamed<QAbstractButton>(screen, "rbtListaFornecedor");
    auto *search = childNamed<QAbstractButton>(screen, "sbtPesqFornecedor");
    auto *preview = childNamed<QAbstractButton>(screen, "sbtPreview");
    // The definition by its file name (fornecedores_af.json); none: the screen's first.
    if (!definition.isEmpty()) {
        auto *names = screen->cbbReportNames;
        int index = -1;
        // Compares the bare file name, not the folder, with the path stored as each item's data.
        // The loop does not stop at a match, so the last of several equal names is taken.
        for (int i = 0; i < names->count(); ++i)
            if (QFileInfo(names->itemData(i).toString()).fileName() == definition)
                index = i;
        if (index < 0)
            throw Exception(QStringLiteral("no report definition %1").arg(definition));
        names->setCurrentIndex(index);
    }

    // Joined below with an underscore between the codes and at both ends: codes 01 and 02 give
    // _01_02_. This is the form in which the screen holds its list.
    QStringList suppliers = column(QStringLiteral("SELECT CDFORNECED FROM FORNECEDOR"));
    const QString everySupplier =
        QLatin1Char('_') + suppliers.join(QLatin1Char('_')) + QLatin1Char('_');
    bool shortPick = false;
    std::vector<qint64> allRadio, everyTicked, queryAll, queryTicked;
    int rowsAll = 0, rowsTicked = 0;
    // The order matters: queryRun reads the choice that the preview before it used, so it has to
    // come before the next radio is clicked. It is timed apart and adds nothing to the preview's
    // time.
    const auto round = [&](bool timed) {
        todos->click();
        const qint64 a = clickToFirstPreviewPage(preview);
        const qint64 qa = queryRun(screen, &rowsAll);
        lista->click();
        pickEverything(search);
        // Lengths are compared rather than texts, so a full list whose codes stand in another
        // order still passes. A shorter one lacks some suppliers.
        if (ScreenProbe::list(screen, QStringLiteral("Fornecedor")).size() < everySupplier.size()) {
            // The picker's "Todos" ticked only the rows it had fetched: leave what ticking
            // every row leaves.
            shortPick = true;
            ScreenProbe::setList(screen, QStringLiteral("Fornecedor"), everySupplier);
        }
        const qint64 b = clickToFirstPreviewPage(preview);
        const qint64 qb = queryRun(screen, &rowsTicked);
        // The warming round does all the same work, including the pick, and only its times are
        // dropped.
        if (timed) {
            allRadio.push_back(a);
            everyTicked.push_back(b);
            queryAll.push_back(qa);
            queryTicked.push_back(qb);
        }
    };
    round(false); // warms the caches, the plans and the fonts
    for (int r = 0; r < rounds; ++r)
        round(true);
    // The counts are those of the last round, since each round overwrites them.
    if (rowsAll != rowsTicked)
        throw Exception(QStringLiteral("every supplier ticked gives %1 rows, \"Todos\" %2")
                            .arg(rowsTicked)
                            .arg(rowsAll));
    out() << QStringLiteral("report QPA314 %1 (%2 rows), click on Preview to its first page "
                            "painted, median of %3 (least-most):\n")
                 .arg(QFileInfo(screen->ChosenDefinition()).fileName())
                 .arg(rowsAll)
                 .arg(rounds);
    out() << QStringLiteral("  \"Todos\" radio %1 ms; every supplier ticked in the picker %2 ms\n")
                 .arg(bench::shown(bench::spreadMs(allRadio), 0))
                 .arg(bench::shown(bench::spreadMs(everyTicked), 0));
    // A round of 300 ms with every supplier ticked and 200 ms with the radio has the ratio 1.5,
    // which just meets the goal.
    out() << QStringLiteral("  ratio every ticked / \"Todos\": %1 (goal <= 1.5; the median of "
                            "the rounds' ratios, least-most)\n")
                 .arg(bench::shown(bench::ratioSpread(everyTicked, allRadio)));
    if (shortPick)
        out() << QStringLiteral("  (the picker's \"Todos\" ticked only the rows it had fetched; "
                                "the list of all %1 suppliers was set as a full pick leaves it)\n")
                     .arg(suppliers.size());
    out() << QStringLiteral("  the query run alone: %1 ms / %2 ms, ratio %3\n\n")
                 .arg(bench::shown(bench::spreadMs(queryTicked), 0))
                 .arg(bench::shown(bench::spreadMs(queryAll), 0))
                 .arg(bench::shown(bench::ratioSpread(queryTicked, queryAll)));
    out().flush();
    Application->DestroyForms();
}

// Returns the first column only, as text without surrounding blanks. A NULL becomes an empty text,
// and a query without rows gives an empty list. A failing statement throws with its SQL in the
// message.
QStringList column(const QString &sql)
{
    QSqlQuery q(dtmDBGeral->database());
    if (!q.exec(sql))
        throw Exception(QStringLiteral("%1: %2").arg(sql, q.lastError().text()));
    QStringList values;
    while (q.next())
        values.append(q.value(0).toString().trimmed());
    return values;
}

// The codes that exist, then made-up ones that match nothing, to `size` codes in all.
QString listOf(QStringList codes, int size)
{
    // Cuts a longer list down to the size, so that size 1 keeps just the first existing code. With
    // no existing codes at all, even the single code is a made-up one.
    codes = codes.mid(0, size);
    // The number is filled with zeros to eight digits: 0 gives 900000000 and 12 gives 900000012.
    // The made-up codes therefore differ from one another for as long as the counter fits in eight
    // digits.
    for (int i = 0; codes.size() < size; ++i)
        codes.append(QStringLiteral("9%1").arg(i, 8, 10, QLatin1Char('0')));
    return QLatin1Char('_') + codes.join(QLatin1Char('_')) + QLatin1Char('_');
}

// The same call by a plain HTTP/1.1 client on a fresh loopback socket: the server's and the
// wire's part of a call, without the screen's client.
qint64 plainCall(int port, const QString &method, const QStringList &values)
{
    QString body =
        QStringLiteral("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"Qpa31400.rdmRelacFornAF.") +
        method + QStringLiteral("\",\"params\":[");
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            body += QLatin1Char(',');
        body +=
            QLatin1Char('"') + values.at(i) + QLatin1Char('"'); // codes and names need no escapes
    }
    body += QStringLiteral("]}");
    const QByteArray utf8 = body.toUtf8();
    // The length counts UTF-8 bytes, not characters. With "Connection: close" the server ends the
    // connection after its reply, and that end is what tells the read loop below that the answer
    // is complete.
    const QByteArray request = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                               "application/json\r\nConnection: close\r\nContent-Length: " +
                               QByteArray::number(utf8.size()) + "\r\n\r\n" + utf8;
    QTcpSocket socket;
    QElapsedTimer t;
    // The request is already built, so the time holds the connection, the sending and the whole
    // answer, but not the making of the text.
    t.start();
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        throw Exception(QStringLiteral("plain client: %1").arg(socket.errorString()));
    socket.write(request);
    QByteArray answer;
    // The second condition collects bytes that are still buffered when the wait fails because the
    // server has closed. Ten seconds without any data also end the loop.
    while (socket.waitForReadyRead(10000) || socket.bytesAvailable() > 0) {
        answer += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
    }
    // Only the status line is checked. The body is read for the time it takes to arrive and is not
    // parsed.
    if (!answer.startsWith("HTTP/1.1 200"))
        throw Exception(QStringLiteral("plain client: no answer"));
    return t.nsecsElapsed();
}

// One timed call through the client. The index byRef says which of the values is passed by
// reference; the others go by value.
qint64 call(TNetConnection &net, const QString &method, const QStringList &values, int byRef,
            int *rows)
{
    // A reference argument needs a variable that may be written to. The copy keeps the caller's
    // values unchanged, so every round sends the same texts, and it has to outlive the call.
    QStringList copy = values;
    QList<TArg> args;
    for (qsizetype i = 0; i < copy.size(); ++i)
        args.append(i == byRef ? TArg::ByRef(copy[i]) : TArg::ByVal(copy.at(i)));
    // Started after the arguments are built. Checking the result and unpacking the packet are
    // within the time, as a screen has to do both before it can use the rows.
    QElapsedTimer t;
    t.start();
    const TDataPacket packet =
        Consiste::CheckResultServ(net.AppServer().Call(method, args), true, 0);
    *rows = packet.rowCount();
    return t.nsecsElapsed();
}

// Starts a server process of its own with the same configuration and asks it over the loopback
// address. The lists are made from codes found in the database, so the one-code calls have
// something to find.
void benchServer(const QString &config, int rounds)
{
    bench::AppServerProcess server(QStringLiteral("codelist-appserver.log"));
    const int port = server.start(config);
    TNetConnection net;
    net.SetServerName(QStringLiteral("Qpa31400.rdmRelacFornAF"));
    net.SetHost(QStringLiteral("127.0.0.1"));
    net.SetPort(port);
    net.SetThrowException(true);
    net.Connect();

    const QStringList names = bench::situationNames();
    // Limited to branch 0001 because GetApuracao is asked for that branch below. The ordering
    // makes the first buyer, the one of the single-code call, the same in every run on the same
    // data.
    const QStringList buyers =
        column(QStringLiteral("SELECT DISTINCT CDOPERADOR FROM APURPREC WHERE CDFILIAL = '0001' "
                              "ORDER BY CDOPERADOR"));
    const QStringList regions =
        column(QStringLiteral("SELECT DISTINCT F.CDREGIAO FROM FILIAGRUPFILI A JOIN FILIAL F ON "
                              "F.CDFILIAL = A.CDFILIAL WHERE A.CDGRUPFILI = '0000000003' ORDER "
                              "BY F.CDREGIAO"));
    // The function args puts a code list among the method's other parameters, and byRef is the
    // list's position there. The two must agree, since byRef also picks the text whose length is
    // printed.
    struct Case
    {
        QString method;
        int byRef;
        std::function<QStringList(const QString &)> args;
        QStringList codes;
    };
    const QList<Case> cases = {
        {QStringLiteral("GetApuracao"), 0,
         [&](const QString &list) {
             return QStringList{list, QStringLiteral("0001")} + names;
         },
         buyers},
        {QStringLiteral("GetFiliAgrupFili"), 1,
         [](const QString &list) {
             return QStringList{QStringLiteral("3"), list};
         },
         regions},
    };
    out() << QStringLiteral("server calls through TNetConnection to qpa-appserver, median of %1:\n")
                 .arg(rounds);
    for (const Case &c : cases) {
        const QStringList one = c.args(listOf(c.codes, 1));
        // Existing codes come first and made-up ones fill up the rest. Both lists are built before
        // any timing.
        const QStringList many = c.args(listOf(c.codes, 200000));
        std::vector<qint64> ones, manys, plains;
        int rowsOne = 0, rowsMany = 0;
        // Two untimed calls, so that the first timed round does not pay for work done only once.
        call(net, c.method, one, c.byRef, &rowsOne);
        call(net, c.method, many, c.byRef, &rowsMany);
        // The three kinds of call take turns within a round, so a slow spell of the machine
        // touches all of them and not just one column.
        for (int r = 0; r < rounds; ++r) {
            ones.push_back(call(net, c.method, one, c.byRef, &rowsOne));
            manys.push_back(call(net, c.method, many, c.byRef, &rowsMany));
            plains.push_back(plainCall(port, c.method, many));
        }
        // A round of 4 ms for the long list against 0.5 ms for one code gives the ratio 8, within
        // the goal.
        out() << QStringLiteral("  %1: one code %2 ms (%3 rows); 200,000 codes %4 ms (%5 rows, "
                                "%6 characters); ratio %7 (goal <= 10)\n")
                     .arg(c.method)
                     .arg(bench::shown(bench::spreadMs(ones)))
                     .arg(rowsOne)
                     .arg(bench::shown(bench::spreadMs(manys)))
                     .arg(rowsMany)
                     .arg(many.at(c.byRef).size())
                     .arg(bench::shown(bench::ratioSpread(manys, ones)));
        out() << QStringLiteral("    (200,000 codes by a plain HTTP client: %1 ms)\n")
                     .arg(bench::shown(bench::spreadMs(plains)));
        out().flush();
    }
    // Closed while the server still runs. The server object was declared before the connection and
    // is therefore destroyed after it.
    net.Disconnect();
}

int run(const QCommandLineParser &args)
{
    // Made absolute because the path is also handed to the server process.
    const QString config = QFileInfo(args.value(QStringLiteral("config"))).absoluteFilePath();
    SuiteConfig::instance().load(config);
    // A text that is not a number converts to 0, so it and any value below 1 give one round; the
    // medians need at least one time.
    const int rounds = std::max(1, args.value(QStringLiteral("rounds")).toInt());
    out() << "database: " << SuiteConfig::instance().pathValue(QStringLiteral("database/name"))
          << " (" << TdtmDBGeral::configuredDriver() << ")\n";
    // Each switch leaves out the other part, so without switches both run, the report first.
    if (!args.isSet(QStringLiteral("server-only")))
        benchReport(rounds, args.value(QStringLiteral("definition")));
    if (!args.isSet(QStringLiteral("report-only")))
        benchServer(config, rounds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication is constructed, because the platform plugin is chosen in its
    // constructor.
    bench::offscreenUnlessGiven();
    QApplication app(argc, argv);
    // A fixed style keeps the painting work independent of the desktop's theme.
    QApplication::setStyle(QStringLiteral("Windows"));
    TApplication application;
    QCommandLineParser args;
    args.addOption({QStringLiteral("server-only"), QStringLiteral("Only the server calls.")});
    args.addOption({QStringLiteral("report-only"), QStringLiteral("Only the report.")});
    args.addOption({QStringLiteral("definition"),
                    QStringLiteral("The report definition's file name (the screen's first)."),
                    QStringLiteral("file")});
    // A median of three calls of a few tenths of a millisecond swung by 50% between runs.
    return bench::runOverConfig("qpa-bench-codelists", args, 15, [&] { return run(args); });
}
