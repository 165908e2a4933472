// The screen's seven lookup queries on every backend: SQLite (a demo database made here),
// Firebird and PostgreSQL (the fixtures' servers). All three hold the small demo data.
#include "data/lookupqueries.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/datasource.h"
#include "platform/db/dbgeral.h"
#include "schema/demodata/demodata.h"

#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Test columns carry these types in a QVariant, which needs them declared as metatypes. The macro
// has to stand at global scope, so Value and ParameterList are defined outside the unnamed
// namespace.
Q_DECLARE_METATYPE(TDialect)

// A parameter value: text, or Null.
struct Value
{
    // Null unless a text is given, which kNull relies on. The flag is separate from the text
    // because an empty text and Null are different parameter values.
    bool null = true;
    QString text;
};
Q_DECLARE_METATYPE(Value)
using ParameterList = QList<QPair<QString, QString>>;
// The macro needs the alias: the comma inside QPair<QString, QString> would otherwise split the
// type into two macro arguments.
Q_DECLARE_METATYPE(ParameterList)

namespace {

// In ascending order, because the list is compared element by element with the rows as the query
// returns them.
const QStringList kAllBranches = {
    QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0003"), QStringLiteral("0004"),
    QStringLiteral("0005"), QStringLiteral("0006"), QStringLiteral("0007"), QStringLiteral("0008"),
    QStringLiteral("0009"), QStringLiteral("0010"), QStringLiteral("0011"), QStringLiteral("0012"),
};

Value text(const QString &s)
{
    return {false, s};
}
const Value kNull;

// Clear makes the parameter Null, while SetAsString gives it a value, even for an empty text. The
// tests call this before Open, which runs the query with the values set.
void set(TADOIBQuery *q, const QString &param, const Value &v)
{
    if (v.null)
        q->ParamByName(param)->Clear();
    else
        q->ParamByName(param)->SetAsString(v.text);
}

// Moves the dataset's current row, so the dataset stands at its end afterwards. Going from First
// to Eof also reaches the rows that Open left unread, and the values keep the query's order.
QStringList column(TDataSet *ds, const QString &field)
{
    QStringList values;
    for (ds->First(); !ds->Eof(); ds->Next())
        values.append(ds->FieldByName(field)->AsString());
    return values;
}

QStringList resourceText(const QString &file)
{
    QFile f(QStringLiteral(":/qpa31400/sql/") + file);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no resource %s", qPrintable(file));
    QString t = QString::fromUtf8(f.readAll());
    // Drops the final newline, which would otherwise become an empty last element: two lines that
    // each end in a newline give two elements, not three. A resource must therefore end in a
    // newline, or the last character of its SQL would be lost here.
    t.chop(1);
    return t.split(QLatin1Char('\n'));
}

} // namespace

// Qt Test runs the private slots in the order declared, and calls a slot named with _data first to
// build the rows of its namesake. Around each row, init makes a new set of lookups and cleanup
// destroys it, so parameters and open datasets do not pass from one row to the next. The loaded
// configuration does stay, which is why a test that needs a database begins with USE_BACKEND. A
// new test must be declared among these slots to be run at all.
class tst_Lookups : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void componentsAreNamedAndOwnedByTheOwner();
    void dialectChoosesTheText_data();
    void dialectChoosesTheText();
    void configuredDriverTellsTheDialect_data();
    void configuredDriverTellsTheDialect();

    void eachBackendRunsItsDialectsText_data();
    void eachBackendRunsItsDialectsText();
    void branchFilter_data();
    void branchFilter();
    void centralBranch_data();
    void centralBranch();
    void lookupRowsAndOrder_data();
    void lookupRowsAndOrder();
    void dataSourcesShowTheFieldsAsDeclared_data();
    void dataSourcesShowTheFieldsAsDeclared();
    void aLongLookupComesInPartsAndGivesEveryRow_data();
    void aLongLookupComesInPartsAndGivesEveryRow();
    void eachLookupReadInPartsGivesTheRowsReadAtOnce_data();
    void eachLookupReadInPartsGivesTheRowsReadAtOnce();
    void columnsComeInTheSameKindsInPartsAndAtOnce_data();
    void columnsComeInTheSameKindsInPartsAndAtOnce();
    void theRestOfTheRowsIsTheDatabaseOfTheMomentOfOpen_data();
    void theRestOfTheRowsIsTheDatabaseOfTheMomentOfOpen();
    void aLookupClosedBeforeItsLastRowLeavesNoTransactionOpen_data();
    void aLookupClosedBeforeItsLastRowLeavesNoTransactionOpen();

private:
    // Adds the backend column and returns the backends to run on.
    static QStringList backendRows();
    // Adds the backend column and a row for each database server.
    static void serverRows();
    // Loads the backend's configuration; fails (or skips, when allowed) without it.
    bool useBackend(const QString &backend);
    TADOIBQuery *query(const QString &name) const;

    // Holds the SQLite demo database and its ini for the whole run; both go when the test object
    // is destroyed.
    QTemporaryDir m_dir;
    // Written once by initTestCase. useBackend loads it for "sqlite", while the servers' ini files
    // are named by environment variables.
    QString m_sqliteIni;
    // Parent of the queries, fields and data sources of the current row. Pointers got from it are
    // valid until cleanup resets it.
    std::unique_ptr<QObject> m_owner;
};

// Builds the SQLite database once and then writes the ini that points to it. When a check fails
// here, Qt Test runs none of the tests.
void tst_Lookups::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString file = m_dir.filePath(QStringLiteral("demo.sqlite"));
    {
        // Lives in a block of its own, because the handle must be gone before removeDatabase
        // below.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("demo"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        // An Exception from the generator becomes a failure with its message; uncaught, it would
        // end the program without a usable result.
        try {
            demodata::createSchema(db);
            demodata::fill(db, demodata::Size::Small);
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.Message()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("demo"));
    m_sqliteIni = m_dir.filePath(QStringLiteral("suite.ini"));
    // The file is complete once this object is destroyed at the end of the method, before a test
    // loads it. The database name in it is relative, and demo.sqlite lies in the same folder as
    // the ini.
    QSettings ini(m_sqliteIni, QSettings::IniFormat);
    ini.setValue(QStringLiteral("database/driver"), QStringLiteral("QSQLITE"));
    ini.setValue(QStringLiteral("database/name"), QStringLiteral("demo.sqlite"));
    ini.setValue(QStringLiteral("user/branch"), QStringLiteral("0002"));
}

// Runs before each data row, not once for each test method. That is before USE_BACKEND loads the
// row's configuration, so creating the lookups must not need a connection.
void tst_Lookups::init()
{
    m_owner = std::make_unique<QObject>();
    CreateLookupQueries(m_owner.get());
}

// Destroys the lookups and then closes the module's connection, so the next row connects with the
// configuration it loads itself. Qt Test calls this after a failed row too.
void tst_Lookups::cleanup()
{
    m_owner.reset();
    dtmDBGeral->Close();
}

void tst_Lookups::cleanupTestCase()
{
    dtmDBGeral->Close();
}

// Adds the column but no rows. Call it before adding a test's own columns, since a row is streamed
// in column order and its backend comes first. The returned names are for building the rows.
QStringList tst_Lookups::backendRows()
{
    QTest::addColumn<QString>("backend");
    return {QStringLiteral("sqlite"), QStringLiteral("firebird"), QStringLiteral("postgres")};
}

// For tests that need a server. It adds the column as well as the rows, so a _data method that
// calls it has nothing left to do.
void tst_Lookups::serverRows()
{
    backendRows();
    for (const char *b : {"firebird", "postgres"})
        QTest::addRow("%s", b) << QString::fromLatin1(b);
}

// Returns false whether or not the backend is allowed to be missing; USE_BACKEND reads the same
// environment variable again to choose between skipping and failing. The variable and path are
// logged here, because the macro's own text does not carry them.
bool tst_Lookups::useBackend(const QString &backend)
{
    QString ini = m_sqliteIni;
    if (backend != QLatin1String("sqlite")) {
        // The path of a server's ini comes in an environment variable. An unset variable gives an
        // empty path, and a path without a file behind it counts as missing too.
        const char *var =
            backend == QLatin1String("firebird") ? "QPA_FIREBIRD_CONFIG" : "QPA_POSTGRES_CONFIG";
        ini = QString::fromLocal8Bit(qgetenv(var));
        if (ini.isEmpty() || !QFile::exists(ini)) {
            const QString why = QStringLiteral("%1: no configuration from the %2 fixture (%3=%4)")
                                    .arg(backend, backend, QLatin1String(var), ini);
            if (qgetenv("QPA_ALLOW_MISSING_BACKENDS") == "1") {
                qInfo("%s; skipped as QPA_ALLOW_MISSING_BACKENDS allows", qPrintable(why));
                return false;
            }
            qCritical("%s", qPrintable(why));
            return false;
        }
    }
    // Closed before loading, so that no connection made with the previous configuration is used
    // under the new one.
    dtmDBGeral->Close();
    SuiteConfig::instance().load(ini);
    return true;
}

// A macro and not a method, because QSKIP and QFAIL return from the function they stand in: inside
// useBackend they would end that call and the test would carry on. Put it after the QFETCH lines
// and before anything opens a query.
#define USE_BACKEND(backend)                                                                       \
    do {                                                                                           \
        if (!useBackend(backend)) {                                                                \
            if (qgetenv("QPA_ALLOW_MISSING_BACKENDS") == "1")                                      \
                QSKIP("backend not available");                                                    \
            QFAIL("the backend is not available; the fixture did not run or failed");              \
        }                                                                                          \
    } while (false)

// Searches the owner's direct children by object name. A wrong name ends the program with a
// message, so callers use the result without a null check.
TADOIBQuery *tst_Lookups::query(const QString &name) const
{
    auto *q = m_owner->findChild<TADOIBQuery *>(name, Qt::FindDirectChildrenOnly);
    if (!q)
        qFatal("no query %s", qPrintable(name));
    return q;
}

// Counts the components it meets and compares the total with the number of the owner's children,
// so an additional component fails as well as a missing one. The total is 7 queries, 19 fields and
// 6 data sources, or 32.
void tst_Lookups::componentsAreNamedAndOwnedByTheOwner()
{
    // The order of the field names counts: they are compared as a list with the fields in the
    // order in which the query holds them.
    const QMap<QString, QStringList> fields = {
        {QStringLiteral("qryRegiao"), {QStringLiteral("CDREGIAO"), QStringLiteral("NMREGIAO")}},
        {QStringLiteral("qryComprador"),
         {QStringLiteral("CDOPERADOR"), QStringLiteral("NMOPERADOR")}},
        {QStringLiteral("qryFornecedor"),
         {QStringLiteral("CDFORNECED"), QStringLiteral("NRINSJURFORN"),
          QStringLiteral("IDTPIJURFORN"), QStringLiteral("NMRAZSOCFORN"),
          QStringLiteral("NMFANTFORN")}},
        {QStringLiteral("qrySubGrupo"),
         {QStringLiteral("CDSUBGRPROD"), QStringLiteral("NMSUBGRPROD")}},
        {QStringLiteral("qryFilial"), {QStringLiteral("CDFILIAL"), QStringLiteral("NMFILIAL")}},
        {QStringLiteral("qryProduto"),
         {QStringLiteral("CDPRODUTO"), QStringLiteral("CDARVPROD"), QStringLiteral("NMPRODUTO"),
          QStringLiteral("SGUNIDADE")}},
        {QStringLiteral("qryCentCmp"),
         {QStringLiteral("CDFILIAL"), QStringLiteral("NMFILIAL_CENTRAL")}},
    };
    const QMap<QString, QString> sources = {
        {QStringLiteral("dtsRegiao__"), QStringLiteral("qryRegiao")},
        {QStringLiteral("dtsComprador__"), QStringLiteral("qryComprador")},
        {QStringLiteral("dtsFornecedor__"), QStringLiteral("qryFornecedor")},
        {QStringLiteral("dtsSubGrupo__"), QStringLiteral("qrySubGrupo")},
        {QStringLiteral("dtsFilial__"), QStringLiteral("qryFilial")},
        {QStringLiteral("dtsProduto__"), QStringLiteral("qryProduto")},
    };
    int expected = 0;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        TADOIBQuery *q = query(it.key());
        // Creating the lookups must leave them closed, as init makes them before a test has chosen
        // its backend.
        QVERIFY(!q->Active());
        QCOMPARE(q->ADOConnection(), dtmDBGeral->adcGeral);
        QCOMPARE(q->DataBase(), dtmDBGeral->dtbGeral);
        QCOMPARE(q->Transaction(), dtmDBGeral->ibtGeral);
        QCOMPARE(q->ADOLockType(), ltReadOnly);
        QCOMPARE(q->ADOCursorLocation(), clUseClient);
        QCOMPARE(q->ADOCursorType(), ctKeyset);
        QVERIFY(!q->ADOEnableBCD());
        QVERIFY(q->ParamCheck());
        QStringList names;
        for (TField *f : q->Query()->Fields()) {
            names.append(f->FieldName());
            // The object name joins the query's name and the field's, as in qryRegiaoCDREGIAO.
            // centralBranch finds its fields by such names.
            QCOMPARE(f->objectName(), it.key() + f->FieldName());
            QCOMPARE(f->parent(), m_owner.get());
            QVERIFY(qobject_cast<TADOIBStringField *>(f));
        }
        QCOMPARE(names, it.value());
        // One for the query and one for each field; qryProduto, for instance, adds 1 + 4 = 5.
        expected += 1 + int(names.size());
    }
    // There is no entry for qryCentCmp, so a data source added for that query would make the child
    // count below differ.
    for (auto it = sources.begin(); it != sources.end(); ++it) {
        auto *ds = m_owner->findChild<TDataSource *>(it.key(), Qt::FindDirectChildrenOnly);
        QVERIFY2(ds, qPrintable(it.key()));
        QCOMPARE(ds->DataSet(), query(it.value())->Query());
        ++expected;
    }
    QCOMPARE(int(m_owner->children().size()), expected);
}

// Makes 7 x 4 = 28 rows, one for each pair of query and dialect. A file name that is repeated
// within a query's entry means that those dialects share one text.
void tst_Lookups::dialectChoosesTheText_data()
{
    QTest::addColumn<QString>("queryName");
    QTest::addColumn<TDialect>("dialect");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("line"); // a line that only the chosen text has, blanks included

    struct Row
    {
        const char *query;
        const char *files[4]; // default, SQL Server, InterBase, Oracle
        const char *lines[4];
    };
    const Row rows[] = {
        {"qryRegiao",
         {"qryRegiao.sql", "qryRegiao.mssql.sql", "qryRegiao.ib.sql", "qryRegiao.sql"},
         {"   CDREGIAO,", "   CDREGIAO,", "   CDREGIAO,", "   CDREGIAO,"}},
        {"qryComprador",
         {"qryComprador.sql", "qryComprador.mssql.sql", "qryComprador.ib.sql", "qryComprador.sql"},
         {"   (COMP.CDOPERADOR = OPER.CDOPERADOR)", "   (COMP.CDOPERADOR = OPER.CDOPERADOR)",
          "   (COMP.CDOPERADOR = OPER.CDOPERADOR)", "   (COMP.CDOPERADOR = OPER.CDOPERADOR)"}},
        {"qryFornecedor",
         {"qryFornecedor.sql", "qryFornecedor.sql", "qryFornecedor.sql", "qryFornecedor.sql"},
         {"   IDTPIJURFORN,", "   IDTPIJURFORN,", "   IDTPIJURFORN,", "   IDTPIJURFORN,"}},
        {"qrySubGrupo",
         {"qrySubGrupo.sql", "qrySubGrupo.sql", "qrySubGrupo.sql", "qrySubGrupo.sql"},
         {"WHERE (CDGRUPPROD = :P_CDGRUPPROD)", "WHERE (CDGRUPPROD = :P_CDGRUPPROD)",
          "WHERE (CDGRUPPROD = :P_CDGRUPPROD)", "WHERE (CDGRUPPROD = :P_CDGRUPPROD)"}},
        {"qryFilial",
         {"qryFilial.sql", "qryFilial.mssql.sql", "qryFilial.ib.sql", "qryFilial.sql"},
         {"   (INSTR(:P_CDREGIAO, CDREGIAO) > 0 OR (:P_TCDREGIAO = 'T'))",
          "   (CHARINDEX(CDREGIAO, :P_CDREGIAO) > 0 OR :P_TCDREGIAO = 'T')",
          "   PARAM(:P_CDREGIAO) P_CDREGIAO",
          "   (INSTR(:P_CDREGIAO, CDREGIAO) > 0 OR (:P_TCDREGIAO = 'T'))"}},
        {"qryProduto",
         {"qryProduto.sql", "qryProduto.sql", "qryProduto.sql", "qryProduto.sql"},
         {"   CDARVPROD", "   CDARVPROD", "   CDARVPROD", "   CDARVPROD"}},
        {"qryCentCmp",
         {"qryCentCmp.sql", "qryCentCmp.mssql.sql", "qryCentCmp.ib.sql", "qryCentCmp.oracle.sql"},
         {"  CAST(NVLSTR(FILIAL.CDFILCENTCMP, FILIAL.CDFILIAL) AS VARCHAR(4)) AS CDFILIAL,",
          "  ISNULL(FILIAL.CDFILCENTCMP, FILIAL.CDFILIAL) AS CDFILIAL,",
          "  CAST(NVLSTR(FILIAL.CDFILCENTCMP, FILIAL.CDFILIAL) AS VARCHAR(4)) AS CDFILIAL,",
          "  NVL(FILIAL.CDFILCENTCMP, FILIAL.CDFILIAL) AS CDFILIAL,"}},
    };
    // One index serves this array, dialectNames and the files and lines of each Row. A further
    // dialect needs an entry in all four, and a higher bound in the loop below.
    const TDialect dialects[] = {TDialect::Default, TDialect::MSSQL, TDialect::InterBase,
                                 TDialect::Oracle};
    const char *dialectNames[] = {"default", "SQL Server", "InterBase", "Oracle"};
    for (const Row &r : rows)
        for (int d = 0; d < 4; ++d)
            QTest::addRow("%s on %s", r.query, dialectNames[d])
                << QString::fromLatin1(r.query) << dialects[d] << QString::fromLatin1(r.files[d])
                << QString::fromLatin1(r.lines[d]);
}

void tst_Lookups::dialectChoosesTheText()
{
    QFETCH(QString, queryName);
    QFETCH(TDialect, dialect);
    QFETCH(QString, file);
    QFETCH(QString, line);

    // The dialect is passed in, so this needs neither a configuration nor a connection, and the
    // SQL Server and Oracle texts can be checked without a server.
    const QStringList chosen = query(queryName)->SQLFor(dialect);
    // Compares the whole text, but would also pass if the resource itself held the wrong SQL. The
    // check after it guards against that with a line spelled out in this test, which must match an
    // entire line of the text.
    QCOMPARE(chosen, resourceText(file));
    QVERIFY2(chosen.contains(line), qPrintable(chosen.join(QLatin1Char('\n'))));
}

void tst_Lookups::configuredDriverTellsTheDialect_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<TDialect>("dialect");
    QTest::addColumn<QString>("filialText");
    QTest::addColumn<QString>("centCmpText");

    // Both queries are needed to tell the dialects apart: Oracle shares qryFilial.sql with the
    // default dialect but has its own text for qryCentCmp.
    QTest::newRow("SQLite") << "QSQLITE" << TDialect::Default << "qryFilial.sql"
                            << "qryCentCmp.sql";
    QTest::newRow("PostgreSQL") << "QPSQL" << TDialect::Default << "qryFilial.sql"
                                << "qryCentCmp.sql";
    QTest::newRow("Firebird") << "QIBASE" << TDialect::InterBase << "qryFilial.ib.sql"
                              << "qryCentCmp.ib.sql";
    QTest::newRow("SQL Server over ODBC") << "QODBC" << TDialect::MSSQL << "qryFilial.mssql.sql"
                                          << "qryCentCmp.mssql.sql";
    QTest::newRow("Oracle") << "QOCI" << TDialect::Oracle << "qryFilial.sql"
                            << "qryCentCmp.oracle.sql";
}

void tst_Lookups::configuredDriverTellsTheDialect()
{
    QFETCH(QString, driver);
    QFETCH(TDialect, dialect);
    QFETCH(QString, filialText);
    QFETCH(QString, centCmpText);

    // A configuration naming the driver; nothing is connected, so the module tells the
    // dialect from the configuration alone (SQL Server and Oracle have no server here).
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("suite.ini"));
    {
        // Destroyed at the end of the block, which writes the file before load reads it.
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("database/driver"), driver);
    }
    dtmDBGeral->Close();
    SuiteConfig::instance().load(ini);
    // Checks the mapping in two ways: from the driver's name directly, and through the module,
    // which has to take the name from the loaded configuration.
    QCOMPARE(TdtmDBGeral::dialectOfDriver(driver), dialect);
    QCOMPARE(dtmDBGeral->dialect(), dialect);
    QCOMPARE(query(QStringLiteral("qryFilial"))->RunningSQL(), resourceText(filialText));
    QCOMPARE(query(QStringLiteral("qryCentCmp"))->RunningSQL(), resourceText(centCmpText));
    // The same names are expected for all five drivers, although the SQL around them differs. Code
    // that sets parameters by name therefore need not know the dialect. The names carry no leading
    // colon.
    QCOMPARE(query(QStringLiteral("qryFilial"))->Params().Names(),
             (QStringList{QStringLiteral("P_CDREGIAO"), QStringLiteral("P_TCDREGIAO")}));
    QCOMPARE(query(QStringLiteral("qryCentCmp"))->Params().Names(),
             QStringList{QStringLiteral("P_CDFILIAL")});
}

void tst_Lookups::eachBackendRunsItsDialectsText_data()
{
    const QStringList backends = backendRows();
    QTest::addColumn<TDialect>("dialect");
    // The InterBase text runs on Firebird alone; SQLite and PostgreSQL share the default text,
    // which must therefore be valid on both.
    QTest::newRow("sqlite") << backends.at(0) << TDialect::Default;
    QTest::newRow("firebird") << backends.at(1) << TDialect::InterBase;
    QTest::newRow("postgres") << backends.at(2) << TDialect::Default;
}

void tst_Lookups::eachBackendRunsItsDialectsText()
{
    QFETCH(QString, backend);
    QFETCH(TDialect, dialect);
    USE_BACKEND(backend);

    // The region list wraps each code in underscores, and the default text looks for a branch's
    // region inside it: INSTR finds 003 in _003_ at position 2, which is above 0. That gives
    // branches 0007 and 0008. The Null flag lets no other region through.
    TADOIBQuery *q = query(QStringLiteral("qryFilial"));
    set(q, QStringLiteral("P_CDREGIAO"), text(QStringLiteral("_003_")));
    set(q, QStringLiteral("P_TCDREGIAO"), kNull);
    q->Open();
    // From here on the module is connected, so dialect() is checked with an open connection,
    // whereas configuredDriverTellsTheDialect checks it with none.
    QVERIFY(dtmDBGeral->Connected());
    QCOMPARE(dtmDBGeral->dialect(), dialect);
    QCOMPARE(q->RunningSQL(), q->SQLFor(dialect));
    QCOMPARE(column(q->Query(), QStringLiteral("CDFILIAL")),
             (QStringList{QStringLiteral("0007"), QStringLiteral("0008")}));
}

// Makes 7 cases for each of 3 backends, 21 rows. A branch is listed when its region's code occurs
// in the list or when the flag is T. In _002_004_ the code 002 is found at position 2 and 004 at
// position 6, which together give the six branches expected below.
void tst_Lookups::branchFilter_data()
{
    const QStringList backends = backendRows();
    QTest::addColumn<Value>("regions");
    QTest::addColumn<Value>("allRegions");
    QTest::addColumn<QStringList>("branches");

    for (const QString &b : backends) {
        const QByteArray p = b.toLatin1();
        QTest::addRow("%s: all regions", p.constData())
            << b << text("T") << text("T") << kAllBranches;
        QTest::addRow("%s: one region", p.constData())
            << b << text("_001_") << kNull
            << QStringList{QStringLiteral("0004"), QStringLiteral("0005"), QStringLiteral("0006")};
        QTest::addRow("%s: two regions", p.constData())
            << b << text("_002_004_") << kNull
            << QStringList{QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0003"),
                           QStringLiteral("0009"), QStringLiteral("0010"), QStringLiteral("0011")};
        QTest::addRow("%s: list with nothing picked", p.constData())
            << b << text("") << kNull << QStringList();
        // A code that no branch carries must give an empty result, not an error.
        QTest::addRow("%s: region without branches", p.constData())
            << b << text("_009_") << kNull << QStringList();
        // Only "T" in the flag lists all: a null flag matches nothing, not even "T".
        QTest::addRow("%s: null flag with the all list", p.constData())
            << b << text("T") << kNull << QStringList();
        // Searching in Null gives Null instead of a position, and a condition that is Null selects
        // no row.
        QTest::addRow("%s: null list", p.constData()) << b << kNull << kNull << QStringList();
    }
}

void tst_Lookups::branchFilter()
{
    QFETCH(QString, backend);
    QFETCH(Value, regions);
    QFETCH(Value, allRegions);
    QFETCH(QStringList, branches);
    USE_BACKEND(backend);

    TADOIBQuery *q = query(QStringLiteral("qryFilial"));
    q->Close();
    set(q, QStringLiteral("P_CDREGIAO"), regions);
    set(q, QStringLiteral("P_TCDREGIAO"), allRegions);
    q->Open();
    // Compares the order as well as the codes, so the branches must come back in ascending order
    // from each backend.
    QCOMPARE(column(q->Query(), QStringLiteral("CDFILIAL")), branches);
    // column starts again at First, so the open dataset can be read a second time. The accented
    // name shows that text outside ASCII arrives correctly decoded.
    for (const QString &name : column(q->Query(), QStringLiteral("NMFILIAL")))
        QVERIFY(name.startsWith(QLatin1String("Filial ")) ||
                name == QStringLiteral("Matriz São Paulo"));

    // Reopening with other values gives the rows of those.
    q->Close();
    set(q, QStringLiteral("P_CDREGIAO"), text("_005_"));
    set(q, QStringLiteral("P_TCDREGIAO"), kNull);
    // Region 005 has the single branch 0012. No row of the table expects just that branch, so rows
    // kept from the first Open could not pass here.
    q->Open();
    QCOMPARE(column(q->Query(), QStringLiteral("CDFILIAL")), QStringList{QStringLiteral("0012")});
}

// Covers both outcomes of the query's fallback from CDFILCENTCMP to CDFILIAL: the central branch
// where one is set, the branch itself where it is Null. So 0002 gives 0001 and 0005 gives 0004,
// while 0001 and 0009 give their own codes.
void tst_Lookups::centralBranch_data()
{
    const QStringList backends = backendRows();
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("central");
    QTest::addColumn<QString>("centralName");
    QTest::addColumn<int>("rows");

    for (const QString &b : backends) {
        const QByteArray p = b.toLatin1();
        QTest::addRow("%s: branch with a central branch", p.constData())
            << b << "0002"
            << "0001" << QStringLiteral("Matriz São Paulo") << 1;
        QTest::addRow("%s: another central branch", p.constData())
            << b << "0005"
            << "0004" << QStringLiteral("Filial Porto Alegre") << 1;
        QTest::addRow("%s: branch without a central branch", p.constData())
            << b << "0001"
            << "0001" << QStringLiteral("Matriz São Paulo") << 1;
        QTest::addRow("%s: central branch without parameters", p.constData())
            << b << "0009"
            << "0009" << QStringLiteral("Filial Recife") << 1;
        // The fallback applies to a branch that exists. An unknown code must give no row at all,
        // instead of coming back as its own central branch.
        QTest::addRow("%s: unknown branch", p.constData()) << b << "9999"
                                                           << "" << QString() << 0;
        QTest::addRow("%s: no branch", p.constData()) << b << ""
                                                      << "" << QString() << 0;
    }
}

void tst_Lookups::centralBranch()
{
    QFETCH(QString, backend);
    QFETCH(QString, branch);
    QFETCH(QString, central);
    QFETCH(QString, centralName);
    QFETCH(int, rows);
    USE_BACKEND(backend);

    // As the screen runs it at creation.
    TADOIBQuery *q = query(QStringLiteral("qryCentCmp"));
    // Found through the owner by query name plus field name. These persistent fields exist before
    // Open, so the pointers can be taken first and read afterwards.
    auto *cdFilial = m_owner->findChild<TField *>(QStringLiteral("qryCentCmpCDFILIAL"));
    auto *nmCentral = m_owner->findChild<TField *>(QStringLiteral("qryCentCmpNMFILIAL_CENTRAL"));
    q->Close();
    q->ParamByName(QStringLiteral("P_CDFILIAL"))->SetAsString(branch);
    q->Open();
    QCOMPARE(q->Query()->RecordCount(), rows);
    // With no row, both fields must read as empty text instead of failing.
    QCOMPARE(cdFilial->AsString(), central);
    QCOMPARE(nmCentral->AsString(), centralName);
    // Directly after Open the dataset stands on its first row, so Eof holds only for an empty
    // result.
    QCOMPARE(q->Query()->Eof(), rows == 0);
}

// Makes 7 cases for each backend, 21 rows. firstKey stays empty where no particular key is
// expected, and orderFields names the sort fields from the most to the least significant.
void tst_Lookups::lookupRowsAndOrder_data()
{
    const QStringList backends = backendRows();
    QTest::addColumn<QString>("queryName");
    QTest::addColumn<Value>("groupParam"); // P_CDGRUPPROD of qrySubGrupo
    QTest::addColumn<QString>("keyField");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("firstKey");
    QTest::addColumn<QStringList>("orderFields");

    for (const QString &b : backends) {
        const QByteArray p = b.toLatin1();
        QTest::addRow("%s: regions", p.constData())
            << b << "qryRegiao" << kNull << "CDREGIAO" << 5 << "001"
            << QStringList{QStringLiteral("CDREGIAO")};
        QTest::addRow("%s: buyers", p.constData())
            << b << "qryComprador" << kNull << "CDOPERADOR" << 7 << "000000000001"
            << QStringList{QStringLiteral("CDOPERADOR")};
        // Sorted by two fields, neither of which is the key, so the first key is left open and the
        // row count and the order carry the check.
        QTest::addRow("%s: suppliers", p.constData())
            << b << "qryFornecedor" << kNull << "CDFORNECED" << 60 << QString()
            << QStringList{QStringLiteral("IDTPIJURFORN"), QStringLiteral("NRINSJURFORN")};
        QTest::addRow("%s: products", p.constData())
            << b << "qryProduto" << kNull << "CDPRODUTO" << 300 << "0000000001"
            << QStringList{QStringLiteral("CDARVPROD")};
        QTest::addRow("%s: subgroups of a group", p.constData())
            << b << "qrySubGrupo" << text("0000000001") << "CDSUBGRPROD" << 7 << "0000000101"
            << QStringList{QStringLiteral("CDSUBGRPROD")};
        QTest::addRow("%s: group without subgroups", p.constData())
            << b << "qrySubGrupo" << text("0000000006") << "CDSUBGRPROD" << 0 << QString()
            << QStringList{QStringLiteral("CDSUBGRPROD")};
        // A comparison with a Null group is not true for any subgroup, so the result is empty,
        // just as for a group without subgroups.
        QTest::addRow("%s: no group", p.constData())
            << b << "qrySubGrupo" << kNull << "CDSUBGRPROD" << 0 << QString()
            << QStringList{QStringLiteral("CDSUBGRPROD")};
    }
}

void tst_Lookups::lookupRowsAndOrder()
{
    QFETCH(QString, backend);
    QFETCH(QString, queryName);
    QFETCH(Value, groupParam);
    QFETCH(QString, keyField);
    QFETCH(int, rows);
    QFETCH(QString, firstKey);
    QFETCH(QStringList, orderFields);
    USE_BACKEND(backend);

    TADOIBQuery *q = query(queryName);
    q->Close();
    // Of the lookups in this table, just qrySubGrupo takes a parameter; for the others groupParam
    // is not used.
    if (queryName == QLatin1String("qrySubGrupo"))
        set(q, QStringLiteral("P_CDGRUPPROD"), groupParam);
    q->Open();
    TDataSet *ds = q->Query();
    // RecordCount covers the rows that Open has not read yet; for the products that makes 300.
    QCOMPARE(ds->RecordCount(), rows);

    QStringList keys;
    QStringList previous;
    for (ds->First(); !ds->Eof(); ds->Next()) {
        keys.append(ds->FieldByName(keyField)->AsString());
        QVERIFY(!keys.constLast().isEmpty());
        QStringList order;
        for (const QString &f : orderFields)
            order.append(ds->FieldByName(f)->AsString());
        // Lists compare element by element, so the second field decides only when the first is
        // equal: {A, 9} comes before {B, 1}. The order is strict, so two neighbouring rows with
        // the same sort values fail. QString compares by character code, so a backend that sorts
        // these values by other rules fails too.
        QVERIFY2(previous.isEmpty() || previous < order,
                 qPrintable(previous.join(QLatin1Char('|')) + QLatin1String(" before ") +
                            order.join(QLatin1Char('|'))));
        previous = order;
    }
    // value(0) gives an empty text when there are no rows, so a missing first row fails the
    // comparison instead of reading past the list.
    if (!firstKey.isEmpty())
        QCOMPARE(keys.value(0), firstKey);
    if (queryName == QLatin1String("qryComprador")) // operators that are no buyers stay out
        QVERIFY(!keys.contains(QStringLiteral("000000000005")));
    if (queryName == QLatin1String("qryProduto")) // tree order, not code order
        QVERIFY(keys.value(1) != QLatin1String("0000000002"));
}

// labels, widths and shown run in parallel: entry i of each describes column i of the data source.
// With 6 sources on 3 backends there are 18 rows.
void tst_Lookups::dataSourcesShowTheFieldsAsDeclared_data()
{
    const QStringList backends = backendRows();
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("hidden"); // present in the rows, not shown

    for (const QString &b : backends) {
        const QByteArray p = b.toLatin1();
        QTest::addRow("%s: regions", p.constData())
            << b << "dtsRegiao__" << QStringList{QStringLiteral("Código"), QStringLiteral("Nome")}
            << QList<int>{3, 30}
            << QStringList{QStringLiteral("CDREGIAO"), QStringLiteral("NMREGIAO")} << QString();
        QTest::addRow("%s: buyers", p.constData())
            << b << "dtsComprador__"
            << QStringList{QStringLiteral("Código"), QStringLiteral("Nome")} << QList<int>{14, 40}
            << QStringList{QStringLiteral("CDOPERADOR"), QStringLiteral("NMOPERADOR")} << QString();
        QTest::addRow("%s: suppliers", p.constData())
            << b << "dtsFornecedor__"
            << QStringList{QStringLiteral("Inscrição"), QStringLiteral("Tipo"),
                           QStringLiteral("Razão Social"), QStringLiteral("Nome Fantasia")}
            << QList<int>{20, 12, 40, 40}
            << QStringList{QStringLiteral("NRINSJURFORN"), QStringLiteral("IDTPIJURFORN"),
                           QStringLiteral("NMRAZSOCFORN"), QStringLiteral("NMFANTFORN")}
            << "CDFORNECED";
        QTest::addRow("%s: subgroups", p.constData())
            << b << "dtsSubGrupo__" << QStringList{QStringLiteral("Código"), QStringLiteral("Nome")}
            << QList<int>{13, 40}
            << QStringList{QStringLiteral("CDSUBGRPROD"), QStringLiteral("NMSUBGRPROD")}
            << QString();
        // The code comes first although the select list names the name first.
        QTest::addRow("%s: branches", p.constData())
            << b << "dtsFilial__" << QStringList{QStringLiteral("Código"), QStringLiteral("Nome")}
            << QList<int>{8, 30}
            << QStringList{QStringLiteral("CDFILIAL"), QStringLiteral("NMFILIAL")} << QString();
        QTest::addRow("%s: products", p.constData())
            << b << "dtsProduto__"
            << QStringList{QStringLiteral("Código"), QStringLiteral("Nome"),
                           QStringLiteral("Unidade")}
            << QList<int>{20, 50, 10}
            << QStringList{QStringLiteral("CDARVPROD"), QStringLiteral("NMPRODUTO"),
                           QStringLiteral("SGUNIDADE")}
            << "CDPRODUTO";
    }
}

void tst_Lookups::dataSourcesShowTheFieldsAsDeclared()
{
    QFETCH(QString, backend);
    QFETCH(QString, source);
    QFETCH(QStringList, labels);
    QFETCH(QList<int>, widths);
    QFETCH(QStringList, shown);
    QFETCH(QString, hidden);
    USE_BACKEND(backend);

    // The loop below finds the lookup behind this source by comparing dataset pointers. The branch
    // and subgroup lookups need parameters; the other four open as they are.
    auto *ds = m_owner->findChild<TDataSource *>(source);
    QVERIFY(ds);
    // Opened the way the pickers get it: through the data source's dataset.
    for (TADOIBQuery *q : m_owner->findChildren<TADOIBQuery *>())
        if (q->Query() == ds->DataSet() && q->objectName() == QLatin1String("qryFilial")) {
            set(q, QStringLiteral("P_CDREGIAO"), text("T"));
            set(q, QStringLiteral("P_TCDREGIAO"), text("T"));
        } else if (q->Query() == ds->DataSet() && q->objectName() == QLatin1String("qrySubGrupo")) {
            set(q, QStringLiteral("P_CDGRUPPROD"), text("0000000001"));
        }
    ds->DataSet()->Open();

    QStringList gotLabels, gotShown;
    QList<int> gotWidths;
    // Reads the header the way a view does. The display width and the field's name come under
    // roles that TDataSource defines itself.
    for (int c = 0; c < ds->columnCount(); ++c) {
        gotLabels.append(ds->headerData(c, Qt::Horizontal).toString());
        gotWidths.append(ds->headerData(c, Qt::Horizontal, TDataSource::DisplayWidthRole).toInt());
        gotShown.append(ds->headerData(c, Qt::Horizontal, TDataSource::FieldNameRole).toString());
    }
    QCOMPARE(gotLabels, labels);
    QCOMPARE(gotWidths, widths);
    QCOMPARE(gotShown, shown);
    // Must hold before last is computed, since an empty source would give row -1.
    QVERIFY(ds->rowCount() > 0);
    QCOMPARE(ds->rowCount(), ds->DataSet()->RecordCount());
    // For this row, each column's text is taken once through the model and once from the field
    // behind it, and the two must agree.
    const int last = ds->rowCount() - 1;
    for (int c = 0; c < ds->columnCount(); ++c)
        QCOMPARE(ds->data(ds->index(last, c)).toString(), ds->fieldAt(c)->textAt(last));
    if (!hidden.isEmpty()) {
        // A hidden field has no column but stays in the dataset. That applies to CDFORNECED of the
        // suppliers and CDPRODUTO of the products.
        QCOMPARE(ds->columnOf(hidden), -1);
        // Still the value the picker collects.
        QVERIFY(!ds->DataSet()->FieldByName(hidden)->AsString().isEmpty());
    }
}

// Supplies a main with a QCoreApplication, so the program needs no display. The tests defined
// below this line run as well, since the class declaration lists their slots.
QTEST_GUILESS_MAIN(tst_Lookups)
void tst_Lookups::aLongLookupComesInPartsAndGivesEveryRow_data()
{
    // Adds the column alone. The rows are made here and not by serverRows, because SQLite has to
    // be among them.
    backendRows();
    for (const char *b : {"sqlite", "firebird", "postgres"})
        QTest::addRow("%s", b) << QString::fromLatin1(b);
}

// Reads the products through a plain QSqlQuery, then through the lookup in parts, and compares
// them cell by cell. After that it reopens the lookup several times, because each way of reaching
// the unread rows has to start from a dataset that holds just its first rows.
void tst_Lookups::aLongLookupComesInPartsAndGivesEveryRow()
{
    QFETCH(QString, backend);
    USE_BACKEND(backend);
    // The products as the database's own driver reads them, in the lookup's order.
    QList<QStringList> expected;
    {
        // Uses the module's own connection. The block ends this query before the lookup opens.
        QSqlQuery plain(dtmDBGeral->database());
        QVERIFY2(plain.exec(query(QStringLiteral("qryProduto"))->RunningSQL().join('\n')),
                 qPrintable(plain.lastError().text()));
        while (plain.next())
            expected.append({plain.value(0).toString(), plain.value(1).toString(),
                             plain.value(2).toString(), plain.value(3).toString()});
    }
    // Ties the test to the small demo data. The number must stay above kFirstRows, or there would
    // be no further part to read.
    QCOMPARE(expected.size(), 300);

    TADOIBQuery *q = query(QStringLiteral("qryProduto"));
    auto *source = m_owner->findChild<TDataSource *>(QStringLiteral("dtsProduto__"));
    QList<int> inserted; // first row of each insertion the data source told its views of
    const QMetaObject::Connection counting =
        connect(source, &QAbstractItemModel::rowsInserted, source,
                [&](const QModelIndex &, int first, int last) {
                    // The insertions must join without a gap or overlap: after one that ends at
                    // row 119, 120 is stored, and the next must begin at 120. The first must begin
                    // at kFirstRows, since the rows read by Open are not announced as an
                    // insertion. A failing QCOMPARE returns from the lambda only, but still marks
                    // the test as failed.
                    QCOMPARE(first, inserted.isEmpty() ? TADOIBQuery::kFirstRows : inserted.last());
                    inserted.append(last + 1);
                });
    q->Close();
    q->Open();
    TDataSet *ds = q->Query();
    // Every backend reads the first rows at Open and the rest when asked.
    QCOMPARE(ds->fetchedCount(), TADOIBQuery::kFirstRows);
    QCOMPARE(source->rowCount(), ds->fetchedCount());
    QVERIFY(source->canFetchMore());
    while (source->canFetchMore())
        source->fetchMore();
    QCOMPARE(source->rowCount(), 300);
    // Needed before the lookup is opened again: the next insertion would begin at kFirstRows,
    // where the lambda would now expect 300.
    disconnect(counting);
    QCOMPARE(inserted.last(), 300);
    const QStringList fields{"CDPRODUTO", "CDARVPROD", "NMPRODUTO", "SGUNIDADE"};
    // textAt reads a row by its number, counted from 0. This compares 300 x 4 = 1200 cells.
    for (int r = 0; r < 300; ++r)
        for (int c = 0; c < fields.size(); ++c)
            QCOMPARE(ds->FieldByName(fields.at(c))->textAt(r), expected.at(r).at(c));

    // Moving, Locate and RecordCount reach the rows not read yet.
    q->Close();
    q->Open();
    // The value sought comes from the last row, so Locate has to go through the unread rows to
    // find it.
    QVERIFY(ds->Locate(QStringLiteral("CDARVPROD"), expected.last().at(1)));
    // RecNo counts from 1, so 300 is the row that expected holds at index 299.
    QCOMPARE(ds->RecNo(), 300);
    q->Close();
    q->Open();
    ds->Last();
    QCOMPARE(ds->RecNo(), 300);
    QVERIFY(ds->Eof());
    q->Close();
    q->Open();
    // Record 299 counted from 1 is index 298 in expected.
    ds->SetRecNo(299);
    QCOMPARE(ds->FieldByName("CDPRODUTO")->AsString(), expected.at(298).at(0));
    q->Close();
    q->Open();
    QCOMPARE(ds->RecordCount(), 300);

    // The rest comes while the program is idle, so no cursor outlives the moment.
    q->Close();
    q->Open();
    // QTRY_VERIFY runs the event loop while it waits. Nothing here asks for more rows, so they
    // have to come from the lookup's own work in that loop.
    QTRY_VERIFY(!ds->canFetchMore());
    QCOMPARE(source->rowCount(), 300);

    // A connection that closes first lets the rows still to come be read.
    q->Close();
    q->Open();
    // Follows Open without a turn of the event loop in this test, so the idle reading checked
    // above has had no chance to finish. Closing the module must not lose the remaining rows.
    dtmDBGeral->Close();
    QCOMPARE(ds->RecordCount(), 300);
    QCOMPARE(ds->FieldByName("NMPRODUTO")->textAt(299), expected.last().at(2));
}

namespace {

// A lookup's parameters by name, a null text for Null.
using Parameters = ParameterList;

// A null QString stands for Null, while an empty one remains a value; isNull tells them apart,
// which isEmpty would not. Parameters that the list does not name are left as they are.
void setAll(TADOIBQuery *q, const Parameters &parameters)
{
    for (const auto &p : parameters)
        set(q, p.first, p.second.isNull() ? kNull : text(p.second));
}

// Every cell of the rows held, field by field: its text, or "<null>".
QList<QStringList> cellsOf(const TDataSet *ds)
{
    // Takes the rows read so far and asks for no more, so a caller either fetches the rest first
    // or expects the dataset to be whole already.
    QList<QStringList> rows;
    for (int r = 0; r < ds->fetchedCount(); ++r) {
        QStringList row;
        for (const TField *f : ds->Fields())
            row << (f->isNullAt(r) ? QStringLiteral("<null>") : f->textAt(r));
        rows << row;
    }
    return rows;
}

// The rest of an open dataset's rows, a few at a time, as a view would ask for them.
void fetchInSteps(TDataSet *ds)
{
    // Small parts make many seams, where a row lost or read twice would show in the comparison.
    // The loop ends only if fetchMore makes progress whenever canFetchMore is true.
    while (ds->canFetchMore())
        ds->fetchMore(7);
}

// The identity of a connection's session on its server.
QString sessionOf(const QSqlDatabase &db)
{
    // Has to run on the very connection whose session is wanted, because both statements name the
    // session that asks.
    QSqlQuery q(db);
    const bool firebird = db.driverName() == QLatin1String("QIBASE");
    if (!q.exec(firebird ? QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")
                         : QStringLiteral("SELECT pg_backend_pid()")) ||
        !q.next())
        qFatal("no session: %s", qPrintable(q.lastError().text()));
    return q.value(0).toString();
}

// Transactions a session has open on the server, seen from another connection.
int openTransactions(const QSqlDatabase &db, const QString &session)
{
    // Pass a different connection from the one examined, as this query runs in a transaction too
    // and would be counted. On PostgreSQL the result is 0 or 1: a process has one row in
    // pg_stat_activity, and xact_start is Null outside a transaction. On Firebird it is the number
    // of the attachment's transactions.
    QSqlQuery q(db);
    const bool firebird = db.driverName() == QLatin1String("QIBASE");
    q.prepare(firebird ? QStringLiteral("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE "
                                        "MON$ATTACHMENT_ID = :S")
                       : QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = "
                                        "CAST(:S AS INTEGER) AND xact_start IS NOT NULL"));
    // The session is bound as text, which is why the PostgreSQL statement casts it before
    // comparing it with the integer pid.
    q.bindValue(QStringLiteral(":S"), session);
    if (!q.exec() || !q.next())
        qFatal("no transactions: %s", qPrintable(q.lastError().text()));
    return q.value(0).toInt();
}

} // namespace

void tst_Lookups::eachLookupReadInPartsGivesTheRowsReadAtOnce_data()
{
    const QStringList backends = backendRows();
    QTest::addColumn<QString>("queryName");
    QTest::addColumn<Parameters>("parameters");
    // A default-constructed QString is null, and both setAll and the plain query of the test turn
    // that into a Null parameter.
    const QString null;
    const struct
    {
        const char *label;
        const char *query;
        Parameters parameters;
    } lookups[] = {
        {"regions", "qryRegiao", {}},
        {"buyers", "qryComprador", {}},
        {"suppliers", "qryFornecedor", {}},
        {"subgroups", "qrySubGrupo", {{"P_CDGRUPPROD", "0000000001"}}},
        {"branches, all regions", "qryFilial", {{"P_CDREGIAO", "T"}, {"P_TCDREGIAO", "T"}}},
        {"branches, a region list",
         "qryFilial",
         {{"P_CDREGIAO", "_002_004_"}, {"P_TCDREGIAO", null}}},
        {"branches, no region", "qryFilial", {{"P_CDREGIAO", null}, {"P_TCDREGIAO", null}}},
        {"products", "qryProduto", {}},
        {"central branch", "qryCentCmp", {{"P_CDFILIAL", "0002"}}},
    };
    // Makes 3 x 9 = 27 rows, among them three forms of the branch lookup: all regions by the flag,
    // a list, and Null for both parameters.
    for (const QString &b : backends)
        for (const auto &l : lookups)
            QTest::addRow("%s: %s", qPrintable(b), l.label)
                << b << QString::fromLatin1(l.query) << l.parameters;
}

void tst_Lookups::eachLookupReadInPartsGivesTheRowsReadAtOnce()
{
    QFETCH(QString, backend);
    QFETCH(QString, queryName);
    QFETCH(Parameters, parameters);
    USE_BACKEND(backend);

    // The rows as the driver reads them whole, by the field names of the lookup.
    TADOIBQuery *q = query(queryName);
    QList<QStringList> expected;
    {
        // The reference run: the same text and parameters, but read to the end in one go and
        // without the lookup's own reading.
        QSqlQuery plain(dtmDBGeral->database());
        QVERIFY(plain.prepare(q->RunningSQL().join('\n')));
        // Here the names need the colon that ParamByName does without. Null is bound as a null of
        // type QString, so that the driver still learns that the parameter is text.
        for (const auto &p : parameters)
            plain.bindValue(':' + p.first, p.second.isNull()
                                               ? QVariant(QMetaType::fromType<QString>())
                                               : QVariant(p.second));
        QVERIFY2(plain.exec(), qPrintable(plain.lastError().text()));
        while (plain.next()) {
            QStringList row;
            for (const TField *f : q->Query()->Fields()) {
                // Read by name and not by position, because the lookup's fields need not follow
                // the select list: the branch query selects the name first, but its fields begin
                // with the code.
                const QVariant v = plain.value(f->FieldName());
                row << (v.isNull() ? QStringLiteral("<null>") : v.toString());
            }
            expected << row;
        }
    }

    q->Close();
    setAll(q, parameters);
    q->Open();
    // Must come before cellsOf, which sees only the rows already held.
    fetchInSteps(q->Query());
    QCOMPARE(cellsOf(q->Query()), expected);

    // Inside the module's transaction the rows come whole at Open, and are the same.
    if (backend != QLatin1String("sqlite")) {
        // The parameters set above are not set again, so they have to survive Close for this Open
        // to repeat the same lookup.
        q->Close();
        dtmDBGeral->ibtGeral->StartTransaction();
        q->Open();
        QVERIFY(!q->Query()->canFetchMore());
        // The cells are copied out before the Rollback and compared after it, so a mismatch does
        // not leave the module's transaction open.
        const QList<QStringList> atOnce = cellsOf(q->Query());
        dtmDBGeral->ibtGeral->Rollback();
        QCOMPARE(atOnce, expected);
    }
}

void tst_Lookups::columnsComeInTheSameKindsInPartsAndAtOnce_data()
{
    serverRows();
}

void tst_Lookups::columnsComeInTheSameKindsInPartsAndAtOnce()
{
    QFETCH(QString, backend);
    USE_BACKEND(backend);
    // A query of its own, without persistent fields: its fields follow the columns' kinds.
    TADOIBQuery q;
    // Nine constant columns cover integer, floating, decimal, date, time stamp and text types and
    // a Null; CDPRODUTO brings in the 300 rows of the table. With that many rows, part of the
    // result is still unread after Open.
    q.SQL() << QStringLiteral("SELECT CAST(1 AS INTEGER) AS I, CAST(2 AS BIGINT) AS B,")
            << QStringLiteral(
                   "  CAST(1.5 AS DOUBLE PRECISION) AS D, CAST(12.34 AS NUMERIC(10, 2)) AS N,")
            << QStringLiteral("  CAST('2024-01-15' AS DATE) AS DT,")
            << QStringLiteral("  CAST('2024-01-15 10:30:00' AS TIMESTAMP) AS TS,")
            << QStringLiteral("  CAST('São' AS VARCHAR(10)) AS V, CAST('x' AS CHAR(3)) AS C,")
            << QStringLiteral("  CAST(NULL AS VARCHAR(5)) AS Z, CDPRODUTO")
            << QStringLiteral("FROM PRODUTO ORDER BY CDPRODUTO");
    // Reads the query in one of the two ways. With whole set, the module's open transaction makes
    // Open read all rows, and fetchInSteps finds nothing left to do. The dataset keeps its rows
    // after the Rollback, which is why they can be copied out below it.
    const auto read = [&q](bool whole) {
        q.Close();
        if (whole)
            dtmDBGeral->ibtGeral->StartTransaction();
        q.Open();
        fetchInSteps(q.Query());
        if (whole)
            dtmDBGeral->ibtGeral->Rollback();
        // One text for each field, made of its name, type number and size, so that a difference in
        // one of them shows up in a plain list comparison.
        QStringList shape;
        for (const TField *f : q.Query()->Fields())
            shape << QStringLiteral("%1 %2 %3")
                         .arg(f->FieldName())
                         .arg(int(f->DataType()))
                         .arg(f->Size());
        // valueAt keeps the type of the value, where textAt would show an int 1 and a 64-bit 1 as
        // the same text.
        QList<QVariantList> rows;
        for (int r = 0; r < q.Query()->fetchedCount(); ++r) {
            QVariantList row;
            for (const TField *f : q.Query()->Fields())
                row << f->valueAt(r);
            rows << row;
        }
        return std::make_pair(shape, rows);
    };
    const auto inParts = read(false);
    const auto atOnce = read(true);
    // Shows that reading in parts reached the last product, and keeps the row index below inside
    // this list.
    QCOMPARE(inParts.second.size(), 300);
    QCOMPARE(inParts.first, atOnce.first);
    const auto shown = [](const QVariant &v) {
        return QStringLiteral("%1 %2").arg(QLatin1String(v.typeName()), v.toString());
    };
    for (int r = 0; r < 300; ++r)
        for (int c = 0; c < atOnce.second[r].size(); ++c) {
            const QVariant &a = inParts.second[r][c], &b = atOnce.second[r][c];
            // The types are compared separately, because QVariant treats an int 1 and a 64-bit 1
            // as equal.
            QVERIFY2(a.metaType() == b.metaType() && a == b,
                     qPrintable(QStringLiteral("%1, row %2: %3 in parts, %4 at once")
                                    .arg(atOnce.first[c])
                                    .arg(r)
                                    .arg(shown(a), shown(b))));
        }
}

void tst_Lookups::theRestOfTheRowsIsTheDatabaseOfTheMomentOfOpen_data()
{
    // On SQLite the rows are read on the module's own connection, which writes nothing.
    serverRows();
}

// Opens a lookup on 200 rows, changes the table while part of the rows is unread, and expects the
// rest as it was at Open. A second Open must then show the changes.
void tst_Lookups::theRestOfTheRowsIsTheDatabaseOfTheMomentOfOpen()
{
    QFETCH(QString, backend);
    USE_BACKEND(backend);
    // A table of this test's own: the others read the demo tables meanwhile.
    const QString table = QStringLiteral("QPA_SNAPSHOT_%1").arg(QCoreApplication::applicationPid());
    QSqlDatabase db = dtmDBGeral->database();
    QSqlQuery sql(db);
    QVERIFY2(sql.exec(QStringLiteral("CREATE TABLE %1 (K VARCHAR(10) NOT NULL PRIMARY KEY, N "
                                     "VARCHAR(20))")
                          .arg(table)),
             qPrintable(sql.lastError().text()));
    // Drops the table whenever the method returns, also after a failed check, since QVERIFY and
    // QCOMPARE return early. q is declared after this guard and so destroyed before it, which ends
    // the lookup before DROP TABLE runs.
    const auto dropTable =
        qScopeGuard([&] { QSqlQuery(db).exec(QStringLiteral("DROP TABLE %1").arg(table)); });
    QStringList before;
    QVERIFY(sql.prepare(QStringLiteral("INSERT INTO %1 (K, N) VALUES (:K, :N)").arg(table)));
    for (int i = 0; i < 200; ++i) {
        // Padded to four digits, so that the order of the texts is that of the numbers: 7 gives
        // k0007, and before receives k0007=nk0007.
        const QString key = QStringLiteral("k%1").arg(i, 4, 10, QLatin1Char('0'));
        sql.bindValue(QStringLiteral(":K"), key);
        sql.bindValue(QStringLiteral(":N"), QStringLiteral("n") + key);
        QVERIFY2(sql.exec(), qPrintable(sql.lastError().text()));
        before << key + QStringLiteral("=n") + key;
    }

    TADOIBQuery q;
    q.SQL() << QStringLiteral("SELECT K, N FROM %1 ORDER BY K").arg(table);
    q.Open();
    // Without unread rows the test would show nothing, so the 200 rows must be more than Open
    // reads.
    QVERIFY(q.Query()->canFetchMore());
    // Committed on the module's connection while the rest is still to be read.
    for (const QString &change : {QStringLiteral("DELETE FROM %1 WHERE K = 'k0150'"),
                                  QStringLiteral("UPDATE %1 SET N = 'changed' WHERE K = 'k0100'"),
                                  QStringLiteral("INSERT INTO %1 (K, N) VALUES ('k0120a', 'new')")})
        QVERIFY2(sql.exec(change.arg(table)), qPrintable(sql.lastError().text()));
    // The deleted k0150 and the old text of k0100 must still come, while k0120a, which sorts
    // between k0120 and k0121, must not.
    fetchInSteps(q.Query());
    QStringList read;
    for (int r = 0; r < q.Query()->fetchedCount(); ++r)
        read << q.Query()->FieldByName(QStringLiteral("K"))->textAt(r) + QLatin1Char('=') +
                    q.Query()->FieldByName(QStringLiteral("N"))->textAt(r);
    QCOMPARE(read, before);

    // Opened again, the lookup shows the changes.
    q.Close();
    q.Open();
    // One row went and one came, 200 - 1 + 1 = 200, so the count alone cannot show the changes;
    // the two Locate calls do.
    QCOMPARE(q.Query()->RecordCount(), 200);
    QVERIFY(q.Query()->Locate(QStringLiteral("K"), QStringLiteral("k0120a")));
    QVERIFY(!q.Query()->Locate(QStringLiteral("K"), QStringLiteral("k0150")));
}

void tst_Lookups::aLookupClosedBeforeItsLastRowLeavesNoTransactionOpen_data()
{
    serverRows();
}

// Follows one cursor connection through its states on the server: a transaction while rows are
// unread, none after an early Close, and none after the last row of a second Open.
void tst_Lookups::aLookupClosedBeforeItsLastRowLeavesNoTransactionOpen()
{
    QFETCH(QString, backend);
    USE_BACKEND(backend);
    TADOIBQuery *q = query(QStringLiteral("qryProduto"));
    q->Open();
    QVERIFY(q->Query()->canFetchMore());
    // One lookup with unread rows accounts for one cursor connection. Its name is needed to ask
    // the server about that session.
    const QStringList cursors = dtmDBGeral->cursorConnectionNames();
    QCOMPARE(cursors.size(), 1);
    // Passing false keeps QSqlDatabase from opening the connection itself, so the session asked
    // for is the one the lookup is using.
    const QString session = sessionOf(QSqlDatabase::database(cursors.first(), false));
    // Counted over the module's connection, because openTransactions has to ask from another
    // session. The 1 shows that the count does see this transaction, which gives the 0 after Close
    // its meaning.
    QCOMPARE(openTransactions(dtmDBGeral->database(), session), 1);

    q->Close();
    QCOMPARE(openTransactions(dtmDBGeral->database(), session), 0);
    // The next Open takes the same connection again.
    q->Open();
    // Reuse keeps the number of connections from growing with each Open. It also means that
    // session is still the right one to ask about below.
    QCOMPARE(dtmDBGeral->cursorConnectionNames(), cursors);
    // Reading the last row must end the transaction by itself, without waiting for Close.
    q->Query()->fetchAll();
    QCOMPARE(openTransactions(dtmDBGeral->database(), session), 0);
}

#include "tst_lookups.moc"
