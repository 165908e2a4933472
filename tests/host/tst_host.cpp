// The host program with the real module library: menu entry, single screen, exports.
#include "common/testsupport.h"

#include "hostwindow.h"
#include "platform/lib/dateeditplus.h"
#include "platform/vcl/qtinteraction.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLibrary>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

namespace {

QStringList buttonTexts(QWidget *dialog)
{
    QStringList texts;
    for (const QDialogButtonBox *box : dialog->findChildren<QDialogButtonBox *>())
        for (const QAbstractButton *b : box->buttons())
            texts << b->text().remove('&');
    return texts;
}

} // namespace

class tst_Host : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    std::unique_ptr<HostWindow> window;

    QString modulePath() const
    {
        return QDir(testsupport::buildDir()).filePath("lib/libPkg_Qpa31400.so");
    }
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    QAction *entry() const { return window->findChild<QAction *>("actionQPA31400"); }

private Q_SLOTS:
    void init()
    {
        suite = std::make_unique<testsupport::SuiteFixture>(QMap<QString, QVariant>{
            {"modules/list", "QPA31400"}, {"QPA31400/library", modulePath()}});
        vcl::ScriptedInteraction::install();
        window = std::make_unique<HostWindow>();
        Application->SetMainForm(window.get());
        window->show();
        QApplication::setActiveWindow(window.get());
    }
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
        first->showMinimized();
        entry()->trigger();
        QCOMPARE(window->mdiArea()->subWindowList().size(), 1);
        QVERIFY(!(first->windowState() & Qt::WindowMinimized));
        QCOMPARE(window->mdiArea()->activeSubWindow(), first);

        QPointer<QWidget> oldScreen = first->widget();
        first->close();
        settle();
        QVERIFY(oldScreen.isNull());
        QCOMPARE(window->mdiArea()->subWindowList().size(), 0);
        entry()->trigger();
        QCOMPARE(window->mdiArea()->subWindowList().size(), 1);
    }

    // What the host's start-up gives every screen: Qt's own dialogs, buttons and calendars
    // speak the suite's language, and dates and numbers are written the Brazilian way.
    void qtsOwnTextsAreInPortuguese()
    {
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        QStringList inputButtons, fileButtons, fileLabels, errorButtons;
        QString errorTitle;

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
        QVERIFY2(fileButtons.contains("Salvar") && fileButtons.contains("Cancelar"),
                 qPrintable(fileButtons.join('|')));
        QVERIFY2(fileLabels.contains("Nome do arquivo:"), qPrintable(fileLabels.join('|')));
        QVERIFY2(fileLabels.contains("Arquivos do tipo:"), qPrintable(fileLabels.join('|')));
        QCOMPARE(errorButtons, QStringList{"OK"});

        // the calendar of a date edit of a screen, as the user opens it
        TDateEditPlus edit(window.get());
        edit.SetDate(QDateTime(QDate(2026, 12, 1), QTime(0, 0)));
        edit.show();
        edit.DropDown();
        QCalendarWidget *calendar = edit.calendar();
        QVERIFY(calendar && calendar->isVisible());
        auto *month = calendar->findChild<QToolButton *>("qt_calendar_monthbutton");
        QVERIFY(month);
        QCOMPARE(month->text(), QString("dezembro"));
        const QAbstractItemModel *days = calendar->findChild<QTableView *>()->model();
        QStringList header;
        for (int c = 0; c < days->columnCount(); ++c)
            if (const QString day = days->index(0, c).data().toString(); !day.isEmpty())
                header << day;
        QCOMPARE(header, (QStringList{"dom.", "seg.", "ter.", "qua.", "qui.", "sex.", "sáb."}));
        calendar->hide();

        QCOMPARE(QLocale().toString(1234567.5, 'f', 2), QString("1.234.567,50"));
        QCOMPARE(QLocale().toString(QDate(2026, 2, 1), QLocale::ShortFormat),
                 QString("01/02/2026"));
        QCOMPARE(QLocale().dayName(1), QString("segunda-feira"));
    }

    // The host program itself loads Qt's catalogue before anything shows: its own help,
    // written by Qt, is already Portuguese.
    void theHostProgramLoadsQtsCatalogueAtStart()
    {
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LANG", "C.UTF-8");
        env.remove("LANGUAGE");
        host.setProcessEnvironment(env);
        host.start(QDir(testsupport::buildDir()).filePath("bin/suite-host"), {"--help"});
        QVERIFY(host.waitForFinished(10000));
        const QString help = QString::fromUtf8(host.readAllStandardOutput());
        QVERIFY2(help.contains("Mostra a ajuda nas opções da linha de comando."), qPrintable(help));
        QVERIFY2(help.contains("Uso:"), qPrintable(help));
    }

    void moduleExportsItsEntriesUnderPlainNames()
    {
        const QStringList names = {
            "IniProc",    "CriaRelacFornAF", "frmRelacFornAF",      "boStCriado",
            "Initialize", "Finalize",        "GetPackageInfoTable", "GetBatchCriteria"};
        QLibrary library(modulePath());
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        for (const QString &name : names)
            QVERIFY2(library.resolve(name.toLatin1().constData()), qPrintable(name));

        QProcess nm;
        nm.start("nm", {"-D", "--defined-only", modulePath()});
        QVERIFY(nm.waitForFinished());
        QSet<QString> defined;
        for (const QString &line : QString::fromLatin1(nm.readAllStandardOutput()).split('\n'))
            defined.insert(line.section(' ', -1));
        for (const QString &name : names)
            QVERIFY2(defined.contains(name), qPrintable(name));
    }

    void aBrokenModuleIsReportedAndTheHostGoesOn_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("message");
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
        HostWindow other;
        auto &script = vcl::ScriptedInteraction::install();
        QVERIFY(other.openModule("QPA31400"));
        QCOMPARE(script.errors.size(), 1);
        QVERIFY2(script.errors[0].text.contains(message), qPrintable(script.errors[0].text));
        QVERIFY(other.mdiArea()->subWindowList().isEmpty());
        QVERIFY(!other.openModule("QPA99999"));
    }
};

QPA_GUI_TEST_MAIN(tst_Host)
#include "tst_host.moc"
