#pragma once

#include "platform/report/reportorigin.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/language.h"

#include <QApplication>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <functional>

namespace testsupport {

QString sourceDir();
QString buildDir();

// The small demo database, made by qpa-demodata once per test program.
QString demoDatabase();

// A suite configuration in a fresh temporary folder, loaded into SuiteConfig. Defaults:
// SQLite database <folder>/suite.sqlite holding a copy of the small demo database (none
// with the setting "test/database" = "none"), application server 127.0.0.1 on a
// port where nothing listens, branch "0001", no per-branch mode, product picture
// "00.00.0000;1;_", report folder <folder>/reports.
class SuiteFixture
{
public:
    explicit SuiteFixture(const QMap<QString, QVariant> &settings = {});

    QString folder() const { return m_dir.path(); }
    QString iniPath() const;
    QString reportFolder() const;
    // Changes one setting and reloads the configuration.
    void set(const QString &key, const QVariant &value);
    QVariant value(const QString &key) const { return m_settings.value(key); }

    // Writes a report definition <report folder>/<code>/<name>.json.
    QString writeReport(const QString &code, const QString &name, const QString &title,
                        const QString &query) const;

private:
    void write();

    QTemporaryDir m_dir;
    QMap<QString, QVariant> m_settings;
};

// The database settings ("database/...") of a backend: "sqlite" (nothing: the fixture's own
// copy of the demo database), "firebird" or "postgres" (the servers of the CTest fixtures of
// those names). Empty, with why set, when that fixture's configuration is not there.
QMap<QString, QVariant> backendDatabase(const QString &backend, QString *why);
// The database settings of the large demo data that the CTest fixture "largedemo" made, read
// in place (the tests that use it only read). Empty, with why set, when it is not there.
QMap<QString, QVariant> largeDemoDatabase(QString *why);
// Ends a test whose backend is missing: skipped where QPA_ALLOW_MISSING_BACKENDS=1 allows
// it, failed everywhere else.
#define QPA_REQUIRE_BACKEND(settings, why)                                                         \
    do {                                                                                           \
        if ((settings).isEmpty() && !(why).isEmpty()) {                                            \
            if (qgetenv("QPA_ALLOW_MISSING_BACKENDS") == "1")                                      \
                QSKIP(qPrintable(why));                                                            \
            QFAIL(qPrintable(why));                                                                \
        }                                                                                          \
    } while (false)

// A query of that backend that gives its one row only after many minutes of work and no
// disk (a count over a huge cross join), with marker in its text: for a stop that must reach
// a statement that has given no row yet.
QString queryWithoutFirstRow(const QString &backend, const QString &marker);
// How many statements of the backend's database still run with marker in their text (on
// PostgreSQL: in their connection's name, which the environment's PGAPPNAME gives); -1 where
// the backend cannot tell (SQLite has no server).
int statementsRunning(const QString &backend, const QString &marker);

// What suite-host did: its exit status (-1 on a crash, -2 when it did not finish), stdout
// and stderr.
struct HostRun
{
    int status = -1;
    QString out;
    QString err;
};
// Runs suite-host with these arguments, without a display (or on the offscreen one).
HostRun runHost(const QStringList &arguments, int timeoutMs = 60000, bool offscreen = false);
// Waits for a started suite-host (killing it after timeoutMs) and collects what it said.
HostRun finishHost(QProcess &host, int timeoutMs);

// A loopback port with nothing listening on it right now.
quint16 freePort();

// Runs one statement on a SQLite database file of a test; the driver's error, empty on success.
QString execOnSqlite(const QString &file, const QString &sql);

// A workbook of one row written with the given origin: what another screen's report, or one
// that carries nothing, looks like.
void writeWorkbook(const QString &file, const ReportOrigin &origin);

// The visible top-level window of that class, null while there is none.
template <class Window> Window *shownWindow()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *w = qobject_cast<Window *>(top); w && w->isVisible())
            return w;
    return nullptr;
}

// Makes the main window active, so focus and keys behave as on a desktop.
void activateMainWindow();

// Runs inspect on the next modal dialog once it shows (a real Qt dialog, run by the code
// under test), then closes it as Esc would.
void whenModalShows(std::function<void(QWidget *)> inspect);

} // namespace testsupport

// A test main for GUI tests: the application objects the suite's screens expect, in the
// language the host gives them.
#define QPA_GUI_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        vcl::prepareSuiteLocale();                                                                 \
        QApplication app(argc, argv);                                                              \
        vcl::installSuiteLanguage();                                                               \
        QApplication::setStyle(QStringLiteral("Windows"));                                         \
        TApplication application;                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
