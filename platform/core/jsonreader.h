#pragma once

#include "platform/core/core_global.h"
#include "platform/core/sysutils.h"

#include <QByteArrayView>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <vector>

// A refusal of a JSON text a person wrote: what is wrong, in Portuguese, where it stands
// (line and column from 1, columns in characters) and under which member it stands, as a
// path ("layout.columns[0].width"; empty at the top).
class SUITE_CORE_EXPORT EJsonText : public Exception
{
public:
    // Syntax: not JSON at all; the others are JSON this reader does not take.
    enum Fault { Syntax, RepeatedName, TooDeep };

    EJsonText(Fault fault, int line, int column, const QString &path, const QString &message);
    ~EJsonText() override;

    Fault Kind() const { return m_fault; }
    int Line() const { return m_line; }
    int Column() const { return m_column; }
    const QString &Path() const { return m_path; }

private:
    Fault m_fault;
    int m_line;
    int m_column;
    QString m_path;
};

// JSON that a person wrote (a criteria file, a report definition), read strictly and token by
// token: RFC 8259 in UTF-8, a byte-order mark allowed at the very start only, one value and
// nothing after it but blanks, no name twice in one object, no number beyond a double's range,
// and no deeper than the reader is told. Each token knows where it stands, so a reader of the
// values can say where a wrong one is; every fault of the text itself throws EJsonText there.
class SUITE_CORE_EXPORT JsonReader
{
public:
    enum Token {
        BeginObject,
        EndObject,
        BeginArray,
        EndArray,
        Name,
        String,
        Number,
        Bool,
        Null,
        End
    };

    // maxDepth: how many arrays and objects may stand inside one another.
    JsonReader(QByteArrayView text, int maxDepth);

    // The next token; End once the value is complete and only blanks follow.
    Token next();

    // Of the current token: the text of a Name or String, the value of a Number or Bool.
    const QString &text() const { return m_text; }
    double number() const { return m_number; }
    bool boolean() const { return m_bool; }
    // Where the current token starts.
    int line() const;
    int column() const;
    // The member the current token stands under; for a Name, that member itself.
    QString path() const;

    // Throws EJsonText with this message at the current token.
    [[noreturn]] void fail(const QString &message,
                           EJsonText::Fault fault = EJsonText::Syntax) const;

    // The whole value whose first token is the current one (a scalar, or BeginObject or
    // BeginArray and everything up to the matching end).
    QJsonValue readValue();

private:
    enum class State { Opened, ExpectValue, AfterValue };
    struct Frame
    {
        bool object = false;
        State state = State::Opened;
        qsizetype index = -1; // arrays: the current item
        QString name;         // objects: the current member
        QSet<QString> names;
    };

    [[noreturn]] void failAt(qsizetype offset, const QString &message,
                             EJsonText::Fault fault = EJsonText::Syntax) const;
    void skipBlanks();
    Token valueStart();
    Token readName();
    void readString();
    Token readNumber();
    Token literal(const char *word, Token token, bool value);
    QString describeAt(qsizetype offset) const;
    [[noreturn]] void failAtEnd() const;
    void place(qsizetype offset, int *line, int *column) const;

    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    int m_maxDepth;
    std::vector<Frame> m_frames;
    bool m_topRead = false;

    qsizetype m_tokenStart = 0;
    Token m_token = End;
    QString m_text;
    double m_number = 0;
    bool m_bool = false;

    // Places move forward with the tokens, so each is counted from the last one.
    mutable qsizetype m_placeOffset = 0;
    mutable int m_placeLine = 1;
    mutable int m_placeColumn = 1;
};
