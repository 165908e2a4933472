/*
 * Turns an errno value into Portuguese text by using the C library's English message as the key
 * into its compiled translation catalogue. The catalogue is read once, on the first lookup, and
 * kept for the life of the process; where it has no entry, the English text is returned.
 */
#include "platform/core/systemerror.h"

#include <QFile>
#include <QHash>

#include <cstring>

namespace systemerror {

namespace {

// The translations of a GNU message catalogue (.mo): a table of original strings and one of
// their translations, each entry a length and an offset.
QHash<QByteArray, QString> readCatalogue(const QString &file)
{
    QHash<QByteArray, QString> messages;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return messages;
    const QByteArray mo = f.readAll();
    // An offset outside the file reads as 0, so a file too short for a magic number fails the
    // check below.
    const auto word = [&mo](qsizetype at, bool swap) -> quint32 {
        if (at < 0 || at + 4 > mo.size())
            return 0;
        quint32 v;
        std::memcpy(&v, mo.constData() + at, 4);
        return swap ? __builtin_bswap32(v) : v;
    };
    const quint32 magic = word(0, false);
    // The magic number read backwards means the file was built in the other byte order, and every
    // later word needs swapping.
    const bool swap = magic == 0xde120495;
    if (magic != 0x950412de && !swap)
        return messages;
    const quint32 count = word(8, swap);
    const quint32 originals = word(12, swap);
    const quint32 translations = word(16, swap);
    for (quint32 i = 0; i < count; ++i) {
        const quint32 oLength = word(originals + 8 * qsizetype(i), swap);
        const quint32 oAt = word(originals + 8 * qsizetype(i) + 4, swap);
        const quint32 tLength = word(translations + 8 * qsizetype(i), swap);
        const quint32 tAt = word(translations + 8 * qsizetype(i) + 4, swap);
        // Widened before adding: in 32 bits, offset 0xFFFFFFFF plus length 2 would wrap to 1 and
        // pass. One bad entry discards the whole catalogue.
        if (qsizetype(oAt) + oLength > mo.size() || qsizetype(tAt) + tLength > mo.size())
            return {};
        messages.insert(QByteArray(mo.constData() + oAt, oLength),
                        QString::fromUtf8(mo.constData() + tAt, tLength));
    }
    return messages;
}

const QHash<QByteArray, QString> &catalogue()
{
    // An empty result is kept as well, so a missing catalogue is not looked for again.
    static const QHash<QByteArray, QString> messages = [] {
        for (const char *language : {"pt_BR", "pt"}) {
            const QHash<QByteArray, QString> m =
                readCatalogue(QStringLiteral("/usr/share/locale/%1/LC_MESSAGES/libc.mo")
                                  .arg(QLatin1String(language)));
            if (!m.isEmpty())
                return m;
        }
        return QHash<QByteArray, QString>();
    }();
    return messages;
}

} // namespace

QString text(int errnum)
{
    // The catalogue's key: the English text, whatever language the process speaks.
    const char *english = strerrordesc_np(errnum);
    if (!english)
        return QStringLiteral("erro %1 do sistema").arg(errnum);
    const QString translated = catalogue().value(QByteArray(english));
    return translated.isEmpty() ? QString::fromUtf8(english) : translated;
}

} // namespace systemerror
