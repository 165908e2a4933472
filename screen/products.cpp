// The product range: the two code edits, their searches and their names.
#include "platform/db/adoibquery.h"
#include "platform/lib/consiste.h"
#include "platform/lib/lib00210.h"
#include "platform/lib/tabvalid.h"
#include "screen/relacfornaf.h"

// The picked row is read from the shared qryProduto straight away, because the search for the
// final code uses the same query.
void TfrmRelacFornAF::btnPesqProdutoInicialAfterPesq(TObject *)
{
    // Code first, then name: medProdutoInicialChange empties the name box when the code changes,
    // so the reverse order could lose the name just written.
    medProdutoInicial->SetText(qryProdutoCDARVPROD->AsString());
    edtProdutoInicial->SetText(qryProdutoNMPRODUTO->AsString());
}

void TfrmRelacFornAF::btnPesqProdutoFinalAfterPesq(TObject *)
{
    // Same order as for the initial code, since medProdutoFinalChange empties this name box.
    medProdutoFinal->SetText(qryProdutoCDARVPROD->AsString());
    edtProdutoFinal->SetText(qryProdutoNMPRODUTO->AsString());
}

void TfrmRelacFornAF::medProdutoInicialExit(TObject *)
{
    Vd_Produto(medProdutoInicial);
}

void TfrmRelacFornAF::medProdutoFinalExit(TObject *)
{
    Vd_Produto(medProdutoFinal);
}

void TfrmRelacFornAF::medProdutoInicialChange(TObject *)
{
    edtProdutoInicial->SetText(QStringLiteral(""));
}

void TfrmRelacFornAF::medProdutoFinalChange(TObject *)
{
    edtProdutoFinal->SetText(QStringLiteral(""));
}

void TfrmRelacFornAF::Vd_Produto(TMaskEdit *edit)
{
    // A blank code is no error here; Vd_Prod judges the two codes as a pair.
    if (Consiste::EmptyString(edit->Text()))
        return;
    // Any edit other than medProdutoInicial is treated as the final one.
    TEdit *name = edit == medProdutoInicial ? edtProdutoInicial : edtProdutoFinal;
    try {
        QString code = edit->Text();
        Tabvalid::ValidEx(dtsProduto__, TPictType::ptProduto, code, TValidOptions(),
                          QStringLiteral(""), true);
        // Reached only when ValidEx has not thrown, so a rejected code gets no name.
        name->SetText(Lib00210::Dados_Produto(code).value(0));
    } catch (...) {
        // The cursor returns to the rejected code, and the same exception travels on so that the
        // caller stops too.
        edit->SetFocus();
        throw;
    }
}

void TfrmRelacFornAF::Vd_Prod()
{
    const bool semInicial = Consiste::EmptyString(medProdutoInicial->Text());
    const bool semFinal = Consiste::EmptyString(medProdutoFinal->Text());
    // True when just one end is blank: a code and a blank give false != true and are reported,
    // while two codes or two blanks pass.
    if (semInicial != semFinal)
        Consiste::MensErro(msgPadrao->Msg(QStringLiteral("Prod_Inf")), true);
}
