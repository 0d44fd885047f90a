#include "buildswitcher.h"

#include "buildarchiveworker.h"
#include "diskspace.h"
#include "folderidentity.h"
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
#include <QUuid>

#include <algorithm>
#include <cstring>

namespace {

const QString kIndexFile = QStringLiteral("index.json");
const QString kStateIdle = QStringLiteral("idle");
const QString kStateSwitching = QStringLiteral("switching");
const QString kStateApplying = QStringLiteral("applying");

const QString kState = QStringLiteral("state");
const QString kActive = QStringLiteral("active");
const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");
const QString kBuilds = QStringLiteral("builds");
const QString kPack = QStringLiteral("pack");
const QString kPackName = QStringLiteral("packName");
const QString kPackRemove = QStringLiteral("packRemove");
const QString kPackNote = QStringLiteral("packNote");
// Where the switch or pack application left unfinished was running: the game directory's
// real location, and which folder stood there (FolderIdentity), empty when none did yet.
const QString kGameDir = QStringLiteral("gameDir");
const QString kGameDirId = QStringLiteral("gameDirId");
// What the restores of targets removed since the switch began wrote, as their archives
// listed it: one object per entry ("path" percent-encoded bytes, "size", "modified" in
// whole UTC seconds where the archive kept it exactly, "link").
const QString kLeftovers = QStringLiteral("leftovers");
// The folder a switch was recorded in before it was taken to another one, its own having
// become unreachable.
const QString kMovedFrom = QStringLiteral("movedFrom");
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

QString indexPath()
{
    return LauncherPaths::buildStorageDir() + QLatin1Char('/') + kIndexFile;
}

QString indexWriteFailed()
{
    return Loc::text("switch.error.indexWriteFailed").arg(native(indexPath()));
}

QString indexState(const QJsonObject& index)
{
    return index.value(kState).toString();
}

// A text of the build's record in the index ("archive", "name"); empty when there is none.
QString buildRecordText(const QJsonObject& index, int buildId, const char* key)
{
    return index.value(kBuilds)
        .toObject()
        .value(QString::number(buildId))
        .toObject()
        .value(QLatin1String(key))
        .toString();
}

void removeKeys(QJsonObject& index, std::initializer_list<QString> keys)
{
    for (const QString& key : keys)
        index.remove(key);
}

void removeSwitchKeys(QJsonObject& index)
{
    removeKeys(index, {kFrom, kTo, kGameDir, kGameDirId, kLeftovers, kMovedFrom});
}

bool isUnfinished(const QString& state)
{
    return state == kStateSwitching || state == kStateApplying;
}

// The real location of the folder a switch or pack application was left unfinished in;
// empty when none was.
QString unfinishedFolderOf(const QJsonObject& index)
{
    return isUnfinished(indexState(index)) ? index.value(kGameDir).toString() : QString();
}

void recordFolder(QJsonObject& index, const QString& gameDir)
{
    const QString real = PathRules::realLocation(gameDir);
    index.insert(kGameDir, real);
    index.insert(kGameDirId, FolderIdentity::of(real));
}

// Whether the folder the work was recorded in is there: the same folder, not one made at its
// path since, nor the mount point left where its disk was. A record of an earlier version
// knows the path alone; a folder that did not stand yet held nothing of the work.
bool recordedFolderReachable(const QJsonObject& index)
{
    const QString recorded = index.value(kGameDir).toString();
    if (!index.contains(kGameDirId))
        return QFileInfo(recorded).isDir();
    const QString identity = index.value(kGameDirId).toString();
    return identity.isEmpty() || FolderIdentity::of(recorded) == identity;
}

// Whether the switch was asked for while no folder stood at its path (its disk away): what
// stands there now was never part of it.
bool askedWhereNoFolderStood(const QJsonObject& index)
{
    return index.contains(kGameDirId) && index.value(kGameDirId).toString().isEmpty();
}

// Whether the switch recorded still has a build to give its folder back: the one it left
// or the one it was going to; removing a build takes it off the record.
bool recordsABuild(const QJsonObject& index)
{
    return index.value(kFrom).toInt(-1) >= 0 || index.value(kTo).toInt(-1) >= 0;
}

// Whether the work recorded as unfinished keeps folder from serving as the game folder: it
// was left in another one, where it is finished while that folder can be reached and the
// switch still has a build.
bool bindsAnotherFolder(const QJsonObject& index, const QString& folder)
{
    const QString state = indexState(index);
    const QString recorded = index.value(kGameDir).toString();
    if (!isUnfinished(state) || recorded.isEmpty() || PathRules::realLocation(folder) == recorded)
        return false;
    // Such a switch holds nothing of the folder now standing there: it may go on elsewhere.
    if (state == kStateSwitching && askedWhereNoFolderStood(index))
        return false;
    return state == kStateApplying || (recordedFolderReachable(index) && recordsABuild(index));
}

QJsonObject entryRecord(const ZipEntryInfo& entry)
{
    QJsonObject record{
        {QStringLiteral("path"), QString::fromLatin1(entry.rawName.toPercentEncoding("/"))},
        {QStringLiteral("size"), double(entry.size)}};
    if (entry.modifiedExactly)
        record.insert(QStringLiteral("modified"), double(entry.modified.toSecsSinceEpoch()));
    if (entry.isSymlink)
        record.insert(QStringLiteral("link"), true);
    return record;
}

ZipEntryInfo recordedEntry(const QJsonObject& record)
{
    ZipEntryInfo entry;
    entry.rawName =
        QByteArray::fromPercentEncoding(record.value(QStringLiteral("path")).toString().toLatin1());
    entry.name = SystemPath::decode(entry.rawName);
    entry.size = quint64(record.value(QStringLiteral("size")).toDouble());
    entry.isSymlink = record.value(QStringLiteral("link")).toBool();
    if (record.contains(QStringLiteral("modified"))) {
        entry.modified = QDateTime::fromSecsSinceEpoch(
            qint64(record.value(QStringLiteral("modified")).toDouble()), Qt::UTC);
        entry.modifiedExactly = true;
    }
    return entry;
}

// The file and link entries of the archive at zipPath, as records; none when it cannot be
// read.
QJsonArray listingOf(const QString& zipPath)
{
    QJsonArray records;
    ZipArchive zip;
    if (zipPath.isEmpty() || !zip.open(zipPath))
        return records;
    for (const ZipEntryInfo& entry : zip.entries()) {
        if (!entry.isDirectory)
            records.append(entryRecord(entry));
    }
    return records;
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
    return {QStringLiteral("assets"),   QStringLiteral("libraries"),
            QStringLiteral("versions"), QStringLiteral("launcher_profiles.json"),
            QStringLiteral("runtime"),  GameFolder::markName()};
}

void BuildSwitcher::markFolderOfEarlierBuilds(const QString& gameDir)
{
    const QJsonObject index = readIndex();
    if (index.isEmpty() || index.contains(kFoldersMarked))
        return;
    if (GameFolder::forbiddenReason(gameDir).isEmpty())
        GameFolder::mark(gameDir);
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
    m_done = 0;
    m_total = 0;
    m_savedIn.reset();
    m_leftovers.clear();
    m_restoredFrom.clear();
    m_savedNow = false;
    m_worker->lowerCancel();
    m_appliedPackNote = QJsonObject();
    m_packKeptNotice.clear();
    GameFolder::mark(m_gameDir);
}

QString BuildSwitcher::switchRefusal(int toId, const QString& gameDir) const
{
    const QJsonObject index = readIndex();
    if (const QString unfinished = unfinishedRefusal(index, gameDir); !unfinished.isEmpty())
        return unfinished;
    // Finishing the recorded switch archives nothing: a folder no game runs from is still
    // brought back to one build whole.
    const bool finishesRecorded =
        indexState(index) == kStateSwitching && index.value(kTo).toInt(-1) == toId;
    const QString refusal =
        finishesRecorded ? GameFolder::forbiddenReason(gameDir) : GameFolder::refusal(gameDir);
    return refusal.isEmpty() ? GameFolder::openWorldReason(gameDir) : refusal;
}

QString BuildSwitcher::unfinishedRefusal(const QJsonObject& index, const QString& gameDir) const
{
    const QString recorded = index.value(kGameDir).toString();
    if (bindsAnotherFolder(index, gameDir))
        return Loc::text("switch.error.unfinishedElsewhere").arg(native(recorded), native(gameDir));
    // Finished in whatever stands at its path now, the switch would restore the builds onto
    // another disk, or into the mount point left where its disk was.
    if (indexState(index) == kStateSwitching && !recorded.isEmpty() &&
        PathRules::realLocation(gameDir) == recorded && !recordedFolderReachable(index))
        return Loc::text("switch.error.unfinishedUnreachable").arg(native(recorded));
    return {};
}

QString BuildSwitcher::chooseFolder(const QString& folder)
{
    QJsonObject index = readIndex();
    if (const QString refusal = GameFolder::choiceRefusal(folder, unfinishedFolderOf(index));
        !refusal.isEmpty())
        return refusal;
    if (bindsAnotherFolder(index, folder))
        return Loc::text("switch.error.unfinishedKeepsFolder")
            .arg(native(index.value(kGameDir).toString()), native(folder));
    if (!recordsABuild(index) && !takeSwitchRecordTo(index, folder))
        return indexWriteFailed();
    return {};
}

bool BuildSwitcher::takeSwitchRecordTo(QJsonObject& index, const QString& gameDir) const
{
    const QString recorded = index.value(kGameDir).toString();
    if (indexState(index) != kStateSwitching || recorded.isEmpty() ||
        PathRules::realLocation(gameDir) == recorded)
        return true;
    if (recordsABuild(index)) {
        // The builds' content is all in their archives: it is restored here as it would have
        // been there, and the clear here takes only what those archives hold.
        index.insert(kMovedFrom, recorded);
        recordFolder(index, gameDir);
    } else {
        index.insert(kState, kStateIdle);
        removeSwitchKeys(index);
    }
    return writeIndex(index);
}

void BuildSwitcher::takeHoldingsOf(const QJsonObject& index)
{
    m_leftovers.clear();
    m_restoredFrom.clear();
    for (const QJsonValue& record : index.value(kLeftovers).toArray())
        m_leftovers.append(recordedEntry(record.toObject()));
    const int from = index.value(kFrom).toInt(-1);
    // Where no folder stood when the switch was asked (its disk away), what stands there now
    // was never part of it, and only what its restores wrote may go.
    if (from < 0 && !index.contains(kMovedFrom) && !askedWhereNoFolderStood(index)) {
        m_savedIn.reset();
        return;
    }
    QStringList archives;
    const QString name = buildRecordText(index, from, "archive");
    const QString left = buildDir(from) + QLatin1Char('/') + name;
    if (PathRules::isPlainFileName(name) && QFileInfo(left).isFile())
        archives.append(left);
    const QString target = archivePathOf(index.value(kTo).toInt(-1));
    if (!archives.contains(target))
        m_restoredFrom = target;
    m_savedIn = archives;
}

QString BuildSwitcher::withWayOut(const QString& message) const
{
    const QJsonObject index = readIndex();
    if (indexState(index) != kStateSwitching)
        return message;
    const QString recorded = index.value(kGameDir).toString();
    const QString left = buildRecordText(index, index.value(kFrom).toInt(-1), "name");
    QString wayOut;
    if (!recorded.isEmpty() && !recordedFolderReachable(index))
        wayOut = Loc::text("switch.status.wayOutUnreachable").arg(native(recorded));
    else if (askedWhereNoFolderStood(index) && QFileInfo::exists(recorded))
        wayOut = Loc::text("switch.status.wayOutAnotherFolder").arg(native(recorded));
    else if (index.value(kFrom).toInt(-1) != m_toId && !left.isEmpty())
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
    if (const QString refusal = switchRefusal(toId, gameDir); !refusal.isEmpty()) {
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

    QJsonObject index = readIndex();
    if (!takeSwitchRecordTo(index, gameDir)) {
        refuse(toId, indexWriteFailed(), m_callers.take());
        return;
    }
    if (indexState(index) == kStateSwitching) {
        // The game directory holds a half-switched mix, not the build being left: archiving
        // it would replace that build's good archive. Nothing is saved; the same target
        // simply resumes the recorded switch. Its clear deletes only what the archives that
        // made up the mix hold.
        m_fromId = -1;
        takeHoldingsOf(index);
        if (index.value(kTo).toInt(-1) == toId) {
            beginClearing();
            return;
        }
    }
    if (m_fromId < 0 || !QFileInfo(m_gameDir).isDir()) {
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
    if (!checkDiskSpace(&error)) {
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
        BuildArchiveWorker::collect(m_gameDir, sharedTopLevel(), error);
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

// A switch that saves nothing still changes the game directory: it is recorded before
// anything is cleared, so an interruption is finished at the next start instead of
// leaving a partial build that a later switch would archive as if it were whole.
bool BuildSwitcher::recordUnsavedSwitch()
{
    QJsonObject index = readIndex();
    // A new target for a switch left unfinished keeps the build that switch left on record:
    // its archive holds that build's only copy, to be gone back to or forgotten.
    if (indexState(index) != kStateSwitching)
        index.insert(kFrom, -1);
    // A new target keeps the folder as the switch found it: whether one stood there tells
    // its clear what it may take.
    if (indexState(index) != kStateSwitching || !index.contains(kGameDir))
        recordFolder(index, m_gameDir);
    index.insert(kState, kStateSwitching);
    index.insert(kTo, m_toId);
    return writeIndex(index);
}

void BuildSwitcher::requestArchive()
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, gameDir = m_gameDir, temp = m_tempArchive, exclude = sharedTopLevel()] {
            worker->archive(gameDir, temp, exclude);
        },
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

    QJsonObject index = readIndex();
    index.insert(kState, kStateSwitching);
    index.insert(kFrom, m_fromId);
    index.insert(kTo, m_toId);
    recordFolder(index, m_gameDir);
    QJsonObject builds = index.value(kBuilds).toObject();
    builds.insert(QString::number(m_fromId),
                  QJsonObject{{QStringLiteral("archive"), fileName},
                              {QStringLiteral("name"), m_fromName},
                              {QStringLiteral("savedAt"),
                               QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    index.insert(kBuilds, builds);
    // Without this record a crash while clearing could not be finished: the game directory
    // is touched only once it is on the disk.
    if (!writeIndex(index)) {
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
    QJsonObject index = readIndex();
    index.insert(kState, kStateIdle);
    index.insert(kActive, m_toId);
    removeSwitchKeys(index);
    // Reporting success with the switch still recorded as unfinished would make the next
    // switch throw the restored build away.
    if (!writeIndex(index)) {
        fail(indexWriteFailed(), false);
        return;
    }
    succeed();
}

void BuildSwitcher::takeBackSwitchRecord()
{
    QJsonObject index = readIndex();
    index.insert(kState, kStateIdle);
    index.insert(kActive, m_fromId);
    removeSwitchKeys(index);
    if (!writeIndex(index))
        qWarning("Build switcher: could not record that the build left is whole again");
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
    // A folder the operation made holds a build of the launcher's now.
    GameFolder::mark(m_gameDir);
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
    m_stepReported = true;
    m_done = done;
    m_total = total;
    m_currentPath = path;
    emit progressChanged();
}

void BuildSwitcher::onPackKept(const QStringList& leftInPlace, const QString& keptFolder,
                               const QStringList& kept)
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
        } else if (!m_stepReported && m_savedNow) {
            // Nothing was deleted: the build left is still whole where it was.
            takeBackSwitchRecord();
            fail(message, true);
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
    return indexState(readIndex()) == kStateSwitching;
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
    if (const QString refusal = GameFolder::refusal(gameDir); !refusal.isEmpty()) {
        refuse(buildId, refusal, JobCallers(std::move(done)));
        return;
    }
    QJsonObject index = readIndex();
    // Marking the switch done after installing over a half-switched directory would let
    // the next switch archive that mix as the build's content.
    if (indexState(index) == kStateSwitching) {
        refuse(buildId, Loc::text("switch.error.switchUnfinished"), JobCallers(std::move(done)));
        return;
    }
    QString refusal = unfinishedRefusal(index, gameDir);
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

    index.insert(kState, kStateApplying);
    index.insert(kTo, buildId);
    index.insert(kPack, QFileInfo(packPath).fileName());
    index.insert(kPackName, name);
    index.insert(kPackRemove, QJsonArray::fromStringList(removals));
    index.insert(kPackNote, note);
    recordFolder(index, gameDir);
    if (!writeIndex(index)) {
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
    QJsonObject index = readIndex();
    index.insert(kState, kStateIdle);
    index.insert(kActive, m_toId);
    removeSwitchKeys(index);
    removeKeys(index, {kPack, kPackName, kPackRemove, kPackNote});
    // The pack file is gone already, so a stale "applying" record is reset at the next start.
    if (!writeIndex(index))
        qWarning("Build switcher: could not record the finished pack installation");
    m_appliedPackNote = m_packNote;
    m_packPath.clear();
    m_packRemovals.clear();
    m_packNote = QJsonObject();
    succeed();
}

QString BuildSwitcher::interruptedSwitchWarning(const QString& gameDir) const
{
    const QJsonObject index = readIndex();
    const QString state = indexState(index);
    if (state == kStateApplying) {
        const QString name = index.value(kPackName).toString();
        const QString suffix =
            name.isEmpty() ? QString() : Loc::text("switch.status.nameSuffix").arg(name);
        return Loc::text("switch.status.applyInterrupted").arg(suffix);
    }
    if (state == kStateSwitching) {
        const int to = index.value(kTo).toInt(-1);
        const QString name = buildRecordText(index, to, "name");
        const QString suffix =
            name.isEmpty() ? QString() : Loc::text("switch.status.targetSuffix").arg(name);
        const QString recorded = index.value(kGameDir).toString();
        return Loc::text("switch.status.switchInterrupted")
            .arg(suffix, native(recorded.isEmpty() ? gameDir : recorded));
    }
    return QString();
}

void BuildSwitcher::resumeInterrupted(const QString& gameDir)
{
    QJsonObject index = readIndex();
    const QString state = indexState(index);
    if (!isUnfinished(state) || busy())
        return;
    // What was recorded is finished in the folder it began in, also when no game runs from
    // it, never in one the launcher does not clear, nor under a world a game plays: it stays
    // recorded until it can go on. A switch whose folder cannot be reached goes on in the
    // one the player named instead.
    QString refusal = unfinishedRefusal(index, gameDir);
    if (refusal.isEmpty())
        refusal = GameFolder::forbiddenReason(gameDir);
    if (refusal.isEmpty())
        refusal = GameFolder::openWorldReason(gameDir);
    if (refusal.isEmpty() && !takeSwitchRecordTo(index, gameDir))
        refusal = indexWriteFailed();
    if (!refusal.isEmpty()) {
        refuse(index.value(kTo).toInt(-1), refusal, JobCallers());
        return;
    }
    if (state == kStateApplying) {
        resumeApplying(index, gameDir);
        return;
    }
    const int to = index.value(kTo).toInt(-1);
    if (to < 0)
        return;
    startOperation(-1, to, QString(), gameDir);
    takeHoldingsOf(index);
    m_toName = buildRecordText(index, to, "name");
    beginClearing();
}

void BuildSwitcher::resumeApplying(const QJsonObject& index, const QString& gameDir)
{
    const int to = index.value(kTo).toInt(-1);
    if (to < 0 || busy())
        return;
    const QString packName = index.value(kPack).toString();
    const QString packPath = buildDir(to) + QLatin1Char('/') + packName;
    if (!PathRules::isPlainFileName(packName) || !QFileInfo(packPath).isFile()) {
        QJsonObject reset = index;
        reset.insert(kState, kStateIdle);
        removeKeys(reset, {kPack, kPackName, kPackRemove, kPackNote, kTo, kGameDir, kGameDirId});
        writeIndex(reset);
        return;
    }
    QStringList removals;
    for (const QJsonValue& value : index.value(kPackRemove).toArray())
        removals.append(value.toString());
    startOperation(-1, to, index.value(kPackName).toString(), gameDir);
    m_packPath = packPath;
    m_packRemovals = removals;
    m_packNote = index.value(kPackNote).toObject();
    m_packEntries.clear();
    beginApplying();
}

bool BuildSwitcher::forgetBuild(int buildId)
{
    if (buildId < 0)
        return true;
    QJsonObject index = readIndex();
    QJsonObject builds = index.value(kBuilds).toObject();
    builds.remove(QString::number(buildId));
    index.insert(kBuilds, builds);
    if (index.value(kActive).toInt(-1) == buildId)
        index.remove(kActive);
    // A recorded switch towards this build can no longer be finished: it goes back to the
    // build that was left, whose archive was committed before the record was written.
    // Without one the record stays but has no target, so the half-switched directory is
    // still never archived as a build's content.
    const int from = index.value(kFrom).toInt(-1);
    const bool onRecord = indexState(index) == kStateSwitching &&
                          (from == buildId || index.value(kTo).toInt(-1) == buildId);
    if (onRecord) {
        if (index.value(kTo).toInt(-1) == buildId) {
            // What its restore wrote came from the archive that goes now: the listing stays,
            // so the clear that finishes the switch knows those files as its own.
            QJsonArray leftovers = index.value(kLeftovers).toArray();
            for (const QJsonValue& record : listingOf(archivePathOf(buildId)))
                leftovers.append(record);
            index.insert(kLeftovers, leftovers);
            if (from >= 0 && from != buildId)
                index.insert(kTo, from);
            else
                index.remove(kTo);
        }
        if (from == buildId)
            index.remove(kFrom);
    }
    // Unrecorded, a switch would still go on towards the build, or not know what its
    // restore left: its archive stays until the record is written.
    if (!writeIndex(index) && onRecord)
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
    const QString dir = buildDir(oldId);
    return !QFileInfo::exists(dir) || QDir().rename(dir, buildDir(newId));
}

// --- index and housekeeping ---

QJsonObject BuildSwitcher::readIndex() const
{
    return RegularFile::readObject(indexPath());
}

bool BuildSwitcher::writeIndex(const QJsonObject& index) const
{
    if (!LauncherPaths::ensureRootExists())
        return false;
    QJsonObject written = index;
    written.insert(kFoldersMarked, true);
    return WholeFile::write(indexPath(), QJsonDocument(written).toJson(QJsonDocument::Indented));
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
