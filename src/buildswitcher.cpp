#include "buildswitcher.h"

#include "buildarchiveworker.h"
#include "buildindex.h"
#include "diskspace.h"
#include "folderidentity.h"
#include "folderrole.h"
#include "gamefolder.h"
#include "launcherpaths.h"
#include "localization.h"
#include "pathrules.h"
#include "regularfile.h"
#include "stagedfile.h"
#include "systempath.h"
#include "wholefile.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstring>

namespace {

// Written by every version that marks the game folders it manages; an index without it
// is an earlier version's, whose game folder is taken as marked once.
const QString kFoldersMarked = QStringLiteral("gameFoldersMarked");

constexpr qint64 kSpaceReserve = 268435456; // 256 MiB beyond the archived bytes
constexpr int kShutdownWaitMs = 5000;
// Names a notice of kept files lists; its count tells of the rest.
constexpr qsizetype kKeptNamesShown = 10;

using PathRules::native;

QString shownNames(const QStringList& names)
{
    QStringList shown;
    for (const QString& name : names.mid(0, kKeptNamesShown))
        shown.append(native(name));
    if (names.size() > kKeptNamesShown)
        shown.append(QStringLiteral("…"));
    return shown.join(QLatin1Char('\n'));
}

QString indexWriteFailed()
{
    return BuildIndex::writeFailed();
}

} // namespace

BuildSwitcher::BuildSwitcher(QObject* parent)
    : QObject(parent), m_thread(new QThread(this)), m_worker(new BuildArchiveWorker)
{
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &BuildArchiveWorker::finished, this, &BuildSwitcher::onWorkerFinished);
    connect(m_worker, &BuildArchiveWorker::progress, this, &BuildSwitcher::onWorkerProgress);
    connect(m_worker, &BuildArchiveWorker::packEntries, this,
            [this](const QStringList& entries) { m_packEntries = entries; });
    connect(m_worker, &BuildArchiveWorker::packKept, this, &BuildSwitcher::onPackKept);
    m_thread->start(QThread::InheritPriority);
    sweepTempArchives();
}

BuildSwitcher::~BuildSwitcher()
{
    m_worker->raiseCancel();
    m_thread->quit();
    if (!m_thread->wait(kShutdownWaitMs)) {
        // Destroying a running thread would take the process down with it, and clearing
        // does not look at the cancel flag: wait for the worker to reach its next check.
        qWarning("Build switcher: waiting for the file operation in progress to stop");
        m_thread->wait();
    }
}

QStringList BuildSwitcher::sharedTopLevel()
{
    return GameFolder::sharedTopLevel();
}

void BuildSwitcher::markFolderOfEarlierBuilds(const QString& gameDir)
{
    const QJsonObject index = readIndex();
    if (index.isEmpty() || index.contains(kFoldersMarked))
        return;
    GameFolder::markIfTheGames(gameDir);
    if (!writeIndex(index))
        qWarning("Build switcher: could not record that the game folder is marked");
}

void BuildSwitcher::setAvailableSpaceProbeForTesting(std::function<qint64(const QString&)> probe)
{
    DiskSpace::setProbeForTesting(std::move(probe));
}

double BuildSwitcher::fraction() const
{
    if (m_stage == Idle || m_total <= 0)
        return -1.0;
    return double(m_done) / double(m_total);
}

QString BuildSwitcher::buildDir(int buildId) const
{
    return LauncherPaths::buildDir(buildId);
}

void BuildSwitcher::setStage(int stage, const QString& text)
{
    m_stage = stage;
    m_stageText = text;
    emit progressChanged();
}

void BuildSwitcher::startOperation(int fromId, int toId, const QString& toName,
                                   const QString& gameDir, JobCallers callers)
{
    m_callers = std::move(callers);
    m_fromId = fromId;
    m_toId = toId;
    m_toName = toName;
    // Every step works on one folder: the one listed is the one cleared.
    m_gameDir = PathRules::withParentStepsResolved(gameDir);
    m_sourceDir = m_gameDir;
    m_done = 0;
    m_total = 0;
    m_savedIn.reset();
    m_leftovers.clear();
    m_restoredFrom.clear();
    m_savedNow = false;
    m_indexBefore.reset();
    m_worker->lowerCancel();
    m_appliedPackNote = QJsonObject();
    m_packKeptNotice.clear();
    GameFolder::sweepMarkLeftovers(m_gameDir);
    GameFolder::mark(m_gameDir);
}

QString BuildSwitcher::switchRefusal(int toId, const QString& gameDir,
                                     std::optional<int> fromId) const
{
    const BuildIndex index = BuildIndex::read();
    if (const QString unfinished = FolderRole::unfinishedRefusal(index, gameDir);
        !unfinished.isEmpty())
        return unfinished;
    const FolderRole role = FolderRole::of(gameDir, index);
    if (const QString refused = role.refusal(); !refused.isEmpty())
        return refused;
    // A switch that could not say at its end what the folder holds never begins.
    if (const QString unwritable = GameFolder::markUnwritableReason(gameDir); !unwritable.isEmpty())
        return unwritable;
    if (const QString newer = newerArchiveRefusal(index, role, gameDir, fromId); !newer.isEmpty())
        return newer;
    if (const QString wayOut =
            wayOutRefusal(index, role, gameDir, "switch.error.wayOutNotEmpty", fromId);
        !wayOut.isEmpty())
        return wayOut;
    // Finishing the recorded switch archives nothing: a folder no game runs from is still
    // brought back to one build whole.
    const bool finishesRecorded = index.isSwitching() && index.to() == toId;
    const QString refusal =
        finishesRecorded ? GameFolder::forbiddenReason(gameDir) : FolderRole::folderReason(gameDir);
    if (!refusal.isEmpty())
        return refusal;
    // A build saved from the folder the record names is saved from where a game may play it.
    if (role.savesFromRecorded(index, fromId))
        return GameFolder::openWorldReason(index.folderPath());
    return GameFolder::openWorldReason(gameDir);
}

QString BuildSwitcher::newerArchiveRefusal(const BuildIndex& index, const FolderRole& role,
                                           const QString& gameDir, std::optional<int> fromId)
{
    const int saved = fromId.value_or(index.folderBuild());
    if (index.isSwitching() || saved < 0)
        return {};
    const QString source = role.savesFromRecorded(index, fromId) ? index.folderPath() : gameDir;
    const qint64 state = GameFolder::readMark(source).generation;
    if (state < 0 || index.archiveGeneration(saved) <= state)
        return {};
    return Loc::text("switch.error.archiveNewer")
        .arg(native(source), BuildIndex::listedName(saved));
}

QString BuildSwitcher::wayOutRefusal(const BuildIndex& index, const FolderRole& role,
                                     const QString& folder, const char* textKey,
                                     std::optional<int> fromId)
{
    if (!role.movesBuilds(index, folder, fromId) || role.isNewOrEmpty())
        return {};
    // Told as it is where the folder holding the build is no longer at its place.
    if (const QString refusal = role.notTheFolderRefusal(); !refusal.isEmpty())
        return refusal;
    return Loc::text(textKey).arg(native(folder));
}

QString BuildSwitcher::chooseFolder(const QString& folder)
{
    BuildIndex index = BuildIndex::read();
    if (const QString refusal = GameFolder::choiceRefusal(folder, index.unfinishedFolder());
        !refusal.isEmpty())
        return refusal;
    if (FolderRole::bindsAnotherFolder(index, folder))
        return Loc::text("switch.error.unfinishedKeepsFolder")
            .arg(native(index.workFolder()), native(folder));
    const FolderRole role = FolderRole::of(folder, index);
    // A copy, an older copy or another data folder's is never taken for the game folder;
    // the recorded path named again while its disk is away waits for the disk.
    if (const QString refusal = role.refusal();
        !refusal.isEmpty() && role.kind() != FolderRole::RecordedAway)
        return refusal;
    // Told in the settings, where the folder is named.
    if (const QString refusal =
            wayOutRefusal(index, role, folder, "switch.error.chosenFolderNotEmpty");
        !refusal.isEmpty())
        return refusal;
    if (role.isRecorded()) {
        if (const QString unwritable = GameFolder::markUnwritableReason(folder);
            !unwritable.isEmpty())
            return unwritable;
        // The recorded folder moved, renamed or reached through a link: its build stays
        // active there, and a copy left where it was is told apart from now on.
        FolderRole::settle(index, index.folderBuild(), folder);
        return index.write() ? QString() : indexWriteFailed();
    }
    if (role.movesRecord())
        return restoreInto(index, folder);
    // Once the settings name the folder, the build the recorded folder holds is saved from
    // there, its newest play with it, and restored into this one.
    if (role.savesFromRecorded(index)) {
        QTimer::singleShot(0, this, [this, folder] { resumeInterrupted(folder); });
        return {};
    }
    if (!index.recordsABuild() && !takeSwitchRecordTo(index, folder))
        return indexWriteFailed();
    return {};
}

QString BuildSwitcher::restoreInto(BuildIndex& index, const QString& folder)
{
    const int held = index.folderBuild();
    if (held < 0)
        FolderRole::settle(index, -1, folder);
    else
        index.beginUnsavedSwitch(held, folder, {});
    if (!index.write())
        return indexWriteFailed();
    // Once the settings name the folder, the build the folder away held comes back there
    // from its last archive.
    if (held >= 0)
        QTimer::singleShot(0, this, [this, folder] { resumeInterrupted(folder); });
    return {};
}

bool BuildSwitcher::takeSwitchRecordTo(BuildIndex& index, const QString& gameDir) const
{
    return !index.moveSwitchTo(gameDir) || index.write();
}

void BuildSwitcher::takeHoldingsOf(const BuildIndex& index)
{
    m_leftovers = index.leftovers();
    m_restoredFrom.clear();
    const int from = index.from();
    // Where no folder stood when the switch was asked (its disk away), what stands there now
    // was never part of it, and only what its restores wrote may go.
    if (from < 0 && !index.wasMoved() && !index.askedWhereNoFolderStood()) {
        m_savedIn.reset();
        return;
    }
    QStringList archives;
    const QString name = index.buildText(from, "archive");
    const QString left = buildDir(from) + QLatin1Char('/') + name;
    if (PathRules::isPlainFileName(name) && QFileInfo(left).isFile())
        archives.append(left);
    // The target's archive may have been partly restored, its own or the build left's: the
    // files its restore wrote count as its own.
    m_restoredFrom = archivePathOf(index.to());
    m_savedIn = archives;
}

QString BuildSwitcher::withWayOut(const QString& message) const
{
    const BuildIndex index = BuildIndex::read();
    if (!index.isSwitching())
        return message;
    const QString recorded = index.workFolder();
    const QString left = index.buildText(index.from(), "name");
    QString wayOut;
    if (!recorded.isEmpty() && !FolderRole::workFolderReachable(index))
        wayOut = Loc::text("switch.status.wayOutUnreachable").arg(native(recorded));
    else if (index.askedWhereNoFolderStood() && QFileInfo::exists(recorded))
        wayOut = Loc::text("switch.status.wayOutAnotherFolder").arg(native(recorded));
    else if (index.from() != m_toId && !left.isEmpty())
        wayOut = Loc::text("switch.status.wayOutBack").arg(left);
    else
        wayOut = Loc::text("switch.status.wayOutAgain");
    return message + QLatin1Char('\n') + wayOut;
}

void BuildSwitcher::switchTo(int fromId, const QString& fromName, int toId, const QString& toName,
                             const QString& gameDir, JobDone done)
{
    if (busy()) {
        refuse(toId, Loc::text("common.error.switchInProgress"), JobCallers(std::move(done)));
        return;
    }
    if (const QString refusal = switchRefusal(toId, gameDir, fromId); !refusal.isEmpty()) {
        refuse(toId, refusal, JobCallers(std::move(done)));
        return;
    }
    QString error;
    if (!LauncherPaths::ensureRootExists(&error)) {
        refuse(toId, error, JobCallers(std::move(done)));
        return;
    }
    startOperation(fromId, toId, toName, gameDir, JobCallers(std::move(done)));
    m_fromName = fromName;

    BuildIndex index = BuildIndex::read();
    const FolderRole role = FolderRole::of(m_gameDir, index);
    // The build the index says the folder away holds is not here to be saved; its last
    // archive stays.
    if (role.movesRecord())
        m_fromId = -1;
    if (role.savesFromRecorded(index, fromId)) {
        // The build the folder the record names holds is saved from there, never the new
        // folder saved as its content; that folder keeps its files.
        m_sourceDir = index.folderPath();
        m_fromId = index.folderBuild();
        m_fromName = BuildIndex::listedName(m_fromId);
    }
    m_sourceGeneration = GameFolder::readMark(m_sourceDir).generation;
    if (!takeSwitchRecordTo(index, gameDir)) {
        refuse(toId, indexWriteFailed(), m_callers.take());
        return;
    }
    if (index.isSwitching()) {
        // The game directory holds a half-switched mix, not the build being left: archiving
        // it would replace that build's good archive. Nothing is saved; the same target
        // simply resumes the recorded switch. Its clear deletes only what the archives that
        // made up the mix hold.
        m_fromId = -1;
        takeHoldingsOf(index);
        if (index.to() == toId) {
            beginClearing();
            return;
        }
    }
    if (m_fromId < 0 || !QFileInfo(m_sourceDir).isDir()) {
        if (!recordUnsavedSwitch()) {
            refuse(toId, indexWriteFailed(), m_callers.take());
            return;
        }
        beginClearing();
        return;
    }

    const QString fromDir = buildDir(fromId);
    if (!QDir().mkpath(fromDir)) {
        refuse(toId, Loc::text("common.error.createFailed").arg(native(fromDir)), m_callers.take());
        return;
    }
    if (!checkDiskSpace(&error) || !checkTargetFits(&error)) {
        refuse(toId, error, m_callers.take());
        return;
    }
    m_tempArchive = fromDir + QStringLiteral("/.tmp-") +
                    QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".zip");
    setStage(Archiving, Loc::text("switch.progress.saving").arg(m_fromName));
    requestArchive();
}

bool BuildSwitcher::checkDiskSpace(QString* error) const
{
    // A folder that cannot be listed is refused here already, before anything is saved.
    const std::optional<BuildArchiveWorker::Content> content =
        BuildArchiveWorker::collect(m_sourceDir, sharedTopLevel(), error);
    if (!content)
        return false;
    const qint64 need = content->bytes + kSpaceReserve;
    const qint64 available = DiskSpace::availableBytes(LauncherPaths::buildStorageDir());
    if (available < 0 || available >= need)
        return true;
    if (error)
        *error = Loc::text("switch.error.notEnoughSpace")
                     .arg(m_fromName, QString::number(need / 1048576));
    return false;
}

bool BuildSwitcher::checkTargetFits(QString* error) const
{
    const QString target = archivePathOf(m_toId);
    ZipArchive zip;
    if (m_toId != m_fromId && (target.isEmpty() || !zip.open(target)))
        return true;
    // The clear frees what the build left takes in the folder, less its archive where that
    // is written to the same volume; a folder the build is saved from elsewhere keeps it.
    const std::optional<BuildArchiveWorker::Content> left =
        BuildArchiveWorker::collect(m_sourceDir, sharedTopLevel(), nullptr);
    const qint64 leftBytes = left ? left->bytes : 0;
    const bool frees = m_sourceDir == m_gameDir &&
                       !DiskSpace::sameVolume(m_gameDir, LauncherPaths::buildStorageDir());
    const qint64 freed = frees ? leftBytes : 0;
    // Saved from another folder, the build restored is the one saved now.
    const quint64 bytes =
        m_toId == m_fromId ? quint64(leftBytes) : ZipArchive::declaredSize(zip.entries());
    const qint64 available = DiskSpace::availableBytes(m_gameDir);
    const quint64 need = bytes + DiskSpace::buildMargin(bytes);
    if (available < 0 || quint64(available + freed) >= need)
        return true;
    if (error)
        *error = Loc::text("switch.error.targetNoRoom")
                     .arg(m_toName, native(m_gameDir), QString::number(need / 1048576));
    return false;
}

// A switch that saves nothing still changes the game directory: it is recorded before
// anything is cleared, so an interruption is finished at the next start instead of
// leaving a partial build that a later switch would archive as if it were whole.
bool BuildSwitcher::recordUnsavedSwitch()
{
    BuildIndex index = BuildIndex::read();
    m_indexBefore = index.object();
    const int oldTarget = index.isSwitching() ? index.to() : -1;
    const QJsonArray oldTargetListing = oldTarget >= 0 && oldTarget != m_toId
                                            ? BuildIndex::listingOf(archivePathOf(oldTarget))
                                            : QJsonArray();
    index.beginUnsavedSwitch(m_toId, m_gameDir, oldTargetListing);
    return index.write();
}

void BuildSwitcher::requestArchive()
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, gameDir = m_sourceDir, temp = m_tempArchive,
         exclude = sharedTopLevel()] { worker->archive(gameDir, temp, exclude); },
        Qt::QueuedConnection);
}

void BuildSwitcher::requestClear()
{
    m_stepReported = false;
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, gameDir = m_gameDir, keep = sharedTopLevel(), saved = m_savedIn,
         leftovers = m_leftovers,
         restored = m_restoredFrom] { worker->clear(gameDir, keep, saved, restored, leftovers); },
        Qt::QueuedConnection);
}

void BuildSwitcher::requestRestore(const QString& zipPath)
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, zipPath, gameDir = m_gameDir] { worker->restore(zipPath, gameDir); },
        Qt::QueuedConnection);
}

void BuildSwitcher::requestApplyPack()
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, pack = m_packPath, gameDir = m_gameDir, removals = m_packRemovals,
         forbidden = sharedTopLevel(), ledger = LauncherPaths::packLedgerFile(m_toId),
         record = LauncherPaths::seasonalStateFile(m_toId),
         kept = LauncherPaths::keptFilesDir(m_toId)] {
            worker->applyPack(pack, gameDir, removals, forbidden, ledger, record, kept);
        },
        Qt::QueuedConnection);
}

void BuildSwitcher::commitArchive()
{
    const QString fromDir = buildDir(m_fromId);
    const QString fileName = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                             QLatin1Char('_') + PathRules::buildArchiveName(m_fromName) +
                             QStringLiteral(".zip");
    const QString finalPath = fromDir + QLatin1Char('/') + fileName;

    if (QFileInfo::exists(finalPath) && !QFile::remove(finalPath)) {
        QFile::remove(m_tempArchive);
        fail(Loc::text("switch.error.archiveReplaceFailed").arg(native(finalPath)), true);
        return;
    }
    if (!QFile::rename(m_tempArchive, finalPath)) {
        QFile::remove(m_tempArchive);
        fail(Loc::text("switch.error.archiveSaveFailed").arg(native(finalPath)), true);
        return;
    }
    // Until its name is on the disk the archive may be lost with the power, so the game
    // directory stays as it is, older archives beside it.
    int flushError = 0;
    if (!StagedFile::flushFolder(QFile::encodeName(fromDir), &flushError)) {
        fail(Loc::text("storage.error.saveFailedWhy")
                 .arg(native(finalPath), QString::fromLocal8Bit(std::strerror(flushError))),
             true);
        return;
    }
    const QString finalAbsolute = QFileInfo(finalPath).absoluteFilePath();
    const QFileInfoList older =
        QDir(fromDir).entryInfoList({QStringLiteral("*.zip")}, QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : older) {
        if (!info.fileName().startsWith(QLatin1Char('.')) &&
            info.absoluteFilePath() != finalAbsolute)
            QFile::remove(info.absoluteFilePath());
    }

    BuildIndex index = BuildIndex::read();
    index.beginSwitch(m_fromId, m_toId, m_gameDir, fileName, m_fromName, m_sourceGeneration);
    // Without this record a crash while clearing could not be finished: the game directory
    // is touched only once it is on the disk.
    if (!index.write()) {
        fail(indexWriteFailed(), true);
        return;
    }
    m_savedIn = QStringList{finalPath};
    m_savedNow = true;
    beginClearing();
}

void BuildSwitcher::beginClearing()
{
    setStage(Clearing, Loc::text("switch.progress.preparing").arg(m_toName));
    requestClear();
}

void BuildSwitcher::beginRestoring()
{
    m_stage = Restoring;
    const QString archive = archivePathOf(m_toId);
    if (archive.isEmpty()) {
        finish();
        return;
    }
    setStage(Restoring, Loc::text("switch.progress.restoring").arg(m_toName));
    requestRestore(archive);
}

void BuildSwitcher::finish()
{
    BuildIndex index = BuildIndex::read();
    // Left as unfinished, the switch is finished again once the mark can say what the
    // folder holds.
    if (!FolderRole::settle(index, m_toId, m_gameDir)) {
        const QString why = GameFolder::markUnwritableReason(m_gameDir);
        fail(withWayOut(why.isEmpty() ? Loc::text("switch.error.markWriteFailed")
                                            .arg(native(m_gameDir + QLatin1Char('/') +
                                                        GameFolder::markName()))
                                      : why),
             false);
        return;
    }
    // Reporting success with the switch still recorded as unfinished would make the next
    // switch throw the restored build away.
    if (!index.write()) {
        fail(indexWriteFailed(), false);
        return;
    }
    succeed();
}

void BuildSwitcher::takeBackSwitchRecord()
{
    BuildIndex index = BuildIndex::read();
    FolderRole::settle(index, m_fromId, m_gameDir);
    if (!index.write())
        qWarning("Build switcher: could not record that the build left is whole again");
}

void BuildSwitcher::giveBackSwitchRecord()
{
    if (!BuildIndex(*m_indexBefore).write())
        qWarning("Build switcher: could not give the switch record back");
}

void BuildSwitcher::becomeIdle()
{
    m_stage = Idle;
    m_stageText.clear();
    m_currentPath.clear();
    m_done = 0;
    m_total = 0;
    emit progressChanged();
}

void BuildSwitcher::succeed()
{
    // The folder's mark was written as the operation settled it (FolderRole::settle).
    const JobCallers callers = m_callers.take();
    becomeIdle();
    emit finished(m_toId);
    callers.answer(JobOutcome::succeeded());
}

void BuildSwitcher::fail(const QString& message, bool gameDirIntact)
{
    const JobCallers callers = m_callers.take();
    becomeIdle();
    emit failed(m_toId, message, gameDirIntact);
    callers.answer(JobOutcome::failed(message, gameDirIntact));
}

void BuildSwitcher::refuse(int toId, const QString& message, JobCallers callers)
{
    // The notice of the application before stays only while its end is being heard.
    if (!busy())
        m_packKeptNotice.clear();
    emit failed(toId, message, true);
    callers.answer(JobOutcome::failed(message));
}

void BuildSwitcher::cancel()
{
    if (m_stage == Archiving)
        m_worker->raiseCancel();
}

void BuildSwitcher::onWorkerProgress(int done, int total, const QString& path)
{
    if (m_stage == Idle)
        return;
    // The count a step announces before it begins is no step done.
    if (done > 0)
        m_stepReported = true;
    m_done = done;
    m_total = total;
    m_currentPath = path;
    emit progressChanged();
}

void BuildSwitcher::onPackKept(const QStringList& leftInPlace, const QString& keptFolder,
                               const QStringList& kept, const QStringList& turnedOff)
{
    if (m_stage != Applying)
        return;
    QStringList parts;
    if (!leftInPlace.isEmpty())
        parts.append(Loc::text("switch.status.packLeftFiles")
                         .arg(QString::number(leftInPlace.size()), shownNames(leftInPlace)));
    if (!kept.isEmpty())
        parts.append(Loc::text("switch.status.packKeptFiles")
                         .arg(native(keptFolder), QString::number(kept.size()), shownNames(kept)));
    if (!turnedOff.isEmpty())
        parts.append(Loc::text("switch.status.packLeftOff")
                         .arg(QString::number(turnedOff.size()), shownNames(turnedOff)));
    m_packKeptNotice = parts.join(QLatin1Char('\n'));
}

void BuildSwitcher::onWorkerFinished(bool ok, const QString& message)
{
    switch (m_stage) {
    case Archiving:
        if (ok) {
            commitArchive();
        } else {
            QFile::remove(m_tempArchive);
            fail(message, true);
        }
        break;
    case Clearing:
        if (ok) {
            beginRestoring();
        } else if (!m_stepReported && (m_savedNow || m_indexBefore)) {
            // Nothing was deleted: the build left is still whole where it was, and the record
            // says so as it did before the switch.
            m_savedNow ? takeBackSwitchRecord() : giveBackSwitchRecord();
            fail(message + QLatin1Char('\n') + Loc::text("switch.status.nothingDeleted"), true);
        } else {
            fail(withWayOut(message), false);
        }
        break;
    case Restoring:
        ok ? finish() : fail(withWayOut(message), false);
        break;
    case Applying:
        if (ok)
            finishApplying();
        else if (m_packKeptNotice.isEmpty())
            fail(message, m_done == 0);
        else
            fail(message + QLatin1Char('\n') + m_packKeptNotice, m_done == 0);
        break;
    default:
        break;
    }
}

QString BuildSwitcher::archivePathOf(int buildId) const
{
    QFileInfoList archives =
        QDir(buildDir(buildId)).entryInfoList({QStringLiteral("*.zip")}, QDir::Files);
    std::sort(archives.begin(), archives.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = a.lastModified();
        const QDateTime tb = b.lastModified();
        return ta != tb ? ta > tb : a.fileName() < b.fileName();
    });
    for (const QFileInfo& info : std::as_const(archives)) {
        if (!info.fileName().startsWith(QLatin1Char('.')))
            return info.absoluteFilePath();
    }
    return QString();
}

bool BuildSwitcher::hasUnfinishedSwitch() const
{
    return BuildIndex::read().isSwitching();
}

// --- pack application and recovery ---

void BuildSwitcher::applyPack(int buildId, const QString& name, const QString& packPath,
                              const QStringList& removals, const QJsonObject& note,
                              const QString& gameDir, JobDone done)
{
    if (busy()) {
        refuse(buildId, Loc::text("switch.error.busy"), JobCallers(std::move(done)));
        return;
    }
    QString error;
    if (!LauncherPaths::ensureRootExists(&error)) {
        refuse(buildId, error, JobCallers(std::move(done)));
        return;
    }
    if (!QFileInfo(packPath).isFile()) {
        refuse(buildId, Loc::text("switch.error.archiveMissing").arg(native(packPath)),
               JobCallers(std::move(done)));
        return;
    }
    QString refusal = FolderRole::refusalAt(gameDir);
    if (refusal.isEmpty())
        refusal = GameFolder::markUnwritableReason(gameDir);
    if (!refusal.isEmpty()) {
        refuse(buildId, refusal, JobCallers(std::move(done)));
        return;
    }
    BuildIndex index = BuildIndex::read();
    // Marking the switch done after installing over a half-switched directory would let
    // the next switch archive that mix as the build's content.
    if (index.isSwitching()) {
        refuse(buildId, Loc::text("switch.error.switchUnfinished"), JobCallers(std::move(done)));
        return;
    }
    refusal = FolderRole::unfinishedRefusal(index, gameDir);
    if (refusal.isEmpty())
        refusal = GameFolder::openWorldReason(gameDir);
    if (!refusal.isEmpty()) {
        refuse(buildId, refusal, JobCallers(std::move(done)));
        return;
    }
    startOperation(-1, buildId, name, gameDir, JobCallers(std::move(done)));
    m_packPath = packPath;
    m_packRemovals = removals;
    m_packNote = note;
    m_packEntries.clear();

    index.beginApplying(buildId, QFileInfo(packPath).fileName(), name, removals, note, gameDir);
    if (!index.write()) {
        refuse(buildId, indexWriteFailed(), m_callers.take());
        return;
    }
    beginApplying();
}

void BuildSwitcher::beginApplying()
{
    setStage(Applying, Loc::text("switch.progress.installing").arg(m_toName));
    requestApplyPack();
}

void BuildSwitcher::finishApplying()
{
    QFile::remove(m_packPath);
    BuildIndex index = BuildIndex::read();
    FolderRole::settle(index, m_toId, m_gameDir);
    index.finishApplying();
    // The pack file is gone already, so a stale "applying" record is reset at the next start.
    if (!index.write())
        qWarning("Build switcher: could not record the finished pack installation");
    m_appliedPackNote = m_packNote;
    m_packPath.clear();
    m_packRemovals.clear();
    m_packNote = QJsonObject();
    succeed();
}

QString BuildSwitcher::interruptedSwitchWarning(const QString& gameDir) const
{
    const BuildIndex index = BuildIndex::read();
    if (FolderRole::of(gameDir, index).savesFromRecorded(index))
        return Loc::text("switch.status.moveInterrupted")
            .arg(BuildIndex::listedName(index.folderBuild()), native(index.folderPath()),
                 native(gameDir));
    if (index.isApplying()) {
        const QString name = index.packName();
        const QString suffix =
            name.isEmpty() ? QString() : Loc::text("switch.status.nameSuffix").arg(name);
        return Loc::text("switch.status.applyInterrupted").arg(suffix);
    }
    if (index.isSwitching()) {
        const QString name = index.buildText(index.to(), "name");
        const QString suffix =
            name.isEmpty() ? QString() : Loc::text("switch.status.targetSuffix").arg(name);
        const QString recorded = index.workFolder();
        return Loc::text("switch.status.switchInterrupted")
            .arg(suffix, native(recorded.isEmpty() ? gameDir : recorded));
    }
    return QString();
}

void BuildSwitcher::resumeInterrupted(const QString& gameDir)
{
    BuildIndex index = BuildIndex::read();
    if (!busy() && FolderRole::of(gameDir, index).savesFromRecorded(index)) {
        const int held = index.folderBuild();
        const QString name = BuildIndex::listedName(held);
        switchTo(held, name, held, name, gameDir);
        return;
    }
    if (!index.isUnfinished() || busy())
        return;
    // What was recorded is finished in the folder it began in, also when no game runs from
    // it, never in one the launcher does not clear, nor under a world a game plays: it stays
    // recorded until it can go on. A switch whose folder cannot be reached goes on in the
    // one the player named instead.
    QString refusal = FolderRole::unfinishedRefusal(index, gameDir);
    if (refusal.isEmpty())
        refusal = GameFolder::forbiddenReason(gameDir);
    if (refusal.isEmpty())
        refusal = GameFolder::openWorldReason(gameDir);
    if (refusal.isEmpty() && !takeSwitchRecordTo(index, gameDir))
        refusal = indexWriteFailed();
    if (!refusal.isEmpty()) {
        refuse(index.to(), refusal, JobCallers());
        return;
    }
    if (index.isApplying()) {
        resumeApplying(index, gameDir);
        return;
    }
    const int to = index.to();
    if (to < 0)
        return;
    startOperation(-1, to, QString(), gameDir);
    takeHoldingsOf(index);
    m_toName = index.buildText(to, "name");
    beginClearing();
}

void BuildSwitcher::resumeApplying(const BuildIndex& index, const QString& gameDir)
{
    const int to = index.to();
    if (to < 0 || busy())
        return;
    const QString packName = index.packFile();
    const QString packPath = buildDir(to) + QLatin1Char('/') + packName;
    if (!PathRules::isPlainFileName(packName) || !QFileInfo(packPath).isFile()) {
        BuildIndex reset = index;
        reset.resetApplying();
        reset.write();
        return;
    }
    startOperation(-1, to, index.packName(), gameDir);
    m_packPath = packPath;
    m_packRemovals = index.packRemovals();
    m_packNote = index.packNote();
    m_packEntries.clear();
    beginApplying();
}

bool BuildSwitcher::forgetBuild(int buildId)
{
    if (buildId < 0)
        return true;
    BuildIndex index = BuildIndex::read();
    const QJsonArray restored = index.isSwitching() && index.to() == buildId
                                    ? BuildIndex::listingOf(archivePathOf(buildId))
                                    : QJsonArray();
    const bool onRecord = index.forget(buildId, restored);
    // Unrecorded, a switch would still go on towards the build, or not know what its
    // restore left: its archive stays until the record is written.
    if (!index.write() && onRecord)
        return false;
    const QString dir = buildDir(buildId);
    if (!QFileInfo::exists(dir))
        return true;
    if (keptFilesOf(buildId).isEmpty())
        return QDir(dir).removeRecursively();
    // What the build's packs kept of the player's stays where the install said it is; the
    // folder left keeps its id from any new build.
    const QString kept = QFileInfo(LauncherPaths::keptFilesDir(buildId)).fileName();
    bool removed = true;
    for (const SystemPath::Entry& entry :
         SystemPath::list(dir).value_or(QList<SystemPath::Entry>())) {
        if (entry.name != kept)
            removed = SystemPath::remove(dir + QLatin1Char('/') + entry.name) && removed;
    }
    return removed;
}

QString BuildSwitcher::keptFilesOf(int buildId) const
{
    const QString kept = LauncherPaths::keptFilesDir(buildId);
    const bool holdsAny =
        !QDir(kept).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return holdsAny && QFileInfo(kept).isDir() ? kept : QString();
}

bool BuildSwitcher::renumberBuild(int oldId, int newId)
{
    BuildIndex index = BuildIndex::read();
    if (index.renumber(oldId, newId) && !index.write())
        qWarning("Build switcher: could not record the new id of the build in the game folder");
    const QString dir = buildDir(oldId);
    return !QFileInfo::exists(dir) || QDir().rename(dir, buildDir(newId));
}

std::optional<int> BuildSwitcher::recordedBuild() const
{
    const BuildIndex index = BuildIndex::read();
    if (!index.knowsFolder() || index.isUnfinished())
        return std::nullopt;
    return index.folderBuild();
}

void BuildSwitcher::recordAdopted(int buildId, const QString& gameDir)
{
    BuildIndex index = BuildIndex::read();
    // A folder another data folder keeps its builds in is never taken as this one's.
    if (index.isUnfinished() ||
        FolderRole::of(gameDir, index).kind() == FolderRole::OtherDataFolder)
        return;
    FolderRole::settle(index, buildId, gameDir);
    if (!index.write())
        qWarning("Build switcher: could not record the build adopted in the game folder");
}

void BuildSwitcher::followFolderMark(const QList<int>& kept)
{
    BuildIndex index = BuildIndex::read();
    FolderRole::placeMark(index);
    const std::optional<GameFolder::Mark> later = FolderRole::laterMark(index);
    // A build this data folder does not keep stays the folder's: FolderRole refuses it.
    if (!later || (*later->build >= 0 && !kept.contains(*later->build)))
        return;
    index.followMark(*later);
    if (!index.write())
        qWarning("Build switcher: could not record the build the game folder says it holds");
}

void BuildSwitcher::recordEarlierFolder(int buildId, const QString& gameDir)
{
    const BuildIndex index = BuildIndex::read();
    if (!index.knowsFolder() && !index.isUnfinished() && GameFolder::holdsAGame(gameDir))
        recordAdopted(buildId, gameDir);
}

// --- index and housekeeping ---

QJsonObject BuildSwitcher::readIndex() const
{
    return BuildIndex::read().object();
}

bool BuildSwitcher::writeIndex(const QJsonObject& index) const
{
    return BuildIndex(index).write();
}

void BuildSwitcher::sweepTempArchives() const
{
    const QFileInfoList dirs =
        QDir(LauncherPaths::buildStorageDir()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& dir : dirs) {
        // The zip library writes through a temporary file of its own beside the archive.
        const QFileInfoList temps =
            QDir(dir.absoluteFilePath())
                .entryInfoList({QStringLiteral(".tmp-*.zip"), QStringLiteral(".tmp-*.zip.*")},
                               QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo& temp : temps)
            QFile::remove(temp.absoluteFilePath());
    }
}
