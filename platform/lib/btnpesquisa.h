#pragma once

#include "platform/platform_global.h"
#include "platform/vcl/controls.h"

#include <QPixmap>
#include <QPointer>

class TDataSource;

// The lookup button beside an edit: it offers the rows of its data source in a search
// window and hands the chosen row to the screen (OnBeforePesq, then OnAfterPesq).
// The search window is not built yet: a click does nothing so far.
class SUITE_PLATFORM_EXPORT TBtnPesquisa : public TSpeedButton
{
    Q_OBJECT
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE SetGlyph)
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)
    Q_PROPERTY(QString EmptyError READ EmptyError WRITE SetEmptyError)
    Q_PROPERTY(bool PesqChave READ PesqChave WRITE SetPesqChave)

public:
    explicit TBtnPesquisa(QWidget *parent = nullptr);

    // The edit the chosen code goes to. A form definition names it in the dynamic property
    // "Associate"; the name is resolved among the form's components on first use, and
    // Exception is thrown when the form has no edit of that name.
    TEdit *Associate() const;
    void SetAssociate(TEdit *edit);

    TDataSource *DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource *dataSource) { m_dataSource = dataSource; }
    QString Title() const { return m_title; }
    void SetTitle(const QString &title) { m_title = title; }
    // The text shown instead of the search window when the data source has no rows.
    QString EmptyError() const { return m_emptyError; }
    void SetEmptyError(const QString &text) { m_emptyError = text; }
    // Search by the key column rather than by the shown code.
    bool PesqChave() const { return m_pesqChave; }
    void SetPesqChave(bool byKey) { m_pesqChave = byKey; }
    QPixmap Glyph() const { return m_glyph; }
    void SetGlyph(const QPixmap &glyph);

    TFlagEvent OnBeforePesq{this, "OnBeforePesq"};
    TNotifyEvent OnAfterPesq{this, "OnAfterPesq"};

private:
    mutable QPointer<TEdit> m_associate;
    TDataSource *m_dataSource = nullptr;
    QString m_title;
    QString m_emptyError;
    bool m_pesqChave = false;
    QPixmap m_glyph;
};
