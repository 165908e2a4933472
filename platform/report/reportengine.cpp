/*
 * Runs a report request from query to finished file without needing a window. Formats with a row
 * writer get the rows straight from the query; the others are laid out into a PageSpool first and
 * then written from it as PDF. Both ways go through runInto, which joins the query, the sink that
 * takes the rows, the progress callback and the cancel flag. A false result means cancelled and is
 * handed up unchanged, while errors travel as exceptions.
 */
#include "platform/report/reportengine.h"

#include "platform/core/sysutils.h"
#include "platform/report/pdfpages_p.h"
#include "platform/report/targetfile.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>

namespace ReportEngine {

ReportOutput outputOf(const QString &file)
{
    return OutputFormats::of(file).output;
}

namespace {

bool runInto(const ReportRequest &request, ReportRowSink &sink, const ProgressFn &progress,
             const std::atomic_bool *cancel, const std::function<int()> &pages = {})
{
    // The query is local to this call, so the progress lambda may hold its captures by reference:
    // they outlive it. A sink without pages passes no pages function and reports 0.
    ReportQuery query(request.definition.file, request.definition.query, request.parameters);
    query.setSourceConnection(request.sourceConnection);
    if (progress)
        query.setProgress([&](qint64 rows) { progress({rows, pages ? pages() : 0}); });
    return query.run(sink, cancel);
}

} // namespace

std::unique_ptr<PageSpool> makeSpool(const ReportDefinition &definition)
{
    return std::make_unique<PageSpool>(reportPageSize(definition), reportFontFamily(),
                                       definition.fontSize);
}

bool layOut(const ReportRequest &request, PageSpool &spool, const ProgressFn &progress,
            const std::atomic_bool *cancel)
{
    ReportLayout layout(request.definition, request.heading, request.criteria, spool);
    // The page count is read from the spool at each progress call, so it grows as the layout
    // finishes pages.
    return runInto(request, layout, progress, cancel, [&spool] { return spool.count(); });
}

void setUpDevice(const PageSpool &spool, QPagedPaintDevice &device)
{
    // The spool's size decides the orientation alone; the sheet is A4 either way. Margins are zero
    // because the layout already keeps its own margin inside the page.
    const QSizeF size = spool.pageSize();
    const bool landscape = size.width() > size.height();
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                     landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0)));
}

bool writePdf(const PageSpool &spool, const QString &title, const QString &file,
              const ProgressFn &progress, const std::atomic_bool *cancel,
              const ReportOrigin &origin)
{
    // The file takes its name only after the last page; a stop before leaves nothing.
    TargetFile out(file);
    out.openForWriting();
    // The row count is not known here and goes out as 0; writeFile puts the real one in its place.
    const auto pageDone = [&](int page) {
        if (progress)
            progress({0, page});
    };
    bool complete = false;
    if (pdfpages::canWrite(spool)) {
        try {
            complete = pdfpages::write(spool, title, origin, out, cancel, pageDone);
        } catch (const Exception &) {
            out.check(); // a write that failed says so in the system's words
            throw;
        }
    } else {
        // Fonts outside fontconfig's sight: Qt's own PDF engine embeds whatever it draws (and
        // attaches no file).
        QPdfWriter writer(&out);
        // The writer lives in this branch alone, so it is gone before the file is committed or
        // discarded.
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("suite-host"));
        writer.setResolution(1200);
        setUpDevice(spool, writer);
        complete = paintSpool(spool, writer, cancel, pageDone);
    }
    // A cancelled run leaves through discard, so a partly written file does not get the final
    // name.
    if (!complete) {
        out.discard();
        return false;
    }
    out.commit();
    return true;
}

bool writeFile(const ReportRequest &request, ReportOutput output, const QString &file,
               const ProgressFn &progress, const std::atomic_bool *cancel)
{
    // A format with a row writer needs no layout: its writer is the sink and takes the rows as
    // they arrive.
    if (const OutputFormat &format = OutputFormats::get(output); format.rowWriter) {
        const std::unique_ptr<ReportRowSink> writer =
            format.rowWriter(request.definition, file, request.origin);
        return runInto(request, *writer, progress, cancel);
    }
    const auto spool = makeSpool(request.definition);
    // Kept from the layout for the second phase. After 5000 rows, the PDF phase reports 5000 rows
    // with page 1, then 5000 with page 2, so the row count does not fall back to 0 while the page
    // count starts again.
    qint64 rows = 0;
    if (!layOut(
            request, *spool,
            [&](const ReportProgress &p) {
                rows = p.rows;
                if (progress)
                    progress(p);
            },
            cancel))
        return false;
    return writePdf(
        *spool, request.definition.title, file,
        [&](const ReportProgress &p) {
            if (progress)
                progress({rows, p.pages});
        },
        cancel, request.origin);
}

} // namespace ReportEngine
