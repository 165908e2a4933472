/*
 * Keeps a date as masked text and derives the date from that text whenever it is asked for.
 * Typing, SetText and a calendar pick all end in Qt's textChanged, where textChangedNow recolours
 * the text and fires OnDateChange if the date or the emptiness differs from the last state seen.
 * m_origin tells the event whether code or the user made the change, and is Code only while
 * SetText runs.
 */
#include "platform/lib/dateeditplus.h"

#include "platform/core/sysutils.h"
#include "platform/lib/consiste.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QFocusEvent>

namespace {

constexpr auto dateFormat = "dd/MM/yyyy";

// The date of a text typed into the mask; blanks around the digits of a part are allowed,
// the year needs its four digits.
QDate parseDate(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 3)
        return QDate();
    bool okDay = false, okMonth = false, okYear = false;
    const QString day = parts[0].trimmed();
    const QString month = parts[1].trimmed();
    const QString year = parts[2].trimmed();
    if (day.isEmpty() || month.isEmpty() || year.size() != 4)
        return QDate();
    // QDate itself refuses impossible days: " 1/ 2/2024" is 1 February 2024, while "31/02/2024"
    // passes the number checks and still comes out invalid.
    const QDate date(year.toInt(&okYear), month.toInt(&okMonth), day.toInt(&okDay));
    return okDay && okMonth && okYear ? date : QDate();
}

QPixmap defaultGlyph()
{
    return QPixmap(QStringLiteral(":/platform/lib/calendario.png"));
}

} // namespace

TDateEditPlus::TDateEditPlus(QWidget *parent) : TMaskEdit(parent)
{
    SetEditMask(QStringLiteral("!99/99/0000;1;_"));
    // This is what GetDate gives for an empty edit, so the starting state counts as already
    // reported and the first real change is told from it.
    m_lastDate = ZeroDate();
    m_calendarAction = addAction(QIcon(defaultGlyph()), QLineEdit::TrailingPosition);
    m_calendarAction->setToolTip(QStringLiteral("Calendário"));
    connect(m_calendarAction, &QAction::triggered, this, &TDateEditPlus::DropDown);
    connect(this, &QLineEdit::textChanged, this, &TDateEditPlus::textChangedNow);
    applyColour();
}

TDateEditPlus::~TDateEditPlus()
{
    // The calendar is created without a parent, so it has to be deleted here; the QPointer is null
    // when the calendar was never opened.
    delete m_calendar;
}

QDateTime TDateEditPlus::ZeroDate()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

QDateTime TDateEditPlus::GetDate() const
{
    const QDate date = parseDate(Text());
    if (!date.isValid())
        return ZeroDate();
    return QDateTime(date, m_saveTime && m_time.isValid() ? m_time : QTime(0, 0));
}

void TDateEditPlus::SetDate(const QDateTime &date)
{
    // Only the day is compared, so 1899-12-30 at any hour empties the edit. The time kept from an
    // earlier date stays in m_time.
    if (!date.isValid() || date.date() == ZeroDate().date()) {
        SetText(QString());
        return;
    }
    // Stored before the text is written, because the text change runs textChangedNow, which reads
    // the time through GetDate.
    m_time = date.time();
    SetText(date.date().toString(QLatin1String(dateFormat)));
}

bool TDateEditPlus::HasValidDate() const
{
    return parseDate(Text()).isValid();
}

bool TDateEditPlus::IsEmpty() const
{
    return Consiste::EmptyString(Text());
}

void TDateEditPlus::CheckValidDate() const
{
    if (IsEmpty() || HasValidDate())
        return;
    throw Exception(QStringLiteral("\"%1\" não é uma data válida. Informe a data como dd/mm/aaaa.")
                        .arg(displayText()));
}

void TDateEditPlus::SetText(const QString &text)
{
    // The former origin, not simply User, is put back on both ways out: a SetText called from a
    // handler of another SetText must leave the outer one still counting as code.
    const vcl::Origin previous = m_origin;
    m_origin = vcl::Origin::Code;
    try {
        TEdit::SetText(text);
    } catch (...) {
        m_origin = previous;
        throw;
    }
    m_origin = previous;
}

void TDateEditPlus::focusOutEvent(QFocusEvent *event)
{
    if (!vcl::isWindowFocusChange(event->reason())) {
        // An invalid date formats to an empty text, so without the validity test below, leaving
        // the edit would wipe out a half-typed date.
        const QDate date = parseDate(Text());
        const QString whole = date.toString(QLatin1String(dateFormat));
        // The same date: OnChange runs, OnDateChange does not.
        // Qt's focus handling runs this: the reformat's events fail as a user's would.
        if (date.isValid() && Text() != whole)
            vcl::runGuarded([this, &whole] { SetText(whole); });
    }
    TMaskEdit::focusOutEvent(event);
}

void TDateEditPlus::SetValidDateColor(const QColor &color)
{
    m_validDateColor = color;
    applyColour();
}

void TDateEditPlus::SetGlyph(const QPixmap &glyph)
{
    m_glyph = glyph;
    m_calendarAction->setIcon(glyph.isNull() ? QIcon(defaultGlyph()) : QIcon(glyph));
}

void TDateEditPlus::DropDown()
{
    if (!m_calendar) {
        m_calendar = new QCalendarWidget();
        m_calendar->setWindowFlags(Qt::Popup);
        m_calendar->setGridVisible(true);
        // A mouse click gives clicked and the Enter key activated; should one gesture give both,
        // the second pick writes the same text and changes nothing.
        connect(m_calendar, &QCalendarWidget::clicked, this, &TDateEditPlus::pick);
        connect(m_calendar, &QCalendarWidget::activated, this, &TDateEditPlus::pick);
    }
    const QDate shown = HasValidDate() ? GetDate().date() : QDate::currentDate();
    m_calendar->setSelectedDate(shown);
    m_calendar->adjustSize();
    m_calendar->move(mapToGlobal(QPoint(0, height())));
    m_calendar->show();
    m_calendar->setFocus(Qt::PopupFocusReason);
}

void TDateEditPlus::pick(const QDate &date)
{
    // Hidden before the text changes, so that handlers of the change do not run with the popup
    // still on screen.
    if (m_calendar)
        m_calendar->hide();
    // A pick in the calendar is the user's typing, events and all.
    setText(date.toString(QLatin1String(dateFormat)));
    setFocus(Qt::PopupFocusReason);
}

void TDateEditPlus::applyColour()
{
    QPalette p = palette();
    // Taken from the application's palette, since the edit's own may already hold the valid-date
    // colour from an earlier call.
    const QColor normal = QApplication::palette(this).color(QPalette::Active, QPalette::Text);
    const QColor text = HasValidDate() ? m_validDateColor : normal;
    p.setColor(QPalette::Active, QPalette::Text, text);
    // The inactive group is set too, so the colour stays when the window loses activation; the
    // disabled group keeps its look.
    p.setColor(QPalette::Inactive, QPalette::Text, text);
    setPalette(p);
}

void TDateEditPlus::textChangedNow()
{
    applyColour();
    const QDateTime date = GetDate();
    const bool empty = IsEmpty();
    // Empty and half-typed texts both read as ZeroDate, so emptiness is compared as well: the
    // first digit typed into an empty edit fires the event, the second one does not.
    if (date == m_lastDate && empty == m_lastEmpty)
        return;
    // Remembered before the event fires, so a handler that writes the same date again does not set
    // it off a second time.
    m_lastDate = date;
    m_lastEmpty = empty;
    // Qt's signal runs this: a failure is raised by SetText once Qt has returned.
    vcl::SignalEdge::run([this] { OnDateChange.fire(m_origin, this); });
}
