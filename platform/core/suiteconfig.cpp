#include "platform/core/suiteconfig.h"

#include "platform/core/sysutils.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

SuiteConfig &SuiteConfig::instance()
{
    static SuiteConfig config;
    return config;
}

QString SuiteConfig::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("qpa-suite/suite.ini"));
}

void SuiteConfig::load(const QString &path)
{
    QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        throw Exception(
            QStringLiteral("Não foi possível ler a configuração da suíte %1").arg(path));
    m_path = info.absoluteFilePath();
    m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    if (m_settings->status() != QSettings::NoError)
        throw Exception(
            QStringLiteral("A configuração da suíte %1 não é um arquivo INI válido").arg(path));
}

void SuiteConfig::ensureLoaded() const
{
    if (!m_settings)
        const_cast<SuiteConfig *>(this)->load(defaultPath());
}

QString SuiteConfig::value(const QString &key, const QString &fallback) const
{
    ensureLoaded();
    return m_settings->value(key, fallback).toString();
}

int SuiteConfig::intValue(const QString &key, int fallback) const
{
    ensureLoaded();
    bool ok = false;
    const int v = m_settings->value(key).toInt(&ok);
    return ok ? v : fallback;
}

bool SuiteConfig::boolValue(const QString &key, bool fallback) const
{
    ensureLoaded();
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return fallback;
    const QString s = v.toString().trimmed().toLower();
    return s == QLatin1String("1") || s == QLatin1String("true") || s == QLatin1String("yes") ||
           s == QLatin1String("s") || s == QLatin1String("sim");
}

QString SuiteConfig::pathValue(const QString &key, const QString &fallback) const
{
    const QString v = value(key, fallback);
    if (v.isEmpty())
        return v;
    return QDir::cleanPath(QFileInfo(m_path).absoluteDir().absoluteFilePath(v));
}
