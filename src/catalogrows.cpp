/*
 * Turns catalog service data and installed state into QVariantMap rows with fixed keys for the
 * interface's lists of game versions, Java runtimes and loader versions, and into single-item info
 * maps. The list builders share versionRow and javaRow, which also fill a lowercased "search"
 * text. javaRow takes its detail text from javaDetail and its size from nearestMebibytes. Removal
 * info asks VersionLoader about the game directory and rounds the size up with startedMebibytes.
 * Every function is static and keeps nothing between calls.
 */
#include "catalogrows.h"

#include "javalocator.h"
#include "localization.h"
#include "minecraftversion.h"
#include "pathrules.h"

#include <QHash>
#include <QSet>

namespace {
// Types outside this set get the category "other", while "type" keeps the type as given; for
// example, "pending" stays the type and "other" becomes the category.
const QSet<QString> kVersionCategories{QStringLiteral("release"), QStringLiteral("snapshot"),
                                       QStringLiteral("old_beta"), QStringLiteral("old_alpha")};
constexpr qint64 kMebibyte = 1024 * 1024;

// An installed-only version comes here with an empty type, so its category is "other" and its
// search text is the id followed by a space.
QVariantMap versionRow(const QString& id, const QString& type, bool installed)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), type},
            {QStringLiteral("category"),
             kVersionCategories.contains(type) ? type : QStringLiteral("other")},
            {QStringLiteral("label"), id},
            {QStringLiteral("installed"), installed},
            {QStringLiteral("search"), (id + QLatin1Char(' ') + type).toLower()}};
}

QString javaLabel(const QString& version)
{
    return QStringLiteral("Java %1").arg(version);
}
} // namespace

QVariantList CatalogRows::versions(const QList<RemoteVersionEntry>& manifest,
                                   const QStringList& installed)
{
    const QSet<QString> installedIds(installed.cbegin(), installed.cend());
    QSet<QString> listed;
    listed.reserve(manifest.size());
    QStringList installedOnly;
    QVariantList rows;
    rows.reserve(manifest.size() + installed.size());
    // Manifest order is kept as given, and the manifest's entries are never reordered or merged.
    for (const RemoteVersionEntry& entry : manifest) {
        listed.insert(entry.id);
        rows.append(versionRow(entry.id, entry.type, installedIds.contains(entry.id)));
    }
    for (const QString& id : installed) {
        if (!listed.contains(id))
            installedOnly.append(id);
    }
    // The sort is case-sensitive, by UTF-16 code unit, so "Zed" sorts before "alpha".
    installedOnly.sort(Qt::CaseSensitive);
    for (const QString& id : std::as_const(installedOnly))
        rows.append(versionRow(id, QString(), true));
    return rows;
}

QVariantList CatalogRows::javaRuntimes(const QList<InstalledJavaRuntime>& installed,
                                       const QList<JavaRuntimeEntry>& catalog)
{
    // The pointers point into `catalog`, which stays alive for the whole call. When an id repeats,
    // its first entry is the one kept.
    QHash<QString, const JavaRuntimeEntry*> catalogById;
    catalogById.reserve(catalog.size());
    for (const JavaRuntimeEntry& entry : catalog) {
        if (!catalogById.contains(entry.id))
            catalogById.insert(entry.id, &entry);
    }
    QSet<QString> installedIds;
    QVariantList rows;
    rows.reserve(installed.size() + catalog.size());
    for (const InstalledJavaRuntime& runtime : installed) {
        installedIds.insert(runtime.id);
        // value() gives nullptr for an id the catalog lacks. Such a row then gets the "downloaded
        // by launcher" detail, and lts and downloadable are both false.
        const JavaRuntimeEntry* entry = catalogById.value(runtime.id);
        const QString detail =
            entry ? javaDetail(*entry) : Loc::text("java.label.downloadedByLauncher");
        // An installed runtime's kind is already a string and is passed as it is, whereas catalog
        // entries go through javaKindKey.
        rows.append(javaRow(runtime.id, runtime.kind, runtime.major, runtime.version, detail,
                            runtime.size, true, entry && entry->lts, entry != nullptr));
    }
    for (const JavaRuntimeEntry& entry : catalog) {
        // A catalog entry whose id is installed is skipped, since the installed row above already
        // stands for it.
        if (installedIds.contains(entry.id))
            continue;
        rows.append(javaRow(entry.id, javaKindKey(entry.kind), entry.major, entry.version,
                            javaDetail(entry), entry.size, false, entry.lts, true));
    }
    return rows;
}

QVariantList CatalogRows::loaderVersions(const QList<LoaderVersionEntry>& entries)
{
    const QString recommended = Loc::text("loader.label.recommended");
    const QString unstable = Loc::text("loader.label.unstable");
    QVariantList rows;
    rows.reserve(entries.size());
    for (const LoaderVersionEntry& entry : entries) {
        // Recommended wins over unstable, so a recommended unstable entry shows only the
        // recommended mark, and a stable, non-recommended entry has none. The mark is appended
        // directly, so any spacing comes from the localized text.
        const QString mark =
            entry.recommended ? recommended : (entry.stable ? QString() : unstable);
        rows.append(QVariantMap{{QStringLiteral("version"), entry.loaderVersion},
                                {QStringLiteral("label"), entry.loaderVersion + mark},
                                {QStringLiteral("recommended"), entry.recommended},
                                {QStringLiteral("stable"), entry.stable}});
    }
    return rows;
}

QVariantMap CatalogRows::versionRemovalInfo(const QString& gameDir, const QString& versionId,
                                            const QList<CustomBuild>& builds)
{
    // The trimmed id is the one used both for matching and in the returned map.
    const QString id = versionId.trimmed();
    if (id.isEmpty())
        return {};
    // A build without version fields launches the version named like the build.
    QStringList buildNames;
    for (const CustomBuild& build : builds) {
        // A build with both version fields empty matches by name; for example, a build named
        // "1.20.1" with no versions counts as a dependent of "1.20.1".
        const bool unversioned =
            build.minecraftVersion.isEmpty() && build.resolvedVersionId.isEmpty();
        if (build.minecraftVersion == id || build.resolvedVersionId == id ||
            (unversioned && build.name == id))
            buildNames.append(build.name);
    }
    return {{QStringLiteral("id"), id},
            {QStringLiteral("installed"), VersionLoader::installedVersions(gameDir).contains(id)},
            {QStringLiteral("sizeMb"), startedMebibytes(VersionLoader::installedSize(gameDir, id))},
            {QStringLiteral("dependents"), VersionLoader::dependentsOf(gameDir, id)},
            {QStringLiteral("builds"), buildNames}};
}

QVariantMap CatalogRows::javaRuntimeInfo(const QString& runtimeId,
                                         const std::optional<InstalledJavaRuntime>& installed,
                                         const std::optional<JavaRuntimeEntry>& entry)
{
    // A blank id gives an empty map even when `installed` or `entry` is set. Otherwise the
    // installed runtime wins over the catalog entry.
    if (runtimeId.trimmed().isEmpty())
        return {};
    if (installed) {
        return {{QStringLiteral("id"), installed->id},
                {QStringLiteral("kind"), installed->kind},
                {QStringLiteral("major"), installed->major},
                {QStringLiteral("version"), installed->version},
                {QStringLiteral("label"), javaLabel(installed->version)},
                {QStringLiteral("javaPath"), PathRules::native(installed->javaPath)},
                {QStringLiteral("installed"), true}};
    }
    if (entry) {
        return {{QStringLiteral("id"), entry->id},
                {QStringLiteral("kind"), javaKindKey(entry->kind)},
                {QStringLiteral("major"), entry->major},
                {QStringLiteral("version"), entry->version},
                {QStringLiteral("label"), javaLabel(entry->version)},
                {QStringLiteral("javaPath"), QString()},
                {QStringLiteral("installed"), false}};
    }
    // This fallback lacks the kind, major, version and javaPath keys, so readers must allow for
    // keys that are absent.
    return {{QStringLiteral("id"), runtimeId},
            {QStringLiteral("label"), runtimeId},
            {QStringLiteral("installed"), false}};
}

QStringList CatalogRows::detectedJava(const QString& gameDir)
{
    QStringList lines;
    for (const QString& path : JavaLocator::findAll(gameDir)) {
        // One that names no version runs no game either: it is not offered.
        const int major = JavaLocator::majorVersion(path);
        // A path whose majorVersion is 0 or negative is dropped.
        if (major > 0)
            lines.append(QStringLiteral("Java %1 — %2")
                             .arg(QString::number(major), PathRules::native(path)));
    }
    return lines;
}

// Divided before the remainder is weighed, so that no count near 64 bits is added to.
qint64 CatalogRows::nearestMebibytes(qint64 bytes)
{
    // Halves round up: 1572864 bytes (1.5 MiB) gives 1 + (524288 >= 524288) = 2, while 1572863
    // gives 1. Zero or a negative size gives 0.
    return bytes <= 0 ? 0 : bytes / kMebibyte + (bytes % kMebibyte >= kMebibyte / 2 ? 1 : 0);
}

qint64 CatalogRows::startedMebibytes(qint64 bytes)
{
    // Any remainder adds one: 1048577 bytes gives 2, exactly 1048576 gives 1, and 0 gives 0.
    return bytes <= 0 ? 0 : bytes / kMebibyte + (bytes % kMebibyte > 0 ? 1 : 0);
}

QString CatalogRows::javaDetail(const JavaRuntimeEntry& entry)
{
    // Only JavaRuntimeKind::Java uses the component text; every other kind gets the Temurin text
    // with the architecture.
    if (entry.kind == JavaRuntimeKind::Java)
        return Loc::text("java.label.mojang").arg(entry.component);
    return Loc::text("java.label.temurin").arg(entry.architecture);
}

QVariantMap CatalogRows::javaRow(const QString& id, const QString& kind, int major,
                                 const QString& version, const QString& detail, qint64 size,
                                 bool installed, bool lts, bool downloadable)
{
    // The search text joins version, major, kind and detail, lowercased; for example, version
    // "21.0.2" and major 21 give "21.0.2 21 <kind> <detail>".
    const QString majorText = QString::number(major);
    return {{QStringLiteral("id"), id},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("major"), major},
            {QStringLiteral("version"), version},
            {QStringLiteral("label"), javaLabel(version)},
            {QStringLiteral("detail"), detail},
            {QStringLiteral("coverage"), JavaRequirement::coverage(major)},
            {QStringLiteral("sizeMb"), nearestMebibytes(size)},
            {QStringLiteral("installed"), installed},
            {QStringLiteral("lts"), lts},
            {QStringLiteral("downloadable"), downloadable},
            {QStringLiteral("search"),
             QStringLiteral("%1 %2 %3 %4").arg(version, majorText, kind, detail).toLower()}};
}
