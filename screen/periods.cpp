// The generation and conclusion periods: weekday boxes, the coincide box, the date checks.
#include "platform/lib/consiste.h"
#include "screen/relacfornaf.h"

namespace {

void showWeekday(const TDateEditPlus *date, TEdit *box)
{
    // A half-typed or impossible date has no weekday; its GetDate is the platform's zero
    // date, whose weekday would be shown as if it had been typed.
    if (Consiste::EmptyString(date->Text()) || !date->HasValidDate())
        box->SetText(QString());
    else
        box->SetText(Consiste::NomeSemana(date->GetDate()));
}

// Coinciding with the assessment period only means something for a whole generation period.
void followGeneration(TCheckBox *coincide, const TDateEditPlus *initial, const TDateEditPlus *last)
{
    const bool bothGiven =
        !Consiste::EmptyString(initial->Text()) && !Consiste::EmptyString(last->Text());
    coincide->SetChecked(bothGiven);
    coincide->SetEnabled(bothGiven);
}

// Exactly one of the two dates given.
bool halfGiven(const TDateEditPlus *initial, const TDateEditPlus *last)
{
    return Consiste::EmptyString(initial->Text()) != Consiste::EmptyString(last->Text());
}

} // namespace

void TfrmRelacFornAF::depDtGerIniDateChange(TObject *)
{
    showWeekday(depDtGerIni, edtDtGerIni);
}

void TfrmRelacFornAF::depDtGerFinDateChange(TObject *)
{
    showWeekday(depDtGerFin, edtDtGerFin);
}

void TfrmRelacFornAF::depDtConcIniDateChange(TObject *)
{
    showWeekday(depDtConcIni, edtDtConcIni);
}

void TfrmRelacFornAF::depDtConcFinDateChange(TObject *)
{
    showWeekday(depDtConcFin, edtDtConcFin);
}

void TfrmRelacFornAF::depDtGerIniExit(TObject *)
{
    depDtGerIni->CheckValidDate();
}

void TfrmRelacFornAF::depDtGerFinExit(TObject *)
{
    depDtGerFin->CheckValidDate();
}

void TfrmRelacFornAF::depDtConcIniExit(TObject *)
{
    depDtConcIni->CheckValidDate();
}

void TfrmRelacFornAF::depDtConcFinExit(TObject *)
{
    depDtConcFin->CheckValidDate();
}

void TfrmRelacFornAF::depDtGerIniChange(TObject *)
{
    followGeneration(chbCoincPer, depDtGerIni, depDtGerFin);
}

void TfrmRelacFornAF::depDtGerFinChange(TObject *)
{
    followGeneration(chbCoincPer, depDtGerIni, depDtGerFin);
}

void TfrmRelacFornAF::Vd_Data()
{
    depDtGerIni->CheckValidDate();
    depDtGerFin->CheckValidDate();
    depDtConcIni->CheckValidDate();
    depDtConcFin->CheckValidDate();

    // A period is either whole or not asked for; which end comes first is the report's matter.
    if (halfGiven(depDtGerIni, depDtGerFin))
        Consiste::MensErro(msgPadrao->Msg(QStringLiteral("PerGer_Inf")), true);
    if (halfGiven(depDtConcIni, depDtConcFin))
        Consiste::MensErro(msgPadrao->Msg(QStringLiteral("PerConc_Inf")), true);
}
