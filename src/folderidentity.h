#pragma once

#include <QString>

// Which folder stands at a path, as the file system knows it: its device and inode. The
// empty mount point left where a disk was unplugged reads as another folder, though it is
// spelled alike; a folder made anew at the same path may be given the inode the old one
// freed, and is told apart by when it was made (bornAt).
namespace FolderIdentity {

// The identity of the folder at path, links followed, as text; empty when no folder
// stands there.
QString of(const QString& path);
// When the folder at path was made, links followed, as text; empty where the file system
// does not tell. A folder made anew at a path can be given the inode of one deleted there.
QString bornAt(const QString& path);

} // namespace FolderIdentity
