#pragma once

#include <QString>
#include <QStringList>

// A code list of the suite's screens: "T" for all, an empty text for none picked, else the
// codes between underscores ("_001_003_").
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
    // Distinct codes in ascending order; blank segments are dropped.
    const QStringList &codes() const { return m_codes; }
    // The list as the server hands it back: "T", "", or the sorted codes joined by "_".
    QString normalized() const;

private:
    bool m_all = false;
    QStringList m_codes;
};
