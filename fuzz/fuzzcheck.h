#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

// What a fuzz target holds true of every input; a broken promise is a finding, like a crash.
#define FUZZ_REQUIRE(condition, input)                                                             \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fuzzcheck::broken(#condition, __FILE__, __LINE__, input);                              \
    } while (false)

namespace fuzzcheck {

[[noreturn]] inline void broken(const char *what, const char *file, int line,
                                const QByteArray &input)
{
    std::fprintf(stderr, "%s:%d: broken: %s\n  input (first 200 bytes): %s\n", file, line, what,
                 input.left(200).toPercentEncoding(" {}[]\":,.-_").constData());
    std::abort();
}

} // namespace fuzzcheck
