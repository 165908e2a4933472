#pragma once

#include "platform/lib/lib_global.h"
#include "platform/vcl/controls.h"

#include <QPixmap>
#include <QPointer>

class TDataSet;
class TDataSource;

// The lookup button beside an edit: a click offers the rows of its data source in a search
// window and hands the chosen row, made current in the dataset, to the form's OnAfterPesq.
// A row's key is the code in the first column the data source shows.
class SUITE_LIB_EXPORT TBtnPesquisa : public TSpeedButton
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

    TDataSource *DataSource() const;
    void SetDataSource(TDataSource *dataSource);
    // The search window's title.
    QString Title() const { return m_title; }
    void SetTitle(const QString &title) { m_title = title; }
    // The message shown instead of the search window when the dataset has no rows.
    QString EmptyError() const { return m_emptyError; }
    void SetEmptyError(const QString &text) { m_emptyError = text; }
    // The search window starts on the row whose key is the associated edit's text.
    bool PesqChave() const { return m_pesqChave; }
    void SetPesqChave(bool byKey) { m_pesqChave = byKey; }
    QPixmap Glyph() const { return m_glyph; }
    void SetGlyph(const QPixmap &glyph);

    // What a click does, with failures travelling to the caller: OnBeforePesq (a handler
    // that clears the flag ends the search quietly), opening the dataset when it is
    // closed, the search window, then OnAfterPesq with the chosen row current. True when a
    // row was chosen.
    bool Pesquisar();

    TFlagEvent OnBeforePesq{this, "OnBeforePesq"};
    TNotifyEvent OnAfterPesq{this, "OnAfterPesq"};

private:
    TDataSet *dataSet() const;
    int startRow(TDataSet *data) const;

    mutable QPointer<TEdit> m_associate;
    QPointer<TDataSource> m_dataSource;
    QString m_title;
    QString m_emptyError;
    bool m_pesqChave = false;
    QPixmap m_glyph;
};
