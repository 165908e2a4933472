#include "codelist.h"

#include "serverobject.h"

#include <QLocale>
#include <algorithm>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

using View = std::string_view;

// Whether a segment holds nothing but white space: the pickers never write one, but a list
// typed or joined by hand may.
bool isBlank(View segment)
{
    const unsigned char first = static_cast<unsigned char>(segment.front());
    if (first < 0x80 && !QChar::isSpace(first))
        return false;
    return QString::fromUtf8(segment.data(), qsizetype(segment.size())).trimmed().isEmpty();
}

// UTF-16 order on UTF-8 texts: code point order, except that UTF-16 puts the characters
// from U+E000 to U+FFFF (lead bytes 0xEE, 0xEF) after the four-byte ones (surrogates).
bool before(View a, View b)
{
    const size_t n = std::min(a.size(), b.size());
    const auto [pa, pb] = std::mismatch(a.data(), a.data() + n, b.data());
    if (pa == a.data() + n)
        return a.size() < b.size();
    const unsigned x = static_cast<unsigned char>(*pa);
    const unsigned y = static_cast<unsigned char>(*pb);
    if (x >= 0xee && y >= 0xee && (x >= 0xf0) != (y >= 0xf0))
        return x >= 0xf0;
    return x < y;
}

// Whether the text is in its normalized form: "_", the codes ascending without repeats,
// each followed by "_" (or empty); and how many codes it holds. False as well for more
// than maxCodes codes. The underscores are found 64 bytes at a time and each code is held
// against its predecessor alone, a short ASCII code (what the pickers write) in one step:
// no step waits for the one before it to find where the next code begins.
bool isNormalList(View text, qsizetype maxCodes, qsizetype *codes)
{
    const char *s = text.data();
    const size_t n = text.size();
    if (n == 0)
        return true;
    if (s[0] != '_' || s[n - 1] != '_')
        return false;
    qsizetype count = 0;
    size_t at = 1; // where the next code begins
    // The code before: none at first, which any code follows as an empty one would.
    size_t previousAt = 0;
    size_t previousSize = 0;
    for (size_t block = 0; block < n; block += 64) {
        quint64 bars = 0; // the underscores of the block
#ifdef __SSE2__
        if (block + 64 <= n) {
            const __m128i underscore = _mm_set1_epi8('_');
            for (int k = 0; k < 4; ++k) {
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + block + 16 * k));
                bars |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, underscore))))
                        << (16 * k);
            }
        } else
#endif
        {
            for (size_t i = block; i < std::min(n, block + 64); ++i)
                bars |= quint64(s[i] == '_') << (i - block);
        }
        if (block == 0)
            bars &= ~quint64(1); // the opening underscore
        // Each underscore ends a code (an empty one fails below).
        count += qsizetype(__builtin_popcountll(bars));
        if (count > maxCodes)
            return false;
        for (; bars != 0; bars &= bars - 1) {
            const size_t end = block + size_t(__builtin_ctzll(bars));
            const size_t size = end - at;
#ifdef __SSE2__
            // 1 to 15 bytes, beginning with neither a space nor a control character
            if (size - 1 < 15 && at + 16 <= n && static_cast<unsigned char>(s[at]) > ' ') {
                const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
                if ((unsigned(_mm_movemask_epi8(current)) & ((1u << size) - 1)) == 0) {
                    const __m128i previous =
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + previousAt));
                    const unsigned differ =
                        ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(previous, current))) & 0xffff;
                    const unsigned greater = unsigned(_mm_movemask_epi8(
                        _mm_cmpeq_epi8(_mm_max_epu8(previous, current), current)));
                    // This code is ASCII: the first differing byte orders the two, unless
                    // one code is the other's beginning.
                    const unsigned first = differ & (0u - differ);
                    if (first != 0 && first < (1u << std::min(previousSize, size))
                            ? (greater & first) == 0
                            : previousSize >= size)
                        return false;
                    previousAt = at;
                    previousSize = size;
                    at = end + 1;
                    continue;
                }
            }
#endif
            const View code(s + at, size);
            if (size == 0 || isBlank(code) || !before(View(s + previousAt, previousSize), code))
                return false;
            previousAt = at;
            previousSize = size;
            at = end + 1;
        }
    }
    *codes = count;
    return count > 0;
}

} // namespace

CodeList CodeList::parse(View text)
{
    return parse(text, QString(), std::numeric_limits<qsizetype>::max());
}

CodeList CodeList::parse(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    CodeList list = parse(View(utf8.constData(), size_t(utf8.size())));
    list.m_owned = utf8; // shares the bytes the views point into
    return list;
}

CodeList CodeList::parse(View text, const QString &what, qsizetype maxCodes)
{
    CodeList list;
    list.m_text = text;
    if (text == "T") {
        list.m_all = true;
        return list;
    }
    qsizetype codes = 0;
    const bool normal = isNormalList(text, maxCodes, &codes);
    if (normal) {
        list.m_normal = true;
        list.m_size = codes;
        return list;
    }
    // Blank segments and repeats count too: the limit bounds the text.
    const qsizetype counted = count(text);
    if (counted > maxCodes) {
        const QLocale br(QLocale::Portuguese, QLocale::Brazil);
        throw RpcFailure(RpcError::InvalidParams,
                         QStringLiteral("%1 tem %2 códigos; este servidor aceita no máximo %3 "
                                        "códigos numa lista (configuração "
                                        "appserver/max_list_codes).")
                             .arg(what, br.toString(counted), br.toString(maxCodes)));
    }
    list.m_codes.reserve(size_t(counted));
    const size_t n = text.size();
    for (size_t i = 0; i <= n;) {
        size_t end = text.find('_', i);
        if (end == View::npos)
            end = n;
        const View code = text.substr(i, end - i);
        if (!code.empty() && !isBlank(code))
            list.m_codes.push_back(code);
        i = end + 1;
    }
    // The pickers write codes in the order of their lookups, mostly sorted already.
    if (!std::is_sorted(list.m_codes.begin(), list.m_codes.end(), before))
        std::sort(list.m_codes.begin(), list.m_codes.end(), before);
    list.m_codes.erase(std::unique(list.m_codes.begin(), list.m_codes.end()), list.m_codes.end());
    list.m_size = qsizetype(list.m_codes.size());
    return list;
}

qsizetype CodeList::count(View text)
{
    if (text == "T")
        return 0;
    qsizetype n = 0;
    bool inCode = false;
    for (const char c : text) {
        const bool separator = c == '_';
        if (!separator && !inCode)
            ++n;
        inCode = !separator;
    }
    return n;
}

bool CodeList::contains(QStringView code) const
{
    const QByteArray utf8 = code.toUtf8();
    return contains(View(utf8.constData(), size_t(utf8.size())));
}

bool CodeList::contains(View code) const
{
    if (!m_normal)
        return std::binary_search(m_codes.begin(), m_codes.end(), code, before);
    if (m_size == 0)
        return false;
    // Halving the text itself: [low, high) holds whole codes, high is at an underscore.
    const char *s = m_text.data();
    size_t low = 1;
    size_t high = m_text.size() - 1;
    while (low < high) {
        size_t begin = low + (high - low) / 2;
        while (s[begin - 1] != '_')
            --begin;
        size_t end = begin;
        while (s[end] != '_')
            ++end;
        const View middle(s + begin, end - begin);
        if (middle == code)
            return true;
        if (before(middle, code))
            low = end + 1;
        else
            high = begin - 1;
    }
    return false;
}

QStringList CodeList::codes() const
{
    QStringList result;
    result.reserve(m_size);
    const auto add = [&result](View code) {
        result.append(QString::fromUtf8(code.data(), qsizetype(code.size())));
    };
    if (!m_normal) {
        for (const View code : m_codes)
            add(code);
        return result;
    }
    for (size_t i = 1; i < m_text.size();) {
        const size_t end = m_text.find('_', i);
        add(m_text.substr(i, end - i));
        i = end + 1;
    }
    return result;
}

QString CodeList::normalized() const
{
    if (m_all)
        return QStringLiteral("T");
    if (m_normal)
        return QString::fromUtf8(m_text.data(), qsizetype(m_text.size()));
    if (m_codes.empty())
        return QStringLiteral("");
    QByteArray text;
    qsizetype length = 1;
    for (const View code : m_codes)
        length += qsizetype(code.size()) + 1;
    text.reserve(length);
    text += '_';
    for (const View code : m_codes) {
        text.append(code.data(), qsizetype(code.size()));
        text += '_';
    }
    return QString::fromUtf8(text);
}
