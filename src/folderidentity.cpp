/*
 * Names a folder as the file system knows it: stat gives "device:inode", statx its birth time as
 * "seconds.nanoseconds"; both follow links and return empty text on failure.
 */
#include "folderidentity.h"

#include "systempath.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace FolderIdentity {

QString of(const QString& path)
{
    struct stat info {};
    if (::stat(SystemPath::encode(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return QStringLiteral("%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
}

QString bornAt(const QString& path)
{
    // A file system that keeps no birth time leaves STATX_BTIME out of the returned mask.
    struct statx info {};
    if (::statx(AT_FDCWD, SystemPath::encode(path).constData(), 0, STATX_BTIME, &info) != 0 ||
        !(info.stx_mask & STATX_BTIME))
        return {};
    return QStringLiteral("%1.%2").arg(qint64(info.stx_btime.tv_sec)).arg(info.stx_btime.tv_nsec);
}

} // namespace FolderIdentity
