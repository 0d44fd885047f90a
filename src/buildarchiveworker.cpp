#include "buildarchiveworker.h"

#include "diskspace.h"
#include "gamefolder.h"
#include "keptfiles.h"
#include "localization.h"
#include "packledger.h"
#include "pathrules.h"
#include "readfailuretext.h"
#include "regularfile.h"
#include "systempath.h"
#include "ziparchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Archives, images and sounds, the game's region files (.mca, .mcr: chunks deflated one by
// one) and its gzip'd NBT (.dat, .nbt, .gz).
const QStringList kStoredSuffixes = {
    QStringLiteral(".jar"), QStringLiteral(".zip"), QStringLiteral(".png"),
    QStringLiteral(".ogg"), QStringLiteral(".mca"), QStringLiteral(".mcr"),
    QStringLiteral(".dat"), QStringLiteral(".nbt"), QStringLiteral(".gz")};

// Restoring is bound by inflating and copying, so a large archive is extracted by a few
// threads at once.
constexpr int kMaxExtractionThreads = 4;
constexpr int kEntriesPerExtractionThread = 64;

// Names are claimed in the ledger this many at a time, each run flushed before its files
// are written.
constexpr qsizetype kClaimedAtOnce = 256;

// What a player adds to a file's name to keep the game from loading it.
const QString kTurnedOffSuffix = QStringLiteral(".disabled");

constexpr QDir::Filters kEveryEntry =
    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

int extractionThreads(int entryCount)
{
    const int byCores = std::max(1, QThread::idealThreadCount() / 2);
    const int byWork = std::max(1, entryCount / kEntriesPerExtractionThread);
    return std::min({kMaxExtractionThreads, byCores, byWork});
}

using PathRules::native;

using SystemPath::shown;

// A name that is "", "." or ".." (or holds "/") is no entry's own: the path it makes is
// the folder itself or one above it. The file system never gives such a name and
// SystemPath never reads one so, but were one met, acting on it would reach the shared
// entries or walk one folder forever; it stops the request before anything is done.
QString unreadableNameIn(const QString& folder)
{
    return Loc::text("switch.error.unreadableName").arg(shown(folder));
}

// A folder that cannot be listed is refused as a file that cannot be read is: its files
// would be missing from the archive, and the clear would take them.
QString unlistableFolder(const QString& folder, int error)
{
    return Loc::text("common.error.readFailed")
        .arg(shown(folder), QString::fromLocal8Bit(std::strerror(error)));
}

using Item = BuildArchiveWorker::Item;
using Content = BuildArchiveWorker::Content;

// A walk of the game folder by the names the file system holds, so that every entry found
// leads back to itself, whatever bytes its name is made of. It stops at the first folder
// it cannot list or that holds a name no entry can have, and tells why.
class Walk {
public:
    Content content;
    QString failure;

    void below(const QString& directory, const QString& relative, const QStringList& excludeTop)
    {
        int error = 0;
        const std::optional<QList<SystemPath::Entry>> entries = SystemPath::list(directory, &error);
        if (!entries) {
            failure = unlistableFolder(directory, error);
            return;
        }
        for (const SystemPath::Entry& entry : *entries) {
            if (!excludeTop.contains(entry.name, Qt::CaseSensitive))
                take(directory, relative, entry);
            if (!failure.isEmpty())
                return;
        }
    }

private:
    void take(const QString& directory, const QString& relative, const SystemPath::Entry& entry)
    {
        if (!PathRules::isPlainFileName(entry.name)) {
            failure = unreadableNameIn(directory);
            return;
        }
        const QString path =
            relative.isEmpty() ? entry.name : relative + QLatin1Char('/') + entry.name;
        switch (entry.kind) {
        case SystemPath::Kind::Directory:
            content.folders.append(path);
            below(directory + QLatin1Char('/') + entry.name, path, {});
            break;
        case SystemPath::Kind::File:
            content.items.append({path, false, entry.size, entry.modified, entry.inode,
                                  entry.modifiedNs, entry.changedNs});
            content.bytes += entry.size;
            break;
        case SystemPath::Kind::Link:
            content.items.append(
                {path, true, 0, entry.modified, entry.inode, entry.modifiedNs, entry.changedNs});
            break;
        case SystemPath::Kind::Other:
            break;
        }
    }
};

// Removes, deepest first, every listed directory below root that exists and is empty.
void pruneEmptyDirs(const QString& root, QStringList relativeDirs)
{
    std::stable_sort(relativeDirs.begin(), relativeDirs.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    const QDir base(root);
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    for (const QString& relative : std::as_const(relativeDirs)) {
        if (relative.isEmpty() || relative == QLatin1String("."))
            continue;
        const QString path = base.filePath(relative);
        const QFileInfo info(path);
        // A folder reached through a linked parent lies elsewhere, and is not ours to remove.
        if (info.isSymLink() || !info.isDir() || !PathRules::isReallyInside(realRoot, path))
            continue;
        if (QDir(path).isEmpty(kEveryEntry))
            base.rmdir(relative);
    }
}

QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// Adds the folders the relative path lies in, each level of them.
void addFoldersOf(const QString& path, QSet<QString>& folders)
{
    for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = path.lastIndexOf(QLatin1Char('/'), slash - 1))
        folders.insert(path.left(slash));
}

// The folder a folder entry names, without its closing "/".
QString folderName(const ZipEntryInfo& entry)
{
    QString name = entry.name;
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name;
}

// Of the file entries that land on one file only the last is written, as extracting them
// in order would leave it; two extracting threads never write one file.
std::vector<bool> entriesToWrite(const QList<ZipEntryInfo>& entries)
{
    std::vector<bool> write(size_t(entries.size()), false);
    QHash<QString, qsizetype> lastOf;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ZipEntryInfo& entry = entries.at(i);
        if (entry.isDirectory || entry.isSymlink)
            continue;
        const QString file = PathRules::collapsedPath(entry.name);
        if (const auto earlier = lastOf.constFind(file); earlier != lastOf.constEnd())
            write[size_t(*earlier)] = false;
        lastOf.insert(file, i);
        write[size_t(i)] = true;
    }
    return write;
}

bool hasRoomToExtract(const QList<ZipEntryInfo>& files, const QString& zipPath,
                      const QString& gameDir, QString* error)
{
    return DiskSpace::hasRoomFor(gameDir, ZipArchive::declaredSize(files), native(zipPath), error);
}

// The game directory that entries are extracted into, with the folders made below it so
// far. Where a folder really lies is checked before it is made, so a linked folder leading
// elsewhere gets nothing created on its far side; each folder is checked and made once,
// by whichever extracting thread needs it first. Its place cannot change afterwards: the
// worker alone writes below the game directory, and links are never extracted.
class ExtractionTarget {
public:
    // The player's own archive (asRecorded) comes back as it was: every file takes the
    // time and the mode its entry holds. A pack is made elsewhere, by hands that may leave
    // its modes loose: its files get them only as far as the umask allows.
    ExtractionTarget(const QString& gameDir, bool asRecorded)
        : m_root(QDir(gameDir).absolutePath() + QLatin1Char('/')),
          m_realGameDir(QFileInfo(gameDir).canonicalFilePath()), m_asRecorded(asRecorded)
    {
    }

    const QString& root() const { return m_root; }
    const QString& realGameDir() const { return m_realGameDir; }

    // Writes one file entry; returns the failure message, empty on success. The data goes
    // to a new file that replaces the destination once complete: a link there is
    // replaced, never written through, and a file is never half-written in place.
    QString extract(const ZipArchive& zip, const ZipEntryInfo& entry, const char* escapeKey,
                    const char* cancelKey, const ZipArchive::CancelCheck& cancel)
    {
        const QString destination = m_root + entry.name;
        if (const QString failure = makeFolderOf(destination, entry, escapeKey); !failure.isEmpty())
            return failure;
        QString error;
        const ZipFileMode mode = m_asRecorded ? ZipFileMode::Recorded : ZipFileMode::Umasked;
        if (!zip.extractEntry(entry.index, destination, &error, cancel, m_asRecorded, mode))
            return zip.wasCancelled()
                       ? Loc::text(cancelKey)
                       : Loc::text("switch.error.writeFailed").arg(shown(entry.name), error);
        return QString();
    }

    // Makes the link a link entry holds, with the target it holds; the failure message, or
    // empty. Nothing may stand at its place yet.
    QString makeLink(const ZipArchive& zip, const ZipEntryInfo& entry)
    {
        const QString destination = m_root + PathRules::collapsedPath(entry.name);
        if (const QString failure = makeFolderOf(destination, entry, "switch.error.archiveBadPath");
            !failure.isEmpty())
            return failure;
        QString error;
        const QByteArray target = zip.readEntry(entry.index, &error, kMaxLinkTarget);
        if (!error.isEmpty())
            return Loc::text("switch.error.writeFailed").arg(shown(entry.name), error);
        int code = 0;
        if (!SystemPath::makeLink(SystemPath::decode(target), destination, &code))
            return Loc::text("switch.error.writeFailed")
                .arg(shown(entry.name), QString::fromLocal8Bit(std::strerror(code)));
        return QString();
    }

    // Makes the folder a folder entry holds; the failure message, or empty.
    QString makeFolder(const ZipEntryInfo& entry, const char* escapeKey)
    {
        return makeFolderAt(m_root + PathRules::collapsedPath(folderName(entry)), entry, escapeKey);
    }

private:
    static constexpr qint64 kMaxLinkTarget = 4096;

    // Makes the folder the file at destination goes in, once, where it really lies below
    // the game directory; the failure message, or empty.
    QString makeFolderOf(const QString& destination, const ZipEntryInfo& entry,
                         const char* escapeKey)
    {
        return makeFolderAt(parentOf(destination), entry, escapeKey);
    }

    QString makeFolderAt(const QString& folder, const ZipEntryInfo& entry, const char* escapeKey)
    {
        if (isMade(folder))
            return QString();
        if (!PathRules::isReallyInside(m_realGameDir, folder))
            return Loc::text(escapeKey).arg(shown(entry.name));
        if (!SystemPath::makePath(folder))
            return Loc::text("common.error.createFailed").arg(shown(folder));
        const std::lock_guard<std::mutex> guard(m_lock);
        m_made.insert(folder);
        return QString();
    }

    bool isMade(const QString& folder)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_made.contains(folder);
    }

    const QString m_root;
    const QString m_realGameDir;
    const bool m_asRecorded;
    std::mutex m_lock;
    QSet<QString> m_made;
};

// Each name once: first the list's, then the others' not in it.
QStringList unitedNames(QStringList names, const QStringList& others)
{
    QSet<QString> seen(names.cbegin(), names.cend());
    for (const QString& name : others) {
        if (!seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    }
    return names;
}

QSet<QString> namesOf(const QList<ZipEntryInfo>& entries)
{
    QSet<QString> names;
    for (const ZipEntryInfo& entry : entries)
        names.insert(entry.name);
    return names;
}

// A file of the pack that the player turned off (a mod that crashes the game, say) stays
// off: the pack's copy is not put back under the name the game loads. A twin an earlier
// revision shipped turned off is the pack's own (isPacks), not the player's choice: it
// goes with the removals, and the file is put in. Takes the entries the player turned off
// out of toWrite and gives their names.
QStringList takeTurnedOff(const QString& gameDir, QList<ZipEntryInfo>& toWrite,
                          const std::function<bool(const QString&)>& isPacks)
{
    const QSet<QString> names = namesOf(toWrite);
    QStringList turnedOff;
    toWrite.removeIf([&](const ZipEntryInfo& entry) {
        const QString twin = entry.name + kTurnedOffSuffix;
        const QFileInfo standing(gameDir + QLatin1Char('/') + twin);
        if (names.contains(twin) || !(standing.exists() || standing.isSymLink()) || isPacks(twin))
            return false;
        turnedOff.append(entry.name);
        return true;
    });
    return turnedOff;
}

// Whatever stands where the pack writes a file, in a folder really inside the game folder,
// is kept before the pack replaces it: its removal found it was not the pack's, or no
// pack ever wrote it. What stands beyond a linked folder is not written there at all.
bool keepFirst(KeptFiles& kept, const ExtractionTarget& target, const QString& name, QString* error)
{
    const QString path = target.root() + name;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 ||
        !PathRules::isReallyInside(target.realGameDir(), parentOf(path)))
        return true;
    return kept.keep(target.root(), name, error);
}

// A build archive holds the game folder's files under the names the file system gave
// them, bytes and all: a name that is not UTF-8 is restored as exactly those bytes.
QList<ZipEntryInfo> withStoredNames(QList<ZipEntryInfo> entries)
{
    for (ZipEntryInfo& entry : entries)
        entry.name = SystemPath::decode(entry.rawName);
    return entries;
}

// A process killed while a written file was taking its target's place leaves it beside
// the target under a temporary name. Applying that pack again sweeps the folders it writes.
void removeUnfinishedFiles(const ExtractionTarget& target, const QList<ZipEntryInfo>& entries)
{
    QSet<QString> folders;
    for (const ZipEntryInfo& entry : entries)
        folders.insert(parentOf(target.root() + entry.name));
    for (const QString& folder : std::as_const(folders)) {
        if (PathRules::isReallyInside(target.realGameDir(), folder))
            ZipArchive::removeUnfinishedFiles(folder);
    }
}

// How an archive's entries are matched with the files of the game folder.
struct Matching {
    // The archive was made of the folder as it stands: an entry that keeps its file's stamp
    // holds only that very file, unchanged since. Otherwise (an archive that may have been
    // partly restored there) the file's size and time tell.
    bool madeHere = true;
    // The file system keeps inode numbers and change times from one mount to the next.
    bool inodesKept = true;
};

// Whether the entry holds the item as it stands: a link as a link, a file of the same size
// and, where the entry keeps the time exactly, of the same modification time; where it
// keeps the file's stamp, of the same nanosecond modification time, inode and change time,
// which another program's rewrite changes even when it keeps the size and the second.
bool holds(const ZipEntryInfo& entry, const BuildArchiveWorker::Item& item, Matching matching)
{
    if (entry.isSymlink || item.link)
        return entry.isSymlink && item.link;
    if (qint64(entry.size) != item.size)
        return false;
    if (entry.modifiedExactly && entry.modified.toSecsSinceEpoch() != item.modified)
        return false;
    if (!entry.source || !matching.madeHere)
        return true;
    return entry.source->modifiedNs == item.modifiedNs &&
           (!matching.inodesKept ||
            (entry.source->inode == item.inode && entry.source->changedNs == item.changedNs));
}

// What a clear deletes, by paths relative to the game folder: files and links, then
// folders, each below another before it.
struct Doomed {
    QStringList items;
    QStringList folders;
};

// Removes the folder when nothing is left in it; one holding what the clear leaves in place
// (a FIFO, a socket, what another program put there meanwhile) stays. False on another
// failure.
bool removeIfEmpty(const QString& folder)
{
    if (::rmdir(SystemPath::encode(folder).constData()) == 0)
        return true;
    return errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT;
}

// The folders the entries hold, as folder entries or as the folders their names lie in.
QSet<QString> foldersHeld(const QList<ZipEntryInfo>& entries)
{
    QSet<QString> folders;
    for (const ZipEntryInfo& entry : entries) {
        const QString name =
            PathRules::collapsedPath(entry.isDirectory ? folderName(entry) : entry.name);
        if (entry.isDirectory)
            folders.insert(name);
        addFoldersOf(name, folders);
    }
    return folders;
}

// Why the clear may not delete the folder's content: a folder that cannot be listed, or a
// file or link that none of the archives holds as it stands. Empty when it may, with
// doomed filled: every file and link, and the folders the archives hold (every folder
// without archives).
QString unsavedContent(const QString& gameDir, const QStringList& keepTop,
                       const std::optional<QStringList>& savedIn, const QString& restoredFrom,
                       const QList<ZipEntryInfo>& leftovers, Doomed* doomed)
{
    // Listing every folder first: one that cannot be listed could not be emptied, and the
    // switch would stop halfway.
    QString error;
    const std::optional<Content> content = BuildArchiveWorker::collect(gameDir, keepTop, &error);
    if (!content)
        return error;
    for (const Item& item : content->items)
        doomed->items.append(item.path);
    const auto doomFolders = [&](const std::optional<QSet<QString>>& held) {
        for (auto folder = content->folders.crbegin(); folder != content->folders.crend();
             ++folder) {
            if (!held || held->contains(*folder))
                doomed->folders.append(*folder);
        }
    };
    if (!savedIn) {
        doomFolders(std::nullopt);
        return QString();
    }
    const bool inodesKept = SystemPath::keepsInodeNumbers(gameDir);
    QMultiHash<QString, std::pair<ZipEntryInfo, Matching>> saved;
    QSet<QString> held;
    const auto hold = [&](const QList<ZipEntryInfo>& entries, Matching matching) {
        held.unite(foldersHeld(entries));
        for (const ZipEntryInfo& entry : entries) {
            if (!entry.isDirectory)
                saved.insert(PathRules::collapsedPath(entry.name), {entry, matching});
        }
    };
    QStringList archives = *savedIn;
    if (!restoredFrom.isEmpty())
        archives.append(restoredFrom);
    // An archive restored from is held as restoring left its files also where it holds the
    // folder's content as saved: a restore of the build's own archive, cut off, wrote them.
    for (qsizetype i = 0; i < archives.size(); ++i) {
        ZipArchive zip;
        if (!zip.open(archives.at(i)))
            return Loc::text("switch.error.archiveOpenFailed").arg(native(archives.at(i)));
        hold(withStoredNames(zip.entries()), Matching{i < savedIn->size(), inodesKept});
    }
    // Restores left them as their archives held them: known by size and time alone.
    hold(leftovers, Matching{false, inodesKept});
    for (const Item& item : content->items) {
        // What an extraction killed halfway left is the switch's own, never the player's.
        if (!item.link && ZipArchive::isUnfinishedFileName(QFileInfo(item.path).fileName()))
            continue;
        const auto [first, last] = saved.equal_range(item.path);
        if (!std::any_of(first, last,
                         [&](const auto& entry) { return holds(entry.first, item, entry.second); }))
            return Loc::text("switch.error.notSaved").arg(shown(item.path));
    }
    doomFolders(held);
    return QString();
}

} // namespace

BuildArchiveWorker::BuildArchiveWorker(QObject* parent) : QObject(parent) {}

QStringList BuildArchiveWorker::Content::bareFolders() const
{
    QSet<QString> holding;
    for (const Item& item : items)
        addFoldersOf(item.path, holding);
    QStringList bare;
    for (const QString& folder : folders) {
        if (!holding.contains(folder))
            bare.append(folder);
    }
    return bare;
}

QStringList BuildArchiveWorker::Content::files() const
{
    QStringList paths;
    for (const Item& item : items) {
        if (!item.link)
            paths.append(item.path);
    }
    return paths;
}

std::optional<BuildArchiveWorker::Content>
BuildArchiveWorker::collect(const QString& gameDir, const QStringList& excludeTop, QString* error)
{
    Walk walk;
    walk.below(gameDir, QString(), excludeTop);
    if (!walk.failure.isEmpty()) {
        if (error)
            *error = walk.failure;
        return std::nullopt;
    }
    return walk.content;
}

void BuildArchiveWorker::syncFileSystem(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

const QStringList& BuildArchiveWorker::storedSuffixes()
{
    return kStoredSuffixes;
}

bool BuildArchiveWorker::isAlreadyCompressed(const QString& path)
{
    return std::any_of(kStoredSuffixes.begin(), kStoredSuffixes.end(), [&](const QString& suffix) {
        return path.endsWith(suffix, Qt::CaseInsensitive);
    });
}

void BuildArchiveWorker::archive(const QString& gameDir, const QString& tempZipPath,
                                 const QStringList& excludeTop)
{
    if (!QFileInfo(gameDir).isDir()) {
        fail(Loc::text("switch.error.gameDirMissing").arg(native(gameDir)));
        return;
    }
    QString error;
    const std::optional<Content> content = collect(gameDir, excludeTop, &error);
    if (!content) {
        fail(error);
        return;
    }
    // The game directory is cleared once the archive is committed: a name that restoring
    // refuses would leave the build saved but never coming back.
    const QStringList bareFolders = content->bareFolders();
    QStringList names = bareFolders;
    for (const Item& item : content->items)
        names.append(item.path);
    for (const QString& name : std::as_const(names)) {
        if (!PathRules::isBuildArchivePath(name)) {
            fail(Loc::text("switch.error.unsupportedName").arg(shown(name)));
            return;
        }
    }
    const QStringList files = content->files();
    const int count = int(names.size());
    emit progress(0, count, QString());

    ZipArchive zip;
    if (!zip.create(tempZipPath)) {
        fail(Loc::text("switch.error.archiveCreateFailed").arg(native(tempZipPath)));
        return;
    }
    const auto abandon = [&](const QString& message) {
        zip.discard();
        QFile::remove(tempZipPath);
        fail(message);
    };

    const QString root = QDir(gameDir).absolutePath() + QLatin1Char('/');
    for (const QString& relative : files) {
        if (cancelled()) {
            abandon(Loc::text("switch.status.archivingCancelled"));
            return;
        }
        // The data is read when the archive is written out; a file that cannot even be
        // opened is reported by its own name now. Neither open waits: what took the
        // place of a listed file since (a FIFO without a writer) is refused.
        RegularFile::Failure failure;
        const int probe = RegularFile::openDescriptor(root + relative, &failure);
        if (probe < 0) {
            abandon(ReadFailureText::message(relative, failure));
            return;
        }
        ::close(probe);
        ZipEntryOptions options;
        options.compression =
            isAlreadyCompressed(relative) ? ZipCompression::Store : ZipCompression::Deflate;
        // The clear then knows each file as it was read, to the nanosecond.
        options.recordSource = true;
        if (!zip.addFile(relative, root + relative, nullptr, options)) {
            abandon(Loc::text("switch.error.archiveWriteFailed").arg(shown(relative)));
            return;
        }
    }
    // The player's links (worlds kept on another disk, folders shared with another
    // launcher) go into the archive as links, after the files, and come back as they were;
    // what they lead to is neither read nor stored.
    QStringList ordered = files;
    for (const Item& item : content->items) {
        if (!item.link)
            continue;
        const std::optional<QString> target = SystemPath::linkTarget(root + item.path);
        if (!target) {
            abandon(Loc::text("common.error.readFailed")
                        .arg(shown(item.path), QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        if (!zip.addSymlink(item.path, *target)) {
            abandon(Loc::text("switch.error.archiveWriteFailed").arg(shown(item.path)));
            return;
        }
        ordered.append(item.path);
    }
    // A folder with nothing in it (a new world's, resourcepacks before the first pack)
    // comes back as well.
    for (const QString& folder : bareFolders) {
        if (!zip.addDirectory(folder)) {
            abandon(Loc::text("switch.error.archiveWriteFailed").arg(shown(folder)));
            return;
        }
        ordered.append(folder);
    }

    // Entries are written in the order they were added; the fraction tells which one.
    int reported = 0;
    const auto reportUpTo = [&](int done) {
        while (reported < done) {
            ++reported;
            emit progress(reported, count, shown(ordered.at(reported - 1)));
        }
    };
    zip.setProgressCallback(
        [&](double fraction) { reportUpTo(std::clamp(int(fraction * count + 1e-9), 0, count)); });
    zip.setCancelCheck([this] { return cancelled(); });

    if (!zip.close(&error)) {
        if (zip.wasCancelled() || cancelled()) {
            abandon(Loc::text("switch.status.archivingCancelled"));
            return;
        }
        const QString current = ordered.value(std::min(reported, count - 1));
        abandon(error.isEmpty() ? Loc::text("switch.error.archiveWriteFailed").arg(shown(current))
                                : error);
        return;
    }
    // The archive is on the disk now, not only in the page cache: the switcher clears the
    // game directory once it is recorded.
    reportUpTo(count);
    succeed();
}

void BuildArchiveWorker::clear(const QString& gameDir, const QStringList& keepTop,
                               const std::optional<QStringList>& savedIn,
                               const QString& restoredFrom, const QList<ZipEntryInfo>& leftovers)
{
    if (!QFileInfo(gameDir).isDir()) {
        succeed();
        return;
    }
    // The last word before anything is deleted, whoever asked: the player's home and the
    // launcher's own data are never cleared as if they were a game folder, nor a world
    // taken from under the game that plays it.
    QString refusal = GameFolder::forbiddenReason(gameDir);
    if (refusal.isEmpty())
        refusal = GameFolder::openWorldReason(gameDir);
    Doomed doomed;
    if (refusal.isEmpty())
        refusal = unsavedContent(gameDir, keepTop, savedIn, restoredFrom, leftovers, &doomed);
    if (!refusal.isEmpty()) {
        fail(refusal);
        return;
    }
    const int count = int(doomed.items.size() + doomed.folders.size());
    emit progress(0, count, QString());
    const QString root = QDir(gameDir).absolutePath() + QLatin1Char('/');
    int done = 0;
    for (const QString& item : std::as_const(doomed.items)) {
        if (!SystemPath::remove(root + item)) {
            fail(Loc::text("switch.error.removeFailed").arg(shown(root + item)));
            return;
        }
        emit progress(++done, count, shown(item));
    }
    for (const QString& folder : std::as_const(doomed.folders)) {
        if (!removeIfEmpty(root + folder)) {
            fail(Loc::text("switch.error.removeFailed").arg(shown(root + folder)));
            return;
        }
        emit progress(++done, count, shown(folder));
    }
    succeed();
}

void BuildArchiveWorker::restore(const QString& zipPath, const QString& gameDir)
{
    ZipArchive zip;
    if (!zip.open(zipPath)) {
        fail(Loc::text("switch.error.archiveOpenFailed").arg(native(zipPath)));
        return;
    }
    const QList<ZipEntryInfo> entries = withStoredNames(zip.entries());
    const int count = int(entries.size());
    emit progress(0, count, QString());
    // Every name, and the room the archive needs, is checked before anything is written.
    for (const ZipEntryInfo& entry : entries) {
        if (!PathRules::isBuildArchivePath(entry.isDirectory ? folderName(entry) : entry.name)) {
            fail(Loc::text("switch.error.archiveBadPath").arg(shown(entry.name)));
            return;
        }
    }
    // A build's own room: what it took in this folder before, and a margin in proportion.
    QString roomError;
    if (!DiskSpace::hasRoomForBuild(gameDir, ZipArchive::declaredSize(entries), native(zipPath),
                                    &roomError)) {
        fail(roomError);
        return;
    }
    const std::vector<bool> write = entriesToWrite(entries);
    if (!QDir().mkpath(gameDir)) {
        fail(Loc::text("common.error.createFailed").arg(native(gameDir)));
        return;
    }

    ExtractionTarget target(gameDir, true);
    const auto cancelCheck = [this] { return cancelled(); };
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::mutex reportLock;
    int done = 0;
    QString failure;

    // Entries are taken one at a time from a shared counter; progress counts the entries
    // done, whatever order they finish in.
    const auto extractEntries = [&](const ZipArchive& reader) {
        for (int i = next++; i < count && !stop; i = next++) {
            const ZipEntryInfo& entry = entries.at(i);
            if (entry.isSymlink)
                continue;
            QString error;
            if (cancelled())
                error = Loc::text("switch.status.extractCancelled");
            else if (entry.isDirectory)
                error = target.makeFolder(entry, "switch.error.archiveBadPath");
            else if (write[size_t(i)])
                error = target.extract(reader, entry, "switch.error.archiveBadPath",
                                       "switch.status.extractCancelled", cancelCheck);
            const std::lock_guard<std::mutex> guard(reportLock);
            if (!error.isEmpty()) {
                if (failure.isEmpty())
                    failure = error;
                stop = true;
                return;
            }
            if (!stop)
                emit progress(++done, count, shown(entry.name));
        }
    };

    std::vector<std::unique_ptr<ZipArchive>> readers;
    std::vector<std::thread> helpers;
    for (int k = 1; k < extractionThreads(count); ++k) {
        auto reader = std::make_unique<ZipArchive>();
        if (!reader->open(zipPath))
            break;
        helpers.emplace_back(extractEntries, std::cref(*reader));
        readers.push_back(std::move(reader));
    }
    extractEntries(zip);
    for (std::thread& helper : helpers)
        helper.join();
    if (!failure.isEmpty()) {
        fail(failure);
        return;
    }
    // The player's links come back last, once no file is written any more: nothing is ever
    // written through one.
    for (const ZipEntryInfo& entry : entries) {
        if (!entry.isSymlink)
            continue;
        if (const QString error = target.makeLink(zip, entry); !error.isEmpty()) {
            fail(error);
            return;
        }
        emit progress(++done, count, shown(entry.name));
    }
    // The switch is recorded as done next, and a later switch archives this directory over
    // the build's archive: what was written must survive a power loss by then.
    syncFileSystem(gameDir);
    succeed();
}

bool BuildArchiveWorker::packMayWrite(const QString& name, const QStringList& forbiddenTop,
                                      QString* refusal)
{
    QString why;
    if (!PathRules::isPackPath(name))
        why = Loc::text("switch.error.packBadPath").arg(name);
    else if (forbiddenTop.contains(PathRules::topSegment(name), Qt::CaseSensitive))
        why = Loc::text("switch.error.packTouchesLauncher").arg(name);
    if (refusal)
        *refusal = why;
    return why.isEmpty();
}

void BuildArchiveWorker::applyPack(const QString& zipPath, const QString& gameDir,
                                   const QStringList& removeRelative,
                                   const QStringList& forbiddenTop, const QString& ledgerPath,
                                   const QString& recordPath, const QString& keptRoot)
{
    ZipArchive zip;
    if (!zip.open(zipPath)) {
        fail(Loc::text("switch.error.archiveOpenFailed").arg(native(zipPath)));
        return;
    }
    const QList<ZipEntryInfo>& entries = zip.entries();
    const std::vector<bool> write = entriesToWrite(entries);
    QList<ZipEntryInfo> toWrite;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ZipEntryInfo& entry = entries.at(i);
        if (entry.isDirectory || entry.isSymlink)
            continue;
        QString refusal;
        if (!packMayWrite(entry.name, forbiddenTop, &refusal)) {
            fail(refusal);
            return;
        }
        if (write[size_t(i)])
            toWrite.append(entry);
    }
    QStringList removals = removeRelative;
    std::optional<PackLedger> ledger;
    if (!ledgerPath.isEmpty()) {
        ledger.emplace(ledgerPath, recordPath, gameDir);
        removals = unitedNames(removals, ledger->owned());
    }
    // What the removals take away as the pack's: without a ledger, every name listed.
    const QSet<QString> removed(removals.cbegin(), removals.cend());
    const QStringList turnedOff = takeTurnedOff(gameDir, toWrite, [&](const QString& name) {
        return removed.contains(name) && (!ledger || ledger->isThePacks(name));
    });
    QString error;
    if (!hasRoomToExtract(toWrite, zipPath, gameDir, &error)) {
        fail(error);
        return;
    }
    if (!QDir().mkpath(gameDir)) {
        fail(Loc::text("common.error.createFailed").arg(native(gameDir)));
        return;
    }
    ExtractionTarget target(gameDir, false);
    const QString& root = target.root();
    removeUnfinishedFiles(target, toWrite);

    std::optional<KeptFiles> kept;
    if (ledger) {
        if (!keptRoot.isEmpty()) {
            kept.emplace(keptRoot, ledger->keptFolder());
            ledger->setKeptFolder(kept->folder());
        }
        if (!ledger->begin(removals, &error)) {
            fail(error);
            return;
        }
    }
    QStringList written;
    QStringList leftInPlace;
    int removalsDone = 0;
    const auto tellKept = [&] {
        if (ledger || !turnedOff.isEmpty())
            emit packKept(leftInPlace, kept ? kept->path() : QString(),
                          kept ? kept->kept() : QStringList(), turnedOff);
    };
    // From here on the ledger ends naming what the packs' files are, however this ends:
    // those not yet removed and those written. What was left in place is the player's.
    const auto abandon = [&](const QString& message) {
        if (ledger)
            ledger->settle(removals.mid(removalsDone) + written);
        tellKept();
        fail(message);
    };
    const QSet<QString> toWriteNames = namesOf(toWrite);
    const int total = int(toWrite.size() + removals.size());
    emit progress(0, total, QString());

    int step = 0;
    QStringList pruneCandidates;
    for (const QString& relative : std::as_const(removals)) {
        if (cancelled()) {
            abandon(Loc::text("switch.status.installCancelled"));
            return;
        }
        const QString path = root + relative;
        const bool allowed =
            PathRules::isPackPath(relative) &&
            !forbiddenTop.contains(PathRules::topSegment(relative), Qt::CaseSensitive) &&
            PathRules::isInside(gameDir, path);
        if (allowed) {
            const QFileInfo info(path);
            if (info.exists() && PathRules::isReallyInside(target.realGameDir(), parentOf(path))) {
                if (ledger && !ledger->isThePacks(relative)) {
                    // A file the pack writes anew is kept aside before it is replaced.
                    if (!toWriteNames.contains(relative))
                        leftInPlace.append(relative);
                } else if (!QFile::remove(path)) {
                    abandon(Loc::text("switch.error.removeFailed").arg(native(path)));
                    return;
                }
            }
            const QString parent = QFileInfo(relative).path();
            if (!pruneCandidates.contains(parent))
                pruneCandidates.append(parent);
        }
        ++removalsDone;
        emit progress(++step, total, relative);
    }
    pruneEmptyDirs(gameDir, pruneCandidates);

    const auto cancelCheck = [this] { return cancelled(); };
    for (qsizetype i = 0; i < toWrite.size(); ++i) {
        const ZipEntryInfo& entry = toWrite.at(i);
        if (cancelled()) {
            abandon(Loc::text("switch.status.installCancelled"));
            return;
        }
        if (!PathRules::isInside(gameDir, root + entry.name)) {
            abandon(Loc::text("switch.error.packEscapesGameDir").arg(entry.name));
            return;
        }
        if (ledger && i % kClaimedAtOnce == 0 &&
            !ledger->claim(toWrite.mid(i, kClaimedAtOnce), &error)) {
            abandon(error);
            return;
        }
        if (kept && !keepFirst(*kept, target, entry.name, &error)) {
            abandon(error);
            return;
        }
        error = target.extract(zip, entry, "switch.error.packEscapesGameDir",
                               "switch.status.installCancelled", cancelCheck);
        if (!error.isEmpty()) {
            abandon(error);
            return;
        }
        written.append(entry.name);
        emit progress(++step, total, entry.name);
    }
    // The application is recorded as done next, from the thread that shows the window:
    // what was written goes to the disk here, so that this record does not wait for it.
    syncFileSystem(gameDir);
    if (ledger)
        ledger->settle(written);
    tellKept();
    emit packEntries(written);
    succeed();
}
