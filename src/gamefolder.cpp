#include "gamefolder.h"

#include "launcherpaths.h"
#include "localization.h"
#include "pathrules.h"

#include <QDir>

namespace {

// Java separates the entries of its class and library paths, which name files of the game
// folder, by this and cannot take one inside an entry.
const QString kClassPathSeparator = QStringLiteral(":");

using PathRules::native;

} // namespace

namespace GameFolder {

QString forbiddenReason(const QString& gameDir)
{
    const QString real = PathRules::realLocation(gameDir);
    const QString shown = native(gameDir);
    const QString suggested = native(LauncherPaths::defaultMinecraftDir());
    if (real == QLatin1String("/"))
        return Loc::text("launch.error.gameDirIsRoot").arg(shown, suggested);
    if (PathRules::isSameOrBelow(real, PathRules::realLocation(QDir::homePath())))
        return Loc::text("launch.error.gameDirHoldsHome").arg(shown, suggested);
    const QString dataDir = LauncherPaths::rootDir();
    const QString realDataDir = PathRules::realLocation(dataDir);
    if (PathRules::isSameOrBelow(real, realDataDir))
        return Loc::text("launch.error.gameDirHoldsData").arg(shown, native(dataDir), suggested);
    if (PathRules::isSameOrBelow(realDataDir, real))
        return Loc::text("launch.error.gameDirInData").arg(shown, native(dataDir), suggested);
    return {};
}

QString unplayableReason(const QString& gameDir)
{
    if (!gameDir.contains(kClassPathSeparator))
        return {};
    return Loc::text("launch.error.gameDirHasColon").arg(native(gameDir), kClassPathSeparator);
}

QString refusal(const QString& gameDir)
{
    const QString forbidden = forbiddenReason(gameDir);
    return forbidden.isEmpty() ? unplayableReason(gameDir) : forbidden;
}

} // namespace GameFolder
