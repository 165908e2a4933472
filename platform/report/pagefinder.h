#pragma once

#include "platform/report/pagespool.h"
#include "platform/report/report_global.h"

#include <QList>
#include <QRectF>
#include <QString>

// Finds a text on a spool's pages the way a user searches, letter case and accents aside
// ("joao" finds "João"), within each text of the page: the rectangle, in points, of every
// place it stands, measured with the glyphs the page is drawn with. Not thread-safe: one per
// thread.
class SUITE_REPORT_EXPORT PageFinder
{
public:
    explicit PageFinder(const PageSpool &spool);

    // In reading order: top to bottom, then left to right.
    QList<QRectF> find(const LaidOutPage &page, const QString &text);
    QList<QRectF> find(int index, const QString &text) { return find(m_spool.page(index), text); }

private:
    const PageSpool &m_spool;
    PageGlyphs m_glyphs; // in points
};
