/*
 * Paints the 16 by 16 button icons in code: draw prepares a pixmap and painter and runs the lambda
 * it is given. The icons are built on QPixmap, so a QGuiApplication must exist before they are
 * asked for.
 */
#include "platform/reportui/glyphs_p.h"

#include <QPainter>
#include <QPixmap>

namespace reportglyphs {

namespace {

template <class Draw> QIcon draw(Draw paint)
{
    QPixmap pm(16, 16);
    // A new pixmap's contents are undefined, so it is cleared before painting.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    return QIcon(pm);
}

} // namespace

QIcon print()
{
    return draw([](QPainter &p) {
        p.setPen(QColor(60, 60, 60));
        p.setBrush(Qt::white);
        p.drawRect(4, 1, 8, 5);
        p.setBrush(QColor(170, 170, 170));
        p.drawRoundedRect(1, 6, 14, 6, 1, 1);
        p.setBrush(Qt::white);
        // Painted after the body, whose lower rows it has to cover.
        p.drawRect(4, 10, 8, 5);
        p.setPen(QColor(0, 160, 0));
        p.drawPoint(13, 8);
    });
}

QIcon preview()
{
    return draw([](QPainter &p) {
        p.setPen(QColor(60, 60, 60));
        p.setBrush(Qt::white);
        p.drawRect(1, 1, 10, 13);
        p.setBrush(QColor(200, 225, 255));
        p.setPen(QPen(QColor(30, 30, 30), 1.5));
        p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
        // The handle starts 2.5 right of and below the lens centre, about 3.5 away, which is just
        // the radius.
        p.drawLine(QPointF(11.5, 10.5), QPointF(15, 14.5));
    });
}

QIcon saveAs()
{
    return draw([](QPainter &p) {
        p.setPen(QColor(30, 30, 90));
        p.setBrush(QColor(60, 90, 170));
        p.drawRect(1, 1, 14, 14);
        p.setBrush(Qt::white);
        p.drawRect(4, 1, 8, 5);
        p.setBrush(QColor(220, 220, 220));
        p.drawRect(3, 9, 10, 6);
    });
}

} // namespace reportglyphs
