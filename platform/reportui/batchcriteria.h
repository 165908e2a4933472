#pragma once

#include "platform/core/sysutils.h"
#include "platform/reportui/reportui_global.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>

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
    virtual void Check(const QJsonObject &criteria) const = 0;
    // Sets the screen's controls from a criteria object holding every key, as a user would
    // (the current interaction must be a vcl::ScriptedInteraction, which answers the
    // pickers). A code its lookup lacks or a value the screen refuses on leaving a control
    // raises ECriteria; any other failure goes on.
    virtual void Apply(TfrmDadosGerRel *screen, const QJsonObject &criteria) const = 0;
};

// The module export the host resolves by this name.
using TGetBatchCriteria = const TBatchCriteria *(*)();
inline constexpr const char *GetBatchCriteriaName = "GetBatchCriteria";
