#pragma once

#include "platform/core/core_global.h"

#include <QStringList>

namespace vcl {

// The run-time's list of loaded packages. Registering looks for the package's language
// resource, a translation file next to the library named <package>_<language>.qm, and
// installs it when the application runs; unregistering removes it again.
// addressInLibrary is any address inside the package's library, to find its file.
SUITE_CORE_EXPORT void registerPackage(const char *name, const void *addressInLibrary);
SUITE_CORE_EXPORT void unregisterPackage(const char *name);
SUITE_CORE_EXPORT QStringList registeredPackages();
// The language resource file found for a registered package, empty when none.
SUITE_CORE_EXPORT QString packageLanguageResource(const char *name);

} // namespace vcl
