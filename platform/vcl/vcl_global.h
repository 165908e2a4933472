/*
 * Exports the marked symbols while the library is built, imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(SUITE_VCL_LIBRARY)
#define SUITE_VCL_EXPORT Q_DECL_EXPORT
#else
#define SUITE_VCL_EXPORT Q_DECL_IMPORT
#endif
