#include "module/package.h"

#include "module/cli_qpa31400.h"
#include "platform/core/packages.h"

namespace {

const TPackageUnitEntry units[] = {
    {"Pkg_Qpa31400", nullptr, nullptr},
    {"Cli_Qpa31400", &Cli_Qpa31400::Initialization, &Cli_Qpa31400::Finalization},
};

const TPackageInfoTable table = {int(sizeof(units) / sizeof(units[0])), units};

constexpr const char *packageName = "Pkg_Qpa31400";

// Attaching the library registers it with the run-time, with its language resources
// when there are any; detaching undoes that.
__attribute__((constructor)) void attach()
{
    vcl::registerPackage(packageName, reinterpret_cast<const void *>(&attach));
}

__attribute__((destructor)) void detach()
{
    vcl::unregisterPackage(packageName);
}

} // namespace

const TPackageInfoTable *GetPackageInfoTable()
{
    return &table;
}

void Initialize()
{
    for (int i = 0; i < table.UnitCount; ++i)
        if (table.UnitInfo[i].Init)
            table.UnitInfo[i].Init();
}

void Finalize()
{
    for (int i = table.UnitCount - 1; i >= 0; --i)
        if (table.UnitInfo[i].FInit)
            table.UnitInfo[i].FInit();
}
