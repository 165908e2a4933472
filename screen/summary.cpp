// The criteria summary: the screen's choices in words, as the report prints them on its
// first page. Captions come from the screen's own controls; picked codes are named as the
// user knows them (screen/codenames.h).
#include "platform/core/wording.h"
#include "platform/lib/consiste.h"
#include "screen/codenames.h"
#include "screen/relacfornaf.h"

namespace {

// How many picked codes are named before the rest is only counted.
constexpr int kNamedCodes = 5;

// Turns "&Filial" into "Filial".
QString caption(const QString &text)
{
    // "&" marks a control's accelerator, not a letter of its caption.
    QString c = text;
    // remove changes the string in place, hence the copy of the const argument.
    return c.remove(QLatin1Char('&'));
}

// "Todas", or the first codes as the user knows them and the count of the others.
QString listText(const QString &list, const TRadioButton *all, PickedCriterion criterion)
{
    // The marker for all is printed with the caption of the criterion's own radio, so each list
    // keeps its own wording.
    if (list == QLatin1String("T"))
        return caption(all->text());
    // Counted as views: a list of every supplier makes no text per code.
    QStringList shown;
    // Counts every code, including those beyond the limit that get no name.
    qsizetype count = 0;
    for (const QStringView part :
         QStringView(list).tokenize(QLatin1Char('_'), Qt::SkipEmptyParts)) {
        // The test uses the value before the increment, so codes 0 to 4 are named. With seven
        // codes, five are named and count ends at 7.
        if (count++ < kNamedCodes)
            shown << pickedCodeName(criterion, part.toString());
    }
    QString text = shown.join(QStringLiteral(", "));
    // Seven codes give " e mais 2"; exactly five give no tail. An empty list leaves the whole text
    // empty.
    if (count > kNamedCodes)
        text += QStringLiteral(" e mais %1").arg(wording::number(count - kNamedCodes));
    return text;
}

// Describes a period as "first a last", each end formatted on its own.
QString periodText(const TDateEditPlus *first, const TDateEditPlus *last)
{
    // Only when both ends are blank is the period left out; a single blank end still gives the
    // two-part text, with nothing on its side.
    if (Consiste::EmptyString(first->Text()) && Consiste::EmptyString(last->Text()))
        return QStringLiteral("Não informado");
    // An invalid date is shown as typed, because GetDate would give a date the user never entered.
    auto date = [](const TDateEditPlus *edit) {
        return edit->HasValidDate() ? edit->GetDate().date().toString(QStringLiteral("dd/MM/yyyy"))
                                    : edit->Text();
    };
    // Both values go into one arg call, so a "%" sequence in typed text is not taken for a
    // placeholder.
    return QStringLiteral("%1 a %2").arg(date(first), date(last));
}

// Lists the captions of the ticked boxes in the order given, or allText when none is left out.
QString boxesText(const QList<TCheckBox *> &boxes, const QString &allText)
{
    QStringList ticked;
    for (const TCheckBox *box : boxes)
        if (box->Checked())
            ticked << caption(box->text());
    // Two ticked out of three give two captions, three give allText, and none gives an empty text.
    if (ticked.size() == boxes.size())
        return allText;
    return ticked.join(QStringLiteral(", "));
}

// The name box is blank after the code changes until it is validated or picked again; then the
// code stands alone, without a dangling dash.
QString productText(const TMaskEdit *code, const TEdit *name)
{
    const QString n = name->Text().trimmed();
    return n.isEmpty() ? code->Text() : QStringLiteral("%1 - %2").arg(code->Text(), n);
}

} // namespace

// Reads the controls and code lists without checking or changing them. The order of the appends is
// the order of the rows.
ReportCriteria TfrmRelacFornAF::CriteriaSummary()
{
    ReportCriteria criteria;
    const QString grouping =
        Consiste::EmptyString(medAgrupFilial->Text())
            ? QStringLiteral("Todos")
            : (edtAgrupFilial->Text().trimmed().isEmpty()
                   ? medAgrupFilial->Text()
                   : QStringLiteral("%1 - %2").arg(medAgrupFilial->Text(),
                                                   edtAgrupFilial->Text().trimmed()));
    criteria.append({caption(lblAgrupFilial->text()), grouping});
    criteria.append({caption(grbRegiao->title()),
                     listText(stListaRegiao, rbtTodosRegiao, PickedCriterion::Region)});
    criteria.append({caption(grbFilial->title()),
                     listText(stListaFilial, rbtTodosFilial, PickedCriterion::Branch)});
    criteria.append({caption(grbComprador->title()),
                     listText(stListaComprador, rbtTodosComprador, PickedCriterion::Buyer)});
    criteria.append({caption(grbFornecedor->title()),
                     listText(stListaFornecedor, rbtTodosFornecedor, PickedCriterion::Supplier)});
    criteria.append({caption(grbSubGrupo->title()),
                     listText(stListaSubGrupo, rbtNConsid, PickedCriterion::Subgroup)});
    criteria.append({caption(grbApuracao->title()),
                     listText(stListaApuracao, rbtTodasApur, PickedCriterion::Assessment)});
    criteria.append({caption(grpDtGeracao->title()), periodText(depDtGerIni, depDtGerFin)});
    criteria.append({caption(chbCoincPer->text()),
                     chbCoincPer->Checked() ? QStringLiteral("Sim") : QStringLiteral("Não")});
    criteria.append({caption(grbDtConclusao->title()), periodText(depDtConcIni, depDtConcFin)});
    // All eight must be ticked for "Todas"; with seven, the seven captions are listed.
    criteria.append({caption(grbSituacao->title()),
                     boxesText({chbParcial, chbTotal, chbManual, chbEmAberto, chbEncerrada,
                                chbCancelada, chbAnalise, chbAguaEdi},
                               QStringLiteral("Todas"))});
    criteria.append({caption(grbEnvioAF->title()),
                     boxesText({chbNormal, chbEdi, chbNEnviaAF}, QStringLiteral("Todos"))});
    // Both codes must be blank to mean every product; with only one blank, the "a" form is used
    // and that side stays empty.
    const bool noProducts = Consiste::EmptyString(medProdutoInicial->Text()) &&
                            Consiste::EmptyString(medProdutoFinal->Text());
    criteria.append({caption(Label2->text()),
                     noProducts ? QStringLiteral("Todos")
                                : QStringLiteral("%1 a %2").arg(
                                      productText(medProdutoInicial, edtProdutoInicial),
                                      productText(medProdutoFinal, edtProdutoFinal))});
    return criteria;
}
