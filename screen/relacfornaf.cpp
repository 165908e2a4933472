/*
 * Builds the report-parameter screen and ties its member pointers to the components they stand
 * for. The constructor merges the form's widgets with those the base class already made, finds
 * each control by its object name, then paints boxes, loads the messages and creates the queries
 * and server components, which it finds by name in turn. Only then are the search buttons given
 * their data sources and the hints bound. The steps depend on each other: a pointer can be used
 * only after its lookup, and a lookup works only after the step that makes the component. The
 * handlers in the other sources rely on these pointers being set.
 */
#include "screen/relacfornaf.h"

#include "data/lookupqueries.h"
#include "data/servercomponents.h"
#include "platform/db/adoibquery.h"
#include "platform/db/clientdataset.h"
#include "platform/db/datasource.h"
#include "platform/net/netconnection.h"
#include "report/criteriafile.h"
#include "ui_relacfornaf.h"

namespace {

// Boxes the user never types into wear the button face; the product codes the button
// highlight. Roles, not fixed colours, so they follow the desktop's palette.
void paintBase(QWidget *edit, QPalette::ColorRole role)
{
    // Works on a copy of the edit's own palette, so every role except Base keeps its colour.
    QPalette p = edit->palette();
    // The colour is taken from the Active group alone and written to all three groups below, so
    // the box looks the same when its window loses focus or the box is disabled.
    const QColor colour = p.color(QPalette::Active, role);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Base, colour);
    // A palette changed in a copy has no effect until it is set back on the widget.
    edit->setPalette(p);
}

} // namespace

// The base constructor runs first and makes the common report controls, such as cbbReportNames and
// rpddPadrao, which are used here without a lookup.
TfrmRelacFornAF::TfrmRelacFornAF(QWidget *parent)
    : TfrmDadosGerRel(parent), ui(std::make_unique<Ui::TfrmRelacFornAF>())
{
    // Has to be taken before setupUi adds this form's widgets; a set taken later would mix both
    // kinds, and mergeInherited could no longer tell the base's components from the new ones.
    const QSet<QObject *> inherited = vcl::componentsOf(this);
    ui->setupUi(this);
    vcl::mergeInherited(this, inherited);
    // Set outright, after setupUi: the code Qt generates names the top widget only if it has no
    // name yet, so a name given by the base class would otherwise stay.
    setObjectName(QStringLiteral("frmRelacFornAF"));

    // Each string must equal the component's object name in the form. The compiler checks only the
    // type, so renaming a control in the form without changing the string here still builds and
    // shows up only at run time. A new control needs its field in the class and its lookup here.
    grbAgrupFilial = vcl::component<TGroupBox>(this, "grbAgrupFilial");
    lblAgrupFilial = vcl::component<TLabel>(this, "lblAgrupFilial");
    medAgrupFilial = vcl::component<TMaskEdit>(this, "medAgrupFilial");
    edtAgrupFilial = vcl::component<TEdit>(this, "edtAgrupFilial");
    btnAgrupFilial = vcl::component<TBtnPesquisa>(this, "btnAgrupFilial");
    grbRegiao = vcl::component<TGroupBox>(this, "grbRegiao");
    sbtRegiao = vcl::component<TButtonFlat>(this, "sbtRegiao");
    rbtListaRegiao = vcl::component<TRadioButton>(this, "rbtListaRegiao");
    rbtTodosRegiao = vcl::component<TRadioButton>(this, "rbtTodosRegiao");
    grbFilial = vcl::component<TGroupBox>(this, "grbFilial");
    sbtPesqFilial = vcl::component<TButtonFlat>(this, "sbtPesqFilial");
    rbtListaFilial = vcl::component<TRadioButton>(this, "rbtListaFilial");
    rbtTodosFilial = vcl::component<TRadioButton>(this, "rbtTodosFilial");
    grbComprador = vcl::component<TGroupBox>(this, "grbComprador");
    sbtComprador = vcl::component<TButtonFlat>(this, "sbtComprador");
    rbtListaComprador = vcl::component<TRadioButton>(this, "rbtListaComprador");
    rbtTodosComprador = vcl::component<TRadioButton>(this, "rbtTodosComprador");
    grbFornecedor = vcl::component<TGroupBox>(this, "grbFornecedor");
    sbtPesqFornecedor = vcl::component<TButtonFlat>(this, "sbtPesqFornecedor");
    rbtListaFornecedor = vcl::component<TRadioButton>(this, "rbtListaFornecedor");
    rbtTodosFornecedor = vcl::component<TRadioButton>(this, "rbtTodosFornecedor");
    grbSubGrupo = vcl::component<TGroupBox>(this, "grbSubGrupo");
    sbtSubGrupo = vcl::component<TButtonFlat>(this, "sbtSubGrupo");
    rbtLSubGrup = vcl::component<TRadioButton>(this, "rbtLSubGrup");
    rbtNConsid = vcl::component<TRadioButton>(this, "rbtNConsid");
    // From here on the form's names follow no single pattern: the "all" radio is rbtTodasApur
    // here, rbtNConsid for the subgroups and rbtTodos plus the criterion elsewhere, so the strings
    // cannot be derived from one another.
    grbApuracao = vcl::component<TGroupBox>(this, "grbApuracao");
    rbtTodasApur = vcl::component<TRadioButton>(this, "rbtTodasApur");
    rbtListaApur = vcl::component<TRadioButton>(this, "rbtListaApur");
    sbtApuracao = vcl::component<TButtonFlat>(this, "sbtApuracao");
    grbSituacao = vcl::component<TGroupBox>(this, "grbSituacao");
    chbManual = vcl::component<TCheckBox>(this, "chbManual");
    chbTotal = vcl::component<TCheckBox>(this, "chbTotal");
    chbParcial = vcl::component<TCheckBox>(this, "chbParcial");
    chbEmAberto = vcl::component<TCheckBox>(this, "chbEmAberto");
    chbCancelada = vcl::component<TCheckBox>(this, "chbCancelada");
    chbEncerrada = vcl::component<TCheckBox>(this, "chbEncerrada");
    grbProduto = vcl::component<TGroupBox>(this, "grbProduto");
    Label9 = vcl::component<TLabel>(this, "Label9");
    Label10 = vcl::component<TLabel>(this, "Label10");
    Label2 = vcl::component<TLabel>(this, "Label2");
    // The two product edits must be found before the painting loop further down, which uses them
    // without a null check.
    medProdutoFinal = vcl::component<TMaskEdit>(this, "medProdutoFinal");
    medProdutoInicial = vcl::component<TMaskEdit>(this, "medProdutoInicial");
    btnPesqProdutoInicial = vcl::component<TBtnPesquisa>(this, "btnPesqProdutoInicial");
    btnPesqProdutoFinal = vcl::component<TBtnPesquisa>(this, "btnPesqProdutoFinal");
    edtProdutoFinal = vcl::component<TEdit>(this, "edtProdutoFinal");
    edtProdutoInicial = vcl::component<TEdit>(this, "edtProdutoInicial");
    grpDtGeracao = vcl::component<TGroupBox>(this, "grpDtGeracao");
    Label3 = vcl::component<TLabel>(this, "Label3");
    Label4 = vcl::component<TLabel>(this, "Label4");
    depDtGerIni = vcl::component<TDateEditPlus>(this, "depDtGerIni");
    edtDtGerIni = vcl::component<TEdit>(this, "edtDtGerIni");
    depDtGerFin = vcl::component<TDateEditPlus>(this, "depDtGerFin");
    edtDtGerFin = vcl::component<TEdit>(this, "edtDtGerFin");
    grbDtConclusao = vcl::component<TGroupBox>(this, "grbDtConclusao");
    Label5 = vcl::component<TLabel>(this, "Label5");
    Label7 = vcl::component<TLabel>(this, "Label7");
    depDtConcIni = vcl::component<TDateEditPlus>(this, "depDtConcIni");
    edtDtConcIni = vcl::component<TEdit>(this, "edtDtConcIni");
    depDtConcFin = vcl::component<TDateEditPlus>(this, "depDtConcFin");
    edtDtConcFin = vcl::component<TEdit>(this, "edtDtConcFin");
    chbCoincPer = vcl::component<TCheckBox>(this, "chbCoincPer");
    // chbAnalise and chbAguaEdi are looked up apart from the situation boxes, yet CriteriaSummary
    // counts them in the same set.
    chbAnalise = vcl::component<TCheckBox>(this, "chbAnalise");
    chbAguaEdi = vcl::component<TCheckBox>(this, "chbAguaEdi");
    grbEnvioAF = vcl::component<TGroupBox>(this, "grbEnvioAF");
    chbEdi = vcl::component<TCheckBox>(this, "chbEdi");
    chbNormal = vcl::component<TCheckBox>(this, "chbNormal");
    chbNEnviaAF = vcl::component<TCheckBox>(this, "chbNEnviaAF");

    // The placeholder of the report list went with the merge; its place in the Tab order
    // stays in front of the screen's own groups.
    QWidget::setTabOrder(cbbReportNames, medAgrupFilial);

    // These seven boxes are filled by code: names after a search or a check, weekdays after a date
    // change. A new box of that kind belongs in this list to get the same look.
    for (TEdit *box : {edtAgrupFilial, edtProdutoInicial, edtProdutoFinal, edtDtGerIni, edtDtGerFin,
                       edtDtConcIni, edtDtConcFin})
        paintBase(box, QPalette::Button);
    for (TMaskEdit *code : {medProdutoInicial, medProdutoFinal})
        paintBase(code, QPalette::Light);

    // The ":/" prefix makes this a Qt resource built into the program, not a file on disk. Vd_Prod
    // and Vd_Data ask msgPadrao for texts by key, such as "Prod_Inf", so a key has to exist in
    // this catalogue.
    msgPadrao->LoadFrom(QStringLiteral(":/data/catalogue.txt"));

    // Must come before the query lookups below, which search for the components by name. The call
    // takes the screen itself, and vcl::component searches that same object.
    CreateLookupQueries(this);
    dtsSubGrupo__ = vcl::component<TDataSource>(this, "dtsSubGrupo__");
    qrySubGrupo = vcl::component<TADOIBQuery>(this, "qrySubGrupo");
    qrySubGrupoCDSUBGRPROD = vcl::component<TADOIBStringField>(this, "qrySubGrupoCDSUBGRPROD");
    qrySubGrupoNMSUBGRPROD = vcl::component<TADOIBStringField>(this, "qrySubGrupoNMSUBGRPROD");
    qryFornecedor = vcl::component<TADOIBQuery>(this, "qryFornecedor");
    qryFornecedorCDFORNECED = vcl::component<TADOIBStringField>(this, "qryFornecedorCDFORNECED");
    qryFornecedorNRINSJURFORN =
        vcl::component<TADOIBStringField>(this, "qryFornecedorNRINSJURFORN");
    qryFornecedorIDTPIJURFORN =
        vcl::component<TADOIBStringField>(this, "qryFornecedorIDTPIJURFORN");
    qryFornecedorNMRAZSOCFORN =
        vcl::component<TADOIBStringField>(this, "qryFornecedorNMRAZSOCFORN");
    qryFornecedorNMFANTFORN = vcl::component<TADOIBStringField>(this, "qryFornecedorNMFANTFORN");
    dtsFornecedor__ = vcl::component<TDataSource>(this, "dtsFornecedor__");
    dtsFilial__ = vcl::component<TDataSource>(this, "dtsFilial__");
    qryFilial = vcl::component<TADOIBQuery>(this, "qryFilial");
    qryFilialCDFILIAL = vcl::component<TADOIBStringField>(this, "qryFilialCDFILIAL");
    qryFilialNMFILIAL = vcl::component<TADOIBStringField>(this, "qryFilialNMFILIAL");
    // One product query serves both ends of the range. Of its fields, the search handlers copy
    // CDARVPROD into the code edit and NMPRODUTO into the name box.
    qryProduto = vcl::component<TADOIBQuery>(this, "qryProduto");
    qryProdutoCDPRODUTO = vcl::component<TADOIBStringField>(this, "qryProdutoCDPRODUTO");
    qryProdutoCDARVPROD = vcl::component<TADOIBStringField>(this, "qryProdutoCDARVPROD");
    qryProdutoNMPRODUTO = vcl::component<TADOIBStringField>(this, "qryProdutoNMPRODUTO");
    qryProdutoSGUNIDADE = vcl::component<TADOIBStringField>(this, "qryProdutoSGUNIDADE");
    dtsProduto__ = vcl::component<TDataSource>(this, "dtsProduto__");
    qryRegiao = vcl::component<TADOIBQuery>(this, "qryRegiao");
    qryRegiaoCDREGIAO = vcl::component<TADOIBStringField>(this, "qryRegiaoCDREGIAO");
    qryRegiaoNMREGIAO = vcl::component<TADOIBStringField>(this, "qryRegiaoNMREGIAO");
    dtsRegiao__ = vcl::component<TDataSource>(this, "dtsRegiao__");
    qryComprador = vcl::component<TADOIBQuery>(this, "qryComprador");
    qryCompradorCDOPERADOR = vcl::component<TADOIBStringField>(this, "qryCompradorCDOPERADOR");
    qryCompradorNMOPERADOR = vcl::component<TADOIBStringField>(this, "qryCompradorNMOPERADOR");
    dtsComprador__ = vcl::component<TDataSource>(this, "dtsComprador__");
    qryCentCmp = vcl::component<TADOIBQuery>(this, "qryCentCmp");
    qryCentCmpCDFILIAL = vcl::component<TADOIBStringField>(this, "qryCentCmpCDFILIAL");
    qryCentCmpNMFILIAL_CENTRAL =
        vcl::component<TADOIBStringField>(this, "qryCentCmpNMFILIAL_CENTRAL");
    // The second creation step, for the client datasets and the connection; their lookups follow
    // it for the same reason.
    CreateServerComponents(this);
    cdsAgrupFilial = vcl::component<TClientDataSet>(this, "cdsAgrupFilial");
    cdsAgrupFilialCDGRUPFILI = vcl::component<TStringField>(this, "cdsAgrupFilialCDGRUPFILI");
    cdsAgrupFilialNMGRUPFILI = vcl::component<TStringField>(this, "cdsAgrupFilialNMGRUPFILI");
    dtsAgrupFilial__ = vcl::component<TDataSource>(this, "dtsAgrupFilial__");
    cdsFiliAgrupFili = vcl::component<TClientDataSet>(this, "cdsFiliAgrupFili");
    cdsFiliAgrupFiliIDMARCADO = vcl::component<TStringField>(this, "cdsFiliAgrupFiliIDMARCADO");
    cdsFiliAgrupFiliCDFILIAL = vcl::component<TStringField>(this, "cdsFiliAgrupFiliCDFILIAL");
    cdsFiliAgrupFiliCDGRUPFILI = vcl::component<TStringField>(this, "cdsFiliAgrupFiliCDGRUPFILI");
    cdsFiliAgrupFiliNMFILIAL = vcl::component<TStringField>(this, "cdsFiliAgrupFiliNMFILIAL");
    cdsFiliAgrupFiliIDCNTRRESC = vcl::component<TStringField>(this, "cdsFiliAgrupFiliIDCNTRRESC");
    cdsFiliAgrupFiliCDFILCENTCMP =
        vcl::component<TStringField>(this, "cdsFiliAgrupFiliCDFILCENTCMP");
    cdsFiliAgrupFiliCDREGIAO = vcl::component<TStringField>(this, "cdsFiliAgrupFiliCDREGIAO");
    dtsFiliAgrupFili__ = vcl::component<TDataSource>(this, "dtsFiliAgrupFili__");
    cdsApuracao = vcl::component<TClientDataSet>(this, "cdsApuracao");
    dtsApuracao__ = vcl::component<TDataSource>(this, "dtsApuracao__");
    netRelacFornAF = vcl::component<TNetConnection>(this, "netRelacFornAF");
    cdsParaSupri = vcl::component<TClientDataSet>(this, "cdsParaSupri");
    // These fields belong to cdsApuracao although two other components are looked up in between;
    // lookups that follow the same creation step do not depend on each other's order.
    cdsApuracaoIDMARCADO = vcl::component<TStringField>(this, "cdsApuracaoIDMARCADO");
    cdsApuracaoNRAPURPREC = vcl::component<TStringField>(this, "cdsApuracaoNRAPURPREC");
    cdsApuracaoNMOPERADOR = vcl::component<TStringField>(this, "cdsApuracaoNMOPERADOR");
    cdsApuracaoDTINIAPUPREC = vcl::component<TStringField>(this, "cdsApuracaoDTINIAPUPREC");
    cdsApuracaoDTFINAPUPREC = vcl::component<TStringField>(this, "cdsApuracaoDTFINAPUPREC");
    cdsApuracaoDTAPURPREC = vcl::component<TStringField>(this, "cdsApuracaoDTAPURPREC");
    cdsApuracaoIDSITAPUPREC = vcl::component<TStringField>(this, "cdsApuracaoIDSITAPUPREC");
    cdsApuracaoNMSITAPUPREC = vcl::component<TStringField>(this, "cdsApuracaoNMSITAPUPREC");
    // Needs both sides resolved: the buttons from the form and the data sources from the two
    // creation steps. The two product buttons share dtsProduto__, so they also share the current
    // row.
    btnAgrupFilial->SetDataSource(dtsAgrupFilial__);
    btnPesqProdutoInicial->SetDataSource(dtsProduto__);
    btnPesqProdutoFinal->SetDataSource(dtsProduto__);

    // The handler is named by a string, which must match the slot rpddPadraoBeforeGetQueryParams
    // letter for letter; the compiler will not notice if only one of them is renamed.
    rpddPadrao->setProperty("BeforeGetQueryParams",
                            QStringLiteral("rpddPadraoBeforeGetQueryParams"));
    // Left to the end, when the search buttons it deals with have been found.
    bindPickedHints();
}

// Defaulted here and not in the header, because deleting the unique_ptr's object needs the full
// Ui::TfrmRelacFornAF, which only ui_relacfornaf.h supplies. The raw component pointers are not
// deleted by it.
TfrmRelacFornAF::~TfrmRelacFornAF() = default;

const TBatchCriteria *TfrmRelacFornAF::BatchCriteria() const
{
    // The address of an object that instance() hands out by reference, so the caller must not
    // delete it. Turning it into a TBatchCriteria pointer needs the full class from
    // report/criteriafile.h.
    return &TCriteriaFile::instance();
}
