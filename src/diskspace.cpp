#include "diskspace.h"

#include "localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <limits>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

// Left free beyond what an extraction declares: the game, its logs and the system keep
// working on a volume an archive has just filled.
constexpr quint64 kMargin = 64 * 1024 * 1024;
constexpr quint64 kMiB = 1024 * 1024;
// A build's margin: an eighth of its bytes for the folders and blocks its files take
// beyond their sizes, and a mebibyte for the system's own writes meanwhile.
constexpr quint64 kBuildMarginShare = 8;
constexpr quint64 kBuildMarginFloor = kMiB;

std::function<qint64(const QString&)>& probeOverride()
{
    static std::function<qint64(const QString&)> probe;
    return probe;
}

QString nearestExisting(const QString& path)
{
    QString probe = QDir::cleanPath(QDir(path).absolutePath());
    while (!QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).path();
        if (parent == probe)
            break;
        probe = parent;
    }
    return probe;
}

} // namespace

namespace DiskSpace {

qint64 availableBytes(const QString& path)
{
    if (probeOverride())
        return probeOverride()(path);
    const QStorageInfo storage(nearestExisting(path));
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

namespace {

bool hasRoomWithMargin(const QString& path, quint64 bytes, quint64 margin, const QString& what,
                       QString* error)
{
    const qint64 available = availableBytes(path);
    const quint64 need = bytes > std::numeric_limits<quint64>::max() - margin
                             ? std::numeric_limits<quint64>::max()
                             : bytes + margin;
    if (available < 0 || quint64(available) >= need)
        return true;
    if (error)
        *error = Loc::text("storage.error.notEnoughSpaceToExtract")
                     .arg(what, QString::number(need / kMiB));
    return false;
}

} // namespace

bool hasRoomFor(const QString& path, quint64 bytes, const QString& what, QString* error)
{
    return hasRoomWithMargin(path, bytes, kMargin, what, error);
}

quint64 buildMargin(quint64 bytes)
{
    return bytes / kBuildMarginShare + kBuildMarginFloor;
}

bool hasRoomForBuild(const QString& path, quint64 bytes, const QString& what, QString* error)
{
    return hasRoomWithMargin(path, bytes, buildMargin(bytes), what, error);
}

bool sameVolume(const QString& a, const QString& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(nearestExisting(a)).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(nearestExisting(b)).constData(), &second) == 0 &&
           first.st_dev == second.st_dev;
}

bool letsProgramsRun(const QString& path)
{
    struct statvfs volume {};
    if (::statvfs(QFile::encodeName(nearestExisting(path)).constData(), &volume) != 0)
        return true;
    return (volume.f_flag & ST_NOEXEC) == 0;
}

void setProbeForTesting(std::function<qint64(const QString&)> probe)
{
    probeOverride() = std::move(probe);
}

} // namespace DiskSpace
