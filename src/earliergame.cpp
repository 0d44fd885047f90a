#include "earliergame.h"

#include "gamelock.h"
#include "launcherpaths.h"
#include "localization.h"

#include <QFile>
#include <QVariantMap>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 500;

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// Of a descriptor's entry under /proc too: stat() follows it to the open file.
std::optional<FileId> idOf(const QByteArray& path)
{
    struct stat status {};
    if (::stat(path.constData(), &status) != 0)
        return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

QByteArray readProcFile(const QByteArray& path)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

Folder openFolder(const QByteArray& path)
{
    return Folder(::opendir(path.constData()), &::closedir);
}

QByteArray processDir(qint64 pid)
{
    return QByteArrayLiteral("/proc/") + QByteArray::number(pid);
}

// The kernel lists in a descriptor's fdinfo the locks held through it, a "lock:" line each:
// an exclusive flock reads WRITE, as does the write lock an NFS client stands in for it.
bool locksExclusively(const QByteArray& fdinfo)
{
    for (const QByteArray& line : readProcFile(fdinfo).split('\n')) {
        if (line.startsWith("lock:") && line.contains(" WRITE "))
            return true;
    }
    return false;
}

// Whether the process holds the exclusive lock of the file through one of its descriptors.
// Those of another account's process cannot be read, and never count.
bool holdsLock(qint64 pid, const FileId& lock)
{
    const QByteArray dir = processDir(pid);
    const Folder descriptors = openFolder(dir + "/fd");
    if (!descriptors)
        return false;
    while (const dirent* entry = ::readdir(descriptors.get())) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.') || idOf(dir + "/fd/" + name) != lock)
            continue;
        if (locksExclusively(dir + "/fdinfo/" + name))
            return true;
    }
    return false;
}

std::optional<FileId> gameLockId()
{
    return idOf(QFile::encodeName(LauncherPaths::gameLockFile()));
}

// Called through syscall(): the C library's own wrappers are younger than some systems
// the launcher runs on.
int openProcess(qint64 pid)
{
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0U));
}

int signalProcess(int handle, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0U));
}

// 0 once the process has been killed or was gone already, else the system's reason.
int kill(qint64 pid, const FileId& lock)
{
    const int handle = openProcess(pid);
    if (handle < 0 && errno != ENOSYS)
        return errno == ESRCH ? 0 : errno;
    // The number may name another process by now: only one that holds the lock is killed,
    // and through a handle that keeps naming the process it was opened for, where the
    // kernel has such handles.
    int code = 0;
    if (holdsLock(pid, lock)) {
        const int sent = handle >= 0 ? signalProcess(handle, SIGKILL) : ::kill(pid_t(pid), SIGKILL);
        if (sent != 0 && errno != ESRCH)
            code = errno;
    }
    if (handle >= 0)
        ::close(handle);
    return code;
}

} // namespace

EarlierGame::EarlierGame(QObject* parent) : QObject(parent)
{
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &EarlierGame::askWhetherItRuns);
    m_poll.start();
    findProcesses();
}

QVariantList EarlierGame::processes() const
{
    QVariantList list;
    for (const Process& process : m_processes)
        list.append(QVariantMap{{QStringLiteral("pid"), process.pid},
                                {QStringLiteral("name"), process.name}});
    return list;
}

QString EarlierGame::names() const
{
    QStringList names;
    for (const Process& process : m_processes)
        names << Loc::text("game.label.lockHolder").arg(process.name, QString::number(process.pid));
    return names.join(QStringLiteral(", "));
}

void EarlierGame::end()
{
    findProcesses();
    const std::optional<FileId> lock = gameLockId();
    QStringList failures;
    for (const Process& process : std::as_const(m_processes)) {
        const int code = lock ? kill(process.pid, *lock) : ENOENT;
        if (code != 0)
            failures << Loc::text("app.error.gameNotEnded")
                            .arg(QString::number(process.pid),
                                 QString::fromLocal8Bit(std::strerror(code)));
    }
    setError(failures.join(QLatin1Char('\n')));
}

void EarlierGame::askWhetherItRuns()
{
    if (GameLock::heldByAnEarlierGame())
        return;
    m_poll.stop();
    emit ended();
}

// Every process of the system is looked through, which takes a while on a busy desktop:
// done when the wait starts, when the player ends the game and when a message names the
// processes, not at every poll.
void EarlierGame::findProcesses()
{
    QList<Process> found;
    const std::optional<FileId> lock = gameLockId();
    const Folder processes = openFolder("/proc");
    const qint64 self = ::getpid();
    while (lock && processes) {
        const dirent* entry = ::readdir(processes.get());
        if (!entry)
            break;
        bool isNumber = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&isNumber);
        if (!isNumber || pid == self || !holdsLock(pid, *lock))
            continue;
        const QByteArray name = readProcFile(processDir(pid) + "/comm").trimmed();
        found.append({pid, QString::fromLocal8Bit(name)});
    }
    if (found == m_processes)
        return;
    m_processes = found;
    emit processesChanged();
}

void EarlierGame::setError(const QString& error)
{
    if (error == m_error)
        return;
    m_error = error;
    emit errorChanged();
}
