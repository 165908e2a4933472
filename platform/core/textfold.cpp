/*
 * Folds UTF-8 text for searching and sorting by working on its bytes directly. foldInto does the
 * work behind all the functions here: ASCII goes through kLower, the two-byte letters U+00C0 to
 * U+017F through kLatin, and the rest is copied. fold() returns the result as a QByteArray, while
 * contains() and compare() fold into a Folded, which needs no heap memory for short texts.
 */
#include "platform/core/textfold.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

// What U+00C0 to U+017F fold to; nullptr keeps the character.
const char *const kLatin[0x180 - 0xC0] = {
    // U+00C0
    "a",
    "a",
    "a",
    "a",
    "a",
    "a",
    "ae",
    "c",
    "e",
    "e",
    "e",
    "e",
    "i",
    "i",
    "i",
    "i",
    // U+00D0
    "d",
    "n",
    "o",
    "o",
    "o",
    "o",
    "o",
    nullptr,
    "o",
    "u",
    "u",
    "u",
    "u",
    "y",
    "th",
    "ss",
    // U+00E0
    "a",
    "a",
    "a",
    "a",
    "a",
    "a",
    "ae",
    "c",
    "e",
    "e",
    "e",
    "e",
    "i",
    "i",
    "i",
    "i",
    // U+00F0
    "d",
    "n",
    "o",
    "o",
    "o",
    "o",
    "o",
    nullptr,
    "o",
    "u",
    "u",
    "u",
    "u",
    "y",
    "th",
    "y",
    // U+0100
    "a",
    "a",
    "a",
    "a",
    "a",
    "a",
    "c",
    "c",
    "c",
    "c",
    "c",
    "c",
    "c",
    "c",
    "d",
    "d",
    // U+0110
    "d",
    "d",
    "e",
    "e",
    "e",
    "e",
    "e",
    "e",
    "e",
    "e",
    "e",
    "e",
    "g",
    "g",
    "g",
    "g",
    // U+0120
    "g",
    "g",
    "g",
    "g",
    "h",
    "h",
    "h",
    "h",
    "i",
    "i",
    "i",
    "i",
    "i",
    "i",
    "i",
    "i",
    // U+0130
    "i",
    "i",
    "ij",
    "ij",
    "j",
    "j",
    "k",
    "k",
    "k",
    "l",
    "l",
    "l",
    "l",
    "l",
    "l",
    "l",
    // U+0140
    "l",
    "l",
    "l",
    "n",
    "n",
    "n",
    "n",
    "n",
    "n",
    "n",
    "n",
    "n",
    "o",
    "o",
    "o",
    "o",
    // U+0150
    "o",
    "o",
    "oe",
    "oe",
    "r",
    "r",
    "r",
    "r",
    "r",
    "r",
    "s",
    "s",
    "s",
    "s",
    "s",
    "s",
    // U+0160
    "s",
    "s",
    "t",
    "t",
    "t",
    "t",
    "t",
    "t",
    "u",
    "u",
    "u",
    "u",
    "u",
    "u",
    "u",
    "u",
    // U+0170
    "u",
    "u",
    "u",
    "u",
    "w",
    "w",
    "y",
    "y",
    "y",
    "z",
    "z",
    "z",
    "z",
    "z",
    "z",
    "s",
};

// Computed at compile time and independent of the locale: 'A' (65) becomes 'a' (97), while digits
// and signs map to themselves.
constexpr std::array<char, 128> makeLower()
{
    std::array<char, 128> t{};
    for (int c = 0; c < 128; ++c)
        t[size_t(c)] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return t;
}
constexpr std::array<char, 128> kLower = makeLower();

// Folds into out, which must hold as many bytes as the input (folding never lengthens);
// returns the bytes written.
qsizetype foldInto(const char *in, qsizetype n, char *out)
{
    char *o = out;
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            *o++ = kLower[c];
            ++i;
            continue;
        }
        // Lead bytes 0xC3 to 0xC5 cover exactly U+00C0 to U+017F. For "ã", 0xC3 0xA3, cp is (3 <<
        // 6) | 0x23 = 0xE3, so entry 0x23 of kLatin gives "a".
        if (c >= 0xC3 && c <= 0xC5 && i + 1 < n) {
            const unsigned char d = static_cast<unsigned char>(in[i + 1]);
            const int cp = ((c & 0x1F) << 6) | (d & 0x3F);
            // After a lead byte without a continuation byte, only the lead byte is copied and the
            // next byte is examined on its own, so malformed input loses nothing.
            if ((d & 0xC0) == 0x80 && cp >= 0xC0 && cp < 0x180) {
                if (const char *to = kLatin[cp - 0xC0]) {
                    // One or two bytes are written for the two read, which keeps the output within
                    // the input's length.
                    while (*to)
                        *o++ = *to++;
                    i += 2;
                    continue;
                }
            }
        }
        *o++ = char(c);
        // Longer sequences pass through here byte by byte; their continuation bytes, 0x80 to 0xBF,
        // can't be mistaken for a lead byte above.
        ++i;
    }
    return o - out;
}

// A buffer on the stack for the short texts of a lookup's cells.
class Folded
{
public:
    explicit Folded(QByteArrayView text)
    {
        const qsizetype need = text.size();
        char *out = m_small;
        // The input's size bounds the output, so the buffer can be chosen before folding: 256
        // bytes still fit m_small, 257 go to m_large.
        if (need > qsizetype(sizeof(m_small))) {
            m_large.resize(need);
            out = m_large.data();
        }
        m_data = out;
        m_size = foldInto(text.data(), text.size(), out);
    }
    std::string_view view() const { return {m_data, size_t(m_size)}; }

private:
    char m_small[256];
    QByteArray m_large;
    // Points into this object's own m_small for a short text, so a copy would still refer to the
    // first object's buffer.
    const char *m_data = nullptr;
    qsizetype m_size = 0;
};

} // namespace

namespace textfold {

QByteArray fold(QByteArrayView utf8)
{
    QByteArray out(utf8.size(), Qt::Uninitialized);
    out.truncate(foldInto(utf8.data(), utf8.size(), out.data()));
    return out;
}

QByteArray fold(const QString &text)
{
    return fold(QByteArrayView(text.toUtf8()));
}

bool contains(QByteArrayView utf8, QByteArrayView foldedNeedle)
{
    if (foldedNeedle.isEmpty())
        return true;
    // folding never lengthens a text
    if (utf8.size() < foldedNeedle.size())
        return false;
    const Folded hay(utf8);
    return hay.view().find(std::string_view(foldedNeedle.data(), size_t(foldedNeedle.size()))) !=
           std::string_view::npos;
}

int compare(QByteArrayView a, QByteArrayView b)
{
    const Folded fa(a), fb(b);
    if (const int c = fa.view().compare(fb.view()))
        return c;
    // Texts that fold alike still get a fixed order, and 0 means identical bytes: "João" comes
    // before "joao" because 'J' (0x4A) is less than 'j' (0x6A).
    return std::string_view(a.data(), size_t(a.size()))
        .compare(std::string_view(b.data(), size_t(b.size())));
}

} // namespace textfold
