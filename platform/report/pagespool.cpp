#include "platform/report/pagespool.h"

#include "platform/vcl/sysutils.h"

#include <QDataStream>
#include <QMutexLocker>
#include <QPagedPaintDevice>
#include <QPainter>

#include <functional>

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
    const LaidOutPage p = page(index);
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
    PageFont current = PageFont::Body;
    float currentScale = 0;
    QFont fonts[5] = {font(PageFont::Body), font(PageFont::BodyBold), font(PageFont::Title),
                      font(PageFont::Small), font(PageFont::SmallBold)};
    for (const LaidOutPage::Text &t : p.texts) {
        if (t.font != current || t.scale != currentScale) {
            QFont f = fonts[int(t.font)];
            if (t.scale != 1.0f)
                f.setPointSizeF(f.pointSizeF() * t.scale);
            painter.setFont(f);
            current = t.font;
            currentScale = t.scale;
        }
        // Measured on the layout's device; a device of other metrics must not clip a glyph.
        painter.drawText(scaled(t.rect), t.flags | Qt::TextDontClip, t.text);
    }
    if (!p.pageNumberRect.isEmpty()) {
        painter.setFont(fonts[int(PageFont::Small)]);
        const QString total = isFinal() ? QString::number(count()) : QStringLiteral("…");
        painter.drawText(scaled(p.pageNumberRect), Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip,
                         QStringLiteral("Página %1 de %2").arg(index + 1).arg(total));
    }
    painter.restore();
}

bool paintSpool(const PageSpool &spool, QPagedPaintDevice &device, const std::atomic_bool *cancel,
                const std::function<void(int)> &pageDone)
{
    QPainter painter;
    if (!painter.begin(&device))
        throw Exception(QStringLiteral("Não foi possível desenhar as páginas do relatório"));
    const double dpi = device.logicalDpiX();
    const int pages = spool.count();
    for (int i = 0; i < pages; ++i) {
        if (cancel && cancel->load()) {
            painter.end();
            return false;
        }
        if (i > 0)
            device.newPage();
        spool.paint(painter, i, dpi);
        if (pageDone)
            pageDone(i + 1);
    }
    painter.end();
    return true;
}
