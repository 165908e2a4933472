#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <string_view>

// Appends JSON text straight to a buffer: the answers are written, never built as a tree
// first. Texts go out as UTF-8; a lone surrogate (not a character) becomes U+FFFD.
class JsonWriter
{
public:
    explicit JsonWriter(QByteArray &out) : m_out(out) {}

    JsonWriter &raw(const char *text)
    {
        m_out.append(text);
        return *this;
    }
    JsonWriter &raw(QByteArrayView text)
    {
        m_out.append(text);
        return *this;
    }
    JsonWriter &raw(const QByteArray &text)
    {
        m_out.append(text);
        return *this;
    }
    JsonWriter &number(qint64 n)
    {
        m_out.append(QByteArray::number(n));
        return *this;
    }
    JsonWriter &string(QStringView text);
    // A text given in valid UTF-8 (as the request parser hands its texts over).
    JsonWriter &utf8(std::string_view text);
    JsonWriter &latin1(const char *text) { return string(QString::fromLatin1(text)); }
    JsonWriter &strings(const QStringList &texts); // an array of texts

private:
    QByteArray &m_out;
};
