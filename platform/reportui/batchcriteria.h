#pragma once

#include "platform/core/sysutils.h"
#include "platform/reportui/reportui_global.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QVariantMap>

class TfrmDadosGerRel;

// A criteria file entry the screen cannot take. Key names the entry; an empty message
// means the screen itself refused it and showed why.
class SUITE_REPORTUI_EXPORT ECriteria : public Exception
{
public:
    ECriteria(const QString &key, const QString &message);
    ~ECriteria() override;

    const QString &Key() const { return m_key; }

private:
    QString m_key;
};

using TCriteria = QList<QPair<QString, QJsonValue>>;

// The choices as a criteria file: one key a line, in the screen's order (--print-criteria,
// and what PDF and XLSX reports carry).
SUITE_REPORTUI_EXPORT QByteArray CriteriaText(const TCriteria &criteria);

// A criteria file's values by key, as its JSON gives them: a text as QString, a number as
// double, true and false as bool, null as a null std::nullptr_t, a list of texts as
// QStringList, any other list as QVariantList, an object as QVariantMap. A list of every
// supplier stays one list of texts: no JSON value is made per code.
using TCriteriaValues = QVariantMap;
// A JSON value in those terms.
SUITE_REPORTUI_EXPORT QVariant CriteriaValueOf(const QJsonValue &json);

// A criteria file read strictly: one JSON object (RFC 8259 in UTF-8, a byte-order mark at the
// start at most, no key twice, nothing after the object) whose values are texts, numbers,
// true, false, null or lists of those, at most MaxBytes long. What its keys and values mean is
// the screen's to check (TBatchCriteria::Check); this keeps where each key stands, so that
// every refusal can point at it.
class SUITE_REPORTUI_EXPORT TCriteriaText
{
public:
    static constexpr qint64 MaxBytes = 64 * 1024 * 1024;

    // Throws Exception with a message that names the file and, for a fault of its text, the
    // line, the column and the key.
    static TCriteriaText Read(const QString &file);
    // The same from the text of a file of that name.
    static TCriteriaText FromText(const QString &file, QByteArrayView text);

    const QString &File() const { return m_file; }
    const TCriteriaValues &Values() const { return m_values; }
    // The same values with no places: for criteria a report carries, which nobody reads as a
    // file of lines.
    TCriteriaText WithoutPlaces() const;
    // A refusal of the entry key, pointing at the place of its name:
    // "FILE, linha L, coluna C: "key": message"; "FILE: message" for no key.
    QString Fault(const QString &key, const QString &message) const;

private:
    QString m_file;
    TCriteriaValues m_values;
    QHash<QString, QPair<int, int>> m_places; // line and column of each key
};

// The screen's own half of an unattended report run: a report screen's choices in the terms
// of a criteria file, a JSON object. A module offers one through its export
// GetBatchCriteria, next to IniProc; the host does the rest with the screen's own buttons.
class SUITE_REPORTUI_EXPORT TBatchCriteria
{
public:
    virtual ~TBatchCriteria();

    // The choices the screen holds, every key in the screen's order: the defaults on a
    // screen that has just opened.
    virtual TCriteria Read(TfrmDadosGerRel *screen) const = 0;
    // Refuses an unknown key or a value of the wrong form (ECriteria), without a screen.
    virtual void Check(const TCriteriaValues &criteria) const = 0;
    // Sets the screen's controls from a criteria object holding every key, as a user would
    // (the current interaction must be a vcl::ScriptedInteraction, which answers the
    // pickers). A code its lookup lacks or a value the screen refuses on leaving a control
    // raises ECriteria; any other failure goes on.
    virtual void Apply(TfrmDadosGerRel *screen, const TCriteriaValues &criteria) const = 0;
};

// The module export the host resolves by this name.
using TGetBatchCriteria = const TBatchCriteria *(*)();
inline constexpr const char *GetBatchCriteriaName = "GetBatchCriteria";
