#include "platform/report/csvexporter.h"

#include "platform/core/sysutils.h"
#include "platform/report/valueformat.h"

CsvExporter::CsvExporter(const ReportDefinition &definition, const QString &file)
    : m_definition(definition), m_out(file)
{
}

namespace {

// A field as UTF-8, in quotes (its own doubled) when it holds a separator, a quote or a line
// break, and a text always: a spreadsheet told to take quoted fields as text then keeps a
// code's leading zeros, and every CSV reader gets the text as it was. Written straight into
// the buffer, without a text of its own per field.
void appendField(std::string &out, const QString &text, bool always)
{
    bool quoted = always && !text.isEmpty(), plain = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        quoted = quoted || u == u';' || u == u'"' || u == u'\n' || u == u'\r';
        plain = plain && !c.isSurrogate();
    }
    if (quoted)
        out.push_back('"');
    if (plain) {
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 0x80) {
                if (u == u'"')
                    out.push_back('"');
                out.push_back(char(u));
            } else if (u < 0x800) {
                out.push_back(char(0xC0 | (u >> 6)));
                out.push_back(char(0x80 | (u & 0x3F)));
            } else {
                out.push_back(char(0xE0 | (u >> 12)));
                out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
                out.push_back(char(0x80 | (u & 0x3F)));
            }
        }
    } else {
        // Pairs and lone halves of a surrogate as the text codec writes them.
        for (const char b : text.toUtf8()) {
            if (b == '"')
                out.push_back('"');
            out.push_back(b);
        }
    }
    if (quoted)
        out.push_back('"');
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
            m_buffer.push_back(';');
        appendField(m_buffer, fields[i], captions || isText(m_columns[i]));
    }
    m_buffer.append("\r\n");
    if (m_buffer.size() > (1 << 16))
        flush();
}

void CsvExporter::flush()
{
    m_out.write(m_buffer.data(), qint64(m_buffer.size()));
    m_out.check();
    m_buffer.clear();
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
    m_fields.resize(m_columns.size());
    for (int c = 0; c < m_columns.size(); ++c)
        m_fields[c] = ValueFormat::plain(values.value(m_field[c]), m_columns[c]);
    write(m_fields, false);
}

void CsvExporter::end()
{
    flush();
    m_out.commit();
}
