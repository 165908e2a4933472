// The screen's message catalogue: its 37 lines in order, and the lookup rule the screen's
// callers rely on (letter case ignored; blanks and accented letters count).
#include "common/screenprobe.h"

#include "platform/core/sysutils.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QDir>

namespace {

// Compares the screen's two message catalogues with what they should hold. The table below is the
// test's own copy of the first one and feeds both the comparison of the whole list and one data
// row per key; the later tests spell keys in other ways and expect either the text or an
// Exception. One screen, opened in initTestCase() after the suite fixture and the scripted
// interaction, serves the whole class. The last test clicks Print on it and reads the error text
// that the script recorded.
struct Line
{
    // Key and text are UTF-8 literals and are turned into QString with fromUtf8(), since both hold
    // accented letters.
    const char *key;
    const char *text;
};

// clang-format off
const Line catalogue[] = {
    {"Arq_Rel_Err", "O arquivo contendo a definição do relatório de código '%s' não foi encontrado no diretório '%s'."},
    {"NovoCaption", "Título do relatório"},
    {"NovoPrompt", "Informe o título do relatório:"},
    {"cad_regiao", "Não há região cadastrada."},
    {"Regiao", "Região"},
    {"Filial", "Filial"},
    {"Em analise", "Em análise"},
    {"Concluida", "Concluída"},
    {"Concluida_envio_email", "Concluída com envio de e-mail"},
    {"Concluída_aviso_forne", "Concluída com aviso para o fornecedor"},
    {"Em_analise_OL", "Em Análise - OL"},
    {"Consolidada", "Consolidada"},
    {"Concluida_envio_email_OL", "Concluída com envio de e-mail - OL"},
    {"Concluida_aviso_forne_OL", "Concluída com aviso para o fornecedor - OL"},
    {"Comprador", "Comprador"},
    {"Cad_Comprador", "Não há comprador cadastrado."},
    {"Fornecedor", "Fornecedor"},
    {"cad_forn", "Não há Fornecedor cadastrado."},
    {"SubGrupo", "SubGrupo"},
    {"cad_SubGrupo", "Não há SubGrupo cadastrado."},
    {"Apuracao", "Apuração"},
    {"cad_Apur", "Não há Apuração cadastrada."},
    {"AgrupFili_NCAD", "Agrupamento de Filial não cadastrado."},
    {"Filial_Deve", "Filial deve ser informada."},
    {"Reg_Deve", "Região deve ser informada."},
    {"Comp_Deve", "Comprador deve ser informado."},
    {"Forn_Deve", "Fornecedor deve ser informado."},
    {"SubGr_Deve", "Sub-Grupo deve ser informado."},
    {"Apur_deve", "Apuração deve ser informada."},
    {"Data_Inf", "Data de entrega deve ser informada."},
    {"ProdIni_Deve", "Produto inicial deve ser informado."},
    {"ProdFin_Deve", "Produto final deve ser informado."},
    {"Prod_Inf", "Produto inicial ou final deve ser informado."},
    {"PerGer_Inf", "Período de geração deve ser informado."},
    {"PerConc_Inf", "Período de conclusão deve ser informado."},
    {"SituAF_DINF", "Situação da AF deve ser informada."},
    {"EnvioAF_DINF", "Envio de AF deve ser informado."},
};
// clang-format on

} // namespace

class tst_Catalogue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The fixture, the scripted interaction and the main window come before the screen, which
        // opens on top of them.
        m_suite = std::make_unique<testsupport::SuiteFixture>();
        m_script = &vcl::ScriptedInteraction::install();
        testsupport::activateMainWindow();
        m_screen = screentest::open();
        QVERIFY(m_screen);
    }
    // Closes the screen while the fixture in m_suite still exists; that one goes with the test
    // object.
    void cleanupTestCase() { screentest::closeAll(); }

    void holdsThe37LinesInOrder()
    {
        QStringList expected;
        // A catalogue line is "key|text", so the first entry becomes "Arq_Rel_Err|O arquivo
        // contendo...".
        for (const Line &l : catalogue)
            expected << QString::fromUtf8(l.key) + "|" + QString::fromUtf8(l.text);
        // Checks the test's own table first, so that a line lost here is told apart from one lost
        // in the catalogue.
        QCOMPARE(expected.size(), 37);
        QCOMPARE(m_screen->msgPadrao->Messages(), expected);
    }

    void everyKeyYieldsItsText_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        for (const Line &l : catalogue)
            QTest::newRow(l.key) << QString::fromUtf8(l.key) << QString::fromUtf8(l.text);
    }
    void everyKeyYieldsItsText()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QCOMPARE(m_screen->msgPadrao->Msg(key), text);
    }

    void keysAreFoundAsTheScreenAsksForThem_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("text");
        // The catalogue spells this one "Apur_deve": the key asked for differs in the case of one
        // letter.
        QTest::newRow("Apur_Deve") << "Apur_Deve"
                                   << "Apuração deve ser informada.";
        QTest::newRow("cad_Comprador") << "cad_Comprador"
                                       << "Não há comprador cadastrado.";
        QTest::newRow("cad_Forn") << "cad_Forn"
                                  << "Não há Fornecedor cadastrado.";
        QTest::newRow("all capitals") << "CAD_REGIAO"
                                      << "Não há região cadastrada.";
        QTest::newRow("blank in the key") << "Em analise"
                                          << "Em análise";
        // "Em analise" and "Em_analise_OL" are separate entries, one with a blank and one with
        // underscores, and neither may answer for the other.
        QTest::newRow("underscores, other key") << "Em_analise_OL"
                                                << "Em Análise - OL";
        QTest::newRow("accented key") << "Concluída_aviso_forne"
                                      << "Concluída com aviso para o fornecedor";
        // The capital Í has to match the stored í, so ignoring case must reach beyond the ASCII
        // letters.
        QTest::newRow("accented key, capitals") << "CONCLUÍDA_AVISO_FORNE"
                                                << "Concluída com aviso para o fornecedor";
        // This key has a plain i where its neighbour "Concluída_aviso_forne" has an accented one.
        QTest::newRow("plain key beside it") << "Concluida_aviso_forne_OL"
                                             << "Concluída com aviso para o fornecedor - OL";
    }
    void keysAreFoundAsTheScreenAsksForThem()
    {
        QFETCH(QString, asked);
        QFETCH(QString, text);
        QCOMPARE(m_screen->msgPadrao->Msg(asked), text);
    }

    void blanksAndAccentsAreSignificant_data()
    {
        QTest::addColumn<QString>("asked");
        // The stored key without the suffix has the accent and the stored key with _OL lacks it;
        // this row and the next swap the two spellings.
        QTest::newRow("accent dropped") << "Concluida_aviso_forne";
        QTest::newRow("accent added") << "Concluída_aviso_forne_OL";
        QTest::newRow("blank as underscore") << "Em_analise";
        QTest::newRow("blank dropped") << "Emanalise";
        QTest::newRow("trailing blank") << "Apur_deve ";
        // "Concluida_envio_email" begins with this text, so a lookup by prefix would wrongly find
        // it.
        QTest::newRow("prefix of a key") << "Concluida_envio";
    }
    void blanksAndAccentsAreSignificant()
    {
        QFETCH(QString, asked);
        QVERIFY(!m_screen->msgPadrao->Contains(asked));
        // An unknown key raises an Exception instead of giving an empty text, in agreement with
        // Contains() above.
        QVERIFY_THROWS_EXCEPTION(Exception, m_screen->msgPadrao->Msg(asked));
    }

    void secondCatalogueKeepsTheBaseScreensLines()
    {
        TMessages base;
        base.LoadFrom(":/platform/reportui/messages_gerais.txt");
        // Two empty lists would compare equal, so the resource must first prove to have been read.
        QVERIFY(!base.Messages().isEmpty());
        QCOMPARE(m_screen->msgMensagens->Messages(), base.Messages());
    }

    void baseScreenShowsItsMissingDefinitionTextFromTheCatalogue()
    {
        // No definition in the report folder: Print names the report code and the folder.
        m_script->errors.clear();
        // The click goes through the screen's own handler; the error it shows lands in the
        // script's list, which was emptied so that the count below is this click's.
        m_screen->sbtPrint->Click();
        const QStringList shown = m_script->errorTexts();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().startsWith("O arquivo contendo a definição do relatório de código "
                                          "'QPA314' não foi encontrado no diretório '"),
                 qPrintable(shown.first()));
        // The message shows the folder with the platform's separators, so the expected path is
        // converted in the same way.
        QVERIFY(shown.first().contains(QDir::toNativeSeparators(m_suite->reportFolder())));
    }

private:
    std::unique_ptr<testsupport::SuiteFixture> m_suite;
    vcl::ScriptedInteraction *m_script = nullptr;
    TfrmRelacFornAF *m_screen = nullptr;
};

QPA_GUI_TEST_MAIN(tst_Catalogue)
#include "tst_catalogue.moc"
