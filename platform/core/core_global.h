/*
 * Exports the core library's symbols while building it, imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(SUITE_CORE_LIBRARY)
#define SUITE_CORE_EXPORT Q_DECL_EXPORT
#else
#define SUITE_CORE_EXPORT Q_DECL_IMPORT
#endif
