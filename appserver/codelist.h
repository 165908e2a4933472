#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

// A code list of the suite's screens: "T" for all, an empty text for none picked, else the
// codes between underscores ("_001_003_"). The codes are views into the list's text, so a
// list of a million codes costs no text per code until codes() is asked for.
class CodeList
{
public:
    static CodeList parse(const QString &text);
    // The same for a method's argument: a list of more than maxCodes codes is refused with
    // a JSON-RPC error that names the argument (what: "The region code list").
    static CodeList parse(const QString &text, const QString &what, qsizetype maxCodes);
    // Codes in the text, repeats included.
    static qsizetype count(QStringView text);

    bool isAll() const { return m_all; }
    // Distinct codes, blank segments dropped.
    qsizetype size() const { return qsizetype(m_codes.size()); }
    bool isEmpty() const { return m_codes.empty(); }
    bool contains(QStringView code) const;
    // The distinct codes in ascending order.
    QStringList codes() const;
    // The list as the server hands it back: "T", "", or the sorted codes joined by "_".
    QString normalized() const;

private:
    QString m_text;
    bool m_all = false;
    bool m_normal = false; // the text is its normalized form already
    std::vector<QStringView> m_codes;
};
