// The criteria summary: the screen's choices in words, as the report prints them on its
// first page. Captions come from the screen's own controls; names of picked codes from the
// suite database.
#include "platform/db/dbgeral.h"
#include "platform/lib/consiste.h"
#include "screen/relacfornaf.h"

#include <QSqlQuery>

namespace {

// How many picked codes are named before the rest is only counted.
constexpr int kNamedCodes = 5;

const char *const kRegionName = "SELECT NMREGIAO FROM REGIAO WHERE CDREGIAO = :CODE";
const char *const kBranchName = "SELECT NMFILIAL FROM FILIAL WHERE CDFILIAL = :CODE";
const char *const kBuyerName = "SELECT NMOPERADOR FROM OPERADOR WHERE CDOPERADOR = :CODE";
const char *const kSupplierName = "SELECT NMRAZSOCFORN FROM FORNECEDOR WHERE CDFORNECED = :CODE";
const char *const kSubgroupName = "SELECT NMSUBGRPROD FROM SUBGRUPPROD WHERE CDSUBGRPROD = :CODE";

QString caption(const QString &text)
{
    // "&" marks a control's accelerator, not a letter of its caption.
    QString c = text;
    return c.remove(QLatin1Char('&'));
}

QString nameOf(const char *sql, const QString &code)
{
    if (!sql)
        return QString();
    QSqlQuery q(dtmDBGeral->database());
    if (!q.prepare(QString::fromLatin1(sql)))
        return QString();
    q.bindValue(QStringLiteral(":CODE"), code);
    if (!q.exec() || !q.next())
        return QString();
    return q.value(0).toString().trimmed();
}

// "Todas", or the first codes with their names and the count of the others.
QString listText(const QString &list, const TRadioButton *all, const char *nameSql)
{
    if (list == QLatin1String("T"))
        return caption(all->text());
    // Counted as views: a list of every supplier makes no text per code.
    QStringList shown;
    qsizetype count = 0;
    for (const QStringView part :
         QStringView(list).tokenize(QLatin1Char('_'), Qt::SkipEmptyParts)) {
        if (count++ >= kNamedCodes)
            continue;
        const QString code = part.toString();
        const QString name = nameOf(nameSql, code);
        shown << (name.isEmpty() ? code : QStringLiteral("%1 - %2").arg(code, name));
    }
    QString text = shown.join(QStringLiteral(", "));
    if (count > kNamedCodes)
        text += QStringLiteral(" e mais %1").arg(count - kNamedCodes);
    return text;
}

QString periodText(const TDateEditPlus *first, const TDateEditPlus *last)
{
    if (Consiste::EmptyString(first->Text()) && Consiste::EmptyString(last->Text()))
        return QStringLiteral("Não informado");
    auto date = [](const TDateEditPlus *edit) {
        return edit->HasValidDate() ? edit->GetDate().date().toString(QStringLiteral("dd/MM/yyyy"))
                                    : edit->Text();
    };
    return QStringLiteral("%1 a %2").arg(date(first), date(last));
}

QString boxesText(const QList<TCheckBox *> &boxes, const QString &allText)
{
    QStringList ticked;
    for (const TCheckBox *box : boxes)
        if (box->Checked())
            ticked << caption(box->text());
    if (ticked.size() == boxes.size())
        return allText;
    return ticked.join(QStringLiteral(", "));
}

QString productText(const TMaskEdit *code, const TEdit *name)
{
    const QString n = name->Text().trimmed();
    return n.isEmpty() ? code->Text() : QStringLiteral("%1 - %2").arg(code->Text(), n);
}

} // namespace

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
    criteria.append(
        {caption(grbRegiao->title()), listText(stListaRegiao, rbtTodosRegiao, kRegionName)});
    criteria.append(
        {caption(grbFilial->title()), listText(stListaFilial, rbtTodosFilial, kBranchName)});
    criteria.append({caption(grbComprador->title()),
                     listText(stListaComprador, rbtTodosComprador, kBuyerName)});
    criteria.append({caption(grbFornecedor->title()),
                     listText(stListaFornecedor, rbtTodosFornecedor, kSupplierName)});
    criteria.append(
        {caption(grbSubGrupo->title()), listText(stListaSubGrupo, rbtNConsid, kSubgroupName)});
    criteria.append(
        {caption(grbApuracao->title()), listText(stListaApuracao, rbtTodasApur, nullptr)});
    criteria.append({caption(grpDtGeracao->title()), periodText(depDtGerIni, depDtGerFin)});
    criteria.append({caption(chbCoincPer->text()),
                     chbCoincPer->Checked() ? QStringLiteral("Sim") : QStringLiteral("Não")});
    criteria.append({caption(grbDtConclusao->title()), periodText(depDtConcIni, depDtConcFin)});
    criteria.append({caption(grbSituacao->title()),
                     boxesText({chbParcial, chbTotal, chbManual, chbEmAberto, chbEncerrada,
                                chbCancelada, chbAnalise, chbAguaEdi},
                               QStringLiteral("Todas"))});
    criteria.append({caption(grbEnvioAF->title()),
                     boxesText({chbNormal, chbEdi, chbNEnviaAF}, QStringLiteral("Todos"))});
    const bool noProducts = Consiste::EmptyString(medProdutoInicial->Text()) &&
                            Consiste::EmptyString(medProdutoFinal->Text());
    criteria.append({caption(Label2->text()),
                     noProducts ? QStringLiteral("Todos")
                                : QStringLiteral("%1 a %2").arg(
                                      productText(medProdutoInicial, edtProdutoInicial),
                                      productText(medProdutoFinal, edtProdutoFinal))});
    return criteria;
}
