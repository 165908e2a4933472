/*
 * Appends JSON string literals and arrays of them to one shared output buffer, from UTF-16 or
 * UTF-8 text. Each string writer first grows the buffer to a worst-case size, writes through a raw
 * pointer, then trims the buffer to what was written, so the next append lands right after the
 * closing quote. Runs that need no escaping are copied in blocks where SSE2 is available, and a
 * scalar path handles the rest. The writers return the object itself, so calls can be chained.
 */
#include "jsonwriter.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Copies the leading run of characters that JSON takes as they are (ASCII but controls, the
// quote and the backslash), eight at a time; returns where the run ends. A code list is
// such a run from end to end.
const char16_t *copyPlain(const char16_t *s, const char16_t *end, char *&p)
{
#ifdef __SSE2__
    const __m128i below = _mm_set1_epi16(0x20);
    const __m128i above = _mm_set1_epi16(0x7f);
    const __m128i quote = _mm_set1_epi16('"');
    const __m128i backslash = _mm_set1_epi16('\\');
    while (end - s >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        // signed compares: units from 0x8000 up count as below 0x20
        const __m128i bad =
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(v, below), _mm_cmpgt_epi16(v, above)),
                         _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)));
        if (_mm_movemask_epi8(bad) != 0)
            break;
        // Packing narrows the eight units to bytes without loss, since all are known to lie in
        // 0x20..0x7f; only the low half is stored.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v));
        s += 8;
        p += 8;
    }
#endif
    // Takes the tail of fewer than eight units, and also the plain units ahead of the one that
    // stopped the block loop, so the returned position is exact.
    while (s < end && *s >= 0x20 && *s < 0x80 && *s != '"' && *s != '\\')
        *p++ = char(*s++);
    return s;
}

} // namespace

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
        s = copyPlain(s, end, p);
        if (s == end)
            break;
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
        // A high surrogate counts as a pair only if a low one follows within the text. For
        // example, d83d de00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600, written as f0 9f 98 80.
        if (c >= 0xd800 && c < 0xdc00 && s < end && *s >= 0xdc00 && *s < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (char32_t(*s++) - 0xdc00);
            *p++ = char(0xf0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3f));
            *p++ = char(0x80 | ((c >> 6) & 0x3f));
            *p++ = char(0x80 | (c & 0x3f));
            continue;
        }
        // A surrogate without its partner has no UTF-8 form, so U+FFFD replaces it and the output
        // stays valid.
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
        // An empty list skips the loop and gives [].
        string(texts.at(i));
    }
    m_out.append(']');
    return *this;
}

JsonWriter &JsonWriter::utf8(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    const qsizetype start = m_out.size();
    m_out.resize(start + qsizetype(text.size()) * 6 + 2);
    char *p = m_out.data() + start;
    *p++ = '"';
    const char *s = text.data();
    const char *end = s + text.size();
    while (s < end) {
        // The runs between characters to escape go as they are, a code list whole.
#ifdef __SSE2__
        const __m128i space = _mm_set1_epi8(0x20);
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        while (end - s >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            // The unsigned maximum lets bytes from 0x80 up pass as plain, so multibyte sequences
            // are copied unchanged and unchecked: the output is valid UTF-8 only if the input is.
            const __m128i plain = _mm_cmpeq_epi8(_mm_max_epu8(v, space), v); // v >= 0x20
            const unsigned bad = ~unsigned(_mm_movemask_epi8(plain)) & 0xffff;
            const unsigned escaped = unsigned(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
            // All 16 bytes are stored before the test; p then moves only past the plain ones, and
            // later writes cover the surplus. The reserved room always holds the full block.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
            if ((bad | escaped) != 0) {
                // The lowest set bit is the first byte to escape: with ab" at the start, k is 2.
                // The mask must be nonzero here, as __builtin_ctz(0) is undefined.
                const int k = __builtin_ctz(bad | escaped);
                s += k;
                p += k;
                break;
            }
            s += 16;
            p += 16;
        }
#endif
        const char *run = s;
        while (s < end && static_cast<unsigned char>(*s) >= 0x20 && *s != '"' && *s != '\\')
            ++s;
        std::memcpy(p, run, size_t(s - run));
        p += s - run;
        if (s == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*s++);
        *p++ = '\\';
        if (c == '"' || c == '\\') {
            *p++ = char(c);
        } else {
            *p++ = 'u';
            *p++ = '0';
            *p++ = '0';
            *p++ = hex[c >> 4];
            *p++ = hex[c & 15];
        }
    }
    *p++ = '"';
    m_out.resize(p - m_out.data());
    return *this;
}
