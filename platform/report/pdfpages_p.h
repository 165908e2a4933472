#pragma once

#include <QString>
#include <atomic>
#include <functional>

class PageSpool;
class QIODevice;
struct ReportOrigin;

// PDF files of laid-out pages. A page holds only texts, lines and shades, so it is written
// as PDF operators directly: a text is one string of glyph indexes placed by the advances
// of the very font file the layout measured with, and that file goes in as a subset
// (HarfBuzz) with its Unicode map, so text extraction keeps working.
namespace pdfpages {

// Writes the spool's pages into out, with origin's criteria file attached when it has one.
// Returns false when cancel became true, with the rest left unwritten; throws Exception when
// out fails.
bool write(const PageSpool &spool, const QString &title, const ReportOrigin &origin, QIODevice &out,
           const std::atomic_bool *cancel, const std::function<void(int)> &pageDone);

// False when a font of the spool has no file fontconfig knows: write() cannot embed it.
bool canWrite(const PageSpool &spool);

} // namespace pdfpages
