#pragma once

#include "platform/db/columnstore.h"
#include "platform/db/db_global.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

class TDataSet;

// A field of a dataset: a column of its rows, read from the current row, with the settings
// that pickers show it with. A persistent field is declared by its owner (a form) and kept
// by the dataset across Close and Open; a dataset without persistent fields makes its own
// from the columns it opens on.
class SUITE_DB_EXPORT TField : public QObject
{
    Q_OBJECT

public:
    explicit TField(QObject *owner = nullptr, TFieldType type = TFieldType::ftString);
    ~TField() override;

    TDataSet *DataSet() const { return m_dataSet; }
    // Declares the field as the dataset's next persistent field; nullptr detaches it.
    void SetDataSet(TDataSet *dataSet);

    QString FieldName() const { return m_fieldName; }
    void SetFieldName(const QString &name);
    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    void SetSize(int size);
    // The field name when no label is set.
    QString DisplayLabel() const;
    void SetDisplayLabel(const QString &label);
    // In characters; the size when none is set.
    int DisplayWidth() const;
    void SetDisplayWidth(int width);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    QString EditMask() const { return m_editMask; }
    void SetEditMask(const QString &mask);
    // "TABLE.COLUMN" the field comes from, when known.
    QString Origin() const { return m_origin; }
    void SetOrigin(const QString &origin);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    bool FixedChar() const { return m_fixedChar; }
    void SetFixedChar(bool fixedChar);
    // Position among the dataset's fields; -1 without a dataset.
    int Index() const;

    // The value in the current row; Null (an invalid QVariant) without a current row.
    QVariant Value() const;
    bool IsNull() const;
    // Empty text for Null and without a current row.
    QString AsString() const;
    qlonglong AsInteger() const;
    double AsFloat() const;
    QDateTime AsDateTime() const;

    // The value in a row (0-based) of the rows fetched so far, without moving to it.
    QVariant valueAt(int row) const;
    QString textAt(int row) const;
    // The UTF-8 of a text field's cell as held; empty for Null, other kinds and rows not
    // fetched.
    QByteArrayView utf8At(int row) const;
    bool isNullAt(int row) const;

protected:
    TField(QObject *owner, TFieldType type, int defaultSize);

private:
    friend class TDataSet;
    void settingChanged();

    TDataSet *m_dataSet = nullptr;
    TFieldType m_type;
    QString m_fieldName;
    int m_size;
    QString m_displayLabel;
    int m_displayWidth = 0;
    bool m_visible = true;
    QString m_editMask;
    QString m_origin;
    bool m_readOnly = false;
    bool m_fixedChar = false;
    bool m_dynamic = false; // made by the dataset from a column, gone at Close
    int m_column = -1;      // the column it reads while open
};

// A text field; its size is 20 unless set.
class SUITE_DB_EXPORT TStringField : public TField
{
    Q_OBJECT

public:
    explicit TStringField(QObject *owner = nullptr);
};
