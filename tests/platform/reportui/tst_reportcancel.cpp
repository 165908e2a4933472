// "Cancelar" reaches the database: a run whose query has not given its first row yet stops
// at once on SQLite, PostgreSQL and Firebird, each stopped by its engine's own call, and
// leaves neither a file nor a statement or transaction on the server.
#include "common/testsupport.h"

#include "platform/db/dbgeral.h"
#include "platform/reportui/dadosgerrel.h"
#include "platform/vcl/progresswindow.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <functional>

namespace {

// Clicks "Cancelar" once the run's progress window shows and inside() holds; the time of
// the click.
void cancelWhenProgressShows(QElapsedTimer *clicked, std::function<bool()> inside)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clicked, inside] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<ReportProgressWindow *>(w);
                window && window->isVisible()) {
                if (!inside())
                    return;
                clicked->start();
                QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
                timer->deleteLater();
                return;
            }
    });
    timer->start();
}

} // namespace

class tst_ReportCancel : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    void cleanup()
    {
        Application->DestroyForms();
        dtmDBGeral->Close();
        suite.reset();
    }

    void cancelStopsAQueryBeforeItsFirstRow_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("file");
        QTest::newRow("sqlite, pdf") << "sqlite"
                                     << "conta.pdf";
        QTest::newRow("sqlite, xlsx") << "sqlite"
                                      << "conta.xlsx";
        QTest::newRow("postgres, csv") << "postgres"
                                       << "conta.csv";
        QTest::newRow("postgres, pdf") << "postgres"
                                       << "conta.pdf";
        QTest::newRow("firebird, csv") << "firebird"
                                       << "conta.csv";
        QTest::newRow("firebird, xlsx") << "firebird"
                                        << "conta.xlsx";
    }
    void cancelStopsAQueryBeforeItsFirstRow()
    {
        QFETCH(QString, backend);
        QFETCH(QString, file);
        QString why;
        const QMap<QString, QVariant> settings = testsupport::backendDatabase(backend, &why);
        QPA_REQUIRE_BACKEND(settings, why);
        suite = std::make_unique<testsupport::SuiteFixture>(settings);
        auto &script = vcl::ScriptedInteraction::install();
        const QString marker = QString("cancelar-%1-%2")
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(QTest::currentDataTag())
                                   .replace(", ", "-");
        suite->writeReport("QPA000", "conta", "Conta",
                           testsupport::queryWithoutFirstRow(backend, marker));
        // PostgreSQL shows the run's statement under its connection's name
        qputenv("PGAPPNAME", marker.toUtf8());
        TfrmDadosGerRel *form = nullptr;
        Application->CreateForm(form);
        QVERIFY(form);

        const QString out = QDir(suite->folder()).filePath("out");
        QDir().mkpath(out);
        const QString target = QDir(out).filePath(file);
        QElapsedTimer clicked;
        // inside the statement: the server shows it running; SQLite cannot tell, so a moment
        QElapsedTimer sinceStart;
        sinceStart.start();
        cancelWhenProgressShows(&clicked, [&] {
            return backend == "sqlite" ? sinceStart.elapsed() > 1000
                                       : testsupport::statementsRunning(backend, marker) >= 1;
        });
        script.textAnswers.enqueue(QStringLiteral("Conta"));
        script.fileAnswers.enqueue(target);
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        QVERIFY(clicked.isValid());
        // the statement alone would run for many minutes: only a stop inside it ends so soon
        const qint64 stoppedIn = clicked.elapsed();
        QVERIFY2(stoppedIn < 20000, qPrintable(QString("%1 ms").arg(stoppedIn)));
        QVERIFY2(script.errors.isEmpty(), qPrintable(script.errorTexts().join('\n')));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(form->rpddPadrao->LastOutput().file, QString());
        for (const QString &name : QSqlDatabase::connectionNames())
            QVERIFY2(!name.startsWith("report-run"), qPrintable(name));

        if (backend == "sqlite") {
            // no read transaction left: a writer gets the database at once
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "writer");
            db.setDatabaseName(QDir(suite->folder()).filePath("suite.sqlite"));
            db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=0");
            QVERIFY(db.open());
            QSqlQuery w(db);
            QVERIFY2(w.exec("DELETE FROM REGIAO WHERE CDREGIAO = 'zzz'"),
                     qPrintable(w.lastError().text()));
            w = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase("writer");
        } else {
            // the server runs no statement of the run any more (a server left alone goes on
            // with one whose client went away until it would send a row)
            int running = -1;
            for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QTest::qWait(200))
                if ((running = testsupport::statementsRunning(backend, marker)) == 0)
                    break;
            QCOMPARE(running, 0);
        }
    }
};

QPA_GUI_TEST_MAIN(tst_ReportCancel)
#include "tst_reportcancel.moc"
