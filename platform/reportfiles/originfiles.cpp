// A report file's origin read back: the PDF's attachment through poppler, the XLSX package
// through libzip and its parts through Qt's XML reader. The readers and their libraries are
// opened only when a report file is read back (platform/reportui/originreader.cpp).
#include "platform/reportfiles/reportfiles_global.h"

#include "platform/core/sysutils.h"
#include "platform/report/reportorigin.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>

#include <poppler-document.h>
#include <poppler-embedded-file.h>
#include <poppler-global.h>
#include <zip.h>

#include <memory>
#include <mutex>
#include <utility>

namespace {

// No part of a report's origin comes near this; a part beyond it is not ours.
constexpr qint64 kMaxPart = 256LL * 1024 * 1024;

// Throws the message as "FILE: why". As it never returns, the code after a failed check may rely
// on what was checked, such as a non-null document or archive handle.
[[noreturn]] void refuse(const QString &file, const QString &why)
{
    throw Exception(QStringLiteral("%1: %2").arg(file, why));
}

// Only builds the text. The caller hands it to refuse(), so that a report without criteria reads
// differently from a damaged one.
QString noCriteria(const QString &where)
{
    return QStringLiteral("não traz os critérios com que foi emitido (%1)").arg(where);
}

// A file name as the PDF holds it: a text string, UTF-16 after its byte-order mark or
// single bytes.
QString nameOf(const std::string &bytes)
{
    // The bytes FE FF are the byte-order mark, high byte first. FE FF 00 41 gives "A": the loop
    // starts at byte 2 and joins 00 and 41 into one unit.
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
        QString name;
        // An odd byte left at the end forms no unit and is dropped. The uchar casts keep bytes
        // from 80 up from being sign-extended where char is signed.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            name.append(QChar(char16_t((uchar(bytes[i]) << 8) | uchar(bytes[i + 1]))));
        return name;
    }
    // Latin-1 maps each byte to the character of the same number, so no byte fails to convert.
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// Goes through UTF-8 with an explicit size, since the byte array need not end in a zero. The
// result is trimmed, so a value of blanks alone counts as empty.
QString fromUstring(const poppler::ustring &text)
{
    const poppler::byte_array utf8 = text.to_utf8();
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).trimmed();
}

// Checks from the outside in: the file's tail, whether poppler can open it, the password, the
// attachment, and last the attachment's size and checksum. Nothing is returned unless all of them
// pass.
ReportOrigin readPdf(const QString &file)
{
    // A file written whole ends in its end-of-file marker; one cut short does not, even when
    // the reader below could still make something of it.
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            refuse(file, QStringLiteral("não foi possível ler: %1").arg(f.errorString()));
        // Looks at the last 1024 bytes only: a file of 5000 bytes is read from 3976, one of 600
        // from its start, as a negative offset is raised to 0.
        f.seek(qMax<qint64>(0, f.size() - 1024));
        if (!f.read(1024).contains("%%EOF"))
            refuse(file, QStringLiteral("o PDF está incompleto (o arquivo foi cortado)"));
    }
    // poppler's own complaints about a damaged file would reach a scheduler's mail.
    static std::once_flag quiet;
    // The error function belongs to the whole process, not to one document, so it is set once,
    // before the first load, even when several threads read reports.
    std::call_once(quiet, [] {
        poppler::set_debug_error_function([](const std::string &, void *) {}, nullptr);
    });

    // The document owns the embedded files it hands out, so it must live until the attachment's
    // data has been copied.
    const std::unique_ptr<poppler::document> pdf(
        poppler::document::load_from_file(QFile::encodeName(file).toStdString()));
    if (!pdf)
        refuse(file, QStringLiteral("não é um PDF legível"));
    // A document that needs a password still loads as an object, so the null check above does not
    // catch it.
    if (pdf->is_locked())
        refuse(file, QStringLiteral("o PDF é protegido por senha"));
    const QString name = ReportOrigin::attachmentName();
    const poppler::embedded_file *attached = nullptr;
    // Goes through all attachments without stopping, so the last valid one of that name wins.
    for (const poppler::embedded_file *f : pdf->embedded_files())
        if (f && f->is_valid() && nameOf(f->name()) == name)
            attached = f;
    if (!attached)
        refuse(file, noCriteria(QStringLiteral("não há o anexo %1").arg(name)));

    ReportOrigin origin;
    const poppler::byte_array data = attached->data();
    origin.criteria = QByteArray(data.data(), qsizetype(data.size()));
    const poppler::byte_array sum = attached->checksum();
    const QByteArray md5 = QCryptographicHash::hash(origin.criteria, QCryptographicHash::Md5);
    // Size and checksum are compared only when the PDF records them: a negative size or an empty
    // checksum skips its half of the test. The checksum is compared as raw digest bytes, not as
    // hexadecimal text.
    if ((attached->size() >= 0 && attached->size() != origin.criteria.size()) ||
        (!sum.empty() && QByteArray(sum.data(), qsizetype(sum.size())) != md5))
        refuse(file, QStringLiteral("o anexo %1 está danificado").arg(name));
    // These come from the document's information entries, not from the attachment. An empty module
    // is refused later, by suiteReadReportOrigin().
    origin.module = fromUstring(pdf->info_key("Module"));
    origin.report = fromUstring(pdf->info_key("Report"));
    origin.definition = fromUstring(pdf->info_key("Definition"));
    // A missing or unreadable date comes back as no positive time, and emittedAt then keeps its
    // default.
    if (const time_t when = pdf->info_date_t("CreationDate"); when > 0)
        origin.emittedAt = QDateTime::fromSecsSinceEpoch(qint64(when));
    return origin;
}

// One XLSX package open for reading its parts.
class Package
{
public:
    // The archive is opened read-only, with libzip's additional consistency checks, so that a
    // damaged directory is found here and not while a part is read. When this refuses, no handle
    // exists and the destructor does not run.
    explicit Package(const QString &file) : m_file(file)
    {
        int error = 0;
        m_zip = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
        // Only "not a zip" and "inconsistent" speak of damage. Other errors, such as a file that
        // cannot be opened, get the general message.
        if (!m_zip)
            refuse(file, error == ZIP_ER_NOZIP || error == ZIP_ER_INCONS
                             ? QStringLiteral("a pasta de trabalho XLSX está incompleta ou "
                                              "danificada")
                             : QStringLiteral("não foi possível ler a pasta de trabalho XLSX"));
    }
    // Discarding closes the archive without writing anything back.
    ~Package() { zip_discard(m_zip); }
    // The handle has one owner; a copy would discard it a second time.
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;

    bool has(const QString &part) const
    {
        // The lookup gives -1 for an absent name. With no flags set it compares the full path,
        // upper and lower case apart.
        return zip_name_locate(m_zip, part.toUtf8().constData(), 0) >= 0;
    }
    QByteArray part(const QString &name) const
    {
        // Reads a part whole or refuses: the size comes from the directory, is held against the
        // limit before memory is taken, and must then match what is read.
        const QByteArray path = name.toUtf8();
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip marks which fields it filled in, so the size may be used only when its bit is
        // set.
        if (zip_stat(m_zip, path.constData(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            refuse(m_file, QStringLiteral("falta a parte %1 da pasta de trabalho").arg(name));
        if (stat.size > zip_uint64_t(kMaxPart))
            refuse(m_file, QStringLiteral("a parte %1 é grande demais").arg(name));
        zip_file_t *in = zip_fopen(m_zip, path.constData(), 0);
        if (!in)
            refuse(m_file, QStringLiteral("não foi possível ler a parte %1").arg(name));
        // The buffer starts without defined contents. It is returned only after the read has
        // filled all of it.
        QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
        const zip_int64_t got = zip_fread(in, bytes.data(), stat.size);
        zip_fclose(in);
        // The negative error result is tested first, because the cast would turn it into a huge
        // unsigned number.
        if (got < 0 || zip_uint64_t(got) != stat.size)
            refuse(m_file, QStringLiteral("a parte %1 está danificada").arg(name));
        return bytes;
    }

private:
    QString m_file;
    zip_t *m_zip = nullptr;
};

// The text of an inline or shared string, the reader on its element: its <t> runs joined,
// phonetic guides left out.
QString textOf(QXmlStreamReader &xml)
{
    QString text;
    // Depth counts the open elements, the caller's own being 1, and the loop ends with that
    // element's end tag. In <is><r><t>ab</t></r><t>c</t></is> depth goes 1, 2, 1, 0 and the text
    // is "abc". Broken XML ends it through atEnd().
    for (int depth = 1; depth > 0 && !xml.atEnd();) {
        xml.readNext();
        // Reading a <t> or skipping an <rPh> also consumes its end tag, so these two leave depth
        // alone.
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("t"))
                text += xml.readElementText();
            else if (xml.name() == QLatin1String("rPh"))
                xml.skipCurrentElement();
            else
                ++depth;
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    return text;
}

QStringList sharedStrings(const Package &package)
{
    // Cells refer to these strings by position, so each <si> adds one entry, even an empty one. A
    // package without the part gives an empty list, as when all texts stand inline in their cells.
    QStringList strings;
    if (!package.has(QStringLiteral("xl/sharedStrings.xml")))
        return strings;
    QXmlStreamReader xml(package.part(QStringLiteral("xl/sharedStrings.xml")));
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("si"))
            strings << textOf(xml);
    return strings;
}

// The part of the sheet of that name, as the workbook and its relationships tell.
QString sheetPart(const Package &package, const QString &sheet)
{
    QString id;
    QXmlStreamReader book(package.part(QStringLiteral("xl/workbook.xml")));
    // The sheet's relationship id is an attribute with a namespace prefix, as in r:id="rId3".
    // Comparing the local name "id" finds it whatever the prefix, and does not match sheetId.
    while (!book.atEnd())
        if (book.readNext() == QXmlStreamReader::StartElement &&
            book.name() == QLatin1String("sheet") &&
            book.attributes().value(QLatin1String("name")) == sheet)
            for (const QXmlStreamAttribute &a : book.attributes())
                if (a.name() == QLatin1String("id"))
                    id = a.value().toString();
    // An empty result means no such sheet, and so does a missing relationship below; readXlsx()
    // tells both as missing criteria.
    if (id.isEmpty())
        return QString();
    QXmlStreamReader rels(package.part(QStringLiteral("xl/_rels/workbook.xml.rels")));
    while (!rels.atEnd())
        if (rels.readNext() == QXmlStreamReader::StartElement &&
            rels.name() == QLatin1String("Relationship") &&
            rels.attributes().value(QLatin1String("Id")) == id) {
            const QString target = rels.attributes().value(QLatin1String("Target")).toString();
            // A target with a leading slash counts from the package's root, others from xl/. Both
            // "/xl/worksheets/sheet3.xml" and "worksheets/sheet3.xml" give
            // "xl/worksheets/sheet3.xml", without the slash that zip names lack.
            return target.startsWith(QLatin1Char('/')) ? target.mid(1)
                                                       : QStringLiteral("xl/") + target;
        }
    return QString();
}

// The column of a cell reference ("B7" is 1), or of the cell's place in its row when it has
// none.
int columnOf(QStringView ref, int place)
{
    if (ref.isEmpty())
        return place;
    // Letters are digits 1 to 26 in base 26. "AB12" gives 1, then 1 * 26 + 2 = 28, and less one
    // the column 27, counted from 0.
    int column = 0;
    for (const QChar c : ref) {
        if (!c.isLetter())
            break;
        column = column * 26 + (c.toUpper().unicode() - 'A' + 1);
    }
    // A reference that starts with no letter gives -1, which firstColumns() takes for neither
    // column.
    return column - 1;
}

// The texts of a sheet's first two columns, row by row; throws Exception for a part that is
// no well-formed XML.
QList<QPair<QString, QString>> firstColumns(const Package &package, const QString &part)
{
    // Loaded before the sheet, since a cell may hold just an index into this list.
    const QStringList shared = sharedStrings(package);
    QList<QPair<QString, QString>> rows;
    QXmlStreamReader xml(package.part(part));
    int place = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("row")) {
            // Each row element adds a pair, so a row without cells stays as two empty texts.
            rows.append(QPair<QString, QString>());
            place = 0;
            continue;
        }
        // A cell outside any row is passed over, which keeps rows.last() below valid.
        if (xml.name() != QLatin1String("c") || rows.isEmpty())
            continue;
        // The place advances for each cell, also for those with a reference of their own, so a
        // later cell without one is counted by its position in the row.
        const int column = columnOf(xml.attributes().value(QLatin1String("r")), place++);
        const bool isShared = xml.attributes().value(QLatin1String("t")) == QLatin1String("s");
        QString text;
        // Visits the cell's children up to its end tag, so each branch has to consume its child
        // whole. A shared index outside the list gives an empty text.
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("is"))
                text = textOf(xml);
            else if (xml.name() == QLatin1String("v"))
                text =
                    isShared ? shared.value(xml.readElementText().toInt()) : xml.readElementText();
            else
                xml.skipCurrentElement();
        }
        if (column == 0)
            rows.last().first = text;
        else if (column == 1)
            rows.last().second = text;
    }
    // The loop also ends at an XML error. Without this check a sheet cut short would pass with the
    // rows read so far.
    if (xml.hasError())
        throw Exception(xml.errorString());
    return rows;
}

QHash<QString, QString> customProperties(const Package &package)
{
    QHash<QString, QString> properties;
    if (!package.has(QStringLiteral("docProps/custom.xml")))
        return properties;
    QXmlStreamReader xml(package.part(QStringLiteral("docProps/custom.xml")));
    // Carries the name from a property element to the value element inside it: <property
    // name="Module"> followed by <vt:lpwstr>X</vt:lpwstr> stores X under Module.
    QString name;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // Taking the name out with the value leaves it empty, so a further element before the next
        // property stores nothing.
        if (xml.name() == QLatin1String("property"))
            name = xml.attributes().value(QLatin1String("name")).toString();
        else if (!name.isEmpty())
            properties.insert(std::exchange(name, QString()), xml.readElementText().trimmed());
    }
    return properties;
}

ReportOrigin readXlsx(const QString &file)
{
    const Package package(file);
    // Other kinds of file are zip archives too; the workbook part tells a spreadsheet from them.
    if (!package.has(QStringLiteral("xl/workbook.xml")))
        refuse(file, QStringLiteral("não é uma pasta de trabalho XLSX"));
    const QString sheet = ReportOrigin::sheetName();
    const QString part = sheetPart(package, sheet);
    if (part.isEmpty())
        refuse(file, noCriteria(QStringLiteral("não há a planilha \"%1\"").arg(sheet)));
    ReportOrigin origin;
    QString criteria;
    QList<QPair<QString, QString>> rows;
    // A refusal by Package::part() is an Exception as well, so it is also reported as damage to
    // this sheet.
    try {
        rows = firstColumns(package, part);
    } catch (const Exception &e) {
        refuse(file,
               QStringLiteral("a planilha \"%1\" está danificada: %2").arg(sheet, e.Message()));
    }
    // The criteria may be spread over several rows with the same label, as Excel allows a cell
    // 32,767 characters at most. The pieces are joined in row order with nothing between them.
    for (const auto &[label, value] : std::as_const(rows))
        if (label == ReportOrigin::attachmentName())
            criteria += value;
    if (criteria.isEmpty())
        refuse(file, noCriteria(QStringLiteral("a planilha \"%1\" não tem %2")
                                    .arg(sheet, ReportOrigin::attachmentName())));
    origin.criteria = criteria.toUtf8();
    // An absent property gives an empty text, and an absent or unreadable EmittedAt an invalid
    // date; neither is refused here.
    const QHash<QString, QString> properties = customProperties(package);
    origin.module = properties.value(QStringLiteral("Module"));
    origin.report = properties.value(QStringLiteral("Report"));
    origin.definition = properties.value(QStringLiteral("Definition"));
    origin.emittedAt =
        QDateTime::fromString(properties.value(QStringLiteral("EmittedAt")), Qt::ISODate);
    return origin;
}

} // namespace

// What readReportOrigin() calls, by this name; throws Exception.
extern "C" SUITE_REPORTFILES_EXPORT void suiteReadReportOrigin(const QString &file,
                                                               ReportOrigin *out)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        refuse(file, QStringLiteral("não foi possível ler: %1").arg(f.errorString()));
    // The kind is told by the content, not by the file's extension. Five bytes hold the whole PDF
    // mark; the zip mark takes four, hence startsWith() for it.
    const QByteArray magic = f.read(5);
    f.close();
    // Filled locally and moved to the caller's object as the last step, so a refusal leaves *out
    // as it was.
    ReportOrigin origin;
    if (magic == "%PDF-")
        origin = readPdf(file);
    else if (magic.startsWith("PK\x03\x04"))
        origin = readXlsx(file);
    else
        refuse(file, QStringLiteral("não é um relatório PDF nem XLSX"));
    // Applies to both kinds of file: criteria are of use only with the screen they belong to.
    if (origin.module.isEmpty())
        refuse(file, QStringLiteral("não diz de que tela são os critérios que traz"));
    *out = std::move(origin);
}
