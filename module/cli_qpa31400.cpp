/*
 * Opens the module's screen for the host. IniProc passes to CriaRelacFornAF, which creates the
 * form while boStCriado is false and otherwise shows the existing one again; the form's close
 * handler clears that flag.
 */
#include "module/cli_qpa31400.h"

#include "platform/vcl/forms.h"
#include "report/criteriafile.h"
#include "screen/relacfornaf.h"

TfrmRelacFornAF *frmRelacFornAF = nullptr;
bool boStCriado = false;

namespace {

int initializationCount = 0;

// Puts the default cursor back however creation ends; the failure itself goes on.
struct DefaultCursorOnExit
{
    ~DefaultCursorOnExit() { Screen->SetCursor(TCursor::crDefault); }
};

} // namespace

void IniProc()
{
    CriaRelacFornAF();
}

void CriaRelacFornAF()
{
    Screen->SetCursor(TCursor::crHourGlass);
    DefaultCursorOnExit cursor;
    if (!boStCriado) {
        Application->CreateForm(frmRelacFornAF);
        // Set after CreateForm, so a creation that throws leaves the flag false and the next call
        // creates again.
        boStCriado = true;
    }
    frmRelacFornAF->Show();
    frmRelacFornAF->SetWindowState(TWindowState::wsNormal);
}

const TBatchCriteria *GetBatchCriteria()
{
    return &TCriteriaFile::instance();
}

namespace Cli_Qpa31400 {

void Initialization()
{
    // Only the first of several nested initializations resets the flag.
    if (initializationCount++ == 0)
        boStCriado = false;
}

void Finalization()
{
    if (initializationCount > 0)
        --initializationCount;
}

} // namespace Cli_Qpa31400
