#pragma once

#include "platform/report/report_global.h"

#include <QFile>
#include <QFont>
#include <QLineF>
#include <QList>
#include <QMutex>
#include <QPolygonF>
#include <QRawFont>
#include <QRectF>
#include <QRgb>
#include <QSizeF>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QPainter;

// The fonts of a report page, by role; one set per report.
enum class PageFont : quint8 { Body, BodyBold, Title, Small, SmallBold };

class PageGlyphs;

// A laid-out page as drawing commands in points (1/72 inch) from the page's top left
// corner: the layout engine makes them, the page sinks draw them on any device.
struct SUITE_REPORT_EXPORT LaidOutPage
{
    struct Text
    {
        QRectF rect;
        PageFont font;
        float scale; // of the font's size, below 1 for a shrunk value
        int flags;   // Qt::Alignment and Qt::TextFlag
        QString text;
        // A column whose values share one size, the spool's columnScale(); -1 for others.
        qint16 column = -1;
    };
    struct Line
    {
        QLineF line;
        float width;
    };
    // A filled and/or outlined polygon in colour (a chart's bars, slices and lines).
    struct Shape
    {
        QPolygonF points;
        QRgb fill = 0;   // none when transparent
        QRgb stroke = 0; // none when transparent
        float width = 0; // of the outline
        bool closed = true;
    };
    QList<Text> texts;
    QList<Line> lines;
    QList<QRectF> shades;  // light backgrounds
    QList<Shape> shapes;   // drawn over the shades, under the lines and texts
    QRectF pageNumberRect; // where "Página N de M" goes, when not empty
};

// Where a group of the report starts: its level (0 the outermost), its heading, its page and
// how far down that page, in points. Entries come in the report's order.
struct SUITE_REPORT_EXPORT OutlineEntry
{
    int level = 0;
    QString title;
    int page = 0;
    double y = 0;
};

// The pages of one report while and after they are laid out. They wait in a temporary
// file, not in memory; the layout thread appends while another thread reads any page
// already there.
class SUITE_REPORT_EXPORT PageSpool
{
public:
    PageSpool(QSizeF pageSize, QString fontFamily, double fontSize);
    ~PageSpool();

    QSizeF pageSize() const { return m_pageSize; }
    // Pages laid out so far.
    int count() const;
    // True once the layout has ended: count() is then the total.
    bool isFinal() const { return m_final.load(); }
    void append(const LaidOutPage &page);
    void finish() { m_final.store(true); }
    // A page as drawn: the texts of a sized column at the column's size.
    LaidOutPage page(int index) const;
    // Drawing added to a page already appended (what the layout could only draw at the end,
    // a chart above the table); replaces the page's earlier overlay.
    void setOverlay(int index, const LaidOutPage &overlay);

    // The groups' starts so far, from the from-th on, at most count of them (all when
    // count < 0). Their headings wait in a file of their own: a report of many groups keeps
    // a few numbers per group in memory.
    void addOutline(const OutlineEntry &entry);
    int outlineCount() const;
    QList<OutlineEntry> outline(int from = 0, int count = -1) const;
    // The size every value of a column is drawn at (a fraction of the body's); the layout
    // lowers it as wider values come, so that one column shows one size.
    void setColumnScale(int column, float scale);
    float columnScale(int column) const;

    // The font of a role, at its size for the report.
    QFont font(PageFont role) const;

    // Draws page index on painter, whose device has the given dots per inch, with
    // "Página N de M" (M unknown while the spool is not final).
    void paint(QPainter &painter, int index, double dpi) const;
    // The same with the glyphs of that resolution, for many pages in a row.
    void paint(QPainter &painter, int index, double dpi, PageGlyphs &glyphs) const;
    // The same for a page already read (index numbers it).
    void paint(QPainter &painter, const LaidOutPage &page, int index, double dpi,
               PageGlyphs &glyphs) const;

private:
    QSizeF m_pageSize;
    QString m_family;
    double m_fontSize;
    mutable QMutex m_mutex;
    std::unique_ptr<QFile> m_file; // without a name where the system allows it
    std::vector<qint64> m_offsets;
    std::vector<float> m_columnScale;
    std::map<int, LaidOutPage> m_overlays;
    struct StoredEntry
    {
        qint64 at = 0; // of its heading in m_outlineFile, UTF-16
        qint32 length = 0;
        qint32 page = 0;
        float y = 0;
        qint16 level = 0;
    };
    std::vector<StoredEntry> m_outline;
    std::unique_ptr<QTemporaryFile> m_outlineFile;
    qint64 m_outlineEnd = 0;
    qint64 m_end = 0;
    std::atomic_bool m_final{false};
};

// The report's fonts as glyphs, without shaping, one raw font per role and size made once:
// widths for the layout and glyph runs for drawing. Advances are the fonts' design metrics,
// so a width measured at one resolution holds at every other.
class SUITE_REPORT_EXPORT PageGlyphs
{
public:
    // pixelsPerPoint: of the device drawn on (or measured for).
    PageGlyphs(const PageSpool &spool, double pixelsPerPoint);

    // In the device's pixels.
    double width(PageFont role, float scale, const QString &text);
    double ascent(PageFont role, float scale);
    // Draws text in rect (device pixels) aligned by flags, vertically centred. Texts of the
    // same font gather into one glyph run, drawn when the font changes or at flush().
    void draw(QPainter &painter, const QRectF &rect, int flags, PageFont role, float scale,
              const QString &text);
    void flush(QPainter &painter);
    // The raw font of a role at its size on the device.
    const QRawFont &font(PageFont role, float scale);

private:
    struct Font
    {
        QRawFont raw;
        std::vector<float> advances; // by glyph index, below zero until asked once
        std::vector<qint32> byChar;  // glyph by BMP character, below zero until asked once
        std::vector<float> widthOf;  // advance by BMP character, below zero until asked once
    };
    int glyphs(Font &font, const QString &text);
    Font &entry(PageFont role, float scale);

    const PageSpool &m_spool;
    double m_pixelsPerPoint;
    bool m_snap;
    std::map<std::pair<int, float>, Font> m_fonts;
    // The font asked for last: most calls ask for the one before them again.
    std::pair<int, float> m_lastKey{-1, 0.0f};
    Font *m_last = nullptr;
    std::vector<quint32> m_indexes;
    std::vector<QPointF> m_advances;
    QList<quint32> m_runIndexes;
    QList<QPointF> m_runPositions;
    std::pair<int, float> m_runFont{-1, 0.0f};
};

// Draws a spool onto a paged device (a printer or a PDF writer), one page per page.
// Returns false when cancel became true. Throws Exception when the device cannot be drawn on.
SUITE_REPORT_EXPORT bool paintSpool(const PageSpool &spool, class QPagedPaintDevice &device,
                                    const std::atomic_bool *cancel = nullptr,
                                    const std::function<void(int)> &pageDone = {});
