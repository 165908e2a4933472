#pragma once

#include "platform/report/report_global.h"

#include <QIODevice>
#include <QString>

// The file a report writes, whole or not at all. It is written as a file without a name in
// the target's folder (O_TMPFILE), which the system removes by itself if the process dies at
// any moment, and it takes the target's name only in commit(), once complete, replacing the
// file that had it; until then that file stays as it was. The new file gets the mode the
// umask gives. Where the folder's file system has no unnamed files it falls back to a hidden
// temporary name beside the target. A failure says what the system said, in Portuguese.
class SUITE_REPORT_EXPORT TargetFile final : public QIODevice
{
public:
    explicit TargetFile(QString target);
    // Discards the file unless it was committed.
    ~TargetFile() override;

    const QString &target() const { return m_target; }
    // Opens for writing; throws Exception ("Não foi possível gravar FILE: why").
    void openForWriting();
    // Puts the written bytes on disk and gives the file the target's name; throws Exception
    // on a failure of this or of any write before, and the target's old file stays.
    void commit();
    // Drops what was written; the target's old file stays.
    void discard();
    // The descriptor written to, for a writer that takes a path (/proc/self/fd/N).
    int handle() const { return m_fd; }
    // Throws the first write failure, if there was one.
    void check() const;

    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    [[noreturn]] void fail(int errnum) const;
    bool linkUnder(const QString &name);

    QString m_target;
    int m_fd = -1;
    QString m_named; // the fallback's temporary name, empty for an unnamed file
    qint64 m_size = 0;
    int m_errno = 0;
    bool m_committed = false;
};
