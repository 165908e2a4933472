/*
 * Exports the library's symbols when SUITE_DB_LIBRARY is defined, else imports them.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(SUITE_DB_LIBRARY)
#define SUITE_DB_EXPORT Q_DECL_EXPORT
#else
#define SUITE_DB_EXPORT Q_DECL_IMPORT
#endif
