#include "backendstartup.h"

#include "buildedits.h"
#include "buildswitcher.h"
#include "datafolderid.h"
#include "folderrole.h"
#include "gamedirimport.h"
#include "launcherpaths.h"
#include "localization.h"
#include "pathrules.h"

#include <QSet>

#include <optional>

namespace {
const QString& kActiveBuildId = BackendStore::kActiveBuildId;
} // namespace

BackendStartup::Result BackendStartup::load(BuildSwitcher* switcher, QStringList& warnings)
{
    QString error;
    if (!LauncherPaths::ensureRootExists(&error))
        warnings.append(Loc::text("storage.error.launcherDirFailed").arg(error));
    // The game folders this data folder keeps builds in are marked with its id from now on.
    DataFolderId::ensure();

    const bool firstRun = BackendStore::isFirstRun();
    Result result{BackendStore::load(warnings), {}};
    adoptRenumberedBuilds(result.state, switcher, warnings);
    switcher->markFolderOfEarlierBuilds(BackendStore::gameDir(result.state.settings));
    // A directory left half switched is no game to adopt: resuming that switch clears it.
    if (firstRun && result.state.builds.isEmpty() && !switcher->hasUnfinishedSwitch())
        result.importedBuild = importGameDir(result.state, warnings);
    BackendStore::writeMissingFiles(result.state.settings, result.state.profiles,
                                    result.state.builds, warnings);
    followSwitchRecord(result, switcher, warnings);
    return result;
}

// The switch record says which build the game folder holds; settings.json, written after
// it, may not say so yet where a switch or a removal was cut off between the two. Its
// "activeBuildId" follows the record before anything can switch, so no switch saves one
// build's files as another's. A build the record names that is gone (removed, the record
// not yet written) leaves the folder holding no build kept. A build adopted from the game
// folder is recorded as the one it holds.
void BackendStartup::followSwitchRecord(Result& result, BuildSwitcher* switcher,
                                        QStringList& warnings)
{
    BackendStore::State& state = result.state;
    if (!result.importedBuild.isEmpty()) {
        switcher->recordAdopted(BackendStore::settingInt(state.settings, kActiveBuildId, -1),
                                BackendStore::gameDir(state.settings));
        return;
    }
    if (state.builds.isEmpty())
        return;
    QList<int> kept;
    for (const CustomBuild& build : std::as_const(state.builds))
        kept.append(build.id);
    switcher->followFolderMark(kept);
    const std::optional<int> recorded = switcher->recordedBuild();
    if (!recorded) {
        // An earlier version's index says nothing of the folder: the one standing at the
        // stored path now, where it passes as a game's, holds the active build.
        const int active = BackendStore::settingInt(state.settings, kActiveBuildId, 0);
        const int index = BuildEdits::indexOfBuildId(state.builds, active);
        switcher->recordEarlierFolder(active == -1 || index >= 0 ? active : state.builds.first().id,
                                      BackendStore::gameDir(state.settings));
        return;
    }
    const int held = BuildEdits::indexOfBuildId(state.builds, *recorded) < 0 ? -1 : *recorded;
    if (state.settings.contains(kActiveBuildId) &&
        BackendStore::settingInt(state.settings, kActiveBuildId, 0) == held)
        return;
    state.settings.insert(kActiveBuildId, held);
    BackendStore::saveSettings(state.settings, warnings);
}

// Builds read with ids that could not serve them took fresh ones. Their folders of
// archives follow them and the active build stays active; both files are written at once,
// so the next start finds the same ids.
void BackendStartup::adoptRenumberedBuilds(BackendStore::State& state, BuildSwitcher* switcher,
                                           QStringList& warnings)
{
    if (state.renumberedBuilds.isEmpty())
        return;
    const int activeId = BackendStore::settingInt(state.settings, kActiveBuildId, 0);
    QSet<int> handedOver;
    for (const auto& [oldId, newId] : std::as_const(state.renumberedBuilds)) {
        // A shared id keeps its folder with the build that kept the id; of builds sharing
        // a negative one, the first takes over what that id had.
        if (oldId >= 0 || handedOver.contains(oldId))
            continue;
        handedOver.insert(oldId);
        if (!switcher->renumberBuild(oldId, newId))
            warnings.append(
                Loc::text("build.warning.archiveNotMoved")
                    .arg(state.builds.at(BuildEdits::indexOfBuildId(state.builds, newId)).name,
                         PathRules::native(LauncherPaths::buildDir(oldId)),
                         PathRules::native(LauncherPaths::buildDir(newId))));
        if (oldId == activeId)
            state.settings.insert(kActiveBuildId, newId);
    }
    BackendStore::saveBuilds(state.builds, warnings);
    BackendStore::saveSettings(state.settings, warnings);
}

// A first start finds the game directory another launcher played: it becomes the active
// build as it stands. No switch runs, so its mods and worlds stay where they are, and the
// next switch archives them as this build's.
QString BackendStartup::importGameDir(BackendStore::State& state, QStringList& warnings)
{
    // A game folder another data folder keeps its builds in holds that data folder's play.
    if (const FolderRole role = FolderRole::of(BackendStore::gameDir(state.settings));
        role.kind() == FolderRole::OtherDataFolder) {
        warnings.append(role.refusal());
        return {};
    }
    const std::optional<GameDirImport::Detected> found =
        GameDirImport::detect(BackendStore::gameDir(state.settings));
    if (!found)
        return {};
    // The builds are kept in the folder from now on, as in one the launcher wrote into.
    GameFolder::markIfTheGames(BackendStore::gameDir(state.settings));
    const CustomBuild build = BuildEdits::imported(state.nextBuildId++, *found);
    state.builds.append(build);
    state.settings.insert(kActiveBuildId, build.id);
    // The builds first: cut off between the two, the next start is no first start, and
    // finds the build it would otherwise never adopt again.
    BackendStore::saveBuilds(state.builds, warnings);
    BackendStore::saveSettings(state.settings, warnings);
    return build.name;
}
