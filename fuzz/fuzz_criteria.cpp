// Any criteria file, as an unattended run reads it before any run starts: the strict reading
// and then the screen's check of its keys and values. Either the file passes both, or one of
// them refuses it with a message that names the file (and, for a key, points at where that
// key stands); never a crash, never another failure.
#include "fuzzcheck.h"

#include "platform/core/sysutils.h"
#include "platform/reportui/batchcriteria.h"
#include "report/criteriafile.h"

#include <cstdint>

namespace {

const QString g_file = QStringLiteral("criterios.json");

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    TCriteriaText text;
    try {
        text = TCriteriaText::FromText(g_file, input);
    } catch (const Exception &e) {
        FUZZ_REQUIRE(e.Message().startsWith(g_file + QLatin1Char(',')) ||
                         e.Message().startsWith(g_file + QLatin1Char(':')),
                     input);
        return 0;
    }
    try {
        TCriteriaFile::instance().Check(text.Values());
    } catch (const ECriteria &e) {
        FUZZ_REQUIRE(text.Values().contains(e.Key()), input);
        FUZZ_REQUIRE(!e.Message().isEmpty(), input);
        FUZZ_REQUIRE(
            text.Fault(e.Key(), e.Message()).startsWith(g_file + QStringLiteral(", linha ")),
            input);
    }
    return 0;
}
