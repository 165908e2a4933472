/*
 * Exports the library's symbols while it is built, imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(SUITE_LIB_LIBRARY)
#define SUITE_LIB_EXPORT Q_DECL_EXPORT
#else
#define SUITE_LIB_EXPORT Q_DECL_IMPORT
#endif
