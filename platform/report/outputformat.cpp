/*
 * Holds the table of output kinds and the look-ups over it by kind, by extension and by file name.
 * A kind that streams rows carries a factory for its writer, which rowsInto() builds from the
 * writer's type. Look-ups that must return something fall back on the table's first entry.
 */
#include "platform/report/outputformat.h"

#include "platform/report/csvexporter.h"
#include "platform/report/xlsxexporter.h"

#include <QFileInfo>

#include <type_traits>

namespace OutputFormats {

namespace {

// A writer that can carry the report's origin is given it.
template <class Writer> OutputFormat::RowWriter rowsInto()
{
    // The branch is picked at compile time from the constructors Writer has, so a writer without
    // an origin parameter still compiles and the origin is dropped.
    return [](const ReportDefinition &definition, const QString &file,
              const ReportOrigin &origin) -> std::unique_ptr<ReportRowSink> {
        if constexpr (std::is_constructible_v<Writer, const ReportDefinition &, const QString &,
                                              const ReportOrigin &>)
            return std::make_unique<Writer>(definition, file, origin);
        else
            return std::make_unique<Writer>(definition, file);
    };
}

} // namespace

const QList<OutputFormat> &all()
{
    // Built once at first use and kept for the whole run, so references and pointers into it stay
    // valid.
    static const QList<OutputFormat> formats = {
        {ReportOutput::Pdf, QStringLiteral("pdf"), QStringLiteral("Arquivos PDF (*.pdf)"), {}},
        {ReportOutput::Csv, QStringLiteral("csv"), QStringLiteral("Planilhas CSV (*.csv)"),
         rowsInto<CsvExporter>(), false},
        {ReportOutput::Xlsx, QStringLiteral("xlsx"),
         QStringLiteral("Pastas de trabalho XLSX (*.xlsx)"), rowsInto<XlsxExporter>()},
    };
    return formats;
}

const OutputFormat &get(ReportOutput output)
{
    for (const OutputFormat &f : all())
        if (f.output == output)
            return f;
    return all().first();
}

const OutputFormat *byExtension(const QString &extension)
{
    for (const OutputFormat &f : all())
        if (f.extension.compare(extension, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

// Only what follows the last dot counts: "a.b.CSV" is CSV, "a.csv.bak" is PDF.
const OutputFormat &of(const QString &file)
{
    const OutputFormat *f = byExtension(QFileInfo(file).suffix());
    return f ? *f : all().first();
}

QStringList saveFilters()
{
    QStringList filters;
    for (const OutputFormat &f : all())
        filters.append(f.filter);
    return filters;
}

QStringList extensions()
{
    QStringList list;
    for (const OutputFormat &f : all())
        list.append(f.extension);
    return list;
}

} // namespace OutputFormats
