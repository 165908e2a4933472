// The screen as it opens: every control where the form definition puts it, the Tab order,
// fonts and colours, event bindings, and a rendered picture of it.
#include "common/screenprobe.h"
#include "platform/db/adoibquery.h"
#include "platform/db/dataset.h"
#include "platform/db/datasource.h"

#include "platform/lib/consiste.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QDir>
#include <QFontInfo>
#include <QMdiSubWindow>

namespace {

// Checks a report screen as it stands right after opening against literal expectations: a table of
// its controls plus shorter lists of fonts, colours, events and texts. Data functions turn these
// into Qt Test rows that carry component names, and the test bodies look the components up by name
// in a newly opened screen. The helpers below reduce different widget classes to one comparable
// caption, check state and Tab rank. The suite fixture is made once and outlives the screens,
// while m_screen is replaced before each row and its screen closed after it.
struct Expected
{
    // Doubles as the data tag of the row and as the objectName searched for, so it must be unique
    // in the table and spelled exactly like the component.
    const char *name;
    // Compared with the class name in the meta-object, so it is the exact class; naming a base
    // class here would fail.
    const char *kind;
    const char *parent;
    // Group title, label or button text, or the content of an edit; empty when the control shows
    // none.
    const char *caption;
    // Relative to the parent, not to the form. Neighbours may overlap on purpose of the table:
    // grbRegiao ends at x = 4 + 136 = 140 while grbFilial starts at 138.
    QRect bounds;
    int tabOrder; // -1: the control takes no part in the Tab order
    // Independent of tabOrder and of enabled: edtAgrupFilial has rank 1 but is no stop, and
    // edtDtGerIni is a stop although it is disabled.
    bool tabStop;
    int checked; // -1: not a check box or radio
    // The effective state, which in Qt is also false when a parent is disabled.
    bool enabled;
};

// clang-format off
const Expected controls[] = {
    {"grbAgrupFilial", "TGroupBox", "grbDadosRel", "", {4, 43, 451, 39}, 1, false, -1, true},
    {"lblAgrupFilial", "TLabel", "grbAgrupFilial", "Agrupamento de Filial", {6, 15, 127, 15}, -1, false, -1, true},
    {"medAgrupFilial", "TMaskEdit", "grbAgrupFilial", "", {136, 12, 100, 21}, 0, true, -1, true},
    {"btnAgrupFilial", "TBtnPesquisa", "grbAgrupFilial", "", {240, 12, 21, 21}, -1, false, -1, true},
    {"edtAgrupFilial", "TEdit", "grbAgrupFilial", "", {265, 12, 172, 21}, 1, false, -1, false},

    {"grbRegiao", "TGroupBox", "grbDadosRel", "Região", {4, 82, 136, 65}, 2, false, -1, true},
    {"rbtTodosRegiao", "TRadioButton", "grbRegiao", "Todas", {6, 15, 56, 17}, 0, true, 1, true},
    {"rbtListaRegiao", "TRadioButton", "grbRegiao", "Lista", {6, 39, 50, 17}, 1, true, 0, true},
    {"sbtRegiao", "TButtonFlat", "grbRegiao", "", {62, 38, 21, 21}, -1, false, -1, false},
    {"grbFilial", "TGroupBox", "grbDadosRel", "Filial", {138, 82, 134, 65}, 3, false, -1, true},
    {"rbtTodosFilial", "TRadioButton", "grbFilial", "Todas", {6, 15, 56, 17}, 0, true, 1, true},
    {"rbtListaFilial", "TRadioButton", "grbFilial", "Lista", {6, 40, 50, 17}, 1, true, 0, true},
    {"sbtPesqFilial", "TButtonFlat", "grbFilial", "", {62, 38, 21, 21}, -1, false, -1, false},
    {"grbComprador", "TGroupBox", "grbDadosRel", "Comprador", {270, 82, 186, 65}, 4, false, -1, true},
    {"rbtTodosComprador", "TRadioButton", "grbComprador", "Todos", {7, 15, 56, 17}, 0, true, 1, true},
    {"rbtListaComprador", "TRadioButton", "grbComprador", "Lista", {7, 40, 50, 17}, 1, true, 0, true},
    {"sbtComprador", "TButtonFlat", "grbComprador", "", {65, 38, 21, 21}, -1, false, -1, false},
    {"grbFornecedor", "TGroupBox", "grbDadosRel", "Fornecedor", {4, 147, 135, 65}, 5, false, -1, true},
    {"rbtTodosFornecedor", "TRadioButton", "grbFornecedor", "Todos", {6, 15, 56, 17}, 0, true, 1, true},
    {"rbtListaFornecedor", "TRadioButton", "grbFornecedor", "Lista", {6, 40, 50, 17}, 1, true, 0, true},
    {"sbtPesqFornecedor", "TButtonFlat", "grbFornecedor", "", {62, 38, 21, 21}, -1, false, -1, false},
    {"grbSubGrupo", "TGroupBox", "grbDadosRel", "Sub-Grupo", {137, 147, 135, 65}, 6, false, -1, true},
    {"rbtNConsid", "TRadioButton", "grbSubGrupo", "Não Considera", {5, 15, 104, 17}, 0, true, 1, true},
    {"rbtLSubGrup", "TRadioButton", "grbSubGrupo", "Lista", {5, 40, 49, 17}, 1, true, 0, true},
    {"sbtSubGrupo", "TButtonFlat", "grbSubGrupo", "", {65, 38, 21, 21}, -1, false, -1, false},
    {"grbApuracao", "TGroupBox", "grbDadosRel", "Apuração", {270, 147, 186, 65}, 7, false, -1, true},
    {"rbtTodasApur", "TRadioButton", "grbApuracao", "Todas", {6, 15, 56, 17}, 0, true, 1, true},
    {"rbtListaApur", "TRadioButton", "grbApuracao", "Lista", {6, 40, 50, 17}, 1, true, 0, true},
    {"sbtApuracao", "TButtonFlat", "grbApuracao", "", {62, 38, 21, 21}, -1, false, -1, false},

    {"grpDtGeracao", "TGroupBox", "grbDadosRel", "Período de Geração (Apuração)", {4, 212, 227, 84}, 8, false, -1, true},
    {"Label3", "TLabel", "grpDtGeracao", "Inicial", {6, 18, 46, 13}, -1, false, -1, true},
    {"Label4", "TLabel", "grpDtGeracao", "Final", {6, 43, 51, 13}, -1, false, -1, true},
    {"depDtGerIni", "TDateEditPlus", "grpDtGeracao", "", {49, 15, 93, 21}, 0, true, -1, true},
    {"edtDtGerIni", "TEdit", "grpDtGeracao", "", {146, 15, 75, 21}, 1, true, -1, false},
    {"depDtGerFin", "TDateEditPlus", "grpDtGeracao", "", {49, 40, 93, 21}, 2, true, -1, true},
    {"edtDtGerFin", "TEdit", "grpDtGeracao", "", {146, 40, 75, 21}, 3, true, -1, false},
    {"chbCoincPer", "TCheckBox", "grpDtGeracao", "Coincidir o período de apuração", {4, 65, 212, 15}, 4, true, 1, true},
    {"grbDtConclusao", "TGroupBox", "grbDadosRel", "Período de Conclusão (Apuração)", {229, 212, 227, 84}, 9, false, -1, true},
    {"Label5", "TLabel", "grbDtConclusao", "Inicial", {6, 18, 46, 13}, -1, false, -1, true},
    {"Label7", "TLabel", "grbDtConclusao", "Final", {6, 43, 51, 13}, -1, false, -1, true},
    {"depDtConcIni", "TDateEditPlus", "grbDtConclusao", "", {49, 15, 93, 21}, 0, true, -1, true},
    {"edtDtConcIni", "TEdit", "grbDtConclusao", "", {146, 15, 75, 21}, 1, true, -1, false},
    {"depDtConcFin", "TDateEditPlus", "grbDtConclusao", "", {49, 40, 93, 21}, 2, true, -1, true},
    {"edtDtConcFin", "TEdit", "grbDtConclusao", "", {146, 40, 75, 21}, 3, true, -1, false},

    {"grbSituacao", "TGroupBox", "grbDadosRel", "Situação da AF", {4, 294, 452, 57}, 10, false, -1, true},
    {"chbParcial", "TCheckBox", "grbSituacao", "Baixa Parcial", {6, 17, 104, 16}, 0, true, 1, true},
    {"chbTotal", "TCheckBox", "grbSituacao", "Baixa Total", {6, 37, 104, 17}, 1, false, 1, true},
    {"chbManual", "TCheckBox", "grbSituacao", "Baixa Manual", {119, 17, 103, 17}, 2, false, 1, true},
    {"chbEmAberto", "TCheckBox", "grbSituacao", "Em Aberto", {119, 37, 103, 17}, 3, false, 1, true},
    {"chbEncerrada", "TCheckBox", "grbSituacao", "Encerrada", {231, 17, 88, 17}, 4, false, 1, true},
    {"chbCancelada", "TCheckBox", "grbSituacao", "Cancelada", {231, 37, 88, 17}, 5, false, 1, true},
    {"chbAnalise", "TCheckBox", "grbSituacao", "Em análise", {327, 17, 113, 17}, 6, false, 1, true},
    {"chbAguaEdi", "TCheckBox", "grbSituacao", "Aguardando EDI", {327, 37, 120, 17}, 7, false, 1, true},
    {"grbEnvioAF", "TGroupBox", "grbDadosRel", "Envio de AF", {4, 351, 120, 77}, 11, false, -1, true},
    {"chbNormal", "TCheckBox", "grbEnvioAF", "Normal", {6, 17, 96, 16}, 0, true, 1, true},
    {"chbEdi", "TCheckBox", "grbEnvioAF", "EDI", {6, 37, 99, 17}, 1, false, 1, true},
    {"chbNEnviaAF", "TCheckBox", "grbEnvioAF", "Não envia AF", {6, 57, 110, 17}, 2, false, 1, true},

    {"grbProduto", "TGroupBox", "grbDadosRel", "", {122, 351, 334, 77}, 12, false, -1, true},
    {"Label2", "TLabel", "grbProduto", "Produto", {7, 0, 45, 13}, -1, false, -1, true},
    {"Label9", "TLabel", "grbProduto", "Inicial", {6, 18, 38, 13}, -1, false, -1, true},
    {"Label10", "TLabel", "grbProduto", "Final", {6, 43, 38, 13}, -1, false, -1, true},
    {"medProdutoInicial", "TMaskEdit", "grbProduto", "", {58, 15, 100, 21}, 0, true, -1, true},
    {"btnPesqProdutoInicial", "TBtnPesquisa", "grbProduto", "", {163, 15, 21, 21}, -1, false, -1, true},
    {"edtProdutoInicial", "TEdit", "grbProduto", "", {188, 15, 141, 21}, 1, true, -1, false},
    {"medProdutoFinal", "TMaskEdit", "grbProduto", "", {58, 40, 100, 21}, 2, true, -1, true},
    {"btnPesqProdutoFinal", "TBtnPesquisa", "grbProduto", "", {163, 40, 21, 21}, -1, false, -1, true},
    {"edtProdutoFinal", "TEdit", "grbProduto", "", {188, 40, 142, 21}, 3, true, -1, false},
};
// clang-format on

// Controls that VCL draws without a window of their own have no place in the Tab order.
bool takesTabOrder(const QWidget *w)
{
    // The casts match subclasses too, so TButtonFlat and TBtnPesquisa are ruled out through
    // TSpeedButton, which agrees with their -1 in the table.
    return !qobject_cast<const QLabel *>(w) && !qobject_cast<const TSpeedButton *>(w) &&
           !qobject_cast<const TBevel *>(w);
}

// Where the Tab order of form reaches w: its own place in the focus chain, or for a
// container the first place of anything inside it.
int chainPosition(const QList<QWidget *> &chain, const QWidget *w)
{
    // Stays -1 when neither w nor anything inside it is in the chain.
    int best = -1;
    // The scan runs from the front, so the first hit is already the smallest index. For a chain of
    // grbRegiao, rbtTodosRegiao, rbtListaRegiao the group gets 0 and the second radio button 2.
    for (int i = 0; i < chain.size(); ++i)
        if (chain[i] == w || w->isAncestorOf(chain[i])) {
            if (best < 0 || i < best)
                best = i;
            // A widget without child widgets can match only itself, so the search can end here.
            if (chain[i] == w && !w->findChild<QWidget *>())
                return i;
        }
    return best;
}

// The rank of w among its siblings in the order Tab visits them.
int tabOrderOf(QWidget *form, QWidget *w)
{
    // Answers before the chain is walked, because these controls are in Qt's focus chain like any
    // other widget and would otherwise be given a rank.
    if (!takesTabOrder(w))
        return -1;
    // Qt's focus chain is a ring that also holds widgets Tab does not stop at, which is what gives
    // edtAgrupFilial a rank. The walk starts after the form and ends on coming back to it, so the
    // form itself is left out.
    QList<QWidget *> chain;
    for (QWidget *n = form->nextInFocusChain(); n && n != form; n = n->nextInFocusChain())
        chain << n;
    const int mine = chainPosition(chain, w);
    // The rank is the number of siblings reached earlier, not a stored value. In grbAgrupFilial
    // the label and the search button are skipped, so medAgrupFilial counts none before it and
    // gets 0, and edtAgrupFilial counts one and gets 1. Since the table expects 1 for
    // grbAgrupFilial, one sibling outside the table has to come before it.
    int rank = 0;
    // Direct children only: a deeper descendant counts through its container, whose position is
    // that of the first thing inside it.
    const QList<QWidget *> siblings =
        w->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *s : siblings)
        if (s != w && takesTabOrder(s)) {
            const int p = chainPosition(chain, s);
            // A sibling missing from the chain has position -1 and must not count as an earlier
            // one. If w itself is missing, nothing is smaller than its -1 and the rank comes out
            // as 0.
            if (p >= 0 && p < mine)
                ++rank;
        }
    return rank;
}

// Gives every kind of control in the table one text to compare, trying the classes in turn.
QString captionOf(QWidget *w)
{
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    // Text that Consiste::EmptyString takes for empty is returned as a null string, which QCOMPARE
    // treats as equal to the "" of the table.
    if (auto *e = qobject_cast<TEdit *>(w))
        return Consiste::EmptyString(e->Text()) ? QString() : e->Text();
    // No row expects a question mark, so a control of an unhandled class fails the caption
    // comparison instead of passing as empty.
    return QStringLiteral("?");
}

// Gives 1 or 0 for a checkable button and -1 for everything else, including search buttons, which
// are buttons but not checkable.
int checkedOf(QWidget *w)
{
    auto *b = qobject_cast<QAbstractButton *>(w);
    if (b && b->isCheckable())
        return b->isChecked() ? 1 : 0;
    return -1;
}

} // namespace

// Qt Test runs the private slots in the order of declaration and takes a slot ending in _data as
// the source of rows for the slot it is named after. The class is declared in a source file, so
// its moc output has to be included at the end.
class tst_ScreenLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests. The fixture and the scripted interaction are therefore in place
    // before init() opens the first screen.
    void initTestCase()
    {
        m_suite = std::make_unique<testsupport::SuiteFixture>();
        vcl::ScriptedInteraction::install();
        testsupport::activateMainWindow();
    }
    // Runs before each test function and each data row, so a focus change made by one row cannot
    // reach the next.
    void init() { m_screen = screentest::open(); }
    // Qt Test calls this after a failed row too, so a failure does not leave its screen open for
    // the following one.
    void cleanup() { screentest::closeAll(); }

    void windowIsAFixedChildWithItsCodesAndIcon()
    {
        // QVERIFY leaves the test function on failure, which keeps the lines below from using a
        // null pointer; the check of sub does the same.
        QVERIFY(m_screen);
        QCOMPARE(m_screen->Caption(), QString("Relação de Fornecedores AF/Análise"));
        // Equal size, minimum and maximum are what make the form fixed; a change of its size has
        // to be made in all three lines.
        QCOMPARE(m_screen->size(), QSize(460, 457));
        QCOMPARE(m_screen->minimumSize(), QSize(460, 457));
        QCOMPARE(m_screen->maximumSize(), QSize(460, 457));
        QMdiSubWindow *sub = m_screen->mdiSubWindow();
        QVERIFY(sub);
        QVERIFY(sub->isVisible());
        QCOMPARE(sub->pos(), QPoint(412, 179));
        QVERIFY(sub->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
        // Compared with each other and not with 460 x 457, because the sub-window also includes
        // its frame.
        QCOMPARE(sub->minimumSize(), sub->maximumSize());
        QVERIFY(m_screen->windowIcon().availableSizes().contains(QSize(32, 32)));
        QVERIFY(!sub->windowIcon().isNull());

        QCOMPARE(m_screen->lblCodTela->Caption(), QString("QPA31400"));
        QCOMPARE(m_screen->lblCodTela->width(), 53);
        QCOMPARE(m_screen->lblCodRel->Caption(), QString("QPA314"));
        QCOMPARE(m_screen->lblCodRel->width(), 41);
        QCOMPARE(m_screen->lblCodRel->parentWidget(), m_screen->panMenu);
        QCOMPARE(m_screen->panMenu->width(), 460);
        QCOMPARE(m_screen->grbDadosRel->size(), QSize(460, 430));
        QCOMPARE(m_screen->bvlSeparator->size(), QSize(456, 5));
        QCOMPARE(m_screen->panRelat->width(), 456);
        QCOMPARE(m_screen->cbbReportNames->width(), 385);
        // The code the form reports must be the one shown in lblCodRel.
        QCOMPARE(m_screen->ReportCode(), QString("QPA314"));
        // The merge leaves one component of each inherited name.
        QCOMPARE(m_screen->findChildren<QWidget *>("grbDadosRel").size(), 1);
        QCOMPARE(m_screen->findChildren<QWidget *>("cbbReportNames").size(), 1);
    }

    // Qt Test calls a _data function before init() opens the screen for its first row, so rows may
    // hold names and plain values but nothing read through m_screen.
    void everyControlStandsAsTheFormDefinitionSays_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<int>("tabOrder");
        QTest::addColumn<bool>("tabStop");
        QTest::addColumn<int>("checked");
        QTest::addColumn<bool>("enabled");
        for (const Expected &c : controls)
            QTest::newRow(c.name) << QString(c.kind) << QString(c.parent) << QString(c.caption)
                                  << c.bounds << c.tabOrder << c.tabStop << c.checked << c.enabled;
    }
    void everyControlStandsAsTheFormDefinitionSays()
    {
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QString, caption);
        QFETCH(QRect, bounds);
        QFETCH(int, tabOrder);
        QFETCH(bool, tabStop);
        QFETCH(int, checked);
        QFETCH(bool, enabled);
        // The tag is the only place the control's name travels in, as there is no name column.
        const QString name = QTest::currentDataTag();
        // Looking for all matches rather than the first one reveals a duplicate as well as a
        // missing control. With none found, the size check ends the test before first() is called
        // on an empty list.
        const QList<QWidget *> named = m_screen->findChildren<QWidget *>(name);
        QCOMPARE(named.size(), 1);
        QWidget *w = named.first();
        QCOMPARE(QString(w->metaObject()->className()), kind);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(captionOf(w), caption);
        QCOMPARE(w->geometry(), bounds);
        // True only if all parents are shown as well, so a hidden group fails the rows of the
        // controls in it.
        QVERIFY(w->isVisible());
        QCOMPARE(tabOrderOf(m_screen, w), tabOrder);
        // The policy is a set of bits: StrongFocus is 11 and contains TabFocus, 1, so it counts as
        // a stop, while ClickFocus is 2 and does not. Testing for equality with TabFocus alone
        // would reject the first.
        QCOMPARE((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus, tabStop);
        QCOMPARE(checkedOf(w), checked);
        QCOMPARE(w->isEnabled(), enabled);
    }

    // The lookups by name elsewhere would not notice a member pointer left unset or aimed at the
    // wrong component; this compares the pointers themselves.
    void publishedMembersAreTheFormsComponents()
    {
        // A few pointers of each kind, and the non-visual ones left for the data layer.
        QCOMPARE(m_screen->grbAgrupFilial->objectName(), QString("grbAgrupFilial"));
        QCOMPARE(m_screen->sbtApuracao->objectName(), QString("sbtApuracao"));
        QCOMPARE(m_screen->depDtConcFin->objectName(), QString("depDtConcFin"));
        QCOMPARE(m_screen->chbAguaEdi->parentWidget(), m_screen->grbSituacao);
        QCOMPARE(m_screen->chbCoincPer->parentWidget(), m_screen->grpDtGeracao);
        QCOMPARE(m_screen->btnPesqProdutoFinal->parentWidget(), m_screen->grbProduto);
        QVERIFY(m_screen->qryRegiao);
        QCOMPARE(m_screen->qryRegiao->objectName(), QString("qryRegiao"));
        // As a QObject child of the form, the query is destroyed together with it.
        QCOMPARE(m_screen->qryRegiao->parent(), m_screen);
        QCOMPARE(m_screen->qryCentCmpNMFILIAL_CENTRAL->objectName(),
                 QString("qryCentCmpNMFILIAL_CENTRAL"));
        QCOMPARE(m_screen->dtsProduto__->objectName(), QString("dtsProduto__"));
    }

    void tabWalksTheGroupsAndSkipsBoxesThatTakeNoTab()
    {
        // Gives the walk a known start. The key clicks go to whichever widget has the focus, so
        // the test waits until the focus has really arrived.
        m_screen->cbbReportNames->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), m_screen->cbbReportNames);
        QStringList visited;
        // The limit only stops an endless walk. Sixteen stops are expected and the seventeenth Tab
        // should return to cbbReportNames; if it does not, the list grows past sixteen names and
        // the comparison fails.
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *f = QApplication::focusWidget();
            // Without a focused widget the next key click would have no target.
            QVERIFY(f);
            if (f == m_screen->cbbReportNames)
                break;
            visited << f->objectName();
        }
        // Disabled edits are absent although the table marks most of them as stops, and each radio
        // group appears once, with its checked button. Of the grbSituacao and grbEnvioAF boxes
        // only the first one takes Tab.
        const QStringList expected = {
            "medAgrupFilial",     "rbtTodosRegiao", "rbtTodosFilial",    "rbtTodosComprador",
            "rbtTodosFornecedor", "rbtNConsid",     "rbtTodasApur",      "depDtGerIni",
            "depDtGerFin",        "chbCoincPer",    "depDtConcIni",      "depDtConcFin",
            "chbParcial",         "chbNormal",      "medProdutoInicial", "medProdutoFinal"};
        QCOMPARE(visited, expected);
    }

    void fontsFollowTheirGroups_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("bold");
        for (const char *g : {"grbAgrupFilial", "grbRegiao", "grbFilial", "grbComprador",
                              "grbFornecedor", "grbSubGrupo", "grbApuracao", "grpDtGeracao",
                              "grbDtConclusao", "grbSituacao", "grbEnvioAF"})
            QTest::newRow(g) << 8 << true;
        // These have the font of the group they stand in, so a change to the group's font is
        // expected to reach them.
        for (const char *inherits :
             {"rbtListaRegiao", "rbtNConsid", "chbAguaEdi", "chbNEnviaAF", "chbCoincPer"})
            QTest::newRow(inherits) << 8 << true;
        QTest::newRow("lblAgrupFilial") << 9 << true;
        QTest::newRow("medAgrupFilial") << 9 << false;
        QTest::newRow("edtAgrupFilial") << 9 << false;
        for (const char *l :
             {"Label2", "Label9", "Label10", "Label3", "Label4", "Label5", "Label7"})
            QTest::newRow(l) << 8 << true;
        // Inside bold groups these edits still expect a plain face, so they must not take the
        // weight from their parent.
        for (const char *e : {"medProdutoInicial", "edtProdutoFinal", "depDtGerIni", "edtDtGerFin",
                              "depDtConcFin", "edtDtConcIni"})
            QTest::newRow(e) << 8 << false;
    }
    void fontsFollowTheirGroups()
    {
        QFETCH(int, pointSize);
        QFETCH(bool, bold);
        auto *w = m_screen->findChild<QWidget *>(QTest::currentDataTag());
        QVERIFY(w);
        // family() returns the name that was asked for, whatever face is used in drawing. The face
        // actually found is checked separately in desktopFontResolvesToAMetricCompatibleFace().
        QCOMPARE(w->font().family(), QString("MS Sans Serif"));
        QCOMPARE(w->font().pointSize(), pointSize);
        QCOMPARE(w->font().bold(), bold);
        // The text colour has to be the application's default; a colour set on a single control
        // would show here.
        QCOMPARE(w->palette().color(QPalette::Active, QPalette::WindowText),
                 QApplication::palette().color(QPalette::Active, QPalette::WindowText));
    }

    void desktopFontResolvesToAMetricCompatibleFace()
    {
        // Without a stand-in the captions would be measured in a wider face and clipped.
        const QFontInfo info(m_screen->grbRegiao->font());
        QCOMPARE(info.family(), QString("Liberation Sans"));
        // Eight points at 96 dots per inch are 8 * 96 / 72 = 10.67 pixels, rounded to 11. A
        // different screen resolution would change this number.
        QCOMPARE(info.pixelSize(), 11);
        QVERIFY(info.bold());
        const QFontMetrics metrics(m_screen->lblAgrupFilial->font());
        QVERIFY2(metrics.horizontalAdvance(m_screen->lblAgrupFilial->Caption()) <=
                     m_screen->lblAgrupFilial->width(),
                 "the grouping label is clipped");
        const QFontMetrics situation(m_screen->chbAguaEdi->font());
        // The 20 pixels leave room for the check mark box and its gap. With a width of 120, the
        // caption may take at most 100.
        QVERIFY(situation.horizontalAdvance(m_screen->chbAguaEdi->Caption()) + 20 <=
                m_screen->chbAguaEdi->width());
    }

    void boxesNobodyTypesIntoWearTheButtonFace_data()
    {
        // The role names the application colour that the box should have as its background; Base
        // means the ordinary background of an edit.
        QTest::addColumn<QPalette::ColorRole>("role");
        for (const char *b : {"edtAgrupFilial", "edtProdutoInicial", "edtProdutoFinal",
                              "edtDtGerIni", "edtDtGerFin", "edtDtConcIni", "edtDtConcFin"})
            QTest::newRow(b) << QPalette::Button;
        QTest::newRow("medProdutoInicial") << QPalette::Light;
        QTest::newRow("medProdutoFinal") << QPalette::Light;
        QTest::newRow("medAgrupFilial") << QPalette::Base;
    }
    void boxesNobodyTypesIntoWearTheButtonFace()
    {
        QFETCH(QPalette::ColorRole, role);
        auto *w = m_screen->findChild<QWidget *>(QTest::currentDataTag());
        QVERIFY(w);
        // A disabled widget is drawn from the Disabled group, so that is the group to read. The
        // expected colour still comes from the application's Active group, which means a disabled
        // box must show the same shade as an enabled one.
        const QPalette::ColorGroup group = w->isEnabled() ? QPalette::Active : QPalette::Disabled;
        QCOMPARE(w->palette().color(group, QPalette::Base),
                 QApplication::palette().color(QPalette::Active, role));
        QCOMPARE(m_screen->edtProdutoInicial->ReadOnly(), true);
        QCOMPARE(m_screen->edtProdutoFinal->ReadOnly(), true);
    }

    void searchButtonsCarryTheGlyphAndHint_data()
    {
        QTest::addColumn<bool>("flatButton");
        for (const char *b : {"sbtRegiao", "sbtPesqFilial", "sbtComprador", "sbtPesqFornecedor",
                              "sbtSubGrupo", "sbtApuracao"})
            QTest::newRow(b) << true;
        for (const char *b : {"btnAgrupFilial", "btnPesqProdutoInicial", "btnPesqProdutoFinal"})
            QTest::newRow(b) << false;
    }
    void searchButtonsCarryTheGlyphAndHint()
    {
        QFETCH(bool, flatButton);
        // Search by TSpeedButton finds both kinds of button, as TButtonFlat and TBtnPesquisa
        // derive from it.
        auto *b = m_screen->findChild<TSpeedButton *>(QTest::currentDataTag());
        QVERIFY(b);
        QCOMPARE(b->size(), QSize(21, 21));
        QCOMPARE(b->Hint(), QString("Pesquisar"));
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        // Read as a Qt property; if it did not exist, the pixmap would be null and the size check
        // would fail.
        const QPixmap glyph = b->property("Glyph").value<QPixmap>();
        QCOMPARE(glyph.size(), QSize(32, 16));
        // Enabled and disabled show the two halves of the glyph.
        const QImage normal = b->icon().pixmap(16, 16, QIcon::Normal).toImage();
        // Qt derives a greyed picture from the normal one when an icon has none for the disabled
        // state, so this also proves that the right half was supplied explicitly.
        const QImage disabled = b->icon().pixmap(16, 16, QIcon::Disabled).toImage();
        // Both images are brought to one format first, because QImage counts images of different
        // formats as unequal even when they look the same.
        QCOMPARE(normal.convertToFormat(QImage::Format_ARGB32),
                 glyph.copy(0, 0, 16, 16).toImage().convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(disabled.convertToFormat(QImage::Format_ARGB32),
                 glyph.copy(16, 0, 16, 16).toImage().convertToFormat(QImage::Format_ARGB32));
        // If the halves were identical, for example both blank, the two comparisons above could
        // not tell them apart.
        QVERIFY(normal != disabled);
        if (flatButton) {
            auto *f = qobject_cast<TButtonFlat *>(b);
            QVERIFY(f);
            QVERIFY(f->Flat());
            QVERIFY(f->ShowHint());
            // At opening each of these groups has its first radio button checked, not the list
            // one, and the list's button is disabled.
            QVERIFY(!f->isEnabled());
        }
    }

    void lookupButtonsKnowTheirEditAndTexts_data()
    {
        QTest::addColumn<QString>("associate");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("emptyError");
        QTest::addColumn<bool>("byKey");
        QTest::newRow("btnAgrupFilial") << "medAgrupFilial"
                                        << "Agrupamento de Filial"
                                        << "Não há agrupamento cadastrado." << false;
        QTest::newRow("btnPesqProdutoInicial") << "medProdutoInicial"
                                               << "Produto"
                                               << "Não há produto cadastrado." << true;
        QTest::newRow("btnPesqProdutoFinal") << "medProdutoFinal"
                                             << "Produto"
                                             << "Não há produto cadastrado." << true;
    }
    void lookupButtonsKnowTheirEditAndTexts()
    {
        QFETCH(QString, associate);
        QFETCH(QString, title);
        QFETCH(QString, emptyError);
        QFETCH(bool, byKey);
        auto *b = m_screen->findChild<TBtnPesquisa *>(QTest::currentDataTag());
        QVERIFY(b);
        // Checked first because the next line would accept two null pointers as equal if the edit
        // were missing as well.
        QVERIFY(b->Associate());
        QCOMPARE(b->Associate(), m_screen->findChild<TEdit *>(associate));
        QCOMPARE(b->Title(), title);
        QCOMPARE(b->EmptyError(), emptyError);
        QCOMPARE(b->PesqChave(), byKey);
        // The two product buttons share one data source. For the grouping button none is compared
        // here.
        if (associate != "medAgrupFilial")
            QCOMPARE(b->DataSource(), m_screen->dtsProduto__);
    }

    void dateEditsCarryTheirSettings_data()
    {
        // Qt Test requires a column before rows can be added. The value is not fetched; only the
        // tag matters.
        QTest::addColumn<int>("unused");
        for (const char *d : {"depDtGerIni", "depDtGerFin", "depDtConcIni", "depDtConcFin"})
            QTest::newRow(d) << 0;
    }
    void dateEditsCarryTheirSettings()
    {
        auto *d = m_screen->findChild<TDateEditPlus *>(QTest::currentDataTag());
        QVERIFY(d);
        QCOMPARE(d->EditMask(), QString("!99/99/0000;1;_"));
        QCOMPARE(d->ValidDateColor(), QColor(Qt::blue));
        QCOMPARE(d->SaveTime(), false);
        QCOMPARE(d->NomeSemana(), (QStringList{"Domingo", "Segunda", "Terça", "Quarta", "Quinta",
                                               "Sexta", "Sábado"}));
        QCOMPARE(d->Glyph().size(), QSize(16, 16));
        // A new screen has no date filled in, and an empty edit must report the zero date, not
        // today's.
        QVERIFY(d->IsEmpty());
        QCOMPARE(d->GetDate(), TDateEditPlus::ZeroDate());
    }

    void eventsAreBoundToTheirHandlers_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("handler");
        // Tags look like medAgrupFilial.OnChange. A component has several rows, so its name goes
        // into a column of its own and the test does not take the tag apart.
        auto row = [](const char *c, const char *e, const QString &h) {
            QTest::addRow("%s.%s", c, e) << QString(c) << QString(e) << h;
        };
        row("medAgrupFilial", "OnChange", "medAgrupFilialChange");
        row("medAgrupFilial", "OnExit", "medAgrupFilialExit");
        row("btnAgrupFilial", "OnBeforePesq", "btnAgrupFilialBeforePesq");
        row("btnAgrupFilial", "OnAfterPesq", "btnAgrupFilialAfterPesq");
        // Handler names are built from the component name: rbtLSubGrup gives rbtLSubGrupClick. A
        // handler named differently needs a row written out.
        for (const char *r :
             {"rbtTodosRegiao", "rbtListaRegiao", "rbtTodosFilial", "rbtListaFilial",
              "rbtTodosComprador", "rbtListaComprador", "rbtTodosFornecedor", "rbtListaFornecedor",
              "rbtNConsid", "rbtLSubGrup", "rbtTodasApur", "rbtListaApur"})
            row(r, "OnClick", QString(r) + "Click");
        for (const char *r : {"rbtListaRegiao", "rbtListaFilial", "rbtListaComprador",
                              "rbtListaFornecedor", "rbtLSubGrup", "rbtListaApur"})
            row(r, "OnKeyDown", QString(r) + "KeyDown");
        // An empty handler states that the event must stay unbound, so a handler attached by
        // mistake fails the test too.
        for (const char *r : {"rbtTodosRegiao", "rbtTodosFilial", "rbtTodosComprador",
                              "rbtTodosFornecedor", "rbtNConsid", "rbtTodasApur"})
            row(r, "OnKeyDown", QString());
        for (const char *s : {"sbtRegiao", "sbtPesqFilial", "sbtComprador", "sbtPesqFornecedor",
                              "sbtSubGrupo", "sbtApuracao"})
            row(s, "OnClick", QString(s) + "Click");
        // All four date edits share these two events, but OnChange is bound only on the two in
        // grpDtGeracao.
        for (const char *d : {"depDtGerIni", "depDtGerFin", "depDtConcIni", "depDtConcFin"}) {
            row(d, "OnDateChange", QString(d) + "DateChange");
            row(d, "OnExit", QString(d) + "Exit");
        }
        row("depDtGerIni", "OnChange", "depDtGerIniChange");
        row("depDtGerFin", "OnChange", "depDtGerFinChange");
        row("depDtConcIni", "OnChange", QString());
        row("depDtConcFin", "OnChange", QString());
        for (const char *p : {"medProdutoInicial", "medProdutoFinal"}) {
            row(p, "OnChange", QString(p) + "Change");
            row(p, "OnExit", QString(p) + "Exit");
        }
        row("btnPesqProdutoInicial", "OnAfterPesq", "btnPesqProdutoInicialAfterPesq");
        row("btnPesqProdutoFinal", "OnAfterPesq", "btnPesqProdutoFinalAfterPesq");
        row("btnPesqProdutoInicial", "OnBeforePesq", QString());
        for (const char *c : {"chbParcial", "chbNormal", "chbCoincPer", "chbAguaEdi"})
            row(c, "OnClick", QString());
        row("edtAgrupFilial", "OnChange", QString());
        row("edtDtGerIni", "OnChange", QString());
    }
    void eventsAreBoundToTheirHandlers()
    {
        QFETCH(QString, component);
        QFETCH(QString, event);
        QFETCH(QString, handler);
        QObject *o = m_screen->findChild<QObject *>(component);
        // Gives null both for a component that was not found and for one that is no event source,
        // so a single check covers the two cases.
        auto *source = dynamic_cast<vcl::EventSource *>(o);
        QVERIFY(source);
        vcl::EventBinding *binding = source->event(event.toLatin1());
        QVERIFY(binding);
        QCOMPARE(QString::fromLatin1(binding->handlerName()), handler);
        // The name and the bound state are tested separately, so a binding that has a name but is
        // not connected is caught.
        QCOMPARE(binding->isBound(), !handler.isEmpty());
        // An unbound event has no target to compare. A bound one must lead to this form and not to
        // another object.
        if (binding->isBound())
            QCOMPARE(binding->target(), static_cast<QObject *>(m_screen));
    }

    void rendersTheOpenedScreen()
    {
        const QString dir = QDir(testsupport::buildDir()).filePath("screenshots");
        // mkpath also succeeds when the directory already exists, so repeated runs work and
        // replace the earlier picture.
        QVERIFY(QDir().mkpath(dir));
        const QString file = QDir(dir).filePath("qpa31400.png");
        const QImage shot = m_screen->mdiSubWindow()->grab().toImage();
        // The picture is of the whole sub-window, so its frame may make it larger than the 460 x
        // 457 form, but not smaller.
        QVERIFY(shot.width() >= 460 && shot.height() >= 457);
        QVERIFY(shot.save(file));
        // Reading the file back proves that it can be decoded and has the right size; the pixels
        // are not compared with a reference. An unreadable file would give a null image of size 0
        // x 0.
        QCOMPARE(QImage(file).size(), shot.size());
    }

private:
    // Held as a member so that the fixture lasts until the test object is destroyed, after
    // cleanup() has closed the last screen.
    std::unique_ptr<testsupport::SuiteFixture> m_suite;
    // Points at the screen of the current row only: init() sets it again each time, so no test may
    // keep the pointer or a control reached through it.
    TfrmRelacFornAF *m_screen = nullptr;
};

QPA_GUI_TEST_MAIN(tst_ScreenLayout)
#include "tst_screenlayout.moc"
