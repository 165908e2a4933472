// The report query's parameters, filled from the screen's choices. Every report definition
// written for this screen relies on these names and values.
#include "platform/lib/consiste.h"
#include "platform/lib/dateeditplus.h"
#include "screen/relacfornaf.h"

namespace {

// Sets a parameter only when the query has one of that name; the others are never touched.
class ParamSetter
{
public:
    explicit ParamSetter(TParams *params) : m_params(params) {}
    void operator()(const char *name, const QVariant &value) const
    {
        const QString n = QString::fromLatin1(name);
        if (ExistParam(m_params, n))
            m_params->ParamByName(n)->SetAsVariant(value);
    }

private:
    // Not owned; it has to outlive the setter, which lives only while the parameters are being
    // filled.
    TParams *m_params;
};

// Turns a null QString into an empty one that is not null, so that a parameter receives an empty
// text and not a missing one.
QVariant text(const QString &value)
{
    return QVariant(value.isNull() ? QStringLiteral("") : value);
}

QVariant date(TDateEditPlus *edit)
{
    return QVariant(edit->GetDate());
}

} // namespace

// Many parameters come under two names, with and without a final 1, and are given the same value.
// A new value has to be set under both wherever a report definition uses both.
void TfrmRelacFornAF::rpddPadraoBeforeGetQueryParams(TParams *Params, bool &)
{
    // Called before the controls are read, so whatever it changes in them reaches the parameters,
    // and an exception from it leaves them all unfilled.
    Vd_Criterios();

    // Each ticked box adds an underscore and its digit, in the order of these tests: Baixa
    // Parcial, Cancelada and Em Aberto together give "_1_5_0". No box ticked gives an empty text.
    QString situacoes = QStringLiteral("");
    if (chbParcial->Checked())
        situacoes += QStringLiteral("_1");
    if (chbTotal->Checked())
        situacoes += QStringLiteral("_2");
    if (chbManual->Checked())
        situacoes += QStringLiteral("_3");
    if (chbEncerrada->Checked())
        situacoes += QStringLiteral("_4");
    if (chbCancelada->Checked())
        situacoes += QStringLiteral("_5");
    if (chbAnalise->Checked())
        situacoes += QStringLiteral("_6");
    if (chbAguaEdi->Checked())
        situacoes += QStringLiteral("_7");
    // Digit 0 comes last here, although the box stands fourth in the screen's order.
    if (chbEmAberto->Checked())
        situacoes += QStringLiteral("_0");

    // Built the same way: Normal and Não envia AF give "_1_3".
    QString envios = QStringLiteral("");
    if (chbNormal->Checked())
        envios += QStringLiteral("_1");
    if (chbEdi->Checked())
        envios += QStringLiteral("_2");
    if (chbNEnviaAF->Checked())
        envios += QStringLiteral("_3");

    // A period counts as empty only when both ends are; a single date is enough to make it a
    // restriction. The conclusion period and the product range follow the same rule.
    const bool geracaoVazia =
        Consiste::EmptyString(depDtGerIni->Text()) && Consiste::EmptyString(depDtGerFin->Text());
    const bool conclusaoVazia =
        Consiste::EmptyString(depDtConcIni->Text()) && Consiste::EmptyString(depDtConcFin->Text());
    const bool produtoVazio = Consiste::EmptyString(medProdutoInicial->Text()) &&
                              Consiste::EmptyString(medProdutoFinal->Text());
    const bool agrupamentoVazio = Consiste::EmptyString(medAgrupFilial->Text());

    const QString todos = QStringLiteral("T");
    const QString vazio = QStringLiteral("");
    // Names the query lacks are skipped, so one run of calls serves report definitions that use
    // different sets of them.
    const ParamSetter set(Params);

    set("L_CDREGIAO", text(stListaRegiao));
    set("L_CDREGIAO1", text(stListaRegiao));
    set("L_CDFILIAL", text(stListaFilial));
    set("L_CDFILIAL1", text(stListaFilial));
    set("L_CDOPERADOR", text(stListaComprador));
    set("L_CDOPERADOR1", text(stListaComprador));
    set("L_CDFORNECED", text(stListaFornecedor));
    set("L_CDFORNECED1", text(stListaFornecedor));
    set("P_LISTASUBGRUP", text(stListaSubGrupo));
    set("P_LISTASUBGRUP1", text(stListaSubGrupo));
    set("L_NRSEQAPURAF", text(stListaApuracao));
    set("L_NRSEQAPURAF1", text(stListaApuracao));

    set("P_DTINIAPUPREC", date(depDtGerIni));
    set("P_DTFINAPUPREC", date(depDtGerFin));
    set("P_DTINIAPUPREC1", date(depDtGerIni));
    set("P_DTFINAPUPREC1", date(depDtGerFin));
    set("P_DTINIPER", date(depDtGerIni));
    set("P_DTFINPER", date(depDtGerFin));
    set("P_DTCONAPUPRECINI", date(depDtConcIni));
    set("P_DTCONAPUPRECFIN", date(depDtConcFin));
    set("P_DTCONAPUPRECINI1", date(depDtConcIni));
    set("P_DTCONAPUPRECFIN1", date(depDtConcFin));

    set("P_TODOSGER", text(geracaoVazia ? todos : vazio));
    set("P_TODOSGER1", text(geracaoVazia ? todos : vazio));
    // Has to come after the dates set above, because it replaces P_DTINIPER and P_DTFINPER: with
    // no period given they carry an empty text in place of a date.
    if (geracaoVazia) {
        set("P_DTINIPER", text(vazio));
        set("P_DTFINPER", text(vazio));
        set("P_DTINIPER1", text(vazio));
        set("P_DTFINPER1", text(vazio));
    }
    set("P_TODOSCON", text(conclusaoVazia ? todos : vazio));
    set("P_TODOSCON1", text(conclusaoVazia ? todos : vazio));

    const QString coincide = chbCoincPer->Checked() ? QStringLiteral("S") : QStringLiteral("N");
    set("P_COINCIDE", text(coincide));
    set("P_COINCIDE1", text(coincide));

    set("P_IDBAIXAAF", text(situacoes));
    set("P_IDBAIXAAF1", text(situacoes));
    set("P_TPENVIOAF", text(envios));
    set("P_TPENVIOAF1", text(envios));

    // Used both as typed and filled up with Z to ten characters: "123" becomes "123ZZZZZZZ", which
    // in a plain character comparison sorts after longer codes such as 1234. An empty end becomes
    // ten Zs, a high upper bound.
    const QString produtoFinal = medProdutoFinal->Text();
    set("P_PRODUTINI", text(medProdutoInicial->Text()));
    set("P_PRODUTFIN", text(produtoFinal));
    set("P_PRODINI", text(medProdutoInicial->Text()));
    set("P_PRODFIN", text(produtoFinal +
                          Consiste::Replicate(QStringLiteral("Z"), 10 - int(produtoFinal.size()))));
    set("P_NMPRODIN", text(edtProdutoInicial->Text()));
    set("P_NMPRODFIN", text(edtProdutoFinal->Text()));

    // Tells the query to disregard the subgroups; this is the radio that the criteria file's "all"
    // selects for them.
    const QString naoConsidera = rbtNConsid->Checked() ? QStringLiteral("S") : QStringLiteral("N");
    set("P_NACCONSIDERA", text(naoConsidera));
    set("P_NACCONSIDERA1", text(naoConsidera));

    set("L_TODOSPROD", text(produtoVazio ? todos : vazio));
    set("L_TODOSPROD1", text(produtoVazio ? todos : vazio));

    set("P_CDGRUPFILI", text(agrupamentoVazio ? todos : medAgrupFilial->Text()));
    // Unlike the other flags, which are "T" or empty, this one is "X" when a grouping is given.
    // P_CDGRUPFILI carries the code itself, or "T" without one.
    const QString todosGrupos =
        Consiste::EmptyString(medAgrupFilial->Text()) ? todos : QStringLiteral("X");
    set("L_TODOSGRUPFILI", text(todosGrupos));
    set("L_TODOSGRUPFILI1", text(todosGrupos));
}
