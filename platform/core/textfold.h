#pragma once

#include "platform/core/core_global.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

// Text compared the way a user searches: letter case and the accents of Portuguese (and the
// rest of Latin-1 and Latin Extended-A) aside, so "joao" finds "João".
namespace textfold {

// The folded UTF-8 of a text: lower case, accents dropped, "ß" as "ss"; other characters
// kept as they are.
SUITE_CORE_EXPORT QByteArray fold(QByteArrayView utf8);
SUITE_CORE_EXPORT QByteArray fold(const QString &text);

// Whether the text holds a needle that fold() made. An empty needle is in every text.
SUITE_CORE_EXPORT bool contains(QByteArrayView utf8, QByteArrayView foldedNeedle);

// Orders two texts by their folded forms, then by their bytes: <0, 0 or >0.
SUITE_CORE_EXPORT int compare(QByteArrayView a, QByteArrayView b);

// The rows, in order, for which matches(row) holds: among the rows of a narrower view when
// one is given (a longer search text is only in rows that held the shorter), else all.
template <class Matches>
std::vector<int> matchingRows(int rows, const std::vector<int> *narrowFrom, Matches matches)
{
    std::vector<int> view;
    if (narrowFrom) {
        view.reserve(narrowFrom->size());
        for (int row : *narrowFrom)
            if (matches(row))
                view.push_back(row);
    } else {
        for (int row = 0; row < rows; ++row)
            if (matches(row))
                view.push_back(row);
    }
    return view;
}

} // namespace textfold
