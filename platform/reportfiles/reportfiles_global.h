/*
 * Exports the marked symbols while this library is built, and imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(SUITE_REPORTFILES_LIBRARY)
#define SUITE_REPORTFILES_EXPORT Q_DECL_EXPORT
#else
#define SUITE_REPORTFILES_EXPORT Q_DECL_IMPORT
#endif
