#include "platform/report/xlsxexporter.h"

#include "platform/core/systemerror.h"
#include "platform/core/sysutils.h"
#include "platform/report/targetfile.h"
#include "platform/report/valueformat.h"

#include <QFileInfo>
#include <xlsxwriter.h>

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

XlsxExporter::XlsxExporter(const ReportDefinition &definition, const QString &file,
                           const ReportOrigin &origin)
    : m_definition(definition), m_file(file), m_origin(origin)
{
}

XlsxExporter::~XlsxExporter()
{
    // A run that did not end: the workbook has to be closed to free it.
    if (m_workbook)
        workbook_close(m_workbook);
    if (m_memory >= 0)
        ::close(m_memory);
}

void XlsxExporter::begin(const QStringList &fields)
{
    m_columns = m_definition.columnsFor(fields);
    // A definition wrong anywhere writes nothing, whatever the output.
    m_definition.checkFields(fields);
    for (const ReportColumn &c : std::as_const(m_columns))
        m_field.append(int(fields.indexOf(c.field)));

    m_memory = ::memfd_create("xlsx-workbook", MFD_CLOEXEC);
    if (m_memory < 0)
        throw Exception(
            QStringLiteral("Não foi possível gravar %1: %2").arg(m_file, systemerror::text(errno)));
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    // The library's parts in memory too, where the system keeps such a folder.
    static QByteArray shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                ? QByteArrayLiteral("/dev/shm")
                                : QByteArray();
    if (!shm.isEmpty())
        options.tmpdir = shm.data();
    const QByteArray name = QByteArray("/proc/self/fd/") + QByteArray::number(m_memory);
    m_workbook = workbook_new_opt(name.constData(), &options);
    if (!m_workbook)
        throw Exception(QStringLiteral("Não foi possível gravar %1").arg(m_file));
    m_sheet = workbook_add_worksheet(m_workbook, "Relatório");
    lxw_format *bold = workbook_add_format(m_workbook);
    format_set_bold(bold);
    double shares = 0;
    for (const ReportColumn &c : std::as_const(m_columns))
        shares += c.width;
    for (int c = 0; c < m_columns.size(); ++c) {
        const ReportColumn &col = m_columns[c];
        lxw_format *f = nullptr;
        switch (col.format) {
        case ReportFormat::Number:
        case ReportFormat::Integer: {
            f = workbook_add_format(m_workbook);
            const QByteArray pattern = col.decimals > 0
                                           ? QByteArray("#,##0.") + QByteArray(col.decimals, '0')
                                           : QByteArray("#,##0");
            format_set_num_format(f, pattern.constData());
            break;
        }
        case ReportFormat::Date:
            f = workbook_add_format(m_workbook);
            format_set_num_format(f, "dd/mm/yyyy");
            break;
        case ReportFormat::DateTime:
            f = workbook_add_format(m_workbook);
            format_set_num_format(f, "dd/mm/yyyy hh:mm");
            break;
        default: break;
        }
        m_formats.append(f);
        const double chars =
            qMax(double(col.caption.size() + 3), shares > 0 ? 150.0 * col.width / shares : 12.0);
        worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c), chars, nullptr);
        worksheet_write_string(m_sheet, 0, lxw_col_t(c), col.caption.toUtf8().constData(), bold);
    }
    worksheet_freeze_panes(m_sheet, 1, 0);
    m_row = 1;
}

void XlsxExporter::row(const QVariantList &values)
{
    for (int c = 0; c < m_columns.size(); ++c) {
        const ReportColumn &col = m_columns[c];
        const QVariant &v = values.at(m_field[c]);
        if (!v.isValid() || v.isNull())
            continue;
        const lxw_col_t column = lxw_col_t(c);
        switch (col.format) {
        case ReportFormat::Number:
        case ReportFormat::Integer:
            if (const auto d = ValueFormat::number(v)) {
                worksheet_write_number(m_sheet, m_row, column, *d, m_formats[c]);
                continue;
            }
            break;
        case ReportFormat::Date:
        case ReportFormat::DateTime:
            if (const auto dt = ValueFormat::dateTime(v)) {
                lxw_datetime x = {dt->date().year(),
                                  dt->date().month(),
                                  dt->date().day(),
                                  col.format == ReportFormat::Date ? 0 : dt->time().hour(),
                                  col.format == ReportFormat::Date ? 0 : dt->time().minute(),
                                  col.format == ReportFormat::Date ? 0.0
                                                                   : double(dt->time().second())};
                worksheet_write_datetime(m_sheet, m_row, column, &x, m_formats[c]);
                continue;
            }
            break;
        default: break;
        }
        worksheet_write_string(m_sheet, m_row, column,
                               ValueFormat::plain(v, col).toUtf8().constData(), nullptr);
    }
    ++m_row;
}

namespace {

// A cell holds at most 32,767 characters; a longer criteria file goes on in the rows below.
constexpr qsizetype kCellText = 32000;

} // namespace

void XlsxExporter::writeOrigin()
{
    const QByteArray name = ReportOrigin::sheetName().toUtf8();
    lxw_worksheet *sheet = workbook_add_worksheet(m_workbook, name.constData());
    lxw_format *bold = workbook_add_format(m_workbook);
    format_set_bold(bold);
    lxw_format *top = workbook_add_format(m_workbook);
    format_set_align(top, LXW_ALIGN_VERTICAL_TOP);
    worksheet_set_column(sheet, 0, 0, 30, bold);
    worksheet_set_column(sheet, 1, 1, 100, top);
    lxw_row_t row = 0;
    const auto line = [&](const QString &label, const QString &value) {
        worksheet_write_string(sheet, row, 0, label.toUtf8().constData(), bold);
        worksheet_write_string(sheet, row, 1, value.toUtf8().constData(), top);
        ++row;
    };
    line(QStringLiteral("Relatório"), m_origin.report);
    line(QStringLiteral("Tela"), m_origin.module);
    line(QStringLiteral("Definição"), m_origin.definition);
    line(QStringLiteral("Emissão"),
         m_origin.emittedAt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    ++row;
    for (const auto &[label, value] : std::as_const(m_origin.words))
        line(label, value);
    ++row;
    // Every piece of the criteria file under its name, for a reader to join in row order.
    const QString text = QString::fromUtf8(m_origin.criteria);
    for (qsizetype at = 0; at < text.size();) {
        qsizetype n = qMin(kCellText, text.size() - at);
        if (at + n < text.size() && text.at(at + n - 1).isHighSurrogate())
            --n;
        line(ReportOrigin::attachmentName(), text.mid(at, n));
        at += n;
    }

    const QList<QPair<const char *, QString>> properties = {
        {"Module", m_origin.module},
        {"Report", m_origin.report},
        {"Definition", m_origin.definition},
        {"EmittedAt", m_origin.emittedAt.toOffsetFromUtc(m_origin.emittedAt.offsetFromUtc())
                          .toString(Qt::ISODate)}};
    for (const auto &[name, value] : properties)
        workbook_set_custom_property_string(m_workbook, name, value.toUtf8().constData());
}

void XlsxExporter::end()
{
    if (!m_columns.isEmpty())
        worksheet_autofilter(m_sheet, 0, 0, m_row > 1 ? m_row - 1 : 1,
                             lxw_col_t(m_columns.size() - 1));
    if (!m_origin.isEmpty())
        writeOrigin();
    const lxw_error error = workbook_close(m_workbook);
    m_workbook = nullptr;
    if (error != LXW_NO_ERROR)
        throw Exception(QStringLiteral("Não foi possível gravar %1: %2")
                            .arg(m_file, QString::fromUtf8(lxw_strerror(error))));
    // The whole workbook into the file, whose failures are the system's own words.
    TargetFile out(m_file);
    out.openForWriting();
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(m_memory, chunk.data(), size_t(chunk.size()), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Exception(QStringLiteral("Não foi possível gravar %1: %2")
                                .arg(m_file, systemerror::text(errno)));
        if (n == 0)
            break;
        out.write(chunk.constData(), n);
        out.check();
        at += n;
    }
    out.commit();
}
