#include "gameprocessgroup.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

// The state and the group of a process, from its line in /proc: what follows the command
// name's closing parenthesis (the name may hold one itself) is " <state> <parent> <group>".
struct ProcessState {
    char state = 0;
    pid_t group = 0;
};

ProcessState stateOf(const QString& pidDir)
{
    QFile file(pidDir + QStringLiteral("/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = file.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    if (fields.size() < 3 || fields.at(0).isEmpty())
        return {};
    return {fields.at(0).at(0), pid_t(fields.at(2).toLongLong())};
}

} // namespace

void GameProcessGroup::enterOwnGroup()
{
    ::setpgid(0, 0);
}

void GameProcessGroup::follow(qint64 leaderPid)
{
    m_id = pid_t(leaderPid);
}

void GameProcessGroup::kill()
{
    if (!gone())
        ::kill(-m_id, SIGKILL);
}

bool GameProcessGroup::gone()
{
    if (m_id > 0 && (::kill(-m_id, 0) == 0 || errno == EPERM) && hasLiveMember())
        return false;
    m_id = 0;
    return true;
}

bool GameProcessGroup::hasLiveMember() const
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!name.front().isDigit())
            continue;
        const ProcessState process = stateOf(proc.filePath(name));
        // Z: ended, not reaped yet; X: on its way out.
        if (process.group == m_id && process.state != 'Z' && process.state != 'X')
            return true;
    }
    return false;
}
