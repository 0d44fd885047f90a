#pragma once

#include <QString>

// Which folder stands at a path, as the file system knows it: its device and inode. A
// folder made anew at the same path, or the empty mount point left where a disk was
// unplugged, reads as another folder, though it is spelled alike.
namespace FolderIdentity {

// The identity of the folder at path, links followed, as text; empty when no folder
// stands there.
QString of(const QString& path);

} // namespace FolderIdentity
