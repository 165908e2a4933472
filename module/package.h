#pragma once

#include "module/qpa31400_global.h"

// The package mechanism of the run-time: the units of a package with their
// initialization and finalization, run by Initialize and Finalize.
struct TPackageUnitEntry
{
    const char *Name;
    void (*Init)();
    void (*FInit)();
};

struct TPackageInfoTable
{
    int UnitCount;
    const TPackageUnitEntry *UnitInfo;
};

extern "C" {
QPA31400_EXPORT const TPackageInfoTable *GetPackageInfoTable();
// Runs the initialization of every unit in table order, the screen's unit last.
QPA31400_EXPORT void Initialize();
// Runs the finalizations in reverse order.
QPA31400_EXPORT void Finalize();
}
