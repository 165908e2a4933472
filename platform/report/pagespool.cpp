/*
 * Keeps a report's laid-out pages in a temporary file and paints them from there. append() encodes
 * a page and notes its offset; page() reads it back, then applies the column scales and the
 * overlay, which live in memory and so can be set after the page was written. Outline titles go to
 * a second file, with their positions in memory. paint() turns points into device pixels and hands
 * texts to PageGlyphs, which caches glyphs and advances and queues glyphs into runs until flush().
 * One mutex guards the files, their offsets, the scales and the overlays.
 */
#include "platform/report/pagespool.h"

#include "platform/core/sysutils.h"

#include <QDir>
#include <QGlyphRun>
#include <QMutexLocker>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// The spool's own encoding: plain copies of the values in this process's byte order, read
// back only by the process that wrote them; a stream of typed fields cost a call per field,
// and so does a QByteArray's append, several times a std::string's.
template <class T> void put(std::string &bytes, const T &value)
{
    // The size of T is the size of the field, so the take<T>() that reads it must name the same
    // type; the casts at the calls of put() fix it.
    bytes.append(reinterpret_cast<const char *>(&value), sizeof(T));
}

void put(std::string &bytes, const QRectF &r)
{
    const double v[4] = {r.x(), r.y(), r.width(), r.height()};
    bytes.append(reinterpret_cast<const char *>(v), sizeof v);
}

void put(std::string &bytes, const QLineF &l)
{
    const double v[4] = {l.x1(), l.y1(), l.x2(), l.y2()};
    bytes.append(reinterpret_cast<const char *>(v), sizeof v);
}

// Walks over the bytes of one page and never reads past their end. It holds only pointers, so the
// byte array must outlive it.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_at(bytes.constData()), m_end(m_at + bytes.size())
    {
    }
    template <class T> T take()
    {
        T value{};
        if (m_end - m_at >= qsizetype(sizeof(T))) {
            std::memcpy(&value, m_at, sizeof(T));
            m_at += sizeof(T);
        } else {
            // A field that does not fit uses up the rest, so the fields after it come out as zeros
            // too, not as bytes taken from the wrong place.
            m_at = m_end;
        }
        return value;
    }
    QRectF rect()
    {
        // Read into variables first: the order in which a call's arguments are evaluated is not
        // fixed, and x could get the value of y.
        const double x = take<double>(), y = take<double>(), w = take<double>(), h = take<double>();
        return QRectF(x, y, w, h);
    }
    QLineF line()
    {
        const double x1 = take<double>(), y1 = take<double>(), x2 = take<double>(),
                     y2 = take<double>();
        return QLineF(x1, y1, x2, y2);
    }
    QString text(qint32 length)
    {
        // The length counts UTF-16 units of two bytes. Zero or less leaves the position where it
        // is; a length beyond the data moves it to the end. Both give an empty text.
        if (length <= 0 || m_end - m_at < qsizetype(length) * 2) {
            m_at = length > 0 ? m_end : m_at;
            return QString();
        }
        QString s(length, Qt::Uninitialized);
        std::memcpy(s.data(), m_at, size_t(length) * 2);
        m_at += qsizetype(length) * 2;
        return s;
    }

private:
    const char *m_at;
    const char *m_end;
};

} // namespace

PageSpool::PageSpool(QSizeF pageSize, QString fontFamily, double fontSize)
    : m_pageSize(pageSize), m_family(std::move(fontFamily)), m_fontSize(fontSize)
{
    // A file without a name goes with the process, however it ends: a run killed or stopped
    // by a second Ctrl+C leaves no pages behind.
    const int fd = ::open(QFile::encodeName(QDir::tempPath()).constData(),
                          O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        m_file = std::make_unique<QFile>();
        // With AutoCloseHandle the QFile closes the descriptor from here on; when open() fails it
        // has not taken it over, and it is closed by hand.
        if (m_file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle))
            return;
        ::close(fd);
    }
    // Where the system gives no unnamed file, a named one serves, which QTemporaryFile removes
    // when it is destroyed.
    auto named = std::make_unique<QTemporaryFile>();
    if (!named->open())
        throw Exception(
            QStringLiteral(
                "Não foi possível criar o arquivo temporário das páginas do relatório: %1")
                .arg(named->errorString()));
    m_file = std::move(named);
}

PageSpool::~PageSpool() = default;

int PageSpool::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_offsets.size());
}

// Encodes the page before taking the lock, so other threads wait only for the write. The order of
// the fields is the format: page() must read them in the same order and types, and a change here
// needs the same change there.
void PageSpool::append(const LaidOutPage &page)
{
    std::string bytes;
    bytes.reserve(
        size_t(64 + page.texts.size() * 64 + page.lines.size() * 40 + page.shades.size() * 32));
    put(bytes, qint32(page.texts.size()));
    put(bytes, qint32(page.lines.size()));
    put(bytes, qint32(page.shades.size()));
    put(bytes, page.pageNumberRect);
    for (const LaidOutPage::Text &t : page.texts) {
        put(bytes, t.rect);
        put(bytes, quint8(t.font));
        put(bytes, t.scale);
        put(bytes, qint32(t.flags));
        put(bytes, t.column);
        put(bytes, qint32(t.text.size()));
        bytes.append(reinterpret_cast<const char *>(t.text.constData()), size_t(t.text.size()) * 2);
    }
    for (const LaidOutPage::Line &l : page.lines) {
        put(bytes, l.line);
        put(bytes, l.width);
    }
    for (const QRectF &r : page.shades)
        put(bytes, r);
    // The number of shapes stands here, after the shades, and not with the other three counts at
    // the head.
    put(bytes, qint32(page.shapes.size()));
    for (const LaidOutPage::Shape &s : page.shapes) {
        put(bytes, qint32(s.points.size()));
        for (const QPointF &p : s.points) {
            put(bytes, p.x());
            put(bytes, p.y());
        }
        put(bytes, s.fill);
        put(bytes, s.stroke);
        put(bytes, s.width);
        put(bytes, quint8(s.closed));
    }
    QMutexLocker lock(&m_mutex);
    // The end and the offset move only once the write has succeeded, so after a failure the next
    // page is written over the partial one. Pages of 100 and 250 bytes get offsets 0 and 100 and
    // leave the end at 350. The flush brings a write error out here instead of at a later page.
    const qint64 at = m_end;
    if (!m_file->seek(at) ||
        m_file->write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
        !m_file->flush())
        throw Exception(QStringLiteral("Não foi possível gravar as páginas do relatório: %1")
                            .arg(m_file->errorString()));
    m_end = at + qint64(bytes.size());
    m_offsets.push_back(at);
}

LaidOutPage PageSpool::page(int index) const
{
    QByteArray bytes;
    {
        QMutexLocker lock(&m_mutex);
        if (index < 0 || index >= int(m_offsets.size()))
            return {};
        const qint64 at = m_offsets[size_t(index)];
        // A page ends where the next one begins, and the last one at m_end. An index out of range
        // has already returned an empty page.
        const qint64 end =
            size_t(index) + 1 < m_offsets.size() ? m_offsets[size_t(index) + 1] : m_end;
        m_file->seek(at);
        bytes = m_file->read(end - at);
    }
    // Copied under the lock so that the decoding below runs without it.
    std::vector<float> columnScale;
    LaidOutPage overlay;
    {
        QMutexLocker lock(&m_mutex);
        columnScale = m_columnScale;
        if (const auto it = m_overlays.find(index); it != m_overlays.end())
            overlay = it->second;
    }
    LaidOutPage page;
    Reader r(bytes);
    const qint32 texts = r.take<qint32>();
    const qint32 lines = r.take<qint32>();
    const qint32 shades = r.take<qint32>();
    page.pageNumberRect = r.rect();
    page.texts.reserve(texts);
    for (qint32 i = 0; i < texts; ++i) {
        LaidOutPage::Text t;
        t.rect = r.rect();
        t.font = PageFont(r.take<quint8>());
        t.scale = r.take<float>();
        t.flags = r.take<qint32>();
        t.column = r.take<qint16>();
        // The column's scale takes the place of the stored one, it does not multiply it. A text
        // with a negative column, or one beyond the table, keeps the scale it was written with.
        if (t.column >= 0 && size_t(t.column) < columnScale.size())
            t.scale = columnScale[size_t(t.column)];
        t.text = r.text(r.take<qint32>());
        page.texts.append(std::move(t));
    }
    page.lines.reserve(lines);
    for (qint32 i = 0; i < lines; ++i) {
        const QLineF line = r.line();
        page.lines.append({line, r.take<float>()});
    }
    page.shades.reserve(shades);
    for (qint32 i = 0; i < shades; ++i)
        page.shades.append(r.rect());
    const qint32 shapes = r.take<qint32>();
    page.shapes.reserve(shapes);
    for (qint32 i = 0; i < shapes; ++i) {
        LaidOutPage::Shape s;
        const qint32 points = r.take<qint32>();
        s.points.reserve(points);
        for (qint32 p = 0; p < points; ++p) {
            // x is taken on its own line so that it is surely read before y.
            const double x = r.take<double>();
            s.points.append(QPointF(x, r.take<double>()));
        }
        s.fill = r.take<QRgb>();
        s.stroke = r.take<QRgb>();
        s.width = r.take<float>();
        s.closed = r.take<quint8>() != 0;
        page.shapes.append(std::move(s));
    }
    // The overlay comes after the page's own items and so is painted over those of its kind. Its
    // texts keep their own scale, and its pageNumberRect is not used.
    page.texts.append(overlay.texts);
    page.lines.append(overlay.lines);
    page.shades.append(overlay.shades);
    page.shapes.append(overlay.shapes);
    return page;
}

// Replaces any earlier overlay of that page. The file is not touched, and the index may be that of
// a page not yet appended.
void PageSpool::setOverlay(int index, const LaidOutPage &overlay)
{
    QMutexLocker lock(&m_mutex);
    m_overlays[index] = overlay;
}

void PageSpool::addOutline(const OutlineEntry &entry)
{
    QMutexLocker lock(&m_mutex);
    if (!m_outlineFile) {
        m_outlineFile = std::make_unique<QTemporaryFile>();
        if (!m_outlineFile->open())
            throw Exception(
                QStringLiteral("Não foi possível criar o arquivo temporário do relatório: %1")
                    .arg(m_outlineFile->errorString()));
    }
    const qint64 bytes = entry.title.size() * 2;
    // A seek empties the file's buffer: only after a read.
    if ((m_outlineFile->pos() != m_outlineEnd && !m_outlineFile->seek(m_outlineEnd)) ||
        m_outlineFile->write(reinterpret_cast<const char *>(entry.title.constData()), bytes) !=
            bytes)
        throw Exception(QStringLiteral("Não foi possível gravar as páginas do relatório: %1")
                            .arg(m_outlineFile->errorString()));
    // Titles lie end to end in the order they were added, which lets outline() fetch a range in
    // one read. The entry is noted only after its title was written, and its length is in UTF-16
    // units, not bytes.
    m_outline.push_back({m_outlineEnd, qint32(entry.title.size()), qint32(entry.page),
                         float(entry.y), qint16(entry.level)});
    m_outlineEnd += bytes;
}

int PageSpool::outlineCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_outline.size());
}

QList<OutlineEntry> PageSpool::outline(int from, int count) const
{
    QMutexLocker lock(&m_mutex);
    QList<OutlineEntry> out;
    // A negative count means up to the end. The sum is made in 64 bits so that a huge count cannot
    // overflow: of 10 entries, from 8 with count 5 ends at 10 and gives two.
    const int end = count < 0 ? int(m_outline.size())
                              : int(std::min<qint64>(m_outline.size(), qint64(from) + count));
    // This also catches an outline without entries, for which m_outlineFile may not exist yet.
    if (from < 0 || from >= end)
        return out;
    const StoredEntry &first = m_outline[size_t(from)];
    const StoredEntry &last = m_outline[size_t(end) - 1];
    m_outlineFile->seek(first.at);
    // From the first title's start to the last one's end: titles of 3 and 5 units at 0 and 6 make
    // 6 + 10 - 0 = 16 bytes.
    const QByteArray titles = m_outlineFile->read(last.at + last.length * 2 - first.at);
    out.reserve(end - from);
    for (int i = from; i < end; ++i) {
        const StoredEntry &e = m_outline[size_t(i)];
        const qint64 at = e.at - first.at;
        QString title;
        // When the read came up short, the entry is still returned, with an empty title, so that
        // positions in the list keep matching the indexes asked for.
        if (at + e.length * 2 <= titles.size()) {
            title.resize(e.length);
            std::memcpy(title.data(), titles.constData() + at, size_t(e.length) * 2);
        }
        out.append({e.level, title, e.page, e.y});
    }
    return out;
}

void PageSpool::setColumnScale(int column, float scale)
{
    QMutexLocker lock(&m_mutex);
    if (column < 0)
        return;
    // Columns skipped by the growth get 1.0: setting column 3 first gives columns 0 to 2 full
    // size.
    if (size_t(column) >= m_columnScale.size())
        m_columnScale.resize(size_t(column) + 1, 1.0f);
    m_columnScale[size_t(column)] = scale;
}

float PageSpool::columnScale(int column) const
{
    QMutexLocker lock(&m_mutex);
    return column >= 0 && size_t(column) < m_columnScale.size() ? m_columnScale[size_t(column)]
                                                                : 1.0f;
}

// The sizes hang on the report's base size: with 9 points the body is 9, a title 14 and the small
// texts 8.
QFont PageSpool::font(PageFont role) const
{
    QFont f(m_family);
    f.setStyleHint(QFont::SansSerif);
    switch (role) {
    case PageFont::Body: f.setPointSizeF(m_fontSize); break;
    case PageFont::BodyBold:
        f.setPointSizeF(m_fontSize);
        f.setBold(true);
        break;
    case PageFont::Title:
        f.setPointSizeF(m_fontSize + 5);
        f.setBold(true);
        break;
    case PageFont::Small: f.setPointSizeF(m_fontSize - 1); break;
    case PageFont::SmallBold:
        f.setPointSizeF(m_fontSize - 1);
        f.setBold(true);
        break;
    }
    return f;
}

// Builds a glyph cache for this one page. To paint several pages, pass one PageGlyphs to the other
// overload, made for the same dpi / 72, so that glyphs are looked up once.
void PageSpool::paint(QPainter &painter, int index, double dpi) const
{
    PageGlyphs glyphs(*this, dpi / 72.0);
    paint(painter, index, dpi, glyphs);
}

void PageSpool::paint(QPainter &painter, int index, double dpi, PageGlyphs &glyphs) const
{
    paint(painter, page(index), index, dpi, glyphs);
}

// Paints shades, shapes, lines and texts in that order, so that text stays on top of fills. A
// point is 1/72 inch: at 144 dpi k is 2 and 10 points become 20 pixels. The glyphs must have been
// made with the same k, or the texts would not fit their rectangles.
void PageSpool::paint(QPainter &painter, const LaidOutPage &p, int index, double dpi,
                      PageGlyphs &glyphs) const
{
    const double k = dpi / 72.0;
    auto scaled = [k](const QRectF &r) {
        return QRectF(r.x() * k, r.y() * k, r.width() * k, r.height() * k);
    };
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(232, 232, 232));
    for (const QRectF &r : p.shades)
        painter.drawRect(scaled(r));
    for (const LaidOutPage::Shape &s : p.shapes) {
        QPolygonF points;
        points.reserve(s.points.size());
        for (const QPointF &at : s.points)
            points.append(at * k);
        // A colour with alpha 0 means no stroke, and below no fill. An open shape is drawn as a
        // line and its fill is ignored.
        painter.setPen(qAlpha(s.stroke) ? QPen(QColor::fromRgba(s.stroke), s.width * k,
                                               Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin)
                                        : QPen(Qt::NoPen));
        if (s.closed) {
            painter.setBrush(qAlpha(s.fill) ? QBrush(QColor::fromRgba(s.fill))
                                            : QBrush(Qt::NoBrush));
            painter.drawPolygon(points);
        } else {
            painter.drawPolyline(points);
        }
    }
    painter.setBrush(Qt::NoBrush);
    for (const LaidOutPage::Line &l : p.lines) {
        painter.setPen(QPen(Qt::black, l.width * k));
        painter.drawLine(QLineF(l.line.p1() * k, l.line.p2() * k));
    }
    painter.setPen(Qt::black);
    for (const LaidOutPage::Text &t : p.texts)
        glyphs.draw(painter, scaled(t.rect), t.flags, t.font, t.scale, t.text);
    if (!p.pageNumberRect.isEmpty()) {
        // Until the spool is final the number of pages can still grow, so an ellipsis stands in
        // for the total.
        const QString total = isFinal() ? QString::number(count()) : QStringLiteral("…");
        glyphs.draw(painter, scaled(p.pageNumberRect), Qt::AlignRight | Qt::AlignVCenter,
                    PageFont::Small, 1.0f,
                    QStringLiteral("Página %1 de %2").arg(index + 1).arg(total));
    }
    // draw() only queues glyphs. They must reach the painter before restore() drops the black pen,
    // and before the next page begins, or the last run would land there.
    glyphs.flush(painter);
    painter.restore();
}

PageGlyphs::PageGlyphs(const PageSpool &spool, double pixelsPerPoint)
    : m_spool(spool), m_pixelsPerPoint(pixelsPerPoint),
      // At print resolutions a whole device pixel is far below what the eye sees, and the
      // PDF writer spells a whole number in a third of the bytes it needs for a fraction.
      m_snap(pixelsPerPoint >= 8.0)
{
}

// Finds the font of a role and scale, making it at first use. The last one is remembered to spare
// the look-up when the same font is asked again; m_last points into m_fonts, so that container
// must not move its entries as it grows.
PageGlyphs::Font &PageGlyphs::entry(PageFont role, float scale)
{
    const std::pair<int, float> key{int(role), scale};
    if (m_last && key == m_lastKey)
        return *m_last;
    Font &f = m_fonts[key];
    m_lastKey = key;
    m_last = &f;
    if (!f.raw.isValid()) {
        QFont q = m_spool.font(role);
        q.setHintingPreference(QFont::PreferNoHinting);
        const double points = q.pointSizeF() * scale;
        // QFont takes whole pixels only, and at least 1, so the font is made at the rounded size
        // and the raw font then set to the exact one: 8 points at 100 dpi make 11 first, then
        // 11.11.
        q.setPixelSize(qMax(1, qRound(points * m_pixelsPerPoint)));
        f.raw = QRawFont::fromFont(q);
        f.raw.setPixelSize(points * m_pixelsPerPoint);
    }
    return f;
}

const QRawFont &PageGlyphs::font(PageFont role, float scale)
{
    return entry(role, scale).raw;
}

namespace {

bool hasSurrogate(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
}

// The slot of a BMP character in a table that grows as characters come.
template <class T> T &slotOf(std::vector<T> &table, char16_t c, T unset)
{
    // Grows 256 places past the character, so that its neighbours do not each cause a resize: 0xE9
    // (233) makes a table of 489. Growing moves the table, so a reference got earlier from the
    // same table is no longer valid.
    if (c >= table.size())
        table.resize(size_t(c) + 256, unset);
    return table[c];
}

} // namespace

// Fills m_indexes and m_advances for the text and returns how many entries count. Both are shared
// scratch space, overwritten by the next call, so a caller must use them before it asks for
// another text.
int PageGlyphs::glyphs(Font &f, const QString &text)
{
    int count = int(text.size());
    m_indexes.resize(size_t(count));
    m_advances.resize(size_t(count));
    // A glyph asked once per character and font: the font engine's look-up costs more than
    // the rest of a cell's drawing. Texts with a surrogate go to the font as they are.
    const bool plain = !hasSurrogate(text);
    for (int i = 0; plain && i < count; ++i) {
        qint32 &glyph = slotOf(f.byChar, text[i].unicode(), qint32(-1));
        // -1 means not asked yet. A character the font lacks is stored as glyph 0, so it is not
        // asked again.
        if (glyph < 0) {
            quint32 g = 0;
            int one = 1;
            if (!f.raw.glyphIndexesForChars(text.constData() + i, 1, &g, &one) || one != 1)
                g = 0;
            glyph = qint32(g);
        }
        m_indexes[size_t(i)] = quint32(glyph);
    }
    // The count goes in as the room available and comes back as the number of glyphs, which is
    // smaller when a surrogate pair makes one glyph.
    if (!plain && !f.raw.glyphIndexesForChars(text.constData(), count, m_indexes.data(), &count))
        return 0;
    // The font engine loads a glyph for each design advance it is asked; each is asked once.
    for (int i = 0; i < count; ++i) {
        const quint32 g = m_indexes[size_t(i)];
        if (g >= f.advances.size())
            f.advances.resize(size_t(g) + 256, -1.0f);
        if (f.advances[g] < 0) {
            QPointF advance;
            f.raw.advancesForGlyphIndexes(&g, &advance, 1, QRawFont::UseDesignMetrics);
            f.advances[g] = float(advance.x());
        }
        m_advances[size_t(i)] = QPointF(f.advances[g], 0);
    }
    return count;
}

double PageGlyphs::width(PageFont role, float scale, const QString &text)
{
    // A cell per row is measured: its characters' advances, each asked once per font.
    Font &f = entry(role, scale);
    if (!hasSurrogate(text)) {
        double sum = 0;
        for (const QChar ch : text) {
            float &width = slotOf(f.widthOf, ch.unicode(), -1.0f);
            if (width < 0) {
                // The reference into widthOf stays valid across this call, since glyphs() grows
                // only byChar and advances.
                glyphs(f, QString(ch));
                width = float(m_advances[0].x());
            }
            sum += width;
        }
        return sum;
    }
    const int count = glyphs(f, text);
    double w = 0;
    for (int i = 0; i < count; ++i)
        w += m_advances[size_t(i)].x();
    return w;
}

double PageGlyphs::ascent(PageFont role, float scale)
{
    return font(role, scale).ascent();
}

// Queues the text's glyphs at their places; nothing is painted before flush(). Text wider than its
// rectangle is neither clipped nor wrapped.
void PageGlyphs::draw(QPainter &painter, const QRectF &rect, int flags, PageFont role, float scale,
                      const QString &text)
{
    if (text.isEmpty())
        return;
    // A glyph run has a single font, so a change of font or scale first sends out what is queued.
    if (m_runFont != std::pair<int, float>(int(role), scale)) {
        flush(painter);
        m_runFont = {int(role), scale};
    }
    Font &f = entry(role, scale);
    const QRawFont &raw = f.raw;
    const int count = glyphs(f, text);
    double w = 0;
    for (int i = 0; i < count; ++i)
        w += m_advances[size_t(i)].x();
    double x = rect.left();
    if (flags & Qt::AlignRight)
        x = rect.right() - w;
    else if (flags & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - w) / 2;
    // Centres the line's height in the rectangle, whatever the vertical flags say: top 100, height
    // 20, ascent 9 and descent 3 give 100 + 4 + 9 = 113.
    double baseline =
        rect.top() + (rect.height() - (raw.ascent() + raw.descent())) / 2 + raw.ascent();
    if (m_snap)
        baseline = std::round(baseline);
    for (int i = 0; i < count; ++i) {
        m_runIndexes.append(m_indexes[size_t(i)]);
        // Only the position is rounded, while x goes on unrounded, so the errors do not add up:
        // advances of 5.4 from 0 put glyphs at 0, 5, 11 and 16, where rounding each step would end
        // at 15.
        m_runPositions.append(QPointF(m_snap ? std::round(x) : x, baseline));
        x += m_advances[size_t(i)].x();
    }
}

// Draws the queue with the painter's current pen and empties it, so it must run before the pen or
// the page changes. With nothing queued it does nothing.
void PageGlyphs::flush(QPainter &painter)
{
    if (m_runIndexes.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(font(PageFont(m_runFont.first), m_runFont.second));
    run.setGlyphIndexes(m_runIndexes);
    run.setPositions(m_runPositions);
    painter.drawGlyphRun(QPointF(0, 0), run);
    m_runIndexes.clear();
    m_runPositions.clear();
}

// Paints the pages onto a paged device with one glyph cache for the whole run. The number of pages
// is read once, so pages appended meanwhile are left out.
bool paintSpool(const PageSpool &spool, QPagedPaintDevice &device, const std::atomic_bool *cancel,
                const std::function<void(int)> &pageDone)
{
    QPainter painter;
    if (!painter.begin(&device))
        throw Exception(QStringLiteral("Não foi possível desenhar as páginas do relatório"));
    const double dpi = device.logicalDpiX();
    PageGlyphs glyphs(spool, dpi / 72.0);
    const int pages = spool.count();
    for (int i = 0; i < pages; ++i) {
        // Looked at between pages only, so a page once begun is finished. On false the device has
        // received the pages before this one.
        if (cancel && cancel->load()) {
            painter.end();
            return false;
        }
        // The painter starts on a first page of its own, so a new one is asked only from the
        // second on; otherwise the output would begin with a blank page.
        if (i > 0)
            device.newPage();
        spool.paint(painter, i, dpi, glyphs);
        if (pageDone)
            pageDone(i + 1);
    }
    painter.end();
    return true;
}
