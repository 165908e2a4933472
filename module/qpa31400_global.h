/*
 * Exports the marked symbols while building the module, imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(QPA31400_LIBRARY)
#define QPA31400_EXPORT Q_DECL_EXPORT
#else
#define QPA31400_EXPORT Q_DECL_IMPORT
#endif
