// The host program with the real module library: menu entry, single screen, exports.
#include "common/testsupport.h"

#include "hostwindow.h"
#include "platform/vcl/interaction.h"

#include <QAction>
#include <QDir>
#include <QLibrary>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>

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
        suite = std::make_unique<testsupport::SuiteFixture>(
            QMap<QString, QVariant>{{"modules/list", "QPA31400"}, {"QPA31400/library", modulePath()}});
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

    void moduleExportsItsEntriesUnderPlainNames()
    {
        const QStringList names = {"IniProc", "CriaRelacFornAF", "frmRelacFornAF", "boStCriado",
                                   "Initialize", "Finalize", "GetPackageInfoTable"};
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
        QTest::newRow("missing file") << "libNothing.so" << "Cannot load the module QPA31400";
        QTest::newRow("library without IniProc") << "lib/libsuite_platform.so" << "has no entry IniProc";
    }
    void aBrokenModuleIsReportedAndTheHostGoesOn()
    {
        QFETCH(QString, library);
        QFETCH(QString, message);
        const QString file = library.startsWith("lib/") ? QDir(testsupport::buildDir()).filePath(library)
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
