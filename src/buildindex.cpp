#include "buildindex.h"

#include "folderidentity.h"
#include "gamefolder.h"
#include "launcherpaths.h"
#include "localization.h"
#include "pathrules.h"
#include "regularfile.h"
#include "systempath.h"
#include "wholefile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>

#include <cmath>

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
// What the game folder holds: "build" (-1: none of the builds kept), "path" (its real
// location) and "id" (FolderIdentity, empty when no folder stood there).
const QString kGameFolder = QStringLiteral("gameFolder");
const QString kFolderBuild = QStringLiteral("build");
const QString kFolderPath = QStringLiteral("path");
const QString kFolderId = QStringLiteral("id");
// The id the folder's mark carries (GameFolder::Mark), by which it is known wherever it
// stands; empty where no folder stood or it could not be marked.
const QString kFolderMark = QStringLiteral("mark");
// The generation the folder's mark carries (GameFolder::Mark): one more at the end of every
// switch, pack application and change of folder, so a copy from before is told apart.
const QString kFolderGeneration = QStringLiteral("generation");
// The data folder the mark names (GameFolder::Mark), as this data folder wrote it: its own
// id then, though the id file be lost since.
const QString kFolderKeeper = QStringLiteral("keeper");
// When the folder was made (FolderIdentity::bornAt): a folder made anew in its place may
// carry its inode.
const QString kFolderBorn = QStringLiteral("born");
// The generation of the game folder's mark (GameFolder::Mark) when a build's archive was
// saved from it: that archive holds that state of the build.
const QString kArchiveGeneration = QStringLiteral("generation");
// The largest whole number a JSON number holds exactly.
constexpr qint64 kMaxJsonInteger = qint64(1) << 53;

// The whole number a JSON value holds from 0 up to max; fallback for any other value (a
// hand edit), which is never cast or counted on.
qint64 wholeNumber(const QJsonValue& value, qint64 max, qint64 fallback)
{
    const double number = value.toDouble(-1.0);
    return number >= 0.0 && number <= double(max) && number == std::floor(number) ? qint64(number)
                                                                                  : fallback;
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
    entry.size = quint64(wholeNumber(record.value(QStringLiteral("size")), kMaxJsonInteger, 0));
    entry.isSymlink = record.value(QStringLiteral("link")).toBool();
    if (record.contains(QStringLiteral("modified"))) {
        entry.modified = QDateTime::fromSecsSinceEpoch(
            wholeNumber(record.value(QStringLiteral("modified")), kMaxJsonInteger, 0), Qt::UTC);
        entry.modifiedExactly = true;
    }
    return entry;
}

} // namespace

BuildIndex BuildIndex::read()
{
    return BuildIndex(RegularFile::readObject(path()));
}

QString BuildIndex::path()
{
    return LauncherPaths::buildStorageDir() + QLatin1Char('/') + kIndexFile;
}

QString BuildIndex::writeFailed()
{
    return Loc::text("switch.error.indexWriteFailed").arg(PathRules::native(path()));
}

bool BuildIndex::write() const
{
    if (!LauncherPaths::ensureRootExists())
        return false;
    QJsonObject written = m_index;
    written.insert(kFoldersMarked, true);
    return WholeFile::write(path(), QJsonDocument(written).toJson(QJsonDocument::Indented));
}

QString BuildIndex::state() const
{
    return m_index.value(kState).toString();
}

bool BuildIndex::isSwitching() const
{
    return state() == kStateSwitching;
}

bool BuildIndex::isApplying() const
{
    return state() == kStateApplying;
}

bool BuildIndex::isUnfinished() const
{
    return isSwitching() || isApplying();
}

int BuildIndex::from() const
{
    return m_index.value(kFrom).toInt(-1);
}

int BuildIndex::to() const
{
    return m_index.value(kTo).toInt(-1);
}

int BuildIndex::active() const
{
    return m_index.value(kActive).toInt(-1);
}

QString BuildIndex::buildText(int buildId, const char* key) const
{
    return m_index.value(kBuilds)
        .toObject()
        .value(QString::number(buildId))
        .toObject()
        .value(QLatin1String(key))
        .toString();
}

QString BuildIndex::unfinishedFolder() const
{
    return isUnfinished() ? workFolder() : QString();
}

QString BuildIndex::workFolder() const
{
    return m_index.value(kGameDir).toString();
}

bool BuildIndex::wasMoved() const
{
    return m_index.contains(kMovedFrom);
}

std::optional<QString> BuildIndex::workFolderIdentity() const
{
    if (!m_index.contains(kGameDirId))
        return std::nullopt;
    return m_index.value(kGameDirId).toString();
}

bool BuildIndex::askedWhereNoFolderStood() const
{
    return m_index.contains(kGameDirId) && m_index.value(kGameDirId).toString().isEmpty();
}

bool BuildIndex::recordsABuild() const
{
    return from() >= 0 || to() >= 0;
}

QString BuildIndex::packFile() const
{
    return m_index.value(kPack).toString();
}

QString BuildIndex::packName() const
{
    return m_index.value(kPackName).toString();
}

QStringList BuildIndex::packRemovals() const
{
    QStringList removals;
    for (const QJsonValue& value : m_index.value(kPackRemove).toArray())
        removals.append(value.toString());
    return removals;
}

QJsonObject BuildIndex::packNote() const
{
    return m_index.value(kPackNote).toObject();
}

QList<ZipEntryInfo> BuildIndex::leftovers() const
{
    QList<ZipEntryInfo> entries;
    for (const QJsonValue& record : m_index.value(kLeftovers).toArray())
        entries.append(recordedEntry(record.toObject()));
    return entries;
}

QJsonObject BuildIndex::folderRecord() const
{
    return m_index.value(kGameFolder).toObject();
}

bool BuildIndex::knowsFolder() const
{
    return m_index.value(kGameFolder).isObject();
}

int BuildIndex::folderBuild() const
{
    return folderRecord().value(kFolderBuild).toInt(-1);
}

QString BuildIndex::folderPath() const
{
    return folderRecord().value(kFolderPath).toString();
}

QString BuildIndex::folderIdentity() const
{
    return folderRecord().value(kFolderId).toString();
}

QString BuildIndex::folderMark() const
{
    return folderRecord().value(kFolderMark).toString();
}

qint64 BuildIndex::folderGeneration() const
{
    return wholeNumber(folderRecord().value(kFolderGeneration), GameFolder::kMaxGeneration, -1);
}

QString BuildIndex::folderKeeper() const
{
    return folderRecord().value(kFolderKeeper).toString();
}

QString BuildIndex::folderBorn() const
{
    return folderRecord().value(kFolderBorn).toString();
}

QString BuildIndex::listedName(int buildId)
{
    const std::optional<QByteArray> builds =
        RegularFile::read(LauncherPaths::customBuildsFile(), RegularFile::kDocumentLimit);
    for (const QJsonValue& listed :
         QJsonDocument::fromJson(builds.value_or(QByteArray())).array()) {
        if (buildId >= 0 && listed.toObject().value(QStringLiteral("id")).toInt(-1) == buildId)
            return listed.toObject().value(QStringLiteral("name")).toString();
    }
    return read().buildText(buildId, "name");
}

void BuildIndex::recordWorkFolder(const QString& gameDir)
{
    const QString real = PathRules::realLocation(gameDir);
    m_index.insert(kGameDir, real);
    m_index.insert(kGameDirId, FolderIdentity::of(real));
}

void BuildIndex::removeSwitchKeys()
{
    for (const QString& key : {kFrom, kTo, kGameDir, kGameDirId, kLeftovers, kMovedFrom})
        m_index.remove(key);
}

void BuildIndex::beginSwitch(int from, int to, const QString& gameDir, const QString& archive,
                             const QString& name, qint64 generation)
{
    m_index.insert(kState, kStateSwitching);
    m_index.insert(kFrom, from);
    m_index.insert(kTo, to);
    recordWorkFolder(gameDir);
    QJsonObject builds = m_index.value(kBuilds).toObject();
    builds.insert(QString::number(from),
                  QJsonObject{{QStringLiteral("archive"), archive},
                              {QStringLiteral("name"), name},
                              {QStringLiteral("savedAt"),
                               QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                              {kArchiveGeneration, double(generation)}});
    m_index.insert(kBuilds, builds);
}

void BuildIndex::beginUnsavedSwitch(int to, const QString& gameDir,
                                    const QJsonArray& oldTargetListing)
{
    // A new target for a switch left unfinished keeps the build that switch left on record:
    // its archive holds that build's only copy, to be gone back to or forgotten. What the
    // old target's restore wrote stays known as that archive's own.
    if (!isSwitching()) {
        m_index.insert(kFrom, -1);
    } else if (this->to() != to && !oldTargetListing.isEmpty()) {
        QJsonArray leftovers = m_index.value(kLeftovers).toArray();
        for (const QJsonValue& record : oldTargetListing)
            leftovers.append(record);
        m_index.insert(kLeftovers, leftovers);
    }
    // A new target keeps the folder as the switch found it: whether one stood there tells
    // its clear what it may take.
    if (!isSwitching() || !m_index.contains(kGameDir))
        recordWorkFolder(gameDir);
    m_index.insert(kState, kStateSwitching);
    m_index.insert(kTo, to);
}

void BuildIndex::settle(int build, const QString& gameDir, const GameFolder::Mark& mark)
{
    m_index.insert(kState, kStateIdle);
    m_index.insert(kActive, build);
    removeSwitchKeys();
    const QString real = PathRules::realLocation(gameDir);
    m_index.insert(kGameFolder, QJsonObject{{kFolderBuild, build},
                                            {kFolderPath, real},
                                            {kFolderId, FolderIdentity::of(real)},
                                            {kFolderMark, mark.id},
                                            {kFolderGeneration, double(mark.generation)},
                                            {kFolderKeeper, mark.keeper},
                                            {kFolderBorn, FolderIdentity::bornAt(real)}});
}

qint64 BuildIndex::archiveGeneration(int buildId) const
{
    const QJsonValue generation = m_index.value(kBuilds)
                                      .toObject()
                                      .value(QString::number(buildId))
                                      .toObject()
                                      .value(kArchiveGeneration);
    return wholeNumber(generation, GameFolder::kMaxGeneration, -1);
}

void BuildIndex::followMark(const GameFolder::Mark& mark)
{
    QJsonObject record = folderRecord();
    record.insert(kFolderBuild, mark.build.value_or(-1));
    record.insert(kFolderGeneration, double(mark.generation));
    m_index.insert(kGameFolder, record);
    m_index.insert(kActive, mark.build.value_or(-1));
}

bool BuildIndex::moveSwitchTo(const QString& gameDir)
{
    const QString recorded = workFolder();
    if (!isSwitching() || recorded.isEmpty() || PathRules::realLocation(gameDir) == recorded)
        return false;
    if (recordsABuild()) {
        // The builds' content is all in their archives: it is restored here as it would have
        // been there, and the clear here takes only what those archives hold.
        m_index.insert(kMovedFrom, recorded);
        recordWorkFolder(gameDir);
    } else {
        m_index.insert(kState, kStateIdle);
        removeSwitchKeys();
    }
    return true;
}

void BuildIndex::beginApplying(int to, const QString& packFile, const QString& name,
                               const QStringList& removals, const QJsonObject& note,
                               const QString& gameDir)
{
    m_index.insert(kState, kStateApplying);
    m_index.insert(kTo, to);
    m_index.insert(kPack, packFile);
    m_index.insert(kPackName, name);
    m_index.insert(kPackRemove, QJsonArray::fromStringList(removals));
    m_index.insert(kPackNote, note);
    recordWorkFolder(gameDir);
}

void BuildIndex::finishApplying()
{
    for (const QString& key : {kPack, kPackName, kPackRemove, kPackNote})
        m_index.remove(key);
}

void BuildIndex::resetApplying()
{
    m_index.insert(kState, kStateIdle);
    for (const QString& key : {kPack, kPackName, kPackRemove, kPackNote, kTo, kGameDir, kGameDirId})
        m_index.remove(key);
}

bool BuildIndex::forget(int buildId, const QJsonArray& listing)
{
    QJsonObject builds = m_index.value(kBuilds).toObject();
    builds.remove(QString::number(buildId));
    m_index.insert(kBuilds, builds);
    if (active() == buildId)
        m_index.remove(kActive);
    // The folder holding the build holds none of the builds kept from now on: no switch
    // saves it as another's.
    if (knowsFolder() && folderBuild() == buildId) {
        QJsonObject record = folderRecord();
        record.insert(kFolderBuild, -1);
        m_index.insert(kGameFolder, record);
    }
    // A recorded switch towards this build can no longer be finished: it goes back to the
    // build that was left, whose archive was committed before the record was written.
    // Without one the record stays but has no target, so the half-switched directory is
    // still never archived as a build's content.
    const int left = from();
    if (!isSwitching() || (left != buildId && to() != buildId))
        return false;
    if (to() == buildId) {
        // What its restore wrote came from the archive that goes now: the listing stays,
        // so the clear that finishes the switch knows those files as its own.
        QJsonArray leftovers = m_index.value(kLeftovers).toArray();
        for (const QJsonValue& record : listing)
            leftovers.append(record);
        m_index.insert(kLeftovers, leftovers);
        if (left >= 0 && left != buildId)
            m_index.insert(kTo, left);
        else
            m_index.remove(kTo);
    }
    if (left == buildId)
        m_index.remove(kFrom);
    return true;
}

bool BuildIndex::renumber(int oldId, int newId)
{
    bool named = false;
    if (oldId != -1 && active() == oldId) {
        m_index.insert(kActive, newId);
        named = true;
    }
    if (oldId != -1 && knowsFolder() && folderBuild() == oldId) {
        QJsonObject record = folderRecord();
        record.insert(kFolderBuild, newId);
        m_index.insert(kGameFolder, record);
        named = true;
    }
    return named;
}

QJsonArray BuildIndex::listingOf(const QString& zipPath)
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
