/*
 * Makes and changes CustomBuild records: new ones from the player's fields, from a detected game
 * directory or from a seasonal entry, and edits that go through BackendStore::applyBuildFields
 * before the name and server address are put on one line. An edit voids the resolved version id
 * when what it was installed for changes, unless the caller supplies that field. installRefusal
 * and missingLoader give localized reasons, empty when there is none, and missingLoader reports
 * installRefusal's reason first. Every lookup goes through indexWhere.
 */
#include "buildedits.h"

#include "backendstore.h"
#include "fieldtext.h"
#include "gamedirimport.h"
#include "localization.h"
#include "modloaderversionservice.h"
#include "seasonalbuildservice.h"

namespace {
// Scans in list order and returns the first index the predicate accepts, so the earliest of
// repeated matches wins; -1 for an empty list or no match.
template <typename Matches> int indexWhere(const QList<CustomBuild>& builds, Matches matches)
{
    for (qsizetype i = 0; i < builds.size(); ++i) {
        if (matches(builds.at(i)))
            return int(i);
    }
    return -1;
}
} // namespace

CustomBuild BuildEdits::newBuild(int id, const QString& name, const QString& serverUrl,
                                 const QString& minecraftVersion)
{
    CustomBuild build;
    build.id = id;
    build.name = FieldText::oneLine(name);
    build.serverUrl = FieldText::oneLine(serverUrl);
    build.minecraftVersion = minecraftVersion;
    return build;
}

QString BuildEdits::numberedName(const QList<CustomBuild>& builds)
{
    // Counts up from 1 without a bound and stops because a finite list holds finitely many names:
    // if the list holds the names for 1 and 3, n=1 is taken and n=2 is returned.
    for (int n = 1;; ++n) {
        const QString name = Loc::text("build.title.numbered").arg(n);
        const auto taken = [&name](const CustomBuild& build) { return build.name == name; };
        if (indexWhere(builds, taken) < 0)
            return name;
    }
}

CustomBuild BuildEdits::imported(int id, const GameDirImport::Detected& found)
{
    CustomBuild build;
    build.id = id;
    build.name = GameDirImport::buildName(found);
    build.minecraftVersion = found.gameVersion;
    build.resolvedVersionId = found.versionId;
    build.loader = found.loader;
    build.loaderVersion = found.loaderVersion;
    return build;
}

void BuildEdits::edit(CustomBuild& build, const QVariantMap& fields)
{
    // The state before the map is applied, so the checks below compare against what the build
    // held.
    const CustomBuild previous = build;
    BackendStore::applyBuildFields(build, fields);
    build.name = FieldText::oneLine(build.name);
    build.serverUrl = FieldText::oneLine(build.serverUrl);
    // With the map {minecraftVersion: new} both the loader version and the resolved id are
    // cleared; with a loaderVersion in the map too, it stays as given.
    if (build.minecraftVersion != previous.minecraftVersion &&
        !fields.contains(QStringLiteral("loaderVersion"))) {
        build.loaderVersion.clear();
        build.resolvedVersionId.clear();
    }
    // The version installed for another loader would still launch in its place.
    if ((build.loader != previous.loader || build.loaderVersion != previous.loaderVersion) &&
        !fields.contains(QStringLiteral("resolvedVersionId")))
        build.resolvedVersionId.clear();
}

QString BuildEdits::installRefusal(const CustomBuild& build)
{
    if (build.minecraftVersion.trimmed().isEmpty())
        return Loc::text("build.error.pickMinecraftVersion").arg(build.name);
    // A key that loaderFromKey does not recognize counts as no loader, so only the game version is
    // required.
    const std::optional<ModLoader> loader = loaderFromKey(build.loader);
    if (loader && build.loaderVersion.trimmed().isEmpty())
        return Loc::text("build.error.pickLoaderVersion").arg(loaderTitle(*loader), build.name);
    return {};
}

QString BuildEdits::missingLoader(const CustomBuild& build, const QStringList& installed,
                                  const char* textKey)
{
    const std::optional<ModLoader> loader = loaderFromKey(build.loader);
    // Nothing is missing without a recognized loader, or when the recorded resolved id is
    // installed; an empty id never counts as installed.
    if (!loader ||
        (!build.resolvedVersionId.isEmpty() && installed.contains(build.resolvedVersionId)))
        return {};
    if (const QString refusal = installRefusal(build); !refusal.isEmpty())
        return refusal;
    return Loc::text(textKey).arg(build.name, loaderTitle(*loader), build.loaderVersion.trimmed());
}

int BuildEdits::indexOfBuildId(const QList<CustomBuild>& builds, int id)
{
    return indexWhere(builds, [id](const CustomBuild& build) { return build.id == id; });
}

int BuildEdits::indexOfSeasonalBuild(const QList<CustomBuild>& builds, const QString& seasonalId)
{
    // Builds without a seasonal entry are not matched through an empty id.
    if (seasonalId.isEmpty())
        return -1;
    return indexWhere(
        builds, [&seasonalId](const CustomBuild& build) { return build.seasonalId == seasonalId; });
}

CustomBuild BuildEdits::newCarrier(int id, const SeasonalBuildEntry& entry)
{
    // The name and server address go through newBuild's one-line cleanup; the loader fields are
    // copied unchanged.
    CustomBuild build = newBuild(id, entry.name, entry.serverUrl, entry.minecraftVersion);
    build.loader = entry.loader;
    build.loaderVersion = entry.loaderVersion;
    build.seasonalId = entry.id;
    return build;
}

QVariantMap BuildEdits::carrierFields(const CustomBuild& carrier, const SeasonalBuildEntry& entry)
{
    QVariantMap fields{{QStringLiteral("name"), entry.name},
                       {QStringLiteral("serverUrl"), entry.serverUrl},
                       {QStringLiteral("minecraftVersion"), entry.minecraftVersion},
                       {QStringLiteral("loader"), entry.loader},
                       {QStringLiteral("loaderVersion"), entry.loaderVersion}};
    // The version installed for other game files would launch under the new pack.
    if (carrier.minecraftVersion != entry.minecraftVersion || carrier.loader != entry.loader ||
        carrier.loaderVersion != entry.loaderVersion)
        fields.insert(QStringLiteral("resolvedVersionId"), QString());
    return fields;
}
