#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a folder must be for the launcher to keep the game in it. A build switch clears
// every top-level entry of the game folder that is not shared between builds, so the
// player's own files and the launcher's data must never lie there; and the game's class
// path cannot name a folder whose path holds its separator, nor one Java's jar addresses
// would cut short. Every operation that clears,
// writes or plays in the game folder asks here, with the folder judged where it really
// leads, not as it is spelled.
namespace GameFolder {

// Why the folder may never be the game folder: the root of the file system, the player's
// home folder or a folder above it, the launcher's data folder, a folder holding it or a
// folder inside it. Judged by path and by identity (device and inode) alike, so a second
// mount of one of them (a bind mount) is that folder too. Empty when it may.
QString forbiddenReason(const QString& gameDir);
// Why the folder is no game's: it holds entries and none of them is what the game or a
// launcher puts in a game folder (options.txt, saves, versions, mods, libraries holding
// jars, runtime and the like, or the mark below). A folder with a game's name and nothing
// in it counts for nothing either way. The message names a few of the others and a new
// folder inside it. Empty when the folder does not exist yet, holds nothing else, is a
// game's folder, or cannot be listed (a switch refuses such a folder by itself). What the
// build index makes of the folder is FolderRole's.
QString foreignReason(const QString& gameDir);
// Why no game can start from the folder, as the path is spelled: it holds a colon, or
// one of its folder names ends in "!". Empty when one can.
QString unplayableReason(const QString& gameDir);
// The same in the words of the settings, where it is told without sending the player there.
QString unplayableReasonInSettings(const QString& gameDir);
// reason as told over the open settings: the folder's unplayableReason in the settings'
// words, any other reason as it stands.
QString inSettingsWords(const QString& reason, const QString& gameDir);
// Why the player may not choose the folder as the game folder: a forbidden or foreign
// one. The folder a switch was left unfinished in (unfinishedFolder, a real location;
// empty when there is none) holds a half-switched build and is taken as it stands.
QString choiceRefusal(const QString& folder, const QString& unfinishedFolder);

// The top-level entries of the game folder that every build shares, the mark among them:
// never archived, cleared or written by a pack.
QStringList sharedTopLevel();
// The launcher's mark of a game folder it manages, at the folder's top. Shared by every
// build, so no switch archives or clears it and no pack writes it.
QString markName();
// What a folder's mark says: the folder's id, the same wherever the folder is moved,
// copied or reached through a link; how many times the launcher ended an operation in it
// (a copy taken before the last one carries a smaller number); the id of the launcher
// data folder that keeps builds in it (DataFolderId) and where that data folder was; and
// the build the folder holds. A mark an earlier version wrote carries no id, or no
// generation, data folder or build: -1 and empty. A generation that is no whole number up
// to kMaxGeneration reads as none.
struct Mark {
    // A file, or anything else, of the mark's name stands in the folder.
    bool present = false;
    QString id;
    qint64 generation = -1;
    QString keeper;
    QString keeperPath;
    std::optional<int> build;
    // The name the build had where the mark was written: ids are counted inside each data
    // folder, so one put back or copied may give the same id to another build. Empty in
    // marks written before it was kept.
    QString buildName = {};
};
// The largest generation a mark carries: one a JSON number still holds exactly.
constexpr qint64 kMaxGeneration = qint64(1) << 53;
Mark readMark(const QString& gameDir);
// Writes the folder's mark whole, naming this data folder (its id where it has one, and
// where it is) as the one keeping builds there, and a new id where id is empty: the one
// place a mark is made. The mark as written; nothing when it could not be.
std::optional<Mark> writeMark(const QString& gameDir, const QString& id, qint64 generation,
                              std::optional<int> build, const QString& buildName = {});
// Why the folder's mark cannot be rewritten: a folder stands in its place, or the file
// is not the player's to write (its owner and mode named), with how to mend it. Empty when
// it can, or where the folder itself takes no writes (a switch tells that by itself).
QString markUnwritableReason(const QString& gameDir);
// Puts the mark into the folder when the folder exists and lacks it, with an id of the
// folder's own; a folder yet to be made is left alone (a switch saves nothing from a
// folder that is not there).
void mark(const QString& gameDir);
// Deletes what a mark's write cut off left at the folder's top: the file it was written
// under before it took the mark's name, which nobody but the launcher names so.
void sweepMarkLeftovers(const QString& gameDir);
// Whether the folder passes as a game's with its mark left out: a mark copied alone into
// a folder of the player's makes no game folder of it.
bool passesWithoutMark(const QString& gameDir);
// Whether the folder holds a game's files already: there, neither forbidden nor foreign,
// and holding more than empty folders of a game's names.
bool holdsAGame(const QString& gameDir);
// Puts the mark into the folder only when it passes as a game's already, being neither
// forbidden nor foreign: a folder the launcher comes to keep builds in without having
// written into it (an earlier version's, an imported game's).
void markIfTheGames(const QString& gameDir);
// Why the build's content in the folder may not be moved now: a world in it is open in a
// running game, or in a server run from the folder, as the game marks it, its
// "session.lock" locked (the worlds of "saves", and those at the folder's top, where a
// server keeps its own). Empty when none is.
QString openWorldReason(const QString& gameDir);

} // namespace GameFolder
