/*
 * Exports the library's symbols while SUITE_NET_LIBRARY is defined, and imports them otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(SUITE_NET_LIBRARY)
#define SUITE_NET_EXPORT Q_DECL_EXPORT
#else
#define SUITE_NET_EXPORT Q_DECL_IMPORT
#endif
