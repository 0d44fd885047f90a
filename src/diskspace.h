#pragma once

#include <QString>

#include <functional>

// Free space on the volume that holds a path, with one seam for tests: the build switch
// and every extraction ask here before they write. And whether programs may run there.
namespace DiskSpace {

// Bytes available to the user on the volume of path, or of its nearest existing folder
// when path does not exist yet; -1 when unknown.
qint64 availableBytes(const QString& path);

// Whether `bytes` more fit below path with a margin left for the rest of the system. An
// unknown free space lets the caller go on: the writes report their own failures.
// On false, error (when given) names `what` and the megabytes needed.
bool hasRoomFor(const QString& path, quint64 bytes, const QString& what, QString* error);

// Whether the volume of path (or of its nearest existing folder) lets programs run: false on
// one mounted "noexec", where no shared library can be loaded either. True when unknown.
bool letsProgramsRun(const QString& path);
// The room a build's files need beyond their own bytes on the volume they are restored
// to: in proportion to the build, so a small volume that held it holds it again.
quint64 buildMargin(quint64 bytes);
// Whether the build's `bytes` fit below path with buildMargin left; as hasRoomFor else.
bool hasRoomForBuild(const QString& path, quint64 bytes, const QString& what, QString* error);
// Whether both paths (or their nearest existing folders) lie on one volume.
bool sameVolume(const QString& a, const QString& b);

// Replaces the free-space probe; an empty function restores the real one.
void setProbeForTesting(std::function<qint64(const QString&)> probe);

} // namespace DiskSpace
