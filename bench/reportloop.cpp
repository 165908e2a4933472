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

namespace reportloop {

namespace {

enum class Format { Text, Number, Date, DateTime, Map };

struct Column
{
    QString field;
    QString caption;
    double width = 1;
    Format format = Format::Text;
    int decimals = 2;
    QHash<QString, QString> map;
    int index = -1; // in the query's record
};

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

QJsonObject readJson(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(file));
    return QJsonDocument::fromJson(f.readAll()).object();
}

QList<Column> columnsOf(const QJsonObject &definition)
{
    QList<Column> columns;
    for (const QJsonValue &v : definition.value(QLatin1String("layout"))
                                   .toObject()
                                   .value(QLatin1String("columns"))
                                   .toArray()) {
        const QJsonObject o = v.toObject();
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
        c.decimals =
            format == QLatin1String("integer") ? 0 : o.value(QLatin1String("decimals")).toInt(2);
        const QJsonObject map = o.value(QLatin1String("map")).toObject();
        for (auto it = map.begin(); it != map.end(); ++it)
            c.map.insert(it.key(), it.value().toString());
        columns.append(c);
    }
    return columns;
}

// "1.234,56", or "1234,56" without grouping: written from the last digit back.
QString number(double value, int decimals, bool grouped)
{
    qint64 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const qint64 units = std::llround(value * double(scale));
    quint64 magnitude = units < 0 ? 0 - quint64(units) : quint64(units);
    char16_t buffer[64];
    int at = 64;
    for (int i = 0; i < decimals; ++i, magnitude /= 10)
        buffer[--at] = char16_t(u'0' + magnitude % 10);
    if (decimals > 0)
        buffer[--at] = u',';
    for (int digits = 0;; ++digits) {
        if (grouped && digits > 0 && digits % 3 == 0)
            buffer[--at] = u'.';
        buffer[--at] = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
        if (magnitude == 0)
            break;
    }
    if (units < 0)
        buffer[--at] = u'-';
    return QString(reinterpret_cast<const QChar *>(buffer + at), 64 - at);
}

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
    if (text.size() >= 16 && text.at(13) == QLatin1Char(':')) {
        hour = std::max(0, digits(text, 11, 2));
        minute = std::max(0, digits(text, 14, 2));
    }
    return date.isValid();
}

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
        char16_t out[16];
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

void appendCsvField(std::string &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const bool quote =
        utf8.contains(';') || utf8.contains('"') || utf8.contains('\n') || utf8.contains('\r');
    if (quote)
        out.push_back('"');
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
    for (auto it = table.globalMatch(sql); it.hasNext();) {
        const QString name = it.next().captured(1).toUpper();
        if (done.contains(name))
            continue;
        done.insert(name);
        QString list;
        for (const auto &p : job.parameters)
            if (p.first.compare(name, Qt::CaseInsensitive) == 0)
                list = p.second.toString();
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("CREATE TEMP TABLE LISTA_%1 (CODIGO VARCHAR(100))").arg(name)))
            fail(q.lastError().text());
        q.prepare(QStringLiteral("INSERT INTO LISTA_%1 (CODIGO) VALUES (?)").arg(name));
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

class Xlsx
{
public:
    Xlsx(const QString &file, const QList<Column> &columns) : m_columns(columns)
    {
        lxw_workbook_options options = {};
        options.constant_memory = LXW_TRUE;
        m_book = workbook_new_opt(QFile::encodeName(file).constData(), &options);
        if (!m_book)
            fail(QStringLiteral("cannot write %1").arg(file));
        m_sheet = workbook_add_worksheet(m_book, "Relatório");
        lxw_format *bold = workbook_add_format(m_book);
        format_set_bold(bold);
        double shares = 0;
        for (const Column &c : columns)
            shares += c.width;
        for (int i = 0; i < columns.size(); ++i) {
            const Column &c = columns[i];
            lxw_format *f = nullptr;
            if (c.format == Format::Number) {
                f = workbook_add_format(m_book);
                const QByteArray pattern =
                    c.decimals > 0 ? "#,##0." + QByteArray(c.decimals, '0') : QByteArray("#,##0");
                format_set_num_format(f, pattern.constData());
            } else if (c.format == Format::Date || c.format == Format::DateTime) {
                f = workbook_add_format(m_book);
                format_set_num_format(f,
                                      c.format == Format::Date ? "dd/mm/yyyy" : "dd/mm/yyyy hh:mm");
            }
            m_formats.push_back(f);
            worksheet_set_column(m_sheet, lxw_col_t(i), lxw_col_t(i),
                                 std::max(double(c.caption.size() + 3), 150.0 * c.width / shares),
                                 nullptr);
            worksheet_write_string(m_sheet, 0, lxw_col_t(i), c.caption.toUtf8().constData(), bold);
        }
        worksheet_freeze_panes(m_sheet, 1, 0);
    }
    ~Xlsx()
    {
        if (m_book)
            workbook_close(m_book);
    }

    void row(const QSqlQuery &q)
    {
        for (int i = 0; i < m_columns.size(); ++i) {
            const Column &c = m_columns[i];
            const QVariant v = q.value(c.index);
            if (v.isNull())
                continue;
            const lxw_col_t column = lxw_col_t(i);
            bool ok = false;
            if (c.format == Format::Number) {
                const double d = v.toDouble(&ok);
                if (ok) {
                    worksheet_write_number(m_sheet, m_row, column, d, m_formats[size_t(i)]);
                    continue;
                }
            } else if (c.format == Format::Date || c.format == Format::DateTime) {
                QDate date;
                int hour, minute;
                if (isoParts(v.toString().trimmed(), date, hour, minute)) {
                    const bool day = c.format == Format::Date;
                    lxw_datetime dt = {date.year(),    date.month(),     date.day(),
                                       day ? 0 : hour, day ? 0 : minute, 0.0};
                    worksheet_write_datetime(m_sheet, m_row, column, &dt, m_formats[size_t(i)]);
                    continue;
                }
            }
            worksheet_write_string(m_sheet, m_row, column, cell(v, c, false).toUtf8().constData(),
                                   nullptr);
        }
        ++m_row;
    }

    void close()
    {
        worksheet_autofilter(m_sheet, 0, 0, m_row > 1 ? m_row - 1 : 1,
                             lxw_col_t(m_columns.size() - 1));
        const lxw_error error = workbook_close(m_book);
        m_book = nullptr;
        if (error != LXW_NO_ERROR)
            fail(QString::fromUtf8(lxw_strerror(error)));
    }

private:
    QList<Column> m_columns;
    std::vector<lxw_format *> m_formats;
    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_row_t m_row = 1;
};

qint64 runOn(QSqlDatabase &db, const Job &job, Output output, const QString &file)
{
    const QJsonObject definition = readJson(job.definition);
    const QJsonValue query = definition.value(QLatin1String("query"));
    QString sql;
    if (query.isArray()) {
        QStringList lines;
        for (const QJsonValue &line : query.toArray())
            lines << line.toString();
        sql = lines.join(QLatin1Char('\n'));
    } else {
        sql = query.toString();
    }
    QList<Column> columns = columnsOf(definition);

    db.transaction();
    fillCodeLists(db, sql, job);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        fail(q.lastError().text());
    static const QRegularExpression placeholder(QStringLiteral("(?<![:\\w]):([A-Za-z_]\\w*)"));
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
    for (Column &c : columns)
        c.index = record.indexOf(c.field);

    qint64 rows = 0, chars = 0;
    QFile out(file);
    std::string buffer;
    std::unique_ptr<Xlsx> xlsx;
    if (output == Output::Csv) {
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("cannot write %1").arg(file));
        buffer = "\xEF\xBB\xBF";
        for (int i = 0; i < columns.size(); ++i) {
            if (i > 0)
                buffer.push_back(';');
            appendCsvField(buffer, columns[i].caption);
        }
        buffer.append("\r\n");
    } else if (output == Output::Xlsx) {
        xlsx = std::make_unique<Xlsx>(file, columns);
    }
    while (q.next()) {
        if (xlsx) {
            xlsx->row(q);
        } else {
            for (int i = 0; i < columns.size(); ++i) {
                const QString text =
                    cell(q.value(columns[i].index), columns[i], output == Output::None);
                chars += text.size();
                if (output == Output::Csv) {
                    if (i > 0)
                        buffer.push_back(';');
                    appendCsvField(buffer, text);
                }
            }
            if (output == Output::Csv) {
                buffer.append("\r\n");
                if (buffer.size() > (1 << 16)) {
                    out.write(buffer.data(), qint64(buffer.size()));
                    buffer.clear();
                }
            }
        }
        ++rows;
    }
    if (q.lastError().isValid())
        fail(q.lastError().text());
    q.finish();
    if (output == Output::Csv) {
        out.write(buffer.data(), qint64(buffer.size()));
        out.close();
    } else if (xlsx) {
        xlsx->close();
    }
    db.rollback();
    if (output == Output::None && rows > 0 && chars == 0)
        fail(QStringLiteral("the loop formatted nothing"));
    return rows;
}

} // namespace

qint64 run(const Job &job, Output output, const QString &file)
{
    const QString name = QStringLiteral("reportloop");
    qint64 rows = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(job.database);
        if (!db.open())
            fail(db.lastError().text());
        try {
            rows = runOn(db, job, output, file);
        } catch (...) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            throw;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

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
