/*
 * Turns one set of report rows into painted pages or a CSV file. writePdf sets up a printer and
 * hands it to paint, which does the whole page layout and formats cells through displayText.
 * writeCsv formats through csvField instead, so dates read differently in the two outputs. Both
 * file writers fill a temporary file first and give it the requested name at the end. No state is
 * kept between calls.
 */
#include "platform/report/renderer.h"

#include "platform/vcl/sysutils.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace ReportRenderer {

QString displayText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.metaType().id()) {
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm"));
    default:
        return value.toString();
    }
}

int paint(QPrinter &printer, const ReportDefinition &definition, const ReportData &data)
{
    QPainter p;
    if (!p.begin(&printer))
        throw Exception(QStringLiteral("Não foi possível iniciar a impressão de %1").arg(definition.title));
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    // Only the size is taken: outside full-page mode the painter's origin is already the corner of
    // the printable area.
    const QRect area(0, 0, page.width(), page.height());
    const int dpi = printer.resolution();

    QFont titleFont(QStringLiteral("DejaVu Sans"), 12, QFont::Bold);
    QFont headFont(QStringLiteral("DejaVu Sans"), 8, QFont::Bold);
    QFont bodyFont(QStringLiteral("DejaVu Sans"), 8);
    titleFont.setPointSizeF(12);
    // At least 1, so the division below is defined when there are no columns. It rounds down: 1000
    // pixels over 3 columns gives 333 each and leaves one unused.
    const int columns = qMax(1, int(data.columns.size()));
    const int columnWidth = area.width() / columns;
    // Measured against the printer, since screen metrics would not match its resolution. A font
    // height of 110 gives 132.
    const int lineHeight = QFontMetrics(bodyFont, &printer).height() * 12 / 10;
    const int footer = lineHeight * 2;

    int pageNumber = 1;
    int y = 0;
    // Leaves y at the first row position and the body font selected; the row loop relies on both.
    auto header = [&] {
        p.setFont(titleFont);
        const int th = QFontMetrics(titleFont, &printer).height();
        p.drawText(QRect(0, 0, area.width(), th), Qt::AlignLeft | Qt::AlignVCenter, definition.title);
        y = th + dpi / 10;
        p.setFont(headFont);
        for (int c = 0; c < data.columns.size(); ++c)
            p.drawText(QRect(c * columnWidth, y, columnWidth - dpi / 20, lineHeight),
                       Qt::AlignLeft | Qt::AlignVCenter, data.columns[c]);
        y += lineHeight;
        p.drawLine(0, y, area.width(), y);
        y += dpi / 30;
        p.setFont(bodyFont);
    };
    auto pageFooter = [&] {
        p.setFont(bodyFont);
        p.drawText(QRect(0, area.height() - lineHeight, area.width(), lineHeight),
                   Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Página %1").arg(pageNumber));
    };

    header();
    if (data.rows.isEmpty())
        p.drawText(QRect(0, y, area.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Nenhum registro encontrado."));
    for (const QVariantList &row : data.rows) {
        // With an area height of 1000 and a line height of 50, footer is 100: a row at y = 850
        // still fits, one at 851 moves on. The footer must be drawn before newPage and the
        // increment, as it belongs to the page being left.
        if (y + lineHeight > area.height() - footer) {
            pageFooter();
            printer.newPage();
            ++pageNumber;
            header();
        }
        // A short row leaves its last cells blank; values beyond the column count are not drawn.
        for (int c = 0; c < row.size() && c < columns; ++c) {
            const QString text = displayText(row[c]);
            const QRect cell(c * columnWidth, y, columnWidth - dpi / 20, lineHeight);
            p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(bodyFont, &printer).elidedText(text, Qt::ElideRight, cell.width()));
        }
        y += lineHeight;
    }
    // The loop closes only the pages it leaves, so the last one, or the single page of an empty
    // report, gets its footer here.
    pageFooter();
    p.end();
    return pageNumber;
}

namespace {

QString csvField(const QVariant &value)
{
    QString text;
    if (value.metaType().id() == QMetaType::QDate)
        text = value.toDate().toString(Qt::ISODate);
    else if (value.metaType().id() == QMetaType::QDateTime)
        text = value.toDateTime().toString(Qt::ISODate);
    else if (!value.isNull())
        text = value.toString();
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        // Inner quotes are doubled before the outer pair is added, or that pair would be doubled
        // too: a"b becomes "a""b".
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

} // namespace

void writeCsv(const QString &file, const ReportData &data)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(QStringLiteral("Não foi possível gravar %1: %2").arg(file, out.errorString()));
    QTextStream s(&out);
    s.setEncoding(QStringConverter::Utf8);
    QStringList head;
    for (const QString &c : data.columns)
        head.append(csvField(c));
    s << head.join(QLatin1Char(',')) << "\r\n";
    for (const QVariantList &row : data.rows) {
        QStringList fields;
        for (const QVariant &v : row)
            fields.append(csvField(v));
        s << fields.join(QLatin1Char(',')) << "\r\n";
    }
    // QTextStream buffers, so its text must reach the file before commit, which also reports
    // earlier write errors.
    s.flush();
    if (!out.commit())
        throw Exception(QStringLiteral("Não foi possível gravar %1: %2").arg(file, out.errorString()));
}

int writePdf(const QString &file, const ReportDefinition &definition, const ReportData &data)
{
    const QString partial = file + QStringLiteral(".part");
    int pages = 0;
    {
        // The inner block destroys the printer before its output file is renamed.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(partial);
        printer.setDocName(definition.title);
        pages = paint(printer, definition, data);
    }
    // Only a complete file takes the name the user chose.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(file).constData()) != 0) {
        QFile::remove(partial);
        throw Exception(QStringLiteral("Não foi possível gravar %1").arg(file));
    }
    return pages;
}

} // namespace ReportRenderer
