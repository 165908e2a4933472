// On SQLite the server reads its rows from the statement itself, not through the driver's
// QVariants: every kind of value a column may hold must give the texts the driver's reading
// gives, and a query that fails must still fail as a database failure.
#include "appserver/packet.h"
#include "appserver/serverobject.h"
#include "appserver/workerdb.h"

#include "common/testsupport.h"
#include "platform/core/suiteconfig.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <memory>

// Rows are written through m_plain and read back through WorkerQuery, so both must reach the same
// SQLite file; that is why m_plain takes its path from the suite configuration. The slots share
// table T, and a slot that stores rows empties it first, so none depends on the order of the
// others.
class tst_WorkerRows : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::SuiteFixture> m_suite;
    // Its handle counts as a user of the connection "plain", so it has to be cleared before that
    // connection is removed.
    QSqlDatabase m_plain;

    // The four readings of column 0 of a statement's first row through the driver.
    QStringList throughTheDriver(const QString &sql)
    {
        // A failed statement or a missing row gives one element instead of four, which cannot
        // equal the four texts it is compared with. The order of the four must match the order in
        // which the row callback fills its list.
        QSqlQuery q(m_plain);
        if (!q.exec(sql) || !q.next())
            return {QStringLiteral("failed")};
        const QVariant v = q.value(0);
        return {plainText(v), fixedText(v), dateText(v), timestampText(v)};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The fixture comes first because the path for m_plain is read from the configuration it
        // sets up.
        m_suite = std::make_unique<testsupport::SuiteFixture>(QMap<QString, QVariant>{
            {QStringLiteral("test/database"), QStringLiteral("none")},
            {QStringLiteral("database/name"), QStringLiteral("rows.sqlite")}});
        m_plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
        m_plain.setDatabaseName(SuiteConfig::instance().pathValue(QStringLiteral("database/name")));
        QVERIFY(m_plain.open());
        QSqlQuery q(m_plain);
        // The three columns make SQLite store one literal in different ways. V has no type and
        // keeps the value as given, D has numeric affinity and C has text affinity. So 3.0 stays a
        // real in V, becomes the integer 3 in D and the text '3.0' in C. The length in CHAR(4) is
        // not enforced.
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE T (K INTEGER, V, D DATE, C CHAR(4))")));
    }

    void cleanupTestCase()
    {
        m_plain.close();
        // Assigning an empty handle releases the connection; removeDatabase() would otherwise find
        // it still in use.
        m_plain = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("plain"));
    }

    void everyStoredValueReadsAsTheDriverReadsIt_data()
    {
        // Each row is an SQL literal pasted into the INSERT, not a bound value, so SQLite's own
        // parser picks the storage class. The quotes are therefore part of the data.
        QTest::addColumn<QString>("literal");
        QTest::newRow("null") << "NULL";
        QTest::newRow("integer") << "42";
        QTest::newRow("smallest integer") << "-9223372036854775808";
        QTest::newRow("real with a short form") << "0.1";
        QTest::newRow("large real") << "1e20";
        QTest::newRow("real that is whole") << "3.0";
        QTest::newRow("tiny negative real") << "-1.5e-7";
        // These are 18 significant digits, more than a double can hold, so both readings must
        // round to the same text.
        QTest::newRow("real with many digits") << "123456789.123456789";
        QTest::newRow("empty text") << "''";
        QTest::newRow("text padded with blanks") << "'A  '";
        QTest::newRow("text with blanks around") << "'  A '";
        QTest::newRow("accents and a character beyond 16 bits")
            << QString::fromUtf8("'S\u00e3o Jos\u00e9 \U0001F600'");
        QTest::newRow("blob of UTF-8") << "X'53C3A36F'";
        QTest::newRow("date") << "'2024-02-29'";
        QTest::newRow("date that does not exist") << "'2024-02-30'";
        QTest::newRow("date with blanks around") << "' 2024-01-05 '";
        QTest::newRow("date and time with milliseconds") << "'2024-01-05 08:30:00.250'";
        QTest::newRow("date and time without seconds") << "'2024-01-05T08:30'";
        QTest::newRow("time that does not exist") << "'2024-01-05 25:00:00'";
        QTest::newRow("year 0") << "'0000-01-01'";
        QTest::newRow("not a date") << "'garbage'";
        // Without quotes this is stored as an integer in V and D, and as text in C.
        QTest::newRow("date as a number") << "20240105";
    }

    void everyStoredValueReadsAsTheDriverReadsIt()
    {
        QFETCH(QString, literal);
        for (const char *column : {"V", "D", "C"}) {
            QSqlQuery q(m_plain);
            // Exactly one row may be left, because the driver's statement below has no condition
            // to pick it by.
            QVERIFY(q.exec(QStringLiteral("DELETE FROM T")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO T (K, %1) VALUES (1, %2)")
                               .arg(QLatin1String(column), literal)));
            const QString sql =
                QStringLiteral("SELECT %1 FROM T WHERE K = ?").arg(QLatin1String(column));
            // The driver's helper binds nothing, so the condition is cut off: "SELECT V FROM T
            // WHERE K = ?" becomes "SELECT V FROM T". With a single row in T both select the same
            // value.
            const QStringList expected = throughTheDriver(sql.left(sql.indexOf(" WHERE")));
            QStringList got;
            int rows = 0;
            // The bytes from toLatin1() live until the end of this full expression, so the pointer
            // is valid while run() works. Splitting the statement in two would end their life
            // before run() is called.
            WorkerQuery(sql.toLatin1().constData()).run({1}, [&](const WorkerRow &row) {
                got = {row.text(0), row.fixedText(0), row.date(0), row.timestamp(0)};
                ++rows;
            });
            QCOMPARE(rows, 1);
            QCOMPARE(got, expected);
        }
    }

    // The same statement kept between calls sees rows added meanwhile and binds each call's
    // values afresh.
    void keptStatementBindsEachCallAfresh()
    {
        QSqlQuery q(m_plain);
        QVERIFY(q.exec(QStringLiteral("DELETE FROM T")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO T (K, V) VALUES (1, 'one'), (2, 'two')")));
        // The calls share this one literal, so the statement text is the same each time and only
        // the key differs.
        const auto read = [](const QVariant &key) {
            QStringList values;
            WorkerQuery("SELECT V FROM T WHERE K >= ? ORDER BY K")
                .run({key}, [&](const WorkerRow &row) { values << row.text(0); });
            return values;
        };
        QCOMPARE(read(1), (QStringList{"one", "two"}));
        // The key is text here. Column K has integer affinity, so SQLite turns '2' into 2 before
        // comparing; compared as text it would rank above every integer and no row would match.
        QCOMPARE(read(QStringLiteral("2")), QStringList{"two"});
        QVERIFY(q.exec(QStringLiteral("INSERT INTO T (K, V) VALUES (3, 'three')")));
        QCOMPARE(read(2), (QStringList{"two", "three"}));
        // K >= NULL is never true, so no row comes. Had the 2 of the call before stayed bound,
        // "two" and "three" would appear.
        QCOMPARE(read(QVariant()), QStringList());
    }

    void failingStatementIsADatabaseFailure_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::newRow("no such table") << QByteArray("SELECT X FROM MISSING");
        // This one prepares without error and fails when stepped: the argument is the lowest
        // 64-bit integer, and its absolute value overflows.
        QTest::newRow("fails while it runs") << QByteArray("SELECT abs(-9223372036854775807 - 1)");
    }

    void failingStatementIsADatabaseFailure()
    {
        QFETCH(QByteArray, sql);
        int code = 0;
        try {
            WorkerQuery(sql.constData()).run({}, [](const WorkerRow &) {});
        } catch (const RpcFailure &failure) {
            code = failure.code();
        }
        QCOMPARE(code, int(RpcError::DatabaseFailure));
        // The connection is opened afresh and serves the next call.
        int rows = 0;
        // SELECT 1 needs no table, so the count depends on nothing but a working connection.
        WorkerQuery("SELECT 1").run({}, [&rows](const WorkerRow &) { ++rows; });
        QCOMPARE(rows, 1);
    }
};

QTEST_GUILESS_MAIN(tst_WorkerRows)
#include "tst_workerrows.moc"
