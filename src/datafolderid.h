#pragma once

#include <QString>

// The launcher data folder's own id, kept in a file of its own inside it: a game folder's
// mark names the data folder that keeps builds in it by this, so a second data folder
// (another user's, a second copy of the launcher) never takes it for its own, while the
// data folder moved elsewhere still does.
namespace DataFolderId {

// The id; empty when the data folder has none yet, it cannot be read, or the file holds
// anything but one id (a hand edit), which ensure() then makes anew.
QString own();
// Where the data folder is, its real location: a game folder's mark names it beside the id.
QString location();
// Whether the data folder with the id was at location and still stands there with it, or
// cannot be told to be gone (its folder unreadable, or where it was unknown). One deleted,
// or made anew with another id, is gone.
bool standsAt(const QString& id, const QString& location);
// The id, written first where the data folder has none; empty when it cannot be written.
QString ensure();

} // namespace DataFolderId
