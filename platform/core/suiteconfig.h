#pragma once

#include "platform/core/core_global.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

// The suite configuration: one INI file for every program of an installation. Relative
// paths in it are taken from the folder of the file.
class SUITE_CORE_EXPORT SuiteConfig
{
public:
    static SuiteConfig &instance();

    // Reads the file at path; throws Exception when it cannot be read or when a line of it
    // holds a password (password=), naming the line.
    void load(const QString &path);
    // The file named by the host's --config, else the one in the user's configuration folder.
    static QString defaultPath();
    QString path() const { return m_path; }
    bool isLoaded() const { return m_settings != nullptr; }

    QString value(const QString &key, const QString &fallback = QString()) const;
    int intValue(const QString &key, int fallback) const;
    bool boolValue(const QString &key, bool fallback) const;
    // A list setting: items apart by commas or blanks.
    QStringList listValue(const QString &key) const;
    // A path setting made absolute against the folder of the file.
    QString pathValue(const QString &key, const QString &fallback = QString()) const;

private:
    void ensureLoaded() const;

    QString m_path;
    std::unique_ptr<QSettings> m_settings;
};
