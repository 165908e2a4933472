#pragma once

#include "platform/lib/lib_global.h"
#include "platform/vcl/controls.h"

#include <QIcon>
#include <QPixmap>

#include <functional>

namespace vcl {
// An icon from a glyph strip of square images side by side: the first is shown while the
// button is enabled, the second while it is disabled. A single square image serves both.
SUITE_LIB_EXPORT QIcon twoStateGlyph(const QPixmap &glyph);
} // namespace vcl

// A flat speed button with a two-state glyph; the screen switches it on and off.
class SUITE_LIB_EXPORT TButtonFlat : public TSpeedButton
{
    Q_OBJECT
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE SetGlyph)
    Q_PROPERTY(bool Flat READ Flat WRITE SetFlat)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)

public:
    explicit TButtonFlat(QWidget *parent = nullptr);

    QPixmap Glyph() const { return m_glyph; }
    void SetGlyph(const QPixmap &glyph);
    bool Flat() const { return autoRaise(); }
    void SetFlat(bool flat) { setAutoRaise(flat); }
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool show) { m_showHint = show; }
    // A line under the hint, asked for each time the hint shows, so that it tells the state
    // of that moment; an empty text adds nothing.
    void setHintDetail(std::function<QString()> detail) { m_hintDetail = std::move(detail); }

protected:
    bool event(QEvent *event) override;

private:
    QPixmap m_glyph;
    bool m_showHint = true;
    std::function<QString()> m_hintDetail;
};
