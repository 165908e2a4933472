/*
 * Implements the form controls on top of Qt widgets, turning Qt signals into events that carry who
 * caused them. Setters of the edit, radio button and check box raise a flag while they call Qt,
 * which silences the signal handler, and then fire the event themselves with Origin::Code; user
 * actions come through the signal with Origin::User. The masked edit translates the platform's
 * mask into Qt's and keeps what each position means, so its text can be rebuilt from what is
 * shown.
 */
#include "platform/vcl/controls.h"

#include "platform/core/consiste.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>

namespace vcl {

// Function keys are counted from F1, so F9 is VK::F1 + 8. Letters and digits pass unchanged, since
// Qt and the platform both use the upper-case character code for them.
Word virtualKey(int qtKey)
{
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return Word(VK::F1 + (qtKey - Qt::Key_F1));
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return Word(qtKey);
    switch (qtKey) {
    case Qt::Key_Backspace: return VK::Back;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK::Return;
    case Qt::Key_Shift: return VK::Shift;
    case Qt::Key_Control: return VK::Control;
    case Qt::Key_Alt: return VK::Menu;
    case Qt::Key_Escape: return VK::Escape;
    case Qt::Key_Space: return VK::Space;
    case Qt::Key_PageUp: return VK::Prior;
    case Qt::Key_PageDown: return VK::Next;
    case Qt::Key_End: return VK::End;
    case Qt::Key_Home: return VK::Home;
    case Qt::Key_Left: return VK::Left;
    case Qt::Key_Up: return VK::Up;
    case Qt::Key_Right: return VK::Right;
    case Qt::Key_Down: return VK::Down;
    case Qt::Key_Insert: return VK::Insert;
    case Qt::Key_Delete: return VK::Delete;
    default: return 0;
    }
}

TShiftState shiftState(Qt::KeyboardModifiers modifiers)
{
    TShiftState s;
    if (modifiers & Qt::ShiftModifier)
        s |= TShiftStateFlag::ssShift;
    if (modifiers & Qt::AltModifier)
        s |= TShiftStateFlag::ssAlt;
    if (modifiers & Qt::ControlModifier)
        s |= TShiftStateFlag::ssCtrl;
    return s;
}

bool isWindowFocusChange(Qt::FocusReason reason)
{
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
           reason == Qt::MenuBarFocusReason;
}

} // namespace vcl

TGroupBox::TGroupBox(QWidget *parent) : TControlOf<QGroupBox>(parent) {}

TLabel::TLabel(QWidget *parent) : TControlOf<QLabel>(parent) {}

TPanel::TPanel(QWidget *parent) : TControlOf<QFrame>(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
}

TBevel::TBevel(QWidget *parent) : TControlOf<QFrame>(parent)
{
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Sunken);
}

TEdit::TEdit(QWidget *parent) : TControlOf<QLineEdit>(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!m_settingText)
            OnChange.fire(vcl::Origin::User, this);
    });
}

QString TEdit::Text() const
{
    return text();
}

// Text() is compared before and after, so a value that leaves the text as it was, perhaps because
// the mask refused it, fires nothing.
void TEdit::SetText(const QString &value)
{
    const QString before = Text();
    vcl::SignalEdge edge; // a subclass's handler of Qt's text change fails this call
    m_settingText = true;
    setText(value);
    // As on the platform: a text set by code is shown from its start, not its end.
    setCursorPosition(0);
    // Cleared before raise(), so a failure thrown there does not leave the edit deaf to typing.
    m_settingText = false;
    edge.raise();
    if (Text() != before)
        OnChange.fire(vcl::Origin::Code, this);
}

void TEdit::focusOutEvent(QFocusEvent *event)
{
    TControlOf<QLineEdit>::focusOutEvent(event);
    // Nothing is queued for a window change or an unbound event; a queued check dies with the
    // edit, which is the timer's context.
    if (vcl::isWindowFocusChange(event->reason()) || !OnExit.isBound())
        return;
    // After the focus has settled, so the handler may move it back or open a dialog. A click
    // on a control that takes no focus passes the focus through the MDI child window and
    // back: the focus settles here again and the edit was never left.
    QTimer::singleShot(0, this, [this] {
        if (!hasFocus())
            OnExit.fire(vcl::Origin::User, this);
    });
}

TMaskEdit::TMaskEdit(QWidget *parent) : TEdit(parent) {}

namespace {

struct ParsedMask
{
    QString inputMask;
    QList<bool> literal; // per position of the edit text
    QChar blank = QLatin1Char('_');
    bool saveLiterals = true;
};

// Splits the mask at its semicolons and translates the picture one character at a time.
// "!99/99/0000;1;_" gives the Qt mask "00/00/9999;_", with positions 2 and 5 (from 0) marked
// literal. Missing fields leave the defaults: literals kept, '_' as the blank.
ParsedMask parseEditMask(const QString &editMask)
{
    ParsedMask parsed;
    const QStringList fields = editMask.split(QLatin1Char(';'));
    const QString picture = fields.value(0);
    if (fields.size() > 1)
        parsed.saveLiterals = fields[1].trimmed() != QLatin1String("0");
    if (fields.size() > 2 && !fields[2].isEmpty())
        parsed.blank = fields[2].at(0);

    static const QString qtMeta = QStringLiteral("AaNnXx90Dd#HhBb><!\\[]{}");
    QString out;
    // A character that means something to Qt's mask is escaped, yet adds one entry to literal: the
    // backslash is not shown, and the list must line up with the displayed text.
    auto literalChar = [&](QChar c) {
        if (qtMeta.contains(c))
            out += QLatin1Char('\\');
        out += c;
        parsed.literal.append(true);
    };
    auto slot = [&](char qt) {
        out += QLatin1Char(qt);
        parsed.literal.append(false);
    };
    for (qsizetype i = 0; i < picture.size(); ++i) {
        const QChar c = picture.at(i);
        switch (c.unicode()) {
        case '!': break; // trimming of leading blanks: nothing to do in the picture
        case '>':
            if (i + 1 < picture.size() && picture.at(i + 1) == QLatin1Char('<')) {
                out += QLatin1Char('!');
                ++i;
            } else {
                out += QLatin1Char('>');
            }
            break;
        case '<': out += QLatin1Char('<'); break;
        case '\\':
            if (i + 1 < picture.size())
                literalChar(picture.at(++i));
            break;
        case 'L': slot('A'); break;
        case 'l': slot('a'); break;
        case 'A': slot('N'); break;
        case 'a': slot('n'); break;
        case 'C': slot('X'); break;
        case 'c': slot('x'); break;
        // The digit codes trade places: the platform's 0 is a required digit, Qt's 9, and its 9 an
        // optional one, Qt's 0.
        case '0': slot('9'); break;
        case '9': slot('0'); break;
        case '#': slot('#'); break;
        case '_': literalChar(QLatin1Char(' ')); break;
        default: literalChar(c); break;
        }
    }
    // An empty picture must give an empty mask, without the blank's suffix, so that setInputMask()
    // turns masking off.
    if (!out.isEmpty())
        parsed.inputMask = out + QLatin1Char(';') + parsed.blank;
    return parsed;
}

} // namespace

QString TMaskEdit::toInputMask(const QString &editMask)
{
    return parseEditMask(editMask).inputMask;
}

void TMaskEdit::SetEditMask(const QString &mask)
{
    m_editMask = mask;
    const ParsedMask parsed = parseEditMask(mask);
    // Stored before setInputMask(), which can change the text and so run handlers that read
    // Text().
    m_literal = parsed.literal;
    m_blank = parsed.blank;
    m_saveLiterals = parsed.saveLiterals;
    setInputMask(parsed.inputMask);
}

void TMaskEdit::mousePressEvent(QMouseEvent *event)
{
    // Qt puts the cursor where the click fell, so the move to the start comes after.
    TEdit::mousePressEvent(event);
    if (!m_editMask.isEmpty() && Consiste::EmptyString(Text()))
        setCursorPosition(0);
}

// Works from displayText(), because Qt's text() leaves out the blanks. With the mask
// "99/99/0000;1;_" and 1205 typed, "12/05/____" becomes "12/05/" and four spaces; with 0 as the
// second field the result is "1205".
QString TMaskEdit::Text() const
{
    if (m_editMask.isEmpty())
        return text();
    const QString shown = displayText();
    QString result;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const bool isLiteral = i < m_literal.size() && m_literal[i];
        if (isLiteral) {
            if (m_saveLiterals)
                result += shown.at(i);
        } else if (shown.at(i) == m_blank) {
            if (m_saveLiterals)
                result += QLatin1Char(' ');
        } else {
            result += shown.at(i);
        }
    }
    return result;
}

TRadioButton::TRadioButton(QWidget *parent) : TControlOf<QRadioButton>(parent)
{
    // toggled also comes from the button that loses the choice; only gaining it counts as a click.
    connect(this, &QRadioButton::toggled, this, [this](bool on) {
        if (on && !m_settingChecked)
            OnClick.fire(vcl::Origin::User, this);
    });
}

void TRadioButton::SetChecked(bool checked)
{
    if (checked == isChecked())
        return;
    m_settingChecked = true;
    setChecked(checked);
    m_settingChecked = false;
    if (checked)
        OnClick.fire(vcl::Origin::Code, this);
}

void TRadioButton::keyPressEvent(QKeyEvent *event)
{
    Word key = vcl::virtualKey(event->key());
    // The handler can swallow the press by setting key to 0; otherwise Qt handles it as usual.
    if (key != 0 && OnKeyDown.isBound()) {
        OnKeyDown.fire(vcl::Origin::User, this, key, vcl::shiftState(event->modifiers()));
        if (key == 0) {
            event->accept();
            return;
        }
    }
    TControlOf<QRadioButton>::keyPressEvent(event);
}

TCheckBox::TCheckBox(QWidget *parent) : TControlOf<QCheckBox>(parent)
{
    // Unlike a radio button, clearing the box is a click too.
    connect(this, &QCheckBox::toggled, this, [this] {
        if (!m_settingChecked)
            OnClick.fire(vcl::Origin::User, this);
    });
}

void TCheckBox::SetChecked(bool checked)
{
    if (checked == isChecked())
        return;
    m_settingChecked = true;
    setChecked(checked);
    m_settingChecked = false;
    OnClick.fire(vcl::Origin::Code, this);
}

TComboBox::TComboBox(QWidget *parent) : TControlOf<QComboBox>(parent)
{
    // There is no setter flag here: a change by SetItemIndex() arrives through this signal as
    // well.
    connect(this, &QComboBox::currentIndexChanged, this,
            [this] { OnChange.fire(vcl::Origin::User, this); });
}

QStringList TComboBox::Items() const
{
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items.append(itemText(i));
    return items;
}

TSpeedButton::TSpeedButton(QWidget *parent) : TControlOf<QToolButton>(parent)
{
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [this] { OnClick.fire(vcl::Origin::User, this); });
}

void TSpeedButton::Click()
{
    // Fires the event directly, without Qt's clicked; a disabled button does nothing, as with the
    // mouse.
    if (isEnabled())
        OnClick.fire(vcl::Origin::User, this);
}
