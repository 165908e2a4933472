#include "platform/report/pagespool.h"

#include "platform/vcl/sysutils.h"

#include <QDataStream>
#include <QMutexLocker>
#include <QPagedPaintDevice>
#include <QGlyphRun>
#include <QPainter>

#include <cmath>
#include <functional>
#include <future>

// In the namespace of the types, where QList's stream operators look for them.
static QDataStream &operator<<(QDataStream &s, const LaidOutPage::Text &t)
{
    return s << t.rect << quint8(t.font) << t.scale << qint32(t.flags) << t.text;
}

static QDataStream &operator>>(QDataStream &s, LaidOutPage::Text &t)
{
    quint8 font = 0;
    qint32 flags = 0;
    s >> t.rect >> font >> t.scale >> flags >> t.text;
    t.font = PageFont(font);
    t.flags = flags;
    return s;
}

static QDataStream &operator<<(QDataStream &s, const LaidOutPage::Line &l)
{
    return s << l.line << l.width;
}

static QDataStream &operator>>(QDataStream &s, LaidOutPage::Line &l)
{
    return s >> l.line >> l.width;
}

PageSpool::PageSpool(QSizeF pageSize, QString fontFamily, double fontSize)
    : m_pageSize(pageSize), m_family(std::move(fontFamily)), m_fontSize(fontSize),
      m_file(std::make_unique<QTemporaryFile>())
{
    if (!m_file->open())
        throw Exception(QStringLiteral("Não foi possível criar o arquivo temporário das páginas do relatório: %1")
                            .arg(m_file->errorString()));
}

PageSpool::~PageSpool() = default;

int PageSpool::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_offsets.size());
}

void PageSpool::append(const LaidOutPage &page)
{
    QByteArray bytes;
    {
        QDataStream s(&bytes, QIODevice::WriteOnly);
        s << page.texts << page.lines << page.shades << page.pageNumberRect;
    }
    QMutexLocker lock(&m_mutex);
    m_file->seek(m_file->size());
    const qint64 at = m_file->pos();
    QDataStream s(m_file.get());
    s << bytes;
    if (s.status() != QDataStream::Ok || !m_file->flush())
        throw Exception(QStringLiteral("Não foi possível gravar as páginas do relatório: %1").arg(m_file->errorString()));
    m_offsets.push_back(at);
}

LaidOutPage PageSpool::page(int index) const
{
    QByteArray bytes;
    {
        QMutexLocker lock(&m_mutex);
        if (index < 0 || index >= int(m_offsets.size()))
            return {};
        m_file->seek(m_offsets[size_t(index)]);
        QDataStream s(m_file.get());
        s >> bytes;
    }
    LaidOutPage page;
    QDataStream s(bytes);
    s >> page.texts >> page.lines >> page.shades >> page.pageNumberRect;
    return page;
}

QFont PageSpool::font(PageFont role) const
{
    QFont f(m_family);
    f.setStyleHint(QFont::SansSerif);
    switch (role) {
    case PageFont::Body:
        f.setPointSizeF(m_fontSize);
        break;
    case PageFont::BodyBold:
        f.setPointSizeF(m_fontSize);
        f.setBold(true);
        break;
    case PageFont::Title:
        f.setPointSizeF(m_fontSize + 5);
        f.setBold(true);
        break;
    case PageFont::Small:
        f.setPointSizeF(m_fontSize - 1);
        break;
    case PageFont::SmallBold:
        f.setPointSizeF(m_fontSize - 1);
        f.setBold(true);
        break;
    }
    return f;
}

void PageSpool::paint(QPainter &painter, int index, double dpi) const
{
    PageGlyphs glyphs(*this, dpi / 72.0);
    paint(painter, index, dpi, glyphs);
}

void PageSpool::paint(QPainter &painter, int index, double dpi, PageGlyphs &glyphs) const
{
    paint(painter, page(index), index, dpi, glyphs);
}

void PageSpool::paint(QPainter &painter, const LaidOutPage &p, int index, double dpi, PageGlyphs &glyphs) const
{
    const double k = dpi / 72.0;
    auto scaled = [k](const QRectF &r) { return QRectF(r.x() * k, r.y() * k, r.width() * k, r.height() * k); };
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(232, 232, 232));
    for (const QRectF &r : p.shades)
        painter.drawRect(scaled(r));
    painter.setBrush(Qt::NoBrush);
    for (const LaidOutPage::Line &l : p.lines) {
        painter.setPen(QPen(Qt::black, l.width * k));
        painter.drawLine(QLineF(l.line.p1() * k, l.line.p2() * k));
    }
    painter.setPen(Qt::black);
    for (const LaidOutPage::Text &t : p.texts)
        glyphs.draw(painter, scaled(t.rect), t.flags, t.font, t.scale, t.text);
    if (!p.pageNumberRect.isEmpty()) {
        const QString total = isFinal() ? QString::number(count()) : QStringLiteral("…");
        glyphs.draw(painter, scaled(p.pageNumberRect), Qt::AlignRight | Qt::AlignVCenter, PageFont::Small, 1.0f,
                    QStringLiteral("Página %1 de %2").arg(index + 1).arg(total));
    }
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

PageGlyphs::Font &PageGlyphs::entry(PageFont role, float scale)
{
    Font &f = m_fonts[{int(role), scale}];
    if (!f.raw.isValid()) {
        QFont q = m_spool.font(role);
        q.setHintingPreference(QFont::PreferNoHinting);
        const double points = q.pointSizeF() * scale;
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

int PageGlyphs::glyphs(const QRawFont &raw, const QString &text)
{
    int count = int(text.size());
    m_indexes.resize(size_t(count));
    m_advances.resize(size_t(count));
    if (!raw.glyphIndexesForChars(text.constData(), count, m_indexes.data(), &count))
        return 0;
    // The font engine loads a glyph for each design advance it is asked; each is asked once.
    Font &f = m_fonts[m_current];
    for (int i = 0; i < count; ++i) {
        const quint32 g = m_indexes[size_t(i)];
        if (g >= f.advances.size())
            f.advances.resize(size_t(g) + 256, -1.0f);
        if (f.advances[g] < 0) {
            QPointF advance;
            raw.advancesForGlyphIndexes(&g, &advance, 1, QRawFont::UseDesignMetrics);
            f.advances[g] = float(advance.x());
        }
        m_advances[size_t(i)] = QPointF(f.advances[g], 0);
    }
    return count;
}

double PageGlyphs::width(PageFont role, float scale, const QString &text)
{
    m_current = {int(role), scale};
    const int count = glyphs(font(role, scale), text);
    double w = 0;
    for (int i = 0; i < count; ++i)
        w += m_advances[size_t(i)].x();
    return w;
}

double PageGlyphs::ascent(PageFont role, float scale)
{
    return font(role, scale).ascent();
}

void PageGlyphs::draw(QPainter &painter, const QRectF &rect, int flags, PageFont role, float scale,
                      const QString &text)
{
    if (text.isEmpty())
        return;
    if (m_runFont != std::pair<int, float>(int(role), scale)) {
        flush(painter);
        m_runFont = {int(role), scale};
    }
    const QRawFont &raw = font(role, scale);
    m_current = {int(role), scale};
    const int count = glyphs(raw, text);
    double w = 0;
    for (int i = 0; i < count; ++i)
        w += m_advances[size_t(i)].x();
    double x = rect.left();
    if (flags & Qt::AlignRight)
        x = rect.right() - w;
    else if (flags & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - w) / 2;
    double baseline = rect.top() + (rect.height() - (raw.ascent() + raw.descent())) / 2 + raw.ascent();
    if (m_snap)
        baseline = std::round(baseline);
    for (int i = 0; i < count; ++i) {
        m_runIndexes.append(m_indexes[size_t(i)]);
        m_runPositions.append(QPointF(m_snap ? std::round(x) : x, baseline));
        x += m_advances[size_t(i)].x();
    }
}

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

bool paintSpool(const PageSpool &spool, QPagedPaintDevice &device, const std::atomic_bool *cancel,
                const std::function<void(int)> &pageDone)
{
    QPainter painter;
    if (!painter.begin(&device))
        throw Exception(QStringLiteral("Não foi possível desenhar as páginas do relatório"));
    const double dpi = device.logicalDpiX();
    PageGlyphs glyphs(spool, dpi / 72.0);
    const int pages = spool.count();
    // The next page is read from the spool while this one is drawn.
    auto read = [&spool](int index) { return std::async(std::launch::async, [&spool, index] { return spool.page(index); }); };
    std::future<LaidOutPage> next;
    if (pages > 0)
        next = read(0);
    for (int i = 0; i < pages; ++i) {
        const LaidOutPage page = next.get();
        if (i + 1 < pages)
            next = read(i + 1);
        if (cancel && cancel->load()) {
            if (next.valid())
                next.wait();
            painter.end();
            return false;
        }
        if (i > 0)
            device.newPage();
        spool.paint(painter, page, i, dpi, glyphs);
        if (pageDone)
            pageDone(i + 1);
    }
    painter.end();
    return true;
}
