/*
 * Walks JSON by byte position and builds no values, so spelling and offsets survive. memberText
 * steps over an object's members, using stringEnd and valueEnd to find where each piece stops, and
 * returns a view into the caller's bytes. withPlainNumbers scans a copy of the same length and
 * overwrites numbers in place. Both pass over quoted texts through stringEnd, so brackets, commas
 * and digits inside a text are not taken for structure.
 */
#include "platform/core/jsontext.h"

#include <cstring>

namespace jsontext {

namespace {

// The end (one past the closing quote) of the text that opens at i, in valid JSON.
qsizetype stringEnd(QByteArrayView body, qsizetype i)
{
    const char *const data = body.data();
    const qsizetype n = body.size();
    for (qsizetype j = i + 1; j < n;) {
        const void *q = std::memchr(data + j, '"', size_t(n - j));
        if (!q)
            return n;
        // An odd run of backslashes before a quote escapes it and an even run only escapes itself:
        // \" goes on, while \\" closes the text. Stopping the count at i keeps it from running
        // past the opening quote.
        const qsizetype at = static_cast<const char *>(q) - data;
        qsizetype slashes = 0;
        while (at - 1 - slashes > i && data[at - 1 - slashes] == '\\')
            ++slashes;
        if (slashes % 2 == 0)
            return at + 1;
        j = at + 1;
    }
    return n;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skipSpace(QByteArrayView body, qsizetype i)
{
    while (i < body.size() && isSpace(body.at(i)))
        ++i;
    return i;
}

// The end of the value that starts at i, in valid JSON.
qsizetype valueEnd(QByteArrayView body, qsizetype i)
{
    // Reads a byte at once, so i must lie inside body; memberText checks that before the call.
    const char c = body.at(i);
    if (c == '"')
        return stringEnd(body, i);
    if (c == '[' || c == '{') {
        // One counter serves both kinds of bracket, which is enough only because valid JSON pairs
        // them: {"a":[1]} counts 1, 2, 1, 0 and ends one past the last brace.
        int depth = 0;
        while (i < body.size()) {
            const char d = body.at(i);
            if (d == '"') {
                i = stringEnd(body, i);
                continue;
            }
            if (d == '[' || d == '{')
                ++depth;
            else if ((d == ']' || d == '}') && --depth == 0)
                return i + 1;
            ++i;
        }
        return i;
    }
    while (i < body.size() && !isSpace(body.at(i)) && body.at(i) != ',' && body.at(i) != ']' &&
           body.at(i) != '}')
        ++i;
    return i;
}

} // namespace

// Members are counted by position, so a repeated name counts again. In {"id": 1.0, "b": 2} member
// 0 gives 1.0 with its decimals. The view is valid only as long as the caller's bytes.
QByteArrayView memberText(QByteArrayView body, qsizetype member)
{
    qsizetype i = skipSpace(body, 0);
    if (i >= body.size() || body.at(i) != '{')
        return {};
    ++i;
    for (qsizetype m = 0;; ++m) {
        i = skipSpace(body, i);
        if (i >= body.size() || body.at(i) != '"')
            return {};
        i = skipSpace(body, stringEnd(body, i));
        if (i >= body.size() || body.at(i) != ':')
            return {};
        i = skipSpace(body, i + 1);
        if (i >= body.size())
            return {};
        const qsizetype end = valueEnd(body, i);
        if (m == member)
            return body.sliced(i, end - i);
        i = skipSpace(body, end);
        if (i >= body.size() || body.at(i) != ',')
            return {};
        ++i;
    }
}

namespace {

// Whether the bytes from i to end are a JSON number.
bool isNumber(QByteArrayView body, qsizetype i, qsizetype end)
{
    const auto digit = [&](qsizetype at) {
        return at < end && body.at(at) >= '0' && body.at(at) <= '9';
    };
    if (i < end && body.at(i) == '-')
        ++i;
    if (!digit(i))
        return false;
    // A leading zero stands alone: 012 stops at the 1 and fails the final comparison with end.
    if (body.at(i) == '0')
        ++i;
    else
        while (digit(i))
            ++i;
    if (i < end && body.at(i) == '.') {
        if (!digit(++i))
            return false;
        while (digit(i))
            ++i;
    }
    if (i < end && (body.at(i) == 'e' || body.at(i) == 'E')) {
        ++i;
        if (i < end && (body.at(i) == '+' || body.at(i) == '-'))
            ++i;
        if (!digit(i))
            return false;
        while (digit(i))
            ++i;
    }
    return i == end;
}

} // namespace

QByteArray withPlainNumbers(QByteArrayView body)
{
    QByteArray copy = body.toByteArray();
    const qsizetype n = copy.size();
    // Starting as a comma lets a number at the very first byte count as a value.
    char previous = ',';
    for (qsizetype i = 0; i < n;) {
        const char c = copy.at(i);
        if (c == '"') {
            i = stringEnd(body, i);
            previous = '"';
            continue;
        }
        // A digit opens a number only after a separator, an opening bracket or a blank, so digits
        // glued to other characters stay as they are and the fault stays visible.
        if ((c == '-' || (c >= '0' && c <= '9')) &&
            (previous == ',' || previous == ':' || previous == '[' || isSpace(previous))) {
            qsizetype end = i;
            while (end < n && !isSpace(copy.at(end)) && copy.at(end) != ',' &&
                   copy.at(end) != ']' && copy.at(end) != '}' && copy.at(end) != '"')
                ++end;
            // Malformed numbers, and ones running straight into a quote, are left untouched so
            // that the parser still refuses them.
            if (isNumber(body, i, end) && (end == n || copy.at(end) != '"')) {
                // -12.5 becomes a 0 and four blanks, five bytes as before.
                copy[i] = '0';
                for (qsizetype j = i + 1; j < end; ++j)
                    copy[j] = ' ';
            }
            previous = copy.at(end - 1);
            i = end;
            continue;
        }
        previous = c;
        ++i;
    }
    return copy;
}

} // namespace jsontext
