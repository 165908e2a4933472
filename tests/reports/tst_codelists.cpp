// Code lists of any length on every backend: the shipped report definition and the server's
// list arguments, reached through the screen, give the rows that the INSTR text form gives
// for the same list on the small demo data (searched on SQLite, where a text has no length
// limit). Lists of no code, one code, 5,000 codes (far over 4,000 characters) and every code.
#include "common/screenactions.h"

#include "appserver/appserverfixture.h"
#include "platform/core/sysutils.h"
#include "platform/db/codelisttables.h"
#include "platform/db/dbgeral.h"
#include "platform/db/params.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QDir>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

using appserverfixture::AppServerProcess;

namespace {

// The small demo data as SQLite holds it: the same rows as every backend's fixture.
QStringList reference(const QString &sql, const QVariantList &values = {})
{
    // Gives the first column of each row, trimmed and sorted. The rows read from the backends are
    // treated the same way, so two results compare equal whatever their row order or padding.
    QStringList result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reference");
        db.setDatabaseName(testsupport::demoDatabase());
        // qFatal ends the whole program here: without the reference rows none of the comparisons
        // would mean anything.
        if (!db.open())
            qFatal("cannot open the demo database: %s", qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        if (!q.prepare(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        // Values bind by position from 0, so a query with two question marks needs two values even
        // when both are the same list.
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (!q.exec())
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        while (q.next())
            result.append(q.value(0).toString().trimmed());
    }
    // Qt wants no QSqlDatabase or QSqlQuery of a connection alive when it is removed. The inner
    // block has destroyed both by now, which also lets the next call reuse the name.
    QSqlDatabase::removeDatabase("reference");
    result.sort();
    return result;
}

QString listText(const QStringList &codes)
{
    // "0001" and "0002" become "_0001_0002_". The outer underscores let a search for "_0001_" find
    // whole codes only, at the ends of the list too. No codes give an empty text, not "__".
    return codes.isEmpty() ? QString() : "_" + codes.join('_') + "_";
}

// "one": the first code that gives rows; "5000": every other code, then codes of no row up
// to 5,000; "every": all of them.
QStringList sizedList(const QString &size, const QStringList &all,
                      const std::function<bool(const QStringList &)> &givesRows)
{
    if (size == "every")
        return all;
    // Codes are tried one at a time in sorted order. Taking simply the first code could give a
    // list without rows, and the callers refuse an empty expectation.
    if (size == "one") {
        for (const QString &code : all)
            if (givesRows({code}))
                return {code};
        qFatal("no code gives rows");
    }
    // Taking every other code leaves some real codes out, so a backend that ignored the list and
    // returned everything would not match.
    QStringList codes;
    for (int i = 0; i < all.size(); i += 2)
        codes.append(all.at(i));
    // The fillers run Z000000, Z000001 and so on. With 25 real codes taken, 4,975 fillers follow,
    // the last being Z004974. If 5,000 or more codes are already there, none is added.
    for (int i = 0; codes.size() < 5000; ++i)
        codes.append(QString("Z%1").arg(i, 6, 10, QChar('0')));
    return codes;
}

// One list criterion of the screen with the reference queries that say what it must select. The
// test rows carry only its index in reportCriteria.
struct ReportCriterion
{
    // The name ScreenProbe::setList() takes, also used in the row names.
    const char *list;
    const char *radio;
    const char *codesSql; // every code the picker offers
    const char *matchSql; // the AFs of a list in the INSTR form
};

// Each matchSql must keep exactly one question mark and one result column: it runs alone with the
// list bound once, and it is also nested as "NRAF IN (...)" for the summary report. The subgroup
// query uses EXISTS so that an AF with several matching products still counts once.
const ReportCriterion reportCriteria[] = {
    {"Regiao", "rbtListaRegiao", "SELECT CDREGIAO FROM REGIAO",
     "SELECT AF.NRAF FROM AF JOIN FILIAL FI ON FI.CDFILIAL = AF.CDFILIAL "
     "WHERE INSTR(?, '_' || FI.CDREGIAO || '_') > 0"},
    {"Filial", "rbtListaFilial", "SELECT CDFILIAL FROM FILIAL",
     "SELECT NRAF FROM AF WHERE INSTR(?, '_' || CDFILIAL || '_') > 0"},
    {"Comprador", "rbtListaComprador", "SELECT CDOPERADOR FROM COMPRADOR",
     "SELECT NRAF FROM AF WHERE INSTR(?, '_' || CDOPERADOR || '_') > 0"},
    {"Fornecedor", "rbtListaFornecedor", "SELECT CDFORNECED FROM FORNECEDOR",
     "SELECT NRAF FROM AF WHERE INSTR(?, '_' || CDFORNECED || '_') > 0"},
    {"SubGrupo", "rbtLSubGrup", "SELECT CDSUBGRPROD FROM SUBGRUPPROD",
     "SELECT NRAF FROM AF WHERE EXISTS (SELECT 1 FROM AFPRODUTO AFS JOIN PRODUTO PS ON "
     "PS.CDPRODUTO = AFS.CDPRODUTO WHERE AFS.NRAF = AF.NRAF "
     "AND INSTR(?, '_' || PS.CDSUBGRPROD || '_') > 0)"},
    {"Apuracao", "rbtListaApur", "SELECT NRAPURPREC FROM APURPREC",
     "SELECT NRAF FROM AF WHERE INSTR(?, '_' || NRAPURPREC || '_') > 0"},
};

// These names go to testsupport::backendDatabase(), and the tests that loop over them get a full
// set of rows for each.
const char *const backends[] = {"sqlite", "firebird", "postgres"};

} // namespace

// Three routes to the same code lists are tested: shipped reports run through the screen,
// CodeListTables called directly on a connection, and calls to a server process. For reports and
// server calls the expected rows come from reference(), which works on the SQLite demo data
// whatever backend the row names. What a test opens is kept in the members below and released by
// cleanup().
class tst_CodeLists : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Set only by the tests that need a server process; otherwise it stays null.
    std::unique_ptr<AppServerProcess> server;
    vcl::ScriptedInteraction *script = nullptr;
    TfrmRelacFornAF *screen = nullptr;

    // Builds from the bottom up: backend settings, fixture, server if wanted, script, screen. The
    // server is started from the fixture and must be there before the screen opens.
    void openOn(const QString &backend, bool withServer)
    {
        QString why;
        QMap<QString, QVariant> settings = testsupport::backendDatabase(backend, &why);
        QPA_REQUIRE_BACKEND(settings, why);
        // Points the screen at the report definitions of the source tree, the same folder that
        // definitionRows() loads from.
        settings["reports/folder"] = QDir(testsupport::sourceDir()).filePath("reports");
        suite = std::make_unique<testsupport::SuiteFixture>(settings);
        if (withServer) {
            QString failure;
            server = appserverfixture::serveSuite(*suite, &failure);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        script = &vcl::ScriptedInteraction::install();
        screen = screentest::open();
        QVERIFY(screen);
    }

    // The values of column of a shipped definition with the screen as it stands; list, when
    // given, replaces what the screen put into parameter name.
    QStringList definitionRows(const QString &file, const QString &column, const QString &name,
                               const std::optional<QString> &list)
    {
        const ReportDefinition definition = ReportDefinition::load(
            QDir(testsupport::sourceDir()).filePath("reports/QPA314/" + file));
        TParams params;
        // The screen fills the parameters first and the test's list goes in afterwards; the other
        // way round the screen's own value would replace it.
        screen->rpddPadrao->PrepareParams(definition, params);
        // An empty text still counts as given. The "no code" rows depend on this: they pass
        // QString(), which really replaces the list, while an absent optional leaves what the
        // screen prepared.
        if (list)
            params.ParamByName(name)->SetAsVariant(*list);
        ReportData data;
        try {
            data = screen->rpddPadrao->RunQuery(definition, params);
        } catch (const Exception &e) {
            // An error becomes a row of its own, so it cannot pass for an empty result where no
            // rows are expected.
            qWarning("%s", qPrintable(e.Message()));
            return {QStringLiteral("failed")};
        }
        // indexOf() gives -1 for a column that is not in the result, and value(-1) then gives an
        // empty text per row, so the rows differ from the expected ones instead of the program
        // crashing.
        const qsizetype c = data.columns.indexOf(column);
        QStringList rows;
        for (const QVariantList &row : data.rows)
            rows.append(row.value(c).toString().trimmed());
        rows.sort();
        return rows;
    }

    // The AF numbers of the shipped report of AFs.
    QStringList reportRows(const QString &name = {}, const std::optional<QString> &list = {})
    {
        return definitionRows("fornecedores_af.json", "AF", name, list);
    }

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    void cleanup()
    {
        // Taken down in the reverse order of openOn(): the screen, then the server, then the
        // fixture they were both started from.
        screentest::closeAll();
        server.reset();
        suite.reset();
    }

    // Three backends, six criteria and three sizes make 54 rows.
    void reportMatchesTheListOfAnyLength_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<int>("criterion");
        QTest::addColumn<QString>("size");
        for (const char *backend : backends)
            for (int c = 0; c < int(std::size(reportCriteria)); ++c)
                for (const char *size : {"one", "5000", "every"})
                    QTest::addRow("%s: %s: %s codes", backend, reportCriteria[c].list, size)
                        << QString(backend) << c << QString(size);
    }
    void reportMatchesTheListOfAnyLength()
    {
        QFETCH(QString, backend);
        QFETCH(int, criterion);
        QFETCH(QString, size);
        const ReportCriterion &c = reportCriteria[criterion];
        const auto instr = [&c](const QStringList &codes) {
            return reference(c.matchSql, {listText(codes)});
        };
        // The codes and the expected rows are worked out from the reference data before the
        // backend is opened, so the backend under test has no part in its own expectation.
        const QStringList codes = sizedList(
            size, reference(c.codesSql), [&](const QStringList &l) { return !instr(l).isEmpty(); });
        const QString list = listText(codes);
        // Guards the purpose of the row: if the list ever became shorter than this, the test would
        // still pass but no longer cover long texts.
        if (size == "5000")
            QVERIFY(list.size() > 4000);
        const QStringList expected = instr(codes);
        // Without this, a report that returned nothing could match an expectation of nothing.
        QVERIFY(!expected.isEmpty());

        openOn(backend, false);
        // The criterion has to be on "list" for the codes to count. reportRows() then gets no list
        // of its own, so the report sees what the screen made of these two steps.
        screenactions::apply(screen, {QString("click:") + c.radio});
        ScreenProbe::setList(screen, c.list, list);
        QCOMPARE(reportRows(), expected);
        // The summary by supplier: the suppliers of those AFs.
        QCOMPARE(
            definitionRows("resumo_situacao.json", "CDFORNECED", {}, {}),
            reference(
                QString("SELECT DISTINCT CDFORNECED FROM AF WHERE NRAF IN (%1)").arg(c.matchSql),
                {list}));
        QVERIFY(script->errors.isEmpty());
    }

    // Lists that the screen's checks never let through on their own: no code at all, and
    // codes that look like SQL.
    void reportTakesEveryListAsData_data()
    {
        // Each row names a plain list, sameAs, that must select the same AFs as the odd one under
        // test.
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("sameAs");
        for (const char *backend : backends) {
            QTest::addRow("%s: no code", backend) << QString(backend) << QString() << QString();
            // Split at the underscores this gives 0001, then four pieces that are no branch code,
            // then 0003. One of the pieces is 0002 with a quote after it, so branch 0002 must not
            // appear.
            QTest::addRow("%s: quote, semicolon, keywords", backend)
                << QString(backend) << QString("_0001_0002'_;_' OR '1'='1_DROP TABLE AF;_0003_")
                << QString("_0001_0003_");
            QTest::addRow("%s: letters beyond ASCII", backend)
                << QString(backend) << QString::fromUtf8("_0001_São Paulo_Ünïcødé€_0003_")
                << QString("_0001_0003_");
            QTest::addRow("%s: all", backend) << QString(backend) << QString("T") << QString("T");
        }
    }
    void reportTakesEveryListAsData()
    {
        QFETCH(QString, backend);
        QFETCH(QString, list);
        QFETCH(QString, sameAs);
        // "T" stands for all and needs a query of its own, since INSTR would look for the codes
        // inside the letter T and find none.
        const QStringList expected =
            sameAs == "T"
                ? reference("SELECT NRAF FROM AF")
                : reference("SELECT NRAF FROM AF WHERE INSTR(?, '_' || CDFILIAL || '_') > 0",
                            {sameAs});
        // Only the row without codes may expect nothing; in the others an empty expectation would
        // prove nothing.
        QVERIFY(sameAs.isEmpty() ? expected.isEmpty() : !expected.isEmpty());
        openOn(backend, false);
        // One valid branch is picked so that the screen is in the list state. reportRows() then
        // replaces that pick through the parameter L_CDFILIAL.
        screenactions::apply(screen, {"click:rbtListaFilial", "list:Filial=_0001_"});
        QCOMPARE(reportRows("L_CDFILIAL", list), expected);
        // the text that looked like SQL did nothing to the database
        QCOMPARE(reportRows("L_CDFILIAL", QString("T")), reference("SELECT NRAF FROM AF"));
    }

    // The code-list tables under every shape of query an author may write, on every backend:
    // they hold the list's codes as a set (no repeat, no blank, none over 100 characters),
    // the NULL row for all and nothing for an empty list.
    void listTablesAnswerEveryQueryShape_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("list");
        // One character over the limit of 100, beside a valid code, so only 0001 may remain in the
        // table.
        QString tooLong = "_0001_" + QString(101, 'X') + "_";
        QString many;
        // Gives _0000_0001 up to _4999 and the closing underscore: 5 characters for each of 5,000
        // codes plus one, 25,001 in all. Real branch codes such as 0001 are among them.
        for (int i = 0; i < 5000; ++i)
            many += QString("_%1").arg(i, 4, 10, QChar('0'));
        many += "_";
        for (const char *backend : backends) {
            const auto row = [backend](const char *name, const QString &list) {
                QTest::addRow("%s: %s", backend, name) << QString(backend) << list;
            };
            row("all", "T");
            row("empty", "");
            row("one", "_0002_");
            row("quote, semicolon, keywords", "_0001_0002'_;_' OR '1'='1_DROP TABLE AF;_0003_");
            // Splits into 0003, a space, 0001, 0003, a tab and 0001. Without blanks and repeats,
            // the set is 0001 and 0003.
            row("repeats and blanks", "__0003_ _0001_0003__\t_0001_");
            // U+FF21 sorts after U+1F600 in UTF-16, before it in UTF-8
            row("beyond ASCII", QString::fromUtf8("_0004_S\u00e3o_\U0001F600_\uFF21_0002_"));
            row("over 100 characters", tooLong);
            row("5,000 codes", many);
        }
    }
    void listTablesAnswerEveryQueryShape()
    {
        QFETCH(QString, backend);
        QFETCH(QString, list);
        QString why;
        QMap<QString, QVariant> settings = testsupport::backendDatabase(backend, &why);
        QPA_REQUIRE_BACKEND(settings, why);
        suite = std::make_unique<testsupport::SuiteFixture>(settings);

        QStringList codes; // the set, as the test reads the list
        // "T" is no code, so it leaves the set empty; the table then holds the NULL row alone.
        if (list != "T")
            for (const QString &code : list.split('_', Qt::SkipEmptyParts))
                if (!code.trimmed().isEmpty() && code.size() <= 100 && !codes.contains(code))
                    codes.append(code);
        codes.sort();
        const QStringList branches = reference("SELECT CDFILIAL FROM FILIAL");
        // The branches named in the list. Codes that are no branch drop out here but stay in
        // codes, which the "every row" shape needs.
        QStringList matching;
        for (const QString &b : branches)
            if (codes.contains(b))
                matching.append(b);
        QStringList others = branches;
        others.removeIf([&](const QString &b) { return matching.contains(b); });
        // Must name the same codes as the text given to L_CDFILIAL1 further down, because "both"
        // is worked out from it.
        const QStringList second = {"0001", "0002"};
        QStringList both = matching;
        both.removeIf([&](const QString &b) { return !second.contains(b); });
        QStringList scanned = codes;
        if (list == "T")
            scanned.prepend("<null>");

        // Only "exists" looks for the NULL row itself. In the other shapes a comparison with NULL
        // is not true, so for "T" the shapes "in", "join" and "two lists" give no branch and "not
        // exists" gives every branch.
        const struct
        {
            const char *name;
            const char *sql;
            QStringList expected;
        } shapes[] = {
            {"exists",
             "SELECT F.CDFILIAL FROM FILIAL F WHERE EXISTS (SELECT 1 FROM "
             "LISTA_L_CDFILIAL WHERE CODIGO IS NULL) OR EXISTS (SELECT 1 FROM "
             "LISTA_L_CDFILIAL L WHERE L.CODIGO = F.CDFILIAL)",
             list == "T" ? branches : matching},
            {"in",
             "SELECT CDFILIAL FROM FILIAL WHERE CDFILIAL IN (SELECT CODIGO FROM "
             "LISTA_L_CDFILIAL)",
             matching},
            {"join",
             "SELECT F.CDFILIAL FROM LISTA_L_CDFILIAL L JOIN FILIAL F ON F.CDFILIAL = "
             "L.CODIGO",
             matching},
            {"not exists",
             "SELECT F.CDFILIAL FROM FILIAL F WHERE NOT EXISTS (SELECT 1 FROM "
             "LISTA_L_CDFILIAL L WHERE F.CDFILIAL = L.CODIGO)",
             others},
            {"two lists",
             "SELECT F.CDFILIAL FROM FILIAL F WHERE EXISTS (SELECT 1 FROM "
             "LISTA_L_CDFILIAL L WHERE L.CODIGO = F.CDFILIAL) AND EXISTS (SELECT 1 "
             "FROM LISTA_L_CDFILIAL1 L WHERE L.CODIGO = F.CDFILIAL)",
             both},
            {"every row", "SELECT CODIGO FROM LISTA_L_CDFILIAL", scanned},
        };
        QSqlDatabase db = TdtmDBGeral::openSuiteDatabase("lists");
        {
            // A failed query becomes a single row that starts with "failed", which the check after
            // the rollback relies on. NULL gets a visible mark, since as plain text it would look
            // like an empty code.
            const auto rows = [&db](const char *sql) {
                QSqlQuery q(db);
                QStringList result;
                if (!q.exec(sql))
                    return QStringList{"failed: " + q.lastError().text()};
                while (q.next())
                    result.append(q.value(0).isNull() ? QString("<null>")
                                                      : q.value(0).toString().trimmed());
                result.sort();
                return result;
            };
            // The codes last no longer than the transaction, so filling the tables and all reads
            // of them stay inside this one.
            QVERIFY(db.transaction());
            TParams params;
            // The table's name is the parameter's name with LISTA_ before it: L_CDFILIAL is read
            // through LISTA_L_CDFILIAL.
            params.CreateParam("L_CDFILIAL")->SetAsVariant(list);
            params.CreateParam("L_CDFILIAL1")->SetAsVariant("_0002_0001_");
            // The text need not be a working query here; naming the two tables is enough for them
            // to be filled from the parameters.
            CodeListTables::expand(db, "LISTA_L_CDFILIAL LISTA_L_CDFILIAL1", params);
            for (const auto &shape : shapes)
                QCOMPARE(rows(shape.sql), shape.expected);
            // The same codes given as a list of codes, as the server gives them.
            CodeListTables::fill(db, "LISTA_L_CDFILIAL", CodeListTables::codes(list), list == "T");
            // Only the first table was filled again. LISTA_L_CDFILIAL1 still holds the codes from
            // expand(), so "two lists" keeps its expected rows.
            for (const auto &shape : shapes)
                QCOMPARE(rows(shape.sql), shape.expected);
            db.rollback();
            // The next transaction sees none of them (on PostgreSQL not even the table).
            QVERIFY(db.transaction());
            const QStringList after = rows("SELECT CODIGO FROM LISTA_L_CDFILIAL");
            QVERIFY2(after.isEmpty() || (after.size() == 1 && after.first().startsWith("failed")),
                     qPrintable(after.join(',')));
            // Also ends the transaction that PostgreSQL marks as aborted once a query in it has
            // failed.
            db.rollback();
        }
        // The handle has to let go of the connection before removeDatabase(); the queries went
        // with the block above.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("lists");
    }

    // A table of the database under a list's name would be hidden by the list's table (on
    // Firebird, the list would be written into it): the run is refused, the table untouched.
    void aTableOfTheDatabaseUnderAListsNameIsRefused_data()
    {
        QTest::addColumn<QString>("backend");
        for (const char *backend : backends)
            QTest::newRow(backend) << QString(backend);
    }
    void aTableOfTheDatabaseUnderAListsNameIsRefused()
    {
        QFETCH(QString, backend);
        QString why;
        QMap<QString, QVariant> settings = testsupport::backendDatabase(backend, &why);
        QPA_REQUIRE_BACKEND(settings, why);
        suite = std::make_unique<testsupport::SuiteFixture>(settings);
        // a name of this run's own: the servers' databases serve other tests meanwhile
        const QString name = QString("P_SOMBRA%1").arg(QCoreApplication::applicationPid());
        // With process 4321 the parameter is P_SOMBRA4321 and the table LISTA_P_SOMBRA4321,
        // exactly the name the list's own table would take.
        const QString table = "LISTA_" + name;
        QSqlDatabase db = TdtmDBGeral::openSuiteDatabase("shadowed");
        {
            QSqlQuery q(db);
            // The table and its row are written before the transaction begins, so the rollback
            // further down cannot undo them.
            QVERIFY2(q.exec("CREATE TABLE " + table + " (CODIGO VARCHAR(100))"),
                     qPrintable(q.lastError().text()));
            QVERIFY2(q.exec("INSERT INTO " + table + " (CODIGO) VALUES ('proprio')"),
                     qPrintable(q.lastError().text()));
            QVERIFY(db.transaction());
            TParams params;
            params.CreateParam(name)->SetAsVariant("_0001_");
            // Stays empty if expand() throws nothing, and then the comparison with the expected
            // message fails.
            QString refusal;
            try {
                CodeListTables::expand(db, "SELECT CODIGO FROM " + table, params);
            } catch (const Exception &e) {
                refusal = e.Message();
            }
            db.rollback();
            QSqlQuery rows(db);
            QVERIFY(rows.exec("SELECT CODIGO FROM " + table));
            QStringList kept;
            while (rows.next())
                kept << rows.value(0).toString().trimmed();
            // Dropped before the two comparisons: a failing QCOMPARE leaves the function at once,
            // and the table would stay behind in a server's database.
            QVERIFY(q.exec("DROP TABLE " + table));
            QCOMPARE(refusal, QString("o banco de dados tem uma tabela própria %1, que a tabela da "
                                      "lista de códigos %2 esconderia; dê outro nome a uma delas")
                                  .arg(table, name));
            QCOMPARE(kept, QStringList{"proprio"});
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("shadowed");
    }

    // SQLite compares by the affinities and collations of both sides: its code-list table
    // must give what a stored table of the same codes gives, numbers and collations included.
    void sqliteListTableComparesAsAStoredTable_data()
    {
        QTest::addColumn<QString>("sql"); // {T}: the table
        // Against an integer column the texts compare as numbers, so 7, 07 and 7.0 all join with N
        // = 7, and 0001 joins with 1.
        QTest::addRow("a column of integers")
            << "SELECT L.CODIGO || '=' || N FROM NUMS JOIN {T} L ON L.CODIGO = NUMS.N";
        QTest::addRow("integers on the left")
            << "SELECT N FROM NUMS WHERE EXISTS (SELECT 1 FROM {T} L WHERE NUMS.N = L.CODIGO)";
        QTest::addRow("values of no affinity")
            << "SELECT V FROM (SELECT 7 AS V UNION ALL SELECT 7.0 UNION ALL SELECT '07' UNION "
               "ALL SELECT NULL UNION ALL SELECT X'37' UNION ALL SELECT 'abc') "
               "WHERE V IN (SELECT CODIGO FROM {T})";
        QTest::addRow("texts") << "SELECT T FROM TEXTS WHERE EXISTS (SELECT 1 FROM {T} L WHERE "
                                  "L.CODIGO = TEXTS.T)";
        QTest::addRow("no case") << "SELECT T FROM TEXTS WHERE EXISTS (SELECT 1 FROM {T} L WHERE "
                                    "L.CODIGO = TEXTS.T COLLATE NOCASE)";
        QTest::addRow("no case of the column")
            << "SELECT T FROM TEXTS WHERE EXISTS (SELECT 1 FROM {T} L WHERE TEXTS.C = L.CODIGO)";
        // Codes compare as texts here, not as numbers: 7.0, 8 and ABC lie inside the range, while
        // 7 itself does not, as it is not greater than '7'.
        QTest::addRow("a range") << "SELECT CODIGO FROM {T} WHERE CODIGO > '7' AND CODIGO < 'b'";
        QTest::addRow("a pattern") << "SELECT CODIGO FROM {T} WHERE CODIGO LIKE 'a%'";
        QTest::addRow("in a list") << "SELECT CODIGO FROM {T} WHERE CODIGO IN ('abc', '7', 7)";
        QTest::addRow("a join") << "SELECT T FROM TEXTS JOIN {T} L ON L.CODIGO = TEXTS.T";
        QTest::addRow("a join with no case")
            << "SELECT L.CODIGO || '=' || C FROM TEXTS JOIN {T} L ON TEXTS.C = L.CODIGO";
    }
    // Each query runs twice, once on an ordinary table and once on the code-list table, with the
    // same codes in both. SQLite itself supplies the expectation, so no row has to spell out its
    // comparison rules.
    void sqliteListTableComparesAsAStoredTable()
    {
        QFETCH(QString, sql);
        suite = std::make_unique<testsupport::SuiteFixture>();
        // Chosen to tell the rules apart: one number in four spellings, one word in two cases, a
        // letter beyond ASCII and a code with leading zeros.
        const QStringList codes = {"07", "7", "7.0", " 7", "8", "abc", "ABC", "a\u00e7a", "0001"};
        QSqlDatabase db = TdtmDBGeral::openSuiteDatabase("stored");
        {
            QSqlQuery q(db);
            const auto rows = [&q](const QString &text) {
                QStringList result;
                if (!q.exec(text))
                    return QStringList{"failed: " + q.lastError().text()};
                // The type name is part of the row, so an integer 7 and a text 7 count as
                // different results.
                while (q.next())
                    result.append(q.value(0).isNull()
                                      ? QString("<null>")
                                      : q.value(0).toString() + "/" + q.value(0).typeName());
                result.sort();
                return result;
            };
            for (const char *setup :
                 {"CREATE TEMP TABLE NUMS (N INTEGER)",
                  "INSERT INTO NUMS VALUES (7), (8), (1), (70), (NULL)",
                  "CREATE TEMP TABLE TEXTS (T VARCHAR(10), C VARCHAR(10) COLLATE NOCASE)",
                  "INSERT INTO TEXTS VALUES ('abc', 'abc'), ('Abc', 'Abc'), ('7', '7'), "
                  "('07', '07'), ('x', 'x'), ('A\u00c7A', 'A\u00c7A')",
                  "CREATE TEMP TABLE STORED (CODIGO VARCHAR(100))"})
                QVERIFY2(q.exec(setup), qPrintable(q.lastError().text()));
            for (const QString &code : codes) {
                QVERIFY(q.prepare("INSERT INTO STORED VALUES (?)"));
                q.addBindValue(code);
                QVERIFY(q.exec());
            }
            QVERIFY(db.transaction());
            CodeListTables::fill(db, "LISTA_L_CDFILIAL", codes);
            const QStringList expected = rows(QString(sql).replace("{T}", "temp.STORED"));
            // Makes sure that the query works on the stored table and finds something; two equal
            // failures or two empty results would otherwise look like agreement.
            QVERIFY(!expected.isEmpty() && !expected.first().startsWith("failed"));
            QCOMPARE(rows(QString(sql).replace("{T}", "LISTA_L_CDFILIAL")), expected);
            db.rollback();
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("stored");
    }

    // Each SQLite connection reads its own codes under the same name, and a fill replaces
    // the codes under a query that is still reading the earlier ones.
    void sqliteListTablesBelongToTheirConnection()
    {
        suite = std::make_unique<testsupport::SuiteFixture>();
        QSqlDatabase a = TdtmDBGeral::openSuiteDatabase("a");
        QSqlDatabase b = TdtmDBGeral::openSuiteDatabase("b");
        {
            QVERIFY(a.transaction());
            QVERIFY(b.transaction());
            // Both connections use the same table name in open transactions at the same time, so
            // codes shared between them would show up in the reads below.
            CodeListTables::fill(a, "LISTA_L_CDFILIAL", {"0001", "0002", "0003"});
            CodeListTables::fill(b, "LISTA_L_CDFILIAL", {"0004"});
            QSqlQuery qa(a), qb(b);
            QVERIFY(qa.exec("SELECT CODIGO FROM LISTA_L_CDFILIAL"));
            QVERIFY(qb.exec("SELECT CODIGO FROM LISTA_L_CDFILIAL"));
            // Reads one row only, which leaves the query in the middle of its list when the next
            // fill comes.
            QVERIFY(qa.next());
            QCOMPARE(qa.value(0).toString(), "0001");
            CodeListTables::fill(a, "LISTA_L_CDFILIAL", {"0009"});
            QStringList rest;
            // The open query must finish the list it started, 0002 and 0003, without meeting 0009.
            while (qa.next())
                rest.append(qa.value(0).toString());
            QCOMPARE(rest, QStringList({"0002", "0003"}));
            QVERIFY(qb.next());
            QCOMPARE(qb.value(0).toString(), "0004");
            QVERIFY(!qb.next());
            // Running the query again starts a new read, and that one sees the new codes.
            QVERIFY(qa.exec("SELECT CODIGO FROM LISTA_L_CDFILIAL"));
            QVERIFY(qa.next());
            QCOMPARE(qa.value(0).toString(), "0009");
            // Ends both reads before the commit; the query objects can still be used for the
            // counts that follow.
            qa.finish();
            qb.finish();
            // Committed too, the codes end with the transaction.
            QVERIFY(a.commit());
            QVERIFY(qa.exec("SELECT COUNT(*) FROM LISTA_L_CDFILIAL"));
            QVERIFY(qa.next());
            QCOMPARE(qa.value(0).toInt(), 0);
            // Connection b is still in its own transaction, so the commit on a must not have
            // emptied its list.
            QVERIFY(qb.exec("SELECT COUNT(*) FROM LISTA_L_CDFILIAL"));
            QVERIFY(qb.next());
            QCOMPARE(qb.value(0).toInt(), 1);
            b.rollback();
        }
        a = b = QSqlDatabase();
        QSqlDatabase::removeDatabase("a");
        QSqlDatabase::removeDatabase("b");
    }

    // Three backends, two methods and five sizes make 30 rows. "none" and "all" are no sizes that
    // sizedList() knows, so the test handles them itself.
    void serverCallsMatchTheListOfAnyLength_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("size");
        for (const char *backend : backends)
            for (const char *method : {"GetApuracao", "GetFiliAgrupFili"})
                for (const char *size : {"none", "one", "5000", "every", "all"})
                    QTest::addRow("%s: %s: %s", backend, method, size)
                        << QString(backend) << QString(method) << QString(size);
    }
    void serverCallsMatchTheListOfAnyLength()
    {
        QFETCH(QString, backend);
        QFETCH(QString, method);
        QFETCH(QString, size);
        // Picks everything that differs between the two methods: the reference query, the codes on
        // offer and the way through the screen.
        const bool apuracao = method == "GetApuracao";
        // The screen's user works at 0001, its own central branch; grouping 0000000003 holds
        // branches of every region.
        const QString match =
            apuracao ? "SELECT NRAPURPREC FROM APURPREC WHERE CDFILIAL = '0001' AND "
                       "(? = 'T' OR INSTR(?, '_' || CDOPERADOR || '_') > 0)"
                     : "SELECT F.CDFILIAL FROM FILIAGRUPFILI A JOIN FILIAL F ON F.CDFILIAL = "
                       "A.CDFILIAL WHERE A.CDGRUPFILI = '0000000003' AND "
                       "(? = 'T' OR INSTR(?, '_' || F.CDREGIAO || '_') > 0)";
        // The queries hold two question marks, one for the "T" test and one for INSTR, so the list
        // is bound twice.
        const auto instr = [&match](const QString &list) { return reference(match, {list, list}); };
        QString list;
        // "none" matches neither branch and leaves the list empty.
        if (size == "all") {
            list = "T";
        } else if (size != "none") {
            const QStringList all = reference(apuracao ? "SELECT CDOPERADOR FROM COMPRADOR"
                                                       : "SELECT CDREGIAO FROM REGIAO");
            list = listText(sizedList(
                size, all, [&](const QStringList &l) { return !instr(listText(l)).isEmpty(); }));
        }
        if (size == "5000")
            QVERIFY(list.size() > 4000);
        const QStringList expected = instr(list);
        QVERIFY(size == "none" ? expected.isEmpty() : !expected.isEmpty());

        openOn(backend, true);
        if (apuracao) {
            screenactions::apply(screen, {"click:rbtListaComprador", "click:rbtListaApur"});
            ScreenProbe::setList(screen, "Comprador", list);
            // The answer is queued before the click, since the pick is asked for while the click
            // is handled. An empty answer chooses nothing, as the test needs only the keys that
            // were offered.
            script->pickAnswers.enqueue(std::nullopt);
            QTest::mouseClick(screen->findChild<TButtonFlat *>("sbtApuracao"), Qt::LeftButton);
        } else {
            // The region list is filled before the branch list is chosen, so the branch search
            // runs with the grouping and the regions already set.
            screenactions::apply(screen,
                                 {"type:medAgrupFilial=0000000003", "click:rbtListaRegiao"});
            ScreenProbe::setList(screen, "Regiao", list);
            screenactions::apply(screen, {"click:rbtListaFilial"});
            script->pickAnswers.enqueue(std::nullopt);
            QTest::mouseClick(screen->findChild<TButtonFlat *>("sbtPesqFilial"), Qt::LeftButton);
        }
        QCoreApplication::processEvents();
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        // Exactly one pick must have been offered; first() below also needs it to exist.
        QCOMPARE(script->picks.size(), 1);
        QStringList offered = script->picks.first().keys;
        offered.sort();
        QCOMPARE(offered, expected);
    }

    // The size limit, at its default and as configured: one code more is refused with a
    // JSON-RPC error naming the list, and the server goes on.
    void serverRefusesListsOverTheLimit_data()
    {
        QTest::addColumn<int>("limit"); // 0: the default
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("codes");
        QTest::addColumn<bool>("served");
        // The rows sit on both sides of the limit, at the default and at 10: the limit itself is
        // served, one code more is not.
        QTest::newRow("default, 1,000,000 buyers") << 0 << "GetApuracao" << 1000000 << true;
        QTest::newRow("default, 1,000,001 buyers") << 0 << "GetApuracao" << 1000001 << false;
        QTest::newRow("default, 1,000,001 regions") << 0 << "GetFiliAgrupFili" << 1000001 << false;
        QTest::newRow("set to 10, 10 regions") << 10 << "GetFiliAgrupFili" << 10 << true;
        QTest::newRow("set to 10, 11 regions") << 10 << "GetFiliAgrupFili" << 11 << false;
        QTest::newRow("set to 10, 11 buyers") << 10 << "GetApuracao" << 11 << false;
    }
    void serverRefusesListsOverTheLimit()
    {
        QFETCH(int, limit);
        QFETCH(QString, method);
        QFETCH(int, codes);
        QFETCH(bool, served);
        suite = std::make_unique<testsupport::SuiteFixture>();
        // Written before the server is started from the same ini file. With limit 0 nothing is
        // written, so the default applies.
        if (limit > 0)
            suite->set("appserver/max_list_codes", limit);
        server = std::make_unique<AppServerProcess>(suite->iniPath());
        const QString failure = server->start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const bool apuracao = method == "GetApuracao";
        QString list;
        // A buyer takes 13 characters, the underscore and 12 digits, and one underscore closes the
        // list: 13,000,001 characters for a million codes.
        list.reserve(codes * 13 + 1);
        // The buyers repeat 1 to 50 and the region is 002 throughout, so the limit counts the
        // codes as sent, not the different ones: eleven times 002 is refused at a limit of 10.
        for (int i = 0; i < codes; ++i)
            list += apuracao ? QString("_%1").arg(i % 50 + 1, 12, 10, QChar('0')) : QString("_002");
        list += "_";
        // The list is the first argument of GetApuracao and the second of GetFiliAgrupFili.
        QJsonArray params = apuracao ? QJsonArray{list, "0001"} : QJsonArray{"0000000001", list};
        if (apuracao)
            for (const QString &name : appserverfixture::situationNames())
                params.append(name);
        // A million codes take seconds on a loaded machine under the sanitizers.
        const QJsonObject answer = appserverfixture::rpcCall(
            server->port(), "Qpa31400.rdmRelacFornAF." + method, params, 1, 60000);
        if (served) {
            QVERIFY2(answer.contains("result"),
                     QJsonDocument(answer).toJson().left(400).constData());
        } else {
            const QJsonObject error = answer.value("error").toObject();
            // JSON-RPC's code for invalid parameters.
            QCOMPARE(error.value("code").toInt(), -32602);
            const QString message = error.value("message").toString();
            QVERIFY2(message.contains(apuracao ? "lista de códigos de compradores"
                                               : "lista de códigos de regiões"),
                     qPrintable(message));
            // The message groups the digits of the default with dots, as Portuguese writes them; a
            // limit of 10 has nothing to group.
            const QString most = limit > 0 ? QString::number(limit) : QString("1.000.000");
            QVERIFY2(message.contains("no máximo " + most + " códigos"), qPrintable(message));
        }
        // Asked after served and refused calls alike, to show that the process is still up and
        // answering.
        QVERIFY(appserverfixture::answersHandshake(server->port()));
    }
};

QPA_GUI_TEST_MAIN(tst_CodeLists)
#include "tst_codelists.moc"
