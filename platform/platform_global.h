/*
 * Exports the platform library's symbols in its own build, imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(SUITE_PLATFORM_LIBRARY)
#define SUITE_PLATFORM_EXPORT Q_DECL_EXPORT
#else
#define SUITE_PLATFORM_EXPORT Q_DECL_IMPORT
#endif
