// The report machinery on 10,000 and 100,000 AF rows through the real screen and the shipped
// definition "fornecedores_af.json": Save-as PDF, CSV and XLSX from the click to the file
// written, and Preview from the click to its first page painted, each against a bare
// reference in the same process: a fetch+format loop over the same query (a connection of
// its own, the same code-list tables, every cell formatted), and one page drawn alone.
// Also the peak memory of the PDF run against the loop's and the longest stall of the
// screen's event loop. With --large, what the PDF's outline and a definition's charts cost: the
// same Save-as with them against the same without them (a copy of the definition with
// "outline": false, or without its "charts"), in turn in each round. Each ratio is the median of
// the rounds' own ratios (each round times the reference beside the case), with their lowest and
// highest. Runs offscreen unless a platform is given.
#include "benchsupport.h"
#include "module/cli_qpa31400.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/codelisttables.h"
#include "platform/db/dbgeral.h"
#include "platform/report/reportengine.h"
#include "platform/report/valueformat.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/previewwindow.h"
#include "platform/vcl/qtinteraction.h"
#include "platform/vcl/scriptedinteraction.h"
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

namespace {

QTextStream out(stdout);

// Peak resident memory since the last reset, in KiB (Linux).
qint64 peakKiB()
{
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
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

void check(QSqlQuery &q, bool ok)
{
    if (!ok)
        throw Exception(q.lastError().text());
}

// A copy of a demo database whose AFs are replaced by rows AFs spread over its branches,
// suppliers and buyers, made once.
QString benchDatabase(const QString &work, const QString &small, int rows,
                      const QString &name = QStringLiteral("report"))
{
    const QString file = QDir(work).filePath(QStringLiteral("%1-%2.sqlite").arg(name).arg(rows));
    if (QFile::exists(file))
        return file;
    QFile::remove(file + QStringLiteral(".new"));
    if (!QFile::copy(small, file + QStringLiteral(".new")))
        throw Exception(QStringLiteral("cannot copy %1").arg(small));
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
        db.setDatabaseName(file + QStringLiteral(".new"));
        if (!db.open())
            throw Exception(db.lastError().text());
        QSqlQuery q(db);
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
        db.transaction();
        check(q, q.exec(QStringLiteral("DELETE FROM AFPRODUTO")));
        check(q, q.exec(QStringLiteral("DELETE FROM AF")));
        check(q, q.prepare(QStringLiteral(
                     "INSERT INTO AF (NRAF, CDFILIAL, CDFORNECED, CDOPERADOR, NRAPURPREC, "
                     "DTGERAF, IDBAIXAAF, TPENVIOAF, VRTOTAF) VALUES (?, ?, ?, ?, NULL, ?, ?, "
                     "?, ?)")));
        const QDate base(2024, 1, 15);
        for (int i = 0; i < rows; ++i) {
            q.addBindValue(QStringLiteral("B%1").arg(i, 9, 10, QLatin1Char('0')));
            q.addBindValue(branches.at(i % branches.size()));
            q.addBindValue(suppliers.at((i * 7) % suppliers.size()));
            q.addBindValue(buyers.at(i % buyers.size()));
            q.addBindValue(base.addDays(i % 600));
            q.addBindValue(QString(QChar('0' + i % 8)));
            q.addBindValue(QString(QChar('1' + (i / 8) % 3)));
            q.addBindValue(double((i * 7919) % 5000000) / 100.0);
            check(q, q.exec());
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
    QFile::rename(file + QStringLiteral(".new"), file);
    return file;
}

QString writeConfig(const QString &work, const QString &database, const QString &reports)
{
    const QString ini = QDir(work).filePath(QStringLiteral("report-suite.ini"));
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(QStringLiteral("cannot write %1").arg(ini));
    QTextStream(&f) << "[database]\ndriver=QSQLITE\nname=" << QFileInfo(database).absoluteFilePath()
                    << "\n\n[company]\nname=Bench Ltda.\n\n"
                    << "[user]\nbranch=0002\nname=bench\n\n[pictures]\nproduct=\"00.00.0000;1;_"
                       "\"\n\n[reports]\nfolder="
                    << reports << "\n\n[appserver]\nhost=127.0.0.1\nport=1\n";
    return ini;
}

// The screen as the host opens it, on a database and a report folder.
TfrmRelacFornAF *openScreen(const QString &work, const QString &database, const QString &reports)
{
    dtmDBGeral->Close();
    SuiteConfig::instance().load(writeConfig(work, database, reports));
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
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

struct Measure
{
    double ms = 0;
    qint64 peak = 0;
    qint64 stall = 0;
};

// The bare reference: the same query on a connection of its own, every cell formatted.
Measure fetchFormatLoop(const ReportRequest &request)
{
    resetPeak();
    QElapsedTimer t;
    t.start();
    qint64 rows = 0;
    {
        QSqlDatabase db =
            QSqlDatabase::cloneDatabase(request.sourceConnection, QStringLiteral("bench-loop"));
        if (!db.open())
            throw Exception(db.lastError().text());
        db.transaction();
        TParams params;
        for (const auto &p : request.parameters)
            params.CreateParam(p.first)->SetAsVariant(p.second);
        CodeListTables::expand(db, request.definition.query, params);
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            check(q, q.prepare(request.definition.query));
            for (const QString &name : TParams::namesInSql(request.definition.query))
                q.bindValue(QLatin1Char(':') + name, params.FindParam(name)->AsVariant());
            check(q, q.exec());
            const QSqlRecord record = q.record();
            QList<int> field;
            for (const ReportColumn &c : request.definition.columns)
                field << record.indexOf(c.field);
            qsizetype chars = 0;
            while (q.next()) {
                for (int c = 0; c < field.size(); ++c)
                    chars += ValueFormat::display(q.value(field[c]), request.definition.columns[c])
                                 .size();
                ++rows;
            }
            if (chars == 0)
                throw Exception(QStringLiteral("the loop formatted nothing"));
        }
        db.rollback();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-loop"));
    return {double(t.nsecsElapsed()) / 1e6, peakKiB(), 0};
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
    const double dpi = 96.0 * 1.3;
    QImage image(QSize(int(spool->pageSize().width() / 72 * dpi),
                       int(spool->pageSize().height() / 72 * dpi)),
                 QImage::Format_RGB32);
    image.setDotsPerMeterX(int(dpi / 0.0254));
    image.setDotsPerMeterY(int(dpi / 0.0254));
    image.fill(Qt::white);
    QPainter painter(&image);
    spool->paint(painter, 0, dpi);
    painter.end();
    return double(t.nsecsElapsed()) / 1e6;
}

Measure saveAs(TfrmRelacFornAF *screen, vcl::ScriptedInteraction &script, const QString &file)
{
    QFile::remove(file);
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
    auto previous = vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
    StallMeter stall;
    QElapsedTimer t;
    double ms = -1;
    auto *watch = new QTimer;
    watch->setInterval(1);
    QObject::connect(watch, &QTimer::timeout, watch, [&, watch] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *preview = qobject_cast<ReportPreviewWindow *>(w);
                preview && preview->isVisible() && preview->pagesDrawn() > 0) {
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
    if (ms < 0)
        throw Exception(QStringLiteral("the preview showed no page"));
    return {ms, 0, stall.longestMs()};
}

struct SizeResult
{
    int rows = 0;
    Measure loop, pdf, csv, xlsx, preview;
    double onePage = 0;
    double layOut = 0, draw = 0;
    // Per round, each against the reference of its own round.
    std::vector<double> pdfRatio, csvRatio, xlsxRatio, previewRatio;
};

// The two stages of a PDF on the calling thread: the layout into pages, then their drawing.
QPair<double, double> pdfStages(const ReportRequest &request, const QString &file)
{
    QElapsedTimer t;
    t.start();
    const auto spool = ReportEngine::makeSpool(request.definition);
    ReportEngine::layOut(request, *spool);
    const double layOut = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    ReportEngine::writePdf(*spool, request.definition.title, file);
    return {layOut, double(t.nsecsElapsed()) / 1e6};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

SizeResult runSize(const QString &work, const QString &small, const QString &reports, int rows,
                   int rounds)
{
    auto &script = vcl::ScriptedInteraction::install();
    TfrmRelacFornAF *screen = openScreen(work, benchDatabase(work, small, rows), reports);
    for (int i = 0; i < screen->cbbReportNames->count(); ++i)
        if (screen->cbbReportNames->itemData(i).toString().endsWith(
                QLatin1String("fornecedores_af.json")))
            screen->cbbReportNames->setCurrentIndex(i);

    screen->rpddPadrao->SetReportFile(screen->ChosenDefinition());
    const ReportDefinition definition = screen->rpddPadrao->Load();
    TParams params;
    screen->rpddPadrao->PrepareParams(definition, params);
    const ReportRequest request = screen->rpddPadrao->MakeRequest(definition, params);

    SizeResult r;
    r.rows = rows;
    std::vector<double> loop, pdf, csv, xlsx, preview, one;
    fetchFormatLoop(request); // warm the file cache and the fonts
    onePageAlone(request);
    for (int i = 0; i < rounds; ++i) {
        const Measure l = fetchFormatLoop(request);
        loop.push_back(l.ms);
        r.loop.peak = std::max(r.loop.peak, l.peak);
        const Measure p = saveAs(screen, script, QDir(work).filePath(QStringLiteral("report.pdf")));
        pdf.push_back(p.ms);
        r.pdf.peak = std::max(r.pdf.peak, p.peak);
        r.pdf.stall = std::max(r.pdf.stall, p.stall);
        const Measure c = saveAs(screen, script, QDir(work).filePath(QStringLiteral("report.csv")));
        csv.push_back(c.ms);
        r.csv.stall = std::max(r.csv.stall, c.stall);
        const Measure x =
            saveAs(screen, script, QDir(work).filePath(QStringLiteral("report.xlsx")));
        xlsx.push_back(x.ms);
        r.xlsx.stall = std::max(r.xlsx.stall, x.stall);
        one.push_back(onePageAlone(request));
        const Measure v = previewFirstPage(screen);
        preview.push_back(v.ms);
        r.preview.stall = std::max(r.preview.stall, v.stall);
        r.pdfRatio.push_back(p.ms / l.ms);
        r.csvRatio.push_back(c.ms / l.ms);
        r.xlsxRatio.push_back(x.ms / l.ms);
        r.previewRatio.push_back(v.ms / one.back());
    }
    r.loop.ms = median(loop);
    r.pdf.ms = median(pdf);
    r.csv.ms = median(csv);
    r.xlsx.ms = median(xlsx);
    r.preview.ms = median(preview);
    r.onePage = median(one);
    const auto stages = pdfStages(request, QDir(work).filePath(QStringLiteral("stages.pdf")));
    r.layOut = stages.first;
    r.draw = stages.second;
    Application->DestroyForms();
    boStCriado = false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return r;
}

// A copy of a shipped definition under another file name and title, its layout changed.
void writeVariant(const QString &from, const QString &to, const QString &title,
                  const std::function<void(QJsonObject &)> &change)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("cannot read %1").arg(from));
    QJsonObject definition = QJsonDocument::fromJson(in.readAll()).object();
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
    TfrmRelacFornAF *screen = openScreen(work, database, reports);
    const auto choose = [&](const QString &file) {
        for (int i = 0; i < screen->cbbReportNames->count(); ++i)
            if (screen->cbbReportNames->itemData(i).toString().endsWith(file))
                screen->cbbReportNames->setCurrentIndex(i);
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
            p.ratio.push_back(with.ms / without.ms);
            p.peakWith = std::max(p.peakWith, with.peak);
            p.peakWithout = std::max(p.peakWithout, without.peak);
        }
    }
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
    for (const QString &name : {QStringLiteral("fornecedores_af.json"),
                                QStringLiteral("valor_situacao_fornecedores.json")}) {
        QFile::remove(copies.filePath(name));
        QFile::copy(shipped.filePath(name), copies.filePath(name));
    }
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
    const auto print = [&](const QString &what, const Pair &p, const QString &goal) {
        std::vector<double> r = p.ratio;
        std::sort(r.begin(), r.end());
        out << QStringLiteral("%1 %2 %3 %4 %5   rounds %6 .. %7, peak memory %8/%9 MiB\n")
                   .arg(what + QStringLiteral(": ") + p.label, -44)
                   .arg(median(p.with), 10, 'f', 1)
                   .arg(median(p.without), 11, 'f', 1)
                   .arg(median(p.ratio), 7, 'f', 2)
                   .arg(goal, 7)
                   .arg(r.front(), 0, 'f', 2)
                   .arg(r.back(), 0, 'f', 2)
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
    const int rounds = std::max(1, args.value(QStringLiteral("rounds")).toInt());
    Application->MainForm()->show();

    if (args.isSet(QStringLiteral("only-features"))) {
        runFeatures(work, args.value(QStringLiteral("large")), reports, rounds);
        return 0;
    }
    const SizeResult a = runSize(work, small, reports, 10000, rounds);
    const SizeResult b = runSize(work, small, reports, 100000, rounds);

    out << "report \"fornecedores_af.json\" through the screen (grouped by supplier, "
           "subtotals, "
           "grand totals),"
        << " median of " << rounds << " rounds\n\n";
    out << QStringLiteral("%1 %2 %3\n")
               .arg(QStringLiteral("step"), -52)
               .arg("10k ms", 10)
               .arg("100k ms", 10);
    auto row = [&](const QString &label, double x, double y) {
        out << QStringLiteral("%1 %2 %3\n").arg(label, -52).arg(x, 10, 'f', 1).arg(y, 10, 'f', 1);
    };
    row(QStringLiteral("fetch+format loop (reference)"), a.loop.ms, b.loop.ms);
    row(QStringLiteral("Save-as PDF, click to file"), a.pdf.ms, b.pdf.ms);
    row(QStringLiteral("Save-as CSV, click to file"), a.csv.ms, b.csv.ms);
    row(QStringLiteral("Save-as XLSX, click to file"), a.xlsx.ms, b.xlsx.ms);
    row(QStringLiteral("  of which: layout into pages"), a.layOut, b.layOut);
    row(QStringLiteral("  of which: pages drawn into the PDF"), a.draw, b.draw);
    row(QStringLiteral("one page drawn alone (reference)"), a.onePage, b.onePage);
    row(QStringLiteral("Preview, click to first page painted"), a.preview.ms, b.preview.ms);
    out << QStringLiteral("%1 %2 %3\n")
               .arg(QStringLiteral("peak memory, loop / PDF run (MiB)"), -52)
               .arg(QStringLiteral("%1/%2").arg(a.loop.peak / 1024).arg(a.pdf.peak / 1024), 10)
               .arg(QStringLiteral("%1/%2").arg(b.loop.peak / 1024).arg(b.pdf.peak / 1024), 10);

    out << "\n"
        << QStringLiteral("%1 %2 %3\n")
               .arg(QStringLiteral("ratio (on 100k rows unless told)"), -52)
               .arg("value", 10)
               .arg("goal", 10);
    auto ratio = [&](const QString &label, double value, const QString &goal) {
        out << QStringLiteral("%1 %2 %3\n").arg(label, -52).arg(value, 10, 'f', 2).arg(goal, 10);
    };
    // The median of the rounds' ratios and, after the goal, their lowest and highest.
    auto spread = [&](const QString &label, std::vector<double> v, const QString &goal) {
        std::sort(v.begin(), v.end());
        out << QStringLiteral("%1 %2 %3   rounds %4 .. %5\n")
                   .arg(label, -52)
                   .arg(median(v), 10, 'f', 2)
                   .arg(goal, 10)
                   .arg(v.front(), 0, 'f', 2)
                   .arg(v.back(), 0, 'f', 2);
    };
    spread(QStringLiteral("PDF time / fetch+format loop"), b.pdfRatio, QStringLiteral("<= 3"));
    ratio(QStringLiteral("PDF peak memory / the loop's"), double(b.pdf.peak) / double(b.loop.peak),
          QStringLiteral("<= 1.3"));
    ratio(QStringLiteral("PDF 100k time / 10k time"), b.pdf.ms / a.pdf.ms, QStringLiteral("<= 11"));
    spread(QStringLiteral("first preview page shown / one page drawn alone"), b.previewRatio,
           QStringLiteral("<= 2"));
    ratio(QStringLiteral("longest event-loop stall in the 100k runs (ms)"),
          double(std::max({b.pdf.stall, b.csv.stall, b.xlsx.stall, b.preview.stall})),
          QStringLiteral("<= 100"));
    spread(QStringLiteral("XLSX time / fetch+format loop"), b.xlsxRatio, QStringLiteral("-"));
    spread(QStringLiteral("CSV time / fetch+format loop"), b.csvRatio, QStringLiteral("-"));
    if (args.isSet(QStringLiteral("large")))
        runFeatures(work, args.value(QStringLiteral("large")), reports, rounds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Windows"));
    TApplication application;
    QCommandLineParser args;
    args.addHelpOption();
    args.addOption({QStringLiteral("work"),
                    QStringLiteral("Folder of the bench databases and outputs."),
                    QStringLiteral("dir")});
    args.addOption({QStringLiteral("small"),
                    QStringLiteral("The small demo database to start from."),
                    QStringLiteral("file")});
    args.addOption(
        {QStringLiteral("reports"), QStringLiteral("The report folder."), QStringLiteral("dir")});
    args.addOption({QStringLiteral("large"),
                    QStringLiteral("The large demo database: the outline's and the charts' cost."),
                    QStringLiteral("file")});
    args.addOption({QStringLiteral("only-features"),
                    QStringLiteral("Only the outline's and the charts' cost.")});
    args.addOption({QStringLiteral("rounds"), QStringLiteral("Rounds per case (5)."),
                    QStringLiteral("n"), QStringLiteral("5")});
    args.addOption({QStringLiteral("config"), QStringLiteral("Ignored: the bench writes its own."),
                    QStringLiteral("file")});
    args.process(app);
    if (!args.isSet(QStringLiteral("work")) || !args.isSet(QStringLiteral("small")) ||
        !args.isSet(QStringLiteral("reports"))) {
        QTextStream(stderr)
            << "qpa-bench-report: --work DIR --small FILE --reports DIR are required\n";
        return 2;
    }
    return bench::reportingErrors("qpa-bench-report", [&] { return run(args); });
}
