#include "platform/report/targetfile.h"

#include "platform/core/systemerror.h"
#include "platform/core/sysutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// A fresh hidden name beside the target, for the fallback and for the step of a rename.
QString besideName(const QString &target)
{
    const QFileInfo info(target);
    return info.dir().filePath(
        QStringLiteral(".%1.%2.part")
            .arg(info.fileName())
            .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
}

} // namespace

TargetFile::TargetFile(QString target) : m_target(std::move(target)) {}

TargetFile::~TargetFile()
{
    if (!m_committed)
        discard();
}

void TargetFile::check() const
{
    if (m_errno != 0)
        fail(m_errno);
}

void TargetFile::fail(int errnum) const
{
    throw Exception(
        QStringLiteral("Não foi possível gravar %1: %2").arg(m_target, systemerror::text(errnum)));
}

void TargetFile::openForWriting()
{
    const QByteArray folder = encoded(QFileInfo(m_target).absolutePath());
    // 0666: the umask decides, as for any file a program creates.
    m_fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
            m_named = besideName(m_target);
            m_fd =
                ::open(encoded(m_named).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0)
            m_named.clear();
    }
    if (m_fd < 0)
        fail(errno);
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 TargetFile::readData(char *, qint64)
{
    return -1;
}

qint64 TargetFile::writeData(const char *data, qint64 size)
{
    if (m_errno != 0)
        return -1;
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, data + done, size_t(size - done), off_t(pos() + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_errno = n < 0 ? errno : ENOSPC;
            setErrorString(systemerror::text(m_errno));
            return -1;
        }
        done += n;
    }
    m_size = std::max(m_size, pos() + done);
    return done;
}

// Links the unnamed file under name; false (errno set) when that fails.
bool TargetFile::linkUnder(const QString &name)
{
    const QByteArray to = encoded(name);
    // Without the right to link a descriptor itself, through its name in /proc.
    if (::linkat(m_fd, "", AT_FDCWD, to.constData(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno != ENOENT && errno != EPERM)
        return false;
    const QByteArray proc = QByteArray("/proc/self/fd/") + QByteArray::number(m_fd);
    return ::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) == 0;
}

void TargetFile::commit()
{
    check();
    if (::fsync(m_fd) != 0)
        fail(errno);
    if (!m_named.isEmpty()) {
        if (::rename(encoded(m_named).constData(), encoded(m_target).constData()) != 0)
            fail(errno);
        m_named.clear();
    } else if (!linkUnder(m_target)) {
        // A file new under the name is linked at once; one over an old file goes through a
        // hidden name and a rename, which replaces the old one in a single step.
        if (errno != EEXIST)
            fail(errno);
        QString step;
        bool linked = false;
        for (int attempt = 0; attempt < 16 && !linked; ++attempt) {
            step = besideName(m_target);
            linked = linkUnder(step);
            if (!linked && errno != EEXIST)
                fail(errno);
        }
        if (!linked)
            fail(EEXIST);
        if (::rename(encoded(step).constData(), encoded(m_target).constData()) != 0) {
            const int why = errno;
            ::unlink(encoded(step).constData());
            fail(why);
        }
    }
    m_committed = true;
    QIODevice::close();
    ::close(m_fd);
    m_fd = -1;
}

void TargetFile::discard()
{
    if (m_fd >= 0) {
        if (!m_named.isEmpty())
            ::unlink(encoded(m_named).constData());
        m_named.clear();
        ::close(m_fd);
        m_fd = -1;
    }
    if (isOpen())
        QIODevice::close();
}
