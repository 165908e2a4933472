#include "platform/report/pdfpages_p.h"

#include "platform/core/sysutils.h"
#include "platform/report/pagespool.h"
#include "platform/report/reportorigin.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>
#include <QPageSize>
#include <QRawFont>

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pdfpages {

namespace {

// The vertical metrics come from the raw fonts the printer draws with, at its resolution.
constexpr double kPixelsPerPoint = 1200.0 / 72.0;
const PageFont kRoles[] = {PageFont::Body, PageFont::BodyBold, PageFont::Title, PageFont::Small,
                           PageFont::SmallBold};

struct FontFile
{
    QByteArray path;
    int index = -1;
    bool isValid() const { return index >= 0; }
};

QByteArray tableOf(hb_face_t *face, hb_tag_t tag)
{
    hb_blob_t *blob = hb_face_reference_table(face, tag);
    unsigned length = 0;
    const char *data = hb_blob_get_data(blob, &length);
    QByteArray bytes(data, qsizetype(length));
    hb_blob_destroy(blob);
    return bytes;
}

// The file behind a raw font: among fontconfig's files of its family, the one whose header
// table is the raw font's, so that its glyph indexes and advances are the layout's. Looked up
// once per font in the process.
FontFile fileOf(const QRawFont &raw)
{
    static QMutex mutex;
    static QHash<QByteArray, FontFile> known;
    const QByteArray head = raw.fontTable("head");
    const QByteArray family = raw.familyName().toUtf8();
    const QByteArray key = family + '\0' + head;
    QMutexLocker lock(&mutex);
    if (const auto it = known.constFind(key); it != known.constEnd())
        return *it;
    FontFile found;
    if (!head.isEmpty()) {
        FcPattern *pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY,
                           reinterpret_cast<const FcChar8 *>(family.constData()));
        FcObjectSet *objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
        FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
        for (int i = 0; fonts && i < fonts->nfont && !found.isValid(); ++i) {
            FcChar8 *file = nullptr;
            int index = 0;
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                continue;
            FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
            hb_blob_t *blob =
                hb_blob_create_from_file_or_fail(reinterpret_cast<const char *>(file));
            if (!blob)
                continue;
            hb_face_t *face = hb_face_create(blob, unsigned(index));
            if (tableOf(face, HB_TAG('h', 'e', 'a', 'd')) == head)
                found = {QByteArray(reinterpret_cast<const char *>(file)), index};
            hb_face_destroy(face);
            hb_blob_destroy(blob);
        }
        if (fonts)
            FcFontSetDestroy(fonts);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
    }
    known.insert(key, found);
    return found;
}

// Numbers as PDF wants them: fixed point, no exponent, no trailing zeros. Out is a QByteArray
// or, for a page's content, a std::string, whose appends cost a fraction of QByteArray's.
template <class Out> void put(Out &out, double value, int decimals = 2)
{
    static constexpr double kScale[] = {1, 10, 100, 1000};
    if (decimals >= 0 && decimals <= 3 && std::abs(value) < 1e12) {
        // In whole units of the last decimal: a fraction of the cost of a general formatting.
        const qint64 units = std::llround(value * kScale[decimals]);
        quint64 magnitude = units < 0 ? 0 - quint64(units) : quint64(units);
        int shown = decimals;
        for (; shown > 0 && magnitude % 10 == 0; --shown)
            magnitude /= 10;
        char buffer[32];
        char *const end = buffer + sizeof buffer;
        char *at = end;
        for (int i = 0; i < shown; ++i, magnitude /= 10)
            *--at = char('0' + magnitude % 10);
        if (shown > 0)
            *--at = '.';
        do {
            *--at = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0);
        if (units < 0)
            *--at = '-';
        out.append(at, end - at);
        return;
    }
    char buffer[48];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) {
        out.push_back('0');
        return;
    }
    char *dot = std::find(buffer, end, '.');
    if (dot != end) {
        while (end[-1] == '0')
            --end;
        if (end[-1] == '.')
            --end;
    }
    if (end - buffer == 2 && buffer[0] == '-' && buffer[1] == '0') {
        out.push_back('0');
        return;
    }
    out.append(buffer, end - buffer);
}

void put(QByteArray &out, qint64 value)
{
    char buffer[24];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, error == std::errc() ? end - buffer : 0);
}

// Two numbers of an operator, as "a b".
template <class Out> void putPair(Out &out, double a, double b)
{
    put(out, a);
    out.push_back(' ');
    put(out, b);
}

void putInt(QByteArray &out, int value)
{
    put(out, qint64(value));
}

QByteArray deflated(QByteArrayView bytes)
{
    // The fastest level: the file comes out about a tenth larger than at the default level,
    // in about two thirds of the time.
    uLongf length = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &length,
                  reinterpret_cast<const Bytef *>(bytes.data()), uLong(bytes.size()),
                  Z_BEST_SPEED) != Z_OK)
        throw Exception(QStringLiteral("Não foi possível compactar uma página do PDF"));
    out.truncate(qsizetype(length));
    return out;
}

// Deflates one page's content after another on a thread of its own: start() hands it a page,
// take() waits for that page deflated (or throws what deflating it threw).
class Deflater
{
public:
    Deflater() : m_thread([this] { run(); }) {}
    ~Deflater()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    void start(std::string data)
    {
        std::lock_guard lock(m_mutex);
        m_in = std::move(data);
        m_hasIn = true;
        m_changed.notify_all();
    }
    QByteArray take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_hasOut; });
        m_hasOut = false;
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
        return std::move(m_out);
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_hasIn || m_stop; });
            if (!m_hasIn)
                return;
            const std::string data = std::move(m_in);
            m_hasIn = false;
            lock.unlock();
            QByteArray out;
            std::exception_ptr error;
            try {
                out = deflated(QByteArrayView(data.data(), qsizetype(data.size())));
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            m_out = std::move(out);
            m_error = error;
            m_hasOut = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_in;
    QByteArray m_out;
    std::exception_ptr m_error;
    bool m_hasIn = false;
    bool m_hasOut = false;
    bool m_stop = false;
    std::thread m_thread; // last: it starts once the rest is made
};

// A PDF text string for any text: UTF-16 with its byte-order mark, in hex.
QByteArray textString(const QString &text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out(6 + text.size() * 4, Qt::Uninitialized);
    char *at = out.data();
    for (const char c : {'<', 'F', 'E', 'F', 'F'})
        *at++ = c;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        for (const int shift : {12, 8, 4, 0})
            *at++ = kHex[(u >> shift) & 0xF];
    }
    *at = '>';
    return out;
}

// The same text, as a literal string when every character has its place in the PDF's own
// encoding (ASCII and Latin-1 from U+00A1, U+00AD aside), which is a quarter of the hex form:
// the outline has one per group.
QByteArray compactTextString(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 8);
    out.append('(');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 || u > 0x7E) && (u < 0xA1 || u > 0xFF || u == 0xAD))
            return textString(text);
        if (u == u'(' || u == u')' || u == u'\\')
            out.append('\\');
        out.append(char(u));
    }
    out.append(')');
    return out;
}

// The objects of the file, numbered as they are reserved, with where each stands for the
// cross-reference stream: at an offset of the file, or packed with others into an object
// stream (many small objects, the outline's entries, deflated together).
class ObjectWriter
{
public:
    explicit ObjectWriter(QIODevice &out) : m_out(out) {}

    int reserve()
    {
        m_places.push_back({});
        return int(m_places.size());
    }
    void write(const QByteArray &bytes)
    {
        if (m_out.write(bytes) != bytes.size())
            throw Exception(m_out.errorString());
        m_at += bytes.size();
    }
    void object(int id, const QByteArray &body)
    {
        m_places[size_t(id) - 1].offset = m_at;
        QByteArray head;
        putInt(head, id);
        head.append(" 0 obj\n");
        write(head + body + "\nendobj\n");
    }
    // A stream object, deflated; extra goes into its dictionary.
    void stream(int id, QByteArrayView data, const QByteArray &extra = {})
    {
        packedStream(id, deflated(data), extra);
    }
    // A stream object whose data is deflated already.
    void packedStream(int id, const QByteArray &packed, const QByteArray &extra = {})
    {
        m_places[size_t(id) - 1].offset = m_at;
        QByteArray head;
        putInt(head, id);
        head.append(" 0 obj\n<< /Length ");
        putInt(head, int(packed.size()));
        head.append(" /Filter /FlateDecode");
        head.append(extra);
        head.append(" >>\nstream\n");
        write(head);
        write(packed);
        write("\nendstream\nendobj\n");
    }
    // An object without a stream, packed with the next ones into an object stream.
    void packed(int id, const QByteArray &body)
    {
        putInt(m_packedHead, id);
        m_packedHead.append(' ');
        putInt(m_packedHead, int(m_packedBodies.size()));
        m_packedHead.append(' ');
        m_packedBodies.append(body);
        m_packedBodies.append('\n');
        m_packedIds.push_back(id);
        if (m_packedIds.size() >= 200)
            flushPacked();
    }
    void finish(int root, int info)
    {
        flushPacked();
        // The cross-reference stream: per object its kind (1 at an offset, 2 packed), its
        // offset or object stream, and its generation or index in the stream.
        const int xref = reserve();
        m_places[size_t(xref) - 1].offset = m_at;
        QByteArray table;
        table.reserve(qsizetype(m_places.size() + 1) * 8);
        const auto entry = [&table](int kind, qint64 a, int b) {
            table.append(char(kind));
            for (const int shift : {32, 24, 16, 8, 0})
                table.append(char((a >> shift) & 0xFF));
            table.append(char((b >> 8) & 0xFF));
            table.append(char(b & 0xFF));
        };
        entry(0, 0, 0xFFFF);
        for (const Place &p : m_places) {
            if (p.stream > 0)
                entry(2, p.stream, p.index);
            else
                entry(1, std::max<qint64>(p.offset, 0), 0);
        }
        QByteArray extra(" /Type /XRef /Size ");
        putInt(extra, int(m_places.size()) + 1);
        extra.append(" /W [1 5 2] /Root ");
        putInt(extra, root);
        extra.append(" 0 R /Info ");
        putInt(extra, info);
        extra.append(" 0 R");
        stream(xref, table, extra);
        QByteArray tail("startxref\n");
        put(tail, m_places[size_t(xref) - 1].offset);
        tail.append("\n%%EOF\n");
        write(tail);
    }

private:
    struct Place
    {
        qint64 offset = -1;
        int stream = 0; // the object stream holding it, 0 for none
        int index = 0;  // its place in that stream
    };
    void flushPacked()
    {
        if (m_packedIds.empty())
            return;
        const int id = reserve();
        for (size_t i = 0; i < m_packedIds.size(); ++i)
            m_places[size_t(m_packedIds[i]) - 1] = {-1, id, int(i)};
        QByteArray extra(" /Type /ObjStm /N ");
        putInt(extra, int(m_packedIds.size()));
        extra.append(" /First ");
        putInt(extra, int(m_packedHead.size()));
        stream(id, m_packedHead + m_packedBodies, extra);
        m_packedHead.clear();
        m_packedBodies.clear();
        m_packedIds.clear();
    }

    QIODevice &m_out;
    qint64 m_at = 0;
    std::vector<Place> m_places;
    QByteArray m_packedHead, m_packedBodies;
    std::vector<int> m_packedIds;
};

// One font file as drawn into the document: its advances, the glyphs used with the
// character each stands for, and at the end the subset embedded.
class EmbeddedFont
{
public:
    EmbeddedFont(const FontFile &file, QByteArray name) : m_name(std::move(name))
    {
        m_blob = hb_blob_create_from_file_or_fail(file.path.constData());
        if (!m_blob)
            throw Exception(QStringLiteral("Não foi possível ler a fonte %1")
                                .arg(QString::fromLocal8Bit(file.path)));
        m_face = hb_face_create(m_blob, unsigned(file.index));
        m_font = hb_font_create(m_face);
        m_upem = double(hb_face_get_upem(m_face));
    }
    ~EmbeddedFont()
    {
        hb_font_destroy(m_font);
        hb_face_destroy(m_face);
        hb_blob_destroy(m_blob);
    }
    EmbeddedFont(const EmbeddedFont &) = delete;
    EmbeddedFont &operator=(const EmbeddedFont &) = delete;

    const QByteArray &name() const { return m_name; }
    int id = 0;

    // The glyph of a character, marked as used; 0 when the font lacks it.
    quint32 glyph(char32_t c)
    {
        hb_codepoint_t g = 0;
        if (c < 0x10000) {
            if (c >= m_byChar.size())
                m_byChar.resize(size_t(c) + 256, -1);
            if (m_byChar[c] < 0) {
                hb_font_get_nominal_glyph(m_font, c, &g);
                m_byChar[c] = qint32(g);
            }
            g = hb_codepoint_t(m_byChar[c]);
        } else {
            hb_font_get_nominal_glyph(m_font, c, &g);
        }
        if (g >= m_used.size())
            m_used.resize(size_t(g) + 256, 0);
        if (!m_used[g])
            m_used[g] = c;
        return g;
    }
    // A BMP character's glyph, as glyph() gives it, and its advance, in one look-up.
    struct Drawn
    {
        quint32 glyph = 0;
        double advance = -1; // below zero until asked once
    };
    const Drawn &drawn(char16_t c)
    {
        if (c >= m_drawn.size())
            m_drawn.resize(size_t(c) + 256);
        Drawn &d = m_drawn[c];
        if (d.advance < 0) {
            d.glyph = glyph(c);
            d.advance = advance(d.glyph);
        }
        return d;
    }
    // In thousandths of the font's size.
    double advance(quint32 g)
    {
        if (g >= m_advances.size())
            m_advances.resize(size_t(g) + 256, -1.0);
        double &a = m_advances[g];
        if (a < 0)
            a = double(hb_font_get_glyph_h_advance(m_font, g)) * 1000.0 / m_upem;
        return a;
    }

    // Writes the font's objects under id (reserved) and ids of its own.
    void writeInto(ObjectWriter &out)
    {
        std::vector<quint32> glyphs;
        for (quint32 g = 1; g < m_used.size(); ++g)
            if (m_used[g])
                glyphs.push_back(g);

        // Keeping the glyph indexes lets the character codes be the indexes themselves.
        hb_subset_input_t *input = hb_subset_input_create_or_fail();
        if (!input)
            throw Exception(QStringLiteral("Não foi possível incluir a fonte %1 no PDF")
                                .arg(QString::fromUtf8(m_name)));
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
        hb_set_t *set = hb_subset_input_glyph_set(input);
        for (quint32 g : glyphs)
            hb_set_add(set, g);
        hb_face_t *subset = hb_subset_or_fail(m_face, input);
        hb_subset_input_destroy(input);
        if (!subset)
            throw Exception(QStringLiteral("Não foi possível incluir a fonte %1 no PDF")
                                .arg(QString::fromUtf8(m_name)));
        hb_blob_t *blob = hb_face_reference_blob(subset);
        unsigned length = 0;
        const char *data = hb_blob_get_data(blob, &length);
        const QByteArray file(data, qsizetype(length));
        hb_blob_destroy(blob);
        hb_face_destroy(subset);

        // The subset's tag: the same glyphs give the same name, so equal runs give equal files.
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(glyphs.data()),
                                    qsizetype(glyphs.size() * 4)));
        const QByteArray digest = hash.result();
        QByteArray baseName;
        for (int i = 0; i < 6; ++i)
            baseName.append(char('A' + quint8(digest[i]) % 26));
        baseName.append('+');
        char postscript[128] = {};
        unsigned size = sizeof postscript;
        hb_ot_name_get_utf8(m_face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size,
                            postscript);
        baseName.append(size > 0 ? QByteArray(postscript, int(size)) : QByteArray("Font"));

        const int fileId = out.reserve(), descriptorId = out.reserve(), cidId = out.reserve(),
                  mapId = out.reserve();
        QByteArray extra(" /Length1 ");
        putInt(extra, int(file.size()));
        out.stream(fileId, file, extra);

        const QByteArray head = tableOf(m_face, HB_TAG('h', 'e', 'a', 'd'));
        auto headShort = [&](int at) {
            return head.size() >= at + 2
                       ? qint16(quint16(quint8(head[at]) << 8 | quint8(head[at + 1])))
                       : qint16(0);
        };
        hb_font_extents_t extents{};
        hb_font_get_h_extents(m_font, &extents);
        hb_position_t capHeight = extents.ascender;
        hb_ot_metrics_get_position(m_font, HB_OT_METRICS_TAG_CAP_HEIGHT, &capHeight);
        auto units = [this](double v) { return v * 1000.0 / m_upem; };
        QByteArray d("<< /Type /FontDescriptor /FontName /");
        d.append(baseName);
        d.append(" /Flags 32 /FontBBox [");
        for (int at : {36, 38, 40, 42}) {
            d.append(' ');
            put(d, units(headShort(at)), 0);
        }
        d.append(" ] /ItalicAngle 0 /Ascent ");
        put(d, units(extents.ascender), 0);
        d.append(" /Descent ");
        put(d, units(extents.descender), 0);
        d.append(" /CapHeight ");
        put(d, units(capHeight), 0);
        d.append(" /StemV 80 /FontFile2 ");
        putInt(d, fileId);
        d.append(" 0 R >>");
        out.object(descriptorId, d);

        // Widths of the glyphs used, runs of consecutive indexes together.
        QByteArray c("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /");
        c.append(baseName);
        c.append(" /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                 "/FontDescriptor ");
        putInt(c, descriptorId);
        c.append(" 0 R /CIDToGIDMap /Identity /DW ");
        put(c, advance(0), 3);
        c.append(" /W [");
        for (size_t i = 0; i < glyphs.size();) {
            c.append(' ');
            putInt(c, int(glyphs[i]));
            c.append(" [");
            size_t j = i;
            do {
                c.append(' ');
                put(c, advance(glyphs[j]), 3);
                ++j;
            } while (j < glyphs.size() && glyphs[j] == glyphs[j - 1] + 1);
            c.append(" ]");
            i = j;
        }
        c.append(" ] >>");
        out.object(cidId, c);

        QByteArray map("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                       "1 begincodespacerange <0000> <FFFF> endcodespacerange\n");
        for (size_t i = 0; i < glyphs.size(); i += 100) {
            const size_t n = std::min<size_t>(100, glyphs.size() - i);
            putInt(map, int(n));
            map.append(" beginbfchar\n");
            for (size_t k = i; k < i + n; ++k) {
                char line[40];
                const char32_t ch = m_used[glyphs[k]];
                if (ch < 0x10000) {
                    std::snprintf(line, sizeof line, "<%04X> <%04X>\n", glyphs[k], unsigned(ch));
                } else {
                    const unsigned v = unsigned(ch) - 0x10000;
                    std::snprintf(line, sizeof line, "<%04X> <%04X%04X>\n", glyphs[k],
                                  0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
                }
                map.append(line);
            }
            map.append("endbfchar\n");
        }
        map.append("endcmap CMapName currentdict /CMap defineresource pop end end\n");
        out.stream(mapId, map);

        QByteArray t("<< /Type /Font /Subtype /Type0 /BaseFont /");
        t.append(baseName);
        t.append(" /Encoding /Identity-H /DescendantFonts [");
        putInt(t, cidId);
        t.append(" 0 R] /ToUnicode ");
        putInt(t, mapId);
        t.append(" 0 R >>");
        out.object(id, t);
    }

private:
    QByteArray m_name;
    hb_blob_t *m_blob = nullptr;
    hb_face_t *m_face = nullptr;
    hb_font_t *m_font = nullptr;
    double m_upem = 1000;
    std::vector<qint32> m_byChar;   // glyph by BMP character, below zero until asked once
    std::vector<char32_t> m_used;   // character by glyph, zero while unused
    std::vector<double> m_advances; // by glyph, below zero until asked once
    std::vector<Drawn> m_drawn;     // by BMP character
};

// The content of one page: PDF operators in points from the bottom left corner.
class PageContent
{
public:
    PageContent(const PageSpool &spool, double height,
                std::vector<std::unique_ptr<EmbeddedFont>> &fonts)
        : m_spool(spool), m_height(height), m_glyphs(spool, kPixelsPerPoint)
    {
        for (PageFont role : kRoles) {
            const FontFile file = fileOf(m_glyphs.font(role, 1.0f));
            if (!file.isValid())
                throw Exception(QStringLiteral("A fonte do relatório não tem arquivo conhecido"));
            auto same = std::find_if(m_files.begin(), m_files.end(), [&](const auto &f) {
                return f.first.path == file.path && f.first.index == file.index;
            });
            if (same == m_files.end()) {
                fonts.push_back(std::make_unique<EmbeddedFont>(
                    file, "F" + QByteArray::number(qsizetype(fonts.size()))));
                m_files.push_back({file, fonts.back().get()});
                m_byRole[int(role)] = fonts.back().get();
            } else {
                m_byRole[int(role)] = same->second;
            }
            m_points[int(role)] = spool.font(role).pointSizeF();
        }
    }

    // The page's operators, valid until the next page.
    const std::string &page(const LaidOutPage &p, int index)
    {
        m_out.clear();
        if (!p.shades.isEmpty()) {
            m_out.append("0.9098 g\n");
            for (const QRectF &r : p.shades) {
                putPair(m_out, r.x(), m_height - r.bottom());
                m_out.push_back(' ');
                putPair(m_out, r.width(), r.height());
                m_out.append(" re\n");
            }
            m_out.append("f\n0 g\n");
        }
        if (!p.shapes.isEmpty()) {
            m_out.append("0 J 0 j\n");
            for (const LaidOutPage::Shape &shape : p.shapes)
                this->shape(shape);
            m_out.append("0 g 0 G\n");
        }
        if (!p.lines.isEmpty()) {
            // Square caps, as the printer's pens draw; lines of one width stroke as one path.
            m_out.append("2 J\n");
            for (qsizetype i = 0; i < p.lines.size();) {
                const float width = p.lines[i].width;
                put(m_out, width, 3);
                m_out.append(" w\n");
                for (; i < p.lines.size() && p.lines[i].width == width; ++i) {
                    const QLineF &l = p.lines[i].line;
                    putPair(m_out, l.x1(), m_height - l.y1());
                    m_out.append(" m ");
                    putPair(m_out, l.x2(), m_height - l.y2());
                    m_out.append(" l\n");
                }
                m_out.append("S\n");
            }
        }
        m_out.append("BT\n");
        m_x = m_y = 0;
        m_font = nullptr;
        m_size = -1;
        for (const LaidOutPage::Text &t : p.texts)
            text(t.rect, t.flags, t.font, t.scale, t.text);
        if (!p.pageNumberRect.isEmpty())
            text(p.pageNumberRect, Qt::AlignRight | Qt::AlignVCenter, PageFont::Small, 1.0f,
                 QStringLiteral("Página %1 de %2").arg(index + 1).arg(m_spool.count()));
        m_out.append("ET\n");
        return m_out;
    }

private:
    void colour(QRgb rgb, const char *op)
    {
        put(m_out, qRed(rgb) / 255.0, 3);
        m_out.push_back(' ');
        put(m_out, qGreen(rgb) / 255.0, 3);
        m_out.push_back(' ');
        put(m_out, qBlue(rgb) / 255.0, 3);
        m_out.push_back(' ');
        m_out.append(op);
        m_out.push_back('\n');
    }
    void shape(const LaidOutPage::Shape &s)
    {
        const bool fill = s.closed && qAlpha(s.fill) > 0;
        const bool stroke = qAlpha(s.stroke) > 0 && s.width > 0;
        if (s.points.size() < 2 || (!fill && !stroke))
            return;
        if (fill)
            colour(s.fill, "rg");
        if (stroke) {
            colour(s.stroke, "RG");
            put(m_out, s.width, 3);
            m_out.append(" w\n");
        }
        for (qsizetype i = 0; i < s.points.size(); ++i) {
            putPair(m_out, s.points[i].x(), m_height - s.points[i].y());
            m_out.append(i == 0 ? " m\n" : " l\n");
        }
        m_out.append(!s.closed ? "S\n" : fill && stroke ? "h B\n" : fill ? "h f\n" : "h S\n");
    }
    void text(const QRectF &rect, int flags, PageFont role, float scale, const QString &text)
    {
        if (text.isEmpty())
            return;
        EmbeddedFont &font = *m_byRole[int(role)];
        const double size = m_points[int(role)] * scale;
        // The glyphs' two bytes each, escaped as a PDF string wants them, while the width adds
        // up: at most four bytes a character.
        m_glyphBytes.resize(size_t(text.size()) * 4);
        char *bytes = m_glyphBytes.data();
        double w = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text[i].unicode();
            quint32 g;
            if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                g = font.glyph(QChar::surrogateToUcs4(text[i], text[i + 1]));
                w += font.advance(g);
                ++i;
            } else {
                const EmbeddedFont::Drawn &d = font.drawn(u);
                g = d.glyph;
                w += d.advance;
            }
            for (const char b : {char(g >> 8), char(g & 0xFF)}) {
                if (b == '(' || b == ')' || b == '\\' || b == '\r')
                    *bytes++ = '\\';
                *bytes++ = b == '\r' ? 'r' : b;
            }
        }
        w *= size / 1000.0;
        double x = rect.left();
        if (flags & Qt::AlignRight)
            x = rect.right() - w;
        else if (flags & Qt::AlignHCenter)
            x = rect.left() + (rect.width() - w) / 2;
        const QRawFont &raw = m_glyphs.font(role, scale);
        const double ascent = raw.ascent() / kPixelsPerPoint;
        const double descent = raw.descent() / kPixelsPerPoint;
        const double baseline = rect.top() + (rect.height() - (ascent + descent)) / 2 + ascent;

        if (&font != m_font || size != m_size) {
            m_font = &font;
            m_size = size;
            m_out.push_back('/');
            m_out.append(font.name().constData(), size_t(font.name().size()));
            m_out.push_back(' ');
            put(m_out, size, 3);
            m_out.append(" Tf\n");
        }
        // Positions as moves from the previous text's start, rounded as they are written so
        // that the rounding does not add up along a page.
        const double px = std::round(x * 100) / 100,
                     py = std::round((m_height - baseline) * 100) / 100;
        putPair(m_out, px - m_x, py - m_y);
        m_out.append(" Td(");
        m_x = px;
        m_y = py;
        m_out.append(m_glyphBytes.data(), size_t(bytes - m_glyphBytes.data()));
        m_out.append(")Tj\n");
    }

    const PageSpool &m_spool;
    double m_height;
    PageGlyphs m_glyphs;
    std::vector<std::pair<FontFile, EmbeddedFont *>> m_files;
    EmbeddedFont *m_byRole[5] = {};
    double m_points[5] = {};
    std::string m_out;
    std::vector<char> m_glyphBytes;
    EmbeddedFont *m_font = nullptr;
    double m_size = -1;
    double m_x = 0, m_y = 0;
};

// A date as PDF writes it: D:YYYYMMDDHHmmSS and the offset from UTC.
QByteArray pdfDate(const QDateTime &when)
{
    const int offset = when.offsetFromUtc();
    QByteArray zone("Z");
    if (offset != 0) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%c%02d'%02d'", offset < 0 ? '-' : '+',
                      std::abs(offset) / 3600, std::abs(offset) % 3600 / 60);
        zone = buffer;
    }
    return "(D:" + when.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + zone + ')';
}

// The criteria file as an attached file that viewers list, with its size and MD5 for the
// reader to know it whole; returns the number of the object that describes the attached file.
int attach(ObjectWriter &pdf, const ReportOrigin &origin)
{
    const int data = pdf.reserve(), about = pdf.reserve();
    const QByteArray when =
        pdfDate(origin.emittedAt.isValid() ? origin.emittedAt : QDateTime::currentDateTimeUtc());
    QByteArray params(" /Type /EmbeddedFile /Subtype /application#2Fjson /Params << /Size ");
    put(params, qint64(origin.criteria.size()));
    params.append(" /CheckSum <" +
                  QCryptographicHash::hash(origin.criteria, QCryptographicHash::Md5).toHex() +
                  "> /CreationDate " + when + " /ModDate " + when + " >>");
    pdf.stream(data, origin.criteria, params);
    // the name is plain ASCII, a text string as it stands
    const QByteArray name = '(' + ReportOrigin::attachmentName().toLatin1() + ')';
    QByteArray s("<< /Type /Filespec /F " + name + " /UF " + name + " /Desc ");
    s.append(textString(origin.description()));
    s.append(" /EF << /F ");
    putInt(s, data);
    s.append(" 0 R >> >>");
    pdf.object(about, s);
    return about;
}

// The groups as the document's outline (bookmarks), nested by level, each pointing at the top
// of its heading; an entry with entries under it starts closed. Returns the outline's object,
// 0 when there is none.
int writeOutline(ObjectWriter &pdf, const PageSpool &spool, const std::vector<int> &pages,
                 double height)
{
    // The entries in pieces, so that the headings of a long outline are never all in memory.
    constexpr int kPiece = 2000;
    const int n = spool.outlineCount();
    if (n == 0)
        return 0;
    const int root = pdf.reserve();
    // Each entry's neighbours in the tree, as indexes of entries; -1 for none.
    struct Node
    {
        int id = 0, parent = -1, prev = -1, next = -1, first = -1, last = -1, children = 0;
    };
    std::vector<Node> nodes(static_cast<size_t>(n));
    int rootFirst = -1, rootLast = -1, rootCount = 0;
    std::vector<int> open;   // the chain of entries above the next one
    std::vector<int> levels; // of the entries in open
    QList<OutlineEntry> entries;
    for (int i = 0; i < n; ++i) {
        if (i % kPiece == 0)
            entries = spool.outline(i, kPiece);
        const int level = entries[i % kPiece].level;
        Node &node = nodes[size_t(i)];
        node.id = pdf.reserve();
        while (!open.empty() && levels.back() >= level) {
            open.pop_back();
            levels.pop_back();
        }
        node.parent = open.empty() ? -1 : open.back();
        Node *parent = node.parent < 0 ? nullptr : &nodes[size_t(node.parent)];
        int &lastOfParent = parent ? parent->last : rootLast;
        if (lastOfParent >= 0) {
            node.prev = lastOfParent;
            nodes[size_t(lastOfParent)].next = i;
        } else {
            (parent ? parent->first : rootFirst) = i;
        }
        lastOfParent = i;
        ++(parent ? parent->children : rootCount);
        open.push_back(i);
        levels.push_back(level);
    }
    const auto ref = [&](QByteArray &out, const char *key, int entry) {
        if (entry < 0)
            return;
        out.append(key);
        putInt(out, nodes[size_t(entry)].id);
        out.append(" 0 R");
    };
    for (int i = 0; i < n; ++i) {
        if (i % kPiece == 0)
            entries = spool.outline(i, kPiece);
        const OutlineEntry &e = entries[i % kPiece];
        const Node &node = nodes[size_t(i)];
        QByteArray o("<< /Title " + compactTextString(e.title) + " /Parent ");
        putInt(o, node.parent < 0 ? root : nodes[size_t(node.parent)].id);
        o.append(" 0 R");
        ref(o, " /Prev ", node.prev);
        ref(o, " /Next ", node.next);
        ref(o, " /First ", node.first);
        ref(o, " /Last ", node.last);
        if (node.children > 0) {
            o.append(" /Count ");
            putInt(o, -node.children);
        }
        if (e.page >= 0 && e.page < int(pages.size())) {
            o.append(" /Dest [");
            putInt(o, pages[size_t(e.page)]);
            o.append(" 0 R /XYZ 0 ");
            put(o, std::min(height, height - e.y + 2));
            o.append(" null]");
        }
        o.append(" >>");
        pdf.packed(node.id, o);
    }
    QByteArray r("<< /Type /Outlines /First ");
    putInt(r, nodes[size_t(rootFirst)].id);
    r.append(" 0 R /Last ");
    putInt(r, nodes[size_t(rootLast)].id);
    r.append(" 0 R /Count ");
    putInt(r, rootCount);
    r.append(" >>");
    pdf.packed(root, r);
    return root;
}

} // namespace

bool canWrite(const PageSpool &spool)
{
    PageGlyphs glyphs(spool, kPixelsPerPoint);
    for (PageFont role : kRoles)
        if (!fileOf(glyphs.font(role, 1.0f)).isValid())
            return false;
    return true;
}

bool write(const PageSpool &spool, const QString &title, const ReportOrigin &origin, QIODevice &out,
           const std::atomic_bool *cancel, const std::function<void(int)> &pageDone)
{
    // The printer's A4 in whole points, as it has always been written; the page's drawing
    // hangs from its top edge.
    QSizeF media = QPageSize(QPageSize::A4).sizePoints();
    if (spool.pageSize().width() > spool.pageSize().height())
        media.transpose();

    ObjectWriter pdf(out);
    pdf.write("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    const int catalog = pdf.reserve(), pages = pdf.reserve(), resources = pdf.reserve();
    std::vector<std::unique_ptr<EmbeddedFont>> fonts;
    PageContent content(spool, media.height(), fonts);

    QByteArray mediaBox("/MediaBox [0 0 ");
    put(mediaBox, media.width());
    mediaBox.append(' ');
    put(mediaBox, media.height());
    mediaBox.append(']');

    // A page's content is deflated on a thread of its own while the next one is made; the
    // objects go into the file in the order of the pages all the same.
    std::vector<int> kids;
    const int count = spool.count();
    Deflater deflater;
    const auto writePage = [&](int index, int contents, int page) {
        pdf.packedStream(contents, deflater.take());
        QByteArray p("<< /Type /Page /Parent ");
        putInt(p, pages);
        p.append(" 0 R ");
        p.append(mediaBox);
        p.append(" /Resources ");
        putInt(p, resources);
        p.append(" 0 R /Contents ");
        putInt(p, contents);
        p.append(" 0 R >>");
        pdf.object(page, p);
        kids.push_back(page);
        if (pageDone)
            pageDone(index + 1);
        return !(cancel && cancel->load());
    };
    int previousContents = 0, previousPage = 0;
    for (int i = 0; i < count; ++i) {
        if (cancel && cancel->load())
            return false;
        const int contents = pdf.reserve(), page = pdf.reserve();
        std::string data = content.page(spool.page(i), i);
        if (i > 0 && !writePage(i - 1, previousContents, previousPage))
            return false;
        deflater.start(std::move(data));
        previousContents = contents;
        previousPage = page;
    }
    if (count > 0 && !writePage(count - 1, previousContents, previousPage))
        return false;

    QByteArray fontList;
    for (const auto &font : fonts) {
        font->id = pdf.reserve();
        font->writeInto(pdf);
        fontList.append(" /" + font->name() + ' ');
        putInt(fontList, font->id);
        fontList.append(" 0 R");
    }
    pdf.object(resources, "<< /Font <<" + fontList + " >> /ProcSet [/PDF /Text] >>");

    QByteArray tree("<< /Type /Pages /Count ");
    putInt(tree, count);
    tree.append(" /Kids [");
    for (int id : kids) {
        tree.append(' ');
        putInt(tree, id);
        tree.append(" 0 R");
    }
    tree.append(" ] >>");
    pdf.object(pages, tree);
    const int outline = writeOutline(pdf, spool, kids, media.height());
    QByteArray root("<< /Type /Catalog /Pages ");
    putInt(root, pages);
    root.append(" 0 R");
    if (outline > 0) {
        root.append(" /Outlines ");
        putInt(root, outline);
        root.append(" 0 R /PageMode /UseOutlines");
    }
    if (!origin.isEmpty()) {
        // a name tree's keys are byte strings, the plain name of the file
        root.append(" /Names << /EmbeddedFiles << /Names [(");
        root.append(ReportOrigin::attachmentName().toLatin1() + ')');
        root.append(' ');
        putInt(root, attach(pdf, origin));
        root.append(" 0 R] >> >>");
    }
    root.append(" >>");
    pdf.object(catalog, root);

    const int info = pdf.reserve();
    QByteArray about("<< /Title " + textString(title) +
                     " /Creator (suite-host) /Producer (suite-host) /CreationDate " +
                     pdfDate(origin.isEmpty() || !origin.emittedAt.isValid()
                                 ? QDateTime::currentDateTimeUtc()
                                 : origin.emittedAt));
    if (!origin.isEmpty()) {
        about.append(" /Subject " + textString(origin.description()));
        about.append(" /Module " + textString(origin.module));
        about.append(" /Report " + textString(origin.report));
        about.append(" /Definition " + textString(origin.definition));
    }
    about.append(" >>");
    pdf.object(info, about);
    pdf.finish(catalog, info);
    return true;
}

} // namespace pdfpages
