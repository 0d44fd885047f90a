#pragma once

#include "gamefolder.h"

#include <QString>

#include <optional>

class BuildIndex;

// What a folder is to the build index's record of the game folder, answered once from
// the folder as it stands (its real location, identity, mark and whether it passes as a
// game's) and the record. Every operation that saves from, clears, writes into or plays
// in a game folder asks here, and its refusal is chosen from the answer.
class FolderRole {
public:
    enum Kind {
        // The record names no folder: an earlier version's index, or work under way, which
        // the record of that work answers for.
        Unrecorded,
        // The recorded folder at its recorded path: its mark's id, or its identity where
        // the mark is missing or damaged and it passes as a game's.
        Recorded,
        // The recorded folder elsewhere (moved, renamed), nothing passing as it at its path.
        RecordedMoved,
        // A folder carrying the recorded folder's id while that folder still stands.
        CopyWhileOriginalStands,
        // A folder of files that are no game's, the recorded folder's mark copied in.
        MarkAlone,
        // A folder whose mark is older than the record: a copy from before the launcher's
        // last change of the folder, as a backup put back.
        OlderCopy,
        // The recorded folder, its mark naming another build in a later state than the
        // record knows, the data folder being older (put back, or a copy used meanwhile)
        // while this data folder does not keep that build.
        AheadOfRecord,
        // A game folder another launcher data folder keeps its builds in.
        OtherDataFolder,
        // At the recorded path, but not the recorded folder (its disk away, the folder moved
        // or deleted, another folder in its place).
        RecordedAway,
        NewOrEmpty,
        Other,
    };

    static FolderRole of(const QString& folder, const BuildIndex& index);
    // The same, as the index on the disk has it.
    static FolderRole of(const QString& folder);

    Kind kind() const { return m_kind; }
    bool isRecorded() const { return m_kind == Recorded || m_kind == RecordedMoved; }
    // A folder that passes as the recorded one stands at the recorded path.
    bool originalStands() const { return m_originalStands; }
    // The folder is not there, or holds only the entries every build shares.
    bool isNewOrEmpty() const { return m_newOrEmpty; }
    // Why nothing may be saved from, cleared, written or played in the folder for what it
    // is to the record, the build named as the builds list has it; empty when nothing.
    QString refusal() const;
    // The refusal of a folder named as the game folder that is neither the recorded one nor
    // new or empty, while the recorded one does not stand at its path; empty otherwise.
    QString notTheFolderRefusal() const;
    // Whether naming the folder moves the builds there: the folder that holds them does not
    // stand at its path, and this one is not it.
    bool movesRecord() const;
    // Whether a switch in this folder saves the build the recorded folder holds from there:
    // that folder stands where the record saw it holding something of the build, this is
    // another one, and the switch leaves that build (fromId, when given, names it).
    bool savesFromRecorded(const BuildIndex& index, std::optional<int> fromId = {}) const;
    // Whether the builds go on in folder, this one: a switch left unfinished elsewhere moves
    // here, the record moves here, or the build the recorded folder holds is saved from there.
    bool movesBuilds(const BuildIndex& index, const QString& folder,
                     std::optional<int> fromId = {}) const;

    // ---- The folder of work left unfinished (a switch or pack application) ----
    // Whether the folder the work was recorded in is there: the same folder, or one back
    // at its path holding the launcher's mark; not one made at its path since, nor the
    // mount point left where its disk was.
    static bool workFolderReachable(const BuildIndex& index);
    // Whether the unfinished work keeps folder from serving as the game folder: it was left
    // in another one, where it is finished while that folder can be reached.
    static bool bindsAnotherFolder(const BuildIndex& index, const QString& folder);
    // Why the work recorded as unfinished cannot go on in gameDir: it was left in another
    // folder that holds it still, or in this one, which cannot be reached now. Empty when it
    // can, or when nothing is recorded.
    static QString unfinishedRefusal(const BuildIndex& index, const QString& gameDir);

    // Why the launcher may not clear, write or play in gameDir: its role's refusal, then
    // folderReason.
    static QString refusalAt(const QString& gameDir);
    // A folder the launcher never keeps the game in, one no game runs from, or one that is
    // no game's (GameFolder); empty when none.
    static QString folderReason(const QString& gameDir);
    // Records that gameDir holds build whole as an operation leaves it: its mark is
    // written first, one generation on and naming this data folder, then the record takes
    // the same id and generation. A mark that cannot be written leaves the record with
    // what the folder carries, and false.
    static bool settle(BuildIndex& index, int build, const QString& gameDir);
    // The recorded folder's mark where it carries a later state than the record and names
    // the build it holds: the folder's own word, as a data folder put back from before, or
    // an operation cut off between the mark and the record, leaves it. Nothing otherwise.
    static std::optional<GameFolder::Mark> laterMark(const BuildIndex& index);
    // Writes where this data folder lies into the recorded folder's mark where an earlier
    // release left it out: once this data folder is deleted or reset, the folder is then
    // told as no other's, and taken as any folder a first start finds.
    static void placeMark(const BuildIndex& index);

private:
    Kind m_kind = Unrecorded;
    bool m_originalStands = false;
    bool m_newOrEmpty = false;
    int m_build = -1;
    QString m_folder;
    QString m_recordedPath;
    // Where the data folder the folder's mark names stood, for its refusal.
    QString m_keeperPath;
    bool m_copiedKeeper = false;

    QString otherDataFolderRefusal() const;
};
