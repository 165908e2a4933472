#include "platform/report/csvexporter.h"

#include "platform/core/sysutils.h"
#include "platform/report/valueformat.h"

CsvExporter::CsvExporter(const ReportDefinition &definition, const QString &file)
    : m_definition(definition), m_out(file)
{
}

namespace {

// Texts always go in quotes: a spreadsheet told to take quoted fields as text then keeps a
// code's leading zeros, and every CSV reader gets the text as it was.
QString quoted(QString text, bool always)
{
    if ((always && !text.isEmpty()) || text.contains(QLatin1Char(';')) ||
        text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) ||
        text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

bool isText(const ReportColumn &c)
{
    return c.format == ReportFormat::Text || c.format == ReportFormat::Map;
}

} // namespace

void CsvExporter::write(const QStringList &fields, bool captions)
{
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            m_buffer += ';';
        m_buffer += quoted(fields[i], captions || isText(m_columns[i])).toUtf8();
    }
    m_buffer += "\r\n";
    if (m_buffer.size() > (1 << 16)) {
        m_out.write(m_buffer);
        m_out.check();
        m_buffer.clear();
    }
}

void CsvExporter::begin(const QStringList &fields)
{
    m_columns = m_definition.exportColumnsFor(fields);
    // A definition wrong anywhere writes nothing, whatever the output.
    m_definition.checkFields(fields);
    for (const ReportColumn &c : std::as_const(m_columns))
        m_field.append(int(fields.indexOf(c.field)));
    m_out.openForWriting();
    m_buffer = "\xEF\xBB\xBF";
    QStringList captions;
    for (const ReportColumn &c : std::as_const(m_columns))
        captions << c.caption;
    write(captions, true);
}

void CsvExporter::row(const QVariantList &values)
{
    static thread_local QStringList fields;
    fields.resize(m_columns.size());
    for (int c = 0; c < m_columns.size(); ++c)
        fields[c] = ValueFormat::plain(values.value(m_field[c]), m_columns[c]);
    write(fields, false);
}

void CsvExporter::end()
{
    m_out.write(m_buffer);
    m_out.commit();
}
