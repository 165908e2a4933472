/*
 * Marks the module's symbols for export while building it, for import elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(SUITE_REPORTUI_LIBRARY)
#define SUITE_REPORTUI_EXPORT Q_DECL_EXPORT
#else
#define SUITE_REPORTUI_EXPORT Q_DECL_IMPORT
#endif
