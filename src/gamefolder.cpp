#include "gamefolder.h"

#include "datafolderid.h"
#include "folderidentity.h"
#include "launcherpaths.h"
#include "localization.h"
#include "pathrules.h"
#include "systempath.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <functional>

#include <optional>

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Java separates the entries of its class and library paths, which name files of the game
// folder, by this and cannot take one inside an entry.
const QString kClassPathSeparator = QStringLiteral(":");
// Java reads a class-path jar through a "jar:" address, which it cuts at the first "!/":
// below a folder whose name ends in this, the game cannot read its own files.
const QChar kJarAddressSeparator = QLatin1Char('!');

// Files only the game, or a launcher keeping it, writes at the top of a game folder. A
// folder holding any of them is a game's, whatever else the player keeps beside them.
const QStringList kGameFiles = {QStringLiteral("launcher_profiles.json"),
                                QStringLiteral("launcher_accounts.json"),
                                QStringLiteral("launcher_settings.json"),
                                QStringLiteral("options.txt"),
                                QStringLiteral("optionsof.txt"),
                                QStringLiteral("optionsshaders.txt"),
                                QStringLiteral("servers.dat"),
                                QStringLiteral("servers.dat_old"),
                                QStringLiteral("usercache.json"),
                                QStringLiteral("usernamecache.json"),
                                QStringLiteral("hotbar.nbt"),
                                QStringLiteral("realms_persistence.json"),
                                QStringLiteral("command_history.txt")};
// Folders no other program names so.
const QStringList kGameOnlyFolders = {
    QStringLiteral("resourcepacks"), QStringLiteral("shaderpacks"), QStringLiteral("texturepacks")};
// Folders the game, or a launcher keeping it, names so: those above, and those other
// programs name so too, which count only by what they hold.
const QStringList kGameNamedFolders =
    kGameOnlyFolders + QStringList{QStringLiteral("saves"),  QStringLiteral("versions"),
                                   QStringLiteral("mods"),   QStringLiteral("logs"),
                                   QStringLiteral("assets"), QStringLiteral("libraries"),
                                   QStringLiteral("runtime")};
// The game's libraries lie at least this deep: group, artifact, version, then the jar.
constexpr int kLibraryJarDepth = 3;
const QByteArray kMarkContent = "This folder is a game folder of the Hollowmere launcher.\n";
// The lines of the mark that carry the folder's id, its generation and the data folder's.
const QByteArray kMarkIdPrefix = "id: ";
const QByteArray kMarkGenerationPrefix = "generation: ";
const QByteArray kMarkKeeperPrefix = "data folder: ";
const QByteArray kMarkKeeperPathPrefix = "data folder path: ";
const QByteArray kMarkBuildPrefix = "build: ";
const QByteArray kMarkBuildNamePrefix = "build name: ";
// More than a mark ever holds: a file of that name that is larger is read no further.
constexpr qint64 kMaxMarkBytes = 4096;
// Entries of a foreign folder a refusal names.
constexpr qsizetype kForeignNamesShown = 3;
// The new folder a refusal suggests inside a foreign one.
const QString kSuggestedFolder = QStringLiteral("minecraft");

using PathRules::native;

// The identities (FolderIdentity) of a real location and of every folder above it that
// exists: a folder mounted a second time elsewhere is one of them under another path.
QStringList identitiesUpFrom(const QString& realPath)
{
    QStringList identities;
    QString path = realPath;
    for (;;) {
        if (const QString identity = FolderIdentity::of(path); !identity.isEmpty())
            identities.append(identity);
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return identities;
        path = parent;
    }
}

// Whether the folder is one of those inside realRoot, links not followed, whatever path
// leads to it: a folder of the launcher's data mounted a second time elsewhere. Only a
// folder on the data's own file system can be one, and the walk stops after kMaxWalked.
bool isFolderInside(const QString& realRoot, const QString& identity)
{
    constexpr int kMaxWalked = 20000;
    const QString root = FolderIdentity::of(realRoot);
    if (identity.isEmpty() ||
        root.section(QLatin1Char(':'), 0, 0) != identity.section(QLatin1Char(':'), 0, 0))
        return false;
    QStringList pending{realRoot};
    for (int walked = 0; !pending.isEmpty() && walked < kMaxWalked; ++walked) {
        const QString folder = pending.takeLast();
        const std::optional<QList<SystemPath::Entry>> entries = SystemPath::list(folder);
        for (const SystemPath::Entry& entry : entries.value_or(QList<SystemPath::Entry>())) {
            if (entry.kind != SystemPath::Kind::Directory)
                continue;
            const QString path = folder + QLatin1Char('/') + entry.name;
            if (FolderIdentity::of(path) == identity)
                return true;
            pending.append(path);
        }
    }
    return false;
}

bool isAmong(const QString& identity, const QStringList& identities)
{
    return !identity.isEmpty() && identities.contains(identity);
}

// Whether the folder holds an entry that passes the test; false when it cannot be listed.
bool holds(const QString& folder, const std::function<bool(const SystemPath::Entry&)>& test)
{
    const std::optional<QList<SystemPath::Entry>> entries = SystemPath::list(folder);
    return entries && std::any_of(entries->cbegin(), entries->cend(), test);
}

bool isFolder(const SystemPath::Entry& entry)
{
    return entry.kind == SystemPath::Kind::Directory;
}

bool isJar(const SystemPath::Entry& entry)
{
    return entry.name.endsWith(QLatin1String(".jar"), Qt::CaseInsensitive);
}

// Whether a file at least minDepth folders below the folder passes the test; links not
// followed, and the walk stops after kMaxWalked folders.
bool holdsBelow(const QString& folder, int minDepth,
                const std::function<bool(const SystemPath::Entry&)>& test)
{
    constexpr int kMaxWalked = 20000;
    QList<std::pair<QString, int>> pending{{folder, 0}};
    for (int walked = 0; !pending.isEmpty() && walked < kMaxWalked; ++walked) {
        const auto [current, depth] = pending.takeLast();
        for (const SystemPath::Entry& entry :
             SystemPath::list(current).value_or(QList<SystemPath::Entry>())) {
            if (entry.kind == SystemPath::Kind::File && depth >= minDepth && test(entry))
                return true;
            if (isFolder(entry))
                pending.append({current + QLatin1Char('/') + entry.name, depth + 1});
        }
    }
    return false;
}

// A folder with a game's name and nothing in it says nothing of whose the folder holding
// it is: removing a version leaves "versions" empty, and any program may make "mods".
bool isEmptyGameNamed(const QString& folder, const SystemPath::Entry& entry)
{
    if (!isFolder(entry) || !kGameNamedFolders.contains(entry.name))
        return false;
    const std::optional<QList<SystemPath::Entry>> inside =
        SystemPath::list(folder + QLatin1Char('/') + entry.name);
    return inside && inside->isEmpty();
}

// Whether a folder whose name other programs use too ("saves", "mods", "logs") holds
// what the game puts there: other games keep saves and mods of their own, and a
// folder kept for them must never pass for the game's.
bool holdsTheGames(const QString& folder, const QString& name)
{
    const QString path = folder + QLatin1Char('/') + name;
    const auto fileNamed = [](const QString& file) {
        return [file](const SystemPath::Entry& entry) { return entry.name == file; };
    };
    if (name == QLatin1String("saves"))
        return holds(path, [&](const SystemPath::Entry& world) {
            return isFolder(world) && holds(path + QLatin1Char('/') + world.name,
                                            fileNamed(QStringLiteral("level.dat")));
        });
    if (name == QLatin1String("versions"))
        return holds(path, [&](const SystemPath::Entry& version) {
            return isFolder(version) &&
                   holds(path + QLatin1Char('/') + version.name,
                         [&](const SystemPath::Entry& file) {
                             return file.name == version.name + QStringLiteral(".json") ||
                                    file.name == version.name + QStringLiteral(".jar");
                         });
        });
    if (name == QLatin1String("mods"))
        return holds(path, isJar);
    // A jar in a program's own "libraries" is no sign: only the game's layout is.
    if (name == QLatin1String("libraries"))
        return holdsBelow(path, kLibraryJarDepth, isJar);
    // Other programs keep a "runtime" too; the game's holds its Java runtimes by their names.
    if (name == QLatin1String("runtime"))
        return holds(path, [](const SystemPath::Entry& component) {
            return isFolder(component) &&
                   (component.name.startsWith(QLatin1String("java-runtime-")) ||
                    component.name == QLatin1String("jre-legacy"));
        });
    if (name == QLatin1String("logs"))
        return holds(path, fileNamed(QStringLiteral("latest.log")));
    if (name == QLatin1String("assets"))
        return holds(path, fileNamed(QStringLiteral("indexes"))) ||
               holds(path, fileNamed(QStringLiteral("objects")));
    return false;
}

// Whether the entry at the folder's top is one the game or a launcher keeping it put there.
bool isTheGames(const QString& folder, const SystemPath::Entry& entry)
{
    if (entry.name == GameFolder::markName() || kGameFiles.contains(entry.name))
        return true;
    if (!isFolder(entry))
        return false;
    return kGameOnlyFolders.contains(entry.name) || holdsTheGames(folder, entry.name);
}

// The entries of the folder that are not the game's, when none is; nothing when the
// folder is a game's, empty, missing or cannot be listed.
QStringList foreignEntries(const QString& folder, bool markLeftOut = false)
{
    const std::optional<QList<SystemPath::Entry>> entries = SystemPath::list(folder);
    if (!entries)
        return {};
    QStringList names;
    for (const SystemPath::Entry& entry : *entries) {
        if (isEmptyGameNamed(folder, entry) ||
            (markLeftOut && entry.name == GameFolder::markName()))
            continue;
        if (isTheGames(folder, entry))
            return {};
        names.append(entry.name);
    }
    names.sort();
    return names;
}

// A folder inside the foreign one that the game may take: the first that is not there
// yet or is a game's already.
QString suggestedInside(const QString& folder)
{
    QString candidate = folder + QLatin1Char('/') + kSuggestedFolder;
    const auto taken = [](const QString& path) {
        const QFileInfo info(path);
        return (info.exists() && !info.isDir()) || !foreignEntries(path).isEmpty();
    };
    for (int n = 2; taken(candidate); ++n)
        candidate =
            folder + QLatin1Char('/') + kSuggestedFolder + QLatin1Char('-') + QString::number(n);
    return candidate;
}

// The game marks a world it plays by a lock on the world's "session.lock", taken through
// Java's FileChannel: a POSIX record lock, which another process sees by asking for a
// conflicting one. The holder's process id; 0 when nobody holds it.
qint64 sessionHolder(const QString& world)
{
    const QByteArray path = SystemPath::encode(world + QStringLiteral("/session.lock"));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool asked = ::fcntl(fd, F_GETLK, &probe) == 0;
    ::close(fd);
    if (!asked || probe.l_type == F_UNLCK)
        return 0;
    // A holder on another machine (a shared folder) has no process id here.
    return probe.l_pid > 0 ? qint64(probe.l_pid) : -1;
}

// The whole number text spells, up to max; -1 where it spells none.
qint64 wholeNumber(const QString& text, qint64 max)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok && number >= 0 && number <= max && !text.startsWith(QLatin1Char('+')) ? number : -1;
}

// The build a mark names: an id, or -1 for none of the builds kept; nothing where the text
// is no such number.
std::optional<int> buildNamed(const QString& text)
{
    if (text == QLatin1String("-1"))
        return -1;
    const qint64 id = wholeNumber(text, std::numeric_limits<int>::max());
    return id < 0 ? std::nullopt : std::optional<int>(int(id));
}

} // namespace

namespace GameFolder {

QString forbiddenReason(const QString& gameDir)
{
    const QString real = PathRules::realLocation(gameDir);
    const QString identity = FolderIdentity::of(real);
    const QString shown = native(gameDir);
    const QString suggested = native(LauncherPaths::defaultMinecraftDir());
    if (real == QLatin1String("/") || isAmong(identity, {FolderIdentity::of(QStringLiteral("/"))}))
        return Loc::text("launch.error.gameDirIsRoot").arg(shown, suggested);
    const QString realHome = PathRules::realLocation(QDir::homePath());
    if (PathRules::isSameOrBelow(real, realHome) || isAmong(identity, identitiesUpFrom(realHome)))
        return Loc::text("launch.error.gameDirHoldsHome").arg(shown, suggested);
    const QString dataDir = LauncherPaths::rootDir();
    const QString realDataDir = PathRules::realLocation(dataDir);
    if (PathRules::isSameOrBelow(real, realDataDir) ||
        isAmong(identity, identitiesUpFrom(realDataDir)))
        return Loc::text("launch.error.gameDirHoldsData").arg(shown, native(dataDir), suggested);
    if (PathRules::isSameOrBelow(realDataDir, real) ||
        isAmong(FolderIdentity::of(realDataDir), identitiesUpFrom(real)) ||
        isFolderInside(realDataDir, identity))
        return Loc::text("launch.error.gameDirInData").arg(shown, native(dataDir), suggested);
    return {};
}

QString foreignReason(const QString& gameDir)
{
    const QStringList foreign = foreignEntries(gameDir);
    if (foreign.isEmpty())
        return {};
    QStringList shown;
    for (const QString& name : foreign.mid(0, kForeignNamesShown))
        shown.append(SystemPath::shown(name));
    if (foreign.size() > kForeignNamesShown)
        shown.append(QStringLiteral("…"));
    return Loc::text("launch.error.gameDirNotGames")
        .arg(native(gameDir), shown.join(QStringLiteral(", ")), native(suggestedInside(gameDir)));
}

namespace {
// Why no game can start from the folder, in the words of the keys for a colon and for a
// folder name that ends in "!".
QString unplayableReasonAs(const QString& gameDir, const char* colonKey, const char* endKey)
{
    if (gameDir.contains(kClassPathSeparator))
        return Loc::text(colonKey).arg(native(gameDir), kClassPathSeparator);
    const QStringList names = gameDir.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names.at(i).endsWith(kJarAddressSeparator))
            return Loc::text(endKey).arg(native(gameDir), kJarAddressSeparator,
                                         native(names.mid(0, i + 1).join(QLatin1Char('/'))));
    }
    return {};
}
} // namespace

QString unplayableReason(const QString& gameDir)
{
    return unplayableReasonAs(gameDir, "launch.error.gameDirHasColon",
                              "launch.error.gameDirNameEndsWith");
}

QString unplayableReasonInSettings(const QString& gameDir)
{
    return unplayableReasonAs(gameDir, "settings.error.gameDirHasColon",
                              "settings.error.gameDirNameEndsWith");
}

QString inSettingsWords(const QString& reason, const QString& gameDir)
{
    return !reason.isEmpty() && reason == unplayableReason(gameDir)
               ? unplayableReasonInSettings(gameDir)
               : reason;
}

QString openWorldReason(const QString& gameDir)
{
    QStringList worlds;
    const QString saves = gameDir + QStringLiteral("/saves");
    for (const QString& folder : {gameDir, saves}) {
        for (const SystemPath::Entry& entry :
             SystemPath::list(folder).value_or(QList<SystemPath::Entry>())) {
            if (entry.kind == SystemPath::Kind::Directory)
                worlds.append(folder + QLatin1Char('/') + entry.name);
        }
    }
    for (const QString& world : std::as_const(worlds)) {
        const qint64 holder = sessionHolder(world);
        if (holder > 0)
            return Loc::text("switch.error.worldOpen")
                .arg(SystemPath::shown(world), QString::number(holder));
        if (holder < 0)
            return Loc::text("switch.error.worldOpenElsewhere").arg(SystemPath::shown(world));
    }
    return {};
}

QString choiceRefusal(const QString& folder, const QString& unfinishedFolder)
{
    if (const QString forbidden = forbiddenReason(folder); !forbidden.isEmpty())
        return forbidden;
    // Where a switch was left unfinished the folder holds a half-switched build, as it may.
    if (!unfinishedFolder.isEmpty() && PathRules::realLocation(folder) == unfinishedFolder)
        return {};
    return foreignReason(folder);
}

QStringList sharedTopLevel()
{
    return {QStringLiteral("assets"),   QStringLiteral("libraries"),
            QStringLiteral("versions"), QStringLiteral("launcher_profiles.json"),
            QStringLiteral("runtime"),  markName()};
}

QString markName()
{
    // Not a file-scope constant: tests name it in constants of their own, made before ours.
    return QStringLiteral(".hollowmere-game-folder");
}

Mark readMark(const QString& gameDir)
{
    Mark mark;
    const QString path = gameDir + QLatin1Char('/') + markName();
    struct stat info {};
    mark.present = ::lstat(SystemPath::encode(path).constData(), &info) == 0;
    QFile file(path);
    if (!mark.present || !file.open(QIODevice::ReadOnly))
        return mark;
    for (const QByteArray& line : file.read(kMaxMarkBytes).split('\n')) {
        const auto value = [&](const QByteArray& prefix) {
            return QString::fromLatin1(line.mid(prefix.size()).trimmed());
        };
        if (line.startsWith(kMarkIdPrefix))
            mark.id = value(kMarkIdPrefix);
        else if (line.startsWith(kMarkGenerationPrefix))
            mark.generation = wholeNumber(value(kMarkGenerationPrefix), kMaxGeneration);
        else if (line.startsWith(kMarkKeeperPrefix))
            mark.keeper = value(kMarkKeeperPrefix);
        else if (line.startsWith(kMarkKeeperPathPrefix))
            mark.keeperPath = QString::fromUtf8(line.mid(kMarkKeeperPathPrefix.size()));
        else if (line.startsWith(kMarkBuildNamePrefix))
            mark.buildName = QString::fromUtf8(line.mid(kMarkBuildNamePrefix.size()));
        else if (line.startsWith(kMarkBuildPrefix))
            mark.build = buildNamed(value(kMarkBuildPrefix));
    }
    return mark;
}

std::optional<Mark> writeMark(const QString& gameDir, const QString& id, qint64 generation,
                              std::optional<int> build, const QString& buildName)
{
    const Mark mark{true,
                    id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : id,
                    generation,
                    DataFolderId::own(),
                    DataFolderId::location(),
                    build,
                    buildName};
    QByteArray content = kMarkContent + kMarkIdPrefix + mark.id.toLatin1() + '\n' +
                         kMarkGenerationPrefix + QByteArray::number(mark.generation) + '\n';
    if (!mark.keeper.isEmpty())
        content += kMarkKeeperPrefix + mark.keeper.toLatin1() + '\n';
    if (!mark.keeperPath.isEmpty() && !mark.keeperPath.contains(QLatin1Char('\n')))
        content += kMarkKeeperPathPrefix + mark.keeperPath.toUtf8() + '\n';
    if (mark.build)
        content += kMarkBuildPrefix + QByteArray::number(*mark.build) + '\n';
    if (mark.build && !mark.buildName.isEmpty() && !mark.buildName.contains(QLatin1Char('\n')))
        content += kMarkBuildNamePrefix + mark.buildName.toUtf8() + '\n';
    QString reason;
    if (WholeFile::write(gameDir + QLatin1Char('/') + markName(), content, &reason))
        return mark;
    qWarning("Game folder: could not mark %s: %s", qUtf8Printable(native(gameDir)),
             qUtf8Printable(reason));
    return std::nullopt;
}

QString markUnwritableReason(const QString& gameDir)
{
    const QString path = gameDir + QLatin1Char('/') + markName();
    const QByteArray encoded = SystemPath::encode(path);
    struct stat info {};
    if (::stat(encoded.constData(), &info) != 0)
        return {};
    if (S_ISDIR(info.st_mode))
        return Loc::text("switch.error.markIsFolder").arg(native(path));
    if (::access(encoded.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    const struct passwd* owner = ::getpwuid(info.st_uid);
    const QString ownerName =
        owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(info.st_uid);
    return Loc::text("switch.error.markNotWritable")
        .arg(native(path), ownerName,
             QStringLiteral("%1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
}

void mark(const QString& gameDir)
{
    if (!QFileInfo(gameDir).isDir() || readMark(gameDir).present)
        return;
    writeMark(gameDir, QString(), 0, std::nullopt);
}

void sweepMarkLeftovers(const QString& gameDir)
{
    // WholeFile's temporary name beside the mark.
    const QString prefix = QLatin1Char('.') + markName() + QLatin1Char('.');
    for (const SystemPath::Entry& entry :
         SystemPath::list(gameDir).value_or(QList<SystemPath::Entry>())) {
        if (entry.kind == SystemPath::Kind::File && entry.name.startsWith(prefix))
            SystemPath::remove(gameDir + QLatin1Char('/') + entry.name);
    }
}

bool passesWithoutMark(const QString& gameDir)
{
    const std::optional<QList<SystemPath::Entry>> entries = SystemPath::list(gameDir);
    return entries && forbiddenReason(gameDir).isEmpty() &&
           std::any_of(entries->cbegin(), entries->cend(),
                       [&](const SystemPath::Entry& entry) {
                           return entry.name != markName() && !isEmptyGameNamed(gameDir, entry);
                       }) &&
           foreignEntries(gameDir, true).isEmpty();
}

bool holdsAGame(const QString& gameDir)
{
    const std::optional<QList<SystemPath::Entry>> entries = SystemPath::list(gameDir);
    return entries && forbiddenReason(gameDir).isEmpty() && foreignEntries(gameDir).isEmpty() &&
           std::any_of(entries->cbegin(), entries->cend(), [&](const SystemPath::Entry& entry) {
               return !isEmptyGameNamed(gameDir, entry);
           });
}

void markIfTheGames(const QString& gameDir)
{
    if (forbiddenReason(gameDir).isEmpty() && foreignEntries(gameDir).isEmpty())
        mark(gameDir);
}

} // namespace GameFolder
