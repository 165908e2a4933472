#include "jsonwriter.h"

JsonWriter &JsonWriter::string(QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    // At most three bytes per UTF-16 unit (a pair takes four for two units), plus quotes.
    const qsizetype start = m_out.size();
    m_out.resize(start + text.size() * 6 + 2);
    char *p = m_out.data() + start;
    *p++ = '"';
    const char16_t *s = text.utf16();
    const char16_t *end = s + text.size();
    while (s < end) {
        char32_t c = *s++;
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                *p++ = '\\';
                *p++ = char(c);
            } else if (c < 0x20) {
                *p++ = '\\';
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = hex[c >> 4];
                *p++ = hex[c & 15];
            } else {
                *p++ = char(c);
            }
            continue;
        }
        if (c >= 0xd800 && c < 0xdc00 && s < end && *s >= 0xdc00 && *s < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (char32_t(*s++) - 0xdc00);
            *p++ = char(0xf0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3f));
            *p++ = char(0x80 | ((c >> 6) & 0x3f));
            *p++ = char(0x80 | (c & 0x3f));
            continue;
        }
        if (c >= 0xd800 && c < 0xe000)
            c = 0xfffd;
        if (c < 0x800) {
            *p++ = char(0xc0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3f));
        } else {
            *p++ = char(0xe0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3f));
            *p++ = char(0x80 | (c & 0x3f));
        }
    }
    *p++ = '"';
    m_out.resize(p - m_out.data());
    return *this;
}

JsonWriter &JsonWriter::strings(const QStringList &texts)
{
    m_out.append('[');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            m_out.append(',');
        string(texts.at(i));
    }
    m_out.append(']');
    return *this;
}
