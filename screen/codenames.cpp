/*
 * Turns a picked code into display text with one lookup in the suite database. The criterion
 * selects the query and whether leading zeros are dropped; the row then supplies the shown code
 * and a name, or two dates for an assessment. When the lookup gives no row, the code alone is
 * returned.
 */
#include "screen/codenames.h"

#include "platform/db/dbgeral.h"
#include "platform/report/valueformat.h"

#include <QSqlQuery>

namespace {

struct Naming
{
    const char *sql; // the code as shown, then the name (or a period's two dates)
    bool dropZeros;  // of the code as shown
};

Naming namingOf(PickedCriterion criterion)
{
    switch (criterion) {
    case PickedCriterion::Region:
        return {"SELECT CDREGIAO, NMREGIAO FROM REGIAO WHERE CDREGIAO = :CODE", false};
    case PickedCriterion::Branch:
        return {"SELECT CDFILIAL, NMFILIAL FROM FILIAL WHERE CDFILIAL = :CODE", false};
    case PickedCriterion::Buyer:
        return {"SELECT CDOPERADOR, NMOPERADOR FROM OPERADOR WHERE CDOPERADOR = :CODE", true};
    case PickedCriterion::Supplier:
        return {"SELECT NRINSJURFORN, NMRAZSOCFORN FROM FORNECEDOR WHERE CDFORNECED = :CODE",
                false};
    case PickedCriterion::Subgroup:
        return {"SELECT CDSUBGRPROD, NMSUBGRPROD FROM SUBGRUPPROD WHERE CDSUBGRPROD = :CODE", true};
    case PickedCriterion::Assessment:
        return {"SELECT NRAPURPREC, DTINIAPUPREC, DTFINAPUPREC FROM APURPREC "
                "WHERE NRAPURPREC = :CODE",
                true};
    }
    // Reached only by a value outside the enumerators; the null sql makes pickedCodeName return
    // the code alone.
    return {nullptr, false};
}

QString withoutZeros(const QString &code)
{
    // Stops before the last character: "000120" gives "120", "0000" gives "0", and an empty code
    // stays empty.
    qsizetype i = 0;
    while (i + 1 < code.size() && code.at(i) == QLatin1Char('0'))
        ++i;
    return code.mid(i);
}

QString dateText(const QVariant &value)
{
    const auto wall = ValueFormat::wallClock(value);
    return wall ? wall->date.toString(QStringLiteral("dd/MM/yyyy")) : ValueFormat::raw(value);
}

} // namespace

QString pickedCodeName(PickedCriterion criterion, const QString &code)
{
    const Naming naming = namingOf(criterion);
    QString shown = naming.dropZeros ? withoutZeros(code) : code;
    QSqlQuery q(dtmDBGeral->database());
    // The null test comes first, so prepare never gets a missing query.
    if (!naming.sql || !q.prepare(QString::fromLatin1(naming.sql)))
        return shown;
    // Bound with its zeros, as picked; they are dropped only from the shown text.
    q.bindValue(QStringLiteral(":CODE"), code);
    if (!q.exec() || !q.next())
        return shown;
    const QString known = q.value(0).toString().trimmed();
    if (!known.isEmpty())
        shown = naming.dropZeros ? withoutZeros(known) : known;
    if (criterion == PickedCriterion::Assessment)
        return QStringLiteral("%1 (%2 a %3)")
            .arg(shown, dateText(q.value(1)), dateText(q.value(2)));
    const QString name = q.value(1).toString().trimmed();
    // Both values go in through one arg call, so a "%1" inside the code or name is not replaced in
    // turn.
    return name.isEmpty() ? shown : QStringLiteral("%1 - %2").arg(shown, name);
}
