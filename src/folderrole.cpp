#include "folderrole.h"

#include "buildindex.h"
#include "datafolderid.h"
#include "folderidentity.h"
#include "gamefolder.h"
#include "launcherpaths.h"
#include "localization.h"
#include "pathrules.h"
#include "systempath.h"

#include <QFileInfo>

#include <algorithm>

namespace {

using PathRules::native;

// Whether the folder holds anything of a build's own, beyond the shared entries.
bool holdsBuildContent(const QString& folder)
{
    const QStringList shared = GameFolder::sharedTopLevel();
    const std::optional<QList<SystemPath::Entry>> entries = SystemPath::list(folder);
    return entries && std::any_of(entries->cbegin(), entries->cend(),
                                  [&](const auto& entry) { return !shared.contains(entry.name); });
}

bool holdsOnlyShared(const QString& folder)
{
    return !QFileInfo::exists(folder) ||
           (SystemPath::list(folder).has_value() && !holdsBuildContent(folder));
}

// Whether the mark was written by a copy of this data folder (the same id) standing
// elsewhere still; one moved or renamed has left its path, and one reached by another
// path (a bind mount) is this one.
bool isCopiedKeeper(const GameFolder::Mark& mark)
{
    const QString here = DataFolderId::location();
    return !mark.keeperPath.isEmpty() && mark.keeperPath != here &&
           DataFolderId::standsAt(mark.keeper, mark.keeperPath) &&
           FolderIdentity::of(mark.keeperPath) != FolderIdentity::of(here);
}

// Whether the build the mark names is listed under the name it had there: another build
// may have taken its id in a data folder put back or copied.
bool namedAsListed(const GameFolder::Mark& mark)
{
    return mark.buildName.isEmpty() || !mark.build || *mark.build < 0 ||
           BuildIndex::listedName(*mark.build) == mark.buildName;
}

// Whether the mark names a data folder other than this one, or any while this one's id
// cannot be read or written. A mark without one is an earlier version's. The recorded
// folder naming the data folder this index wrote into its mark is this one's, though the
// id file was deleted, emptied or damaged since: its next end there writes the new id.
bool keptByAnother(const GameFolder::Mark& mark, const BuildIndex& index)
{
    const bool recorded = !index.folderMark().isEmpty() && mark.id == index.folderMark();
    if (mark.keeper.isEmpty())
        return false;
    if (mark.keeper == DataFolderId::own())
        return isCopiedKeeper(mark);
    if (recorded)
        return mark.keeper != index.folderKeeper();
    // A data folder deleted or made anew keeps nothing: its mark locks nobody out.
    return DataFolderId::standsAt(mark.keeper, mark.keeperPath);
}

// Whether the mark carries a later state of the recorded folder than the record, holding
// another build: the data folder was put back from before, or a copy of it used since.
// The record is one step behind where an operation was cut off between the two writes.
bool namesAnotherBuildSince(const GameFolder::Mark& mark, const BuildIndex& index)
{
    return mark.generation > index.folderGeneration() && mark.build &&
           (*mark.build != index.folderBuild() || !namedAsListed(mark));
}

// The mark as it counts: a generation lost or garbled beside a record that has one makes
// its id count for nothing, as a damaged id does, so the folder is told by its identity.
GameFolder::Mark countedMark(const QString& folder, const BuildIndex& index)
{
    GameFolder::Mark mark = GameFolder::readMark(folder);
    if (mark.generation < 0 && index.folderGeneration() > 0)
        mark.id.clear();
    return mark;
}

bool isOlder(const GameFolder::Mark& mark, const BuildIndex& index)
{
    return mark.generation >= 0 && mark.generation < index.folderGeneration();
}

// Whether the folder at path is the recorded one by its identity, and by when it was made
// where the record knows that: the inode of a folder deleted goes to the next one made.
bool isRecordedIdentity(const QString& path, const BuildIndex& index)
{
    const QString born = index.folderBorn();
    return !index.folderIdentity().isEmpty() &&
           FolderIdentity::of(path) == index.folderIdentity() &&
           (born.isEmpty() || FolderIdentity::bornAt(path) == born);
}

// What the folder standing at the recorded path is.
FolderRole::Kind atRecordedPath(const QString& path, const GameFolder::Mark& mark,
                                const BuildIndex& index)
{
    // Where no folder stood at the end of the switch, what stands there now was made since,
    // for the build the switch left there (as a version installed into it).
    const QString identity = index.folderIdentity();
    if (!QFileInfo(path).isDir())
        return identity.isEmpty() ? FolderRole::Recorded : FolderRole::RecordedAway;
    if (keptByAnother(mark, index))
        return FolderRole::OtherDataFolder;
    const QString recordedMark = index.folderMark();
    if (!recordedMark.isEmpty() && mark.id == recordedMark) {
        if (namesAnotherBuildSince(mark, index))
            return FolderRole::AheadOfRecord;
        return isOlder(mark, index) ? FolderRole::OlderCopy : FolderRole::Recorded;
    }
    if (identity.isEmpty())
        return FolderRole::Recorded;
    const bool sameFolder = isRecordedIdentity(path, index);
    // A record from before folders carried ids: the same folder, or one back at its path
    // holding the launcher's mark, as a disk plugged in again though numbered anew.
    if (recordedMark.isEmpty())
        return sameFolder || mark.present ? FolderRole::Recorded : FolderRole::RecordedAway;
    // A mark deleted, emptied, edited or unreadable does not outweigh the folder itself,
    // where it holds a game's files (an inode numbered anew could be any other folder's).
    return sameFolder && GameFolder::passesWithoutMark(path) ? FolderRole::Recorded
                                                             : FolderRole::RecordedAway;
}

// What a folder elsewhere than the recorded path is.
FolderRole::Kind elsewhere(const QString& folder, const GameFolder::Mark& mark,
                           const BuildIndex& index, bool originalStands, bool newOrEmpty)
{
    const QString recordedMark = index.folderMark();
    const bool carriesId = !recordedMark.isEmpty() && mark.id == recordedMark;
    const bool sameFolder = isRecordedIdentity(folder, index);
    // The player's own files with the mark copied in: no copy of the game folder, whether
    // or not that still stands.
    if (carriesId && !sameFolder && !newOrEmpty && !GameFolder::passesWithoutMark(folder))
        return FolderRole::MarkAlone;
    if (carriesId && !sameFolder && originalStands)
        return FolderRole::CopyWhileOriginalStands;
    if (carriesId && isOlder(mark, index))
        return FolderRole::OlderCopy;
    // A mark alone makes no game folder: the folder moved holds the game's files, unless
    // the record says it holds no build.
    const bool passes = GameFolder::passesWithoutMark(folder) || index.folderBuild() < 0;
    if ((carriesId && passes) || (sameFolder && (recordedMark.isEmpty() || passes)))
        return FolderRole::RecordedMoved;
    return newOrEmpty ? FolderRole::NewOrEmpty : FolderRole::Other;
}

// Whether the folder at the path the work was recorded in, numbered anew, is the one it
// was recorded in: a disk plugged in again holds the mark still, the empty mount point
// left where it was holds none. A mark copied alone makes no game folder: it must be this
// data folder's, in the state the record knows, the recorded folder's id where the work
// runs there, in a folder that is a game's without it.
bool isWorkFolderBack(const QString& path, const BuildIndex& index)
{
    const GameFolder::Mark mark = countedMark(path, index);
    const bool inRecorded = index.knowsFolder() && path == index.folderPath();
    if (!QFileInfo(path + QLatin1Char('/') + GameFolder::markName()).isFile() ||
        keptByAnother(mark, index) || (inRecorded && isOlder(mark, index)))
        return false;
    if (inRecorded && !index.folderMark().isEmpty() && mark.id != index.folderMark())
        return false;
    // Cleared, the folder holds the entries every build shares alone.
    return GameFolder::passesWithoutMark(path) || holdsOnlyShared(path);
}

} // namespace

FolderRole FolderRole::of(const QString& folder, const BuildIndex& index)
{
    FolderRole role;
    role.m_folder = folder;
    const QString real = PathRules::realLocation(folder);
    const GameFolder::Mark mark = countedMark(real, index);
    role.m_newOrEmpty = holdsOnlyShared(real);
    if (keptByAnother(mark, index)) {
        role.m_kind = OtherDataFolder;
        role.m_keeperPath = mark.keeperPath;
        role.m_copiedKeeper = mark.keeper == DataFolderId::own();
        return role;
    }
    if (!index.knowsFolder() || index.isUnfinished()) {
        role.m_kind = Unrecorded;
        return role;
    }
    role.m_build = index.folderBuild();
    role.m_recordedPath = index.folderPath();
    if (real == role.m_recordedPath) {
        role.m_kind = atRecordedPath(real, mark, index);
        role.m_originalStands = role.m_kind == Recorded;
        return role;
    }
    const QString recorded = role.m_recordedPath;
    role.m_originalStands =
        atRecordedPath(recorded, countedMark(recorded, index), index) == Recorded;
    role.m_kind = elsewhere(real, mark, index, role.m_originalStands, role.m_newOrEmpty);
    return role;
}

FolderRole FolderRole::of(const QString& folder)
{
    return of(folder, BuildIndex::read());
}

QString FolderRole::refusal() const
{
    const QString shown = native(m_folder);
    switch (m_kind) {
    case OtherDataFolder:
        return otherDataFolderRefusal();
    case OlderCopy:
        return Loc::text("switch.error.folderOlderCopy").arg(shown);
    case MarkAlone:
        return Loc::text("switch.error.folderMarkAlone")
            .arg(shown, native(m_recordedPath), GameFolder::markName());
    case AheadOfRecord:
        return Loc::text("switch.error.folderAheadOfRecord")
            .arg(shown, native(LauncherPaths::rootDir()));
    case CopyWhileOriginalStands:
        return m_newOrEmpty
                   ? QString()
                   : Loc::text("switch.error.folderCopy").arg(shown, native(m_recordedPath));
    case RecordedAway:
        if (m_build < 0)
            return Loc::text("switch.error.folderAway").arg(shown);
        // Renamed since it was archived, the build is told by the name the player sees.
        return Loc::text("switch.error.folderAwayHolding")
            .arg(shown, BuildIndex::listedName(m_build));
    default:
        return {};
    }
}

QString FolderRole::otherDataFolderRefusal() const
{
    const QString shown = native(m_folder);
    if (m_copiedKeeper)
        return Loc::text("switch.error.folderCopiedDataFolder").arg(shown, native(m_keeperPath));
    // An earlier release's mark says not where its data folder lies, so a deleted one cannot
    // be told from one standing: the player can, and moving the mark aside keeps every file.
    if (m_keeperPath.isEmpty())
        return Loc::text("switch.error.folderUnplacedDataFolder")
            .arg(shown, native(m_folder + QLatin1Char('/') + GameFolder::markName()));
    return Loc::text("switch.error.folderOtherDataFolder").arg(shown);
}

QString FolderRole::notTheFolderRefusal() const
{
    if (m_kind != Other || m_originalStands || m_build < 0)
        return {};
    return Loc::text("switch.error.chosenNotTheFolder")
        .arg(native(m_folder), native(m_recordedPath), BuildIndex::listedName(m_build),
             GameFolder::markName());
}

bool FolderRole::movesRecord() const
{
    return (m_kind == NewOrEmpty || m_kind == Other) && !m_originalStands;
}

bool FolderRole::savesFromRecorded(const BuildIndex& index, std::optional<int> fromId) const
{
    // A copy that holds more than the shared entries is refused, never filled.
    const bool another = m_kind == NewOrEmpty || m_kind == Other ||
                         (m_kind == CopyWhileOriginalStands && m_newOrEmpty);
    return another && m_originalStands && index.folderBuild() >= 0 &&
           fromId.value_or(index.folderBuild()) == index.folderBuild() &&
           holdsBuildContent(index.folderPath());
}

bool FolderRole::movesBuilds(const BuildIndex& index, const QString& folder,
                             std::optional<int> fromId) const
{
    const bool movesSwitch = index.isSwitching() && index.recordsABuild() &&
                             !index.workFolder().isEmpty() &&
                             PathRules::realLocation(folder) != index.workFolder();
    return movesSwitch || movesRecord() || savesFromRecorded(index, fromId);
}

bool FolderRole::workFolderReachable(const BuildIndex& index)
{
    const QString recorded = index.workFolder();
    const std::optional<QString> identity = index.workFolderIdentity();
    if (!identity)
        return QFileInfo(recorded).isDir();
    if (identity->isEmpty())
        return true;
    const QString now = FolderIdentity::of(recorded);
    return !now.isEmpty() && (now == *identity || isWorkFolderBack(recorded, index));
}

bool FolderRole::bindsAnotherFolder(const BuildIndex& index, const QString& folder)
{
    const QString recorded = index.workFolder();
    if (!index.isUnfinished() || recorded.isEmpty() || PathRules::realLocation(folder) == recorded)
        return false;
    // Such a switch holds nothing of the folder now standing there: it may go on elsewhere.
    if (index.isSwitching() && index.askedWhereNoFolderStood())
        return false;
    return index.isApplying() || (workFolderReachable(index) && index.recordsABuild());
}

QString FolderRole::unfinishedRefusal(const BuildIndex& index, const QString& gameDir)
{
    const QString recorded = index.workFolder();
    if (bindsAnotherFolder(index, gameDir))
        return Loc::text("switch.error.unfinishedElsewhere").arg(native(recorded), native(gameDir));
    // Finished in whatever stands at its path now, the switch would restore the builds onto
    // another disk, or into the mount point left where its disk was.
    if (index.isSwitching() && !recorded.isEmpty() &&
        PathRules::realLocation(gameDir) == recorded && !workFolderReachable(index))
        return Loc::text("switch.error.unfinishedUnreachable").arg(native(recorded));
    return {};
}

QString FolderRole::refusalAt(const QString& gameDir)
{
    if (QString why = of(gameDir).refusal(); !why.isEmpty())
        return why;
    return folderReason(gameDir);
}

QString FolderRole::folderReason(const QString& gameDir)
{
    for (const auto reason :
         {GameFolder::forbiddenReason, GameFolder::unplayableReason, GameFolder::foreignReason}) {
        if (QString why = reason(gameDir); !why.isEmpty())
            return why;
    }
    return {};
}

bool FolderRole::settle(BuildIndex& index, int build, const QString& gameDir)
{
    const QString real = PathRules::realLocation(gameDir);
    const GameFolder::Mark carried = GameFolder::readMark(real);
    // A folder keeps its own id, but at the recorded path, where a mark deleted or damaged
    // is the recorded folder's again; a folder the builds moved into has its own.
    const qint64 last = std::max({index.folderGeneration(), carried.generation, qint64(0)});
    QString id = carried.id;
    if (index.knowsFolder() && real == index.folderPath() && !index.folderMark().isEmpty())
        id = index.folderMark();
    // The data folder's id is made first where it has none, for the mark to name it.
    DataFolderId::ensure();
    const bool folderStands = QFileInfo(real).isDir();
    const std::optional<GameFolder::Mark> written =
        folderStands
            ? GameFolder::writeMark(real, id, std::min(last + 1, GameFolder::kMaxGeneration), build,
                                    BuildIndex::listedName(build))
            : std::nullopt;
    index.settle(build, real, written.value_or(carried));
    // Where no folder stands there is no mark to write: the record alone tells.
    return written.has_value() || !folderStands;
}

std::optional<GameFolder::Mark> FolderRole::laterMark(const BuildIndex& index)
{
    if (!index.knowsFolder() || index.isUnfinished())
        return std::nullopt;
    const QString path = index.folderPath();
    const GameFolder::Mark mark = countedMark(path, index);
    const Kind kind = of(path, index).kind();
    if ((kind != Recorded && kind != AheadOfRecord) || mark.id != index.folderMark() ||
        mark.id.isEmpty() || mark.generation <= index.folderGeneration() || !mark.build)
        return std::nullopt;
    return mark;
}

void FolderRole::placeMark(const BuildIndex& index)
{
    if (!index.knowsFolder() || index.isUnfinished() || index.folderMark().isEmpty())
        return;
    const QString path = index.folderPath();
    GameFolder::Mark mark = GameFolder::readMark(path);
    const bool ours = mark.keeper == DataFolderId::own() || mark.keeper == index.folderKeeper();
    // The mark is written anew naming this data folder, which must then have an id of its own.
    if (mark.id != index.folderMark() || mark.keeper.isEmpty() || !ours ||
        !mark.keeperPath.isEmpty() || DataFolderId::own().isEmpty() ||
        !QFileInfo(path + QLatin1Char('/') + GameFolder::markName()).isFile())
        return;
    GameFolder::writeMark(path, mark.id, mark.generation, mark.build, mark.buildName);
}
