// The report machinery on 10,000 and 100,000 AF rows through the real screen and the shipped
// definition "fornecedores_af.json": Save-as PDF, CSV and XLSX from the click to the file
// written, and Preview from the click to its first page painted, each against a bare
// reference taken in the same round: an independent fetch+format loop that shares no code
// with the report (reportloop.cpp: Qt SQL and Qt's JSON reader alone, on a connection of its
// own), the same loop writing the CSV file and, through libxlsxwriter directly, the XLSX
// file, each synced to disk as the report's file is; and one page drawn alone. Memory as
// whole processes: the peak of suite-host's unattended run of each output against the loop's
// own process (qpa-bench-reportloop), also with the SQLite page cache the run sets, and beside
// it the same-process figure of a run and the loop in this process. Also the longest stall of
// the screen's event loop. Every figure is the median of the rounds, with the least and the
// most in brackets; a ratio is the median of the rounds' own ratios. With --large, what the
// PDF's outline and a definition's charts cost: the same Save-as with them against the same
// without them (a copy of the definition with "outline": false, or without its "charts"), in
// turn in each round. Runs offscreen unless a platform is given.
#include "benchsupport.h"
#include "module/cli_qpa31400.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/dbgeral.h"
#include "platform/report/reportengine.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/previewwindow.h"
#include "platform/vcl/qtinteraction.h"
#include "platform/vcl/scriptedinteraction.h"
#include "reportloop.h"
#include "screen/relacfornaf.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One stream for the result tables, shared by run and runFeatures. The local variables named out
// in writeVariant and timePairs hide it there, so nothing in those two functions prints.
QTextStream out(stdout);

// Peak resident memory since the last reset, in KiB (Linux).
qint64 peakKiB()
{
    // The line reads like "VmHWM:   20480 kB": mid(6) drops the label, trimmed the blanks, and the
    // first word, 20480, is the figure. A file that cannot be read, or has no such line, gives -1,
    // which loses against the 0 that the callers' std::max starts from.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void resetPeak()
{
    // Writing 5 brings the high-water mark down to what is resident now, not to zero: a later
    // peakKiB still counts the screen, Qt and whatever the heap holds at this moment. If the file
    // cannot be opened nothing happens, and the peak then goes back to an earlier reset or to the
    // start of the process.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

void check(QSqlQuery &q, bool ok)
{
    // The caller passes the result of exec or prepare, so that call has already run when the body
    // starts, and lastError is the error of that very statement.
    if (!ok)
        throw Exception(q.lastError().text());
}

// A copy of a demo database whose AFs are replaced by rows AFs spread over its branches,
// suppliers and buyers, made once.
QString benchDatabase(const QString &work, const QString &small, int rows,
                      const QString &name = QStringLiteral("report"))
{
    // The name holds only the kind and the row count, as in report-10000.sqlite, and an existing
    // file is returned as it stands. After a change to the source database or to the fill below,
    // the old file has to be deleted by hand before the change shows in the figures.
    const QString file = QDir(work).filePath(QStringLiteral("%1-%2.sqlite").arg(name).arg(rows));
    if (QFile::exists(file))
        return file;
    // A fill that was broken off leaves its .new file behind, and QFile::copy refuses to write
    // over an existing file, so the remains go first.
    QFile::remove(file + QStringLiteral(".new"));
    if (!QFile::copy(small, file + QStringLiteral(".new")))
        throw Exception(QStringLiteral("cannot copy %1").arg(small));
    {
        // The block ends the lives of db and q before removeDatabase is called further down: Qt
        // warns that a connection is still in use, and its queries stop working, if either is
        // alive at that point.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
        db.setDatabaseName(file + QStringLiteral(".new"));
        if (!db.open())
            throw Exception(db.lastError().text());
        QSqlQuery q(db);
        // The keys are kept as lists to be dealt out by remainder, so the source must have at
        // least one row in each of the three tables: the list sizes are the divisors in the fill
        // loop.
        QStringList branches, suppliers, buyers;
        check(q, q.exec(QStringLiteral("SELECT CDFILIAL FROM FILIAL ORDER BY 1")));
        while (q.next())
            branches << q.value(0).toString();
        check(q, q.exec(QStringLiteral("SELECT CDFORNECED FROM FORNECEDOR ORDER BY 1")));
        while (q.next())
            suppliers << q.value(0).toString();
        check(q, q.exec(QStringLiteral("SELECT CDOPERADOR FROM COMPRADOR ORDER BY 1")));
        while (q.next())
            buyers << q.value(0).toString();
        // One transaction around the deletes and all the inserts. Without it SQLite would commit
        // every single insert on its own, and 100,000 commits take far longer than the inserts
        // themselves.
        db.transaction();
        // Both tables are emptied, but the loop fills AF alone, so AFPRODUTO stays empty in the
        // copy.
        check(q, q.exec(QStringLiteral("DELETE FROM AFPRODUTO")));
        check(q, q.exec(QStringLiteral("DELETE FROM AF")));
        check(q, q.prepare(QStringLiteral(
                     "INSERT INTO AF (NRAF, CDFILIAL, CDFORNECED, CDOPERADOR, NRAPURPREC, "
                     "DTGERAF, IDBAIXAAF, TPENVIOAF, VRTOTAF) VALUES (?, ?, ?, ?, NULL, ?, ?, "
                     "?, ?)")));
        // A fixed day rather than today's date, so that a file made again on another day holds the
        // same rows.
        const QDate base(2024, 1, 15);
        // Each value follows from i alone. Row 1000 becomes number B000001000, dated 400 days
        // after the base (18 February 2025), with IDBAIXAAF 0, TPENVIOAF 3 and a total of 29190.00
        // (7,919,000 modulo 5,000,000, in hundredths). The product i * 7919 is an int and fits for
        // 100,000 rows (about 792 million); it would pass the int range a little above 271,000
        // rows.
        for (int i = 0; i < rows; ++i) {
            q.addBindValue(QStringLiteral("B%1").arg(i, 9, 10, QLatin1Char('0')));
            q.addBindValue(branches.at(i % branches.size()));
            // The step of 7 scatters neighbouring rows over the suppliers instead of giving them
            // out in order. It still reaches each supplier once per cycle as long as the number of
            // suppliers is not a multiple of 7.
            q.addBindValue(suppliers.at((i * 7) % suppliers.size()));
            q.addBindValue(buyers.at(i % buyers.size()));
            q.addBindValue(base.addDays(i % 600));
            q.addBindValue(QString(QChar('0' + i % 8)));
            // Dividing by 8 first makes this code change only once the code above has run through
            // its eight values, so 24 rows in a row hold every pair of the two. With i % 3 in its
            // place the pairs would also come round, but in step with each other from row to row.
            q.addBindValue(QString(QChar('1' + (i / 8) % 3)));
            q.addBindValue(double((i * 7919) % 5000000) / 100.0);
            check(q, q.exec());
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
    // The final name is given only after the commit and the close, so a file found under it by the
    // check at the top is a finished one.
    QFile::rename(file + QStringLiteral(".new"), file);
    return file;
}

QString writeConfig(const QString &work, const QString &database, const QString &reports)
{
    // Every call writes the same report-suite.ini over the former one. Whatever works from a
    // configuration, the suite-host processes of runSize included, must therefore be done before
    // the next call.
    const QString ini = QDir(work).filePath(QStringLiteral("report-suite.ini"));
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(QStringLiteral("cannot write %1").arg(ini));
    // The temporary stream empties its buffer into f when the statement ends, and f closes on
    // return, so the text is whole on disk before the caller loads it.
    QTextStream(&f) << "[database]\ndriver=QSQLITE\nname=" << QFileInfo(database).absoluteFilePath()
                    << "\n\n[company]\nname=Bench Ltda.\n\n"
                    << "[user]\nbranch=0002\nname=bench\n\n[pictures]\nproduct=\"00.00.0000;1;_"
                       "\"\n\n[reports]\nfolder="
                    << reports << "\n\n[appserver]\nhost=127.0.0.1\nport=1\n";
    return ini;
}

// The screen as the host opens it, on a configuration.
TfrmRelacFornAF *openScreen(const QString &ini)
{
    // The connection is closed before the new configuration is loaded, as each call names another
    // database. The callers match this at their end: they destroy the forms and set boStCriado
    // back to false before the next screen is opened. The pointer returned is the global one and
    // dies with those forms.
    dtmDBGeral->Close();
    SuiteConfig::instance().load(ini);
    IniProc();
    QCoreApplication::processEvents();
    return frmRelacFornAF;
}

// The longest gap between ticks of a 5 ms timer on the screen's thread while it runs.
class StallMeter
{
public:
    StallMeter()
    {
        // Each tick takes the time since the tick before and starts the clock anew, so an idle
        // loop shows about 5 ms, not 0. When the thread is busy for 80 ms no tick can fire, and
        // the next one reports those 80 ms.
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_clock.start();
        m_timer.start();
    }
    // A gap enters the figure when the tick that ends it fires: the time since the last tick is
    // not in it, and the result is 0 if no event loop has turned since the meter was made.
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Time and stall are in milliseconds, peak in KiB. A field that a measurement does not take stays
// 0: loop has no stall and previewFirstPage no peak.
struct Measure
{
    double ms = 0;
    qint64 peak = 0;
    qint64 stall = 0;
};

// The bare reference, in this process: its time and the peak memory since it started.
Measure loop(const reportloop::Job &job, reportloop::Output output, const QString &file)
{
    // The reset stands before the clock starts, so that writing to /proc is not part of the time.
    // The peak read at the end includes all that this process already held, the open screen too.
    resetPeak();
    QElapsedTimer t;
    t.start();
    try {
        reportloop::run(job, output, file);
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("the loop: %1").arg(QString::fromUtf8(e.what())));
    }
    // A braced list is evaluated from left to right, so the time is taken before peakKiB reads and
    // splits its file.
    return {double(t.nsecsElapsed()) / 1e6, peakKiB(), 0};
}

// A program run to its end: its peak resident memory and the most private memory seen while
// it ran, in KiB, read every millisecond from /proc (the kernel's high-water mark of its own
// address space: what wait4 tells of a child started from this process counts this
// process's memory too).
struct ProcessPeak
{
    // The first is the kernel's own high-water mark, so a short spike between two readings is
    // still in it. The second is the highest of the samples taken, and a spike between two of them
    // goes unseen.
    qint64 resident = 0;
    qint64 own = 0;
};

ProcessPeak runProcess(const QString &program, const QStringList &arguments)
{
    // args owns the bytes and argv only points into them. That is why there are two loops: args
    // must have its final size before the first pointer is taken, and must outlive the posix_spawn
    // call.
    std::vector<QByteArray> args{QFile::encodeName(program)};
    for (const QString &a : arguments)
        args.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output and error go to /dev/null; otherwise its lines would land among
    // the tables printed here.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The program is taken as a path, with no search through PATH, and the child gets this
    // process's environment. A failure comes back as the return value, not through errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw Exception(QStringLiteral("cannot start %1").arg(program));
    ProcessPeak peak;
    const QString status = QStringLiteral("/proc/%1/status").arg(pid);
    int code = 0;
    // waitpid with WNOHANG returns 0 while the child runs, and then one sample is taken. A child
    // that has ended keeps its number until it is waited for, so the status path cannot come to
    // mean another process. A child that ends before the first sample leaves both figures at 0.
    for (;;) {
        const pid_t done = waitpid(pid, &code, WNOHANG);
        if (done == pid)
            break;
        QFile f(status);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n')) {
                // The argument is the length of the label with its colon: 6 for "VmHWM:", 8 for
                // "RssAnon:". What remains, such as "20480 kB", yields its first word.
                const auto kib = [&line](int from) {
                    return line.mid(from).trimmed().split(' ').value(0).toLongLong();
                };
                if (line.startsWith("VmHWM:"))
                    peak.resident = std::max(peak.resident, kib(6));
                else if (line.startsWith("RssAnon:"))
                    peak.own = std::max(peak.own, kib(8));
            }
        ::usleep(1000);
    }
    // WIFEXITED is false for a child ended by a signal, so a crash counts as a failure like a
    // non-zero exit code does, and its memory figures are not used.
    if (!WIFEXITED(code) || WEXITSTATUS(code) != 0)
        throw Exception(QStringLiteral("%1 %2 failed").arg(program, arguments.join(' ')));
    return peak;
}

// One page drawn alone: the rows of the first page fetched and laid out, then painted as
// the preview paints it.
double onePageAlone(const ReportRequest &request)
{
    QElapsedTimer t;
    t.start();
    const auto spool = ReportEngine::makeSpool(request.definition);
    std::atomic_bool stop{false};
    ReportEngine::layOut(
        request, *spool,
        [&](const ReportProgress &) {
            if (spool->count() > 0)
                stop.store(true);
        },
        &stop);
    // The page size is in points, 72 to the inch, and dpi is 124.8: a page 595 points wide gives
    // an image of 1031 pixels. The resolution set below is the same number in dots per metre,
    // 4913, as an inch is 0.0254 m.
    const double dpi = 96.0 * 1.3;
    QImage image(QSize(int(spool->pageSize().width() / 72 * dpi),
                       int(spool->pageSize().height() / 72 * dpi)),
                 QImage::Format_RGB32);
    image.setDotsPerMeterX(int(dpi / 0.0254));
    image.setDotsPerMeterY(int(dpi / 0.0254));
    // A new QImage has undefined contents, so the white paper has to be filled in before the page
    // is painted on it.
    image.fill(Qt::white);
    QPainter painter(&image);
    spool->paint(painter, 0, dpi);
    painter.end();
    return double(t.nsecsElapsed()) / 1e6;
}

Measure saveAs(TfrmRelacFornAF *screen, vcl::ScriptedInteraction &script, const QString &file)
{
    // The old file goes first, so that the check after the click proves that this very run wrote
    // it and not an earlier round.
    QFile::remove(file);
    // Both answers are queued before the click, because the whole command runs inside it: by the
    // time mouseClick returns, the questions have been asked and the file must be there. The
    // stopwatch after the click and the two checks rely on that order.
    script.textAnswers.enqueue(screen->cbbReportNames->currentText());
    script.fileAnswers.enqueue(file);
    resetPeak();
    StallMeter stall;
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(screen->sbtSalvarComo, Qt::LeftButton);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (!script.errors.isEmpty())
        throw Exception(script.errorTexts().join(QLatin1Char('\n')));
    if (!QFile::exists(file))
        throw Exception(QStringLiteral("%1 was not written").arg(file));
    return {ms, peakKiB(), stall.longestMs()};
}

// From the click on Preview to its first page painted on the screen.
Measure previewFirstPage(TfrmRelacFornAF *screen)
{
    // The preview has to open as a real window here, so the interaction in force is set aside and
    // put back after the click: the next round's saveAs needs it again for its queued answers.
    auto previous = vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
    StallMeter stall;
    QElapsedTimer t;
    double ms = -1;
    // The click does not return while the preview is open, so a timer running inside the preview's
    // event loop looks for the first drawn page, once per millisecond. It is on the heap and goes
    // through deleteLater because it is disposed of from within its own timeout.
    auto *watch = new QTimer;
    watch->setInterval(1);
    QObject::connect(watch, &QTimer::timeout, watch, [&, watch] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *preview = qobject_cast<ReportPreviewWindow *>(w);
                preview && preview->isVisible() && preview->pagesDrawn() > 0) {
                // The grab renders the window on the spot, so the painting is part of the time.
                // Only after the time is taken does reject close the preview, which lets the click
                // return.
                preview->grab();
                ms = double(t.nsecsElapsed()) / 1e6;
                watch->deleteLater();
                preview->reject();
                return;
            }
    });
    watch->start();
    t.start();
    QTest::mouseClick(screen->sbtPreview, Qt::LeftButton);
    vcl::setInteraction(std::move(previous));
    // The -1 set at the start is still there when the click came back without the timer having
    // seen a drawn page.
    if (ms < 0)
        throw Exception(QStringLiteral("the preview showed no page"));
    return {ms, 0, stall.longestMs()};
}

// In each vector the entry at index i belongs to round i, and ratios pairs the figures by that
// index, so every round must add exactly one entry to each. The peaks and the stall keep only the
// worst round, and layOut and draw come from one run after the rounds.
struct SizeResult
{
    int rows = 0;
    std::vector<double> loop, loopCsv, loopXlsx, pdf, csv, xlsx, preview, onePage;
    qint64 loopPeak = 0, pdfPeak = 0;
    qint64 stall = 0;
    double layOut = 0, draw = 0;
    // Whole processes, KiB, per output (PDF, CSV, XLSX): suite-host's run of it and the
    // loop's own process, round by round.
    struct Processes
    {
        const char *output;
        std::vector<double> host, alone, hostOwn, aloneOwn;
        // the loop with the page cache the report's run sets for SQLite
        std::vector<double> sameCache, sameCacheOwn;
    };
    // The order PDF, CSV, XLSX is tied to the arrays loopOutputs and extensions in runSize, which
    // are read with the same index.
    Processes memory[3] = {{"PDF", {}, {}, {}, {}, {}, {}},
                           {"CSV", {}, {}, {}, {}, {}, {}},
                           {"XLSX", {}, {}, {}, {}, {}, {}}};
};

// The two stages of a PDF on the calling thread: the layout into pages, then their drawing.
QPair<double, double> pdfStages(const ReportRequest &request, const QString &file)
{
    QElapsedTimer t;
    t.start();
    const auto spool = ReportEngine::makeSpool(request.definition);
    ReportEngine::layOut(request, *spool);
    const double layOut = double(t.nsecsElapsed()) / 1e6;
    // The spool holds the whole laid-out report at this point, so the second figure covers writing
    // the PDF alone.
    t.restart();
    ReportEngine::writePdf(*spool, request.definition.title, file);
    return {layOut, double(t.nsecsElapsed()) / 1e6};
}

SizeResult runSize(const QString &work, const QString &small, const QString &reports, int rows,
                   int rounds, bool processes)
{
    const QString db = benchDatabase(work, small, rows);
    const QString ini = writeConfig(work, db, reports);
    auto &script = vcl::ScriptedInteraction::install();
    TfrmRelacFornAF *screen = openScreen(ini);
    // The definition is found by the file name at the end of the item's data, not by the text
    // shown in the list.
    for (int i = 0; i < screen->cbbReportNames->count(); ++i)
        if (screen->cbbReportNames->itemData(i).toString().endsWith(
                QLatin1String("fornecedores_af.json")))
            screen->cbbReportNames->setCurrentIndex(i);

    // The file has to be set before Load reads it, and the parameters prepared before MakeRequest
    // takes them. The request built here serves the loop's job, onePageAlone and pdfStages, so all
    // of them work on the same report and values.
    screen->rpddPadrao->SetReportFile(screen->ChosenDefinition());
    const ReportDefinition definition = screen->rpddPadrao->Load();
    TParams params;
    screen->rpddPadrao->PrepareParams(definition, params);
    const ReportRequest request = screen->rpddPadrao->MakeRequest(definition, params);
    // The loop gets the parameters' values the screen filled, and nothing else of ours.
    reportloop::Job job{QFileInfo(db).absoluteFilePath(), screen->ChosenDefinition(),
                        request.parameters};
    const QDir dir(work);

    SizeResult r;
    r.rows = rows;
    loop(job, reportloop::Output::None, {}); // warm the file cache and the fonts
    onePageAlone(request);
    // Everything is measured once per round, one thing after another, so that a slow spell of the
    // machine touches both sides of a ratio and not just one of them.
    for (int i = 0; i < rounds; ++i) {
        const Measure l = loop(job, reportloop::Output::None, {});
        r.loop.push_back(l.ms);
        r.loopPeak = std::max(r.loopPeak, l.peak);
        r.loopCsv.push_back(
            loop(job, reportloop::Output::Csv, dir.filePath(QStringLiteral("loop.csv"))).ms);
        r.loopXlsx.push_back(
            loop(job, reportloop::Output::Xlsx, dir.filePath(QStringLiteral("loop.xlsx"))).ms);
        const Measure p = saveAs(screen, script, dir.filePath(QStringLiteral("report.pdf")));
        r.pdf.push_back(p.ms);
        r.pdfPeak = std::max(r.pdfPeak, p.peak);
        const Measure c = saveAs(screen, script, dir.filePath(QStringLiteral("report.csv")));
        r.csv.push_back(c.ms);
        const Measure x = saveAs(screen, script, dir.filePath(QStringLiteral("report.xlsx")));
        r.xlsx.push_back(x.ms);
        r.onePage.push_back(onePageAlone(request));
        const Measure v = previewFirstPage(screen);
        r.preview.push_back(v.ms);
        r.stall = std::max({r.stall, p.stall, c.stall, x.stall, v.stall});
    }
    const auto stages = pdfStages(request, dir.filePath(QStringLiteral("stages.pdf")));
    r.layOut = stages.first;
    r.draw = stages.second;
    // From here on screen points to a destroyed form. The posted deletions are carried out by hand
    // because no event loop is running that would do it; otherwise those objects would live on
    // into the next screen.
    Application->DestroyForms();
    boStCriado = false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (processes) {
        const QString bin = QCoreApplication::applicationDirPath();
        const QString jobFile = dir.filePath(QStringLiteral("loop-job.json"));
        // The loop's own process cannot see the job in memory, so it is written to a file that
        // each of its runs reads.
        reportloop::save(job, jobFile);
        const QString criteria = dir.filePath(QStringLiteral("all.json"));
        {
            QFile f(criteria);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw Exception(QStringLiteral("cannot write %1").arg(criteria));
            // An empty object sets no criterion. The braces around this close the file, so its
            // contents are written out before the first child opens it.
            f.write("{}\n");
        }
        const auto host = [&](const char *extension) {
            return runProcess(bin + QStringLiteral("/suite-host"),
                              {QStringLiteral("--config"), ini, QStringLiteral("--run"),
                               QStringLiteral("QPA31400"), QStringLiteral("--criteria"), criteria,
                               QStringLiteral("--report"), definition.title,
                               QStringLiteral("--out"),
                               dir.filePath(QStringLiteral("host.") + QLatin1String(extension))});
        };
        const auto alone = [&](const QStringList &output) {
            return runProcess(bin + QStringLiteral("/qpa-bench-reportloop"),
                              QStringList{QStringLiteral("--job"), jobFile} + output);
        };
        // The entry for the PDF is empty: the loop writes no PDF, so that output is held against
        // fetching and formatting alone.
        const QStringList loopOutputs[3] = {
            {},
            {QStringLiteral("--csv"), dir.filePath(QStringLiteral("alone.csv"))},
            {QStringLiteral("--xlsx"), dir.filePath(QStringLiteral("alone.xlsx"))}};
        const char *extensions[3] = {"pdf", "csv", "xlsx"};
        // As the report's query connection sets it (reportquery.cpp), for a like-for-like figure.
        const QStringList sameCache{QStringLiteral("--page-cache-kib"), QStringLiteral("1024")};
        for (int i = 0; i < rounds; ++i)
            for (int k = 0; k < 3; ++k) {
                // The three runs follow one another in the order written, since runProcess returns
                // only when its child has ended; they do not compete for the processor or the
                // disk.
                const ProcessPeak h = host(extensions[k]), l = alone(loopOutputs[k]),
                                  c = alone(loopOutputs[k] + sameCache);
                SizeResult::Processes &m = r.memory[k];
                m.host.push_back(double(h.resident));
                m.alone.push_back(double(l.resident));
                m.hostOwn.push_back(double(h.own));
                m.aloneOwn.push_back(double(l.own));
                m.sameCache.push_back(double(c.resident));
                m.sameCacheOwn.push_back(double(c.own));
            }
    }
    return r;
}

// Ratios of two figures taken round by round: the median of the rounds' ratios.
bench::Spread ratios(const std::vector<double> &ours, const std::vector<double> &reference)
{
    // Dividing within the round differs from dividing the medians: 10, 12, 30 against 5, 4, 10
    // gives the ratios 2, 3, 3 and so a median of 3, where the medians alone would give 12 / 5 =
    // 2.4. A round with a reference of 0 is left out, and the longer list is cut to the shorter.
    std::vector<double> r;
    for (size_t i = 0; i < std::min(ours.size(), reference.size()); ++i)
        if (reference[i] > 0)
            r.push_back(ours[i] / reference[i]);
    return bench::spreadOf(r);
}

// A copy of a shipped definition under another file name and title, its layout changed.
void writeVariant(const QString &from, const QString &to, const QString &title,
                  const std::function<void(QJsonObject &)> &change)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("cannot read %1").arg(from));
    QJsonObject definition = QJsonDocument::fromJson(in.readAll()).object();
    // toObject hands back a copy, so the change reaches the definition only through the insert
    // below. A definition without a layout gives change an empty object to work on.
    QJsonObject layout = definition.value(QStringLiteral("layout")).toObject();
    change(layout);
    definition.insert(QStringLiteral("layout"), layout);
    definition.insert(QStringLiteral("title"), title);
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(QStringLiteral("cannot write %1").arg(to));
    out.write(QJsonDocument(definition).toJson());
}

struct Pair
{
    // The constructor lets a pair be written as four texts in a braced list, while the figures
    // start empty and the peaks at 0.
    Pair(QString l, QString w, QString wo, QString e)
        : label(std::move(l)), withFile(std::move(w)), withoutFile(std::move(wo)),
          extension(std::move(e))
    {
    }
    QString label, withFile, withoutFile, extension;
    std::vector<double> with, without, ratio;
    qint64 peakWith = 0, peakWithout = 0;
};

// Save-as of one definition and of its variant without a feature, through the screen from
// the click to the file, in turn (which goes first alternates by round).
void timePairs(const QString &work, const QString &database, const QString &reports,
               QList<Pair> &pairs, int rounds)
{
    auto &script = vcl::ScriptedInteraction::install();
    TfrmRelacFornAF *screen = openScreen(writeConfig(work, database, reports));
    const auto choose = [&](const QString &file) {
        for (int i = 0; i < screen->cbbReportNames->count(); ++i)
            if (screen->cbbReportNames->itemData(i).toString().endsWith(file))
                screen->cbbReportNames->setCurrentIndex(i);
        // If no item matches, the loop above leaves the former choice standing. Without this check
        // the same definition would be timed on both sides, and the ratio would come out near 1.
        if (!screen->ChosenDefinition().endsWith(file))
            throw Exception(QStringLiteral("no definition %1").arg(file));
    };
    for (Pair &p : pairs) {
        const QString out = QDir(work).filePath(QStringLiteral("feature.") + p.extension);
        choose(p.withFile); // warm the cache and the fonts
        saveAs(screen, script, out);
        for (int i = 0; i < rounds; ++i) {
            Measure with, without;
            for (int turn = 0; turn < 2; ++turn) {
                // In round 0 the first turn runs the file with the feature and the second the one
                // without; in round 1 the comparison turns round and the one without goes first.
                // Neither side always gains from what the other has just warmed.
                if ((turn == 0) == (i % 2 == 0)) {
                    choose(p.withFile);
                    with = saveAs(screen, script, out);
                } else {
                    choose(p.withoutFile);
                    without = saveAs(screen, script, out);
                }
            }
            p.with.push_back(with.ms);
            p.without.push_back(without.ms);
            // Both times come from the same round, so the list already holds the per-round ratios
            // and print takes its median from it directly.
            p.ratio.push_back(with.ms / without.ms);
            p.peakWith = std::max(p.peakWith, with.peak);
            p.peakWithout = std::max(p.peakWithout, without.peak);
        }
    }
    // runFeatures calls this function twice on different databases, so the screen has to be gone
    // before the second call opens its own.
    Application->DestroyForms();
    boStCriado = false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// What the outline and the charts cost: the same report with them and without them.
void runFeatures(const QString &work, const QString &large, const QString &reports, int rounds)
{
    const QString folder = QDir(work).absoluteFilePath(QStringLiteral("feature-reports"));
    QDir(folder).mkpath(QStringLiteral("QPA314"));
    const QDir shipped(QDir(reports).filePath(QStringLiteral("QPA314")));
    const QDir copies(QDir(folder).filePath(QStringLiteral("QPA314")));
    // A configuration names one report folder, so the shipped definitions are copied next to their
    // variants and the screen can choose between both. The old copies are removed first because
    // QFile::copy would not replace them, and a changed definition would go unnoticed.
    for (const QString &name : {QStringLiteral("fornecedores_af.json"),
                                QStringLiteral("valor_situacao_fornecedores.json")}) {
        QFile::remove(copies.filePath(name));
        QFile::copy(shipped.filePath(name), copies.filePath(name));
    }
    // The variant keeps everything but the one layout entry and gets a title of its own, which
    // tells the two apart in the screen's list.
    writeVariant(shipped.filePath(QStringLiteral("fornecedores_af.json")),
                 copies.filePath(QStringLiteral("sem_arvore.json")), QStringLiteral("Sem árvore"),
                 [](QJsonObject &l) { l.insert(QStringLiteral("outline"), false); });
    writeVariant(shipped.filePath(QStringLiteral("valor_situacao_fornecedores.json")),
                 copies.filePath(QStringLiteral("sem_graficos.json")),
                 QStringLiteral("Sem gráficos"),
                 [](QJsonObject &l) { l.remove(QStringLiteral("charts")); });

    // 100,000 AFs, one per supplier of the large demo data: a group, and an outline entry,
    // for every row.
    QList<Pair> outline = {{QStringLiteral("PDF of 100k AFs in 100k groups"),
                            QStringLiteral("fornecedores_af.json"),
                            QStringLiteral("sem_arvore.json"), QStringLiteral("pdf")}};
    // The name "groups" keeps this file apart from report-100000.sqlite, which runSize makes from
    // the small database with the same number of rows. Under the same name, whichever was made
    // first would serve both.
    timePairs(work, benchDatabase(work, large, 100000, QStringLiteral("groups")), folder, outline,
              rounds);
    QList<Pair> charts = {{QStringLiteral("PDF, large demo data"),
                           QStringLiteral("valor_situacao_fornecedores.json"),
                           QStringLiteral("sem_graficos.json"), QStringLiteral("pdf")},
                          {QStringLiteral("XLSX, large demo data"),
                           QStringLiteral("valor_situacao_fornecedores.json"),
                           QStringLiteral("sem_graficos.json"), QStringLiteral("xlsx")}};
    timePairs(work, large, folder, charts, rounds);

    out << "\nthe outline and the charts, each against the same report without it (Save-as from "
           "the click to the file, the two in turn, median of "
        << rounds << " rounds)\n\n";
    out << QStringLiteral("%1 %2 %3 %4 %5\n")
               .arg(QStringLiteral("case"), -44)
               .arg("with ms", 10)
               .arg("without ms", 11)
               .arg("ratio", 7)
               .arg("goal", 7);
    // The ratio shown is the median of the rounds' ratios, so it need not equal the first column
    // divided by the second. The peaks are whole MiB, cut down from KiB by integer division.
    const auto print = [&](const QString &what, const Pair &p, const QString &goal) {
        const bench::Spread r = bench::spreadOf(p.ratio);
        out << QStringLiteral("%1 %2 %3 %4 %5   rounds %6 .. %7, peak memory %8/%9 MiB\n")
                   .arg(what + QStringLiteral(": ") + p.label, -44)
                   .arg(bench::spreadOf(p.with).median, 10, 'f', 1)
                   .arg(bench::spreadOf(p.without).median, 11, 'f', 1)
                   .arg(r.median, 7, 'f', 2)
                   .arg(goal, 7)
                   .arg(r.low, 0, 'f', 2)
                   .arg(r.high, 0, 'f', 2)
                   .arg(p.peakWith / 1024)
                   .arg(p.peakWithout / 1024);
    };
    print(QStringLiteral("outline"), outline[0], QStringLiteral("<= 1.1"));
    print(QStringLiteral("charts"), charts[0], QStringLiteral("<= 1.2"));
    print(QStringLiteral("charts"), charts[1], QStringLiteral("-"));
}

int run(const QCommandLineParser &args)
{
    const QString work = args.value(QStringLiteral("work"));
    const QString small = args.value(QStringLiteral("small"));
    const QString reports = args.value(QStringLiteral("reports"));
    // A text that is not a number converts to 0, and the lower bound turns that into one round, so
    // no vector is left empty for the medians below.
    const int rounds = std::max(1, args.value(QStringLiteral("rounds")).toInt());
    Application->MainForm()->show();

    if (args.isSet(QStringLiteral("only-features"))) {
        runFeatures(work, args.value(QStringLiteral("large")), reports, rounds);
        return 0;
    }
    // Only the larger size runs the separate processes. The memory lists of a stay empty, which is
    // why the tables below read b.memory alone.
    const SizeResult a = runSize(work, small, reports, 10000, rounds, false);
    const SizeResult b = runSize(work, small, reports, 100000, rounds, true);

    out << "report \"fornecedores_af.json\" through the screen (grouped by supplier, "
           "subtotals, grand totals), median of "
        << rounds << " rounds (least-most); a ratio is the median of the rounds' ratios\n"
        << "reference: an independent fetch+format loop (Qt SQL and Qt's JSON reader, no "
           "code of the report), timed in this process in the same round\n\n";
    out << QStringLiteral("%1 %2 %3\n")
               .arg(QStringLiteral("step"), -46)
               .arg("10k ms", 24)
               .arg("100k ms", 26);
    auto row = [&](const QString &label, const std::vector<double> &x,
                   const std::vector<double> &y) {
        out << QStringLiteral("%1 %2 %3\n")
                   .arg(label, -46)
                   .arg(bench::shown(bench::spreadOf(x), 1), 24)
                   .arg(bench::shown(bench::spreadOf(y), 1), 26);
    };
    row(QStringLiteral("independent fetch+format loop (reference)"), a.loop, b.loop);
    row(QStringLiteral("  the same writing the CSV file"), a.loopCsv, b.loopCsv);
    row(QStringLiteral("  the same writing the XLSX file (libxlsxwriter)"), a.loopXlsx, b.loopXlsx);
    row(QStringLiteral("Save-as PDF, click to file"), a.pdf, b.pdf);
    row(QStringLiteral("Save-as CSV, click to file"), a.csv, b.csv);
    row(QStringLiteral("Save-as XLSX, click to file"), a.xlsx, b.xlsx);
    out << QStringLiteral("%1 %2 %3\n")
               .arg(QStringLiteral("  of which: layout into pages (one run)"), -46)
               .arg(a.layOut, 24, 'f', 1)
               .arg(b.layOut, 26, 'f', 1);
    out << QStringLiteral("%1 %2 %3\n")
               .arg(QStringLiteral("  of which: pages drawn into the PDF (one run)"), -46)
               .arg(a.draw, 24, 'f', 1)
               .arg(b.draw, 26, 'f', 1);
    row(QStringLiteral("one page drawn alone (reference)"), a.onePage, b.onePage);
    row(QStringLiteral("Preview, click to first page painted"), a.preview, b.preview);

    const auto mib = [](const std::vector<double> &kib) {
        std::vector<double> m;
        // Each round is converted before the spread is taken, so the median, the least and the
        // most are all in MiB.
        for (const double k : kib)
            m.push_back(k / 1024.0);
        return bench::shown(bench::spreadOf(m), 1);
    };
    out << "\nmemory on 100k rows as whole processes (MiB): suite-host --run of each output, "
           "and the loop alone in a process of its own (qpa-bench-reportloop)\n";
    out << QStringLiteral("%1 %2 %3\n")
               .arg(QStringLiteral("output"), -10)
               .arg(QStringLiteral("peak resident: host / loop"), 44)
               .arg(QStringLiteral("peak private (sampled): host / loop"), 44);
    for (const SizeResult::Processes &m : b.memory)
        out << QStringLiteral("%1 %2 %3\n")
                   .arg(QLatin1String(m.output), -10)
                   .arg(mib(m.host) + QStringLiteral(" / ") + mib(m.alone), 44)
                   .arg(mib(m.hostOwn) + QStringLiteral(" / ") + mib(m.aloneOwn), 44)
            << QStringLiteral("%1 %2 %3\n")
                   .arg(QString(), -10)
                   .arg(QStringLiteral("loop, the run's SQLite cache: ") + mib(m.sameCache), 44)
                   .arg(QStringLiteral("the same: ") + mib(m.sameCacheOwn), 44);

    out << "\n"
        << QStringLiteral("%1 %2 %3\n")
               .arg(QStringLiteral("ratio (on 100k rows unless told)"), -56)
               .arg("value", 20)
               .arg("goal", 8);
    auto ratio = [&](const QString &label, const bench::Spread &value, const QString &goal) {
        out << QStringLiteral("%1 %2 %3\n")
                   .arg(label, -56)
                   .arg(bench::shown(value), 20)
                   .arg(goal, 8);
    };
    ratio(QStringLiteral("PDF time / independent loop"), ratios(b.pdf, b.loop),
          QStringLiteral("<= 2"));
    ratio(QStringLiteral("XLSX time / independent loop"), ratios(b.xlsx, b.loop),
          QStringLiteral("<= 1.5"));
    ratio(QStringLiteral("  XLSX time / the loop writing the XLSX file"),
          ratios(b.xlsx, b.loopXlsx), QStringLiteral("<= 1.5"));
    ratio(QStringLiteral("CSV time / independent loop"), ratios(b.csv, b.loop),
          QStringLiteral("<= 1.2"));
    ratio(QStringLiteral("  CSV time / the loop writing the CSV file"), ratios(b.csv, b.loopCsv),
          QStringLiteral("<= 1.2"));
    for (const SizeResult::Processes &m : b.memory) {
        ratio(QStringLiteral("whole-process peak resident, %1 run / loop").arg(m.output),
              ratios(m.host, m.alone), QStringLiteral("<= 1.5"));
        ratio(QStringLiteral("whole-process peak private, %1 run / loop").arg(m.output),
              ratios(m.hostOwn, m.aloneOwn), QStringLiteral("<= 1.5"));
        ratio(QStringLiteral("  the same / loop with the run's SQLite page cache"),
              ratios(m.hostOwn, m.sameCacheOwn), QStringLiteral("-"));
    }
    // A single value, the worst PDF round over the worst loop round, so its least and most are the
    // same number. The lower bound of 1 prevents a division by zero when no peak could be read.
    ratio(QStringLiteral("same-process peak, PDF run / loop (as before)"),
          bench::spreadOf({double(b.pdfPeak) / double(std::max<qint64>(1, b.loopPeak))}),
          QStringLiteral("-"));
    // The two sizes were run one after the other and share no rounds, so the medians are divided
    // here. Ten times the rows would give 10 if the time grew in step with them; the goal leaves a
    // tenth on top.
    ratio(QStringLiteral("PDF 100k time / 10k time"),
          bench::spreadOf({bench::spreadOf(b.pdf).median / bench::spreadOf(a.pdf).median}),
          QStringLiteral("<= 11"));
    ratio(QStringLiteral("first preview page shown / one page drawn alone"),
          ratios(b.preview, b.onePage), QStringLiteral("<= 2"));
    ratio(QStringLiteral("longest event-loop stall in the 100k runs (ms)"),
          bench::spreadOf({double(b.stall)}), QStringLiteral("<= 100"));
    if (args.isSet(QStringLiteral("large")))
        runFeatures(work, args.value(QStringLiteral("large")), reports, rounds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // This comes before the QApplication is made, because Qt chooses its platform in that
    // constructor.
    bench::offscreenUnlessGiven();
    QApplication app(argc, argv);
    // A fixed style keeps the painting, and with it the times, from depending on the desktop the
    // bench is run on.
    QApplication::setStyle(QStringLiteral("Windows"));
    TApplication application;
    QCommandLineParser args;
    args.addOption({QStringLiteral("work"),
                    QStringLiteral("Folder of the bench databases and outputs."),
                    QStringLiteral("dir")});
    args.addOption({QStringLiteral("small"),
                    QStringLiteral("The small demo database to start from."),
                    QStringLiteral("file")});
    args.addOption(
        {QStringLiteral("reports"), QStringLiteral("The report folder."), QStringLiteral("dir")});
    args.addOption({QStringLiteral("config"), QStringLiteral("Ignored: the bench writes its own."),
                    QStringLiteral("file")});
    args.addOption({QStringLiteral("large"),
                    QStringLiteral("The large demo database: the outline's and the charts' cost."),
                    QStringLiteral("file")});
    args.addOption({QStringLiteral("only-features"),
                    QStringLiteral("Only the outline's and the charts' cost.")});
    // args has only been described up to here, not parsed, so its values are read inside the
    // lambda and not before this call.
    return bench::runWith(
        "qpa-bench-report", args, 5,
        {QStringLiteral("work"), QStringLiteral("small"), QStringLiteral("reports")},
        [&] { return run(args); });
}
