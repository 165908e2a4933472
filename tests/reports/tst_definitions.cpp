// The report definitions of QPA314 against the suite database of every backend: each one
// runs with what the screen puts in its parameters, and the choices narrow its rows.
#include "common/screenactions.h"

#include "appserver/appserverfixture.h"
#include "platform/core/sysutils.h"
#include "platform/db/dbgeral.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QDir>
#include <QRegularExpression>
#include <QSqlQuery>

// The suite and the script are members, not locals, because a failed QVERIFY returns straight out
// of the slot. cleanup() still runs then and takes down whatever that row had set up.
class tst_Definitions : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Not owned: it holds the address of what install() returns, set again in each data row, and
    // is read after the query for the errors met on the way.
    vcl::ScriptedInteraction *script = nullptr;

    // Absolute paths in name order, from that one folder without its subfolders. A missing folder
    // gives an empty list rather than an error, so callers must check the size.
    static QStringList definitions()
    {
        const QDir dir(QDir(testsupport::sourceDir()).filePath("reports/QPA314"));
        QStringList files;
        for (const QFileInfo &f : dir.entryInfoList({"*.json"}, QDir::Files, QDir::Name))
            files << f.absoluteFilePath();
        return files;
    }

    // Ends the whole run on a failed query, since QVERIFY returns without a value and so cannot be
    // used in a function returning int.
    static int countOf(const QString &sql)
    {
        QSqlQuery q(dtmDBGeral->database());
        if (!q.exec(sql) || !q.next())
            qFatal("%s failed", qPrintable(sql));
        return q.value(0).toInt();
    }

    // The distinct trimmed values of one column. An unknown name gives index -1, for which
    // row.value yields an invalid QVariant, so the set becomes {""} and the comparisons below
    // fail. With no rows the set is empty, which a subset check would accept; the test therefore
    // requires afs > 0 first.
    static QSet<QString> column(const ReportData &data, const QString &name)
    {
        const qsizetype c = data.columns.indexOf(name);
        QSet<QString> values;
        for (const QVariantList &row : data.rows)
            values.insert(row.value(c).toString().trimmed());
        return values;
    }

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    void cleanup()
    {
        // Screens go before the suite whose database they work on.
        screentest::closeAll();
        suite.reset();
    }

    // Every shipped definition passes the strict reading that any definition meets.
    void everyShippedDefinitionLoadsStrictly()
    {
        const QStringList files = definitions();
        // Without this an empty folder would pass, as the loop would have nothing to load.
        QVERIFY(files.size() >= 2);
        for (const QString &file : files) {
            try {
                const ReportDefinition d = ReportDefinition::load(file);
                QVERIFY(!d.columns.isEmpty());
            } catch (const Exception &e) {
                QFAIL(qPrintable(e.Message()));
            }
        }
    }

    // reports/README.md is an author's only list of the keys: it names each key the reading
    // takes, and takes no key it does not name.
    void theReadmeListsEveryKeyADefinitionMayHave()
    {
        QFile f(QDir(testsupport::sourceDir()).filePath("reports/README.md"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString readme = QString::fromUtf8(f.readAll());
        const QStringList keys = ReportDefinition::keys();
        for (const QString &key : keys) {
            // Only the last part of a dotted key is looked for: a key a.b[].c is met by `c` or by
            // `layout.c` in backticks.
            const QString leaf = key.section('.', -1);
            QVERIFY2(readme.contains('`' + leaf + '`') || readme.contains("`layout." + leaf + '`'),
                     qPrintable(key));
        }
        // the first cells of the tables of the layout's section
        const QString layout = readme.section("\n## Layout", 1).section("\n## ", 0, 0);
        // The text is empty when the heading is missing; otherwise it runs from there to the next
        // second-level heading.
        QVERIFY(!layout.isEmpty());
        // MultilineOption lets ^ match at the start of every line, so each table row is tried, and
        // only a first cell holding a single name in backticks counts.
        const QRegularExpression cell("^\\| `([A-Za-z.]+)` \\|",
                                      QRegularExpression::MultilineOption);
        int documented = 0;
        for (auto it = cell.globalMatch(layout); it.hasNext(); ++documented) {
            const QString name = it.next().captured(1);
            // A name is either a full key or the member of a list's element: x is accepted for
            // a[].x, but not for a.x.
            const bool known =
                keys.contains(name) || std::any_of(keys.begin(), keys.end(), [&](const QString &k) {
                    return k.endsWith("]." + name);
                });
            QVERIFY2(known, qPrintable(name + " is in the README but the reading refuses it"));
        }
        // Guards against a changed table format, with which the pattern would match nothing and
        // the loop would check nothing.
        QVERIFY(documented > 15);
    }

    // One row per backend, file and choice, so two files give 3 x 2 x 10 = 60 rows. The test body
    // compares the choice's name as text: a name changed only here would silently drop its
    // specific checks.
    void definitionsRunWithTheScreensParameters_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("actions");
        // Actions are applied in their order, so a group is cleared before the one box wanted is
        // clicked. Each choice but the start state must keep some AFs and leave out others on
        // every backend.
        const QList<QPair<const char *, QStringList>> choices = {
            {"start state", {}},
            {"region list", {"click:rbtListaRegiao", "list:Regiao=_001_"}},
            {"branch list", {"click:rbtListaFilial", "list:Filial=_0002_0003_"}},
            {"only Em Aberto", {"clear:situacao", "click:chbEmAberto"}},
            {"only EDI", {"clear:envio", "click:chbEdi"}},
            {"grouping", {"type:medAgrupFilial=0000000001"}},
            {"generation period", {"type:depDtGerIni=01012024", "type:depDtGerFin=30062024"}},
            {"generation period met",
             {"type:depDtGerIni=01012024", "type:depDtGerFin=30062024", "click:chbCoincPer"}},
            {"product range",
             {"type:medProdutoInicial=01010001", "set:medProdutoFinal=01.99.9999"}},
            {"subgroup list", {"click:rbtLSubGrup", "list:SubGrupo=_0000000101_"}},
        };
        for (const char *backend : {"sqlite", "firebird", "postgres"})
            for (const QString &file : definitions())
                for (const auto &c : choices)
                    QTest::addRow("%s: %s: %s", backend, qPrintable(QFileInfo(file).baseName()),
                                  c.first)
                        << QString(backend) << file << QString(c.first) << c.second;
    }
    void definitionsRunWithTheScreensParameters()
    {
        QFETCH(QString, backend);
        QFETCH(QString, file);
        QFETCH(QString, choice);
        QFETCH(QStringList, actions);
        QString why;
        QMap<QString, QVariant> settings = testsupport::backendDatabase(backend, &why);
        QPA_REQUIRE_BACKEND(settings, why);
        // Has to be in the settings before the fixture is built from them.
        settings["reports/folder"] = QDir(testsupport::sourceDir()).filePath("reports");
        suite = std::make_unique<testsupport::SuiteFixture>(settings);
        // a given grouping is checked against the application server over the same database
        std::unique_ptr<appserverfixture::AppServerProcess> server;
        // The pointer is declared outside this block so that the server lasts through RunQuery.
        // Being a local, it is released before cleanup() resets the suite it serves.
        if (choice == "grouping") {
            QString failure;
            server = appserverfixture::serveSuite(*suite, &failure);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        // Installed before the screen opens, so that it is in place for whatever opening and the
        // actions bring up.
        script = &vcl::ScriptedInteraction::install();
        TfrmRelacFornAF *screen = screentest::open();
        QVERIFY(screen);
        screenactions::apply(screen, actions);

        // The parameters are taken from the screen, so this must follow the actions.
        const ReportDefinition definition = ReportDefinition::load(file);
        TParams params;
        screen->rpddPadrao->PrepareParams(definition, params);
        ReportData data;
        try {
            data = screen->rpddPadrao->RunQuery(definition, params);
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.Message()));
        }
        // Errors that reached the script instead of being thrown would pass the catch above
        // unnoticed.
        QVERIFY(script->errors.isEmpty());

        const int all = countOf("SELECT COUNT(*) FROM AF");
        QVERIFY(all > 0);
        // A definition of one line per AF, or of one line per supplier that counts them.
        const bool perAf = data.columns.contains("AF");
        // Both shapes are brought to one number: three supplier lines with QT_AF 2, 1 and 4 count
        // as 7 AFs.
        int afs = 0;
        if (perAf) {
            afs = int(data.rows.size());
        } else {
            QVERIFY(data.columns.contains("QT_AF"));
            for (const QVariantList &row : std::as_const(data.rows))
                afs += row.value(data.columns.indexOf("QT_AF")).toInt();
        }
        // With 12 AFs the start state must give exactly 12, so rows lost or doubled by a join show
        // up. Any other choice must give 1 to 11: 12 would mean the filter had no effect, 0 that
        // it matched nothing.
        if (choice == "start state")
            QCOMPARE(afs, all);
        else
            QVERIFY2(afs > 0 && afs < all, qPrintable(QString("%1 of %2 AFs").arg(afs).arg(all)));
        // Supplier lines are not checked for status, sending or branch columns. For open AFs,
        // QT_ABERTO equal to QT_AF on each line shows that no others were counted; the remaining
        // choices rest on the total above.
        if (!perAf) {
            if (choice == "only Em Aberto")
                for (const QVariantList &row : std::as_const(data.rows))
                    QCOMPARE(row.value(data.columns.indexOf("QT_ABERTO")).toInt(),
                             row.value(data.columns.indexOf("QT_AF")).toInt());
            return;
        }
        if (choice == "only Em Aberto")
            QCOMPARE(column(data, "SITUACAO"), QSet<QString>{"0"});
        if (choice == "only EDI")
            QCOMPARE(column(data, "ENVIO"), QSet<QString>{"2"});
        // What is left after subtracting is a branch outside the list. Either listed branch may be
        // absent from the result.
        if (choice == "branch list")
            QVERIFY(column(data, "FILIAL").subtract({"0002", "0003"}).isEmpty());
        if (choice == "grouping")
            QVERIFY(column(data, "FILIAL").subtract({"0001", "0002", "0003"}).isEmpty());
    }
};

// The moc file is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QPA_GUI_TEST_MAIN(tst_Definitions)
#include "tst_definitions.moc"
