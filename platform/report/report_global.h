/*
 * Marks symbols for export inside the report library, import elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(SUITE_REPORT_LIBRARY)
#define SUITE_REPORT_EXPORT Q_DECL_EXPORT
#else
#define SUITE_REPORT_EXPORT Q_DECL_IMPORT
#endif
