// The module's entry and the single screen instance: create, bring back, close, create anew.
#include "common/testsupport.h"

#include "module/cli_qpa31400.h"
#include "module/package.h"
#include "platform/vcl/scriptedinteraction.h"
#include "screen/relacfornaf.h"

#include <QDir>
#include <QFile>
#include <QMdiArea>

#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/dataset.h"

// Drives a module's entry procedure, IniProc, from outside and checks the single screen it manages
// through the pointer frmRelacFornAF and the flag boStCriado. Before each test a new fixture and
// the scripted interaction are put in place; afterwards an open screen is closed and deferred
// deletions are run before the fixture goes. Initialize runs once before the tests and Finalize
// once after them, so the flag and the main window are shared from test to test, and each test
// relies on the one before having left no screen. ScreenProbe reaches the screen's filter lists,
// which serve as a mark to tell a kept screen from a fresh one.
class ScreenProbe
{
public:
    static QStringList lists(TfrmRelacFornAF *f)
    {
        // The region list must stay first: the re-entry test reads it back with first().
        return {f->stListaRegiao,     f->stListaFilial,   f->stListaComprador,
                f->stListaFornecedor, f->stListaSubGrupo, f->stListaApuracao};
    }
    static void setRegionList(TfrmRelacFornAF *f, const QString &list) { f->stListaRegiao = list; }
};

class tst_Lifecycle : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;

    // Objects released with deleteLater are not destroyed by processEvents alone at this level, so
    // their DeferredDelete events are sent by hand. The first pass lets pending work post its
    // deletions, the last handles what the destructors posted.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        Initialize();
        testsupport::activateMainWindow();
    }
    void cleanupTestCase() { Finalize(); }
    void init()
    {
        suite = std::make_unique<testsupport::SuiteFixture>();
        vcl::ScriptedInteraction::install();
    }
    void cleanup()
    {
        // The flag guards the pointer: frmRelacFornAF is used only while boStCriado says that a
        // screen exists.
        if (boStCriado)
            frmRelacFornAF->Close();
        // Must come before the fixture is reset, so that a closed screen is destroyed while its
        // settings and folder are still there.
        settle();
        suite.reset();
    }

    void firstEntryCreatesOneScreenInNormalState()
    {
        QVERIFY(!boStCriado);
        IniProc();
        QVERIFY(boStCriado);
        QVERIFY(frmRelacFornAF);
        QCOMPARE(Application->mdiArea()->subWindowList().size(), 1);
        QCOMPARE(Application->mdiArea()->activeSubWindow(), frmRelacFornAF->mdiSubWindow());
        QCOMPARE(frmRelacFornAF->WindowState(), TWindowState::wsNormal);
        QCOMPARE(frmRelacFornAF->Caption(), QString("Relação de Fornecedores AF/Análise"));
        QCOMPARE(frmRelacFornAF->lblCodTela->Caption(), QString("QPA31400"));
        QCOMPARE(frmRelacFornAF->ReportCode(), QString("QPA314"));
        QCOMPARE(ScreenProbe::lists(frmRelacFornAF), QStringList(6, "T"));
        QCOMPARE(Screen->Cursor(), TCursor::crDefault);
    }

    void cursorIsBusyWhileTheScreenIsMade()
    {
        // the screen shows during its creation, while the entry still holds the cursor
        struct Watch : QObject
        {
            QList<Qt::CursorShape> seen;
            bool eventFilter(QObject *o, QEvent *e) override
            {
                // As a filter on qApp this sees the events of every object, so it picks out the
                // Show of the screen itself. ArrowCursor stands for "no override cursor", which
                // makes the later comparison fail instead of reading a null pointer.
                if (e->type() == QEvent::Show && qobject_cast<TfrmRelacFornAF *>(o))
                    seen << (QApplication::overrideCursor()
                                 ? QApplication::overrideCursor()->shape()
                                 : Qt::ArrowCursor);
                // False lets the event go on to the screen; true would swallow it.
                return false;
            }
        } watch;
        qApp->installEventFilter(&watch);
        IniProc();
        qApp->removeEventFilter(&watch);
        // The list must hold exactly one entry, so a second Show during creation fails here just
        // as a wrong cursor does.
        QCOMPARE(watch.seen, QList<Qt::CursorShape>{Qt::WaitCursor});
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(Screen->Cursor(), TCursor::crDefault);
    }

    void entryWhileOpenBringsTheSameScreenBackUnchanged_data()
    {
        QTest::addColumn<TWindowState>("state");
        QTest::newRow("minimized") << TWindowState::wsMinimized;
        QTest::newRow("maximized") << TWindowState::wsMaximized;
        // The state stays normal here; the screen is behind only because the test shows another
        // window after it.
        QTest::newRow("behind another window") << TWindowState::wsNormal;
    }
    void entryWhileOpenBringsTheSameScreenBackUnchanged()
    {
        QFETCH(TWindowState, state);
        IniProc();
        TfrmRelacFornAF *first = frmRelacFornAF;
        // "_001_" differs from the "T" of a fresh screen, so finding it again later proves that
        // nothing was reset.
        ScreenProbe::setRegionList(first, "_001_");
        TForm other;
        other.setProperty("FormStyle", "fsMDIChild");
        other.Show();
        first->SetWindowState(state);
        // Checks the starting point of the third row: if the first screen were still active there,
        // the second entry would have nothing to bring forward. The other two rows pass whichever
        // window is active.
        QVERIFY(Application->mdiArea()->activeSubWindow() != first->mdiSubWindow() ||
                state != TWindowState::wsNormal);
        IniProc();
        QCOMPARE(frmRelacFornAF, first);
        QCOMPARE(Application->mdiArea()->activeSubWindow(), first->mdiSubWindow());
        QCOMPARE(first->WindowState(), TWindowState::wsNormal);
        QCOMPARE(ScreenProbe::lists(first).first(), QString("_001_"));
        QCOMPARE(Screen->Cursor(), TCursor::crDefault);
    }

    void entryAfterCloseCreatesAFreshScreen()
    {
        IniProc();
        // A QPointer turns null when its object is destroyed, so the deletion can be tested
        // without touching freed memory.
        QPointer<TfrmRelacFornAF> first = frmRelacFornAF;
        ScreenProbe::setRegionList(first, "_001_");
        first->Close();
        // The flag falls at once in Close, while the object itself may live on until settle has
        // run.
        QVERIFY(!boStCriado);
        settle();
        QVERIFY(first.isNull()); // released by the base screen's close action
        QCOMPARE(Application->mdiArea()->subWindowList().size(), 0);
        IniProc();
        QVERIFY(boStCriado);
        QCOMPARE(ScreenProbe::lists(frmRelacFornAF), QStringList(6, "T"));
        QCOMPARE(Application->mdiArea()->subWindowList().size(), 1);
    }

    void creationOpensTheCentralBranchOfTheUsersBranch_data()
    {
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("central");
        QTest::addColumn<bool>("found");
        QTest::newRow("a branch with a central branch") << "0002"
                                                        << "0001" << true;
        QTest::newRow("a branch of its own") << "0001"
                                             << "0001" << true;
        // For a code without a record the query still opens, but finds no row and the field reads
        // as empty text.
        QTest::newRow("an unknown branch") << "9999"
                                           << "" << false;
    }
    void creationOpensTheCentralBranchOfTheUsersBranch()
    {
        QFETCH(QString, branch);
        QFETCH(QString, central);
        QFETCH(bool, found);
        // Set before IniProc because the query is opened while the screen is being created.
        suite->set("user/branch", branch);
        IniProc();
        QVERIFY(boStCriado);
        QVERIFY(frmRelacFornAF->qryCentCmp->Active());
        QCOMPARE(frmRelacFornAF->qryCentCmp->Query()->RecordCount() == 1, found);
        QCOMPARE(frmRelacFornAF->qryCentCmpCDFILIAL->AsString(), central);
        // QString compares a null string equal to an empty one, so the line above cannot tell them
        // apart; this one demands empty and not null.
        QVERIFY(!frmRelacFornAF->qryCentCmpCDFILIAL->AsString().isNull());
    }

    void aFailedCreationReachesTheCallerAndTheNextEntryTriesAgain()
    {
        suite = std::make_unique<testsupport::SuiteFixture>(
            QMap<QString, QVariant>{{"test/database", "none"}});
        QVERIFY_THROWS_EXCEPTION(Exception, IniProc());
        QVERIFY(!boStCriado);
        QCOMPARE(Screen->Cursor(), TCursor::crDefault);
        QVERIFY(!QApplication::overrideCursor());
        // Anything left waiting for deletion by the failed creation must be gone before the
        // windows are counted.
        settle();
        QCOMPARE(Application->mdiArea()->subWindowList().size(), 0);
        // QFile::copy does not overwrite, so this also fails if the failed entry left a
        // suite.sqlite behind. With the file in place the same fixture serves the second attempt.
        QVERIFY(QFile::copy(testsupport::demoDatabase(),
                            QDir(suite->folder()).filePath("suite.sqlite")));
        IniProc();
        QVERIFY(boStCriado);
        QCOMPARE(Application->mdiArea()->subWindowList().size(), 1);
    }

    void onlyTheFirstOfNestedInitializationsClearsTheFlag()
    {
        const TPackageInfoTable *table = GetPackageInfoTable();
        QVERIFY(table->UnitCount >= 1);
        // The module's own unit is expected last in the table, hence the index UnitCount - 1 and
        // the check above that the table is not empty.
        QCOMPARE(QString(table->UnitInfo[table->UnitCount - 1].Name), QString("Cli_Qpa31400"));
        // initTestCase ran the first Initialize; a nested one leaves the flag alone
        boStCriado = true;
        Initialize();
        QVERIFY(boStCriado);
        // Pairs with the nested Initialize, leaving the outer pair to cleanupTestCase.
        Finalize();
        // No screen stands behind the flag here, so it must be lowered by hand or cleanup would
        // call Close through frmRelacFornAF.
        boStCriado = false;
    }
};

QPA_GUI_TEST_MAIN(tst_Lifecycle)
#include "tst_lifecycle.moc"
