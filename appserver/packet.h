#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// A data packet as a client dataset loads it: field definitions and rows, every value a text.
class Packet
{
public:
    struct Field
    {
        const char *name;
        int size;
    };

    explicit Packet(QList<Field> fields) : m_fields(std::move(fields)) {}

    int fieldCount() const { return int(m_fields.size()); }
    // row holds one text per field, in field order.
    void append(QStringList row) { m_rows.append(std::move(row)); }
    // Orders the rows by the texts of one field (plain code-point order, the same on every
    // database).
    void sortBy(int field);
    // The packet's JSON text, alone or at the end of out.
    QByteArray toJson() const;
    void appendJson(QByteArray &out) const;

private:
    QList<Field> m_fields;
    QList<QStringList> m_rows;
};

// Database values as packet texts. NULL gives an empty text; a date that the driver hands
// over as text (SQLite) is read in ISO form.
QString plainText(const QVariant &value);
// A CHAR column's text without the blanks some drivers pad it with (Firebird pads a UTF8
// CHAR(1) to the four bytes it may take).
QString fixedText(const QVariant &value);
QString fixedText(QString text);
QString dateText(const QVariant &value);      // dd/MM/yyyy
QString timestampText(const QVariant &value); // dd/MM/yyyy hh:mm:ss
// The same two of a value that the database holds as text (SQLite).
QString storedDateText(const QString &stored);
QString storedTimestampText(const QString &stored);

// The reply of a method that has data: {"ok": true, "packet": ...}, as JSON text.
QByteArray okReply(const Packet &packet);
