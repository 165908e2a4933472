// The library's product routines on every backend: the code check against the product
// lookup (Tabvalid::ValidEx) and the product's data (Lib00210::Dados_Produto).
#include "common/testsupport.h"

#include "data/lookupqueries.h"
#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/datasource.h"
#include "platform/db/dbgeral.h"
#include "platform/lib/consiste.h"
#include "platform/lib/lib00210.h"
#include "platform/lib/tabvalid.h"

#include <QSqlError>
#include <QSqlQuery>

// Test tables hold their cells as meta-type values, so the option set has to be known to Qt before
// it can be a column and be read back with QFETCH.
Q_DECLARE_METATYPE(TValidOptions)

class tst_ProductLib : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Parent of the lookup objects. Declared after suite, so that it is also destroyed first when
    // the test object itself goes.
    std::unique_ptr<QObject> owner;

    // Runs at the beginning of a test, after any backend check: the configuration has to be in
    // force before the lookup objects are made. cleanup() undoes both.
    void start(const QMap<QString, QVariant> &database)
    {
        suite = std::make_unique<testsupport::SuiteFixture>(database);
        owner = std::make_unique<QObject>();
        CreateLookupQueries(owner.get());
    }
    // Found by object name among the children of owner, so the name must stay the one
    // CreateLookupQueries gives; a name that isn't found yields null.
    TADOIBQuery *products() const { return owner->findChild<TADOIBQuery *>("qryProduto"); }
    TDataSource *source() const { return owner->findChild<TDataSource *>("dtsProduto__"); }

    // The backend is the first column of every table that calls this, so each of their rows must
    // stream it first.
    static void backends() { QTest::addColumn<QString>("backend"); }

private Q_SLOTS:
    // QTest calls this after each data row, failed ones included. The queries go before the
    // connection they use is closed, and the configuration goes last. Resetting an empty pointer
    // does nothing, so a row that ended before start() is no special case.
    void cleanup()
    {
        owner.reset();
        dtmDBGeral->Close();
        suite.reset();
    }

    void dadosProdutoGivesTheProductsData_data()
    {
        backends();
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("data");
        // The order counts, as the whole list is compared: name first (the dpNome position), then
        // unit, internal code, product code and one more code.
        const QStringList farinha = {"Farinha de Mandioca Sol Nascente 1 kg", "PCT", "0000000050",
                                     "01.02.0003", "0000000102"};
        for (const char *backend : {"sqlite", "firebird", "postgres"}) {
            QTest::addRow("%s: stored code", backend) << backend << "01.02.0003" << farinha;
            // One blank before and two after: the lookup ignores them, and the list carries the
            // stored code without them.
            QTest::addRow("%s: blanks around it", backend) << backend << " 01.02.0003  " << farinha;
        }
    }
    void dadosProdutoGivesTheProductsData()
    {
        QFETCH(QString, backend);
        QFETCH(QString, code);
        QFETCH(QStringList, data);
        QString why;
        const auto database = testsupport::backendDatabase(backend, &why);
        QPA_REQUIRE_BACKEND(database, why);
        start(database);
        QCOMPARE(Lib00210::Dados_Produto(code), data);
        QCOMPARE(Lib00210::Dados_Produto(code).at(Lib00210::dpNome), data.first());
    }

    void dadosProdutoRefusesAnUnknownCode_data()
    {
        backends();
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // Only a whole product code may match. "01.02.000" is the first nine characters of the
        // stored "01.02.0003", and "0000000050" is that same product's internal code; either would
        // pass if the search took prefixes or looked in the wrong column.
        for (const char *backend : {"sqlite", "firebird", "postgres"}) {
            QTest::addRow("%s: unknown", backend) << backend << "99.99.9999"
                                                  << "Produto \"99.99.9999\" não cadastrado.";
            QTest::addRow("%s: the beginning of a code", backend)
                << backend << "01.02.000"
                << "Produto \"01.02.000\" não cadastrado.";
            QTest::addRow("%s: the internal code", backend)
                << backend << "0000000050"
                << "Produto \"0000000050\" não cadastrado.";
            QTest::addRow("%s: empty", backend) << backend << ""
                                                << "Produto \"\" não cadastrado.";
        }
    }
    void dadosProdutoRefusesAnUnknownCode()
    {
        QFETCH(QString, backend);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QString why;
        const auto database = testsupport::backendDatabase(backend, &why);
        QPA_REQUIRE_BACKEND(database, why);
        start(database);
        // QFAIL reports through QTest and is not taken for the expected refusal, because the
        // handler catches Exception alone and then compares its text.
        try {
            const QStringList data = Lib00210::Dados_Produto(code);
            QFAIL(qPrintable("accepted, giving " + data.join('|')));
        } catch (const Exception &e) {
            QCOMPARE(e.Message(), message);
        }
    }

    void validExChecksTheCodeAgainstTheLookup_data()
    {
        backends();
        QTest::addColumn<QString>("code");
        QTest::addColumn<TValidOptions>("options");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("raise");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::addColumn<QString>("after");   // the code once ValidEx returned
        QTest::addColumn<bool>("opened");
        const TValidOptions none;
        for (const char *backend : {"sqlite", "firebird", "postgres"}) {
            // Prefixes the row name with the backend but does not stream it; each row still begins
            // with the backend value.
            auto row = [backend](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", backend, name);
            };
            row("known code") << backend << "01.02.0003" << none << "" << true << ""
                              << "01.02.0003" << true;
            row("blanks around it") << backend << " 01.02.0003  " << none << "" << true << ""
                                    << "01.02.0003" << true;
            row("unknown code") << backend << "99.99.9999" << none << "" << true
                                << "Produto \"99.99.9999\" não cadastrado."
                                << "99.99.9999" << true;
            row("unknown, told by the result")
                << backend << "99.99.9999" << none << "" << false << "false"
                << "99.99.9999" << true;
            row("the beginning of a code") << backend << "01.02.000" << none << "" << true
                                           << "Produto \"01.02.000\" não cadastrado."
                                           << "01.02.000" << true;
            // The message shows the code without the mask's trailing blanks, while the variable
            // keeps all four of them.
            row("half typed in the mask") << backend << "01.02.    " << none << "" << true
                                          << "Produto \"01.02.\" não cadastrado."
                                          << "01.02.    " << true;
            row("the internal code") << backend << "0000000050" << none << "" << true
                                     << "Produto \"0000000050\" não cadastrado."
                                     << "0000000050" << true;
            // The given text takes the place of "Produto" at the head of the message.
            row("text names the code") << backend << "99.99.9999" << none << "Produto final" << true
                                       << "Produto final \"99.99.9999\" não cadastrado."
                                       << "99.99.9999" << true;
            // A mask with nothing but dots and blanks counts as empty and is settled before the
            // lookup is opened, hence the false at the end.
            row("empty mask") << backend << "  .  .    " << none << "" << true
                              << "Produto deve ser informado."
                              << "  .  .    " << false;
            row("empty mask, allowed")
                << backend << "  .  .    " << TValidOptions(voAceitaVazio) << "" << true << ""
                << "  .  .    " << false;
        }
    }
    void validExChecksTheCodeAgainstTheLookup()
    {
        QFETCH(QString, backend);
        QFETCH(QString, code);
        QFETCH(TValidOptions, options);
        QFETCH(QString, text);
        QFETCH(bool, raise);
        QFETCH(QString, refusal);
        QFETCH(QString, after);
        QFETCH(bool, opened);
        QString why;
        const auto database = testsupport::backendDatabase(backend, &why);
        QPA_REQUIRE_BACKEND(database, why);
        start(database);
        // The lookup must begin closed, or the later check on Active() would not tell whether
        // ValidEx opened it.
        QVERIFY(!products()->Active());

        QString shown;
        bool result = false;
        try {
            result = Tabvalid::ValidEx(source(), TPictType::ptProduto, code, options, text, raise);
        } catch (const Exception &e) {
            shown = e.Message();
        }
        // The word "false" in the refusal column is a marker, not a message: nothing is raised and
        // the result alone tells. In the other rows the raised text must match, and result keeps
        // its initial false when the call throws.
        if (refusal == "false") {
            QCOMPARE(shown, QString());
            QVERIFY(!result);
        } else {
            QCOMPARE(shown, refusal);
            QCOMPARE(result, refusal.isEmpty());
        }
        QCOMPARE(code, after);
        QCOMPARE(products()->Active(), opened);
        // The empty mask that is allowed has to stay out of this block: it is accepted with the
        // lookup still closed, so there is no current row to read.
        if (refusal.isEmpty() && !Consiste::EmptyString(after)) {
            // the known product is the lookup's current row
            QCOMPARE(products()->Query()->FieldByName("CDARVPROD")->AsString(), after);
            // All 300 rows are still there, so the code was located inside the set and the query
            // was not narrowed to one product.
            QCOMPARE(products()->Query()->RecordCount(), 300);
        }
    }

    void validExGivesTheStoredLetterCase()
    {
        start({});
        // Inserted over the shared connection before ValidEx first opens the lookup, so the new
        // row is in the set it reads.
        QSqlQuery q(dtmDBGeral->database());
        QVERIFY2(q.exec("INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO, SGUNIDADE) "
                        "VALUES ('X1', 'AB.CD.0001', 'Produto de letras', 'UN')"),
                 qPrintable(q.lastError().text()));
        QString code = QStringLiteral("ab.Cd.0001");
        QVERIFY(Tabvalid::ValidEx(source(), TPictType::ptProduto, code, {}, {}, true));
        // ValidEx writes the stored spelling back into the variable, and the next call searches
        // with that spelling, not with the typed one.
        QCOMPARE(code, QString("AB.CD.0001"));
        QCOMPARE(Lib00210::Dados_Produto(code).first(), QString("Produto de letras"));
    }

    void validExNeedsADataSet()
    {
        start({});
        TDataSource orphan;
        QString code = QStringLiteral("01.02.0003");
        // raise is false in both calls, yet an exception is expected: that flag covers an unknown
        // code, not a lookup that cannot be made. The first message must also name the code.
        try {
            Tabvalid::ValidEx(&orphan, TPictType::ptProduto, code, {}, {}, false);
            QFAIL("a data source without a dataset was accepted");
        } catch (const Exception &e) {
            QVERIFY2(e.Message().contains("01.02.0003"), qPrintable(e.Message()));
        }
        try {
            Tabvalid::ValidEx(nullptr, TPictType::ptProduto, code, {}, {}, false);
            QFAIL("no data source was accepted");
        } catch (const Exception &) {
        }
    }
};

// Runs with a core application, without a GUI. The moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_ProductLib)
#include "tst_productlib.moc"
