/*
 * Splits a glyph strip into the enabled and disabled faces of an icon, and decides what a tool tip
 * request shows. The event override answers the request itself when hints are off or a detail text
 * is to be added, and leaves the rest to QToolButton.
 */
#include "platform/lib/buttonflat.h"

#include <QHelpEvent>
#include <QToolTip>

namespace vcl {

QIcon twoStateGlyph(const QPixmap &glyph)
{
    QIcon icon;
    if (glyph.isNull())
        return icon;
    const int side = glyph.height();
    // A 32x16 strip gives side 16 and two 16x16 squares; with a 16x16 image Qt derives the
    // disabled look from the normal one.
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
    if (event->type() == QEvent::ToolTip) {
        // Returning true ends the event here, so that Qt does not offer it to the parent widget,
        // whose own tip could show instead.
        if (!m_showHint)
            return true;
        const QString detail = m_hintDetail ? m_hintDetail() : QString();
        if (!detail.isEmpty()) {
            const QString hint = Hint();
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                               hint.isEmpty() ? detail : hint + QLatin1Char('\n') + detail, this);
            return true;
        }
    }
    return QToolButton::event(event);
}
