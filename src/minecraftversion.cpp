/*
 * Resolves installed game version descriptions (JSON files under versions/<id>/) into one
 * flattened MinecraftVersion record, and locates, saves, lists, sizes and deletes version folders.
 * load reads the requested description and each "inheritsFrom" ancestor through readChain. It
 * folds scalar fields and argument lists from the oldest ancestor to the most derived through
 * mergeFile. It then gathers libraries from the most derived to the oldest, so that
 * removeDuplicateLibraries keeps the derived copy, and keeps one native classifier per artifact.
 * Rules in arguments and libraries are judged for this machine by rulesAllow, with the system
 * fixed to "linux" and the processor taken from QSysInfo or the test override.
 */
#include "minecraftversion.h"

#include "folders.h"
#include "gamefolder.h"
#include "jsonnumber.h"
#include "localization.h"
#include "pathrules.h"
#include "readfailuretext.h"
#include "regularfile.h"
#include "wholefile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Beyond this many files an "inheritsFrom" chain is refused.
constexpr int kMaxChainLength = 10;

// load appends these only when no merged JVM argument names a class path ("-cp" or "-classpath").
// Descriptions carrying only "minecraftArguments" thus still get a natives folder and a class
// path. The "${...}" placeholders are left as they are.
const QStringList kDefaultJvmArgs = {
    QStringLiteral("-Djava.library.path=${natives_directory}"),
    QStringLiteral("-Dminecraft.launcher.brand=${launcher_name}"),
    QStringLiteral("-Dminecraft.launcher.version=${launcher_version}"),
    QStringLiteral("-cp"),
    QStringLiteral("${classpath}"),
};

// Function-local static set through setCpuArchitectureForTesting; while it is empty, osArch
// reports systemArchitecture instead.
QString& architectureOverride()
{
    static QString value;
    return value;
}

const QString& systemArchitecture()
{
    // Queried once on first use and kept for the rest of the process.
    static const QString value = QSysInfo::currentCpuArchitecture();
    return value;
}

// Reading the release file on every rule would dominate a resolution.
const QString& systemProductVersion()
{
    static const QString value = QSysInfo::productVersion();
    return value;
}

using PathRules::native;

// Non-string elements become empty strings, so the result always has one entry per array element.
QStringList toStringList(const QJsonArray& array)
{
    QStringList out;
    out.reserve(array.size());
    for (const QJsonValue& value : array)
        out.append(value.toString());
    return out;
}

// A rule applies only when every feature it lists and every "os" field it gives match. A feature
// counts as wanted only when its value is boolean true. So {"has_custom_resolution": false}, or a
// non-boolean value, applies only while that feature is absent from the set. A missing or empty
// "os" matches any system. "version" is a regular expression tested against the system's product
// version; an invalid pattern makes the rule not apply.
bool ruleApplies(const QJsonObject& rule, const QSet<QString>& features)
{
    const QJsonObject wanted = rule.value(QLatin1String("features")).toObject();
    for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it) {
        const bool expected = it.value().isBool() && it.value().toBool();
        if (expected != features.contains(it.key()))
            return false;
    }

    const QJsonObject os = rule.value(QLatin1String("os")).toObject();
    if (os.isEmpty())
        return true;
    if (os.contains(QLatin1String("name")) &&
        os.value(QLatin1String("name")).toString() != VersionLoader::osName())
        return false;
    if (os.contains(QLatin1String("arch")) &&
        os.value(QLatin1String("arch")).toString() != VersionLoader::osArch())
        return false;
    if (os.contains(QLatin1String("version"))) {
        // Built anew for each rule and matched unanchored, so a pattern matches anywhere in the
        // version string unless it anchors itself.
        const QRegularExpression pattern(os.value(QLatin1String("version")).toString());
        if (!pattern.isValid() || !pattern.match(systemProductVersion()).hasMatch())
            return false;
    }
    return true;
}

// Plain strings are appended as they are. Objects are conditional: their "rules" decide, and their
// "value" may be one string or an array appended in order. An element that is neither a string nor
// an object turns into an empty object: it has no rules, so it is allowed, and it has no value, so
// it appends nothing.
void appendArguments(const QJsonArray& arguments, QStringList& out, const QSet<QString>& features)
{
    for (const QJsonValue& element : arguments) {
        if (element.isString()) {
            out.append(element.toString());
            continue;
        }
        const QJsonObject conditional = element.toObject();
        if (!VersionLoader::rulesAllow(conditional.value(QLatin1String("rules")).toArray(),
                                       features))
            continue;
        const QJsonValue value = conditional.value(QLatin1String("value"));
        if (value.isString())
            out.append(value.toString());
        else
            out.append(toStringList(value.toArray()));
    }
}

// Maven coordinate to a repository-relative path. For example "a.b:lib:1.2:natives-linux" gives
// "a/b/lib/1.2/lib-1.2-natives-linux.jar", and "a.b:lib:1.2@zip" gives "a/b/lib/1.2/lib-1.2.zip".
// The '@' is split off before the colons, and parts past the fourth are ignored. Fewer than three
// parts yield an empty path.
QString mavenToPath(const QString& coordinate)
{
    QString base = coordinate;
    QString extension = QStringLiteral("jar");
    const qsizetype at = coordinate.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        extension = coordinate.mid(at + 1);
        base = coordinate.left(at);
    }
    const QStringList parts = base.split(QLatin1Char(':'));
    if (parts.size() < 3)
        return {};
    const QString& group = parts[0];
    const QString& artifact = parts[1];
    const QString& version = parts[2];
    QString path = QString(group).replace(QLatin1Char('.'), QLatin1Char('/')) + QLatin1Char('/') +
                   artifact + QLatin1Char('/') + version + QLatin1Char('/') + artifact +
                   QLatin1Char('-') + version;
    if (parts.size() > 3)
        path += QLatin1Char('-') + parts[3];
    return path + QLatin1Char('.') + extension;
}

// Fourth colon part with any "@extension" cut off: "a:b:1:natives-linux@jar" gives
// "natives-linux". Names with fewer than four parts have no classifier.
QString mavenClassifier(const QString& coordinate)
{
    const QStringList parts = coordinate.split(QLatin1Char(':'));
    if (parts.size() < 4)
        return {};
    return parts[3].section(QLatin1Char('@'), 0, 0);
}

// The download's own "path" wins. An empty or absent download object still gives a library at the
// fallback path, with empty url and sha1.
MinecraftLibrary libraryFromDownload(const QString& name, const QJsonObject& download,
                                     const QString& fallbackPath)
{
    MinecraftLibrary library;
    library.name = name;
    library.path = download.value(QLatin1String("path")).toString();
    if (library.path.isEmpty())
        library.path = fallbackPath;
    library.url = download.value(QLatin1String("url")).toString();
    library.sha1 = download.value(QLatin1String("sha1")).toString();
    library.size = JsonNumber::size(download.value(QLatin1String("size")));
    return library;
}

QString joinUrl(const QString& base, const QString& path)
{
    // Adds exactly one slash only when base lacks a trailing one. A leading slash on path is kept
    // as it is.
    return base.endsWith(QLatin1Char('/')) ? base + path : base + QLatin1Char('/') + path;
}

// "${arch}" becomes "32" only on x86 and "64" on every other processor, arm64 included. So
// "natives-linux-${arch}" reads "natives-linux-64" on arm64.
QString expandArch(QString classifier)
{
    const bool x86 = VersionLoader::osArch() == QLatin1String("x86");
    return classifier.replace(QLatin1String("${arch}"),
                              x86 ? QLatin1String("32") : QLatin1String("64"));
}

// Each allowed, named entry yields up to two libraries: the plain artifact and the native jar for
// this system from its "natives" map. Both carry the entry's extract exclusions. Entries are
// visited in file order, so libraries keep the description's order.
void parseLibraries(const QJsonObject& version, QList<MinecraftLibrary>& out,
                    const QSet<QString>& features)
{
    const QJsonArray entries = version.value(QLatin1String("libraries")).toArray();
    for (const QJsonValue& element : entries) {
        const QJsonObject entry = element.toObject();
        if (!VersionLoader::rulesAllow(entry.value(QLatin1String("rules")).toArray(), features))
            continue;
        const QString name = entry.value(QLatin1String("name")).toString();
        if (name.isEmpty())
            continue;

        const QString coordinatePath = mavenToPath(name);
        const QJsonObject downloads = entry.value(QLatin1String("downloads")).toObject();
        const QStringList exclude = toStringList(entry.value(QLatin1String("extract"))
                                                     .toObject()
                                                     .value(QLatin1String("exclude"))
                                                     .toArray());

        // An entry offering "classifiers" but no "artifact" describes native jars alone, so it
        // yields no class-path jar. An entry with neither still yields one at its coordinate path.
        if (downloads.contains(QLatin1String("artifact")) ||
            !downloads.contains(QLatin1String("classifiers"))) {
            MinecraftLibrary artifact = libraryFromDownload(
                name, downloads.value(QLatin1String("artifact")).toObject(), coordinatePath);
            const QString repository = entry.value(QLatin1String("url")).toString();
            // With no download URL, the entry's repository "url" is joined to the library path.
            if (artifact.url.isEmpty() && !repository.isEmpty())
                artifact.url = joinUrl(repository, artifact.path);
            // The path is empty only when the download gives none and the name has fewer than
            // three parts. Such a library is dropped, which keeps MinecraftLibrary::path
            // non-empty.
            if (!artifact.path.isEmpty()) {
                // An artifact whose own coordinate already names a "natives-" classifier counts as
                // native, so it goes through the per-processor choice too.
                artifact.native = mavenClassifier(name).startsWith(QLatin1String("natives-"));
                artifact.extractExclude = exclude;
                out.append(artifact);
            }
        }

        const QJsonObject natives = entry.value(QLatin1String("natives")).toObject();
        // Only the "linux" key of the natives map is read. An entry with no jar for this system
        // stops after the artifact.
        const QString classifierTemplate = natives.value(VersionLoader::osName()).toString();
        if (natives.isEmpty() || classifierTemplate.isEmpty())
            continue;
        const QString classifier = expandArch(classifierTemplate);
        // The classifier becomes the name's fourth part. "a:b:1" with "natives-linux" gives
        // "a:b:1:natives-linux", whose fallback path is "a/b/1/b-1-natives-linux.jar".
        const QString nativeName = name + QLatin1Char(':') + classifier;
        MinecraftLibrary native = libraryFromDownload(
            nativeName,
            downloads.value(QLatin1String("classifiers")).toObject().value(classifier).toObject(),
            mavenToPath(nativeName));
        if (!native.path.isEmpty()) {
            native.native = true;
            native.extractExclude = exclude;
            out.append(native);
        }
    }
}

// Group and artifact, plus the classifier when there is one: a library of a
// more derived description replaces the same library of an ancestor.
QString libraryKey(const QString& name)
{
    // "a:b:1.0:natives-linux" gives "a:b:natives-linux" and "a:b:1.0" gives "a:b". Two versions of
    // one artifact therefore collide, and only the first is kept. A name without a colon is its
    // own key.
    const QStringList parts = name.split(QLatin1Char(':'));
    if (parts.size() < 2)
        return name;
    QString key = parts[0] + QLatin1Char(':') + parts[1];
    if (parts.size() >= 4)
        key += QLatin1Char(':') + parts[3];
    return key;
}

// Keeps the first library for each key. load gathers libraries most derived first, so the derived
// description's copy is the one that stays.
void removeDuplicateLibraries(QList<MinecraftLibrary>& libraries)
{
    QSet<QString> seen;
    seen.reserve(libraries.size());
    libraries.removeIf([&seen](const MinecraftLibrary& library) {
        const QString key = libraryKey(library.name);
        if (seen.contains(key))
            return true;
        seen.insert(key);
        return false;
    });
}

// Per group and artifact, keeps one native classifier: the one for this exact
// machine, else the generic one for this system, else the first offered.
void pickNativesForCurrentArch(QList<MinecraftLibrary>& libraries)
{
    // On arm64 exact is "natives-linux-arm64" and generic is "natives-linux". On every other
    // processor both are "natives-linux".
    const QString exact = VersionLoader::nativeClassifier();
    const QString generic = QStringLiteral("natives-") + VersionLoader::osName();

    QHash<QString, QString> chosen;
    // Only native libraries with an explicit classifier take part. A native without one passes
    // through untouched.
    auto groupAndArtifact = [](const MinecraftLibrary& library, QString* key) {
        if (!library.native)
            return false;
        const QStringList parts = library.name.split(QLatin1Char(':'));
        if (parts.size() < 4)
            return false;
        *key = parts[0] + QLatin1Char(':') + parts[1];
        return true;
    };

    QString key;
    for (const MinecraftLibrary& library : std::as_const(libraries)) {
        if (!groupAndArtifact(library, &key))
            continue;
        const QString classifier = mavenClassifier(library.name);
        QString& current = chosen[key];
        // The exact classifier is final once stored. A generic one replaces a fallback, and the
        // first classifier seen fills an empty slot. On arm64, with "natives-linux-x86",
        // "natives-linux" and "natives-linux-arm64" offered in that order, the slot goes empty,
        // then x86, then generic, then exact.
        if (current != exact && (classifier == exact || classifier == generic || current.isEmpty()))
            current = classifier;
    }

    // Drops every classified native of a group whose classifier differs from the chosen one.
    // Several libraries sharing the chosen classifier all stay.
    libraries.removeIf([&](const MinecraftLibrary& library) {
        QString libraryGroup;
        return groupAndArtifact(library, &libraryGroup) &&
               mavenClassifier(library.name) != chosen.value(libraryGroup);
    });
}

// Reads the requested description and its ancestors, most derived first.
bool readChain(const QString& gameDir, const QString& versionId, QStringList& ids,
               QList<QJsonObject>& files, QString* error)
{
    // Writes the message only when the caller passed an error string.
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };

    QString current = versionId;
    // The walk ends at a description without an "inheritsFrom" string, since toString yields empty
    // for absent or non-string values.
    while (!current.isEmpty()) {
        // An id seen before closes a loop, for example A inheriting B inheriting A, and stops the
        // walk before any file is read twice.
        if (ids.contains(current))
            return fail(Loc::text("version.error.inheritsCycle").arg(current));
        // At most kMaxChainLength descriptions are read; asking for one more fails with the
        // requested id in the message.
        if (ids.size() >= kMaxChainLength)
            return fail(Loc::text("common.error.inheritsChainTooLong").arg(versionId));
        // A parent named "../x" would read, and later launch, files from
        // outside the versions folder.
        if (!PathRules::isVersionId(current))
            return fail(Loc::text("version.error.invalidId"));

        const QString path = VersionLoader::versionJsonPath(gameDir, current);
        RegularFile::Failure readFailure;
        const std::optional<QByteArray> content =
            RegularFile::read(path, RegularFile::kDocumentLimit, &readFailure);
        // A missing file gets its own message with the native path. Every other read failure is
        // worded by ReadFailureText.
        if (!content)
            return fail(readFailure.kind == RegularFile::Failure::Kind::Missing
                            ? Loc::text("version.error.fileMissing").arg(native(path))
                            : ReadFailureText::message(path, readFailure));
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(*content, &parseError);
        // Valid JSON whose top level is not an object counts as corrupt as well.
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return fail(
                Loc::text("version.error.fileCorrupt").arg(native(path), parseError.errorString()));

        const QJsonObject object = document.object();
        // files and ids grow together, so index i of each names the same description; clientJarOf
        // relies on this.
        files.append(object);
        ids.append(current);
        current = object.value(QLatin1String("inheritsFrom")).toString();
    }
    return true;
}

void mergeJavaVersion(const QJsonObject& file, MinecraftVersion& version)
{
    const QJsonValue major =
        file.value(QLatin1String("javaVersion")).toObject().value(QLatin1String("majorVersion"));
    if (!major.isDouble())
        return;
    const double value = major.toDouble();
    // Only a whole number within int range is taken. 17.0 becomes 17, while 17.5, 1e12 or a string
    // leave the ancestor's value or the default 8 in place.
    if (value == std::floor(value) && value >= std::numeric_limits<int>::min() &&
        value <= std::numeric_limits<int>::max())
        version.javaMajor = static_cast<int>(value);
}

void mergeLogging(const QString& gameDir, const QJsonObject& file, MinecraftVersion& version)
{
    const QJsonObject client =
        file.value(QLatin1String("logging")).toObject().value(QLatin1String("client")).toObject();
    // A description without a client logging entry keeps whatever its ancestors set.
    if (client.isEmpty())
        return;
    // A present client entry replaces the argument even when its own is empty. The config path
    // changes only when a file id is given.
    version.loggingArgument = client.value(QLatin1String("argument")).toString();
    const QString fileId =
        client.value(QLatin1String("file")).toObject().value(QLatin1String("id")).toString();
    if (!fileId.isEmpty())
        version.loggingConfigPath = gameDir + QStringLiteral("/assets/log_configs/") + fileId;
}

void mergeArguments(const QJsonObject& file, MinecraftVersion& version,
                    const QSet<QString>& features)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // "minecraftArguments" holds the whole game command line in one string. It therefore replaces
    // the game arguments gathered from ancestors instead of adding to them.
    if (file.contains(QLatin1String("minecraftArguments")))
        version.gameArgs = file.value(QLatin1String("minecraftArguments"))
                               .toString()
                               .split(whitespace, Qt::SkipEmptyParts);

    // The "arguments" lists, by contrast, are appended after what the ancestors contributed.
    const QJsonObject arguments = file.value(QLatin1String("arguments")).toObject();
    appendArguments(arguments.value(QLatin1String("jvm")).toArray(), version.jvmArgs, features);
    const QJsonArray game = arguments.value(QLatin1String("game")).toArray();
    appendArguments(game, version.gameArgs, features);

    if (game.isEmpty())
        return;
    // The flags come from searching the compact JSON text of the whole game array. They are
    // therefore set even when the entries naming them did not pass their rules on this machine.
    // Once set, later files never clear them.
    const QByteArray text = QJsonDocument(game).toJson(QJsonDocument::Compact);
    if (text.contains("quickPlayMultiplayer"))
        version.hasQuickPlayMultiplayer = true;
    if (text.contains("resolution_width"))
        version.hasResolutionArgs = true;
}

void mergeFile(const QString& gameDir, const QJsonObject& file, MinecraftVersion& version,
               const QSet<QString>& features)
{
    auto stringOf = [&file](const char* key) { return file.value(QLatin1String(key)).toString(); };
    // Only keys a description has override. Since load merges oldest first, the most derived
    // description that has a key wins.
    if (file.contains(QLatin1String("mainClass")))
        version.mainClass = stringOf("mainClass");
    if (file.contains(QLatin1String("type")))
        version.type = stringOf("type");
    if (file.contains(QLatin1String("assets")))
        version.assets = stringOf("assets");
    if (file.contains(QLatin1String("assetIndex")))
        version.assetIndex = file.value(QLatin1String("assetIndex"))
                                 .toObject()
                                 .value(QLatin1String("id"))
                                 .toString();
    if (file.contains(QLatin1String("javaVersion")))
        mergeJavaVersion(file, version);
    mergeLogging(gameDir, file, version);
    mergeArguments(file, version, features);
}

bool namesClassPath(const QStringList& jvmArgs)
{
    return std::any_of(jvmArgs.cbegin(), jvmArgs.cend(), [](const QString& argument) {
        return argument == QLatin1String("-cp") || argument == QLatin1String("-classpath");
    });
}

// The version whose jar a description's client is: the one its "jar" names (a pack's
// description borrowing an installed game's client), else its own.
QString jarVersionOf(const QString& id, const QJsonObject& file)
{
    // A "jar" that is absent or not a valid version id is ignored, and the description's own id is
    // used.
    const QString named = file.value(QLatin1String("jar")).toString();
    return PathRules::isVersionId(named) ? named : id;
}

// Walks from the most derived description to the oldest and returns the first client jar that is
// present and non-empty. When none is, the oldest description's expected path is returned anyway,
// so the caller still has a path to check. readChain reads at least one description before load
// calls this.
QString clientJarOf(const QString& gameDir, const QStringList& chainIds,
                    const QList<QJsonObject>& files)
{
    for (qsizetype i = 0; i < chainIds.size(); ++i) {
        const QString jar =
            VersionLoader::versionJarPath(gameDir, jarVersionOf(chainIds.at(i), files.at(i)));
        if (VersionLoader::holdsClient(jar))
            return jar;
    }
    return VersionLoader::versionJarPath(gameDir, jarVersionOf(chainIds.last(), files.last()));
}

} // namespace

namespace VersionLoader {

QString versionJsonPath(const QString& gameDir, const QString& id)
{
    // Plain joining with no checks: "/g" and "1.20" give "/g/versions/1.20/1.20.json". Callers
    // validate the id first.
    return gameDir + QStringLiteral("/versions/") + id + QLatin1Char('/') + id +
           QStringLiteral(".json");
}

QString versionJarPath(const QString& gameDir, const QString& id)
{
    return gameDir + QStringLiteral("/versions/") + id + QLatin1Char('/') + id +
           QStringLiteral(".jar");
}

bool holdsClient(const QString& jarPath)
{
    const QFileInfo jar(jarPath);
    // A zero-byte file counts as no client.
    return jar.isFile() && jar.size() > 0;
}

bool holdsFile(const QString& path, qint64 listedSize)
{
    const QFileInfo file(path);
    // A listed size of zero or less accepts a file of any size.
    return file.isFile() && (listedSize <= 0 || file.size() == listedSize);
}

bool saveDescription(const QString& gameDir, const QString& id, const QByteArray& bytes,
                     QString* error)
{
    const QString path = versionJsonPath(gameDir, id);
    // The description's folder is made first; a failure there leaves error as Folders::make set
    // it.
    if (!Folders::make(QFileInfo(path).path(), error))
        return false;
    QString reason;
    if (WholeFile::write(path, bytes, &reason)) {
        // Every version and loader install writes a description: the folder it fills is the
        // game's, and stays so once the player removes the version again.
        GameFolder::mark(gameDir);
        return true;
    }
    // The system's reason is named when WholeFile::write gave one.
    if (error)
        *error = reason.isEmpty() ? Loc::text("common.error.versionSaveFailed").arg(id)
                                  : Loc::text("common.error.versionSaveFailedWhy").arg(id, reason);
    return false;
}

MinecraftVersion load(const QString& gameDir, const QString& versionId,
                      const QSet<QString>& features, QString* error)
{
    // The id is checked before any path is built from it.
    if (!PathRules::isVersionId(versionId)) {
        if (error)
            *error = Loc::text("version.error.invalidId");
        return {};
    }

    QStringList ids;
    QList<QJsonObject> files;
    // readChain has already set error, and the default record returned has an empty id.
    if (!readChain(gameDir, versionId, ids, files, error))
        return {};

    MinecraftVersion version;
    version.id = versionId;
    // Oldest ancestor first, so each more derived description overrides what came before.
    for (auto file = files.crbegin(); file != files.crend(); ++file)
        mergeFile(gameDir, *file, version, features);

    // Each of the two asset fields fills the other; when both are missing, both stay empty.
    if (version.assetIndex.isEmpty())
        version.assetIndex = version.assets;
    if (version.assets.isEmpty())
        version.assets = version.assetIndex;
    if (version.type.isEmpty())
        version.type = QStringLiteral("release");

    // Most derived first, so the deduplication below keeps the derived copies.
    for (const QJsonObject& file : std::as_const(files))
        parseLibraries(file, version.libraries, features);
    removeDuplicateLibraries(version.libraries);
    // Runs after deduplication so that, per group and artifact, each classifier competes only
    // once.
    pickNativesForCurrentArch(version.libraries);

    if (!namesClassPath(version.jvmArgs))
        version.jvmArgs.append(kDefaultJvmArgs);
    version.clientJar = clientJarOf(gameDir, ids, files);

    // The record is still returned whole; only error signals the missing main class.
    if (version.mainClass.isEmpty() && error)
        *error = Loc::text("version.error.noMainClass").arg(versionId);
    return version;
}

bool rulesAllow(const QJsonArray& rules, const QSet<QString>& features)
{
    // No rules means allowed. Otherwise the result starts as disallowed, and each applying rule
    // overwrites it, so the last applying rule decides. Any action other than "disallow", a
    // missing one included, allows. For example, [{"action":"allow"},
    // {"action":"disallow","os":{"name":"linux"}}] gives disallowed here.
    if (rules.isEmpty())
        return true;
    bool allowed = false;
    for (const QJsonValue& element : rules) {
        const QJsonObject rule = element.toObject();
        if (ruleApplies(rule, features))
            allowed = rule.value(QLatin1String("action")).toString() != QLatin1String("disallow");
    }
    return allowed;
}

QString osName()
{
    return QStringLiteral("linux");
}

QString osArch()
{
    const QString& architecture =
        architectureOverride().isEmpty() ? systemArchitecture() : architectureOverride();
    // 32-bit names become "x86", the value rules and expandArch compare against. Names such as
    // "x86_64" or "arm64" pass through as reported.
    if (architecture == QLatin1String("i386") || architecture == QLatin1String("i686"))
        return QStringLiteral("x86");
    return architecture;
}

QString nativeClassifier()
{
    return osArch() == QLatin1String("arm64") ? QStringLiteral("natives-linux-arm64")
                                              : QStringLiteral("natives-linux");
}

QString nativeForOtherProcessor(const MinecraftVersion& version)
{
    const QString exact = nativeClassifier();
    // Where exact equals the generic classifier, that is on every processor but arm64, no native
    // can be told apart, so the answer is empty.
    if (exact == QLatin1String("natives-") + osName())
        return {};
    for (const MinecraftLibrary& library : version.libraries) {
        if (library.native && library.name.count(QLatin1Char(':')) >= 3 &&
            mavenClassifier(library.name) != exact)
            return library.name;
    }
    return {};
}

QStringList installedVersions(const QString& gameDir)
{
    // Without QDir::Hidden, hidden folders are not listed.
    QStringList names = QDir(gameDir + QStringLiteral("/versions"))
                            .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    // QString comparison works on UTF-16 code units, which makes the order case-sensitive.
    std::sort(names.begin(), names.end());
    // A folder counts as installed only while its own description file exists.
    names.removeIf([&gameDir](const QString& name) {
        return !QFileInfo::exists(versionJsonPath(gameDir, name));
    });
    return names;
}

QStringList dependentsOf(const QString& gameDir, const QString& id)
{
    if (id.isEmpty())
        return {};
    QStringList dependents;
    // Only direct children are returned; versions inheriting from a child are not included.
    for (const QString& candidate : installedVersions(gameDir)) {
        if (candidate == id)
            continue;
        const QJsonObject description =
            RegularFile::readObject(versionJsonPath(gameDir, candidate));
        if (description.value(QLatin1String("inheritsFrom")).toString() == id)
            dependents.append(candidate);
    }
    return dependents;
}

qint64 installedSize(const QString& gameDir, const QString& id)
{
    if (!PathRules::isVersionId(id))
        return 0;
    qint64 total = 0;
    // Hidden and system files are counted. Symbolic links are neither counted nor followed.
    QDirIterator it(gameDir + QStringLiteral("/versions/") + id,
                    QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

bool remove(const QString& gameDir, const QString& id, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    // An empty game folder would make the versions path relative to the working directory, so it
    // is refused.
    if (gameDir.isEmpty() || !PathRules::isVersionId(id))
        return fail(Loc::text("version.error.invalidId"));

    // Both sides cleaned, so "game/" or "a/../game" name the same folder.
    const QString versionsDir = QDir::cleanPath(gameDir + QStringLiteral("/versions"));
    // After cleaning, the target must lie strictly below the versions folder. With "/g/" and
    // "1.20", versionsDir is "/g/versions" and the target "/g/versions/1.20" passes. An id
    // cleaning to the versions folder itself fails the prefix test.
    const QString target = QDir::cleanPath(versionsDir + QLatin1Char('/') + id);
    if (!target.startsWith(versionsDir + QLatin1Char('/')))
        return fail(Loc::text("version.error.invalidId"));

    const QFileInfo info(target);
    // A linked version folder: drop the link, never the folder it points at.
    if (info.isSymLink()) {
        if (!QFile::remove(target))
            return fail(Loc::text("common.error.removeFailed").arg(native(target)));
        return true;
    }
    // Neither a link nor a folder, for example nothing there, is treated as already gone.
    if (!info.isDir())
        return true;
    if (!QDir(target).removeRecursively())
        return fail(Loc::text("common.error.removeFailed").arg(native(target)));
    return true;
}

void setCpuArchitectureForTesting(const QString& architecture)
{
    // Any non-empty value replaces the real processor for osArch and everything built on it.
    architectureOverride() = architecture;
}

} // namespace VersionLoader
