#pragma once

#include "platform/lib/lib_global.h"

#include <QObject>
#include <QStringList>

// A message catalogue: lines of key, "|" and text, looked up by key without regard to
// letter case (blanks and accented letters count).
class SUITE_LIB_EXPORT TMessages : public QObject
{
    Q_OBJECT

public:
    explicit TMessages(QObject *owner = nullptr);

    const QStringList &Messages() const { return m_lines; }
    void SetMessages(const QStringList &lines) { m_lines = lines; }
    // Replaces the lines with those of a UTF-8 text file or resource, one line each.
    void LoadFrom(const QString &path);

    // The text of the first line whose key matches; throws Exception for an unknown key.
    QString Msg(const QString &key) const;
    bool Contains(const QString &key) const;

private:
    const QString *find(const QString &key, QString *text) const;

    QStringList m_lines;
};
