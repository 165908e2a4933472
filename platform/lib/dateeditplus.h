#pragma once

#include "platform/lib/lib_global.h"
#include "platform/vcl/controls.h"

#include <QCalendarWidget>
#include <QColor>
#include <QDateTime>
#include <QPixmap>
#include <QPointer>
#include <QStringList>

class QAction;

// A date edit: the mask "!99/99/0000;1;_" (dd/mm/yyyy) and a calendar button inside the
// edit that opens a calendar and writes the picked date.
class SUITE_LIB_EXPORT TDateEditPlus : public TMaskEdit
{
    Q_OBJECT
    Q_PROPERTY(QColor ValidDateColor READ ValidDateColor WRITE SetValidDateColor)
    Q_PROPERTY(bool SaveTime READ SaveTime WRITE SetSaveTime)
    Q_PROPERTY(QStringList NomeSemana READ NomeSemana WRITE SetNomeSemana)
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE SetGlyph)

public:
    explicit TDateEditPlus(QWidget *parent = nullptr);
    ~TDateEditPlus() override;

    // The date at the platform's zero point, 1899-12-30 00:00. GetDate gives it for an
    // empty or incomplete text: it is never Null and compares earlier than every real date.
    static QDateTime ZeroDate();
    // The dates the mask can hold: a year of four digits, from 01/01/0001 to 31/12/9999.
    static QDate MinimumDate() { return QDate(1, 1, 1); }
    static QDate MaximumDate() { return QDate(9999, 12, 31); }

    // The edit's date at 00:00 (with SaveTime, at the time of day last given to SetDate),
    // or ZeroDate() when the text holds no valid date.
    QDateTime GetDate() const;
    // Writes the date into the edit; ZeroDate() or an invalid value empties it.
    void SetDate(const QDateTime &date);
    bool HasValidDate() const;
    bool IsEmpty() const;
    // Returns for an empty edit or a valid date; throws Exception for any other text.
    void CheckValidDate() const;

    // Hides TEdit::SetText so the events it causes count as the code's.
    void SetText(const QString &text);

    // Colour of the text while it is a valid date.
    QColor ValidDateColor() const { return m_validDateColor; }
    void SetValidDateColor(const QColor &color);
    bool SaveTime() const { return m_saveTime; }
    void SetSaveTime(bool save) { m_saveTime = save; }
    // Weekday names, Sunday first, as this edit's screen words them.
    QStringList NomeSemana() const { return m_nomeSemana; }
    void SetNomeSemana(const QStringList &names) { m_nomeSemana = names; }
    QPixmap Glyph() const { return m_glyph; }
    void SetGlyph(const QPixmap &glyph);

    // Opens the calendar under the edit, on the edit's date or today.
    void DropDown();
    // The open calendar, if any (tests pick a date in it).
    QCalendarWidget *calendar() const { return m_calendar; }

    // Fires whenever the date the edit holds changes, and when the edit becomes empty or
    // stops being empty.
    TNotifyEvent OnDateChange{this, "OnDateChange"};

protected:
    // A date typed short ("1/2/2024") is written out whole ("01/02/2024") once the edit is
    // left holding it.
    void focusOutEvent(QFocusEvent *event) override;

private:
    void textChangedNow();
    void pick(const QDate &date);
    void applyColour();

    QColor m_validDateColor = Qt::blue;
    bool m_saveTime = false;
    QTime m_time;
    QStringList m_nomeSemana;
    QPixmap m_glyph;
    QAction *m_calendarAction = nullptr;
    QPointer<QCalendarWidget> m_calendar;
    QDateTime m_lastDate;
    bool m_lastEmpty = true;
    vcl::Origin m_origin = vcl::Origin::User;
};
