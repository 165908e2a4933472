/*
 * Declares the report-parameter screen: the pointers to its controls, queries and datasets, the
 * slots that answer their events, and the private checks and code lists behind them. The
 * constructor fills the pointers by object name, so no handler may rely on them earlier. User
 * input lives in two places, the controls themselves and the code lists for the multiple-choice
 * criteria. The checks read this state before a report runs, and CriteriaSummary puts the same
 * state into words.
 */
#pragma once

#include "module/qpa31400_global.h"
#include "platform/lib/btnpesquisa.h"
#include "platform/lib/buttonflat.h"
#include "platform/lib/dateeditplus.h"
#include "platform/reportui/dadosgerrel.h"
#include "platform/vcl/controls.h"

#include <memory>

// Forward declarations are enough while only pointers are held; a source that calls into these
// classes includes their headers, as the product code does for the query fields.
class TADOIBQuery;
class TADOIBStringField;
class TDataSource;
class TStringField;
class TClientDataSet;
class TNetConnection;

namespace Ui {
// Declared only, so the form's generated header stays out of every source that includes this one.
class TfrmRelacFornAF;
}

// The report-parameter screen "Relação de Fornecedores AF/Análise" (QPA31400, report QPA314).
// Its behaviour is in its published handlers, bound by name from the form definitions.
class QPA31400_EXPORT TfrmRelacFornAF : public TfrmDadosGerRel
{
    Q_OBJECT

public:
    // The parent goes on to the base form and follows Qt's ownership: a parent deletes its
    // children.
    explicit TfrmRelacFornAF(QWidget *parent = nullptr);
    ~TfrmRelacFornAF() override;

    // The choices of the screen in words, for the report's first page (screen/summary.cpp).
    ReportCriteria CriteriaSummary() override;
    // The caller gets a pointer to an object it does not own.
    const TBatchCriteria *BatchCriteria() const override;

    // From here to the slots: raw pointers, null until the constructor's lookups and never deleted
    // by this class. They are public, so code outside the class can reach the controls directly.
    TGroupBox *grbAgrupFilial = nullptr;
    TLabel *lblAgrupFilial = nullptr;
    TMaskEdit *medAgrupFilial = nullptr;
    TEdit *edtAgrupFilial = nullptr;
    TBtnPesquisa *btnAgrupFilial = nullptr;
    TGroupBox *grbRegiao = nullptr;
    TButtonFlat *sbtRegiao = nullptr;
    TRadioButton *rbtListaRegiao = nullptr;
    // Its caption, without the accelerator mark, is what the summary prints when stListaRegiao
    // stands for all; the matching radios of the other lists serve the same way.
    TRadioButton *rbtTodosRegiao = nullptr;
    TGroupBox *grbFilial = nullptr;
    TButtonFlat *sbtPesqFilial = nullptr;
    TRadioButton *rbtListaFilial = nullptr;
    TRadioButton *rbtTodosFilial = nullptr;
    TGroupBox *grbComprador = nullptr;
    TButtonFlat *sbtComprador = nullptr;
    TRadioButton *rbtListaComprador = nullptr;
    TRadioButton *rbtTodosComprador = nullptr;
    TGroupBox *grbFornecedor = nullptr;
    TButtonFlat *sbtPesqFornecedor = nullptr;
    TRadioButton *rbtListaFornecedor = nullptr;
    TRadioButton *rbtTodosFornecedor = nullptr;
    TGroupBox *grbSubGrupo = nullptr;
    TButtonFlat *sbtSubGrupo = nullptr;
    TRadioButton *rbtLSubGrup = nullptr;
    // Takes the part of the "all" radio for the subgroups: its caption is printed when
    // stListaSubGrupo is "T".
    TRadioButton *rbtNConsid = nullptr;
    TGroupBox *grbApuracao = nullptr;
    TRadioButton *rbtTodasApur = nullptr;
    TRadioButton *rbtListaApur = nullptr;
    TButtonFlat *sbtApuracao = nullptr;
    TGroupBox *grbSituacao = nullptr;
    // The summary joins these six with chbAnalise and chbAguaEdi into one set of eight.
    TCheckBox *chbManual = nullptr;
    TCheckBox *chbTotal = nullptr;
    TCheckBox *chbParcial = nullptr;
    TCheckBox *chbEmAberto = nullptr;
    TCheckBox *chbCancelada = nullptr;
    TCheckBox *chbEncerrada = nullptr;
    TGroupBox *grbProduto = nullptr;
    TLabel *Label9 = nullptr;
    TLabel *Label10 = nullptr;
    // Supplies the summary's caption for the product range, so changing its text changes the
    // report's first page too.
    TLabel *Label2 = nullptr;
    // The range is given whole or not at all: Vd_Prod reports a single filled end. A change of the
    // code clears its name, and leaving the edit validates it.
    TMaskEdit *medProdutoFinal = nullptr;
    TMaskEdit *medProdutoInicial = nullptr;
    TBtnPesquisa *btnPesqProdutoInicial = nullptr;
    TBtnPesquisa *btnPesqProdutoFinal = nullptr;
    TEdit *edtProdutoFinal = nullptr;
    TEdit *edtProdutoInicial = nullptr;
    TDataSource *dtsSubGrupo__ = nullptr;
    TADOIBQuery *qrySubGrupo = nullptr;
    TADOIBStringField *qrySubGrupoCDSUBGRPROD = nullptr;
    TADOIBStringField *qrySubGrupoNMSUBGRPROD = nullptr;
    TADOIBQuery *qryFornecedor = nullptr;
    TADOIBStringField *qryFornecedorCDFORNECED = nullptr;
    TADOIBStringField *qryFornecedorNRINSJURFORN = nullptr;
    TADOIBStringField *qryFornecedorIDTPIJURFORN = nullptr;
    TADOIBStringField *qryFornecedorNMRAZSOCFORN = nullptr;
    TADOIBStringField *qryFornecedorNMFANTFORN = nullptr;
    TDataSource *dtsFornecedor__ = nullptr;
    TDataSource *dtsFilial__ = nullptr;
    TADOIBQuery *qryFilial = nullptr;
    TADOIBStringField *qryFilialCDFILIAL = nullptr;
    TADOIBStringField *qryFilialNMFILIAL = nullptr;
    TADOIBQuery *qryProduto = nullptr;
    TADOIBStringField *qryProdutoCDPRODUTO = nullptr;
    // This field, not CDPRODUTO, is the code shown in the product edits.
    TADOIBStringField *qryProdutoCDARVPROD = nullptr;
    TADOIBStringField *qryProdutoNMPRODUTO = nullptr;
    TADOIBStringField *qryProdutoSGUNIDADE = nullptr;
    TDataSource *dtsProduto__ = nullptr;
    TClientDataSet *cdsAgrupFilial = nullptr;
    TStringField *cdsAgrupFilialCDGRUPFILI = nullptr;
    TStringField *cdsAgrupFilialNMGRUPFILI = nullptr;
    TDataSource *dtsAgrupFilial__ = nullptr;
    TClientDataSet *cdsFiliAgrupFili = nullptr;
    TStringField *cdsFiliAgrupFiliIDMARCADO = nullptr;
    TStringField *cdsFiliAgrupFiliCDFILIAL = nullptr;
    TStringField *cdsFiliAgrupFiliCDGRUPFILI = nullptr;
    TStringField *cdsFiliAgrupFiliNMFILIAL = nullptr;
    TStringField *cdsFiliAgrupFiliIDCNTRRESC = nullptr;
    TStringField *cdsFiliAgrupFiliCDFILCENTCMP = nullptr;
    TStringField *cdsFiliAgrupFiliCDREGIAO = nullptr;
    TDataSource *dtsFiliAgrupFili__ = nullptr;
    TADOIBQuery *qryRegiao = nullptr;
    TADOIBStringField *qryRegiaoCDREGIAO = nullptr;
    TADOIBStringField *qryRegiaoNMREGIAO = nullptr;
    TDataSource *dtsRegiao__ = nullptr;
    TADOIBQuery *qryComprador = nullptr;
    TADOIBStringField *qryCompradorCDOPERADOR = nullptr;
    TADOIBStringField *qryCompradorNMOPERADOR = nullptr;
    TDataSource *dtsComprador__ = nullptr;
    TClientDataSet *cdsApuracao = nullptr;
    TDataSource *dtsApuracao__ = nullptr;
    TNetConnection *netRelacFornAF = nullptr;
    TADOIBQuery *qryCentCmp = nullptr;
    TADOIBStringField *qryCentCmpCDFILIAL = nullptr;
    TADOIBStringField *qryCentCmpNMFILIAL_CENTRAL = nullptr;
    TClientDataSet *cdsParaSupri = nullptr;
    TStringField *cdsApuracaoIDMARCADO = nullptr;
    TStringField *cdsApuracaoNRAPURPREC = nullptr;
    TStringField *cdsApuracaoNMOPERADOR = nullptr;
    TStringField *cdsApuracaoDTINIAPUPREC = nullptr;
    TStringField *cdsApuracaoDTFINAPUPREC = nullptr;
    TStringField *cdsApuracaoDTAPURPREC = nullptr;
    TStringField *cdsApuracaoIDSITAPUPREC = nullptr;
    TStringField *cdsApuracaoNMSITAPUPREC = nullptr;
    TGroupBox *grpDtGeracao = nullptr;
    TLabel *Label3 = nullptr;
    TLabel *Label4 = nullptr;
    // May hold half-typed text, so HasValidDate has to be asked before GetDate is used.
    TDateEditPlus *depDtGerIni = nullptr;
    // Shows the weekday of the date beside it, and is blank when that date is blank or invalid.
    TEdit *edtDtGerIni = nullptr;
    TDateEditPlus *depDtGerFin = nullptr;
    TEdit *edtDtGerFin = nullptr;
    TGroupBox *grbDtConclusao = nullptr;
    TLabel *Label5 = nullptr;
    TLabel *Label7 = nullptr;
    TDateEditPlus *depDtConcIni = nullptr;
    TEdit *edtDtConcIni = nullptr;
    TDateEditPlus *depDtConcFin = nullptr;
    TEdit *edtDtConcFin = nullptr;
    // Driven by the generation dates: a change in either one ticks and enables it if both are
    // filled, otherwise unticks and disables it. A choice the user makes by hand therefore lasts
    // only until the next such change.
    TCheckBox *chbCoincPer = nullptr;
    TCheckBox *chbAnalise = nullptr;
    TCheckBox *chbAguaEdi = nullptr;
    TGroupBox *grbEnvioAF = nullptr;
    TCheckBox *chbEdi = nullptr;
    TCheckBox *chbNormal = nullptr;
    TCheckBox *chbNEnviaAF = nullptr;

public Q_SLOTS:
    // A slot's name and parameter list are both part of its binding, so a change to either must be
    // matched where the handler is named.
    void FormCreate(TObject *Sender);
    // Action is a reference, so the handler can change what closing does.
    void FormClose(TObject *Sender, TCloseAction &Action);
    void FormDestroy(TObject *Sender);

    void sbtRegiaoClick(TObject *Sender);
    void sbtCompradorClick(TObject *Sender);
    void sbtPesqFornecedorClick(TObject *Sender);
    void sbtSubGrupoClick(TObject *Sender);
    void rbtTodosRegiaoClick(TObject *Sender);
    void rbtListaRegiaoClick(TObject *Sender);
    void rbtTodosFilialClick(TObject *Sender);
    void rbtListaFilialClick(TObject *Sender);
    void rbtTodosCompradorClick(TObject *Sender);
    void rbtListaCompradorClick(TObject *Sender);
    void rbtTodosFornecedorClick(TObject *Sender);
    void rbtListaFornecedorClick(TObject *Sender);
    void rbtNConsidClick(TObject *Sender);
    void rbtLSubGrupClick(TObject *Sender);
    void rbtTodasApurClick(TObject *Sender);
    void rbtListaApurClick(TObject *Sender);
    // Key comes by reference because a VCL key handler may set it to 0 to keep the key from
    // further processing; the other KeyDown slots share this form.
    void rbtListaRegiaoKeyDown(TObject *Sender, Word &Key, TShiftState Shift);
    void rbtListaFilialKeyDown(TObject *Sender, Word &Key, TShiftState Shift);
    void rbtListaCompradorKeyDown(TObject *Sender, Word &Key, TShiftState Shift);
    void rbtListaFornecedorKeyDown(TObject *Sender, Word &Key, TShiftState Shift);
    void rbtLSubGrupKeyDown(TObject *Sender, Word &Key, TShiftState Shift);
    void rbtListaApurKeyDown(TObject *Sender, Word &Key, TShiftState Shift);

    void sbtPesqFilialClick(TObject *Sender);
    // The handler answers the search button through Flag, which is passed by reference.
    void btnAgrupFilialBeforePesq(TObject *Sender, bool &Flag);
    void btnAgrupFilialAfterPesq(TObject *Sender);
    void medAgrupFilialExit(TObject *Sender);
    void medAgrupFilialChange(TObject *Sender);

    void sbtApuracaoClick(TObject *Sender);

    // Copies the code and name from the query's current row into the edits.
    void btnPesqProdutoInicialAfterPesq(TObject *Sender);
    void btnPesqProdutoFinalAfterPesq(TObject *Sender);
    void medProdutoInicialExit(TObject *Sender);
    void medProdutoFinalExit(TObject *Sender);
    void medProdutoInicialChange(TObject *Sender);
    void medProdutoFinalChange(TObject *Sender);

    // Three events per date have separate jobs: DateChange refreshes the weekday box, Exit checks
    // the typed date, and Change updates chbCoincPer. Only the generation dates have the last one,
    // since the conclusion period has no say in that box.
    void depDtGerIniDateChange(TObject *Sender);
    void depDtGerFinDateChange(TObject *Sender);
    void depDtConcIniDateChange(TObject *Sender);
    void depDtConcFinDateChange(TObject *Sender);
    void depDtGerIniExit(TObject *Sender);
    void depDtGerFinExit(TObject *Sender);
    void depDtConcIniExit(TObject *Sender);
    void depDtConcFinExit(TObject *Sender);
    void depDtGerIniChange(TObject *Sender);
    void depDtGerFinChange(TObject *Sender);

    void sbtPrintClick(TObject *Sender);
    void sbtPreviewClick(TObject *Sender);
    void sbtSalvarComoClick(TObject *Sender);

    // Reached through the property string set in the constructor, not through a direct call.
    void rpddPadraoBeforeGetQueryParams(TParams *Params, bool &Flag);

    void netRelacFornAFBeforeConnect(TObject *Sender);

private:
    // The six lists share one format: "T" stands for all, otherwise the picked codes are joined by
    // "_", as in "12_15" for two codes. Empty parts are skipped when the summary reads them. An
    // empty list is not the same as "T": it means nothing is picked.
    QString stListaRegiao;
    QString stListaFilial;
    QString stListaComprador;
    QString stListaFornecedor;
    QString stListaSubGrupo;
    QString stListaApuracao;
    // Why the start-up load brought no purchasing parameters; empty when it did.
    QString startUpFailure;

    void Vd_AgrupFilial();
    // Serves both ends of the range; the edit passed in decides which name box is filled.
    void Vd_Produto(TMaskEdit *edit);
    void Vd_Regiao();
    void Vd_CheckAF();
    void Vd_CdFilial();
    void Vd_Comprador();
    void Vd_SubGrupo();
    void Vd_CdFornecedor();
    void Vd_Apuracao();
    void Vd_Prod();
    // Checks the four dates one by one before it compares them in pairs.
    void Vd_Data();

    // The ten checks of Print, Preview and Save-as, in their order.
    void Vd_Cadeia();
    // Its first seven: the grouping and the six list criteria, which the report parameters
    // run again.
    void Vd_Criterios();
    // A list criterion on "Lista" with nothing picked fails with the text of key.
    void Vd_Lista(TRadioButton *radio, const QString &list, const char *key);

    // The search buttons' hints tell what their code lists hold at that moment.
    void bindPickedHints();

    // Owns only the generated holder of widget pointers; the widgets themselves belong to Qt's
    // parent tree.
    std::unique_ptr<Ui::TfrmRelacFornAF> ui;

    friend class ScreenProbe;   // tests read the code lists
    friend class TCriteriaFile; // criteria files read and set them as the pickers do
};
