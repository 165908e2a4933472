// Dates and timestamps reach the client as the database stores them, whatever time zone
// the server runs in: a stored time that the zone's clocks skipped or ran twice when
// daylight saving began or ended is still the time the assessment was made.
#include "appserverfixture.h"

#include "common/testsupport.h"
#include "platform/core/suiteconfig.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <map>
#include <memory>

using namespace appserverfixture;

namespace {

// Writes assessments into a SQLite database as plain text, then asks servers running under two
// time zones for them and compares the dates in the answers with the stored ones. initTestCase
// writes the rows first; a server starts only when the first test row of its zone calls serverIn,
// so it finds them in place. Both servers read the one database of m_suite, and each stays up for
// the later rows of its zone. The UTC rows are the control for the America/Sao_Paulo rows, where a
// detour through local time could shift a value.
constexpr char InsertAssessment[] =
    "INSERT INTO APURPREC (NRAPURPREC, CDFILIAL, CDOPERADOR, DTINIAPUPREC, DTFINAPUPREC, "
    "DTAPURPREC, DTCONAPUPREC, IDSITAPUPREC) VALUES (?, '0001', '000000000001', ?, ?, ?, NULL, "
    "'1')";

// Assessments around the two changes of Brazilian clocks of the 2018/2019 summer: at
// 00:00 on 4 November 2018 clocks went to 01:00, at 00:00 on 17 February 2019 back to 23:00.
struct Stored
{
    const char *number;
    const char *start;
    const char *end;
    // The value under test: the only one with a time of day, so the only one that can fall into a
    // gap or a repeated hour.
    const char *made;
};
// The first time never showed on a Brazilian clock, which went from 23:59:59 to 01:00. The second
// showed twice, as 23:00 to 24:00 on 16 February ran again. The third is far from any change.
constexpr Stored Assessments[] = {
    {"9000000001", "2018-11-04", "2018-11-10", "2018-11-04 00:30:00"}, // inside the gap
    {"9000000002", "2019-02-10", "2019-02-16", "2019-02-16 23:30:00"}, // the hour run twice
    {"9000000003", "2024-03-01", "2024-03-08", "2024-03-09 09:15:30"},
};

} // namespace

class tst_AppServerTimeZone : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::SuiteFixture> m_suite;
    // Declared after m_suite and so destroyed before it: the servers go while the fixture they
    // were started from still exists.
    std::map<QString, std::unique_ptr<AppServerProcess>> m_servers;

    // The server of one time zone, started on first use.
    AppServerProcess *serverIn(const QString &zone)
    {
        // A zone not seen before gets an empty pointer here, filled below. The reference stays
        // valid, as a std::map does not move its elements.
        std::unique_ptr<AppServerProcess> &server = m_servers[zone];
        if (!server) {
            server = std::make_unique<AppServerProcess>(m_suite->iniPath());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // The zone is set for the child process alone and must be in its environment before
            // start; the test itself keeps its own zone.
            env.insert(QStringLiteral("TZ"), zone);
            server->setEnvironment(env);
            const QString failure = server->start();
            // QVERIFY2 cannot be used in a function that returns a value, so a server that does
            // not start ends the whole run.
            if (!failure.isEmpty())
                qFatal("%s", qPrintable(failure));
        }
        return server.get();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // For a zone it has no data on, the C library quietly falls back to UTC. The Sao_Paulo
        // rows would then pass without testing anything.
        QVERIFY2(QFile::exists(QStringLiteral("/usr/share/zoneinfo/America/Sao_Paulo")),
                 "the time zone data (Debian package tzdata) is missing");
        m_suite = std::make_unique<testsupport::SuiteFixture>();
        {
            // A connection name of its own leaves the default connection alone. The block ends the
            // lives of db and q before removeDatabase, which needs the connection to be out of
            // use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("timezone-fixture"));
            db.setDatabaseName(SuiteConfig::instance().pathValue(QStringLiteral("database/name")));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            QVERIFY2(q.prepare(QLatin1String(InsertAssessment)), qPrintable(q.lastError().text()));
            for (const Stored &a : Assessments) {
                // Bound as strings, not as QDate or QDateTime, so no time zone of the test process
                // can touch the values on their way in.
                q.bindValue(0, QLatin1String(a.number));
                q.bindValue(1, QLatin1String(a.start));
                q.bindValue(2, QLatin1String(a.end));
                q.bindValue(3, QLatin1String(a.made));
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("timezone-fixture"));
    }

    void storedTimesComeBackAsStored_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QStringList>("expected"); // start, end, made

        // The expected texts do not depend on the zone: 2018-11-04 00:30:00 must come back as
        // 04/11/2018 00:30:00 from both servers.
        for (const char *zone : {"UTC", "America/Sao_Paulo"}) {
            QTest::addRow("%s, time skipped by the clocks", zone)
                << QString::fromLatin1(zone) << QStringLiteral("9000000001")
                << QStringList{"04/11/2018", "10/11/2018", "04/11/2018 00:30:00"};
            QTest::addRow("%s, hour run twice", zone)
                << QString::fromLatin1(zone) << QStringLiteral("9000000002")
                << QStringList{"10/02/2019", "16/02/2019", "16/02/2019 23:30:00"};
            QTest::addRow("%s, ordinary time", zone)
                << QString::fromLatin1(zone) << QStringLiteral("9000000003")
                << QStringList{"01/03/2024", "08/03/2024", "09/03/2024 09:15:30"};
        }
    }

    void storedTimesComeBackAsStored()
    {
        QFETCH(QString, zone);
        QFETCH(QString, number);
        QFETCH(QStringList, expected);

        // The operator and the branch that InsertAssessment gives its rows; the situation names
        // follow as the remaining arguments.
        QJsonArray args{QStringLiteral("_000000000001_"), QStringLiteral("0001")};
        for (const QString &name : situationNames())
            args.append(name);
        const QJsonObject answer =
            rpcCall(serverIn(zone)->port(), ServerName + QStringLiteral(".GetApuracao"), args);
        const QJsonArray rows = answerRows(answer);
        // Only the row with the wanted number counts, since the answer may hold other assessments.
        // A missing row leaves the list empty and a repeated one gives six texts, so both fail the
        // comparison.
        QStringList got;
        for (const QJsonValue &row : rows)
            if (row.toArray().at(1).toString() == number)
                for (int field : {3, 4, 5}) // DTINIAPUPREC, DTFINAPUPREC, DTAPURPREC
                    got << row.toArray().at(field).toString();
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(tst_AppServerTimeZone)
#include "tst_appservertimezone.moc"
