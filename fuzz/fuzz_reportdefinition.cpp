// Any report definition file, as the report machinery loads it: a model with a title, a
// query and a layout that fits a query giving the fields its columns name, or an Exception
// naming the file; never a crash.
#include "fuzzcheck.h"

#include "platform/core/sysutils.h"
#include "platform/report/reportdefinition.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QString g_file;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir folder;
    g_file = folder.filePath(QStringLiteral("definition.json"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    QFile file(g_file);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        std::abort();
    file.close();
    ReportDefinition definition;
    try {
        definition = ReportDefinition::load(g_file);
    } catch (const Exception &e) {
        FUZZ_REQUIRE(e.Message().contains(g_file), text);
        return 0;
    }
    FUZZ_REQUIRE(!definition.title.isEmpty(), text);
    FUZZ_REQUIRE(!definition.query.trimmed().isEmpty(), text);
    // A query that returns every field the columns name fits the layout's columns.
    QStringList fields;
    for (const ReportColumn &column : std::as_const(definition.columns))
        fields.append(column.field);
    FUZZ_REQUIRE(definition.columnsFor(fields).size() == definition.columns.size(), text);
    try {
        definition.checkFields(fields);
    } catch (const Exception &e) {
        FUZZ_REQUIRE(e.Message().contains(g_file), text);
    }
    (void)ReportDefinition::titleOf(g_file);
    return 0;
}
