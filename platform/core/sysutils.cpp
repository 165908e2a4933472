/*
 * Keeps each message as UTF-8 too, so what()'s pointer lives as long as the exception.
 */
#include "platform/core/sysutils.h"

Exception::Exception(const QString &message) : m_message(message), m_utf8(message.toStdString()) {}

Exception::~Exception() = default;

EAbort::EAbort() : Exception(QStringLiteral("Operation aborted")) {}

EAbort::~EAbort() = default;

void Abort()
{
    throw EAbort();
}
