/*
 * Reads JSON strictly, one token at a time, and reports faults with line, column and key path.
 * next steps through the text, with a stack of frames recording for each open object or list what
 * may follow; the value of a token is left in m_text, m_number or m_bool until a later one
 * overwrites it. readValue builds a whole QJsonValue on top of next. Faults end in failAt, which
 * throws EJsonText.
 */
#include "platform/core/jsonreader.h"

#include <QJsonArray>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <cstring>

EJsonText::EJsonText(Fault fault, int line, int column, const QString &path, const QString &message)
    : Exception(message), m_fault(fault), m_line(line), m_column(column), m_path(path)
{
}

EJsonText::~EJsonText() = default;

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns -1 for anything but a hexadecimal digit, which hex4 in readString takes as a fault.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code point of the UTF-8 sequence at s (n bytes left) and its length; 0 for bytes that
// are no valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
int decodeUtf8(const unsigned char *s, qsizetype n, char32_t *cp)
{
    const unsigned char b = s[0];
    int length;
    char32_t value;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        // Lead bytes C0 and C1 could only start overlong forms, and F5 and above only values past
        // U+10FFFF, so they fall through to the 0 below.
        length = 2;
        value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        value = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        value = b & 0x07;
    } else {
        return 0;
    }
    if (n < length)
        return 0;
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 and then
    // to 0x20AC.
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (s[i] & 0x3F);
    }
    // Two-byte forms need no check for overlong values, since their lead byte starts at C2.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *cp = value;
    return length;
}

QString codePoint(char32_t cp)
{
    // Padded to four digits: a tab is shown as U+0009.
    return QStringLiteral("U+%1").arg(uint(cp), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// Keeps a pointer to the caller's bytes rather than a copy, so they must outlive the reader. A
// leading byte order mark is skipped and takes up no column.
JsonReader::JsonReader(QByteArrayView text, int maxDepth)
    : m_data(text.data()), m_size(text.size()), m_maxDepth(maxDepth)
{
    if (m_size >= 3 && text.startsWith("\xEF\xBB\xBF")) {
        m_pos = 3;
        m_placeOffset = 3;
    }
}

void JsonReader::place(qsizetype offset, int *line, int *column) const
{
    // The last place worked out is kept, and a later offset is counted from there instead of from
    // the start. An offset before it restarts the count.
    if (offset < m_placeOffset) {
        m_placeOffset = m_size >= 3 && QByteArrayView(m_data, 3) == "\xEF\xBB\xBF" ? 3 : 0;
        m_placeLine = 1;
        m_placeColumn = 1;
    }
    for (qsizetype i = m_placeOffset; i < offset && i < m_size; ++i) {
        const auto b = static_cast<unsigned char>(m_data[i]);
        if (b == '\n') {
            ++m_placeLine;
            m_placeColumn = 1;
        } else if ((b & 0xC0) != 0x80) {
            ++m_placeColumn;
        }
    }
    m_placeOffset = std::max(m_placeOffset, std::min(offset, m_size));
    *line = m_placeLine;
    *column = m_placeColumn;
}

int JsonReader::line() const
{
    int line, column;
    // Gives the place of the current token's first byte, not of the read position after it.
    place(m_tokenStart, &line, &column);
    return line;
}

int JsonReader::column() const
{
    int line, column;
    place(m_tokenStart, &line, &column);
    return column;
}

QString JsonReader::path() const
{
    QString p;
    // Frames run from the outermost inwards: a name "itens" followed by the index 2 gives
    // "itens[2]". The path stops at a container whose first name or element has not been reached.
    for (const Frame &f : m_frames) {
        if (f.object) {
            if (f.name.isNull())
                break;
            if (!p.isEmpty())
                p += QLatin1Char('.');
            p += f.name;
        } else {
            if (f.index < 0)
                break;
            p += QStringLiteral("[%1]").arg(f.index);
        }
    }
    return p;
}

void JsonReader::fail(const QString &message, EJsonText::Fault fault) const
{
    failAt(m_tokenStart, message, fault);
}

void JsonReader::failAt(qsizetype offset, const QString &message, EJsonText::Fault fault) const
{
    int line, column;
    place(offset, &line, &column);
    // Does not return, so callers go on without checking for a failure.
    throw EJsonText(fault, line, column, path(), message);
}

// What stands at offset, for a message: the character, or the end of the text.
QString JsonReader::describeAt(qsizetype offset) const
{
    if (offset >= m_size)
        return QStringLiteral("o fim do texto");
    char32_t cp = 0;
    if (!decodeUtf8(reinterpret_cast<const unsigned char *>(m_data + offset), m_size - offset, &cp))
        return QStringLiteral("bytes que não são UTF-8 válido");
    if (cp == 0xFEFF)
        return QStringLiteral("U+FEFF (uma marca de ordem de bytes fora do início do arquivo)");
    // Control characters would be invisible in a message, so they are named by code point.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
        return codePoint(cp);
    return QStringLiteral("'%1'").arg(QString::fromUcs4(&cp, 1));
}

void JsonReader::skipBlanks()
{
    while (m_pos < m_size && isBlank(m_data[m_pos]))
        ++m_pos;
}

void JsonReader::failAtEnd() const
{
    failAt(m_size, QStringLiteral("o texto termina antes do fim do JSON"));
}

JsonReader::Token JsonReader::next()
{
    // The text must hold exactly one value at the top. Once it is read, further calls give End,
    // and anything but blanks after it is a fault.
    skipBlanks();
    m_tokenStart = m_pos;
    if (m_frames.empty()) {
        if (m_topRead) {
            if (m_pos < m_size)
                failAt(m_pos, QStringLiteral("há mais texto depois do fim do JSON: %1")
                                  .arg(describeAt(m_pos)));
            return m_token = End;
        }
        m_topRead = true;
        return m_token = valueStart();
    }
    if (m_pos >= m_size)
        failAtEnd();
    Frame &f = m_frames.back();
    const char close = f.object ? '}' : ']';
    const char c = m_data[m_pos];
    if (f.state == State::ExpectValue) {
        // Moved on before the value is read: valueStart may push a frame for a nested container,
        // and when that one closes this one must already expect a comma or its end.
        f.state = State::AfterValue;
        return m_token = valueStart();
    }
    if (c == close) {
        ++m_pos;
        // Copied because pop_back destroys the frame that f refers to.
        const bool object = f.object;
        m_frames.pop_back();
        return m_token = object ? EndObject : EndArray;
    }
    if (f.state == State::AfterValue) {
        if (c != ',')
            failAt(m_pos, QStringLiteral("esperava-se ',' ou '%1', e não %2")
                              .arg(QString(QLatin1Char(close)), describeAt(m_pos)));
        ++m_pos;
        skipBlanks();
        // The token starts after the comma, so a fault in the next name or value points at that
        // name or value.
        m_tokenStart = m_pos;
        // Caught here because the closing bracket was tested before the comma: "[1,]" is refused,
        // while "[]" passes.
        if (m_pos < m_size && m_data[m_pos] == close)
            failAt(m_pos, QStringLiteral("uma vírgula antes de '%1'").arg(QLatin1Char(close)));
    }
    if (f.object)
        return m_token = readName();
    f.state = State::AfterValue;
    // Raised before the value is read, so a fault inside the element carries its own index in the
    // path.
    ++f.index;
    return m_token = valueStart();
}

JsonReader::Token JsonReader::readName()
{
    if (m_pos >= m_size)
        failAtEnd();
    if (m_data[m_pos] != '"')
        failAt(m_pos, QStringLiteral("esperava-se o nome de uma chave entre aspas, e não %1")
                          .arg(describeAt(m_pos)));
    readString();
    Frame &f = m_frames.back();
    f.name = m_text;
    if (f.names.contains(m_text))
        failAt(m_tokenStart, QStringLiteral("informada duas vezes"), EJsonText::RepeatedName);
    f.names.insert(m_text);
    skipBlanks();
    if (m_pos >= m_size)
        failAtEnd();
    if (m_data[m_pos] != ':')
        failAt(m_pos, QStringLiteral("esperava-se ':' depois do nome da chave, e não %1")
                          .arg(describeAt(m_pos)));
    ++m_pos;
    // Makes the next call to next read the value, without looking for a comma or an end first.
    f.state = State::ExpectValue;
    return Name;
}

JsonReader::Token JsonReader::valueStart()
{
    if (m_pos >= m_size)
        failAtEnd();
    switch (m_data[m_pos]) {
    case '{':
    case '[': {
        // The outermost container counts as the first level: with a limit of 2, a third one inside
        // the other two is refused.
        if (int(m_frames.size()) >= m_maxDepth)
            failAt(m_pos,
                   QStringLiteral("mais de %1 níveis de objetos e listas um dentro do outro")
                       .arg(m_maxDepth),
                   EJsonText::TooDeep);
        Frame f;
        f.object = m_data[m_pos] == '{';
        ++m_pos;
        m_frames.push_back(std::move(f));
        return m_frames.back().object ? BeginObject : BeginArray;
    }
    case '"': readString(); return String;
    case 't': return literal("true", Bool, true);
    case 'f': return literal("false", Bool, false);
    case 'n': return literal("null", Null, false);
    default: break;
    }
    if (m_data[m_pos] == '-' || isDigit(m_data[m_pos]))
        return readNumber();
    failAt(m_pos, QStringLiteral("esperava-se um valor, e não %1").arg(describeAt(m_pos)));
}

JsonReader::Token JsonReader::literal(const char *word, Token token, bool value)
{
    const qsizetype n = qsizetype(std::strlen(word));
    // The length is cut at the end of the text, so a broken-off "tru" fails without reading past
    // it. In "truex" the word itself passes, and the x is refused by the following call to next.
    if (QByteArrayView(m_data + m_pos, std::min(n, m_size - m_pos)) != QByteArrayView(word, n))
        failAt(m_pos, QStringLiteral("esperava-se um valor, e não %1").arg(describeAt(m_pos)));
    m_pos += n;
    m_bool = value;
    return token;
}

void JsonReader::readString()
{
    ++m_pos; // the opening quote
    // Most texts are plain ASCII to the closing quote: taken as they stand.
    qsizetype plain = m_pos;
    while (plain < m_size) {
        const auto b = static_cast<unsigned char>(m_data[plain]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80)
            break;
        ++plain;
    }
    if (plain < m_size && m_data[plain] == '"') {
        // Latin-1 and ASCII agree below 0x80, and the loop let nothing higher through.
        m_text = QString::fromLatin1(m_data + m_pos, plain - m_pos);
        m_pos = plain + 1;
        return;
    }
    // Slower path, begun again from the opening quote: the text is gathered as UTF-8 and converted
    // once at the end.
    QByteArray utf8;
    auto appendCodePoint = [&utf8](char32_t cp) {
        utf8.append(QString::fromUcs4(&cp, 1).toUtf8());
    };
    for (;;) {
        const qsizetype run = m_pos;
        // the plain ASCII between the special characters, copied in one go
        while (m_pos < m_size) {
            const auto b = static_cast<unsigned char>(m_data[m_pos]);
            if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80)
                break;
            ++m_pos;
        }
        utf8.append(m_data + run, m_pos - run);
        // Reported at the opening quote, since the end of the text says little about which string
        // was left open.
        if (m_pos >= m_size)
            failAt(m_tokenStart, QStringLiteral("um texto sem as aspas do fim"));
        const auto b = static_cast<unsigned char>(m_data[m_pos]);
        if (b == '"') {
            ++m_pos;
            break;
        }
        if (b < 0x20)
            failAt(
                m_pos,
                QStringLiteral("o caractere de controle %1 dentro de um texto").arg(codePoint(b)));
        if (b >= 0x80) {
            char32_t cp = 0;
            const int n = decodeUtf8(reinterpret_cast<const unsigned char *>(m_data + m_pos),
                                     m_size - m_pos, &cp);
            if (n == 0)
                failAt(m_pos, QStringLiteral("bytes que não são UTF-8 válido dentro de um texto"));
            // Checked by decodeUtf8, then copied byte for byte.
            utf8.append(m_data + m_pos, n);
            m_pos += n;
            continue;
        }
        // an escape
        const qsizetype escape = m_pos;
        if (m_pos + 1 >= m_size)
            failAt(m_tokenStart, QStringLiteral("um texto sem as aspas do fim"));
        const char e = m_data[m_pos + 1];
        m_pos += 2;
        switch (e) {
        case '"': utf8.append('"'); continue;
        case '\\': utf8.append('\\'); continue;
        case '/': utf8.append('/'); continue;
        case 'b': utf8.append('\b'); continue;
        case 'f': utf8.append('\f'); continue;
        case 'n': utf8.append('\n'); continue;
        case 'r': utf8.append('\r'); continue;
        case 't': utf8.append('\t'); continue;
        case 'u': break;
        default:
            failAt(
                escape,
                QStringLiteral("a sequência de escape inválida \\%1").arg(describeAt(escape + 1)));
        }
        // Reads four digits starting at the given offset. A fault is reported two bytes earlier,
        // at the backslash.
        auto hex4 = [this](qsizetype at) {
            int value = 0;
            for (qsizetype i = at; i < at + 4; ++i) {
                const int h = i < m_size ? hexValue(m_data[i]) : -1;
                if (h < 0)
                    failAt(at - 2, QStringLiteral("\\u sem quatro algarismos hexadecimais"));
                value = value * 16 + h;
            }
            return char32_t(value);
        };
        char32_t cp = hex4(m_pos);
        m_pos += 4;
        // A low surrogate is valid only as the second half of a pair, which the branch below
        // consumes together with its first half.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            failAt(escape, QStringLiteral("a metade de um par de \\u sem a sua primeira"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (m_pos + 1 >= m_size || m_data[m_pos] != '\\' || m_data[m_pos + 1] != 'u')
                failAt(escape, QStringLiteral("a metade de um par de \\u sem a sua segunda"));
            const char32_t low = hex4(m_pos + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                failAt(escape, QStringLiteral("a metade de um par de \\u sem a sua segunda"));
            m_pos += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        appendCodePoint(cp);
    }
    m_text = QString::fromUtf8(utf8);
}

JsonReader::Token JsonReader::readNumber()
{
    // The form is checked by hand before the conversion, because JSON is narrower than what
    // from_chars accepts: "1." and "01" are refused here.
    const qsizetype start = m_pos;
    auto digits = [this] {
        const qsizetype from = m_pos;
        while (m_pos < m_size && isDigit(m_data[m_pos]))
            ++m_pos;
        return m_pos - from;
    };
    auto malformed = [&]() {
        // Quotes the faulty text up to a blank, a comma or a closing bracket, and at most 40 bytes
        // of it.
        qsizetype end = m_pos;
        while (end < m_size && !isBlank(m_data[end]) && m_data[end] != ',' && m_data[end] != ']' &&
               m_data[end] != '}' && end - start < 40)
            ++end;
        failAt(start, QStringLiteral("um número mal formado: %1")
                          .arg(QString::fromUtf8(m_data + start, end - start)));
    };
    if (m_data[m_pos] == '-')
        ++m_pos;
    if (m_pos < m_size && m_data[m_pos] == '0') {
        ++m_pos;
        if (m_pos < m_size && isDigit(m_data[m_pos]))
            malformed();
    } else if (digits() == 0) {
        // No digit where the whole part should be, as in a lone "-".
        malformed();
    }
    if (m_pos < m_size && m_data[m_pos] == '.') {
        ++m_pos;
        if (digits() == 0)
            malformed();
    }
    if (m_pos < m_size && (m_data[m_pos] == 'e' || m_data[m_pos] == 'E')) {
        ++m_pos;
        if (m_pos < m_size && (m_data[m_pos] == '+' || m_data[m_pos] == '-'))
            ++m_pos;
        if (digits() == 0)
            malformed();
    }
    double value = 0;
    // from_chars ignores the locale, so the point is the decimal sign whatever the user's
    // settings. A value too large for a double, such as 1e400, is refused rather than turned into
    // infinity.
    const auto [end, error] = std::from_chars(m_data + start, m_data + m_pos, value);
    if (error == std::errc::result_out_of_range || !std::isfinite(value))
        failAt(start, QStringLiteral("o número %1 está fora do intervalo que se pode ler")
                          .arg(QString::fromUtf8(m_data + start, m_pos - start)));
    if (error != std::errc() || end != m_data + m_pos)
        malformed();
    m_number = value;
    return Number;
}

// Expects that next has already delivered the value's first token, and returns with its last one
// as the current token. It calls itself for nested values, so the depth limit in valueStart bounds
// the recursion too.
QJsonValue JsonReader::readValue()
{
    switch (m_token) {
    case BeginObject: {
        QJsonObject object;
        while (next() == Name) {
            // Copied because the following call to next may overwrite m_text with the value.
            const QString name = m_text;
            next();
            object.insert(name, readValue());
        }
        return object;
    }
    case BeginArray: {
        // A list of texts (codes, mostly) is built in one go: a third of the cost.
        QStringList texts;
        Token t;
        while ((t = next()) == String)
            texts.append(m_text);
        QJsonArray array = QJsonArray::fromStringList(texts);
        // Takes over at the first token that is no text: in ["a","b",3,"c"] the loop above
        // collects a and b, and this one adds 3 and then "c".
        for (; t != EndArray; t = next())
            array.append(readValue());
        return array;
    }
    case String: return m_text;
    case Number: return m_number;
    case Bool: return m_bool;
    case Null: return QJsonValue(QJsonValue::Null);
    // Reached when the current token starts no value, such as a name, a closing bracket or the
    // end.
    default: fail(QStringLiteral("esperava-se um valor"));
    }
}
