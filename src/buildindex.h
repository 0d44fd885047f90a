#pragma once

#include "gamefolder.h"
#include "ziparchive.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The build index, "index.json" in the build storage folder: the one record of what the
// shared game folder holds and of the work left unfinished in it. It names the build the
// folder holds and which folder that is (its real location and identity at the end of
// the switch that filled it), written once per switch and per removal; a switch or pack
// application under way with the folder it runs in; and the archive each build was last
// saved to. Every other place that names the active build follows it. Keys this version
// does not know survive every write.
class BuildIndex {
public:
    BuildIndex() = default;
    explicit BuildIndex(QJsonObject index) : m_index(std::move(index)) {}

    // The index as stored; empty when it is missing or cannot be read.
    static BuildIndex read();
    static QString path();
    // The translated failure of a write, naming the file.
    static QString writeFailed();
    // Replaces the file whole once every byte reached the disk; false when it did not.
    bool write() const;
    const QJsonObject& object() const { return m_index; }
    bool isEmpty() const { return m_index.isEmpty(); }

    // ---- The work under way ----
    QString state() const;
    bool isSwitching() const;
    bool isApplying() const;
    bool isUnfinished() const;
    // The builds a switch under way leaves and restores; -1 for none.
    int from() const;
    int to() const;
    // The build a switch or pack application last completed for.
    int active() const;
    // A text of the build's last archive ("archive", "name"); empty when there is none.
    QString buildText(int buildId, const char* key) const;
    // The real location of the folder the unfinished work runs in; empty when none does.
    QString unfinishedFolder() const;
    // The folder the work under way was recorded in, and the one it was taken from when
    // its own could no longer be reached.
    QString workFolder() const;
    bool wasMoved() const;
    // The identity (FolderIdentity) of the folder the work was recorded in, as it stood when
    // recorded; nothing where an earlier version recorded none.
    std::optional<QString> workFolderIdentity() const;
    // Whether the switch was asked for while no folder stood at its path (its disk away).
    bool askedWhereNoFolderStood() const;
    // Whether the switch recorded still has a build to give its folder back.
    bool recordsABuild() const;
    // The pack application under way: its pack's file name in the target's folder, the
    // build's name, the files it removes and the caller's note.
    QString packFile() const;
    QString packName() const;
    QStringList packRemovals() const;
    QJsonObject packNote() const;
    // What the restores of targets removed since the switch began wrote.
    QList<ZipEntryInfo> leftovers() const;

    // ---- What the game folder holds ----
    // Whether this index says which folder holds which build: written at the end of every
    // switch and pack application of this version, and by every removal since.
    bool knowsFolder() const;
    // The build the recorded folder holds whole; -1 when it holds none of the builds kept.
    int folderBuild() const;
    QString folderPath() const;
    // The identity (FolderIdentity) of the recorded folder, empty when none stood there.
    QString folderIdentity() const;
    // The id and generation of the recorded folder's mark (GameFolder::Mark); empty and 0
    // where the folder could not be marked, or an earlier version wrote the record.
    QString folderMark() const;
    qint64 folderGeneration() const;
    // The data folder id this data folder wrote into the recorded folder's mark; empty where
    // an earlier version wrote the record.
    QString folderKeeper() const;
    // When the recorded folder was made (FolderIdentity::bornAt); empty where unknown.
    QString folderBorn() const;
    // The build's name as the builds list has it; its last archive's where the list lacks it.
    static QString listedName(int buildId);

    // ---- Transitions ----
    // The build left is saved in archive, from the state of the game folder its mark's
    // generation tells: the switch is under way.
    void beginSwitch(int from, int to, const QString& gameDir, const QString& archive,
                     const QString& name, qint64 generation);
    // The generation of the game folder's mark the build's last archive was saved at; -1
    // where unknown (an earlier version's archive).
    qint64 archiveGeneration(int buildId) const;
    // A switch that saved nothing is under way; a new target for one left unfinished keeps
    // the build it left, and what the old target's restore wrote.
    void beginUnsavedSwitch(int to, const QString& gameDir, const QJsonArray& oldTargetListing);
    // gameDir holds build whole: no work is under way. Its mark is mark (FolderRole::settle
    // writes it), whose id, generation and data folder the record takes.
    void settle(int build, const QString& gameDir, const GameFolder::Mark& mark);
    // The recorded folder holds what its later mark names, in that state (FolderRole::
    // laterMark): the record takes the folder's word.
    void followMark(const GameFolder::Mark& mark);
    // Hands a switch recorded in a folder it no longer binds to gameDir, or lets one without
    // builds go; false when nothing had to change.
    bool moveSwitchTo(const QString& gameDir);
    void beginApplying(int to, const QString& packFile, const QString& name,
                       const QStringList& removals, const QJsonObject& note,
                       const QString& gameDir);
    // The pack application's keys go, once the folder is settled.
    void finishApplying();
    void resetApplying();
    // Takes the build off the index; listing is what its last archive held. True when a
    // switch under way changed with it.
    bool forget(int buildId, const QJsonArray& listing);
    // Gives the build's new id where the index names it; false when it names it nowhere.
    // -1 is no build's id here.
    bool renumber(int oldId, int newId);

    // The file and link entries of the archive at zipPath; none when it cannot be read.
    static QJsonArray listingOf(const QString& zipPath);

private:
    void recordWorkFolder(const QString& gameDir);
    void removeSwitchKeys();
    QJsonObject folderRecord() const;

    QJsonObject m_index;
};
