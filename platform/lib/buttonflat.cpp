#include "platform/lib/buttonflat.h"

#include <QEvent>

namespace vcl {

QIcon twoStateGlyph(const QPixmap &glyph)
{
    QIcon icon;
    if (glyph.isNull())
        return icon;
    const int side = glyph.height();
    if (glyph.width() >= 2 * side) {
        icon.addPixmap(glyph.copy(0, 0, side, side), QIcon::Normal);
        icon.addPixmap(glyph.copy(side, 0, side, side), QIcon::Disabled);
    } else {
        icon.addPixmap(glyph, QIcon::Normal);
    }
    return icon;
}

} // namespace vcl

TButtonFlat::TButtonFlat(QWidget *parent) : TSpeedButton(parent)
{
    setAutoRaise(true);
    setIconSize(QSize(16, 16));
}

void TButtonFlat::SetGlyph(const QPixmap &glyph)
{
    m_glyph = glyph;
    setIcon(vcl::twoStateGlyph(glyph));
    if (!glyph.isNull())
        setIconSize(QSize(glyph.height(), glyph.height()));
}

bool TButtonFlat::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && !m_showHint)
        return true;
    return QToolButton::event(event);
}
