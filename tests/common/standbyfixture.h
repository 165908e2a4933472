#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>

namespace testsupport {

// The CTest fixture "replica" (tests/fixtures/postgres.sh ... standby): a PostgreSQL primary
// holding the demo database and a streaming standby of it that logs every statement. Tests
// of it take the lock "replica": they stop and start the standby, and pause its replay.
class StandbyFixture
{
public:
    // The running fixture; none, and why, when it is not there.
    static std::unique_ptr<StandbyFixture> find(QString *why);

    // The settings of a suite configuration over both: database/..., replica/... and
    // test/database = none.
    QMap<QString, QVariant> settings() const { return m_settings; }

    bool stopStandby();
    bool startStandby();
    // Runs statements on the primary or the standby; the first value of the last one, or an
    // empty variant on a failure (error says it).
    QVariant onPrimary(const QString &sql, QString *error = nullptr) const;
    QVariant onStandby(const QString &sql, QString *error = nullptr) const;
    // Waits until the standby answers and has replayed everything the primary wrote.
    bool waitCaughtUp(int timeoutMs) const;
    // Makes the standby lag: its replay paused, write run on the primary and received by the
    // standby, and then more than lagMs gone by. An empty text, or what went wrong.
    QString lagBehind(const QString &write, int lagMs) const;
    // Runs undo on the primary, resumes the replay and waits until the standby caught up.
    bool catchUp(const QString &undo) const;

    // The standby's statement log, from a size taken before on.
    qint64 logSize() const;
    QString logSince(qint64 offset) const;

private:
    QVariant run(const QString &section, const QString &sql, QString *error) const;
    bool control(const char *action);

    QString m_state;
    QMap<QString, QVariant> m_settings;
    QString m_password;
};

} // namespace testsupport
