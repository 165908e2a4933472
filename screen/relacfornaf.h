#pragma once

#include "module/qpa31400_global.h"
#include "platform/report/dadosgerrel.h"

#include <memory>

namespace Ui {
class TfrmRelacFornAF;
}

// The report-parameter screen "Relação de Fornecedores AF/Análise" (QPA31400, report QPA314).
// Its behaviour is in its published handlers, bound by name from the form definitions.
class QPA31400_EXPORT TfrmRelacFornAF : public TfrmDadosGerRel
{
    Q_OBJECT

public:
    explicit TfrmRelacFornAF(QWidget *parent = nullptr);
    ~TfrmRelacFornAF() override;

public Q_SLOTS:
    void FormCreate(TObject *Sender);
    void FormClose(TObject *Sender, TCloseAction &Action);
    void FormDestroy(TObject *Sender);

    void sbtPrintClick(TObject *Sender);
    void sbtPreviewClick(TObject *Sender);
    void sbtSalvarComoClick(TObject *Sender);

    void rpddPadraoBeforeGetQueryParams(TParams *Params, bool &Flag);

private:
    QString stListaRegiao;
    QString stListaFilial;
    QString stListaComprador;
    QString stListaFornecedor;
    QString stListaSubGrupo;
    QString stListaApuracao;

    std::unique_ptr<Ui::TfrmRelacFornAF> ui;

    friend class ScreenProbe; // tests read the code lists
};
