/*
 * Serves the suite's INI settings from one shared object through typed getters. A getter called
 * before any load reads the file at defaultPath; calling load first chooses another file. Loading
 * scans the raw lines for passwords before QSettings opens the file, and failures there throw
 * Exception. Fallbacks cover missing keys, not a missing file.
 */
#include "platform/core/suiteconfig.h"

#include "platform/core/sysutils.h"

#include <QDir>
#include <QFile>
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

namespace {

// A password written in the file would be read by nobody and seen by everyone who reads the
// file: its line is named so that it can be taken out. Comments and section lines aside,
// the key "password" counts in any section, also as "section/password".
void refusePasswordLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Não foi possível ler a configuração da suíte %1").arg(path));
    int number = 0;
    while (!file.atEnd()) {
        // Counted before any line is skipped, so blank lines and comments are included and the
        // number matches what an editor shows.
        ++number;
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#') || line.startsWith('['))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        // The whole key is compared, without regard to case: "Password = x" is refused, while
        // password_env and password_file pass. The message gives the line's number and not its
        // content, which keeps the password out of it.
        const QByteArray key = line.left(equals).trimmed().toLower();
        if (key == "password" || key.endsWith("/password"))
            throw Exception(
                QStringLiteral(
                    "A configuração da suíte %1 traz uma senha na linha %2 (password=). A senha "
                    "nunca fica nesse arquivo: tire a linha e indique password_env (a variável "
                    "de ambiente que a contém) ou password_file (um arquivo que só o dono lê)")
                    .arg(path)
                    .arg(number));
    }
}

} // namespace

void SuiteConfig::load(const QString &path)
{
    QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        throw Exception(
            QStringLiteral("Não foi possível ler a configuração da suíte %1").arg(path));
    // Runs before any member is assigned, so a file refused here leaves the configuration loaded
    // earlier in place.
    refusePasswordLines(info.absoluteFilePath());
    m_path = info.absoluteFilePath();
    m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    if (m_settings->status() != QSettings::NoError)
        throw Exception(
            QStringLiteral("A configuração da suíte %1 não é um arquivo INI válido").arg(path));
}

// Lets the const getters load on first use. When the default file cannot be read the exception
// passes through the getter, m_settings stays null and the next getter tries again.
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
    // The fallback serves a missing key and also a text that is not an int, such as 12a or a
    // number out of range.
    const int v = m_settings->value(key).toInt(&ok);
    return ok ? v : fallback;
}

bool SuiteConfig::boolValue(const QString &key, bool fallback) const
{
    ensureLoaded();
    const QVariant v = m_settings->value(key);
    // Only a missing key takes the fallback. A key that is present with a word not listed below,
    // such as "on", reads as false even when the fallback is true.
    if (!v.isValid())
        return fallback;
    const QString s = v.toString().trimmed().toLower();
    return s == QLatin1String("1") || s == QLatin1String("true") || s == QLatin1String("yes") ||
           s == QLatin1String("s") || s == QLatin1String("sim");
}

QString SuiteConfig::pathValue(const QString &key, const QString &fallback) const
{
    const QString v = value(key, fallback);
    // Without this an empty value would turn into the configuration's own directory.
    if (v.isEmpty())
        return v;
    // Relative paths, the fallback included, start at the directory of the INI file and not at the
    // working directory: with /etc/qpa-suite/suite.ini, ../data gives /etc/data. Absolute paths
    // keep their place.
    return QDir::cleanPath(QFileInfo(m_path).absoluteDir().absoluteFilePath(v));
}

QStringList SuiteConfig::listValue(const QString &key) const
{
    ensureLoaded();
    const QVariant v = m_settings->value(key);
    // QSettings reads "a, b" as a list already; a single item stays a text.
    QStringList items =
        v.metaType().id() == QMetaType::QStringList ? v.toStringList() : QStringList{v.toString()};
    // Commas and blanks both separate: "a b, c" arrives as two items and leaves as a, b and c. A
    // missing key gives one empty text and so an empty list. Order and duplicates are kept.
    QStringList out;
    for (const QString &item : std::as_const(items))
        for (const QString &part : QString(item)
                                       .replace(QLatin1Char(','), QLatin1Char(' '))
                                       .split(QLatin1Char(' '), Qt::SkipEmptyParts))
            out.append(part.trimmed());
    // The split knows only the space, so a part made of a lone tab survives it and becomes empty
    // when trimmed.
    out.removeAll(QString());
    return out;
}
