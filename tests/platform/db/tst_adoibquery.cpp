// The dialect-aware query on a small SQLite database of its own: parameters from the
// running text, failures with the driver's text, rows fetched whole at Open.
#include "common/testsupport.h"
#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/dbgeral.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace {

// Runs TADOIBQuery against a real SQLite file of three regions, written anew for each test. init
// creates the file over a connection of its own and closes the shared dtmDBGeral, so that a test's
// first use of it opens the new file. A test then sets text and parameters, opens the query and
// reads the rows through its Query() data set, often with codes. Queries and fields belong to
// m_owner, which cleanup destroys before it closes the connection. As Open on an open query does
// nothing, a test that changes something calls Close first.
void exec(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    // A failed preparation ends the whole run through qFatal, because the checks after it would
    // mean nothing.
    if (!q.exec(sql))
        qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
}

// Walks the data set from the first row and leaves it at the end. A Null reads as empty text, so
// the list alone cannot tell the two apart.
QStringList codes(TDataSet *ds, const QString &field)
{
    QStringList values;
    for (ds->First(); !ds->Eof(); ds->Next())
        values.append(ds->FieldByName(field)->AsString());
    return values;
}

} // namespace

class tst_ADOIBQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void parametersComeFromTheRunningText();
    void clearedParameterIsNullAndEmptyTextIsNot();
    void failuresCarryTheDriversTextAndLeaveTheQueryClosed_data();
    void failuresCarryTheDriversTextAndLeaveTheQueryClosed();
    void rowsAreThoseOfTheMomentOfOpen();
    void persistentFieldsBindByNameInAnyLetterCase();
    void maxRecordsLimitsTheRows();
    void nvlstrIsRegisteredOnSqlite();
    void textColumnsHoldEveryKindAsText_data();
    void textColumnsHoldEveryKindAsText();
    void reopeningFollowsTheTextTheValuesAndTheConnection();

private:
    // Declared before m_owner, so it is also destroyed after it should cleanup not have run.
    std::unique_ptr<testsupport::SuiteFixture> m_suite;
    std::unique_ptr<QObject> m_owner;
};

void tst_ADOIBQuery::init()
{
    // With "none" no suite.sqlite is supplied, and the file is created below, when SQLite opens a
    // path that does not exist yet.
    m_suite = std::make_unique<testsupport::SuiteFixture>(
        QMap<QString, QVariant>{{"test/database", "none"}});
    const QString file = m_suite->folder() + QStringLiteral("/suite.sqlite");
    {
        // The inner block ends the life of this handle before removeDatabase, which must not be
        // called while a QSqlDatabase for the connection is still around.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        exec(db,
             QStringLiteral(
                 "CREATE TABLE REGIAO (CDREGIAO VARCHAR(3) PRIMARY KEY, NMREGIAO VARCHAR(30))"));
        // The third region has no name on purpose: the tests of Null fields and of NVLSTR rely on
        // it.
        exec(db, QStringLiteral(
                     "INSERT INTO REGIAO VALUES ('001', 'Região Sul'), ('002', 'Região Sudeste'), "
                     "('003', NULL)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    // Drops a connection that may still point to an earlier file.
    dtmDBGeral->Close();
    m_owner = std::make_unique<QObject>();
}

void tst_ADOIBQuery::cleanup()
{
    // The order matters: queries first, then the connection they use, and last the fixture whose
    // folder holds the database file.
    m_owner.reset();
    dtmDBGeral->Close();
    m_suite.reset();
}

void tst_ADOIBQuery::parametersComeFromTheRunningText()
{
    auto *q = new TADOIBQuery(m_owner.get());
    q->setObjectName(QStringLiteral("qryTeste"));
    // P_CDREGIAO stands twice in this text and yet is listed once below, in the order of first
    // appearance.
    q->SQL() = QStringList{
        QStringLiteral("SELECT CDREGIAO FROM REGIAO"),
        QStringLiteral("WHERE CDREGIAO = :P_CDREGIAO OR NMREGIAO = :P_NOME OR :P_CDREGIAO = 'x'")};
    // SQL() is the running text on this connection, so a parameter found only in SQL_IB() must be
    // unknown.
    q->SQL_IB() =
        QStringList{QStringLiteral("SELECT CDREGIAO FROM REGIAO WHERE CDREGIAO = :P_OUTRO")};
    QCOMPARE(q->Params().Names(),
             (QStringList{QStringLiteral("P_CDREGIAO"), QStringLiteral("P_NOME")}));
    try {
        q->ParamByName(QStringLiteral("P_OUTRO"));
        QFAIL("no failure");
    } catch (const Exception &e) {
        QCOMPARE(e.Message(), QStringLiteral("qryTeste: parâmetro 'P_OUTRO' não encontrado"));
    }
    // Lower case on purpose: parameters are found whatever the case of their letters.
    q->ParamByName(QStringLiteral("p_cdregiao"))->SetAsString(QStringLiteral("002"));

    // A changed text brings its own parameters; a value set by name stays.
    q->SQL().append(QStringLiteral("ORDER BY CDREGIAO"));
    // The new line drops P_NOME, and the list of parameters has to follow although only an element
    // of the text was replaced.
    q->SQL()[1] = QStringLiteral("WHERE CDREGIAO = :P_CDREGIAO");
    QCOMPARE(q->Params().Names(), QStringList{QStringLiteral("P_CDREGIAO")});
    QCOMPARE(q->ParamByName(QStringLiteral("P_CDREGIAO"))->AsString(), QStringLiteral("002"));
    q->Open();
    QCOMPARE(codes(q->Query(), QStringLiteral("CDREGIAO")), QStringList{QStringLiteral("002")});

    // Without ParamCheck the parameters are the caller's own.
    auto *manual = new TADOIBQuery(m_owner.get());
    // Set before the text is assigned, so that P_X is not picked up from it.
    manual->SetParamCheck(false);
    manual->SQL() =
        QStringList{QStringLiteral("SELECT CDREGIAO FROM REGIAO WHERE CDREGIAO = :P_X")};
    QVERIFY(!manual->Params().FindParam(QStringLiteral("P_X")));
    // Created by hand, the parameter is bound by its name when the query opens.
    manual->Params().CreateParam(QStringLiteral("P_X"))->SetAsString(QStringLiteral("001"));
    manual->Open();
    QCOMPARE(codes(manual->Query(), QStringLiteral("CDREGIAO")),
             QStringList{QStringLiteral("001")});
}

void tst_ADOIBQuery::clearedParameterIsNullAndEmptyTextIsNot()
{
    auto *q = new TADOIBQuery(m_owner.get());
    q->SQL() = QStringList{
        QStringLiteral("SELECT CDREGIAO FROM REGIAO WHERE (:P_V IS NULL AND CDREGIAO = '001')"),
        QStringLiteral("   OR (:P_V = '' AND CDREGIAO = '002') ORDER BY CDREGIAO")};
    // Bound as NULL, the first condition is true and P_V = '' is unknown, so only region 001 comes
    // back.
    q->ParamByName(QStringLiteral("P_V"))->Clear();
    q->Open();
    QCOMPARE(codes(q->Query(), QStringLiteral("CDREGIAO")), QStringList{QStringLiteral("001")});
    q->Close();
    // Even a null QString counts as a text here: it is bound as '', which SQLite keeps apart from
    // NULL, and the second condition picks 002.
    q->ParamByName(QStringLiteral("P_V"))->SetAsString(QString());
    q->Open();
    QCOMPARE(codes(q->Query(), QStringLiteral("CDREGIAO")), QStringList{QStringLiteral("002")});
}

void tst_ADOIBQuery::failuresCarryTheDriversTextAndLeaveTheQueryClosed_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    QTest::newRow("unknown table")
        << "SELECT CDREGIAO FROM REGIOES" << QString() << "no such table";
    QTest::newRow("syntax") << "SELEC CDREGIAO FROM REGIAO" << QString() << "syntax error";
    // The column exists in the table but is not selected, so the failure comes from binding the
    // field and not from the driver.
    QTest::newRow("persistent field without column") << "SELECT CDREGIAO FROM REGIAO"
                                                     << "NMREGIAO"
                                                     << "qryTeste: campo 'NMREGIAO' não encontrado";
    QTest::newRow("no text") << "" << QString() << "não tem texto SQL";
}

void tst_ADOIBQuery::failuresCarryTheDriversTextAndLeaveTheQueryClosed()
{
    QFETCH(QString, sql);
    QFETCH(QString, field);
    QFETCH(QString, expected);

    auto *q = new TADOIBQuery(m_owner.get());
    q->setObjectName(QStringLiteral("qryTeste"));
    // The row without text leaves SQL() untouched, so Open meets a query that was given no text at
    // all.
    if (!sql.isEmpty())
        q->SQL() = QStringList{sql};
    if (!field.isEmpty()) {
        // The field is attached before Open, because fields are matched to the columns while the
        // query opens.
        auto *f = new TADOIBStringField(m_owner.get());
        f->SetFieldName(field);
        f->SetDataSet(q->Query());
    }
    try {
        q->Open();
        QFAIL("the query opened");
    } catch (const Exception &e) {
        QVERIFY2(e.Message().contains(expected, Qt::CaseInsensitive), qPrintable(e.Message()));
        // The component's name leads the message whether the driver or the query itself found the
        // fault.
        QVERIFY2(e.Message().startsWith(QLatin1String("qryTeste")), qPrintable(e.Message()));
    }
    QVERIFY(!q->Active());
    // A failed Open must leave no rows behind either.
    QCOMPARE(q->Query()->RecordCount(), 0);
}

void tst_ADOIBQuery::rowsAreThoseOfTheMomentOfOpen()
{
    auto *q = new TADOIBQuery(m_owner.get());
    q->SQL() = QStringList{QStringLiteral("SELECT CDREGIAO FROM REGIAO ORDER BY CDREGIAO")};
    q->Open();
    QCOMPARE(q->Query()->RecordCount(), 3);

    // Written over the query's own connection, so the row is there for any statement run from now
    // on.
    exec(dtmDBGeral->database(),
         QStringLiteral("INSERT INTO REGIAO VALUES ('004', 'Região Nordeste')"));
    q->Open(); // already open: nothing is fetched
    QCOMPARE(q->Query()->RecordCount(), 3);
    // The last row is still 003: the rows were fetched whole before the insert, and moving through
    // them does not go back to the database.
    q->Query()->Last();
    QCOMPARE(q->Query()->FieldByName(QStringLiteral("CDREGIAO"))->AsString(),
             QStringLiteral("003"));

    // Only a real reopening brings in 004.
    q->Close();
    q->Open();
    QCOMPARE(codes(q->Query(), QStringLiteral("CDREGIAO")),
             (QStringList{QStringLiteral("001"), QStringLiteral("002"), QStringLiteral("003"),
                          QStringLiteral("004")}));
}

void tst_ADOIBQuery::persistentFieldsBindByNameInAnyLetterCase()
{
    auto *q = new TADOIBQuery(m_owner.get());
    // Table and columns are in lower case here while the field asks for NMREGIAO.
    q->SQL() = QStringList{QStringLiteral("SELECT cdregiao, nmregiao FROM regiao ORDER BY 1")};
    auto *name = new TADOIBStringField(m_owner.get());
    name->SetFieldName(QStringLiteral("NMREGIAO"));
    name->SetDataSet(q->Query());
    q->Open();
    // Two columns are selected, but once a field is attached beforehand none is created for the
    // others.
    QCOMPARE(q->Query()->FieldCount(), 1);
    QCOMPARE(name->AsString(), QStringLiteral("Região Sul"));
    q->Query()->Last();
    // The last region is 003, whose name is NULL; IsNull tells what the empty text below cannot.
    QVERIFY(name->IsNull());
    QCOMPARE(name->AsString(), QString());
}

void tst_ADOIBQuery::maxRecordsLimitsTheRows()
{
    auto *q = new TADOIBQuery(m_owner.get());
    q->SQL() = QStringList{QStringLiteral("SELECT CDREGIAO FROM REGIAO ORDER BY CDREGIAO")};
    // The limit is set before Open, since that is when the rows are fetched. The ORDER BY settles
    // which two of the three remain.
    q->SetADOMaxRecords(2);
    q->Open();
    QCOMPARE(codes(q->Query(), QStringLiteral("CDREGIAO")),
             (QStringList{QStringLiteral("001"), QStringLiteral("002")}));
}

void tst_ADOIBQuery::nvlstrIsRegisteredOnSqlite()
{
    auto *q = new TADOIBQuery(m_owner.get());
    // SQLite has no function of this name, so the statement runs only if the connection registered
    // one.
    q->SQL() = QStringList{
        QStringLiteral("SELECT CDREGIAO, NVLSTR(NMREGIAO, 'sem nome') AS NOME FROM REGIAO"),
        QStringLiteral("ORDER BY CDREGIAO")};
    q->Open();
    QCOMPARE(codes(q->Query(), QStringLiteral("NOME")),
             (QStringList{QStringLiteral("Região Sul"), QStringLiteral("Região Sudeste"),
                          QStringLiteral("sem nome")}));
}

void tst_ADOIBQuery::textColumnsHoldEveryKindAsText_data()
{
    QTest::addColumn<QString>("value"); // an SQL literal
    QTest::addColumn<bool>("null");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty text is not Null") << "''" << false << "";
    QTest::newRow("Null") << "NULL" << true << "";
    // The column is a VARCHAR, which in SQLite turns 12 and 1.5 into text as they are stored.
    QTest::newRow("integer") << "12" << false << "12";
    QTest::newRow("real") << "1.5" << false << "1.5";
    QTest::newRow("accented") << "'Região'" << false << "Região";
    // A blob is not converted when stored, so this row makes the query read an empty value of
    // another kind, which must not come out as Null.
    QTest::newRow("empty blob") << "X''" << false << "";
}

void tst_ADOIBQuery::textColumnsHoldEveryKindAsText()
{
    QFETCH(QString, value);
    QFETCH(bool, null);
    QFETCH(QString, text);

    // The value is spliced in as SQL, not bound, so that NULL and X'' reach the table as what they
    // are. Code 009 does not clash with the three regions.
    exec(dtmDBGeral->database(),
         QStringLiteral("INSERT INTO REGIAO VALUES ('009', %1)").arg(value));
    auto *q = new TADOIBQuery(m_owner.get());
    q->SQL() = QStringList{QStringLiteral("SELECT NMREGIAO FROM REGIAO WHERE CDREGIAO = '009'")};
    q->Open();
    TField *name = q->Query()->FieldByName(QStringLiteral("NMREGIAO"));
    // The type must be text in the Null row as well, where the value gives no hint of it.
    QCOMPARE(name->DataType(), TFieldType::ftString);
    QCOMPARE(name->IsNull(), null);
    QCOMPARE(name->AsString(), text);
}

void tst_ADOIBQuery::reopeningFollowsTheTextTheValuesAndTheConnection()
{
    auto *q = new TADOIBQuery(m_owner.get());
    // The condition is kept as a line of its own so that it can be replaced below without touching
    // the first.
    q->SQL() = QStringList{QStringLiteral("SELECT CDREGIAO FROM REGIAO"),
                           QStringLiteral("WHERE CDREGIAO >= :P_DE ORDER BY CDREGIAO")};
    q->ParamByName(QStringLiteral("P_DE"))->SetAsString(QStringLiteral("002"));
    q->Open();
    QCOMPARE(codes(q->Query(), QStringLiteral("CDREGIAO")),
             (QStringList{QStringLiteral("002"), QStringLiteral("003")}));

    // A new value, then a value cleared: each open binds what the parameters hold now.
    q->Close();
    q->ParamByName(QStringLiteral("P_DE"))->SetAsString(QStringLiteral("003"));
    q->Open();
    QCOMPARE(codes(q->Query(), QStringLiteral("CDREGIAO")), QStringList{QStringLiteral("003")});
    q->Close();
    q->ParamByName(QStringLiteral("P_DE"))->Clear();
    q->Open();
    // A comparison with NULL is true for no row, so the query opens with an empty result and
    // without a failure.
    QCOMPARE(codes(q->Query(), QStringLiteral("CDREGIAO")), QStringList());

    // A line changed in place runs the new text.
    q->Close();
    q->ParamByName(QStringLiteral("P_DE"))->SetAsString(QStringLiteral("001"));
    // Parameter and value stay the same and only the direction changes, so the reversed order
    // proves that the new text ran.
    q->SQL()[1] = QStringLiteral("WHERE CDREGIAO >= :P_DE ORDER BY CDREGIAO DESC");
    q->Open();
    QCOMPARE(codes(q->Query(), QStringLiteral("CDREGIAO")),
             (QStringList{QStringLiteral("003"), QStringLiteral("002"), QStringLiteral("001")}));

    // What the query keeps between opens does not stop the connection from closing, and a
    // new connection runs the text anew.
    QSqlDatabase db = dtmDBGeral->database();
    dtmDBGeral->Close();
    // db is a second handle to the same connection and so shows its state after the close.
    QVERIFY(!db.isOpen());
    // The query is still open at this moment; a statement it held on to would make SQLite refuse
    // to close and leave an error here.
    QVERIFY2(!db.lastError().isValid(), qPrintable(db.lastError().text()));
    // Nobody reopens dtmDBGeral by hand: Open does it, and the parameter still holds 001, so the
    // same three rows return.
    q->Close();
    q->Open();
    QCOMPARE(codes(q->Query(), QStringLiteral("CDREGIAO")),
             (QStringList{QStringLiteral("003"), QStringLiteral("002"), QStringLiteral("001")}));
}

QTEST_GUILESS_MAIN(tst_ADOIBQuery)
#include "tst_adoibquery.moc"
