#pragma once

#include "platform/core/classes.h"
#include "platform/core/events.h"
#include "platform/vcl/vcl_global.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>

// Controls of the suite's forms. They keep the names of the platform's API (Caption,
// Checked, Text, SetFocus) so screen code reads as its contract does; events fired by a
// setter run at once, failures included, while user actions run behind the guard.

namespace vcl {
// Maps a Qt key to the platform's virtual key code (F9 is 120); 0 for keys without one.
SUITE_VCL_EXPORT Word virtualKey(int qtKey);
SUITE_VCL_EXPORT TShiftState shiftState(Qt::KeyboardModifiers modifiers);
// Focus moves that are not the user going to another control of the form.
SUITE_VCL_EXPORT bool isWindowFocusChange(Qt::FocusReason reason);
} // namespace vcl

// Common calls of every control.
template <class Base> class TControlOf : public Base
{
public:
    using Base::Base;
    bool Enabled() const { return this->isEnabled(); }
    void SetEnabled(bool enabled) { this->setEnabled(enabled); }
    bool Visible() const { return this->isVisible(); }
    void SetFocus() { this->setFocus(Qt::OtherFocusReason); }
    bool Focused() const { return this->hasFocus(); }
};

class SUITE_VCL_EXPORT TGroupBox : public TControlOf<QGroupBox>, public vcl::EventSource
{
    Q_OBJECT
public:
    explicit TGroupBox(QWidget *parent = nullptr);
    QString Caption() const { return title(); }
    void SetCaption(const QString &caption) { setTitle(caption); }
};

class SUITE_VCL_EXPORT TLabel : public TControlOf<QLabel>, public vcl::EventSource
{
    Q_OBJECT
public:
    explicit TLabel(QWidget *parent = nullptr);
    QString Caption() const { return text(); }
    void SetCaption(const QString &caption) { setText(caption); }
};

class SUITE_VCL_EXPORT TPanel : public TControlOf<QFrame>, public vcl::EventSource
{
    Q_OBJECT
public:
    explicit TPanel(QWidget *parent = nullptr);
};

class SUITE_VCL_EXPORT TBevel : public TControlOf<QFrame>, public vcl::EventSource
{
    Q_OBJECT
public:
    explicit TBevel(QWidget *parent = nullptr);
};

class SUITE_VCL_EXPORT TEdit : public TControlOf<QLineEdit>, public vcl::EventSource
{
    Q_OBJECT
public:
    explicit TEdit(QWidget *parent = nullptr);

    // The text as the platform gives it: with a mask, its literals and blanks as spaces.
    virtual QString Text() const;
    // Sets the text; OnChange runs at once when it changes.
    void SetText(const QString &text);
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }

    TNotifyEvent OnChange{this, "OnChange"};
    TNotifyEvent OnExit{this, "OnExit"};

protected:
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_settingText = false;
};

// An edit with the platform's edit mask ("!99/99/0000;1;_": the picture, whether literals
// are kept in the text, the blank character).
class SUITE_VCL_EXPORT TMaskEdit : public TEdit
{
    Q_OBJECT
    Q_PROPERTY(QString EditMask READ EditMask WRITE SetEditMask)
public:
    explicit TMaskEdit(QWidget *parent = nullptr);

    QString EditMask() const { return m_editMask; }
    void SetEditMask(const QString &mask);
    QString Text() const override;

    // Turns a platform edit mask into a Qt input mask.
    static QString toInputMask(const QString &editMask);

protected:
    // A click into an edit with nothing typed starts the typing at its first position.
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString m_editMask;
    // what the mask says of each position of the text, kept from SetEditMask
    QList<bool> m_literal;
    QChar m_blank = QLatin1Char('_');
    bool m_saveLiterals = true;
};

class SUITE_VCL_EXPORT TRadioButton : public TControlOf<QRadioButton>, public vcl::EventSource
{
    Q_OBJECT
public:
    explicit TRadioButton(QWidget *parent = nullptr);

    QString Caption() const { return text(); }
    void SetCaption(const QString &caption) { setText(caption); }
    bool Checked() const { return isChecked(); }
    // Choosing the button unchooses the others of its group and runs OnClick at once;
    // choosing the chosen one runs nothing.
    void SetChecked(bool checked);

    TNotifyEvent OnClick{this, "OnClick"};
    TKeyEvent OnKeyDown{this, "OnKeyDown"};

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_settingChecked = false;
};

class SUITE_VCL_EXPORT TCheckBox : public TControlOf<QCheckBox>, public vcl::EventSource
{
    Q_OBJECT
public:
    explicit TCheckBox(QWidget *parent = nullptr);

    QString Caption() const { return text(); }
    void SetCaption(const QString &caption) { setText(caption); }
    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked);

    TNotifyEvent OnClick{this, "OnClick"};

private:
    bool m_settingChecked = false;
};

class SUITE_VCL_EXPORT TComboBox : public TControlOf<QComboBox>, public vcl::EventSource
{
    Q_OBJECT
public:
    explicit TComboBox(QWidget *parent = nullptr);

    QStringList Items() const;
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index) { setCurrentIndex(index); }
    QString Text() const { return currentText(); }

    TNotifyEvent OnChange{this, "OnChange"};
};

// A button that never takes the focus, so pressing it leaves no edit.
class SUITE_VCL_EXPORT TSpeedButton : public TControlOf<QToolButton>, public vcl::EventSource
{
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget *parent = nullptr);

    QString Hint() const { return toolTip(); }
    void SetHint(const QString &hint) { setToolTip(hint); }
    // Runs OnClick as a press of the button would.
    void Click();

    TNotifyEvent OnClick{this, "OnClick"};
};
