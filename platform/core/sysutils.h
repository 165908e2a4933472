#pragma once

#include "platform/core/core_global.h"

#include <QString>
#include <exception>
#include <string>

// The failure classes of the framework: a failure carries a message a person can read.
class SUITE_CORE_EXPORT Exception : public std::exception
{
public:
    explicit Exception(const QString &message);
    ~Exception() override;

    const QString &Message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// A silent failure: it ends the running operation without a message of its own.
class SUITE_CORE_EXPORT EAbort : public Exception
{
public:
    EAbort();
    ~EAbort() override;
};

[[noreturn]] SUITE_CORE_EXPORT void Abort();
