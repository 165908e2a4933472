// The host program with the real module library: menu entry, single screen, exports.
#include "common/testsupport.h"

#include "hostwindow.h"
#include "platform/lib/dateeditplus.h"
#include "platform/reportui/batchcriteria.h"
#include "platform/reportui/dadosgerrel.h"
#include "platform/reportui/originreader.h"
#include "platform/vcl/previewwindow.h"
#include "platform/vcl/qtinteraction.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLibrary>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

namespace {

// Strips the mnemonic marks, so a caption such as "&Salvar" compares equal to "Salvar" whichever
// letter the translation underlines.
QStringList buttonTexts(QWidget *dialog)
{
    QStringList texts;
    for (const QDialogButtonBox *box : dialog->findChildren<QDialogButtonBox *>())
        for (const QAbstractButton *b : box->buttons())
            texts << b->text().remove('&');
    return texts;
}

} // namespace

// Each test starts from its own suite folder and host window, made in init() and dropped in
// cleanup(). The tests act through the menu action or simulated clicks, let queued script answers
// stand in for the user's dialogs, and then read the screen back with screen(), criteriaOf() and
// definitionOf().
class tst_Host : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Declared after the suite, so that even implicit destruction takes the window down first.
    std::unique_ptr<HostWindow> window;

    QString modulePath() const
    {
        return QDir(testsupport::buildDir()).filePath("lib/libPkg_Qpa31400.so");
    }
    // processEvents() alone may leave objects given to deleteLater() alive, so the deferred
    // deletions are sent explicitly. The rounds repeat because handling one event can post
    // another.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Looked up by object name at each call, and null when the window offers no such action.
    QAction *entry() const { return window->findChild<QAction *>("actionQPA31400"); }

    // A report of the screen as an unattended run writes it.
    QString report(const QString &name, const QByteArray &criteria, const QString &definition)
    {
        const QString json = QDir(suite->folder()).filePath(name + ".json");
        QFile f(json);
        // A short write counts as a failure too: the run must not start on half a criteria file.
        // Callers see the empty string and stop there.
        if (!f.open(QIODevice::WriteOnly) || f.write(criteria) != criteria.size())
            return QString();
        // Closing flushes the text to disk before the other process opens it.
        f.close();
        const QString out = QDir(suite->folder()).filePath(name);
        QProcess host;
        // A separate process knows nothing of this test's window. What it needs reaches it through
        // the ini path and the files named here, so a test changes its settings before calling
        // report().
        host.start(QDir(testsupport::buildDir()).filePath("bin/suite-host"),
                   {"--config", suite->iniPath(), "--run", "QPA31400", "--report", definition,
                    "--criteria", json, "--out", out});
        // A timeout or a non-zero exit code is only logged, to explain a later failure. What the
        // caller gets depends on the output file alone.
        if (!host.waitForFinished(60000) || host.exitCode() != 0)
            qWarning("%s", host.readAllStandardError().constData());
        return QFile::exists(out) ? out : QString();
    }
    // qpdf writes the embedded file to its standard output. It reads PDF only, so this cannot be
    // used on the XLSX reports.
    static QString attachment(const QString &pdf)
    {
        QProcess qpdf;
        qpdf.start("qpdf", {"--show-attachment=criterios.json", pdf});
        qpdf.waitForFinished(30000);
        return QString::fromUtf8(qpdf.readAllStandardOutput());
    }
    // Takes the first form of this class among the application's forms, or null when none is open.
    // The tests hold at most one, which is why the first is enough.
    TfrmDadosGerRel *screen() const
    {
        for (TForm *form : Application->forms())
            if (auto *s = qobject_cast<TfrmDadosGerRel *>(form))
                return s;
        return nullptr;
    }
    // Turns the present choices into the same JSON text a report carries, so a screen and a file
    // can be compared as whole strings.
    static QString criteriaOf(TfrmDadosGerRel *s)
    {
        return QString::fromUtf8(CriteriaText(s->BatchCriteria()->Read(s)));
    }
    // Drops the folder, because the tests and the report files name a definition by its file name
    // only.
    static QString definitionOf(TfrmDadosGerRel *s)
    {
        return QFileInfo(s->ChosenDefinition()).fileName();
    }
    // The menu entry as a user reaches it: a click on "Compras", a click on the entry.
    void clickRepeatEntry()
    {
        QMenuBar *bar = window->menuBar();
        // Relies on "Compras" being the first entry of the menu bar.
        QAction *purchasing = bar->actions().first();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(purchasing).center());
        QMenu *menu = purchasing->menu();
        // The menu has to be on screen before the position of one of its entries can be clicked. A
        // failed check in this helper marks the test as failed but returns only from the helper,
        // so the calling test still runs on.
        QTRY_VERIFY(menu->isVisible());
        QAction *repeat = window->findChild<QAction *>("actionRepetirRelatorio");
        QVERIFY(repeat);
        QCOMPARE(repeat->text(), QString("Repetir relatório de um arquivo…"));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(repeat).center());
        // The menu closes before the chosen action's work is necessarily done, so callers wait for
        // the effect they expect with a QTRY check of their own.
        QTRY_VERIFY(!menu->isVisible());
    }

private Q_SLOTS:
    void init()
    {
        // The window below takes no arguments, so the module list and the library path have to be
        // in the settings before it is made.
        suite = std::make_unique<testsupport::SuiteFixture>(QMap<QString, QVariant>{
            {"modules/list", "QPA31400"}, {"QPA31400/library", modulePath()}});
        // Replaces whatever interaction the test before left behind, for instance the real dialogs
        // of qtsOwnTextsAreInPortuguese(), which would wait for a user.
        vcl::ScriptedInteraction::install();
        window = std::make_unique<HostWindow>();
        Application->SetMainForm(window.get());
        window->show();
        // An MDI area reports no active subwindow while its top-level window is inactive, and a
        // test below asks for the active one.
        QApplication::setActiveWindow(window.get());
    }
    // Qt Test also calls this after a failed test, so a check that stops halfway leaves no window
    // for the next one. The window goes first, while the settings and data its screens were opened
    // on still exist.
    void cleanup()
    {
        window.reset();
        suite.reset();
    }

    void menuEntryOpensOneScreenAndBringsItBack()
    {
        QVERIFY(entry());
        QCOMPARE(entry()->text(), QString("Relação de Fornecedores AF/Análise"));
        entry()->trigger();
        QList<QMdiSubWindow *> subs = window->mdiArea()->subWindowList();
        QCOMPARE(subs.size(), 1);
        QMdiSubWindow *first = subs.first();
        QCOMPARE(first->widget()->windowTitle(), QString("Relação de Fornecedores AF/Análise"));
        QCOMPARE(first->pos(), QPoint(412, 179));
        // Minimised rather than just covered, so the second trigger has to restore the window and
        // not merely raise it.
        first->showMinimized();
        entry()->trigger();
        QCOMPARE(window->mdiArea()->subWindowList().size(), 1);
        QVERIFY(!(first->windowState() & Qt::WindowMinimized));
        QCOMPARE(window->mdiArea()->activeSubWindow(), first);

        // The guarded pointer turns null only when the widget is destroyed, which tells a closed
        // screen from one that is merely hidden.
        QPointer<QWidget> oldScreen = first->widget();
        first->close();
        // The screen is deleted through a posted event, so without this the pointer could still be
        // set.
        settle();
        QVERIFY(oldScreen.isNull());
        QCOMPARE(window->mdiArea()->subWindowList().size(), 0);
        // After a real close the entry has to build a new screen instead of reaching for the
        // destroyed one.
        entry()->trigger();
        QCOMPARE(window->mdiArea()->subWindowList().size(), 1);
    }

    // What the host's start-up gives every screen: Qt's own dialogs, buttons and calendars
    // speak the suite's language, and dates and numbers are written the Brazilian way.
    void qtsOwnTextsAreInPortuguese()
    {
        // The scripted interaction shows no dialogs, so the real one is needed to read Qt's own
        // captions.
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        QStringList inputButtons, fileButtons, fileLabels, errorButtons;
        QString errorTitle;

        // Registered before the call, which blocks in the dialog's own event loop. The texts are
        // copied out while the dialog exists and checked afterwards, since a failed check inside
        // the lambda would leave only the lambda.
        testsupport::whenModalShows([&](QWidget *dialog) { inputButtons = buttonTexts(dialog); });
        QVERIFY(!vcl::interaction().askText("Título do relatório",
                                            "Informe o título do relatório:", "Relação"));
        testsupport::whenModalShows([&](QWidget *dialog) {
            fileButtons = buttonTexts(dialog);
            for (const QLabel *l : dialog->findChildren<QLabel *>())
                fileLabels << l->text().remove('&');
        });
        QVERIFY(!vcl::interaction().askSaveFileName(
            "Salvar como", QDir(suite->folder()).filePath("r.pdf"), {"PDF (*.pdf)"}));
        testsupport::whenModalShows([&](QWidget *dialog) {
            errorButtons = buttonTexts(dialog);
            errorTitle = dialog->windowTitle();
        });
        vcl::interaction().showError("Região deve ser informada.");

        QCOMPARE(inputButtons, (QStringList{"OK", "Cancelar"}));
        // A file dialog holds more labels than the ones of interest, so these checks look for
        // single texts, while the two simple dialogs are compared as whole lists.
        QVERIFY2(fileButtons.contains("Salvar") && fileButtons.contains("Cancelar"),
                 qPrintable(fileButtons.join('|')));
        QVERIFY2(fileLabels.contains("Nome do arquivo:"), qPrintable(fileLabels.join('|')));
        QVERIFY2(fileLabels.contains("Arquivos do tipo:"), qPrintable(fileLabels.join('|')));
        QCOMPARE(errorButtons, QStringList{"OK"});

        // the calendar of a date edit of a screen, as the user opens it
        TDateEditPlus edit(window.get());
        // A fixed December date gives the month button a known text, whatever day the test runs
        // on.
        edit.SetDate(QDateTime(QDate(2026, 12, 1), QTime(0, 0)));
        edit.show();
        edit.DropDown();
        QCalendarWidget *calendar = edit.calendar();
        QVERIFY(calendar && calendar->isVisible());
        auto *month = calendar->findChild<QToolButton *>("qt_calendar_monthbutton");
        QVERIFY(month);
        QCOMPARE(month->text(), QString("dezembro"));
        // The calendar's day names are ordinary cells in row 0 of its table model. Blank cells are
        // skipped, so a column without a day name does not upset the comparison, which also fixes
        // Sunday as the first day.
        const QAbstractItemModel *days = calendar->findChild<QTableView *>()->model();
        QStringList header;
        for (int c = 0; c < days->columnCount(); ++c)
            if (const QString day = days->index(0, c).data().toString(); !day.isEmpty())
                header << day;
        QCOMPARE(header, (QStringList{"dom.", "seg.", "ter.", "qua.", "qui.", "sex.", "sáb."}));
        calendar->hide();

        // Points group the thousands, a comma marks the decimals, and 1234567.5 is padded to two
        // places.
        QCOMPARE(QLocale().toString(1234567.5, 'f', 2), QString("1.234.567,50"));
        // 1 February tells the order apart: written month first it would read 02/01/2026.
        QCOMPARE(QLocale().toString(QDate(2026, 2, 1), QLocale::ShortFormat),
                 QString("01/02/2026"));
        // Qt counts the days of the week from Monday as 1.
        QCOMPARE(QLocale().dayName(1), QString("segunda-feira"));
    }

    // The host program itself loads Qt's catalogue before anything shows: its own help,
    // written by Qt, is already Portuguese.
    void theHostProgramLoadsQtsCatalogueAtStart()
    {
        // This test process has a main of its own, so only a run of the real program shows what
        // its start-up does.
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A neutral locale, so that the Portuguese cannot come from the tester's LANG. LANGUAGE is
        // removed because it can name a preferred language on its own.
        env.insert("LANG", "C.UTF-8");
        env.remove("LANGUAGE");
        host.setProcessEnvironment(env);
        host.start(QDir(testsupport::buildDir()).filePath("bin/suite-host"), {"--help"});
        QVERIFY(host.waitForFinished(10000));
        const QString help = QString::fromUtf8(host.readAllStandardOutput());
        QVERIFY2(help.contains("Mostra a ajuda nas opções da linha de comando."), qPrintable(help));
        QVERIFY2(help.contains("Uso:"), qPrintable(help));
    }

    // From the host's menu: the file's screen opens (or comes back) set from the file's
    // criteria, with its definition chosen, for the user to change or to preview.
    void theMenuSetsTheScreenFromAReportFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("from a PDF") << "pdf";
        QTest::newRow("from an XLSX") << "xlsx";
    }
    void theMenuSetsTheScreenFromAReportFile()
    {
        QFETCH(QString, kind);
        // Set before report(), whose separate process has to find the definition by name.
        suite->set("reports/folder", QDir(testsupport::sourceDir()).filePath("reports"));
        const QByteArray criteria =
            R"({"regions": ["002"], "situations": ["Em Aberto", "Baixa Total"],
                "generationFrom": "01/01/2024", "generationTo": "30/06/2024", "coincide": false})";
        // Both files are made from the same criteria on every row. The text read from the PDF can
        // therefore serve as the expected value for the XLSX row too.
        const QString pdf = report("made.pdf", criteria, "resumo_situacao");
        const QString xlsx = report("made.xlsx", criteria, "resumo_situacao");
        QVERIFY(!pdf.isEmpty() && !xlsx.isEmpty());
        const QString carried = attachment(pdf);
        // Guards against an empty attachment, which would make the later comparison meaningless.
        QVERIFY(carried.contains("\"regions\": [\"002\"]"));

        // the screen open already, with other choices
        entry()->trigger();
        TfrmDadosGerRel *open = screen();
        QVERIFY(open);
        QTest::mouseClick(open->findChild<QWidget *>("chbNormal"), Qt::LeftButton);
        // Proves that the screen starts out different from the file, so the equality at the end
        // can only come from taking the file.
        QVERIFY(criteriaOf(open) != carried);

        // A fresh script starts with empty queues and records. The reference stays usable until
        // another interaction is installed.
        auto &script = vcl::ScriptedInteraction::install();
        script.fileAnswers.enqueue(kind == "pdf" ? pdf : xlsx);
        clickRepeatEntry();
        // An emptied queue shows that the host has asked for its file and received the answer.
        QTRY_VERIFY(script.fileAnswers.isEmpty());
        QVERIFY2(script.errors.isEmpty(), qPrintable(script.errorTexts().join('\n')));
        QCOMPARE(script.prompts, QStringList{"Repetir relatório de um arquivo"});
        QCOMPARE(window->mdiArea()->subWindowList().size(), 1);
        // The same object, not just an equal one: the open screen is reused.
        QCOMPARE(screen(), open);
        QCOMPARE(criteriaOf(open), carried);
        QCOMPARE(definitionOf(open), QString("resumo_situacao.json"));
    }

    // The preview's own entry, clicked in the real preview window: the preview closes and its
    // screen takes the criteria of the file chosen.
    void thePreviewSetsItsScreenFromAReportFile()
    {
        suite->set("reports/folder", QDir(testsupport::sourceDir()).filePath("reports"));
        const QString pdf =
            report("made.pdf", R"({"buyers": ["000000000001"]})", "fornecedores_af");
        QVERIFY(!pdf.isEmpty());
        entry()->trigger();
        TfrmDadosGerRel *open = screen();
        QVERIFY(open);
        open->cbbReportNames->setCurrentIndex(open->cbbReportNames->count() - 1);

        auto owned = std::make_unique<vcl::ScriptedInteraction>();
        // Ownership moves on when the script is installed, so a plain pointer is kept for the
        // checks.
        vcl::ScriptedInteraction *script = owned.get();
        script->fileAnswers.enqueue(pdf);
        // The preview must open as a real window, so Qt's interaction is installed first. Despite
        // its name, this variable holds the interaction that was active before, the one from
        // init().
        auto qt = vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        // Receives Qt's interaction when the script takes over. The preview is still running
        // inside that object's call at that moment, so it must not be destroyed yet.
        std::unique_ptr<vcl::Interaction> dialogs;
        bool offered = false;
        // The click on the preview button blocks until the preview closes, so the work inside it
        // has to be queued beforehand. The captured locals stay valid because this method is still
        // waiting in that click.
        QTimer::singleShot(0, [&] {
            auto *timer = new QTimer;
            timer->setInterval(20);
            QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
                auto *w = testsupport::shownWindow<ReportPreviewWindow>();
                // Polls until a page has been drawn; clicking earlier would act on a window still
                // being built.
                if (!w || w->pagesDrawn() == 0)
                    return;
                // Deleted later, because this code is running in the timer's own signal.
                timer->deleteLater();
                auto *button = w->findChild<QToolButton *>("btnRepetir");
                // Only recorded here and checked once the click has returned, as a failed check
                // would leave just the lambda.
                offered = button && button->isVisible() &&
                          button->text() == "Repetir relatório de um arquivo…";
                // the file is asked for once the preview has closed: the script answers it
                dialogs = vcl::setInteraction(std::move(owned));
                // Without the button the preview is dismissed, so the test fails on the flag
                // instead of hanging in the modal loop.
                if (button)
                    QTest::mouseClick(button, Qt::LeftButton);
                else
                    w->reject();
            });
            timer->start();
        });
        QTest::mouseClick(open->sbtPreview, Qt::LeftButton);
        // the script stays alive for the checks below, whichever interaction holds it
        const std::unique_ptr<vcl::Interaction> used = vcl::setInteraction(std::move(qt));
        QVERIFY(offered);
        // The preview must be gone by now, not left open behind the file question.
        QVERIFY(!qobject_cast<ReportPreviewWindow *>(QApplication::activeModalWidget()));
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(script->prompts, QStringList{"Repetir relatório de um arquivo"});
        QCOMPARE(criteriaOf(open), attachment(pdf));
        QCOMPARE(definitionOf(open), QString("fornecedores_af.json"));
    }

    // What the screen's Save-as and the preview's Save-as write carries the screen's choices.
    void theScreensFilesCarryItsChoices_data()
    {
        // Each value joins the way of saving and the file extension with a colon. "preview:xlsx"
        // is saved from the preview as saved.xlsx.
        QTest::addColumn<QString>("how");
        QTest::newRow("Save-as, PDF") << "save as:pdf";
        QTest::newRow("Save-as, XLSX") << "save as:xlsx";
        QTest::newRow("the preview's Save-as, PDF") << "preview:pdf";
        QTest::newRow("the preview's Save-as, XLSX") << "preview:xlsx";
    }
    void theScreensFilesCarryItsChoices()
    {
        QFETCH(QString, how);
        suite->set("reports/folder", QDir(testsupport::sourceDir()).filePath("reports"));
        entry()->trigger();
        TfrmDadosGerRel *open = screen();
        QVERIFY(open);
        // Moves the screen off its starting choices, so that a file carrying mere defaults would
        // not match.
        QTest::mouseClick(open->findChild<QWidget *>("chbCancelada"), Qt::LeftButton);
        auto &script = vcl::ScriptedInteraction::install();
        const QString file = QDir(suite->folder()).filePath("saved." + how.section(':', 1));
        if (how.startsWith("preview")) {
            // Tells the script to save from the preview, which then asks only for a file name.
            script.previewAction = "save";
            script.fileAnswers.enqueue(file);
            QTest::mouseClick(open->sbtPreview, Qt::LeftButton);
        } else {
            // Save-as on the screen asks for a title as well as a file, so both queues need an
            // answer.
            script.textAnswers.enqueue(open->cbbReportNames->currentText());
            script.fileAnswers.enqueue(file);
            QTest::mouseClick(open->sbtSalvarComo, Qt::LeftButton);
        }
        QVERIFY2(script.errors.isEmpty(), qPrintable(script.errorTexts().join('\n')));
        const ReportOrigin origin = readReportOrigin(file);
        // Confirms that the click took effect before the file is compared with the screen.
        QVERIFY(!criteriaOf(open).contains("\"Cancelada\""));
        QCOMPARE(QString::fromUtf8(origin.criteria), criteriaOf(open));
        QCOMPARE(origin.module, QString("QPA31400"));
        QCOMPARE(origin.definition, definitionOf(open));
    }

    // What cannot be taken is said, and the screen keeps the choices it had.
    void aFileThatCannotBeTakenLeavesTheScreenAsItWas_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // The messages are given without the file's path, which the test puts in front when it
        // compares.
        QTest::newRow("a supplier removed since")
            << "supplier removed"
            << "\"suppliers\": não há fornecedor 000000000000000000010 na consulta da tela";
        QTest::newRow("another screen's report")
            << "another screen"
            << "o relatório é da tela QPA99999, que esta configuração não "
               "oferece";
        QTest::newRow("a CSV report") << "csv"
                                      << "não é um relatório PDF nem XLSX";
    }
    void aFileThatCannotBeTakenLeavesTheScreenAsItWas()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        suite->set("reports/folder", QDir(testsupport::sourceDir()).filePath("reports"));
        QString file;
        if (kind == "another screen") {
            file = QDir(suite->folder()).filePath("other.xlsx");
            // Written directly, because no module QPA99999 is configured that could produce it.
            // Only the origin matters here: its first field is the code the message quotes.
            testsupport::writeWorkbook(
                file, {"QPA99999", "QPA999", "outro.json", QDateTime::currentDateTime(), "{}", {}});
        } else {
            // Both remaining kinds come from a real run, and the extension of the output name sets
            // the format.
            file = report(kind == "csv" ? "made.csv" : "made.pdf",
                          R"({"regions": ["002"],
                              "suppliers": ["000000000000000000003", "000000000000000000010"]})",
                          "fornecedores_af");
        }
        QVERIFY(QFile::exists(file));
        // Removed only after the report was made, so the file names a supplier the screen's query
        // no longer returns. Supplier 3 stays: a single missing one is enough to refuse the file.
        if (kind == "supplier removed") {
            const QString error = testsupport::execOnSqlite(
                QDir(suite->folder()).filePath("suite.sqlite"),
                "DELETE FROM FORNECEDOR WHERE CDFORNECED = '000000000000000000010'");
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        entry()->trigger();
        TfrmDadosGerRel *open = screen();
        QVERIFY(open);
        // A choice made by hand, so that a screen reset to its defaults would be noticed as well
        // as one half filled from the file.
        QTest::mouseClick(open->findChild<QWidget *>("chbEdi"), Qt::LeftButton);
        const QString before = criteriaOf(open);

        auto &script = vcl::ScriptedInteraction::install();
        script.fileAnswers.enqueue(file);
        clickRepeatEntry();
        // Waits for the host to reach the file, and expects one message, not one for each
        // criterion.
        QTRY_COMPARE(script.errors.size(), 1);
        QCOMPARE(script.errors[0].text, QString("%1: %2").arg(file, message));
        QCOMPARE(criteriaOf(open), before);
        QCOMPARE(window->mdiArea()->subWindowList().size(), 1);
    }

    void moduleExportsItsEntriesUnderPlainNames()
    {
        // These are looked up as plain strings, so an entry exported with a C++ mangled name would
        // not be found.
        const QStringList names = {
            "IniProc",    "CriaRelacFornAF", "frmRelacFornAF",      "boStCriado",
            "Initialize", "Finalize",        "GetPackageInfoTable", "GetBatchCriteria"};
        QLibrary library(modulePath());
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        for (const QString &name : names)
            QVERIFY2(library.resolve(name.toLatin1().constData()), qPrintable(name));

        // Resolving a name can also succeed through a library the module depends on. nm lists what
        // the module itself defines, which settles where each entry lives.
        QProcess nm;
        nm.start("nm", {"-D", "--defined-only", modulePath()});
        QVERIFY(nm.waitForFinished());
        QSet<QString> defined;
        // The name is the last field of a line, so "0000000000001139 T IniProc" gives "IniProc".
        for (const QString &line : QString::fromLatin1(nm.readAllStandardOutput()).split('\n'))
            defined.insert(line.section(' ', -1));
        for (const QString &name : names)
            QVERIFY2(defined.contains(name), qPrintable(name));
    }

    void aBrokenModuleIsReportedAndTheHostGoesOn_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("message");
        // This name has no "lib/" prefix, so it is looked for in the suite's folder, where nothing
        // has put it. The other row names a real library that loads but lacks the entry.
        QTest::newRow("missing file") << "libNothing.so"
                                      << "Não foi possível carregar o módulo QPA31400";
        QTest::newRow("library without IniProc") << "lib/libsuite_core.so"
                                                 << "não tem a entrada IniProc";
    }
    void aBrokenModuleIsReportedAndTheHostGoesOn()
    {
        QFETCH(QString, library);
        QFETCH(QString, message);
        const QString file = library.startsWith("lib/")
                                 ? QDir(testsupport::buildDir()).filePath(library)
                                 : QDir(suite->folder()).filePath(library);
        suite->set("QPA31400/library", file);
        // A second window, made after the setting was changed; the one from init() was built with
        // the working library.
        HostWindow other;
        auto &script = vcl::ScriptedInteraction::install();
        // True means that the code is a configured module, even though its library failed and no
        // screen opened. A code missing from the list gives false, as the last check shows.
        QVERIFY(other.openModule("QPA31400"));
        QCOMPARE(script.errors.size(), 1);
        QVERIFY2(script.errors[0].text.contains(message), qPrintable(script.errors[0].text));
        QVERIFY(other.mdiArea()->subWindowList().isEmpty());
        QVERIFY(!other.openModule("QPA99999"));
    }
};

// The test class is defined in a source file rather than a header, so its generated moc code has
// to be included after it.
QPA_GUI_TEST_MAIN(tst_Host)
#include "tst_host.moc"
