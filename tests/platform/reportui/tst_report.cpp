// The base report screen and the report machinery: definitions, parameters, output.
#include "common/testsupport.h"

#include "platform/core/sysutils.h"
#include "platform/db/dbgeral.h"
#include "platform/lib/consiste.h"
#include "platform/report/csvexporter.h"
#include "platform/report/pagespool.h"
#include "platform/report/reportengine.h"
#include "platform/report/valueformat.h"
#include "platform/reportui/dadosgerrel.h"
#include "platform/vcl/previewwindow.h"
#include "platform/vcl/progresswindow.h"
#include "platform/vcl/qtinteraction.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QTreeView>

#include <poppler-document.h>
#include <poppler-toc.h>

#include <ctime>
#include <functional>
#include <memory>

// Runs the report screen and the engine under it against a small SQLite database and inspects what
// comes out. Most tests write a JSON definition, open ReportForm, queue answers in the scripted
// interaction and click an output button; the file produced is then read with pdftotext, pdfinfo,
// qpdf or poppler. Others install the Qt interaction and drive the real windows from timers,
// because the click does not return until its windows close. A few skip the form and feed
// PageSpool, ReportEngine or CsvExporter directly. Fixture, script and database are rebuilt by
// init before a test and dropped by cleanup after it. LaidOutPage becomes a metatype so that a
// page can be a data column.
Q_DECLARE_METATYPE(LaidOutPage)

class ReportForm : public TfrmDadosGerRel
{
    Q_OBJECT
public:
    // A report screen with a handler that a test steers through public fields. The fields must be
    // set before the button is clicked, since the handler runs inside the click.
    explicit ReportForm(QWidget *parent = nullptr) : TfrmDadosGerRel(parent)
    {
        // The handler is attached by its name as text, so the compiler does not notice when the
        // slot below is renamed and this string is not. It has to remain a slot to be reachable
        // through the meta-object.
        rpddPadrao->setProperty("BeforeGetQueryParams",
                                QStringLiteral("rpddPadraoBeforeGetQueryParams"));
    }
    // Parameter names the handler last received, in the order the parameter list gave them.
    QStringList seen;
    // Values to hand over by parameter name. Names the query does not have may be listed; the
    // handler skips them.
    QVariantMap values;
    // When true, the handler reports an error in place of filling the parameters, as a screen does
    // when a required field is blank.
    bool refuse = false;
    // Returned as it stands by CriteriaSummary; the empty-result test reads these pairs back from
    // the page as "name: value".
    ReportCriteria criteria;
    ReportCriteria CriteriaSummary() override { return criteria; }

public Q_SLOTS:
    // Stands for the screen's own handler: it records which parameters the query asked for, then
    // fills those it has a value for. The second argument is left unnamed because this handler
    // does not use it.
    void rpddPadraoBeforeGetQueryParams(TParams *Params, bool &)
    {
        if (refuse)
            Consiste::MensErro(QStringLiteral("Região deve ser informada."), true);
        seen = Params->Names();
        // The ExistParam check lets a test offer more than the query asks for. With P_SKIP,
        // P_DTINI and P_ABSENT offered and only the first two in the query, P_ABSENT is passed
        // over and ParamByName is not called for it.
        for (auto it = values.begin(); it != values.end(); ++it)
            if (ExistParam(Params, it.key()))
                Params->ParamByName(it.key())->SetAsVariant(it.value());
    }
};

namespace {

// The process's time zone for the life of the object.
class TimeZone
{
public:
    // The old value and the fact that there was one are kept apart, because qgetenv returns an
    // empty array both for an unset variable and for an empty one. tzset makes the C library read
    // the variable again; setting it alone need not change later conversions.
    explicit TimeZone(const char *zone)
        : m_saved(qgetenv("TZ")), m_was(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZone()
    {
        // Puts back exactly what was there: a variable that did not exist is removed, not left
        // behind as an empty TZ, which the C library treats differently from an absent one.
        // Running in the destructor, this also happens when a failed check returns early from the
        // test.
        if (m_was)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_saved;
    // Whether TZ existed at all before; m_saved alone cannot tell that.
    bool m_was;
};

// Once the preview shows a page and ready holds, act runs, once. Polled from the event loop,
// so it runs inside the preview's own loop.
void whenPreviewShows(const std::function<void(ReportPreviewWindow *)> &act,
                      const std::function<bool(ReportPreviewWindow *)> &ready = {})
{
    // Call this before the click that opens the preview: the click returns only once the preview
    // has closed, so nothing after it could act on the window. The timer has no parent and deletes
    // itself once it has fired act.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, ready] {
        auto *w = testsupport::shownWindow<ReportPreviewWindow>();
        // A window that is up but has drawn nothing yet is not enough; the poll tries again 10 ms
        // later. The optional ready condition is asked only after a page has been drawn, so it may
        // rely on the window being in use.
        if (!w || w->pagesDrawn() == 0 || (ready && !ready(w)))
            return;
        // Stopped before act runs, since act may wait in an event loop of its own. A timer still
        // running could fire in that loop and start act a second time.
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}

// The "-" sends the text to standard output and -layout keeps columns side by side, so a row of
// the report stays on one line. If the tool cannot start or fails the result is simply empty,
// which makes the callers' contains checks fail.
QString pdfText(const QString &file)
{
    QProcess p;
    p.start("pdftotext", {"-layout", file, "-"});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Gives -1 when pdfinfo prints no "Pages:" line, for instance because the file is absent, so that
// the result cannot equal an expected page count.
int pdfPages(const QString &file)
{
    QProcess p;
    p.start("pdfinfo", {file});
    p.waitForFinished(60000);
    const QRegularExpressionMatch m =
        QRegularExpression("Pages:\\s+(\\d+)").match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The texts of a PDF's pages, one each.
QStringList pdfPageTexts(const QString &file)
{
    // pdftotext ends a page with a form feed, so two pages "a" and "b" split into "a", "b" and an
    // empty tail. Only that one tail is dropped; a blank page further up keeps its place, which
    // matters because callers turn the index into a page number.
    QStringList pages = pdfText(file).split('\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// A PDF's outline as qpdf reads it: per entry its title, its page (from 1) and its entries.
struct OutlineItem
{
    QString title;
    // Counted from 1; 0 when the JSON gives no number for the destination, so an entry pointing
    // nowhere cannot match a real page.
    int page = 0;
    QList<OutlineItem> kids;
};

// Converts one level of the JSON and calls itself for the entries below. The recursion ends at an
// entry whose "kids" is empty or absent, because toArray then gives an empty array.
QList<OutlineItem> outlineItems(const QJsonArray &items)
{
    QList<OutlineItem> out;
    for (const QJsonValue &v : items) {
        const QJsonObject o = v.toObject();
        out.append({o.value("title").toString(), o.value("destpageposfrom1").toInt(),
                    outlineItems(o.value("kids").toArray())});
    }
    return out;
}

// An empty list comes back for a PDF without an outline and equally for output that is not JSON. A
// test expecting no outline therefore also reads the file's text.
QList<OutlineItem> pdfOutline(const QString &file)
{
    QProcess p;
    p.start("qpdf", {"--json", "--json-key=outlines", file});
    p.waitForFinished(60000);
    return outlineItems(
        QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("outlines").toArray());
}

// The same outline as poppler reads it: "level|title" per entry, in order.
QStringList popplerOutline(const QString &file)
{
    const std::unique_ptr<poppler::document> document(
        poppler::document::load_from_file(file.toStdString()));
    // The message is returned as if it were an entry, so a comparison with the expected outline
    // fails and shows the reason.
    if (!document)
        return {"poppler cannot open " + file};
    // A document without an outline gives a null table of contents, reported as an empty list. The
    // unique_ptr is needed because create_toc hands the object over to the caller.
    const std::unique_ptr<poppler::toc> toc(document->create_toc());
    if (!toc)
        return {};
    QStringList out;
    // A std::function rather than a plain lambda, because it has to call itself by name for the
    // entries below.
    std::function<void(const poppler::toc_item *, int)> walk = [&](const poppler::toc_item *item,
                                                                   int level) {
        for (const poppler::toc_item *kid : item->children()) {
            // The UTF-8 bytes come in a vector with no terminating zero, so the length is passed
            // along when the QString is made.
            const std::vector<char> title = kid->title().to_utf8();
            out << QString("%1|%2").arg(level).arg(
                QString::fromUtf8(title.data(), qsizetype(title.size())));
            walk(kid, level + 1);
        }
    };
    // The root is only a holder and has no title worth listing; its children are the top entries
    // and get level 0.
    walk(toc->root(), 0);
    return out;
}

// Everything of a folder but the named files: what a run must not leave behind.
QStringList leftovers(const QString &folder, const QStringList &expected)
{
    // Hidden files are included so that a temporary file with a leading dot is found too.
    // Subfolders are not listed. An expected name that is absent is not reported, so a test that
    // needs the file must check for it separately.
    QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &e : expected)
        found.removeAll(e);
    return found;
}

// Clicks "Cancelar" as soon as the progress window of a run shows.
void cancelWhenProgressShows(bool *clicked)
{
    // Start this before the command that begins the run, as the click on the command returns only
    // when the run is over. The flag pointed to is written from the timer, so it has to stay alive
    // that long; the test checks it to know that the run was really interrupted and did not finish
    // first.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clicked] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<ReportProgressWindow *>(w);
                window && window->isVisible()) {
                // The button is clicked as a user would, in the event loop the run keeps going,
                // and the flag is set after it. Returning at once leaves other windows alone, as
                // one click is what the test wants.
                QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
                *clicked = true;
                timer->deleteLater();
                return;
            }
    });
    timer->start();
}

} // namespace

// Qt Test runs the private slots as tests, except init, cleanup, initTestCase and the ones ending
// in _data. A test with a _data sibling runs once for each row, with init and cleanup around each.
// The helpers are kept out of the slots section so that they are not taken for tests.
class tst_Report : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Not owned here: it points at the interaction that init installs. Tests that put the Qt
    // interaction in its place either keep the one returned and hand it back, or do not use script
    // again before the next init.
    vcl::ScriptedInteraction *script = nullptr;
    // Set by openForm and valid until cleanup destroys the forms; a test that never opens the form
    // must not touch it.
    ReportForm *form = nullptr;

    // Uses a named connection of its own, so the application's connection plays no part in
    // building the file and opens it later like a database that already existed.
    void createDatabase()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "setup");
        db.setDatabaseName(QDir(suite->folder()).filePath("suite.sqlite"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE FORN (CD VARCHAR(4), NM VARCHAR(40), DT DATE)"));
        // The rows are chosen for what the outputs must cope with: codes with leading zeros, a
        // comma in one name, quotation marks in another, and three different dates to filter on.
        QVERIFY(q.exec("INSERT INTO FORN VALUES ('0001', 'Alfa, Ltda', '2026-01-10'), "
                       "('0002', 'Beta \"B\"', '2026-02-20'), ('0003', 'Gama', '2026-03-30')"));
        db.close();
        // The handle is emptied before the connection is removed, because removeDatabase warns and
        // leaves the connection unusable while a QSqlDatabase copy still refers to it.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("setup");
    }
    // Counts through the application's connection. If the query fails the value is invalid and
    // reads as 0, which differs from the 3 the test expects.
    int rowCount()
    {
        QSqlQuery q(dtmDBGeral->database());
        q.exec("SELECT COUNT(*) FROM FORN");
        q.next();
        return q.value(0).toInt();
    }
    // Writes the bytes as given, so a test can supply a layout or even malformed JSON. The
    // subfolder must be the form's report code, QPA000, for the form to offer the file. The path
    // is returned because error messages are expected to name it.
    QString writeDefinition(const QString &name, const QByteArray &json)
    {
        const QDir dir(QDir(suite->reportFolder()).filePath("QPA000"));
        QDir().mkpath(dir.path());
        QFile f(dir.filePath(name + ".json"));
        // Ends the whole run rather than failing one test: QVERIFY returns without a value and
        // cannot be used in a function that returns a QString.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(f.fileName()));
        f.write(json);
        return f.fileName();
    }
    // A table of n rows of supplier-like data, for runs long enough to cancel.
    void createBigTable(int n)
    {
        QSqlQuery q(dtmDBGeral->database());
        QVERIFY(q.exec("CREATE TABLE BIG (NR INTEGER, NM VARCHAR(40), VR NUMERIC(15,2), DT DATE)"));
        // The recursive query counts from 1 to n and builds a row per number. I / 50 is an integer
        // division, so rows 1 to 49 are "Fornecedor 0", rows 50 to 99 "Fornecedor 1" and so on;
        // with n = 100000 the last name is "Fornecedor 2000", which makes 2001 names. Later tests
        // rely on these counts.
        QVERIFY(q.exec(
            QString("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < %1) "
                    "INSERT INTO BIG SELECT I, 'Fornecedor ' || (I / 50), I * 1.25, '2026-01-01' "
                    "FROM N")
                .arg(n)));
        // The application's connection is closed so that it holds nothing open on the file when
        // the report reads it.
        dtmDBGeral->Close();
    }
    // Both answers are queued before the click, because the prompts come up during it: first the
    // title, then the file. The extension in the name decides the type written. The path is
    // returned whether or not a file was produced, so callers check errors or existence
    // themselves.
    QString saveAs(const QString &name)
    {
        const QString file = QDir(suite->folder()).filePath(name);
        script->textAnswers.enqueue(QStringLiteral("Título"));
        script->fileAnswers.enqueue(file);
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        return file;
    }
    // Definitions have to be written before this call, since the combo is already filled when the
    // form is up. A failed QVERIFY leaves only this helper, not the test that called it.
    void openForm()
    {
        Application->CreateForm(form);
        QVERIFY(form);
    }

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    void init()
    {
        // The order matters: the connection to the previous test's database is closed before a new
        // fixture replaces the old, and createDatabase comes last because it writes into the new
        // fixture's folder.
        dtmDBGeral->Close();
        suite = std::make_unique<testsupport::SuiteFixture>();
        // A fresh script for the test, with no answers, prompts or errors left from the one
        // before. It also replaces a Qt interaction still installed by a test that ended early.
        script = &vcl::ScriptedInteraction::install();
        script->outputFolder = QDir(suite->folder()).filePath("out");
        createDatabase();
    }
    // Takes things down in the reverse order of use: the forms go first, as they work on the
    // database, then the connection, and only then the fixture whose folder holds the file.
    void cleanup()
    {
        Application->DestroyForms();
        dtmDBGeral->Close();
        suite.reset();
    }

    // The two definitions are written in the order b, a, so the expected list shows that the combo
    // sorts them. The definition under QPA999 and the text file must not turn up, and the first
    // entry is the one chosen without the user doing anything.
    void definitionsOfTheReportCodeFillTheCombo()
    {
        suite->writeReport("QPA000", "b_second", "Segundo", "SELECT 1");
        suite->writeReport("QPA000", "a_first", "Primeiro", "SELECT 1");
        suite->writeReport("QPA999", "other", "De outro relatório", "SELECT 1");
        QFile(QDir(suite->reportFolder()).filePath("QPA000/notes.txt")).open(QIODevice::WriteOnly);
        openForm();
        QCOMPARE(form->cbbReportNames->Items(), (QStringList{"Primeiro", "Segundo"}));
        QVERIFY(form->ChosenDefinition().endsWith("QPA000/a_first.json"));
    }

    // The buttons are given by object name and found with findChild. The rows cover a folder with
    // no definition from the start, and a file that disappears after the combo has already listed
    // it.
    void missingDefinitionIsReportedWithCodeAndFolder_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("deleteAfterOpen");
        QTest::newRow("print, none at all") << "sbtPrint" << false;
        QTest::newRow("preview, file gone") << "sbtPreview" << true;
        QTest::newRow("save as, file gone") << "sbtSalvarComo" << true;
    }
    void missingDefinitionIsReportedWithCodeAndFolder()
    {
        QFETCH(QString, button);
        QFETCH(bool, deleteAfterOpen);
        QString file;
        if (deleteAfterOpen)
            file = suite->writeReport("QPA000", "gone", "Vai sumir", "SELECT * FROM FORN");
        openForm();
        // Removed only once the form is open, so that the form still has the definition in its
        // combo and finds it gone at the click.
        if (deleteAfterOpen)
            QVERIFY(QFile::remove(file));
        QTest::mouseClick(form->findChild<TSpeedButton *>(button), Qt::LeftButton);
        const QString expected =
            QStringLiteral("O arquivo contendo a definição do relatório de código "
                           "'QPA000' não foi encontrado no diretório '%1'.")
                .arg(suite->reportFolder());
        // Exactly one message, with the report code and the folder. The empty prompts list shows
        // that the file is looked for before the user is asked for a title.
        QCOMPARE(script->errorTexts(), QStringList{expected});
        QVERIFY(script->outputs.isEmpty());
        QVERIFY(script->prompts.isEmpty());
    }

    void parametersComeFromThePlaceholdersAndTheScreenFillsThem()
    {
        // P_SKIP and P_DTINI are parameters; ':P_NOT' stands between quotes, so it is a text of
        // the SQL and must not be taken for one. Leaving out code 0002 and starting at 1 January
        // 2026 keeps rows 0001 and 0003.
        suite->writeReport("QPA000", "r", "Fornecedores",
                           "SELECT CD, NM, DT FROM FORN WHERE CD <> :P_SKIP AND DT >= :P_DTINI "
                           "AND ':P_NOT' <> '' ORDER BY CD");
        openForm();
        form->values = {{"P_SKIP", QStringLiteral("0002")},
                        {"P_DTINI", QDateTime(QDate(2026, 1, 1), QTime(0, 0))},
                        {"P_ABSENT", QStringLiteral("x")}};
        const QString csv = QDir(suite->folder()).filePath("out.csv");
        script->textAnswers.enqueue(QStringLiteral("Meu título"));
        script->fileAnswers.enqueue(csv);
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        // The handler is given the two real placeholders in the order they appear in the query,
        // and neither the quoted one nor P_ABSENT.
        QCOMPARE(form->seen, (QStringList{"P_SKIP", "P_DTINI"}));
        QCOMPARE(script->prompts, (QStringList{"Título do relatório", "Salvar relatório como"}));
        // Compared byte for byte: the UTF-8 mark EF BB BF, semicolons between fields, lines ending
        // in CR LF. This definition gives no column formats, so the date appears as SQLite stored
        // it and not in the Brazilian form.
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // texts in quotes, so that a spreadsheet may keep a code's zeros
        QCOMPARE(f.readAll(),
                 QByteArray("\xEF\xBB\xBF"
                            "\"CD\";\"NM\";\"DT\"\r\n\"0001\";\"Alfa, "
                            "Ltda\";\"2026-01-10\"\r\n\"0003\";\"Gama\";\"2026-03-30\"\r\n"));
    }

    void aRefusingHandlerEndsTheOutputWithNothingProduced_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("print") << "sbtPrint";
        QTest::newRow("preview") << "sbtPreview";
        QTest::newRow("save as") << "sbtSalvarComo";
    }
    // Runs the same refusal through the three outputs. The queued title and file matter only to
    // Save-as; they are there so that a missing answer cannot be what stops it.
    void aRefusingHandlerEndsTheOutputWithNothingProduced()
    {
        QFETCH(QString, button);
        suite->writeReport("QPA000", "r", "Fornecedores", "SELECT * FROM FORN");
        openForm();
        form->refuse = true;
        const QString target = QDir(suite->folder()).filePath("refused.pdf");
        script->textAnswers.enqueue(QStringLiteral("Título"));
        script->fileAnswers.enqueue(target);
        QTest::mouseClick(form->findChild<TSpeedButton *>(button), Qt::LeftButton);
        QCOMPARE(script->errorTexts(), QStringList{"Região deve ser informada."});
        QVERIFY(script->outputs.isEmpty());
        QVERIFY(!QFile::exists(target));
        // The scripted output folder may not have been created at all, or may exist and be empty;
        // both count as nothing printed or previewed.
        QVERIFY(!QDir(script->outputFolder).exists() || QDir(script->outputFolder).isEmpty());
    }

    void printPreviewAndPdfProducePages_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("print") << "sbtPrint";
        QTest::newRow("preview") << "sbtPreview";
        QTest::newRow("save as pdf") << "sbtSalvarComo";
    }
    void printPreviewAndPdfProducePages()
    {
        QFETCH(QString, button);
        suite->writeReport("QPA000", "r", "Fornecedores", "SELECT * FROM FORN");
        openForm();
        const QString pdf = QDir(suite->folder()).filePath("saved.pdf");
        script->textAnswers.enqueue(QStringLiteral("Título"));
        script->fileAnswers.enqueue(pdf);
        QTest::mouseClick(form->findChild<TSpeedButton *>(button), Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        // Save-as writes where the file answer says, while print and preview leave their PDF where
        // the script recorded it. value(0) gives an empty entry when nothing was recorded, so the
        // size check below fails in place of an index out of range.
        const QString file = button == "sbtSalvarComo" ? pdf : script->outputs.value(0).file;
        if (button != "sbtSalvarComo") {
            QCOMPARE(script->outputs.size(), 1);
            QCOMPARE(script->outputs[0].kind,
                     button == "sbtPrint" ? QString("print") : QString("preview"));
            QVERIFY(script->outputs[0].pages >= 1);
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The first five bytes are enough to tell a PDF from an empty or foreign file. The check
        // for ".part" then makes sure that no partial copy stands beside the finished one.
        QVERIFY(f.read(5) == "%PDF-");
        QVERIFY(!QFile::exists(file + ".part"));
    }

    void cancellingTheTitleOrTheFileSavesNothing()
    {
        suite->writeReport("QPA000", "r", "Fornecedores", "SELECT * FROM FORN");
        openForm();
        // An empty optional stands for a cancelled prompt. The first round cancels the title, so
        // the file prompt must not follow; the second gives a title and cancels the file. Neither
        // may be reported as an error.
        script->textAnswers.enqueue(std::nullopt);
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        QCOMPARE(script->prompts, QStringList{"Título do relatório"});
        script->textAnswers.enqueue(QStringLiteral("Título"));
        script->fileAnswers.enqueue(std::nullopt);
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        QVERIFY(script->errors.isEmpty());
        QVERIFY(form->seen.isEmpty()); // the query was never prepared
    }

    void saveAsAsksForTheTitleInABoxThatShowsItWhole_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("short") << "Fornecedores";
        QTest::newRow("the shipped report's") << "Relação de Fornecedores por AF";
        QTest::newRow("long") << "Relação de Fornecedores AF/Análise por Comprador e Filial - 2026";
    }
    void saveAsAsksForTheTitleInABoxThatShowsItWhole()
    {
        QFETCH(QString, title);
        suite->writeReport("QPA000", "r", title, "SELECT * FROM FORN");
        openForm();
        // The real dialog is needed here, as the test measures its widgets. The previous
        // interaction is not kept, so script must not be used in the rest of this test.
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        QString caption, shownTitle, prompt;
        // The measures start at -1 so that a callback that never ran fails the checks below and
        // cannot pass by chance.
        int textWidth = -1, shownWidth = -1, promptHint = -1, promptWidth = -1, captionRoom = -1;
        // Runs inside the dialog's own event loop, during the click further down. A failed QVERIFY
        // in here leaves only the callback, so the results are carried out in the variables above
        // and compared after the click has returned.
        testsupport::whenModalShows([&](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            QVERIFY(dialog);
            caption = dialog->windowTitle();
            auto *edit = dialog->findChild<QLineEdit *>();
            auto *label = dialog->findChild<QLabel *>();
            QVERIFY(edit && label);
            shownTitle = edit->text();
            prompt = label->text();
            promptHint = label->sizeHint().width();
            promptWidth = label->width();
            // the whole title is in view: going to its end scrolls nothing
            // (the field scrolls when it paints)
            edit->setCursorPosition(0);
            edit->grab();
            // Position of the text cursor at the start, taken after a grab because the field works
            // out its scrolling while painting.
            const int start = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            edit->setCursorPosition(int(shownTitle.size()));
            edit->grab();
            // The distance the cursor travels from the first to the last character. In a field
            // wide enough this equals the width of the text; a 300 px title in a field showing 200
            // px would scroll and give only about 200.
            shownWidth =
                edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() - start;
            textWidth = edit->fontMetrics().horizontalAdvance(shownTitle);
            // What is left of the dialog's width beside the caption, measured in the dialog's own
            // font as an approximation of the title bar's.
            captionRoom = dialog->width() - dialog->fontMetrics().horizontalAdvance(caption);
        });
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        QCOMPARE(caption, QString("Título do relatório"));
        QCOMPARE(prompt, QString("Informe o título do relatório:"));
        QCOMPARE(shownTitle, title);
        // Two pixels of tolerance for rounding, since each of the cursor positions is the centre
        // of a whole-pixel rectangle.
        QVERIFY2(qAbs(shownWidth - textWidth) <= 2,
                 qPrintable(QString("%1 of %2 px in view").arg(shownWidth).arg(textWidth)));
        QVERIFY2(promptWidth >= promptHint, qPrintable(QString::number(promptWidth)));
        // the title bar holds the caption beside the frame's buttons
        QVERIFY2(captionRoom >= 100, qPrintable(QString::number(captionRoom)));
        QVERIFY(form->seen.isEmpty()); // cancelled: nothing ran
    }

    // A desktop without a printer: Print says so, and only then offers a PDF file.
    void printWithoutAPrinterSaysSoBeforeOfferingAPdf()
    {
        // The message appears only on a machine without printers, so the test is skipped
        // elsewhere; with a printer installed the click would take another path.
        if (!QPrinterInfo::availablePrinters().isEmpty())
            QSKIP("this machine has a printer installed");
        suite->writeReport("QPA000", "r", "Fornecedores", "SELECT * FROM FORN");
        openForm();
        auto previous = vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        QStringList shown; // the modal windows, in order
        QString text;
        auto *timer = new QTimer;
        timer->setInterval(20);
        // Acts as the user while the click is held up by modal windows. The locals are captured by
        // reference, which works because the click returns only after these windows are closed.
        // The timer goes on after the message box, as the file dialog is expected next, and is
        // dropped once that has been rejected.
        QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                shown << "message";
                text = box->text();
                box->accept();
            } else if (auto *files = qobject_cast<QFileDialog *>(modal)) {
                shown << "file";
                files->reject();
                timer->deleteLater();
            }
        });
        timer->start();
        QTest::mouseClick(form->sbtPrint, Qt::LeftButton);
        vcl::setInteraction(std::move(previous));
        // The order is the point: the explanation first, the file dialog after it, and one of
        // each.
        QCOMPARE(shown, (QStringList{"message", "file"}));
        QCOMPARE(text, QString("Não há impressora instalada neste computador. O relatório pode "
                               "ser gravado num arquivo PDF."));
        QCOMPARE(leftovers(suite->folder(), {"suite.sqlite", "suite.ini"}), QStringList());
    }

    void reportQueriesChangeNothing()
    {
        // A definition whose query deletes rows. The count is taken before and after, so the check
        // cannot pass on a table that was empty from the start.
        suite->writeReport("QPA000", "r", "Apaga", "DELETE FROM FORN");
        openForm();
        QCOMPARE(rowCount(), 3);
        script->textAnswers.enqueue(QStringLiteral("Título"));
        script->fileAnswers.enqueue(QDir(suite->folder()).filePath("x.csv"));
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        QCOMPARE(rowCount(), 3);
    }

    void valuesShowInTheBrazilianForm_data()
    {
        // The value is given as a driver might deliver it, as a number, a text or a date.
        // "display" is the form for reading and "plain" the same without thousands separators:
        // 1234567.891 with two decimals is 1.234.567,89 in one and 1234567,89 in the other.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("plain");
        QTest::newRow("number from a double") << QVariant(7338.6) << "number" << 2 << "7.338,60"
                                              << "7338,60";
        QTest::newRow("number from a driver's text")
            << QVariant("1234567.891") << "number" << 2 << "1.234.567,89"
            << "1234567,89";
        QTest::newRow("negative number") << QVariant(-1234.5) << "number" << 2 << "-1.234,50"
                                         << "-1234,50";
        QTest::newRow("integer from an int") << QVariant(757) << "integer" << 0 << "757"
                                             << "757";
        QTest::newRow("integer in thousands")
            << QVariant(qlonglong(1234567)) << "integer" << 0 << "1.234.567"
            << "1234567";
        // A Null that still carries the type double. It has to come out empty, not as 0,00.
        QTest::newRow("Null number")
            << QVariant(QMetaType(QMetaType::Double)) << "number" << 2 << ""
            << "";
        QTest::newRow("date from a date")
            << QVariant(QDate(2024, 1, 15)) << "date" << 2 << "15/01/2024"
            << "15/01/2024";
        QTest::newRow("date from SQLite's text")
            << QVariant("2024-01-15") << "date" << 2 << "15/01/2024"
            << "15/01/2024";
        QTest::newRow("date from a date-time text")
            << QVariant("2024-01-15 10:30:00") << "date" << 2 << "15/01/2024"
            << "15/01/2024";
        QTest::newRow("date-time") << QVariant(QDateTime(QDate(2024, 1, 15), QTime(10, 30)))
                                   << "datetime" << 2 << "15/01/2024 10:30"
                                   << "15/01/2024 10:30";
        // The test runs in a zone whose clock skipped 00:00-00:59 of 4 November 2018: a value
        // read from a database is a wall clock, never moved by the zone.
        QTest::newRow("date-time text in an hour the local clock skipped")
            << QVariant("2018-11-04 00:30:00") << "datetime" << 2 << "04/11/2018 00:30"
            << "04/11/2018 00:30";
        QTest::newRow("date-time text with a T and fractions")
            << QVariant("2024-01-15T10:30:59.250") << "datetime" << 2 << "15/01/2024 10:30"
            << "15/01/2024 10:30";
        // 30 February cannot be made into a date, so the text is passed on unchanged; moving it to
        // 1 March would show a day nobody entered.
        QTest::newRow("a day that does not exist stays as given")
            << QVariant("2024-02-30") << "date" << 2 << "2024-02-30"
            << "2024-02-30";
        // The map built by the test knows only the code 1. The next row gives 9, which has no
        // entry and therefore appears as the code itself.
        QTest::newRow("known code") << QVariant("1") << "map" << 2 << "Baixa Parcial"
                                    << "Baixa Parcial";
        QTest::newRow("unknown code stays") << QVariant("9") << "map" << 2 << "9"
                                            << "9";
        QTest::newRow("text trimmed") << QVariant("Gama   ") << "text" << 2 << "Gama"
                                      << "Gama";
    }
    void valuesShowInTheBrazilianForm()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, format);
        QFETCH(int, decimals);
        QFETCH(QString, display);
        QFETCH(QString, plain);
        // Lasts until the test function returns, also through a failed comparison, so the other
        // tests run in the machine's own zone.
        const TimeZone zone("America/Sao_Paulo");
        // The definition is only the way to obtain a column with the wanted format, decimals and
        // map. Its query is not run: the value under test goes straight to ValueFormat.
        const QString file =
            writeDefinition("f", QString(R"({"title": "F", "query": "SELECT 1 AS X",
            "layout": {"columns": [{"field": "X", "format": "%1", "decimals": %2, "map": {"1": "Baixa Parcial"}}]}})")
                                     .arg(format)
                                     .arg(decimals)
                                     .toUtf8());
        const ReportDefinition d = ReportDefinition::load(file);
        QCOMPARE(ValueFormat::display(value, d.columns[0]), display);
        QCOMPARE(ValueFormat::plain(value, d.columns[0]), plain);
    }

    // Every text in quotes, its own quotes doubled, as UTF-8 whatever its characters.
    void csvTextsAreQuotedAndWrittenInUtf8_data()
    {
        QTest::addColumn<QString>("text");
        // Expected bytes of the one field, without the separator that follows it.
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("plain") << "Gama" << QByteArray("\"Gama\"");
        // An empty text is written as nothing at all, without quotes, so the row begins with the
        // semicolon.
        QTest::newRow("empty") << "" << QByteArray("");
        QTest::newRow("a separator") << "Alfa; Beta" << QByteArray("\"Alfa; Beta\"");
        // The text o "bom" becomes "o ""bom""": one pair of quotes around the field, and each
        // quote inside doubled.
        QTest::newRow("quotes doubled") << "o \"bom\"" << QByteArray("\"o \"\"bom\"\"\"");
        QTest::newRow("a line break") << "um\ndois" << QByteArray("\"um\ndois\"");
        QTest::newRow("a carriage return") << "um\rdois" << QByteArray("\"um\rdois\"");
        QTest::newRow("two-byte letters") << "São Tomé" << QByteArray("\"S\xC3\xA3o Tom\xC3\xA9\"");
        QTest::newRow("three bytes") << "R\u20AC 5" << QByteArray("\"R\xE2\x82\xAC 5\"");
        // One character held as two UTF-16 units must become the single four-byte sequence F0 9F
        // 98 80, even with quotes directly on either side; converting the units one by one would
        // give invalid UTF-8.
        QTest::newRow("a pair of surrogates, in quotes")
            << QString("\"\U0001F600\"") << QByteArray("\"\"\"\xF0\x9F\x98\x80\"\"\"");
    }
    void csvTextsAreQuotedAndWrittenInUtf8()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, field);
        const QString file = QDir(suite->folder()).filePath("fields.csv");
        ReportDefinition definition;
        // The exporter is used on its own: begin writes the mark and the captions, row the values,
        // and end has to come before the file is read back.
        CsvExporter csv(definition, file);
        csv.begin({"A", "B"});
        // The second field is fixed at x, so the place where the tested field ends is visible in
        // the bytes.
        csv.row({text, QStringLiteral("x")});
        csv.end();
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("\xEF\xBB\xBF"
                                         "\"A\";\"B\"\r\n") +
                                  field + ";\"x\"\r\n");
    }

    void badDefinitionsAreNamedWithTheirKeyAndWriteNothing_data()
    {
        // "key" is a piece of the message that must appear, from a bare path up to a full
        // sentence. Rows that query FORN are definitions whose mistake shows against the query's
        // columns or in a value; rows that query NO_SUCH_TABLE must be refused for their own
        // mistake before the database is asked.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::newRow("malformed JSON")
            << QByteArray(R"({"title": "X", "query": "SELECT CD FROM FORN",)") << "JSON";
        QTest::newRow("unknown format")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM FORN", "layout": {"columns": [{"field": "CD", "format": "money"}]}})")
            << "layout.columns[0].format";
        QTest::newRow("column the query lacks")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM FORN", "layout": {"columns": [{"field": "CD"}, {"field": "VALOR"}]}})")
            << "layout.columns[1].field";
        QTest::newRow("group field missing")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM FORN", "layout": {"groups": [{"field": "CDFORN"}]}})")
            << "layout.groups[0].field";
        QTest::newRow("group header names a missing field")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM FORN", "layout": {"groups": [{"field": "CD", "header": "{NOME}"}]}})")
            << "layout.groups[0].header";
        // The total adds up VR, but the layout has only the column CD, so there is no column to
        // print the sum under.
        QTest::newRow("total under no column")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM FORN", "layout": {"columns": [{"field": "CD"}], "totals": [{"function": "sum", "field": "VR"}]}})")
            << "layout.totals[0].field";
        QTest::newRow("unknown orientation")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM FORN", "layout": {"orientation": "sideways"}})")
            << "layout.orientation";
        // Read strictly, before any query runs: the query of these rows would fail.
        QTest::newRow("misspelt key at the top")
            << QByteArray(
                   R"({"titel": "X", "title": "X", "query": "SELECT CD FROM NO_SUCH_TABLE"})")
            << "titel é uma chave desconhecida; as chaves de uma definição são \"title\"";
        QTest::newRow("misspelt key of the layout")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM NO_SUCH_TABLE", "layout": {"colums": []}})")
            << "layout.colums é uma chave desconhecida";
        // Line breaks are placed by hand so that the position can be checked: the third line
        // begins with three spaces, and the key therefore starts at column 4, counting from 1.
        QTest::newRow("misspelt key of a column")
            << QByteArray("{\"title\": \"X\", \"query\": \"SELECT CD FROM NO_SUCH_TABLE\",\n"
                          " \"layout\": {\"columns\": [{\"field\": \"CD\",\n   \"widht\": 3}]}}")
            << "(linha 3, coluna 4): layout.columns[0].widht é uma chave desconhecida; as chaves "
               "de "
               "uma coluna são \"field\", \"caption\", \"width\"";
        // The path in the message follows the nesting down to the total inside the group, with
        // both indexes counted from 0.
        QTest::newRow("misspelt key of a group's total")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM NO_SUCH_TABLE", "layout": {"groups": [{"field": "CD", "totals": [{"fuction": "count"}]}]}})")
            << "layout.groups[0].totals[0].fuction é uma chave desconhecida";
        QTest::newRow("a key given twice")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM NO_SUCH_TABLE", "layout": {"columns": [{"field": "CD", "caption": "A", "caption": "B"}]}})")
            << "layout.columns[0].caption informada duas vezes";
        QTest::newRow("title of the wrong type")
            << QByteArray(R"({"title": 5, "query": "SELECT CD FROM NO_SUCH_TABLE"})")
            << "title deve ser um texto";
        QTest::newRow("a query line of the wrong type")
            << QByteArray(R"({"title": "X", "query": ["SELECT CD", 5]})")
            << "query[1] deve ser um texto";
        QTest::newRow("params of the wrong type")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM NO_SUCH_TABLE", "params": []})")
            << "params deve ser um objeto";
        QTest::newRow("a parameter's default of the wrong type")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM NO_SUCH_TABLE", "params": {"P_X": [1]}})")
            << "params.P_X deve ser um texto, um número, true, false ou null";
        QTest::newRow("a width of the wrong type")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM NO_SUCH_TABLE", "layout": {"columns": [{"field": "CD", "width": "3"}]}})")
            << "layout.columns[0].width deve ser um número";
        // The expected text ends where the list of allowed formats begins, so adding a format to
        // that list does not break the row.
        QTest::newRow("a format of the wrong type")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM NO_SUCH_TABLE", "layout": {"columns": [{"field": "CD", "format": 1}]}})")
            << "layout.columns[0].format deve ser um texto, um de \"text\"";
        QTest::newRow("a flag of the wrong type")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM NO_SUCH_TABLE", "layout": {"groups": [{"field": "CD", "pageBreak": "sim"}]}})")
            << "layout.groups[0].pageBreak deve ser true ou false";
        // The column has no "map" format and would not use the map, yet its type is still checked.
        QTest::newRow("a map of a column without the map format")
            << QByteArray(
                   R"({"title": "X", "query": "SELECT CD FROM NO_SUCH_TABLE", "layout": {"columns": [{"field": "CD", "map": ["1"]}]}})")
            << "layout.columns[0].map deve ser um objeto";
        // The definition itself is sound here, so the message must carry the database's own text.
        QTest::newRow("a query the database refuses")
            << QByteArray(R"({"title": "X", "query": "SELECT CD FROM NO_SUCH_TABLE"})")
            << "\"query\" não pôde ser preparada: no such table: NO_SUCH_TABLE";
    }
    void badDefinitionsAreNamedWithTheirKeyAndWriteNothing()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        const QString file = writeDefinition("bad", json);
        openForm();
        // The same definition goes through the three writers. Errors are cleared at the start of a
        // round because exactly one is expected from each.
        for (const char *name : {"out.pdf", "out.csv", "out.xlsx"}) {
            script->errors.clear();
            saveAs(name);
            QCOMPARE(script->errors.size(), 1);
            QVERIFY2(script->errors[0].text.contains(file), qPrintable(script->errors[0].text));
            // The message must name both the file and the place in it. The check after this one is
            // left out for rows whose key mentions the query, since one of them is expected to
            // show the database's text.
            QVERIFY2(script->errors[0].text.contains(key), qPrintable(script->errors[0].text));
            // refused before the query ran, else the database's message would be the one
            if (!key.contains("query"))
                QVERIFY2(!script->errors[0].text.contains("no such table"),
                         qPrintable(script->errors[0].text));
        }
        // After three refused attempts the folder holds only the fixture's own files, so no writer
        // left an empty or partial file behind.
        QCOMPARE(leftovers(suite->folder(), {"suite.sqlite", "suite.ini"}), QStringList());
    }

    void anEmptyResultPrintsTheCriteriaAndSaysSo()
    {
        // No supplier has the code 'none', so the query runs properly and returns nothing. A grand
        // total is defined on purpose, to see that it is not printed.
        writeDefinition(
            "r", R"({"title": "Fornecedores", "query": "SELECT CD, NM FROM FORN WHERE CD = 'none'",
            "layout": {"columns": [{"field": "CD"}, {"field": "NM"}], "totals": [{"function": "count"}]}})");
        openForm();
        // Set after the form exists and before the click, as CriteriaSummary is asked for during
        // the output.
        form->criteria = {{"Região", "Todas"}, {"Fornecedor", "0001 - Alfa, Ltda e mais 3"}};
        const QString pdf = saveAs("empty.pdf");
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        // simplified reduces the runs of spaces that -layout inserts to single ones, so the
        // phrases can be searched without knowing the columns.
        const QString text = pdfText(pdf).simplified();
        QVERIFY(text.contains("Região: Todas"));
        QVERIFY(text.contains("Fornecedor: 0001 - Alfa, Ltda e mais 3"));
        QVERIFY(text.contains("Nenhum registro encontrado para os critérios informados."));
        QVERIFY(text.contains("Página 1 de 1"));
        // With no rows there is nothing to add up, so the totals line is left out and no count of
        // 0 is shown.
        QVERIFY(!text.contains("Total geral"));
        QCOMPARE(form->rpddPadrao->LastOutput().rows, 0);
    }

    void wideValuesAreCutWithASignWrappedOrShrunk()
    {
        const QString longName =
            "Comercial Importadora e Exportadora de Alimentos Finos do Nordeste Ltda";
        // The first supplier gets a name far too wide for the columns below; the connection is
        // then closed so that the report reads the changed row.
        QSqlQuery q(dtmDBGeral->database());
        QVERIFY(q.exec(QString("UPDATE FORN SET NM = '%1' WHERE CD = '0001'").arg(longName)));
        dtmDBGeral->Close();
        // The same name is selected under three aliases, one per way of dealing with overflow. The
        // column "NM" names no way and shows the default, which cuts.
        writeDefinition(
            "r",
            R"({"title": "Fornecedores", "query": "SELECT CD, NM, NM AS NM2, NM AS NM3 FROM FORN ORDER BY CD",
            "layout": {"columns": [{"field": "CD", "width": 3},
                                   {"field": "NM", "caption": "Cortado", "width": 6},
                                   {"field": "NM2", "caption": "Quebrado", "width": 6, "overflow": "wrap"},
                                   {"field": "NM3", "caption": "Reduzido", "width": 14, "overflow": "shrink"}]}})");
        openForm();
        const QString pdf = saveAs("wide.pdf");
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        const QString raw = pdfText(pdf);
        // The raw text goes into the failure messages, where the layout helps; the searches use
        // the version with single spaces.
        const QString text = raw.simplified();
        // cut: a beginning and the sign
        QVERIFY2(text.contains("Comercial Importad") && text.contains("…"), qPrintable(raw));
        // wrapped and shrunk: every word is there
        for (const QString &word : longName.split(' '))
            QVERIFY2(text.count(word) >= 2, qPrintable(word + "\n" + raw));
    }

    void groupsBreakPagesAndLandscapeTurnsThem()
    {
        // Three suppliers with 10.5 each, one group per supplier and a page break per group. That
        // gives three pages, a subtotal of 10,50 on each of them and 31,50 in the end.
        writeDefinition(
            "r",
            R"({"title": "Por fornecedor", "query": "SELECT CD, NM, 10.5 AS VR FROM FORN ORDER BY CD",
            "layout": {"orientation": "landscape",
                       "columns": [{"field": "CD"}, {"field": "VR", "format": "number"}],
                       "groups": [{"field": "CD", "header": "Fornecedor {CD} {NM}", "footer": "Subtotal de {NM}: {count}",
                                   "pageBreak": true, "totals": [{"function": "sum", "field": "VR"}]}],
                       "totals": [{"function": "sum", "field": "VR"}], "totalsLabel": "Total geral: {count}"}})");
        openForm();
        const QString pdf = saveAs("groups.pdf");
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(pdfPages(pdf), 3);
        QProcess info;
        info.start("pdfinfo", {pdf});
        info.waitForFinished();
        // A4 on its side in PDF points, as pdfinfo prints it; upright the numbers would be the
        // other way round.
        QVERIFY(QString::fromUtf8(info.readAllStandardOutput()).contains("842 x 595"));
        QProcess page;
        // Reads page 2 alone, so the checks show that the page holds the second supplier and
        // nothing of the first.
        page.start("pdftotext", {"-layout", "-f", "2", "-l", "2", pdf, "-"});
        page.waitForFinished();
        const QString second = QString::fromUtf8(page.readAllStandardOutput()).simplified();
        QVERIFY2(second.contains("Fornecedor 0002 Beta \"B\""), qPrintable(second));
        // {count} gives the rows of this group, 1, and the sum follows in its column. If the
        // counters were not reset at the break, the second page would show 2 and 21,00.
        QVERIFY(second.contains("Subtotal de Beta \"B\": 1 10,50"));
        QVERIFY(second.contains("Página 2 de 3"));
        QVERIFY(!second.contains("Alfa"));
        QVERIFY(pdfText(pdf).simplified().contains("Total geral: 3 31,50"));
    }

    void saveAsOffersThreeTypesAndStartsInTheLastFolder()
    {
        writeDefinition("r",
                        R"({"title": "Fornecedores", "query": "SELECT CD, NM FROM FORN ORDER BY CD",
            "layout": {"columns": [{"field": "CD"}, {"field": "NM"}]}})");
        openForm();
        const QString folder = QDir(suite->folder()).filePath("saida");
        // A folder within the target folder, so that the dialog has an entry of that kind to
        // describe as "Pasta".
        QDir().mkpath(QDir(folder).filePath("anteriores"));
        script->textAnswers.enqueue(QStringLiteral("Título"));
        script->fileAnswers.enqueue(QDir(folder).filePath("first.csv"));
        // The first save, still through the script, sets the folder that the second one has to
        // start in.
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        QCOMPARE(TfrmDadosGerRel::LastSaveFolder(), folder);

        // the real dialogs: the title prompt, then the file dialog with a name typed bare
        auto previous = vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        QStringList filters;
        QString directory;
        QList<QStringList> entries;
        auto *timer = new QTimer;
        timer->setInterval(20);
        // Plays the user through two modal windows: the title prompt is accepted as it stands, and
        // the file dialog, which comes at a later tick, is examined and filled in.
        QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *input = qobject_cast<QInputDialog *>(modal)) {
                input->accept();
            } else if (auto *files = qobject_cast<QFileDialog *>(modal)) {
                filters = files->nameFilters();
                directory = files->directory().absolutePath();
                // the folder's entries in detail, as Qt's dialog shows them
                files->setViewMode(QFileDialog::Detail);
                // Qt's file model fills in the background, so the test waits until a first row has
                // its date in column 3. Reading at once could find an empty list or blank cells.
                if (auto *tree = files->findChild<QTreeView *>("treeView");
                    tree && QTest::qWaitFor([tree] {
                        return tree->model()->rowCount(tree->rootIndex()) >= 1 &&
                               !tree->model()->index(0, 3, tree->rootIndex()).data().isNull();
                    }))
                    for (int r = 0; r < tree->model()->rowCount(tree->rootIndex()); ++r) {
                        QStringList cells;
                        for (int c = 0; c < 4; ++c)
                            cells
                                << tree->model()->index(r, c, tree->rootIndex()).data().toString();
                        entries << cells;
                    }
                // The third filter is the spreadsheet's. The name is typed without an extension,
                // and the file is expected as planilha.xlsx, so the suffix has to come from the
                // filter.
                files->selectNameFilter(filters.value(2));
                auto *name = files->findChild<QLineEdit *>("fileNameEdit");
                QVERIFY(name);
                name->setText("planilha");
                // Return in the name field accepts the dialog, which lets the click below go on
                // and write the file.
                QTest::keyClick(name, Qt::Key_Return);
                timer->deleteLater();
            }
        });
        timer->start();
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        vcl::setInteraction(std::move(previous));
        QCOMPARE(filters.size(), 3);
        QVERIFY(filters[0].contains("*.pdf") && filters[1].contains("*.csv") &&
                filters[2].contains("*.xlsx"));
        QCOMPARE(directory, folder);
        QVERIFY(QFile::exists(QDir(folder).filePath("planilha.xlsx")));
        // in Portuguese, dates as in Brazil: "anteriores | | Pasta | 19/12/2026 05:56"
        const QString today = QDate::currentDate().toString("dd/MM/yyyy");
        bool folderSeen = false;
        // The entries listed were made by this test, so their date must be today's, written day
        // first.
        for (const QStringList &e : std::as_const(entries)) {
            QVERIFY2(e[3].startsWith(today), qPrintable(e.join(" | ")));
            if (e[0] == "anteriores") {
                QCOMPARE(e[2], QString("Pasta"));
                folderSeen = true;
            }
        }
        // Without this, an empty list of entries would pass the loop above without one comparison.
        QVERIFY(folderSeen);
    }

    void cancellingALongRunLeavesNoFileAndNoTransaction_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("pdf") << "big.pdf";
        QTest::newRow("csv") << "big.csv";
        QTest::newRow("xlsx") << "big.xlsx";
    }
    void cancellingALongRunLeavesNoFileAndNoTransaction()
    {
        QFETCH(QString, file);
        // Enough rows that the run is still going when the progress window appears and is clicked.
        createBigTable(400000);
        writeDefinition(
            "r", R"({"title": "Grande", "query": "SELECT NR, NM, VR, DT FROM BIG ORDER BY NR",
            "layout": {"columns": [{"field": "NR", "format": "integer"}, {"field": "NM", "width": 4},
                                   {"field": "VR", "format": "number"}, {"field": "DT", "format": "date"}],
                       "groups": [{"field": "NM", "totals": [{"function": "sum", "field": "VR"}]}]}})");
        openForm();
        bool clicked = false;
        // Has to be started before saveAs, which returns only when the run has ended or been
        // cancelled.
        cancelWhenProgressShows(&clicked);
        const QString target = saveAs(file);
        // Makes sure the run was cancelled and did not finish first; the checks below would mean
        // nothing otherwise. A cancelled run is the user's wish, so no error may be shown.
        QVERIFY(clicked);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QVERIFY(!QFile::exists(target));
        QCOMPARE(leftovers(suite->folder(), {"suite.sqlite", "suite.ini"}), QStringList());
        QCOMPARE(form->rpddPadrao->LastOutput().file, QString());
        // the run's connection is gone, and with it its read transaction: a writer gets the
        // database at once
        for (const QString &name : QSqlDatabase::connectionNames())
            QVERIFY2(!name.startsWith("report-run"), qPrintable(name));
        {
            // The block ends the life of the handle and of the query before removeDatabase is
            // called on their connection.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "writer");
            db.setDatabaseName(QDir(suite->folder()).filePath("suite.sqlite"));
            // With no waiting time, a lock still held on the database makes the DELETE fail at
            // once, where the usual timeout could hide it.
            db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=0");
            QVERIFY(db.open());
            QSqlQuery w(db);
            // Leaves rows 1 to 1000, the number the report saved afterwards must have.
            QVERIFY2(w.exec("DELETE FROM BIG WHERE NR > 1000"), qPrintable(w.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase("writer");
        // and the screen takes the next command at once
        const QString small = saveAs("after.csv");
        QVERIFY(QFile::exists(small));
        QCOMPARE(form->rpddPadrao->LastOutput().rows, 1000);
    }

    void thePreviewShowsTheFirstPageWhileTheRestIsLaidOut()
    {
        // Long enough that laying it out takes much more time than drawing one page, so the
        // preview can be caught while the rest is still to come.
        createBigTable(100000);
        writeDefinition("r",
                        R"({"title": "Grande", "query": "SELECT NR, NM, VR FROM BIG ORDER BY NR",
            "layout": {"columns": [{"field": "NR", "format": "integer"}, {"field": "NM"}, {"field": "VR", "format": "number"}]}})");
        openForm();
        auto previous = vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        // finalAtFirst starts as true, the failing value, so the test cannot pass if the callback
        // never runs.
        bool seen = false, finalAtFirst = true;
        int drawnAtFirst = -1, pagesAfterKeys = -1, pageAfterEnd = -1;
        double zoomBefore = 0, zoomAfter = 0;
        whenPreviewShows([&](ReportPreviewWindow *w) {
            seen = true;
            // Read before keys are sent, as the layout goes on in the meantime and the answer
            // could change.
            finalAtFirst = w->documentIsFinal();
            drawnAtFirst = w->pagesDrawn();
            // Pages are counted from 0: two steps down lead from 0 to 2 and one up to 1. This
            // needs pages beyond the first to be there already.
            QTest::keyClick(w, Qt::Key_PageDown);
            QTest::keyClick(w, Qt::Key_PageDown);
            QTest::keyClick(w, Qt::Key_PageUp);
            pagesAfterKeys = w->currentPage();
            QTest::keyClick(w, Qt::Key_End);
            pageAfterEnd = w->currentPage();
            zoomBefore = w->zoom();
            // One step of the zoom multiplies it by 1.25, which the check after the click compares
            // with the value before.
            QTest::keyClick(w, Qt::Key_Plus, Qt::ControlModifier);
            zoomAfter = w->zoom();
            // Closes the preview, without which the click that opened it would not return.
            QTest::keyClick(w, Qt::Key_Escape);
        });
        QTest::mouseClick(form->sbtPreview, Qt::LeftButton);
        vcl::setInteraction(std::move(previous));
        QVERIFY(seen);
        QVERIFY2(!finalAtFirst, "the first page showed only after the last was laid out");
        QCOMPARE(drawnAtFirst, 1);
        QCOMPARE(pagesAfterKeys, 1);
        QVERIFY(pageAfterEnd >= 1);
        QCOMPARE(zoomAfter, zoomBefore * 1.25);
        // closing the preview stopped the run
        for (const QString &name : QSqlDatabase::connectionNames())
            QVERIFY2(!name.startsWith("report-run"), qPrintable(name));
    }

    // A landscape report opens whole in a window wider than high; the status line counts in
    // Portuguese.
    void aLandscapePreviewOpensWholeInAWindowOfItsShape_data()
    {
        QTest::addColumn<QString>("orientation");
        // The condition is put into the query as written; "1 = 1" takes all three suppliers. The
        // two rows also cover the singular and the plural of the status line.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("status");
        QTest::newRow("landscape, one row") << "landscape"
                                            << "CD = '0001'"
                                            << "1 registro, 1 página";
        QTest::newRow("portrait, every row") << "portrait"
                                             << "1 = 1"
                                             << "3 registros, 1 página";
    }
    void aLandscapePreviewOpensWholeInAWindowOfItsShape()
    {
        QFETCH(QString, orientation);
        QFETCH(QString, where);
        QFETCH(QString, status);
        writeDefinition("r",
                        QString(R"({"title": "Deitado", "query": "SELECT CD, NM FROM FORN WHERE %1",
            "layout": {"orientation": "%2", "columns": [{"field": "CD"}, {"field": "NM"}]}})")
                            .arg(where, orientation)
                            .toUtf8());
        openForm();
        auto previous = vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        QSize window, page, viewport;
        QString shownStatus;
        whenPreviewShows(
            [&](ReportPreviewWindow *w) {
                // Lets pending layout and resize events run, so that the sizes read next are the
                // final ones.
                QApplication::processEvents();
                window = w->size();
                auto *scroll = w->findChild<QScrollArea *>();
                viewport = scroll->viewport()->size();
                // The widget inside the scroll area is the page as shown, so comparing it with the
                // viewport tells whether it fits without scrolling.
                page = scroll->widget()->size();
                for (QLabel *l : w->findChildren<QLabel *>())
                    if (l->text().contains("registro"))
                        shownStatus = l->text();
                QTest::keyClick(w, Qt::Key_Escape);
            },
            [](ReportPreviewWindow *w) { return w->documentIsFinal(); });
        QTest::mouseClick(form->sbtPreview, Qt::LeftButton);
        vcl::setInteraction(std::move(previous));
        // A QSize never filled in is invalid, so this fails if the preview did not appear.
        QVERIFY(window.isValid());
        QCOMPARE(shownStatus, status);
        if (orientation == "landscape") {
            QVERIFY2(window.width() > window.height(),
                     qPrintable(QString("%1x%2").arg(window.width()).arg(window.height())));
            // the whole page in view, and not a thumbnail of it
            QVERIFY(page.width() <= viewport.width() && page.height() <= viewport.height());
            // A page fitted into the window should nearly fill it in one direction; 80 per cent of
            // the width or of the height is asked for, since the proportions seldom match in both.
            QVERIFY2(page.width() >= viewport.width() * 0.8 ||
                         page.height() >= viewport.height() * 0.8,
                     qPrintable(QString("page %1x%2 in %3x%4")
                                    .arg(page.width())
                                    .arg(page.height())
                                    .arg(viewport.width())
                                    .arg(viewport.height())));
        } else {
            QVERIFY(window.height() > window.width());
        }
    }

    void printAndSaveAsFromThePreviewUseItsPages()
    {
        writeDefinition("r",
                        R"({"title": "Fornecedores", "query": "SELECT CD, NM FROM FORN ORDER BY CD",
            "layout": {"columns": [{"field": "CD"}, {"field": "NM"}]}})");
        openForm();
        // Tells the script what to do inside the preview it stands for. The setting stays in force
        // until it is changed, so the first click saves and the second prints.
        script->previewAction = "save";
        const QString file = QDir(suite->folder()).filePath("from-preview.pdf");
        script->fileAnswers.enqueue(file);
        QTest::mouseClick(form->sbtPreview, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(pdfPages(file), 1);
        QVERIFY(pdfText(file).contains("Alfa, Ltda"));
        // Save-as starts where the last file went
        QCOMPARE(TfrmDadosGerRel::LastSaveFolder(), suite->folder());
        script->previewAction = "print";
        QTest::mouseClick(form->sbtPreview, Qt::LeftButton);
        // The print is recorded before the second preview, since it takes place while that preview
        // is still open. The saved file is not among the outputs.
        QCOMPARE(script->outputs.size(), 3); // preview, print from the second preview, preview
        QCOMPARE(script->outputs[1].kind, QString("print"));
        QCOMPARE(script->outputs[1].pages, 1);
    }

    // Pages come back from the spool exactly as laid out, in any order and while more are
    // appended: lines and shades carry no text a PDF check would read.
    void spooledPagesComeBackAsLaidOut_data()
    {
        // A whole page travels as one data column, which the metatype declaration at the top makes
        // possible.
        QTest::addColumn<LaidOutPage>("page");
        LaidOutPage empty;
        QTest::newRow("nothing on it") << empty;
        LaidOutPage full;
        // Values that a careless storage format would alter: negative, very small and very large
        // coordinates, combined alignment flags, a character made of two UTF-16 units, and a text
        // of 5000 characters.
        full.texts = {{QRectF(28.35, 30.125, 120.5, 11.2), PageFont::Title, 1.0f,
                       Qt::AlignLeft | Qt::AlignVCenter, "Magalhães & Cia — Página"},
                      {QRectF(-1.5, 0.1, 1e-3, 7e5), PageFont::SmallBold, 0.7f,
                       Qt::AlignRight | Qt::TextWordWrap,
                       QString(QChar(0xD83D)) + QChar(0xDE00) + "x"},
                      {QRectF(0, 0, 10, 10), PageFont::Body, 0.9f, Qt::AlignHCenter,
                       QString(5000, QChar('9'))}};
        full.lines = {{QLineF(28.35, 100.1, 566.93, 100.1), 0.3f},
                      {QLineF(0.1, 0.2, 0.3, 0.7), 1.0f}};
        full.shades = {QRectF(28.35, 60.5, 538.58, 12.25)};
        full.pageNumberRect = QRectF(400.5, 40.25, 166.4, 9.6);
        QTest::newRow("every kind of command") << full;
        LaidOutPage shadesOnly;
        // A page with neither texts nor lines, so that an empty list before a filled one is read
        // back correctly too.
        shadesOnly.shades = {QRectF(1, 2, 3, 4), QRectF(5, 6, 7, 8)};
        QTest::newRow("shades alone") << shadesOnly;
    }
    void spooledPagesComeBackAsLaidOut()
    {
        QFETCH(LaidOutPage, page);
        PageSpool spool(QSizeF(595.28, 841.89), "DejaVu Sans", 8);
        LaidOutPage other;
        other.texts = {{QRectF(1, 1, 1, 1), PageFont::Body, 1.0f, Qt::AlignLeft, "outra"}};
        // Another page goes first, so that the page under test does not start at the beginning of
        // the spool and its position has to be kept properly.
        spool.append(other);
        spool.append(page);
        // Compares field by field so that a failure names the value that differs. The sizes are
        // compared first, since the loops index both lists.
        auto same = [](const LaidOutPage &a, const LaidOutPage &b) {
            QCOMPARE(a.texts.size(), b.texts.size());
            for (int i = 0; i < a.texts.size(); ++i) {
                QCOMPARE(a.texts[i].rect, b.texts[i].rect);
                QCOMPARE(int(a.texts[i].font), int(b.texts[i].font));
                QCOMPARE(a.texts[i].scale, b.texts[i].scale);
                QCOMPARE(a.texts[i].flags, b.texts[i].flags);
                QCOMPARE(a.texts[i].text, b.texts[i].text);
            }
            QCOMPARE(a.lines.size(), b.lines.size());
            for (int i = 0; i < a.lines.size(); ++i) {
                QCOMPARE(a.lines[i].line, b.lines[i].line);
                QCOMPARE(a.lines[i].width, b.lines[i].width);
            }
            QCOMPARE(a.shades, b.shades);
            QCOMPARE(a.pageNumberRect, b.pageNumberRect);
        };
        same(spool.page(1), page);
        // A failed QCOMPARE inside the lambda leaves only the lambda. Without this check the test
        // would go on and pile up further failures.
        if (QTest::currentTestFailed())
            return;
        // Appended after a page has been read, then the first page is read again: reading must not
        // disturb where the next page is written, nor writing the pages already there.
        spool.append(other);
        same(spool.page(0), other);
        if (QTest::currentTestFailed())
            return;
        same(spool.page(1), page);
        if (QTest::currentTestFailed())
            return;
        same(spool.page(2), other);
        if (QTest::currentTestFailed())
            return;
        // Beyond the last page the spool gives an empty page, and asking for it does not change
        // the count.
        QVERIFY(spool.page(3).texts.isEmpty());
        QCOMPARE(spool.count(), 3);
    }

    // A PDF file reads back as drawn: every character through its embedded font's Unicode
    // map, and each text where a printer puts it by the font's widths, so a value aligned
    // right ends at its column's edge.
    void pdfTextsReadBackWhereTheLayoutMeasuredThem_data()
    {
        QTest::addColumn<QString>("text");
        // Fonts and alignments travel as int and are turned back into their types in the test, so
        // that they need no metatype of their own. No text in these rows holds a space, because
        // the test joins the words it finds without one.
        QTest::addColumn<int>("font");
        QTest::addColumn<float>("scale");
        QTest::addColumn<int>("align");
        QTest::newRow("accents, left")
            << "Magalhães-Ação" << int(PageFont::Body) << 1.0f << int(Qt::AlignLeft);
        QTest::newRow("bold, right")
            << "Relação:" << int(PageFont::BodyBold) << 1.0f << int(Qt::AlignRight);
        QTest::newRow("title, centred")
            << "Fornecedores" << int(PageFont::Title) << 1.0f << int(Qt::AlignHCenter);
        QTest::newRow("shrunk amount, right")
            << "1.234.567,89" << int(PageFont::Body) << 0.7f << int(Qt::AlignRight);
        // Brackets delimit strings in a PDF and the backslash escapes, so a text with an unmatched
        // bracket and double backslashes shows whether they are written properly.
        QTest::newRow("string delimiters")
            << R"((a)\b\\c))" << int(PageFont::Small) << 1.0f << int(Qt::AlignLeft);
        // Every printable Latin-1 character but the soft hyphen, in pieces that fit the page.
        const std::pair<char16_t, char16_t> ranges[] = {
            {0x21, 0x4F}, {0x50, 0x7E}, {0xA1, 0xCF}, {0xD0, 0xFF}};
        // The ranges leave out the space, the control characters from 0x7F to 0x9F and the
        // no-break space 0xA0, none of which would come back as part of a word.
        for (const auto &[from, to] : ranges) {
            QString chars;
            for (char16_t c = from; c <= to; ++c)
                if (c != 0xAD)
                    chars += QChar(c);
            QTest::addRow("Latin-1 from %x to %x", unsigned(from), unsigned(to))
                << chars << int(PageFont::SmallBold) << 1.0f << int(Qt::AlignLeft);
        }
        // U+1D538 takes two units in UTF-16 but is one glyph, so the Unicode map of the embedded
        // font must give both back together.
        QTest::newRow("beyond 16 bits") << QString::fromUcs4(U"x\U0001D538y") << int(PageFont::Body)
                                        << 1.0f << int(Qt::AlignRight);
    }
    void pdfTextsReadBackWhereTheLayoutMeasuredThem()
    {
        QFETCH(QString, text);
        QFETCH(int, font);
        QFETCH(float, scale);
        QFETCH(int, align);
        PageSpool spool(QSizeF(595.28, 841.89), "DejaVu Sans", 8);
        // In points: the text may use 50 to 530 across and 200 to 214 down the page. The checks at
        // the end compare what pdftotext finds with this rectangle.
        const QRectF rect(50, 200, 480, 14);
        LaidOutPage page;
        page.texts = {{rect, PageFont(font), scale, align | int(Qt::AlignVCenter), text}};
        page.lines = {{QLineF(50, 190, 530, 190), 0.5f}};
        page.shades = {QRectF(50, 192, 480, 6)};
        page.pageNumberRect = QRectF(400, 40, 130, 10);
        // The same page twice, and the second one is examined, so that the page number has to be 2
        // and the fonts have to serve more than the first page.
        spool.append(page);
        spool.append(page);
        // The spool is closed to further pages before the PDF is written; the total number of
        // pages is settled by then.
        spool.finish();
        const QString file = QDir(suite->folder()).filePath("texts.pdf");
        QVERIFY(ReportEngine::writePdf(spool, "Título (1)", file));

        QCOMPARE(pdfPages(file), 2);
        QProcess fonts;
        fonts.start("pdffonts", {file});
        QVERIFY(fonts.waitForFinished(60000));
        // The first two lines of pdffonts are the heading and its rule, so they are dropped and
        // one line per font remains.
        const QStringList rows =
            QString::fromUtf8(fonts.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).mid(2);
        QVERIFY(!rows.isEmpty());
        for (const QString &row : rows) // emb, sub and uni all "yes"
            QVERIFY2(row.contains(QRegularExpression(R"(\byes\s+yes\s+yes\b)")), qPrintable(row));

        QProcess boxes;
        // -bbox gives the words with their boxes in points, measured from the top left corner like
        // the layout's own rectangles.
        boxes.start("pdftotext", {"-bbox", "-f", "2", "-l", "2", file, "-"});
        QVERIFY(boxes.waitForFinished(60000));
        const QString html = QString::fromUtf8(boxes.readAllStandardOutput());
        QVERIFY2(html.contains("<title>Título (1)</title>"), qPrintable(html.left(400)));
        QVERIFY2(html.contains(">Página</word>") && html.contains(">2</word>"), qPrintable(html));
        QRegularExpression word(
            R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
        QString found;
        double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
        for (const QRegularExpressionMatch &m : word.globalMatch(html)) {
            // The page number sits in the rectangle starting at 40 and the text in the one
            // starting at 200, so a top edge below 100 tells them apart.
            if (m.captured(2).toDouble() < 100)
                continue; // the page number
            found += m.captured(5);
            // Right after the first word is added, found is exactly as long as that word, and only
            // then is its left edge taken. Later words keep it and move only the right edge, so
            // the two span the whole text even if pdftotext splits it.
            xMin = found.size() == m.captured(5).size() ? m.captured(1).toDouble() : xMin;
            xMax = m.captured(3).toDouble();
            yMin = m.captured(2).toDouble();
            yMax = m.captured(4).toDouble();
        }
        // The ampersand is decoded last. Done first, a literal "&lt;" in the text, written as
        // "&amp;lt;", would turn into "&lt;" and then wrongly into "<".
        for (const auto &[entity, c] : {std::pair{"&quot;", "\""},
                                        {"&apos;", "'"},
                                        {"&lt;", "<"},
                                        {"&gt;", ">"},
                                        {"&amp;", "&"}})
            found.replace(entity, c);
        QCOMPARE(found, text);

        // Measured as the printer measures, at its resolution.
        const double k = 1200.0 / 72.0;
        PageGlyphs measure(spool, k);
        const double width = measure.width(PageFont(font), scale, text) / k;
        // Where the text must begin for its alignment: against the right edge less its width, half
        // its width left of the centre, or at the left edge.
        const double left = align == Qt::AlignRight     ? rect.right() - width
                            : align == Qt::AlignHCenter ? rect.center().x() - width / 2
                                                        : rect.left();
        // Less than a third of a point, so widths in the PDF that differ from the measured ones
        // show up as a shifted start or end.
        QVERIFY2(qAbs(xMin - left) < 0.3,
                 qPrintable(QString("starts at %1, not %2").arg(xMin).arg(left)));
        QVERIFY2(qAbs(xMax - (left + width)) < 0.3,
                 qPrintable(QString("ends at %1, not %2").arg(xMax).arg(left + width)));
        QVERIFY2(yMin >= rect.top() - 1 && yMax <= rect.bottom() + 1,
                 qPrintable(QString("from %1 to %2 down the page").arg(yMin).arg(yMax)));
    }

    // Stopped between pages, a PDF leaves no file under its name and no partial one beside it.
    void aPdfStoppedBetweenPagesLeavesNoFile()
    {
        PageSpool spool(QSizeF(595.28, 841.89), "DejaVu Sans", 8);
        LaidOutPage page;
        page.texts = {{QRectF(50, 200, 480, 14), PageFont::Body, 1.0f, Qt::AlignLeft, "Magalhães"}};
        for (int i = 0; i < 3; ++i)
            spool.append(page);
        spool.finish();
        const QString folder = QDir(suite->folder()).filePath("stopped");
        QVERIFY(QDir().mkpath(folder));
        std::atomic_bool cancel{false};
        // Written by the progress callback, so after the call it tells how far the writer got.
        int pages = 0;
        QVERIFY(!ReportEngine::writePdf(
            spool, "Parado", QDir(folder).filePath("parado.pdf"),
            [&](const ReportProgress &p) {
                pages = p.pages;
                // Asks for the stop once the second of three pages is reported. If the writer went
                // on, the callback would be called for page 3 and pages would end as 3; that it
                // stays 2 shows that the flag is looked at between pages.
                cancel.store(p.pages == 2);
            },
            &cancel));
        QCOMPARE(pages, 2);
        // The folder was made for this test alone, so anything found in it comes from the writer.
        QCOMPARE(leftovers(folder, {}), QStringList());
    }

    // Every PDF written, by Save-as or the preview's, carries the groups as its outline:
    // nested by level, named as their headings, each pointing at the page its heading opens.
    void thePdfOutlineIsTheTreeOfTheGroups_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("save as") << "save as";
        QTest::newRow("the preview's save as") << "preview";
    }
    void thePdfOutlineIsTheTreeOfTheGroups()
    {
        QFETCH(QString, from);
        // NR / 500 gives lots 0 to 4, the last with row 2000 only, and NR / 50 gives suppliers 0
        // to 40. Lot 1 starts at row 500 together with supplier 10, so no supplier is split
        // between two lots.
        createBigTable(2000);
        writeDefinition(
            "r",
            R"({"title": "Lotes", "query": "SELECT NR, NM, VR, NR / 500 AS LOTE FROM BIG ORDER BY NR",
            "layout": {"columns": [{"field": "NR", "format": "integer"}, {"field": "NM", "width": 4},
                                   {"field": "VR", "format": "number"}],
                       "groups": [{"field": "LOTE", "header": "Lote {LOTE}"},
                                  {"field": "NM", "header": "{NM} · lote {LOTE}", "footer": "Fim de {NM}",
                                   "totals": [{"function": "sum", "field": "VR"}]}]}})");
        openForm();
        const QString pdf = QDir(suite->folder()).filePath("lotes.pdf");
        if (from == "preview") {
            script->previewAction = "save";
            script->fileAnswers.enqueue(pdf);
            QTest::mouseClick(form->sbtPreview, Qt::LeftButton);
        } else {
            saveAs("lotes.pdf");
        }
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));

        // rows 1..2000: "Fornecedor " || (NR / 50), lots of 500 rows
        QStringList lots;
        // The expected suppliers by lot heading, in the order of the rows.
        QMap<QString, QStringList> suppliersOf;
        for (int nr = 1; nr <= 2000; ++nr) {
            const QString lot = QString::number(nr / 500);
            const QString name = QString("Fornecedor %1 · lote %2").arg(nr / 50).arg(lot);
            // A new lot begins when the number changes; as the rows come in order, comparing with
            // the last one is enough. Row 499 gives 499 / 500 = 0 and row 500 gives 1.
            if (lots.isEmpty() || lots.last() != "Lote " + lot)
                lots << "Lote " + lot;
            if (!suppliersOf["Lote " + lot].contains(name))
                suppliersOf["Lote " + lot] << name;
        }
        const QList<OutlineItem> outline = pdfOutline(pdf);
        const QStringList pages = pdfPageTexts(pdf);
        QCOMPARE(pages.size(), pdfPages(pdf));
        QStringList titles;
        for (const OutlineItem &lot : outline)
            titles << lot.title;
        // Settled before the loops below, so an outline that came back empty fails here and does
        // not pass them unexamined.
        QCOMPARE(titles, lots);
        // an entry points at the first page that shows its heading
        const auto firstPageOf = [&](const QString &heading) {
            // The heading must stand alone on its line. The group's footer, "Fim de ...", and the
            // detail rows hold the supplier's name as well and must not count. The heading is
            // escaped, so that its characters are taken literally.
            const QRegularExpression line("(^|\n)\\s*" + QRegularExpression::escape(heading) +
                                          "\\s*(\n|$)");
            for (int p = 0; p < pages.size(); ++p)
                if (line.match(pages[p]).hasMatch())
                    return p + 1;
            // No heading found; page numbers start at 1, so the comparison with the outline fails.
            return -1;
        };
        for (const OutlineItem &lot : outline) {
            QCOMPARE(lot.page, firstPageOf(lot.title));
            QStringList kids;
            for (const OutlineItem &supplier : lot.kids) {
                kids << supplier.title;
                QVERIFY2(
                    supplier.page == firstPageOf(supplier.title),
                    qPrintable(QString("%1 on page %2").arg(supplier.title).arg(supplier.page)));
                QVERIFY(supplier.kids.isEmpty());
            }
            QCOMPARE(kids, suppliersOf[lot.title]);
        }
    }

    // A definition may leave the outline out: the PDF has none and the preview no tree.
    void aDefinitionCanLeaveTheOutlineOut()
    {
        // The group and its heading are kept and only the outline is turned off, so the text check
        // below shows that the heading is still printed while the PDF has no entries.
        writeDefinition("r",
                        R"({"title": "Sem árvore", "query": "SELECT CD, NM FROM FORN ORDER BY CD",
            "layout": {"outline": false, "columns": [{"field": "CD"}, {"field": "NM"}],
                       "groups": [{"field": "CD", "header": "Fornecedor {CD}"}]}})");
        openForm();
        const QString pdf = saveAs("plain.pdf");
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QVERIFY(pdfText(pdf).contains("Fornecedor 0002"));
        QVERIFY(pdfOutline(pdf).isEmpty());
    }

    // An outline of thousands of groups, three levels deep: qpdf and poppler read back every
    // entry in order, under its own parent, with its heading (and its page, for qpdf).
    void aLongOutlineKeepsEveryEntryUnderItsParent()
    {
        PageSpool spool(QSizeF(595.28, 841.89), "DejaVu Sans", 8);
        LaidOutPage page;
        page.texts = {{QRectF(50, 200, 480, 14), PageFont::Body, 1.0f, Qt::AlignLeft, "Região"}};
        const int pages = 40;
        for (int i = 0; i < pages; ++i)
            spool.append(page);
        QStringList expected; // "level|title|page from 1", in the report's order
        // 15 regions, 450 suppliers and 4500 further entries: 4965 in all.
        const int total = 15 + 15 * 30 + 15 * 30 * 10;
        const auto add = [&](int level, const QString &title) {
            // Spreads the entries evenly over the pages. The size is read before the entry is
            // added, so it is the entry's own index: the first gets 0 * 40 / 4965 = 0 and the last
            // 4964 * 40 / 4965 = 39, the last page counted from 0. Pages therefore never go
            // backwards or past the end.
            const int at = int(expected.size()) * pages / total;
            spool.addOutline({level, title, at, 120.0 + level});
            expected << QString("%1|%2|%3").arg(level).arg(title).arg(at + 1);
        };
        // Added in the order of the report, a parent directly before its entries; the spool is
        // told only the level, so the order is what ties an entry to its parent.
        for (int r = 0; r < 15; ++r) {
            add(0, QString("Região %1 – São João").arg(r));
            // titles in the file's own encoding (brackets and a backslash escaped) and in
            // UTF-16 (a dash, the euro sign)
            for (int s = 0; s < 30; ++s) {
                add(1, QString("Fornecedor %1.%2 · Conceição & Cia (filial \\ 1)").arg(r).arg(s));
                for (int a = 0; a < 10; ++a)
                    add(2, QString("AF %1/%2/%3 (€)").arg(r).arg(s).arg(a));
            }
        }
        spool.finish();
        QCOMPARE(spool.outlineCount(), total);
        const QString pdf = QDir(suite->folder()).filePath("longo.pdf");
        QVERIFY(ReportEngine::writePdf(spool, "Longo", pdf));

        QStringList found;
        std::function<void(const QList<OutlineItem> &, int)> walk =
            [&](const QList<OutlineItem> &items, int level) {
                for (const OutlineItem &item : items) {
                    // The same form as the expected texts, with qpdf's page already counted from
                    // 1, so one comparison covers order, level, title and page.
                    found << QString("%1|%2|%3").arg(level).arg(item.title).arg(item.page);
                    walk(item.kids, level + 1);
                }
            };
        walk(pdfOutline(pdf), 0);
        QCOMPARE(found, expected);
        QCOMPARE(pdfPages(pdf), pages);
        QStringList withoutPages;
        // Keeps level and title and drops the page, which the poppler helper does not read. This
        // relies on no title containing the "|" sign.
        for (const QString &e : expected)
            withoutPages << e.section('|', 0, 1);
        QCOMPARE(popplerOutline(pdf), withoutPages);
    }

    // Ctrl+F on a report still being laid out: the text typed is looked for page after page,
    // waiting for those still to come, and the preview lands on the first that has it, every
    // place highlighted; F3 and Shift+F3 go through them, Esc closes the bar and then the
    // preview.
    void findInThePreviewLandsOnThePageThatHasIt()
    {
        // 200000 rows give the names "Fornecedor 0" to "Fornecedor 4000". The one looked for,
        // 3999, has rows 199950 to 199999, almost at the end.
        createBigTable(200000);
        writeDefinition("r",
                        R"({"title": "Grande", "query": "SELECT NR, NM, VR FROM BIG ORDER BY NR",
            "layout": {"columns": [{"field": "NR", "format": "integer"}, {"field": "NM"}, {"field": "VR", "format": "number"}]}})");
        openForm();
        auto previous = vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        bool seen = false, finalAtStart = true, barShown = false, barClosed = false, ended = false;
        int pagesAtStart = -1, landed = -1, onPage = 0, afterF3 = -1, afterShiftF3 = -1;
        int beforeLanded = -1;
        QRgb highlight = 0;
        whenPreviewShows([&](ReportPreviewWindow *w) {
            seen = true;
            auto *box = w->findChild<QSpinBox *>("spbPagina");
            auto *edit = w->findChild<QLineEdit *>("edtLocalizar");
            finalAtStart = w->documentIsFinal();
            // The page box allows numbers up to the pages laid out so far, so its maximum tells
            // how many there were when the search began.
            pagesAtStart = box->maximum();
            QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
            barShown = edit->isVisible();
            // the last rows' name, far beyond the pages laid out so far
            QTest::keyClicks(edit, "fornecedor 3999");
            // Keeps the event loop going while the layout and the search proceed. The long limit
            // is only for slow machines; the wait ends as soon as the search does.
            ended = QTest::qWaitFor([&] { return !w->isSearching(); }, 240000);
            landed = w->currentPage();
            onPage = int(w->foundOnPage().size());
            // The highlight is read only when a place was found, as first() must not be called on
            // an empty list.
            if (onPage > 0 && w->currentFound() == 0) {
                // the place gone to is painted orange over the page
                const QImage page = w->findChild<QScrollArea *>()->widget()->grab().toImage();
                const QRectF r = w->foundOnPage().first();
                // Pixels per point: the width of the painted page over the 595.28 points of an A4
                // page. It turns the place found, given in points, into a pixel of the image.
                const double k = page.width() / 595.28;
                // A spot just inside the top left corner of the highlight, where the background
                // shows and no letter is expected to cover it.
                highlight = page.pixel(int((r.left() + 1) * k), int((r.top() + 0.6) * k));
            }
            // From the first place, 0, F3 goes to 1 and Shift+F3 back to 0. That takes two places
            // on the page, which is why onPage must be at least 2.
            QTest::keyClick(w, Qt::Key_F3);
            afterF3 = w->currentFound();
            QTest::keyClick(w, Qt::Key_F3, Qt::ShiftModifier);
            afterShiftF3 = w->currentFound();
            // The page before must hold no match, which shows that the search stopped at the first
            // page that has one.
            QTest::keyClick(w, Qt::Key_PageUp);
            beforeLanded = int(w->foundOnPage().size());
            QTest::keyClick(w, Qt::Key_PageDown);
            // The first Esc closes only the bar and clears the highlights while the preview stays;
            // the second closes the preview and lets the click return.
            QTest::keyClick(w, Qt::Key_Escape);
            barClosed = !edit->isVisible() && w->foundOnPage().isEmpty() && w->isVisible();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        QTest::mouseClick(form->sbtPreview, Qt::LeftButton);
        vcl::setInteraction(std::move(previous));
        QVERIFY(seen);
        QVERIFY2(!finalAtStart, "the report was laid out before the search began");
        QVERIFY(ended);
        QVERIFY(barShown);
        // landed counts from 0 and pagesAtStart is a number of pages, hence the 1 added. The page
        // found must be one that did not exist when the search began.
        QVERIFY2(landed + 1 > pagesAtStart,
                 qPrintable(QString("landed on page %1 of the %2 there at the start")
                                .arg(landed + 1)
                                .arg(pagesAtStart)));
        QVERIFY2(onPage >= 2, qPrintable(QString::number(onPage)));
        // Bounds for an orange and not an exact colour, because the highlight is painted over the
        // page and blends with it.
        QVERIFY2(qRed(highlight) > 230 && qGreen(highlight) > 140 && qGreen(highlight) < 220 &&
                     qBlue(highlight) < 170,
                 qPrintable(QColor(highlight).name()));
        QCOMPARE(afterF3, 1);
        QCOMPARE(afterShiftF3, 0);
        QCOMPARE(beforeLanded, 0); // the page before has it nowhere
        QVERIFY(barClosed);
        QVERIFY(!testsupport::shownWindow<ReportPreviewWindow>());
    }

    // The side panel holds the groups as they come; a click on one shows the page its heading
    // opens. The page box takes a number typed, the zoom box a percentage or a fit.
    void theGroupTreeThePageBoxAndTheZoomBoxTakeTheUserThere()
    {
        createBigTable(100000);
        writeDefinition("r",
                        R"({"title": "Grande", "query": "SELECT NR, NM, VR FROM BIG ORDER BY NR",
            "layout": {"columns": [{"field": "NR", "format": "integer"}, {"field": "NM"}, {"field": "VR", "format": "number"}],
                       "groups": [{"field": "NM", "header": "{NM}", "footer": "Fim de {NM}"}]}})");
        openForm();
        auto previous = vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        int groupsAtFirst = -1, groupsAtEnd = -1, clickedPage = -1, pageAfterFind = -1;
        int beforeHasIt = -1, onItHasIt = -1, typedPage = -1;
        bool laidOut = false, searched = false;
        QString total, maximum;
        double zoomTyped = 0, zoomFit = 0, zoomBefore = 0;
        int widthLeft = -1, pageWidth = -1;
        whenPreviewShows(
            [&](ReportPreviewWindow *w) {
                auto *tree = w->findChild<QTreeView *>("trvGrupos");
                // Taken at once, while the report is still being laid out, to show that groups
                // appear as they come and not only at the end.
                groupsAtFirst = tree->model()->rowCount();
                // the tree took room from the page, which still fits the width left to it
                auto *scroll = w->findChild<QScrollArea *>();
                widthLeft = scroll->viewport()->width();
                pageWidth = scroll->widget()->width();
                laidOut = QTest::qWaitFor([&] { return w->documentIsFinal(); }, 120000);
                // the last marks come with the preview's next look at the document
                laidOut = laidOut &&
                          QTest::qWaitFor([&] { return tree->model()->rowCount() >= 2001; }, 5000);
                groupsAtEnd = tree->model()->rowCount();

                // The names start at "Fornecedor 0", so row 1500 of the tree is "Fornecedor 1500",
                // the text searched for below.
                const QModelIndex group = tree->model()->index(1500, 0);
                // The row has to be scrolled into view first, or its rectangle would lie outside
                // the viewport and the click would miss it.
                tree->scrollTo(group);
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                                  tree->visualRect(group).center());
                clickedPage = w->currentPage();
                // the page shows the heading; the one before has nothing of the group
                QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
                QTest::keyClicks(w->findChild<QLineEdit *>("edtLocalizar"), "fornecedor 1500");
                searched = QTest::qWaitFor([&] { return !w->isSearching(); }, 60000);
                // The search starts on the page that the click led to and must stay there, as that
                // page shows the heading.
                pageAfterFind = w->currentPage();
                onItHasIt = int(w->foundOnPage().size());
                QTest::keyClick(w, Qt::Key_PageUp);
                beforeHasIt = int(w->foundOnPage().size());
                // Closes only the find bar; the Escape at the end then closes the preview.
                QTest::keyClick(w, Qt::Key_Escape);

                auto *box = w->findChild<QSpinBox *>("spbPagina");
                QTest::mouseClick(box, Qt::LeftButton);
                // The old number is selected so that the typed one replaces it and is not added to
                // it.
                box->selectAll();
                QTest::keyClicks(box, "12");
                QTest::keyClick(box, Qt::Key_Return);
                // The box counts from 1 and currentPage from 0, so 12 typed gives 11.
                typedPage = w->currentPage();
                total = w->findChild<QLabel *>("lblTotalPaginas")->text();
                // Written with the box's own locale, so the label is compared with the number in
                // the same form, thousands separator included.
                maximum = box->locale().toString(box->maximum());

                auto *zoom = w->findChild<QComboBox *>("cbbZoom");
                zoomBefore = w->zoom();
                zoom->lineEdit()->selectAll();
                QTest::keyClicks(zoom->lineEdit(), "150");
                QTest::keyClick(zoom->lineEdit(), Qt::Key_Return);
                zoomTyped = w->zoom();
                zoom->lineEdit()->selectAll();
                // The name of a fit is accepted where a percentage could stand. The preview opened
                // fitted to the width, so the zoom has to return to what it was before 150 was
                // typed.
                QTest::keyClicks(zoom->lineEdit(), "Largura");
                QTest::keyClick(zoom->lineEdit(), Qt::Key_Return);
                zoomFit = w->zoom();
                QTest::keyClick(w, Qt::Key_Escape);
            },
            [](ReportPreviewWindow *w) {
                // Waits until the group tree is visible, since the sizes and the first count are
                // taken from the window with the panel in it.
                return w->findChild<QTreeView *>("trvGrupos")->isVisible();
            });
        QTest::mouseClick(form->sbtPreview, Qt::LeftButton);
        vcl::setInteraction(std::move(previous));
        QVERIFY(laidOut && searched);
        // rows 1..100000 named "Fornecedor " || (NR / 50): 2001 groups
        QVERIFY2(groupsAtFirst > 0 && groupsAtFirst < 2001,
                 qPrintable(QString::number(groupsAtFirst)));
        QCOMPARE(groupsAtEnd, 2001);
        QVERIFY2(pageWidth > 0 && pageWidth <= widthLeft && pageWidth > widthLeft * 0.8,
                 qPrintable(QString("a page %1 px wide in %2").arg(pageWidth).arg(widthLeft)));
        QVERIFY(clickedPage > 0);
        QCOMPARE(pageAfterFind, clickedPage);
        QVERIFY(onItHasIt >= 1);
        QCOMPARE(beforeHasIt, 0);
        QCOMPARE(typedPage, 11);
        // "de 1.733": the total the Brazilian way
        QCOMPARE(total, "de " + maximum);
        // A separator appears only from 1000 pages on, so this makes sure the comparison above
        // really tests the format.
        QVERIFY2(maximum.contains('.'), qPrintable(maximum));
        QCOMPARE(zoomTyped, 1.5);
        QCOMPARE(zoomFit, zoomBefore);
    }

    void aBrokenQueryIsShownWithTheDriversText()
    {
        // The definition can be read and only its query fails, so the one error must carry the
        // table's name from the driver's message, and no preview may be recorded.
        suite->writeReport("QPA000", "r", "Quebrado", "SELECT * FROM NO_SUCH_TABLE");
        openForm();
        QTest::mouseClick(form->sbtPreview, Qt::LeftButton);
        QCOMPARE(script->errors.size(), 1);
        QVERIFY2(script->errors[0].text.contains("NO_SUCH_TABLE"),
                 qPrintable(script->errors[0].text));
        QVERIFY(script->outputs.isEmpty());
    }
};

// The moc file is included below because the classes with Q_OBJECT are declared in this source and
// not in a header; without it their meta-object code would not be linked in.
QPA_GUI_TEST_MAIN(tst_Report)
#include "tst_report.moc"
