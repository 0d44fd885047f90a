/*
 * Keeps a copy of a build's files under a folder of a root, so they outlive what later happens to
 * the build. Each keep call places one file, link or other entry beside the ones kept before. The
 * entry is placed as a second name of the same file where linkat allows, else as a copy. Its bytes
 * and every new folder entry on the way to it are flushed to disk. m_flushed spans calls and
 * records the folders whose entry in the folder above is already flushed, so a folder's parent is
 * flushed only the first time. kept lists what the folder now holds.
 */
#include "keptfiles.h"

#include "localization.h"
#include "pathrules.h"
#include "regularfile.h"
#include "stagedfile.h"
#include "systempath.h"
#include "wholefile.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two builds kept within one second share this stamp: freeFolderName gives the second one the
// stamp with "_2", the next "_3".
const QString kFolderTime = QStringLiteral("yyyy-MM-dd_HH-mm-ss");
constexpr qsizetype kCompareChunk = 256 * 1024;

QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// lstat looks at a link itself, never at what it points to, so links are kept as links.
bool standsAt(const QString& path, struct stat* info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

// A folder named after the time now that nothing takes yet.
QString freeFolderName(const QString& root)
{
    const QString stamp = QDateTime::currentDateTime().toString(kFolderTime);
    QString name = stamp;
    struct stat info {};
    for (int n = 2; standsAt(root + QLatin1Char('/') + name, &info); ++n)
        name = stamp + QLatin1Char('_') + QString::number(n);
    return name;
}

bool holdSameBytes(const QString& a, const QString& b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    // An empty chunk before the end is a read failure and counts as different; once the first is
    // read, the second must end too, or it is longer.
    while (!first.atEnd()) {
        const QByteArray chunk = first.read(kCompareChunk);
        if (chunk.isEmpty() || chunk != second.read(kCompareChunk))
            return false;
    }
    return second.atEnd();
}

// Whether what stands at `kept` is what stands at `source`: the same file, the same link
// or the same bytes.
bool keepsAlready(const QString& source, const struct stat& sourceInfo, const QString& kept,
                  const struct stat& keptInfo)
{
    // Same device and inode: the kept entry is a second name made by an earlier keep of this very
    // file.
    if (sourceInfo.st_dev == keptInfo.st_dev && sourceInfo.st_ino == keptInfo.st_ino)
        return true;
    if (S_ISLNK(sourceInfo.st_mode) && S_ISLNK(keptInfo.st_mode))
        return SystemPath::linkTarget(source) == SystemPath::linkTarget(kept);
    return S_ISREG(sourceInfo.st_mode) && S_ISREG(keptInfo.st_mode) &&
           sourceInfo.st_size == keptInfo.st_size && holdSameBytes(source, kept);
}

// A second name shares the file's bytes, which must be on the disk themselves.
bool flushBytes(const QString& path, const struct stat& info, QString* reason)
{
    if (!S_ISREG(info.st_mode))
        return true;
    const int fd = RegularFile::openDescriptor(path);
    if (fd < 0)
        return true;
    const bool flushed = ::fdatasync(fd) == 0;
    // Taken before close, which may overwrite errno.
    const int code = errno;
    ::close(fd);
    if (!flushed)
        *reason = systemReason(code);
    return flushed;
}

bool copyTo(const QString& source, const struct stat& info, const QString& target, QString* reason)
{
    if (S_ISLNK(info.st_mode)) {
        const std::optional<QString> pointsTo = SystemPath::linkTarget(source);
        // Starts with the reason linkTarget left, so a link that cannot be read reports why;
        // makeLink may replace it with its own.
        int code = errno;
        if (pointsTo && SystemPath::makeLink(*pointsTo, target, &code))
            return true;
        *reason = systemReason(code);
        return false;
    }
    // A FIFO, a socket or a device holds no bytes of the player's to keep.
    if (!S_ISREG(info.st_mode))
        return true;
    RegularFile::Failure failure;
    const int fd = RegularFile::openDescriptor(source, &failure);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        *reason = systemReason(failure.code != 0 ? failure.code : EIO);
        return false;
    }
    return WholeFile::copy(file, target, reason);
}

// The file under a second name where both lie on one file system, else a copy of it.
bool putAt(const QString& source, const struct stat& info, const QString& target, QString* reason)
{
    // With no flags linkat names the entry itself, a link included; across file systems it fails
    // and a copy is made instead.
    if (::linkat(AT_FDCWD, QFile::encodeName(source).constData(), AT_FDCWD,
                 QFile::encodeName(target).constData(), 0) == 0)
        return flushBytes(source, info, reason);
    return copyTo(source, info, target, reason);
}

} // namespace

KeptFiles::KeptFiles(const QString& root, const QString& folder)
    : m_root(QDir::cleanPath(QDir(root).absolutePath())),
      m_folder(PathRules::isPlainFileName(folder) && !folder.startsWith(QLatin1Char('.'))
                   ? folder
                   : freeFolderName(m_root))
{
}

QString KeptFiles::path() const
{
    return m_root + QLatin1Char('/') + m_folder;
}

bool KeptFiles::keep(const QString& gameRoot, const QString& name, QString* error)
{
    const QString source = gameRoot + name;
    struct stat info {};
    // Nothing stands there, or only a folder: there is nothing to keep, and that counts as done.
    if (!standsAt(source, &info) || S_ISDIR(info.st_mode))
        return true;
    const QString target = path() + QLatin1Char('/') + PathRules::collapsedPath(name);
    QString reason;
    int code = 0;
    if (SystemPath::makePath(parentOf(target), &code)) {
        QString kept = target;
        struct stat there {};
        // Tries target, target.2, target.3 and so on, stopping at the first free name or at one
        // that already keeps this file. If target holds other bytes and target.2 the same ones,
        // kept is target.2 and nothing new is placed.
        for (int n = 2; standsAt(kept, &there) && !keepsAlready(source, info, kept, there); ++n)
            kept = target + QLatin1Char('.') + QString::number(n);
        const bool placed = standsAt(kept, &there) || putAt(source, info, kept, &reason);
        if (placed && flushFoldersOf(kept, &reason))
            return true;
    } else {
        reason = systemReason(code);
    }
    if (error)
        *error = Loc::text("switch.error.keepFailed").arg(PathRules::native(name), reason);
    return false;
}

// The file's folder holds its new entry; each folder made on the way to it is an entry of
// the one above, up to the build's folder, which stood before.
bool KeptFiles::flushFoldersOf(const QString& file, QString* reason)
{
    const QString top = parentOf(m_root);
    QString folder = parentOf(file);
    int code = 0;
    bool flushed = StagedFile::flushFolder(QFile::encodeName(folder), &code);
    // Root at root/f, file root/f/a/x: root/f/a is flushed, then root/f for a, root for f, and the
    // root's parent for the root itself, where the walk stops.
    while (flushed && folder.size() > top.size()) {
        const QString above = parentOf(folder);
        if (!m_flushed.contains(folder))
            flushed = StagedFile::flushFolder(QFile::encodeName(above), &code);
        if (flushed)
            m_flushed.insert(folder);
        folder = above;
    }
    if (!flushed)
        *reason = systemReason(code);
    return flushed;
}

QStringList KeptFiles::kept() const
{
    QStringList names;
    const QDir folder(path());
    QDirIterator it(folder.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // Folders are left out, but a link to a folder is listed as an entry of its own; the walk
        // does not follow links.
        if (info.isSymLink() || !info.isDir())
            names.append(folder.relativeFilePath(info.filePath()));
    }
    names.sort();
    return names;
}
