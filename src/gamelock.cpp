#include "gamelock.h"

#include "launcherpaths.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Asks with a shared lock, which the game's exclusive one refuses and which is never kept.
// An NFS client turns an exclusive flock into a write lock, which it grants only on a
// descriptor open for writing, and refuses on any other with EBADF: where the player may
// not write the file (made by another account, or a read-only export) an exclusive probe
// could tell nothing, while a shared one, a read lock there, is answered as on a local
// disk. No file means that no game ever ran from here.
bool GameLock::heldByAnEarlierGame()
{
    const QByteArray name = QFile::encodeName(LauncherPaths::gameLockFile());
    // Non-blocking, so that a FIFO at that name cannot hold the start up.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

InstanceLock::Outcome GameLock::take(QString* error)
{
    return m_lock.acquire(LauncherPaths::gameLockFile(), error);
}

void GameLock::handTo(QProcess& process, void (*alsoInChild)()) const
{
    const int fd = m_lock.descriptor();
    // Runs in the child between fork and exec, where only async-signal-safe calls belong.
    process.setChildProcessModifier([fd, alsoInChild] {
        if (alsoInChild)
            alsoInChild();
        if (fd < 0)
            return;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    });
}

void GameLock::release()
{
    m_lock.release();
}
