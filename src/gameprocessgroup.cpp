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

// Z: ended, not reaped yet; X: on its way out.
bool livesIn(const ProcessState& process, pid_t group)
{
    return process.group == group && process.state != 'Z' && process.state != 'X';
}

QString processDir(pid_t pid)
{
    return QStringLiteral("/proc/") + QString::number(pid);
}

// Every process of the system is looked through, which takes a while on a busy desktop.
pid_t findLiveMember(pid_t group)
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name.front().isDigit() && livesIn(stateOf(proc.filePath(name)), group))
            return pid_t(name.toLongLong());
    }
    return 0;
}

} // namespace

void GameProcessGroup::enterOwnGroup()
{
    ::setpgid(0, 0);
}

void GameProcessGroup::follow(qint64 leaderPid)
{
    m_id = pid_t(leaderPid);
    m_liveMember = 0;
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
    m_liveMember = 0;
    return true;
}

// The kernel has told that the group has members, ended ones among them perhaps: the member
// last seen alive is asked first, by its own line, and the whole of /proc is read only once it
// has ended or left the group. A number reused meanwhile names a live member only when its
// process is in the group, which makes it one.
bool GameProcessGroup::hasLiveMember()
{
    if (m_liveMember > 0 && livesIn(stateOf(processDir(m_liveMember)), m_id))
        return true;
    m_liveMember = findLiveMember(m_id);
    return m_liveMember > 0;
}
