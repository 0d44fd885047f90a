#pragma once

#include "joboutcome.h"
#include "ziparchive.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class BuildArchiveWorker;
class BuildIndex;
class FolderRole;
class QThread;

// Swaps the content of the shared game directory between builds. Leaving a build zips
// its files (everything but the shared top-level entries) into a dated archive in the
// build's own directory; the game directory is then cleared and the target's newest
// archive extracted. The file work runs on a worker thread; every step that changes the
// game directory is recorded in the build index first, so an interrupted switch or pack
// installation is finished at the next start. Each request ends in finished or failed,
// after which its own caller hears the same end through its completion.
class BuildSwitcher : public QObject {
    Q_OBJECT

public:
    enum Stage { Idle = 0, Archiving = 1, Clearing = 2, Restoring = 3, Applying = 4 };

    explicit BuildSwitcher(QObject* parent = nullptr);
    ~BuildSwitcher() override;

    // The top-level entries of the game directory that every build shares, the launcher's
    // mark of the folder among them: never archived, cleared or written by a pack.
    static QStringList sharedTopLevel();
    // An index an earlier version wrote names builds whose content the game folder holds,
    // though that version never marked the folder: it is marked now, once, so that it is
    // never refused as no game's.
    void markFolderOfEarlierBuilds(const QString& gameDir);

    // Why a switch to the build may not run in gameDir: a folder the launcher never clears
    // (GameFolder), or one no game can run from, unless the switch only finishes the one
    // recorded as unfinished; a world in it open in a running game; or work left unfinished
    // in another folder that still holds it, or in this one while it cannot be reached.
    // Empty when it may.
    // fromId names the build the switch leaves; by default the one the record names.
    QString switchRefusal(int toId, const QString& gameDir,
                          std::optional<int> fromId = std::nullopt) const;
    // Why the game folder may not become folder: one the launcher may never keep the game
    // in, or no game's (GameFolder::choiceRefusal); or work left unfinished in another
    // folder, finished only there while that folder can be reached and the work still has a
    // build. Empty when it may; a switch record whose builds are all gone is then let go, as
    // nothing it kept back is any build's.
    QString chooseFolder(const QString& folder);
    // done hears of this request's end; a failure tells whether the game directory is
    // intact, as failed() does.
    void switchTo(int fromId, const QString& fromName, int toId, const QString& toName,
                  const QString& gameDir, JobDone done = {});
    // Removes the files the build's earlier packs wrote (its ledger, LauncherPaths::
    // packLedgerFile, kept by the application as it goes) and the removals besides, then
    // writes the pack. A removal deletes only a file that still holds what a pack wrote,
    // and whatever the pack replaces is first kept in the build's LauncherPaths::
    // keptFilesDir.
    void applyPack(int buildId, const QString& name, const QString& packPath,
                   const QStringList& removals, const QJsonObject& note, const QString& gameDir,
                   JobDone done = {});
    // Names the game folder the unfinished work was left in, else gameDir.
    QString interruptedSwitchWarning(const QString& gameDir) const;
    void resumeInterrupted(const QString& gameDir);
    // Removes the build from the index and deletes its folder, but for the player's files
    // its packs kept (keptFilesOf), which stay where they are.
    bool forgetBuild(int buildId);
    // The folder holding the player's files the build's packs kept; empty when it holds none.
    QString keptFilesOf(int buildId) const;
    // Hands a build's folder, with its archives, to the build's new id; false when it
    // could not be moved.
    bool renumberBuild(int oldId, int newId);
    // The build the game folder holds whole as the index records it, -1 for none of the
    // builds kept; nothing when the index does not say (no switch of this version ended,
    // or one is under way). The start follows it over what settings.json names.
    std::optional<int> recordedBuild() const;
    // Records that gameDir holds the build as it stands, adopted without a switch.
    void recordAdopted(int buildId, const QString& gameDir);
    // The record takes the recorded folder's own word where its mark names the build it
    // holds in a later state (FolderRole::laterMark), a build of kept or none; the mark of
    // an earlier release learns where this data folder lies (FolderRole::placeMark).
    void followFolderMark(const QList<int>& kept);
    // The same where the index says nothing of any folder and nothing is unfinished (an
    // earlier version's), for a folder that holds a game's files.
    void recordEarlierFolder(int buildId, const QString& gameDir);
    void cancel();

    bool busy() const { return m_stage != Idle; }
    int stage() const { return m_stage; }
    double fraction() const;
    QString stageText() const { return m_stageText; }
    QString currentPath() const { return m_currentPath; }
    QStringList packEntries() const { return m_packEntries; }
    QJsonObject appliedPackNote() const { return m_appliedPackNote; }
    // What the player is told of their files the last pack application left in place or
    // kept before replacing them; empty when there were none, or once another operation
    // starts. A failed application's message tells it already.
    QString packKeptNotice() const { return m_packKeptNotice; }
    // The game folder of the operation running, or of the last one.
    QString gameDir() const { return m_gameDir; }
    QString archivePathOf(int buildId) const;
    // True while the index records a switch that did not complete: the game directory
    // then holds no build's complete content.
    bool hasUnfinishedSwitch() const;

    // Replaces the free-space probe of the disk-space rule and of every extraction; an
    // empty function restores the real one. The probe returns the bytes available at a
    // path, or -1 when unknown.
    static void setAvailableSpaceProbeForTesting(std::function<qint64(const QString&)> probe);

signals:
    void progressChanged();
    void finished(int toBuildId);
    void failed(int toBuildId, const QString& message, bool gameDirIntact);

private:
    QString buildDir(int buildId) const;
    void setStage(int stage, const QString& text);
    void requestArchive();
    void requestClear();
    // Why the build left may not be saved: its last archive holds a later state of it
    // than the folder it would be saved from. Empty when it may.
    static QString newerArchiveRefusal(const BuildIndex& index, const FolderRole& role,
                                       const QString& gameDir, std::optional<int> fromId);
    // Why the builds may not move to folder, the way out of a folder that cannot be
    // reached: it is neither new nor empty, told by textKey. Empty when it is, or when
    // nothing moves.
    static QString wayOutRefusal(const BuildIndex& index, const FolderRole& role,
                                 const QString& folder, const char* textKey,
                                 std::optional<int> fromId = std::nullopt);
    // Records that the builds go on in folder: the build the folder away held is restored
    // there from its last archive, at once. The failure, empty when recorded.
    QString restoreInto(BuildIndex& index, const QString& folder);
    // Hands a switch recorded in a folder it no longer binds (one that cannot be reached, or
    // a record without builds) to gameDir, where the work goes on, or lets a record without
    // builds go; false when the index could not be written.
    bool takeSwitchRecordTo(BuildIndex& index, const QString& gameDir) const;
    // What the clear of a half-switched game directory may delete: what the left build's
    // archive holds, and the target's, which may have been partly restored, and what the
    // restores of targets removed since left; anything when the switch saved nothing in
    // its own folder, so its clear deletes unsaved content as asked, but only where that
    // folder stood when it was asked.
    void takeHoldingsOf(const BuildIndex& index);
    // The failure of a switch that left the game directory half-switched, with what the
    // player can do about it there.
    QString withWayOut(const QString& message) const;
    // After a clear that deleted nothing, the build just saved is whole in the game
    // directory again: the index says so rather than that a switch is unfinished.
    void takeBackSwitchRecord();
    // After a clear that deleted nothing in a switch that saved nothing, the record is
    // written back as it was before the switch.
    void giveBackSwitchRecord();
    void requestRestore(const QString& zipPath);
    void requestApplyPack();
    bool recordUnsavedSwitch();
    void commitArchive();
    void beginClearing();
    void beginRestoring();
    void beginApplying();
    void finish();
    // Ends the operation: stage, texts and counts back to rest, then progressChanged.
    void becomeIdle();
    void finishApplying();
    void succeed();
    void fail(const QString& message, bool gameDirIntact);
    // Ends a request that changed nothing before it began.
    void refuse(int toId, const QString& message, JobCallers callers);
    void onWorkerProgress(int done, int total, const QString& path);
    void onPackKept(const QStringList& leftInPlace, const QString& keptFolder,
                    const QStringList& kept, const QStringList& turnedOff);
    void onWorkerFinished(bool ok, const QString& message);
    void startOperation(int fromId, int toId, const QString& toName, const QString& gameDir,
                        JobCallers callers = JobCallers());
    void resumeApplying(const BuildIndex& index, const QString& gameDir);
    bool checkDiskSpace(QString* error) const;
    // Whether the target build fits in the game folder once the clear has freed what it
    // frees, with a margin in proportion to it: asked before anything is saved or cleared.
    bool checkTargetFits(QString* error) const;
    QJsonObject readIndex() const;
    bool writeIndex(const QJsonObject& index) const;
    void sweepTempArchives() const;

    QThread* m_thread = nullptr;
    BuildArchiveWorker* m_worker = nullptr;
    int m_stage = Idle;
    QString m_stageText;
    QString m_currentPath;
    int m_done = 0;
    int m_total = 0;
    int m_fromId = -1;
    int m_toId = -1;
    QString m_fromName;
    QString m_toName;
    QString m_gameDir;
    // The folder the build left is saved from: the game directory, or the folder the record
    // names where the player named another one.
    QString m_sourceDir;
    QString m_tempArchive;
    // The generation of m_sourceDir's mark when the switch began; -1 where unknown.
    qint64 m_sourceGeneration = -1;
    // What the clear of the running switch may delete: what these archives hold; all of it
    // when none are named.
    std::optional<QStringList> m_savedIn;
    // And what the restores of targets removed since left, as their archives held it.
    QList<ZipEntryInfo> m_leftovers;
    // An archive that may have been partly restored into the game directory: its files count
    // by their size and time, as restoring leaves them.
    QString m_restoredFrom;
    // The running switch committed its archive, and the game directory held that build
    // whole when its clear began.
    bool m_savedNow = false;
    // The record as it stood before a switch that saved nothing wrote it.
    std::optional<QJsonObject> m_indexBefore;
    // The worker reported a step of the running request.
    bool m_stepReported = false;
    QString m_packPath;
    QStringList m_packRemovals;
    QJsonObject m_packNote;
    QStringList m_packEntries;
    QJsonObject m_appliedPackNote;
    QString m_packKeptNotice;
    JobCallers m_callers;
};
