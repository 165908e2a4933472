#pragma once

#include "platform/db/db_global.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

// A named parameter of a query. Text given to it is never Null, even when empty; only
// Clear makes it Null.
class SUITE_DB_EXPORT TParam
{
public:
    explicit TParam(const QString &name);

    const QString &Name() const { return m_name; }
    QVariant AsVariant() const { return m_value; }
    void SetAsVariant(const QVariant &value);
    QString AsString() const;
    void SetAsString(const QString &value);
    bool IsNull() const;
    void Clear();
    // Whether anything set a value since the parameter was made.
    bool Assigned() const { return m_assigned; }

private:
    QString m_name;
    QVariant m_value;
    bool m_assigned = false;
};

// The parameters of a query, found by name without regard to letter case.
class SUITE_DB_EXPORT TParams
{
public:
    TParams();
    ~TParams();
    TParams(const TParams &) = delete;
    TParams &operator=(const TParams &) = delete;

    // The parameter of that name; throws Exception when there is none.
    TParam *ParamByName(const QString &name) const;
    TParam *FindParam(const QString &name) const;
    // Adds a parameter, or returns the one of that name.
    TParam *CreateParam(const QString &name);
    int Count() const { return int(m_params.size()); }
    TParam *Items(int index) const { return m_params.at(index).get(); }
    QStringList Names() const;
    void Clear() { m_params.clear(); }

    // Fills the list from the ":NAME" placeholders of an SQL text, in order of first use.
    void ParseSQL(const QString &sql);
    static QStringList namesInSql(const QString &sql);

    // A ":NAME" placeholder where it stands in a text: quoted text, comments and "::" casts
    // hold none.
    struct Placeholder
    {
        qsizetype start; // at the colon
        qsizetype length;
        QString name;
    };
    static QList<Placeholder> placeholdersInSql(const QString &sql);

private:
    std::vector<std::unique_ptr<TParam>> m_params;
};
