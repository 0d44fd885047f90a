/*
 * Makes folders read-only, or mounts file systems on them, for tests, and undoes each change on
 * destruction. ReadOnlyFolder tries a read-only bind first and clears write bits down the folder
 * tree only when the bind fails, keeping the old bits for release(). It then probes with mkdir to
 * record what a write actually gets. OwnFileSystem, unless its programs may run, and BoundFolder
 * first move into a private mount namespace.
 */
#include "mountedfolders.h"

#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace {

// Every write bit; takeWritePermissions masks out only these and keeps the read and execute bits.
constexpr QFileDevice::Permissions kWriting = QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                              QFileDevice::WriteGroup | QFileDevice::WriteOther;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The calling thread, and what it starts, leave the system's mounts for a private copy.
bool enterOwnMountNamespace()
{
    // The recursive private remount stops later mounts from propagating back to the shared tree,
    // which a new namespace's copied mounts would otherwise still do.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString& folder) : m_folder(folder)
{
    // Permission bits change only when the bind fails, so m_taken stays empty for a mounted
    // folder.
    m_mounted = bindReadOnly();
    if (!m_mounted)
        takeWritePermissions();
    // Measured whichever way was taken; root without mount rights gets 0 here, since permission
    // bits do not stop it.
    m_error = writeFailure();
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    release();
}

void ReadOnlyFolder::release()
{
    // exchange makes a second release(), such as the destructor's after an explicit one, skip the
    // unmount.
    if (std::exchange(m_mounted, false))
        ::umount2(encoded(m_folder).constData(), MNT_DETACH);
    // Inner folders first: each is reached through its parent.
    std::for_each(m_taken.crbegin(), m_taken.crend(),
                  [](const auto& taken) { QFile::setPermissions(taken.first, taken.second); });
    m_taken.clear();
    m_error = 0;
}

bool ReadOnlyFolder::bindReadOnly()
{
    const QByteArray path = encoded(m_folder);
    // The read-only flag takes effect only through a remount of an existing bind, hence two steps.
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
        return true;
    ::umount2(path.constData(), MNT_DETACH);
    return false;
}

void ReadOnlyFolder::takeWritePermissions()
{
    // The folder comes first and each subfolder after its parent, so release() restores them in
    // reverse.
    QStringList folders{m_folder};
    QDirIterator below(m_folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (below.hasNext())
        folders.append(below.next());
    for (const QString& folder : std::as_const(folders)) {
        const QFileDevice::Permissions had = QFile::permissions(folder);
        m_taken.append({folder, had});
        QFile::setPermissions(folder, had & ~kWriting);
    }
}

// Asks the file system itself: root may write where the permission bits say no.
int ReadOnlyFolder::writeFailure() const
{
    const QByteArray probe = encoded(m_folder + QStringLiteral("/.write-probe"));
    // errno is returned straight after mkdir fails, before another call can change it.
    if (::mkdir(probe.constData(), 0700) != 0)
        return errno;
    ::rmdir(probe.constData());
    return 0;
}

OwnFileSystem::OwnFileSystem(const QString& folder, bool programsMayRun) : m_folder(folder)
{
    // With programsMayRun, the mount is made in the current namespace with no flags. Otherwise the
    // namespace is left first and MS_NOEXEC is added. Either way the tmpfs holds 4 MiB.
    m_mounted = (programsMayRun || enterOwnMountNamespace()) &&
                ::mount("tmpfs", encoded(folder).constData(), "tmpfs",
                        programsMayRun ? 0 : MS_NOEXEC, "size=4m,mode=0755") == 0;
}

OwnFileSystem::~OwnFileSystem()
{
    if (m_mounted)
        ::umount2(encoded(m_folder).constData(), MNT_DETACH);
}

BoundFolder::BoundFolder(const QString& folder, const QString& at) : m_at(at)
{
    // Either step failing leaves m_mounted false, and the destructor then does nothing.
    m_mounted =
        enterOwnMountNamespace() && ::mount(encoded(folder).constData(), encoded(at).constData(),
                                            nullptr, MS_BIND, nullptr) == 0;
}

BoundFolder::~BoundFolder()
{
    if (m_mounted)
        ::umount2(encoded(m_at).constData(), MNT_DETACH);
}
