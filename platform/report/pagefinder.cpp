/*
 * Searches the texts of a laid-out page in folded form and turns the matches back into rectangles.
 * fold() keeps, beside the folded bytes, the character each came from; find() matches on the
 * bytes, goes back to characters through that map, and measures the text before and up to the end
 * of the match.
 */
#include "platform/report/pagefinder.h"

#include "platform/core/textfold.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A text folded as textfold folds it, with the character each folded byte comes from.
struct Folded
{
    QByteArray bytes;
    std::vector<qsizetype> from; // per byte; one more at the end, the text's length
};

void fold(const QString &text, Folded &out)
{
    out.bytes.clear();
    out.from.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The needle goes through textfold::fold() while ASCII takes this short cut, so both must
        // fold ASCII alike.
        if (c < 0x80) {
            out.bytes.append(char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
            out.from.push_back(i);
            continue;
        }
        // A surrogate pair is folded as one character, and its bytes point at its first half.
        const qsizetype length =
            QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        const QByteArray folded = textfold::fold(text.mid(i, length));
        out.bytes.append(folded);
        out.from.insert(out.from.end(), size_t(folded.size()), i);
        i += length - 1;
    }
    out.from.push_back(text.size());
}

} // namespace

// One pixel per point makes the measured widths come out in points.
PageFinder::PageFinder(const PageSpool &spool) : m_spool(spool), m_glyphs(spool, 1.0) {}

QList<QRectF> PageFinder::find(const LaidOutPage &page, const QString &text)
{
    QList<QRectF> found;
    const QByteArray needle = textfold::fold(text);
    if (needle.isEmpty())
        return found;
    Folded folded;
    for (const LaidOutPage::Text &t : page.texts) {
        fold(t.text, folded);
        qsizetype at = folded.bytes.indexOf(needle);
        if (at < 0)
            continue;
        const double width = m_glyphs.width(t.font, t.scale, t.text);
        // The same alignment rule as PageGlyphs::draw(); if they differed, the rectangles would
        // stand beside the drawn text.
        double left = t.rect.left();
        if (t.flags & Qt::AlignRight)
            left = t.rect.right() - width;
        else if (t.flags & Qt::AlignHCenter)
            left = t.rect.left() + (t.rect.width() - width) / 2;
        // The search goes on after the match, so "aa" is found twice in "aaaa", at 0 and 2.
        for (; at >= 0; at = folded.bytes.indexOf(needle, at + needle.size())) {
            const qsizetype first = folded.from[size_t(at)];
            const qsizetype last = folded.from[size_t(at + needle.size() - 1)];
            const qsizetype end = last + (t.text[last].isHighSurrogate() ? 2 : 1);
            const double x1 = left + m_glyphs.width(t.font, t.scale, t.text.left(first));
            const double x2 = left + m_glyphs.width(t.font, t.scale, t.text.left(end));
            found.append(QRectF(x1, t.rect.top(), x2 - x1, t.rect.height()));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const QRectF &a, const QRectF &b) {
        if (std::abs(a.top() - b.top()) > 0.5)
            return a.top() < b.top();
        return a.left() < b.left();
    });
    return found;
}
