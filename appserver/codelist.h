#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <string_view>
#include <vector>

// A code list of the suite's screens: "T" for all, an empty text for none picked, else the
// codes between underscores ("_001_003_"). Read in UTF-8, in place: a list already in its
// normalized form (the pickers write one) is checked in one pass and then searched in its
// text; only another list gets an index of its codes, views into the text. Codes order as
// their UTF-16 forms do (plain character order of a QString).
class CodeList
{
public:
    // The list keeps views into text, which must outlive it.
    static CodeList parse(std::string_view text);
    // The same for a method's argument: a list of more than maxCodes codes is refused with
    // a JSON-RPC error that names the argument (what: "A lista de códigos de regiões").
    static CodeList parse(std::string_view text, const QString &what, qsizetype maxCodes);
    // A list over a UTF-8 copy of its own.
    static CodeList parse(const QString &text);
    // Codes in the text, repeats included.
    static qsizetype count(std::string_view text);

    bool isAll() const { return m_all; }
    // Distinct codes, blank segments dropped.
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    bool contains(std::string_view code) const;
    bool contains(QStringView code) const;
    // The distinct codes in ascending order.
    QStringList codes() const;
    // Whether the text is its own normalized form: then it goes back as it came.
    bool isNormalized() const { return m_normal; }
    // The list as the server hands it back: "T", "", or the sorted codes joined by "_".
    QString normalized() const;

private:
    QByteArray m_owned; // the text, when the list was made from a QString
    std::string_view m_text;
    bool m_all = false;
    bool m_normal = false; // m_codes stays empty then
    qsizetype m_size = 0;
    std::vector<std::string_view> m_codes; // sorted, distinct; for a text not normalized
};
