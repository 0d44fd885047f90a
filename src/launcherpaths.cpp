/*
 * Builds every path the launcher uses from one root folder, placed in the home directory or in an
 * absolute directory named by an environment variable. Nothing is cached: each function recomputes
 * its path through rootDir and containerDir, so the override reaches every path. ensureRootExists
 * creates and checks the directories the others point into.
 */
#include "launcherpaths.h"

#include "localization.h"
#include "pathrules.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QString kFolderName = QStringLiteral("Hollowmere");
} // namespace

namespace LauncherPaths {

// Turns native separators into '/' and ignores an empty or relative value, so no path ever depends
// on the working directory; cleanPath drops a trailing slash and resolves "..", so "/data/x/"
// gives "/data/x".
QString homeOverride()
{
    const QString value = QDir::fromNativeSeparators(qEnvironmentVariable("HOLLOWMERE_HOME"));
    if (value.isEmpty() || QDir::isRelativePath(value))
        return {};
    return QDir::cleanPath(value);
}

// Both the launcher's root folder and the game's default directory hang off this, so the override
// moves them together.
QString containerDir()
{
    const QString override = homeOverride();
    return override.isEmpty() ? QDir::homePath() : override;
}

QString rootDir()
{
    return containerDir() + QLatin1Char('/') + kFolderName;
}
QString defaultMinecraftDir()
{
    return containerDir() + QStringLiteral("/.minecraft");
}
QString instanceLockFile()
{
    return rootDir() + QStringLiteral("/.lock");
}
QString gameLockFile()
{
    return rootDir() + QStringLiteral("/.game.lock");
}
// This file sits inside the build storage folder, not directly in the root.
QString dataFolderIdFile()
{
    return buildStorageDir() + QStringLiteral("/dataFolderId");
}
QString settingsFile()
{
    return rootDir() + QStringLiteral("/settings.json");
}
QString profilesFile()
{
    return rootDir() + QStringLiteral("/profiles.json");
}
QString customBuildsFile()
{
    return rootDir() + QStringLiteral("/customBuilds.json");
}
QString legacyCustomBuildsFile()
{
    return rootDir() + QStringLiteral("/versions.json");
}
QString buildStorageDir()
{
    return rootDir() + QStringLiteral("/builds");
}
QString buildDir(int buildId)
{
    return buildStorageDir() + QLatin1Char('/') + QString::number(buildId);
}
QString seasonalStateFile(int buildId)
{
    return buildDir(buildId) + QStringLiteral("/season.json");
}

QString packLedgerFile(int buildId)
{
    return buildDir(buildId) + QStringLiteral("/season.ledger");
}

QString keptFilesDir(int buildId)
{
    return buildDir(buildId) + QStringLiteral("/kept-files");
}
QString runtimeDir()
{
    return rootDir() + QStringLiteral("/runtime");
}
QString javaDir()
{
    return rootDir() + QStringLiteral("/java");
}
QString cacheDir()
{
    return rootDir() + QStringLiteral("/cache");
}
QString javaCatalogFile()
{
    return cacheDir() + QStringLiteral("/java_runtimes.json");
}
QString javaDownloadDir()
{
    return cacheDir() + QStringLiteral("/java");
}
QString versionManifestFile()
{
    return cacheDir() + QStringLiteral("/version_manifest.json");
}
QString seasonalCatalogFile()
{
    return cacheDir() + QStringLiteral("/seasonal_builds.json");
}

// The key goes into the file name exactly as given.
QString loaderCacheFile(const QString& key)
{
    return cacheDir() + QStringLiteral("/loader_") + key + QStringLiteral(".json");
}

QString loaderDownloadDir()
{
    return cacheDir() + QStringLiteral("/loaders");
}

// Creates the root first, so every later directory already has its parent. mkpath succeeds on a
// directory that already exists, so the writability check is what catches an existing but
// read-only folder. The error is only filled when a pointer is given.
bool ensureRootExists(QString* error)
{
    const QStringList dirs = {rootDir(),           runtimeDir(),      cacheDir(),
                              loaderDownloadDir(), buildStorageDir(), javaDir(),
                              javaDownloadDir()};
    for (const QString& dir : dirs) {
        if (!QDir().mkpath(dir)) {
            if (error)
                *error = Loc::text("storage.error.createFailed").arg(PathRules::native(dir));
            return false;
        }
        const QFileInfo info(dir);
        if (!info.isDir() || !info.isWritable()) {
            if (error)
                *error = Loc::text("storage.error.notWritable").arg(PathRules::native(dir));
            return false;
        }
    }
    return true;
}

} // namespace LauncherPaths
