#pragma once

#include "module/qpa31400_global.h"

class TfrmRelacFornAF;
class TBatchCriteria;

extern "C" {
// The open screen, if any; written by each creation, never cleared by the module.
QPA31400_EXPORT extern TfrmRelacFornAF *frmRelacFornAF;
// True while a created screen is open.
QPA31400_EXPORT extern bool boStCriado;

// The host's entry, called each time the user opens the screen.
QPA31400_EXPORT void IniProc();
// Creates the screen once, then shows it in front in normal window state.
QPA31400_EXPORT void CriaRelacFornAF();
// The screen's choices in the terms of a criteria file, for the host's unattended runs.
QPA31400_EXPORT const TBatchCriteria *GetBatchCriteria();
}

namespace Cli_Qpa31400 {
void Initialization();
void Finalization();
} // namespace Cli_Qpa31400
