// The filter state a new screen opens with, in the normal and in the per-branch mode, and
// the radio reactions of the six list criteria.
#include "common/screenprobe.h"

#include "platform/lib/consiste.h"
#include "platform/vcl/scriptedinteraction.h"

namespace {

// One list criterion of the screen. The list member is the key passed to ScreenProbe and also the
// data row name; the other three are object names that get() looks up, so they must match the
// widgets' names exactly.
struct Criterion
{
    const char *list;
    const char *all;
    const char *choose;
    const char *search;
};

// The names follow no common pattern (SubGrupo pairs rbtNConsid with rbtLSubGrup), so they are
// spelled out instead of built from the key. The literals 6 and 5 in the tests depend on the
// number of criteria and must change with it.
const Criterion criteria[] = {
    {"Regiao", "rbtTodosRegiao", "rbtListaRegiao", "sbtRegiao"},
    {"Filial", "rbtTodosFilial", "rbtListaFilial", "sbtPesqFilial"},
    {"Comprador", "rbtTodosComprador", "rbtListaComprador", "sbtComprador"},
    {"Fornecedor", "rbtTodosFornecedor", "rbtListaFornecedor", "sbtPesqFornecedor"},
    {"SubGrupo", "rbtNConsid", "rbtLSubGrup", "sbtSubGrupo"},
    {"Apuracao", "rbtTodasApur", "rbtListaApur", "sbtApuracao"},
};

// These boxes are expected to open checked and enabled in both modes, so both opening tests loop
// over them.
const char *const afBoxes[] = {"chbParcial",   "chbTotal",     "chbManual",  "chbEmAberto",
                               "chbEncerrada", "chbCancelada", "chbAnalise", "chbAguaEdi",
                               "chbNormal",    "chbEdi",       "chbNEnviaAF"};

} // namespace

// Each test, and each data row, builds its own suite fixture and opens its own screen; cleanup()
// takes both down, so no filter state carries over to the next row.
class tst_ScreenState : public QObject
{
    Q_OBJECT

    template <class T> T *get(const char *name) const
    {
        // findChild searches the whole widget tree and matches both name and type, so a widget of
        // another class under the right name also gives null.
        T *found = m_screen->findChild<T *>(QString::fromLatin1(name));
        // QVERIFY can't be used in a function that returns a value, so a wrong name ends the whole
        // run here instead of handing a null pointer to the caller.
        if (!found)
            qFatal("no component %s", name);
        return found;
    }

    // Gives one row per criterion. QFETCH reads columns by name, so a test may fetch only those it
    // needs.
    void addCriteriaColumns()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("all");
        QTest::addColumn<QString>("choose");
        QTest::addColumn<QString>("search");
        for (const Criterion &c : criteria)
            QTest::newRow(c.list) << QString(c.list) << QString(c.all) << QString(c.choose)
                                  << QString(c.search);
    }

    // Per-branch mode disables the branch radios, so the reactions are tried outside it.
    void openNormal()
    {
        // The fixture comes before the screen because the settings it carries decide the mode the
        // screen opens in; here it gets none.
        m_suite = std::make_unique<testsupport::SuiteFixture>();
        m_screen = screentest::open();
        QVERIFY(m_screen);
    }

private Q_SLOTS:
    void initTestCase()
    {
        vcl::ScriptedInteraction::install();
        testsupport::activateMainWindow();
    }
    // Qt Test runs this after each test function and each data row, also after a failed one. The
    // screens are closed while the suite still exists, and the pointer is cleared because its
    // screen is gone.
    void cleanup()
    {
        screentest::closeAll();
        m_screen = nullptr;
        m_suite.reset();
    }

    void opensWithEveryCriterionOnAll()
    {
        openNormal();
        // "T" is what a list holds while its "all" radio is chosen.
        QCOMPARE(ScreenProbe::lists(m_screen), QStringList(6, "T"));
        for (const Criterion &c : criteria) {
            QVERIFY2(get<TRadioButton>(c.all)->Checked(), c.all);
            QVERIFY2(!get<TRadioButton>(c.choose)->Checked(), c.choose);
            QVERIFY2(get<TRadioButton>(c.all)->Enabled() && get<TRadioButton>(c.choose)->Enabled(),
                     c.list);
            // The search button is enabled only while the list radio is chosen, so it starts
            // disabled.
            QVERIFY2(!get<TButtonFlat>(c.search)->Enabled(), c.search);
        }
        for (const char *box : afBoxes)
            QVERIFY2(get<TCheckBox>(box)->Checked() && get<TCheckBox>(box)->Enabled(), box);
        QVERIFY(m_screen->chbCoincPer->Checked());
        QVERIFY(m_screen->chbCoincPer->Enabled());
        QVERIFY(m_screen->medAgrupFilial->Enabled());
        QVERIFY(m_screen->btnAgrupFilial->Enabled());
        QVERIFY(m_screen->lblAgrupFilial->Enabled());
        QVERIFY(!m_screen->edtAgrupFilial->Enabled());
        // The elements of a braced list in a range-for must share one type, hence the casts of the
        // masked edits to TEdit.
        for (TEdit *e :
             {static_cast<TEdit *>(m_screen->medAgrupFilial), m_screen->edtAgrupFilial,
              static_cast<TEdit *>(m_screen->medProdutoInicial),
              static_cast<TEdit *>(m_screen->medProdutoFinal), m_screen->edtProdutoInicial,
              m_screen->edtProdutoFinal, m_screen->edtDtGerIni, m_screen->edtDtGerFin,
              m_screen->edtDtConcIni, m_screen->edtDtConcFin})
            QVERIFY2(Consiste::EmptyString(e->Text()), qPrintable(e->objectName()));
        // the product codes take the suite's picture
        QCOMPARE(m_screen->medProdutoInicial->EditMask(), QString("00.00.0000;1;_"));
        // In VCL mask notation each 0 is a required digit, the 1 keeps the dots in the text and
        // the underscore marks an unfilled position.
        QCOMPARE(m_screen->medProdutoFinal->EditMask(), QString("00.00.0000;1;_"));
        for (TDateEditPlus *d : {m_screen->depDtGerIni, m_screen->depDtGerFin,
                                 m_screen->depDtConcIni, m_screen->depDtConcFin})
            QVERIFY2(d->IsEmpty(), qPrintable(d->objectName()));
    }

    void perBranchModeFixesTheBranchAndLocksGroupingAndRegion()
    {
        m_suite = std::make_unique<testsupport::SuiteFixture>(
            QMap<QString, QVariant>{{"user/per_branch", true}, {"user/branch", "0007"}});
        m_screen = screentest::open();
        QVERIFY(m_screen);

        // A fixed branch is stored like a picked code, between underscores and with its leading
        // zeros: "0007" becomes "_0007_" in the second place, which is Filial.
        QCOMPARE(ScreenProbe::lists(m_screen), (QStringList{"T", "_0007_", "T", "T", "T", "T"}));
        // isEnabled() is also false when a parent is disabled, so this holds whether the group box
        // or each control in it is locked.
        for (QWidget *g : {static_cast<QWidget *>(m_screen->grbAgrupFilial),
                           static_cast<QWidget *>(m_screen->grbRegiao),
                           static_cast<QWidget *>(m_screen->grbFilial)})
            for (QWidget *w : g->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QVERIFY(m_screen->rbtTodosRegiao->Checked());
        QVERIFY(!m_screen->rbtListaRegiao->Checked());
        QVERIFY(!m_screen->sbtRegiao->Enabled());
        QVERIFY(m_screen->rbtListaFilial->Checked());
        QVERIFY(!m_screen->rbtTodosFilial->Checked());
        QVERIFY(!m_screen->sbtPesqFilial->Enabled());

        // The other criteria work as usual.
        for (const Criterion &c : criteria) {
            // QByteArray makes this a comparison of contents; a plain == on two char pointers
            // would compare addresses.
            if (QByteArray(c.list) == "Regiao" || QByteArray(c.list) == "Filial")
                continue;
            QVERIFY2(get<TRadioButton>(c.all)->Checked() && get<TRadioButton>(c.all)->Enabled() &&
                         get<TRadioButton>(c.choose)->Enabled(),
                     c.list);
            QVERIFY2(!get<TButtonFlat>(c.search)->Enabled(), c.search);
        }
        for (const char *box : afBoxes)
            QVERIFY2(get<TCheckBox>(box)->Checked() && get<TCheckBox>(box)->Enabled(), box);
        QVERIFY(m_screen->depDtGerIni->Enabled());
        QVERIFY(m_screen->medProdutoInicial->Enabled());

        // A click on a locked radio changes nothing.
        QTest::mouseClick(m_screen->rbtTodosFilial, Qt::LeftButton);
        QTest::mouseClick(m_screen->rbtListaRegiao, Qt::LeftButton);
        QCOMPARE(ScreenProbe::list(m_screen, "Filial"), QString("_0007_"));
        QCOMPARE(ScreenProbe::list(m_screen, "Regiao"), QString("T"));

        // Tab goes from the report list straight to the buyer.
        m_screen->cbbReportNames->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), m_screen->cbbReportNames);
        // Tab skips disabled widgets, so the focus passes over the locked grouping, region and
        // branch controls.
        QTest::keyClick(m_screen->cbbReportNames, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), m_screen->rbtTodosComprador);
    }

    void perBranchModeFollowsTheConfiguredBranch()
    {
        // The mode is also switched on by the text "sim", not just by a boolean true.
        m_suite = std::make_unique<testsupport::SuiteFixture>(
            QMap<QString, QVariant>{{"user/per_branch", "sim"}, {"user/branch", "12"}});
        m_screen = screentest::open();
        // The code is taken as configured, without padding: "12" gives "_12_", not "_0012_".
        QCOMPARE(ScreenProbe::list(m_screen, "Filial"), QString("_12_"));
    }

    void clickingListThenAllSwitchesTheSearchAndTheList_data() { addCriteriaColumns(); }
    void clickingListThenAllSwitchesTheSearchAndTheList()
    {
        QFETCH(QString, list);
        QFETCH(QString, all);
        QFETCH(QString, choose);
        QFETCH(QString, search);
        openNormal();
        auto *allRadio = get<TRadioButton>(qPrintable(all));
        auto *listRadio = get<TRadioButton>(qPrintable(choose));
        auto *button = get<TButtonFlat>(qPrintable(search));

        QTest::mouseClick(listRadio, Qt::LeftButton);
        QVERIFY(listRadio->Checked());
        QVERIFY(!allRadio->Checked());
        QVERIFY(button->Enabled());
        // An empty list means that codes are to be picked but none is yet, which differs from "T".
        QCOMPARE(ScreenProbe::list(m_screen, list), QString(""));
        // Only the criterion clicked changes.
        QCOMPARE(ScreenProbe::lists(m_screen).count("T"), 5);

        // What a pick would leave; choosing the all radio drops it.
        ScreenProbe::setList(m_screen, list, "_001_003_");
        QTest::mouseClick(allRadio, Qt::LeftButton);
        QVERIFY(allRadio->Checked());
        QVERIFY(!button->Enabled());
        QCOMPARE(ScreenProbe::list(m_screen, list), QString("T"));
    }

    void clickingTheChosenListAgainKeepsThePickedCodes_data() { addCriteriaColumns(); }
    // Choosing the list radio empties the list, so that reaction must run only when the radio
    // becomes checked. Running it on a repeated click would lose the picked codes.
    void clickingTheChosenListAgainKeepsThePickedCodes()
    {
        QFETCH(QString, list);
        QFETCH(QString, choose);
        QFETCH(QString, search);
        openNormal();
        auto *listRadio = get<TRadioButton>(qPrintable(choose));
        QTest::mouseClick(listRadio, Qt::LeftButton);
        ScreenProbe::setList(m_screen, list, "_001_003_");
        QTest::mouseClick(listRadio, Qt::LeftButton);
        QVERIFY(listRadio->Checked());
        QVERIFY(get<TButtonFlat>(qPrintable(search))->Enabled());
        QCOMPARE(ScreenProbe::list(m_screen, list), QString("_001_003_"));
        // The same rule holds from code: setting a radio that is already checked leaves
        // "_001_003_" in place.
        listRadio->SetChecked(true);
        QCOMPARE(ScreenProbe::list(m_screen, list), QString("_001_003_"));
    }

    void settingARadioFromCodeRunsTheSameReaction_data() { addCriteriaColumns(); }
    // Goes through SetChecked instead of the mouse and expects the same results, so the reaction
    // can't hang on the click alone.
    void settingARadioFromCodeRunsTheSameReaction()
    {
        QFETCH(QString, list);
        QFETCH(QString, all);
        QFETCH(QString, choose);
        QFETCH(QString, search);
        openNormal();
        auto *button = get<TButtonFlat>(qPrintable(search));
        get<TRadioButton>(qPrintable(choose))->SetChecked(true);
        QVERIFY(!get<TRadioButton>(qPrintable(all))->Checked());
        QVERIFY(button->Enabled());
        QCOMPARE(ScreenProbe::list(m_screen, list), QString(""));
        // Puts a code in place first, so the "T" below shows that choosing "all" also replaces a
        // list with content.
        ScreenProbe::setList(m_screen, list, "_9_");
        get<TRadioButton>(qPrintable(all))->SetChecked(true);
        QVERIFY(!button->Enabled());
        QCOMPARE(ScreenProbe::list(m_screen, list), QString("T"));
    }

    void arrowKeysChooseTheOtherRadioWithItsReaction()
    {
        openNormal();
        m_screen->rbtTodosComprador->SetFocus();
        // Focus may arrive only once events are processed, so the test waits for it before sending
        // the key.
        QTRY_VERIFY(m_screen->rbtTodosComprador->hasFocus());
        // The arrow key both moves to the next radio of the group and checks it, with no click or
        // SetChecked in the test.
        QTest::keyClick(m_screen->rbtTodosComprador, Qt::Key_Down);
        QVERIFY(m_screen->rbtListaComprador->Checked());
        QVERIFY(m_screen->sbtComprador->Enabled());
        QCOMPARE(ScreenProbe::list(m_screen, "Comprador"), QString(""));
    }

    // Leaves one criterion changed before closing, so a state kept between two openings would show
    // in the second one.
    void aReopenedScreenStartsFromTheDefaults()
    {
        openNormal();
        QTest::mouseClick(m_screen->rbtListaFornecedor, Qt::LeftButton);
        QCOMPARE(ScreenProbe::list(m_screen, "Fornecedor"), QString(""));
        m_screen->Close();
        QTRY_VERIFY(!boStCriado);
        // Deferred deletions are not carried out by ordinary event processing at this level, so
        // they are flushed explicitly before the next screen opens.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The old pointer can't be used after the close, so it is replaced; the suite stays the
        // same for both openings.
        m_screen = screentest::open();
        QVERIFY(boStCriado);
        QCOMPARE(ScreenProbe::lists(m_screen), QStringList(6, "T"));
        QVERIFY(m_screen->rbtTodosFornecedor->Checked());
        QVERIFY(!m_screen->sbtPesqFornecedor->Enabled());
    }

private:
    // Owned here and held for as long as the screen is open; cleanup() resets it last.
    std::unique_ptr<testsupport::SuiteFixture> m_suite;
    // Not owned: this class never deletes it, and it is valid only between opening a screen and
    // closing it.
    TfrmRelacFornAF *m_screen = nullptr;
};

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included after it or the
// meta-object would be missing at link time.
QPA_GUI_TEST_MAIN(tst_ScreenState)
#include "tst_screenstate.moc"
