/*
 * Runs a job's SQL query on a SQLite database and passes the rows to one of three outputs: page
 * text that is formatted and counted, a CSV file, or an XLSX workbook. run opens the connection
 * and hands it to runOn, which reads the JSON definition, fills the code lists, binds the
 * parameters and loops over the result. Column describes a field for both the text path (cell) and
 * the typed one (writeCell). Xlsx keeps the open groups and their sums from row to row, so it
 * relies on the query's order and needs close after the last row. save and load carry a job
 * through JSON.
 */
#include "reportloop.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <xlsxwriter.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace reportloop {

namespace {

// Decides how cell and writeCell treat a value. Text and Map come out as text and are quoted in
// CSV; Number, Date and DateTime fall back to the trimmed text when the value does not convert.
enum class Format { Text, Number, Date, DateTime, Map };

struct Column
{
    QString field;
    QString caption;
    // A share of the page, not a unit: Xlsx divides it by the sum of the exported columns' widths.
    double width = 1;
    Format format = Format::Text;
    int decimals = 2;
    // Code to shown text, for Format::Map; a code that is not in it is shown as it stands.
    QHash<QString, QString> map;
    int index = -1; // in the query's record
};

// Every error in the loop leaves by this exception. It unwinds through runOn, so queries and an
// open Xlsx are destroyed before run's handler closes the connection.
[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

// The file on disk before the loop ends, as the report puts its own: a file that a crash
// could still take away is less work than the report's and would flatter the reference.
void onDisk(const QString &file)
{
    // The workbook is written and closed inside libxlsxwriter, which leaves no descriptor to sync,
    // so the finished file is opened again. fsync flushes the file's data whichever descriptor
    // wrote it.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    // The result is kept rather than acted on at once, so that the descriptor is closed before
    // fail throws.
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        fail(QStringLiteral("cannot write %1").arg(file));
}

// Fails only when the file cannot be opened. Content that does not parse, or whose root is not an
// object, gives an empty object, and the callers then see their defaults.
QJsonObject readJson(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(file));
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Reads one column with a default for each missing key: the field as caption, a width of 1, two
// decimals. A format name that is not listed here becomes Text.
Column columnOf(const QJsonObject &o)
{
    Column c;
    c.field = o.value(QLatin1String("field")).toString();
    c.caption = o.value(QLatin1String("caption")).toString(c.field);
    c.width = o.value(QLatin1String("width")).toDouble(1);
    const QString format = o.value(QLatin1String("format")).toString();
    c.format = format == QLatin1String("number") || format == QLatin1String("integer")
                   ? Format::Number
               : format == QLatin1String("date")     ? Format::Date
               : format == QLatin1String("datetime") ? Format::DateTime
               : format == QLatin1String("map")      ? Format::Map
                                                     : Format::Text;
    // "integer" is a Number with its decimals forced to 0, whatever the "decimals" key says.
    c.decimals =
        format == QLatin1String("integer") ? 0 : o.value(QLatin1String("decimals")).toInt(2);
    const QJsonObject map = o.value(QLatin1String("map")).toObject();
    for (auto it = map.begin(); it != map.end(); ++it)
        c.map.insert(it.key(), it.value().toString());
    return c;
}

QList<Column> columnsOf(const QJsonObject &definition)
{
    QList<Column> columns;
    for (const QJsonValue &v : definition.value(QLatin1String("layout"))
                                   .toObject()
                                   .value(QLatin1String("columns"))
                                   .toArray())
        columns.append(columnOf(v.toObject()));
    return columns;
}

// A group of the layout as the exports need it: where it changes, its footer, its counts and
// sums, and the columns that lead every exported row.
struct Group
{
    // A new value in this field, from one row to the next, closes the group and opens another.
    QString field;
    QString footer;
    QStringList sums; // the fields it adds up
    QList<Column> exported;
};

// Needs the page's columns first, because an entry of "export" may be just a field name that
// borrows its column from there. The groups keep the layout's order, outermost first, on which the
// closing order in Xlsx depends.
QList<Group> groupsOf(const QJsonObject &definition, const QList<Column> &page)
{
    QList<Group> groups;
    for (const QJsonValue &v : definition.value(QLatin1String("layout"))
                                   .toObject()
                                   .value(QLatin1String("groups"))
                                   .toArray()) {
        const QJsonObject o = v.toObject();
        Group g;
        g.field = o.value(QLatin1String("field")).toString();
        g.footer = o.value(QLatin1String("footer")).toString();
        // Only totals with the function "sum" are collected; the row count needs no entry, as it
        // is kept for each group anyway.
        for (const QJsonValue &t : o.value(QLatin1String("totals")).toArray())
            if (t.toObject().value(QLatin1String("function")).toString() == QLatin1String("sum"))
                g.sums << t.toObject().value(QLatin1String("field")).toString();
        for (const QJsonValue &e : o.value(QLatin1String("export")).toArray()) {
            if (e.isObject()) {
                g.exported.append(columnOf(e.toObject()));
                continue;
            }
            // A field alone takes its page column's caption and format.
            Column c;
            // With no page column of that name, the field serves as its own caption and the format
            // stays Text.
            c.field = c.caption = e.toString();
            for (const Column &p : page)
                if (p.field == c.field)
                    c = p;
            g.exported.append(c);
        }
        groups.append(g);
    }
    return groups;
}

// The exported columns: the groups', outermost first, then the page's not among them.
QList<Column> exportedOf(const QList<Group> &groups, const QList<Column> &page)
{
    // The first column seen for a field wins, so a group's caption and format take precedence over
    // the page's. Groups exporting A, then B and A, with a page of A, C and B, give A, B, C.
    QList<Column> out;
    QStringList leading;
    for (const Group &g : groups)
        for (const Column &c : g.exported)
            if (!leading.contains(c.field)) {
                leading << c.field;
                out.append(c);
            }
    for (const Column &c : page)
        if (!leading.contains(c.field))
            out.append(c);
    return out;
}

// "1.234,56", or "1234,56" without grouping: written from the last digit back.
QString number(double value, int decimals, bool grouped)
{
    // The value becomes a whole number of its smallest decimal unit, so the digits come from
    // integer division: 1234.56 with 2 decimals is 123456 units.
    qint64 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const qint64 units = std::llround(value * double(scale));
    // Negating after the cast to unsigned also holds for the lowest qint64, whose positive
    // counterpart does not fit the signed type.
    quint64 magnitude = units < 0 ? 0 - quint64(units) : quint64(units);
    char16_t buffer[64];
    int at = 64;
    for (int i = 0; i < decimals; ++i, magnitude /= 10)
        buffer[--at] = char16_t(u'0' + magnitude % 10);
    if (decimals > 0)
        buffer[--at] = u',';
    // The digit is written before the test for zero, so values below one keep their leading 0:
    // -0.5 with 2 decimals gives "-0,50". The point goes in ahead of every third digit only when
    // another digit follows, so 123 gets none.
    for (int digits = 0;; ++digits) {
        if (grouped && digits > 0 && digits % 3 == 0)
            buffer[--at] = u'.';
        buffer[--at] = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
        if (magnitude == 0)
            break;
    }
    // The sign is that of the rounded units, so -0.001 with 2 decimals prints "0,00" without a
    // minus.
    if (units < 0)
        buffer[--at] = u'-';
    return QString(reinterpret_cast<const QChar *>(buffer + at), 64 - at);
}

// Reads a fixed run of digits without making a substring; -1 marks a character that is no ASCII
// digit. The caller must have checked that the text reaches from + count.
int digits(const QString &text, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// A date and its time of day from SQLite's ISO text ("2024-01-15", "2024-01-15 10:30:00");
// false when it is none.
bool isoParts(const QString &text, QDate &date, int &hour, int &minute)
{
    if (text.size() < 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return false;
    date = QDate(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2));
    hour = minute = 0;
    // The time counts only from 16 characters on, enough for "2024-01-15 10:30". The character
    // between date and time is not looked at, so a "T" works as well as a space; seconds are
    // ignored, and an hour or minute that does not read as digits becomes 0.
    if (text.size() >= 16 && text.at(13) == QLatin1Char(':')) {
        hour = std::max(0, digits(text, 11, 2));
        minute = std::max(0, digits(text, 14, 2));
    }
    return date.isValid();
}

// The text of a value for the page loop and the CSV file, and the fallback for sheet cells. A NULL
// gives an empty text in every format, and a value that does not fit its format is shown trimmed
// rather than dropped.
QString cell(const QVariant &value, const Column &c, bool grouped)
{
    if (value.isNull())
        return QString();
    switch (c.format) {
    case Format::Number: {
        bool ok = false;
        const double d = value.toDouble(&ok);
        return ok ? number(d, c.decimals, grouped) : value.toString().trimmed();
    }
    case Format::Date:
    case Format::DateTime: {
        const QString text = value.toString().trimmed();
        QDate date;
        int hour, minute;
        if (!isoParts(text, date, hour, minute))
            return text;
        // Sixteen characters are exactly "dd/mm/yyyy hh:mm", the longest result.
        char16_t out[16];
        // Each part is two digits, with the year split in two: 2024-01-15 10:30 becomes 15, 01,
        // 20, 24, 10, 30. No separator goes before index 3, which joins the year's halves into
        // "15/01/2024 10:30". A Date stops after the first four parts.
        const int parts[] = {date.day(),        date.month(), date.year() / 100,
                             date.year() % 100, hour,         minute};
        int at = 0;
        for (int i = 0; i < (c.format == Format::DateTime ? 6 : 4); ++i) {
            if (i == 1 || i == 2)
                out[at++] = u'/';
            else if (i == 4)
                out[at++] = u' ';
            else if (i == 5)
                out[at++] = u':';
            out[at++] = char16_t(u'0' + parts[i] / 10);
            out[at++] = char16_t(u'0' + parts[i] % 10);
        }
        return QString(reinterpret_cast<const QChar *>(out), at);
    }
    case Format::Map: {
        const QString code = value.toString().trimmed();
        return c.map.value(code, code);
    }
    case Format::Text: break;
    }
    return value.toString().trimmed();
}

// Tells the CSV writer which columns to quote even when their content does not call for it.
bool isText(const Column &c)
{
    return c.format == Format::Text || c.format == Format::Map;
}

// In quotes when it holds a separator, a quote or a line break, and a text always.
void appendCsvField(std::string &out, const QString &text, bool quoteAlways)
{
    // An empty text stays unquoted even when quotes are asked for, so a NULL leaves nothing
    // between its separators. Searching bytes is sound in UTF-8, where no byte of a multibyte
    // character equals an ASCII one.
    const QByteArray utf8 = text.toUtf8();
    const bool quote = (quoteAlways && !utf8.isEmpty()) || utf8.contains(';') ||
                       utf8.contains('"') || utf8.contains('\n') || utf8.contains('\r');
    if (quote)
        out.push_back('"');
    // A quote inside the field is doubled: a"b is written as "a""b".
    for (const char b : utf8) {
        if (b == '"')
            out.push_back('"');
        out.push_back(b);
    }
    if (quote)
        out.push_back('"');
}

// The code lists the query reads as tables: temporary tables of this connection, the NULL
// row for "T", a row per code otherwise.
void fillCodeLists(QSqlDatabase &db, const QString &sql, const Job &job)
{
    static const QRegularExpression table(QStringLiteral("\\bLISTA_([A-Za-z0-9_]+)\\b"));
    QSet<QString> done;
    // The statement is scanned for table names, so a list that the query does not mention gets no
    // table. A name that appears twice is created once, as a second CREATE would fail.
    for (auto it = table.globalMatch(sql); it.hasNext();) {
        const QString name = it.next().captured(1).toUpper();
        if (done.contains(name))
            continue;
        done.insert(name);
        QString list;
        // The parameter is matched without regard to case, and the last match wins. With none, the
        // list stays empty and the table gets no rows.
        for (const auto &p : job.parameters)
            if (p.first.compare(name, Qt::CaseInsensitive) == 0)
                list = p.second.toString();
        QSqlQuery q(db);
        // A bound value cannot stand for a table name, so the name is put into the statement; the
        // pattern above limits it to letters, digits and underscores.
        if (!q.exec(QStringLiteral("CREATE TEMP TABLE LISTA_%1 (CODIGO VARCHAR(100))").arg(name)))
            fail(q.lastError().text());
        q.prepare(QStringLiteral("INSERT INTO LISTA_%1 (CODIGO) VALUES (?)").arg(name));
        // "T" yields one null entry, which is inserted as NULL for the query to test. "10_20"
        // yields two rows, 10 and 20, and empty parts such as those in "10__20" are skipped.
        const QStringList codes = list == QLatin1String("T")
                                      ? QStringList{QString()}
                                      : list.split(QLatin1Char('_'), Qt::SkipEmptyParts);
        for (const QString &code : codes) {
            q.bindValue(0, code.isNull() ? QVariant(QMetaType::fromType<QString>()) : code);
            if (!q.exec())
                fail(q.lastError().text());
        }
    }
}

// A cell of a sheet: numbers and dates typed in their formats, texts as texts.
void writeCell(lxw_worksheet *sheet, lxw_row_t row, int column, const Column &c, const QVariant &v,
               lxw_format *format)
{
    // A NULL leaves the cell unwritten, so the sheet holds a blank there and not a zero or an
    // empty text.
    if (v.isNull())
        return;
    const lxw_col_t at = lxw_col_t(column);
    if (c.format == Format::Number) {
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (ok) {
            worksheet_write_number(sheet, row, at, d, format);
            return;
        }
    } else if (c.format == Format::Date || c.format == Format::DateTime) {
        QDate date;
        int hour, minute;
        if (isoParts(v.toString().trimmed(), date, hour, minute)) {
            // A Date column drops the time its value may carry; otherwise the cell would hold a
            // fraction of a day that the format does not show.
            const bool day = c.format == Format::Date;
            lxw_datetime dt = {date.year(),    date.month(),     date.day(),
                               day ? 0 : hour, day ? 0 : minute, 0.0};
            worksheet_write_datetime(sheet, row, at, &dt, format);
            return;
        }
    }
    // Reached by text and map columns, and by numbers and dates that did not convert, which go in
    // as plain text without the column's format.
    worksheet_write_string(sheet, row, at, cell(v, c, false).toUtf8().constData(), nullptr);
}

// The rows, and a sheet "Totais" of a row per group as it closes and the grand totals.
class Xlsx
{
public:
    // Creates both sheets with their headers, so that row can append to them from row 1 on. A
    // failure after the workbook exists must leave through the destructor or close, since the
    // formats and sheets belong to the workbook.
    Xlsx(const QString &file, const QList<Column> &columns, const QList<Group> &groups,
         const QList<Column> &page, QString totalsLabel)
        : m_file(file), m_columns(columns), m_groups(groups), m_totalsLabel(std::move(totalsLabel))
    {
        lxw_workbook_options options = {};
        // In this mode libxlsxwriter keeps only the current row of a sheet in memory and writes it
        // out when the next begins. Memory stays flat on long reports, but each sheet's rows must
        // be written in ascending order, with no return to an earlier one.
        options.constant_memory = LXW_TRUE;
        m_book = workbook_new_opt(QFile::encodeName(file).constData(), &options);
        if (!m_book)
            fail(QStringLiteral("cannot write %1").arg(file));
        m_sheet = workbook_add_worksheet(m_book, "Relatório");
        m_bold = workbook_add_format(m_book);
        format_set_bold(m_bold);
        // About 150 characters are shared out by width: columns of 1, 1 and 3 get 30, 30 and 90. A
        // column is never narrower than its caption plus 3, which leaves room for the filter
        // button.
        double shares = 0;
        for (const Column &c : columns)
            shares += c.width;
        for (int i = 0; i < columns.size(); ++i) {
            const Column &c = columns[i];
            m_formats.push_back(formatOf(c));
            worksheet_set_column(m_sheet, lxw_col_t(i), lxw_col_t(i),
                                 std::max(double(c.caption.size() + 3), 150.0 * c.width / shares),
                                 nullptr);
            worksheet_write_string(m_sheet, 0, lxw_col_t(i), c.caption.toUtf8().constData(),
                                   m_bold);
        }
        worksheet_freeze_panes(m_sheet, 1, 0);

        // "Totais": the label, the groups' export columns, the count, a column per sum.
        m_totals = workbook_add_worksheet(m_book, "Totais");
        QStringList captions{QStringLiteral("Total")};
        for (const Group &g : groups)
            for (const Column &c : g.exported)
                if (!m_exported.contains(c.field)) {
                    m_exported << c.field;
                    m_exportedColumns.append(c);
                    captions << c.caption;
                }
        captions << QStringLiteral("Registros");
        // One column per field, even when several groups add it up. The position in m_sumFields is
        // also the index into m_sumColumns and into every vector of sums.
        for (const Group &g : groups)
            for (const QString &field : g.sums)
                if (!m_sumFields.contains(field))
                    m_sumFields << field;
        for (const QString &field : m_sumFields) {
            // Caption and decimals come from the page's column when there is one; otherwise the
            // field name and two decimals remain. The format is Number either way, as a sum is.
            Column c;
            c.field = c.caption = field;
            c.format = Format::Number;
            for (const Column &p : page)
                if (p.field == field) {
                    c.caption = p.caption;
                    c.decimals = p.decimals;
                }
            m_sumColumns.append(c);
            captions << c.caption;
        }
        Column count;
        count.format = Format::Number;
        count.decimals = 0;
        m_countFormat = formatOf(count);
        // The label 30 wide, the export columns as on the first sheet, the rest their caption.
        for (int i = 0; i < captions.size(); ++i) {
            double width = std::max(double(captions[i].size() + 3), 14.0);
            if (i == 0)
                width = 30;
            else if (i <= m_exportedColumns.size())
                width = std::max(double(captions[i].size() + 3),
                                 150.0 * m_exportedColumns[i - 1].width / shares);
            worksheet_set_column(m_totals, lxw_col_t(i), lxw_col_t(i), width, nullptr);
            worksheet_write_string(m_totals, 0, lxw_col_t(i), captions[i].toUtf8().constData(),
                                   m_bold);
        }
        worksheet_freeze_panes(m_totals, 1, 0);
        // One slot per group, at the same index as in m_groups; row fills them when the first row
        // arrives.
        m_open.resize(groups.size());
    }
    // Does its work only when an exception has skipped close: it releases the workbook and its
    // formats and ignores the result.
    ~Xlsx()
    {
        if (m_book)
            workbook_close(m_book);
    }

    // Writes the row, then settles the groups, and only then counts it. The order matters: groups
    // that this row ends must be written before its values are added, or it would count in the
    // wrong group.
    void row(const QSqlQuery &q, const QSqlRecord &record)
    {
        for (int i = 0; i < m_columns.size(); ++i)
            writeCell(m_sheet, m_row, i, m_columns[i], q.value(m_columns[i].index),
                      m_formats[size_t(i)]);
        ++m_row;
        // The outermost group whose value changed closes every group inside it.
        int changed = int(m_groups.size());
        // With groups region and city, the rows (N, A), (N, B), (S, B) close just city A at the
        // second row, but city B and region N at the third, although the city is still B. Rows
        // must arrive sorted by the groups, since a value that comes back later opens a new group.
        for (int g = 0; g < m_groups.size(); ++g)
            if (!m_any || q.value(record.indexOf(m_groups[g].field)).toString() != m_open[g].key) {
                changed = g;
                break;
            }
        // Inner groups close first, so their rows stand above the total of the group that holds
        // them.
        if (m_any)
            for (int g = int(m_groups.size()) - 1; g >= changed; --g)
                close(g);
        for (int g = changed; g < m_groups.size(); ++g) {
            Open &o = m_open[g];
            o.key = q.value(record.indexOf(m_groups[g].field)).toString();
            o.count = 0;
            o.sums = std::vector<qint64>(size_t(m_sumFields.size()), 0);
            // The values and the footer are taken from the group's first row now, because by the
            // time it closes the query already stands on a later row or past the end.
            o.values.clear();
            for (const Column &c : m_exportedColumns)
                o.values << q.value(record.indexOf(c.field));
            o.footer = fill(m_groups[g].footer, q, record);
        }
        m_any = true;
        ++m_grand.count;
        if (m_grand.sums.empty())
            m_grand.sums = std::vector<qint64>(size_t(m_sumFields.size()), 0);
        // Sums are kept as whole units of the column's decimals, so they gather no binary fraction
        // errors: 0.10 and 0.20 are added as 10 and 20 and give 30, written as 0.30. A value that
        // is no number adds 0.
        for (int s = 0; s < m_sumFields.size(); ++s) {
            bool ok = false;
            const double d = q.value(record.indexOf(m_sumFields[s])).toDouble(&ok);
            const qint64 units =
                ok ? std::llround(d * std::pow(10.0, m_sumColumns[s].decimals)) : 0;
            m_grand.sums[size_t(s)] += units;
            for (int g = 0; g < m_groups.size(); ++g)
                if (m_groups[g].sums.contains(m_sumFields[s]))
                    m_open[g].sums[size_t(s)] += units;
        }
        for (int g = 0; g < m_groups.size(); ++g)
            ++m_open[g].count;
    }

    // Must be called once, after the last row. The groups still open end here, innermost first,
    // followed by the grand total; with no rows at all, the grand total is written alone.
    void close()
    {
        if (m_any)
            for (int g = int(m_groups.size()) - 1; g >= 0; --g)
                close(g);
        totalsRow(m_totalsLabel, m_grand, {});
        // m_row is the next free row, so the last one written is m_row - 1: after three rows it is
        // 4 and the filter ends at 3. With no rows the range still takes in row 1, below the
        // header.
        worksheet_autofilter(m_sheet, 0, 0, m_row > 1 ? m_row - 1 : 1,
                             lxw_col_t(m_columns.size() - 1));
        const lxw_error error = workbook_close(m_book);
        // workbook_close frees the workbook even when it reports an error, so the pointer is
        // cleared before fail can throw and the destructor close it again.
        m_book = nullptr;
        if (error != LXW_NO_ERROR)
            fail(QString::fromUtf8(lxw_strerror(error)));
        onDisk(m_file);
    }

private:
    // The running state of one group, and of the grand total, which uses just the count and the
    // sums.
    struct Open
    {
        QString key;
        qint64 count = 0;
        std::vector<qint64> sums;
        QVariantList values;
        QString footer;
    };

    // Columns with the same pattern share one format object of the workbook. Text and map columns
    // get none.
    lxw_format *formatOf(const Column &c)
    {
        QByteArray pattern;
        // Number patterns are always stored with a comma for grouping and a point for decimals,
        // and the spreadsheet shows them in its user's locale; two decimals give "#,##0.00".
        if (c.format == Format::Number)
            pattern = c.decimals > 0 ? "#,##0." + QByteArray(c.decimals, '0') : "#,##0";
        else if (c.format == Format::Date)
            pattern = "dd/mm/yyyy";
        else if (c.format == Format::DateTime)
            pattern = "dd/mm/yyyy hh:mm";
        else
            return nullptr;
        lxw_format *&f = m_patterns[pattern];
        if (!f) {
            f = workbook_add_format(m_book);
            format_set_num_format(f, pattern.constData());
        }
        return f;
    }

    // A footer's {FIELD} from the group's first row; {count} when the group closes.
    static QString fill(const QString &text, const QSqlQuery &q, const QSqlRecord &record)
    {
        // Names that the record does not have stay in the text, which is how {count} reaches
        // totalsRow.
        static const QRegularExpression field(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
        QString out = text;
        for (auto it = field.globalMatch(text); it.hasNext();) {
            const QString name = it.next().captured(1);
            if (record.indexOf(name) >= 0)
                out.replace(QLatin1Char('{') + name + QLatin1Char('}'),
                            q.value(record.indexOf(name)).toString().trimmed());
        }
        return out;
    }

    void close(int g) { totalsRow(m_open[g].footer, m_open[g], m_open[g].values); }

    // Writes one row of "Totais" for a closing group or for the grand total, which passes no
    // values and so gets a bold label and blank export columns.
    void totalsRow(QString label, const Open &o, const QVariantList &values)
    {
        label.replace(QLatin1String("{count}"), number(double(o.count), 0, true));
        worksheet_write_string(m_totals, m_totalsRow, 0, label.toUtf8().constData(),
                               values.isEmpty() ? m_bold : nullptr);
        int at = 1;
        // The column advances even when there is no value to write, so the count and the sums stay
        // under their captions in every row.
        for (int i = 0; i < m_exportedColumns.size(); ++i, ++at)
            if (i < values.size())
                writeCell(m_totals, m_totalsRow, at, m_exportedColumns[i], values[i],
                          formatOf(m_exportedColumns[i]));
        worksheet_write_number(m_totals, m_totalsRow, lxw_col_t(at++), double(o.count),
                               m_countFormat);
        // The grand total has no sums until a row has come in, hence the size test. Dividing by
        // the power of ten used in row turns the units back into the value.
        for (int s = 0; s < m_sumColumns.size(); ++s, ++at)
            if (s < int(o.sums.size()))
                worksheet_write_number(m_totals, m_totalsRow, lxw_col_t(at),
                                       double(o.sums[size_t(s)]) /
                                           std::pow(10.0, m_sumColumns[s].decimals),
                                       formatOf(m_sumColumns[s]));
        ++m_totalsRow;
    }

    QString m_file;
    QList<Column> m_columns;
    QList<Group> m_groups;
    QString m_totalsLabel;
    std::vector<lxw_format *> m_formats;
    QHash<QByteArray, lxw_format *> m_patterns;
    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_worksheet *m_totals = nullptr;
    lxw_format *m_bold = nullptr;
    lxw_format *m_countFormat = nullptr;
    // Row 0 of each sheet holds the captions, so both counters begin at 1.
    lxw_row_t m_row = 1;
    lxw_row_t m_totalsRow = 1;
    QStringList m_exported, m_sumFields;
    QList<Column> m_exportedColumns, m_sumColumns;
    std::vector<Open> m_open;
    Open m_grand;
    // Whether a row has come in, that is, whether m_open holds groups to compare with and to
    // close.
    bool m_any = false;
};

// Does the whole measured work on an open connection and returns the number of rows. Errors throw,
// with the transaction left to end when run closes the connection.
qint64 runOn(QSqlDatabase &db, const Job &job, Output output, const QString &file)
{
    const QJsonObject definition = readJson(job.definition);
    const QJsonValue query = definition.value(QLatin1String("query"));
    QString sql;
    // The query may be one string or an array of lines; the line breaks put back between them keep
    // a "--" comment from swallowing the next line.
    if (query.isArray()) {
        QStringList lines;
        for (const QJsonValue &line : query.toArray())
            lines << line.toString();
        sql = lines.join(QLatin1Char('\n'));
    } else {
        sql = query.toString();
    }
    const QList<Column> page = columnsOf(definition);
    const QList<Group> groups = groupsOf(definition, page);
    // The page's columns for the fetch+format loop, the exported ones for the files.
    QList<Column> columns = output == Output::None ? page : exportedOf(groups, page);

    // The transaction takes in the temporary tables, so the rollback at the end removes them. They
    // must exist before prepare, since SQLite resolves table names when it compiles the statement.
    db.transaction();
    fillCodeLists(db, sql, job);
    QSqlQuery q(db);
    // Set before the query runs, so that the driver does not cache the rows already passed and
    // memory does not grow with the result.
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        fail(q.lastError().text());
    static const QRegularExpression placeholder(QStringLiteral("(?<![:\\w]):([A-Za-z_]\\w*)"));
    // The names are read from the statement, not from the job, so every placeholder gets a value.
    // One without a parameter is bound as NULL, and parameters that the query does not use are
    // never bound.
    for (auto it = placeholder.globalMatch(sql); it.hasNext();) {
        const QString name = it.next().captured(1);
        QVariant value(QMetaType::fromType<QString>());
        for (const auto &p : job.parameters)
            if (p.first.compare(name, Qt::CaseInsensitive) == 0 && !p.second.isNull())
                value = p.second;
        // A date at midnight compares with a DATE column as a date.
        if (value.metaType().id() == QMetaType::QDateTime &&
            value.toDateTime().time() == QTime(0, 0))
            value = value.toDateTime().date();
        q.bindValue(QLatin1Char(':') + name, value);
    }
    if (!q.exec())
        fail(q.lastError().text());
    const QSqlRecord record = q.record();
    // Positions are looked up once here, so that the loop does not search for names in every row.
    for (Column &c : columns)
        c.index = record.indexOf(c.field);

    qint64 rows = 0, chars = 0;
    QFile out(file);
    std::string buffer;
    std::unique_ptr<Xlsx> xlsx;
    if (output == Output::Csv) {
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("cannot write %1").arg(file));
        // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding; without
        // it accented captions may be misread.
        buffer = "\xEF\xBB\xBF";
        for (int i = 0; i < columns.size(); ++i) {
            if (i > 0)
                buffer.push_back(';');
            appendCsvField(buffer, columns[i].caption, true);
        }
        buffer.append("\r\n");
    } else if (output == Output::Xlsx) {
        xlsx = std::make_unique<Xlsx>(file, columns, groups, page,
                                      definition.value(QLatin1String("layout"))
                                          .toObject()
                                          .value(QLatin1String("totalsLabel"))
                                          .toString(QStringLiteral("Total geral")));
    }
    while (q.next()) {
        if (xlsx) {
            xlsx->row(q, record);
        } else {
            for (int i = 0; i < columns.size(); ++i) {
                // Only the page loop groups thousands: it gets "1.234,56" where the CSV file gets
                // "1234,56".
                const QString text =
                    cell(q.value(columns[i].index), columns[i], output == Output::None);
                chars += text.size();
                if (output == Output::Csv) {
                    if (i > 0)
                        buffer.push_back(';');
                    appendCsvField(buffer, text, isText(columns[i]));
                }
            }
            if (output == Output::Csv) {
                buffer.append("\r\n");
                // Written out in pieces of a little over 64 KiB, always at the end of a row, which
                // saves a call per row and bounds the memory.
                if (buffer.size() > (1 << 16)) {
                    out.write(buffer.data(), qint64(buffer.size()));
                    buffer.clear();
                }
            }
        }
        ++rows;
    }
    // next returns false at the end and on an error alike; without this test a query that broke
    // off halfway would pass for a short result.
    if (q.lastError().isValid())
        fail(q.lastError().text());
    // Ends the read before the rollback, which would otherwise meet a statement still active in
    // its transaction.
    q.finish();
    if (output == Output::Csv) {
        out.write(buffer.data(), qint64(buffer.size()));
        // fsync sees only what the system has been given, so QFile's own buffer must be flushed
        // first.
        out.flush();
        if (::fsync(out.handle()) != 0)
            fail(QStringLiteral("cannot write %1").arg(file));
        out.close();
    } else if (xlsx) {
        xlsx->close();
    }
    db.rollback();
    // Rows without a single character mean that no column produced text, so the time taken would
    // not measure any formatting.
    if (output == Output::None && rows > 0 && chars == 0)
        fail(QStringLiteral("the loop formatted nothing"));
    return rows;
}

} // namespace

// Each run opens its own connection and removes it afterwards. The name is fixed, and adding a
// connection under a name in use replaces the old one, so runs in one process must not overlap.
qint64 run(const Job &job, Output output, const QString &file)
{
    const QString name = QStringLiteral("reportloop");
    qint64 rows = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(job.database);
        if (!db.open())
            fail(db.lastError().text());
        // A negative cache_size is an amount in KiB, a positive one a number of pages. Zero or
        // less in the job leaves SQLite's default in place.
        if (job.pageCacheKiB > 0 &&
            !QSqlQuery(db).exec(QStringLiteral("PRAGMA cache_size = -%1").arg(job.pageCacheKiB)))
            fail(QStringLiteral("cannot set the page cache"));
        try {
            rows = runOn(db, job, output, file);
        } catch (...) {
            db.close();
            // Qt wants no QSqlDatabase handle left when a connection is removed, so this one is
            // let go first. On the normal path the end of the inner block does the same.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            throw;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// Stores each parameter as text with its type beside it, since JSON has no dates. Types other than
// null, date and datetime are stored as "text", so a number comes back from load as a string.
void save(const Job &job, const QString &file)
{
    QJsonArray parameters;
    for (const auto &p : job.parameters) {
        const QVariant &v = p.second;
        QString type = QStringLiteral("text");
        QString value = v.toString();
        if (v.isNull())
            type = QStringLiteral("null");
        else if (v.metaType().id() == QMetaType::QDate)
            value = v.toDate().toString(Qt::ISODate), type = QStringLiteral("date");
        else if (v.metaType().id() == QMetaType::QDateTime)
            value = v.toDateTime().toString(Qt::ISODate), type = QStringLiteral("datetime");
        parameters.append(QJsonObject{{QStringLiteral("name"), p.first},
                                      {QStringLiteral("type"), type},
                                      {QStringLiteral("value"), value}});
    }
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write %1").arg(file));
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("database"), job.database},
                                      {QStringLiteral("definition"), job.definition},
                                      {QStringLiteral("parameters"), parameters}})
                .toJson());
}

// The inverse of save: the type tells how to read the value back, and one that is not recognised
// leaves it a string. A null returns as an invalid QVariant, which runOn binds as NULL.
Job load(const QString &file)
{
    const QJsonObject o = readJson(file);
    Job job;
    job.database = o.value(QLatin1String("database")).toString();
    job.definition = o.value(QLatin1String("definition")).toString();
    for (const QJsonValue &v : o.value(QLatin1String("parameters")).toArray()) {
        const QJsonObject p = v.toObject();
        const QString type = p.value(QLatin1String("type")).toString();
        const QString value = p.value(QLatin1String("value")).toString();
        QVariant parsed = value;
        if (type == QLatin1String("null"))
            parsed = QVariant();
        else if (type == QLatin1String("date"))
            parsed = QDate::fromString(value, Qt::ISODate);
        else if (type == QLatin1String("datetime"))
            parsed = QDateTime::fromString(value, Qt::ISODate);
        job.parameters.append({p.value(QLatin1String("name")).toString(), parsed});
    }
    return job;
}

} // namespace reportloop
