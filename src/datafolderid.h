#pragma once

#include <QString>

// The launcher data folder's own id, kept in a file of its own inside it: a game folder's
// mark names the data folder that keeps builds in it by this, so a second data folder
// (another user's, a second copy of the launcher) never takes it for its own, while the
// data folder moved elsewhere still does.
namespace DataFolderId {

// The id; empty when the data folder has none yet or it cannot be read.
QString own();
// The id, written first where the data folder has none; empty when it cannot be written.
QString ensure();

} // namespace DataFolderId
