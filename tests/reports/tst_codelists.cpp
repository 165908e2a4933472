// Code lists of any length on every backend: the shipped report definition and the server's
// list arguments, reached through the screen, give the rows that the INSTR text form gives
// for the same list on the small demo data (searched on SQLite, where a text has no length
// limit). Lists of no code, one code, 5,000 codes (far over 4,000 characters) and every code.
#include "report/screenactions.h"

#include "appserver/appserverfixture.h"
#include "platform/db/dbgeral.h"
#include "platform/report/codelisttables.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/sysutils.h"

#include <QDir>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

using appserverfixture::AppServerProcess;

namespace {

// The small demo data as SQLite holds it: the same rows as every backend's fixture.
QStringList reference(const QString &sql, const QVariantList &values = {})
{
    QStringList result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reference");
        db.setDatabaseName(testsupport::demoDatabase());
        if (!db.open())
            qFatal("cannot open the demo database: %s", qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        if (!q.prepare(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (!q.exec())
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        while (q.next())
            result.append(q.value(0).toString().trimmed());
    }
    QSqlDatabase::removeDatabase("reference");
    result.sort();
    return result;
}

QString listText(const QStringList &codes)
{
    return codes.isEmpty() ? QString() : "_" + codes.join('_') + "_";
}

// "one": the first code that gives rows; "5000": every other code, then codes of no row up
// to 5,000; "every": all of them.
QStringList sizedList(const QString &size, const QStringList &all,
                      const std::function<bool(const QStringList &)> &givesRows)
{
    if (size == "every")
        return all;
    if (size == "one") {
        for (const QString &code : all)
            if (givesRows({code}))
                return {code};
        qFatal("no code gives rows");
    }
    QStringList codes;
    for (int i = 0; i < all.size(); i += 2)
        codes.append(all.at(i));
    for (int i = 0; codes.size() < 5000; ++i)
        codes.append(QString("Z%1").arg(i, 6, 10, QChar('0')));
    return codes;
}

struct ReportCriterion
{
    const char *list;
    const char *radio;
    const char *codesSql; // every code the picker offers
    const char *matchSql; // the AFs of a list in the INSTR form
};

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

const char *const backends[] = {"sqlite", "firebird", "postgres"};

} // namespace

class tst_CodeLists : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    std::unique_ptr<AppServerProcess> server;
    vcl::ScriptedInteraction *script = nullptr;
    TfrmRelacFornAF *screen = nullptr;

    static QString shippedDefinition()
    {
        return QDir(testsupport::sourceDir()).filePath("reports/QPA314/fornecedores_af.json");
    }

    void openOn(const QString &backend, bool withServer)
    {
        QString why;
        QMap<QString, QVariant> settings = testsupport::backendDatabase(backend, &why);
        QPA_REQUIRE_BACKEND(settings, why);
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

    // The AF numbers of the shipped report with the screen as it stands; list, when given,
    // replaces what the screen put into parameter name.
    QStringList reportRows(const QString &name = {}, const std::optional<QString> &list = {})
    {
        const ReportDefinition definition = ReportDefinition::load(shippedDefinition());
        TParams params;
        screen->rpddPadrao->PrepareParams(definition, params);
        if (list)
            params.ParamByName(name)->SetAsVariant(*list);
        ReportData data;
        try {
            data = screen->rpddPadrao->RunQuery(definition, params);
        } catch (const Exception &e) {
            qWarning("%s", qPrintable(e.Message()));
            return {QStringLiteral("failed")};
        }
        const qsizetype c = data.columns.indexOf("AF");
        QStringList rows;
        for (const QVariantList &row : data.rows)
            rows.append(row.value(c).toString().trimmed());
        rows.sort();
        return rows;
    }

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    void cleanup()
    {
        screentest::closeAll();
        server.reset();
        suite.reset();
    }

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
        const QStringList codes = sizedList(
            size, reference(c.codesSql), [&](const QStringList &l) { return !instr(l).isEmpty(); });
        const QString list = listText(codes);
        if (size == "5000")
            QVERIFY(list.size() > 4000);
        const QStringList expected = instr(codes);
        QVERIFY(!expected.isEmpty());

        openOn(backend, false);
        screenactions::apply(screen, {QString("click:") + c.radio});
        ScreenProbe::setList(screen, c.list, list);
        QCOMPARE(reportRows(), expected);
        QVERIFY(script->errors.isEmpty());
    }

    // Lists that the screen's checks never let through on their own: no code at all, and
    // codes that look like SQL.
    void reportTakesEveryListAsData_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("sameAs");
        for (const char *backend : backends) {
            QTest::addRow("%s: no code", backend) << QString(backend) << QString() << QString();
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
        const QStringList expected =
            sameAs == "T"
                ? reference("SELECT NRAF FROM AF")
                : reference("SELECT NRAF FROM AF WHERE INSTR(?, '_' || CDFILIAL || '_') > 0",
                            {sameAs});
        QVERIFY(sameAs.isEmpty() ? expected.isEmpty() : !expected.isEmpty());
        openOn(backend, false);
        screenactions::apply(screen, {"click:rbtListaFilial", "list:Filial=_0001_"});
        QCOMPARE(reportRows("L_CDFILIAL", list), expected);
        // the text that looked like SQL did nothing to the database
        QCOMPARE(reportRows("L_CDFILIAL", QString("T")), reference("SELECT NRAF FROM AF"));
    }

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
        const bool apuracao = method == "GetApuracao";
        // The screen's user works at 0001, its own central branch; grouping 0000000003 holds
        // branches of every region.
        const QString match =
            apuracao ? "SELECT NRAPURPREC FROM APURPREC WHERE CDFILIAL = '0001' AND "
                       "(? = 'T' OR INSTR(?, '_' || CDOPERADOR || '_') > 0)"
                     : "SELECT F.CDFILIAL FROM FILIAGRUPFILI A JOIN FILIAL F ON F.CDFILIAL = "
                       "A.CDFILIAL WHERE A.CDGRUPFILI = '0000000003' AND "
                       "(? = 'T' OR INSTR(?, '_' || F.CDREGIAO || '_') > 0)";
        const auto instr = [&match](const QString &list) { return reference(match, {list, list}); };
        QString list;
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
            script->pickAnswers.enqueue(std::nullopt);
            QTest::mouseClick(screen->findChild<TButtonFlat *>("sbtApuracao"), Qt::LeftButton);
        } else {
            screenactions::apply(screen,
                                 {"type:medAgrupFilial=0000000003", "click:rbtListaRegiao"});
            ScreenProbe::setList(screen, "Regiao", list);
            screenactions::apply(screen, {"click:rbtListaFilial"});
            script->pickAnswers.enqueue(std::nullopt);
            QTest::mouseClick(screen->findChild<TButtonFlat *>("sbtPesqFilial"), Qt::LeftButton);
        }
        QCoreApplication::processEvents();
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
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
        if (limit > 0)
            suite->set("appserver/max_list_codes", limit);
        server = std::make_unique<AppServerProcess>(suite->iniPath());
        const QString failure = server->start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const bool apuracao = method == "GetApuracao";
        QString list;
        list.reserve(codes * 13 + 1);
        for (int i = 0; i < codes; ++i)
            list += apuracao ? QString("_%1").arg(i % 50 + 1, 12, 10, QChar('0')) : QString("_002");
        list += "_";
        QJsonArray params = apuracao ? QJsonArray{list, "0001"} : QJsonArray{"0000000001", list};
        if (apuracao)
            for (const QString &name : appserverfixture::situationNames())
                params.append(name);
        const QJsonObject answer =
            appserverfixture::rpcCall(server->port(), "Qpa31400.rdmRelacFornAF." + method, params);
        if (served) {
            QVERIFY2(answer.contains("result"),
                     QJsonDocument(answer).toJson().left(400).constData());
        } else {
            const QJsonObject error = answer.value("error").toObject();
            QCOMPARE(error.value("code").toInt(), -32602);
            const QString message = error.value("message").toString();
            QVERIFY2(message.contains(apuracao ? "buyer code list" : "region code list"),
                     qPrintable(message));
            const QString most = limit > 0 ? QString::number(limit) : QString("1,000,000");
            QVERIFY2(message.contains("at most " + most + " codes"), qPrintable(message));
        }
        QVERIFY(appserverfixture::answersHandshake(server->port()));
    }
};

QPA_GUI_TEST_MAIN(tst_CodeLists)
#include "tst_codelists.moc"
