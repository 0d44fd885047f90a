/*
 * Holds the launcher's state for the interface: the settings, profiles and custom builds loaded at
 * start-up, plus the services it creates as its children, whose signals it relays. A launch goes
 * from launchGame through a LaunchAttempt, which refers to the profiles list, to continueLaunch,
 * which stores the sign-in and starts the game. Work that must not overlap is refused through
 * refusalOf. It joins the Operation bits of m_busyOperations with what the switcher, installers
 * and game report, and passes them to StartPolicy. Build switches record the active build's id in
 * the settings, and kNoBuild marks that the directory holds no stored build until the next switch
 * ends. Failures are told to the interface through launchError.
 */
#include "launcherbackend.h"

#include "authservice.h"
#include "backendstartup.h"
#include "backendstore.h"
#include "buildedits.h"
#include "buildswitcher.h"
#include "catalogrows.h"
#include "downloadstatus.h"
#include "fieldtext.h"
#include "folderrole.h"
#include "followedprofile.h"
#include "gamelauncher.h"
#include "installerdownloads.h"
#include "installerreports.h"
#include "javainstaller.h"
#include "javaruntimeservice.h"
#include "launchattempt.h"
#include "launcherpaths.h"
#include "localization.h"
#include "microsoftsignin.h"
#include "minecraftversion.h"
#include "modloaderinstaller.h"
#include "modloaderversionservice.h"
#include "msaauthservice.h"
#include "pathrules.h"
#include "profileaccount.h"
#include "seasonalbuildservice.h"
#include "seasonalcatalogrows.h"
#include "seasonalinstall.h"
#include "seasonalpackdownloader.h"
#include "startpolicy.h"
#include "versioninstaller.h"
#include "versionmanifestservice.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace {
// Settings key for the id of the build the game directory holds; a reference to BackendStore's own
// key.
const QString& kActiveBuildId = BackendStore::kActiveBuildId;
// Settings keys this file reads or writes directly; the rest of the settings pass through
// BackendStore.
const QString kLanguageKey = QStringLiteral("language");
const QString kJavaRuntimeKey = QStringLiteral("javaRuntime");
const QString kGameDirKey = QStringLiteral("gameDir");
const QString kJavaPathKey = QStringLiteral("javaPath");
// The switcher's id for no build; as "activeBuildId": the game directory holds no stored build.
constexpr int kNoBuild = -1;

using PathRules::native;

} // namespace

// Services are created first and parented to the backend, and the start-up state is loaded before
// any signal is connected. The interrupted-switch resumption and the start-up messages are posted
// with zero-delay timers, so they run from the event loop after construction, when the interface
// can hear them.
LauncherBackend::LauncherBackend(QObject* parent)
    : QObject(parent), m_seasonalCatalog(std::make_unique<SeasonalCatalogRows>())
{
    m_auth = new AuthService(this);
    m_msa = new MsaAuthService(this);
    m_gameLauncher = new GameLauncher(this);
    m_manifest = new VersionManifestService(this);
    m_versionInstaller = new VersionInstaller(m_manifest, this);
    m_loaderVersions = new ModLoaderVersionService(this);
    m_loaderInstaller = new ModLoaderInstaller(m_loaderVersions, m_versionInstaller, this);
    m_buildSwitcher = new BuildSwitcher(this);
    m_javaRuntimes = new JavaRuntimeService(this);
    m_javaInstaller = new JavaInstaller(this);
    m_seasonalBuilds = new SeasonalBuildService(this);
    m_packDownloader = new SeasonalPackDownloader(this);
    // One status drawn from the four installers that download, read by busy() and the download
    // properties.
    m_downloads = std::make_unique<InstallerDownloads>(m_versionInstaller, m_loaderInstaller,
                                                       m_javaInstaller, m_packDownloader);

    // The start-up load appends its own warnings, among them failed writes, to m_startupWarnings.
    BackendStartup::Result start = BackendStartup::load(m_buildSwitcher, m_startupWarnings);
    m_settings = std::move(start.state.settings);
    m_profiles = std::move(start.state.profiles);
    m_customBuilds = std::move(start.state.builds);
    m_nextProfileId = start.state.nextProfileId;
    m_nextBuildId = start.state.nextBuildId;

    const QString interrupted = m_buildSwitcher->interruptedSwitchWarning(gameDir());
    if (!interrupted.isEmpty()) {
        m_startupWarnings.append(interrupted);
        // Resumed with the game directory as it is when the timer fires, after every connection
        // below is made, so the switcher's finished or failed signal reaches onSwitchFinished or
        // onSwitchFailed.
        QTimer::singleShot(0, this, [this] { m_buildSwitcher->resumeInterrupted(gameDir()); });
    }

    connect(m_auth, &AuthService::progress, this, &LauncherBackend::launchProgress);
    connect(m_msa, &MsaAuthService::progress, this, &LauncherBackend::launchProgress);
    connect(m_loaderVersions, &ModLoaderVersionService::versionsChanged, this,
            &LauncherBackend::loaderVersionsChanged);
    connect(m_gameLauncher, &GameLauncher::progress, this, &LauncherBackend::launchProgress);
    connect(m_gameLauncher, &GameLauncher::output, this, &LauncherBackend::gameOutput);
    connect(m_gameLauncher, &GameLauncher::holdersChanged, this, &LauncherBackend::holdersChanged);
    // The command line is shown in the game's output first; then the running state is told.
    connect(m_gameLauncher, &GameLauncher::gameStarted, this, [this](const QString& commandLine) {
        emit gameOutput(commandLine);
        emit gameRunningChanged();
    });
    // In this order: the game is no longer running when its end is heard.
    connect(m_gameLauncher, &GameLauncher::gameFinished, this,
            &LauncherBackend::gameRunningChanged);
    connect(m_gameLauncher, &GameLauncher::gameFinished, this, &LauncherBackend::gameFinished);

    connect(m_manifest, &VersionManifestService::versionsChanged, this,
            &LauncherBackend::invalidateCatalog);
    connect(m_manifest, &VersionManifestService::refreshingChanged, this,
            &LauncherBackend::catalogLoadingChanged);
    connect(m_javaRuntimes, &JavaRuntimeService::catalogChanged, this,
            &LauncherBackend::invalidateJavaCatalog);
    connect(m_javaRuntimes, &JavaRuntimeService::refreshingChanged, this,
            &LauncherBackend::javaCatalogLoadingChanged);
    // Both signals, since busy() also counts a switch in progress.
    connect(m_buildSwitcher, &BuildSwitcher::progressChanged, this, [this] {
        emit switchChanged();
        emit busyChanged();
    });
    connect(m_buildSwitcher, &BuildSwitcher::finished, this, &LauncherBackend::onSwitchFinished);
    connect(m_buildSwitcher, &BuildSwitcher::failed, this, &LauncherBackend::onSwitchFailed);
    connect(m_loaderVersions, &ModLoaderVersionService::refreshingChanged, this,
            &LauncherBackend::downloadChanged);
    connectInstallerReports();

    // Then the other services' connections, the seasonal catalog address and the rest.
    m_seasonalBuilds->setBaseUrl(seasonalBaseUrl());
    connect(m_seasonalBuilds, &SeasonalBuildService::buildsChanged, this,
            &LauncherBackend::invalidateSeasonalCatalog);
    connect(m_seasonalBuilds, &SeasonalBuildService::refreshingChanged, this,
            &LauncherBackend::seasonalCatalogLoadingChanged);
    // The seasonal rows are built from the custom builds too, so any change to them drops those
    // rows.
    connect(this, &LauncherBackend::customBuildsChanged, this,
            &LauncherBackend::invalidateSeasonalCatalog);
    // Created last, since its host hands it the services and callbacks set up above.
    createSeasonalInstall();

    if (!start.importedBuild.isEmpty())
        QTimer::singleShot(0, this,
                           [this, name = start.importedBuild] { emit gameDirImported(name); });
    // All start-up warnings are told as one error, one per line.
    if (!m_startupWarnings.isEmpty()) {
        const QString warnings = m_startupWarnings.join(QLatin1Char('\n'));
        QTimer::singleShot(0, this, [this, warnings] { emit launchError(warnings); });
    }
}

LauncherBackend::~LauncherBackend() = default;

// The settings as the form shows them, which also needs the current game directory.
QVariantMap LauncherBackend::settings() const
{
    return BackendStore::shownSettings(m_settings, gameDir());
}

// Stores the given settings, except a game folder the switcher refuses and values BackendStore
// refuses; both keep their earlier values. It saves, applies a new language, and resets the
// version catalog when the game directory changed. It returns the refusals, one per line, and also
// tells the interface of them.
QString LauncherBackend::updateSettings(const QVariantMap& values)
{
    const QString previousGameDir = gameDir();
    const QString previousLanguage = m_settings.value(kLanguageKey).toString();
    // Paths, addresses and the JVM arguments alike: no setting's text holds a line break.
    QVariantMap lines = FieldText::oneLineTexts(values);
    // Both paths go through savedPathSetting together with the value stored before.
    for (const QString& key : {kGameDirKey, kJavaPathKey}) {
        if (lines.contains(key))
            lines.insert(key, BackendStore::savedPathSetting(m_settings.value(key).toString(),
                                                             lines.value(key).toString()));
    }
    const bool gameDirSaved = lines.contains(kGameDirKey);
    // A folder the game may not move to is never stored; the folder stored before stays.
    QString refusal;
    if (gameDirSaved) {
        const QString folder = BackendStore::gameDir({{kGameDirKey, lines.value(kGameDirKey)}});
        // The switcher is asked only when the folder actually changes, so saving the same folder
        // again is never refused.
        if (folder != previousGameDir)
            refusal = m_buildSwitcher->chooseFolder(folder);
        if (!refusal.isEmpty())
            lines.remove(kGameDirKey);
    }
    // Nor is what the game could not start with: the value stored before stays.
    const QString valueRefusal = BackendStore::takeRefusedValues(m_settings, lines);
    for (auto it = lines.cbegin(); it != lines.cend(); ++it)
        m_settings.insert(it.key(), it.value());
    saveSettings();
    emit settingsChanged();

    const QString language = m_settings.value(kLanguageKey).toString();
    if (language != previousLanguage)
        Localization::instance()->setLanguage(language);
    // Installed versions are read from the game directory, so a new directory makes the cached
    // catalog stale.
    if (gameDir() != previousGameDir) {
        invalidateCatalog();
        emit installedVersionsChanged();
    }
    // A folder no game runs from is kept as the player typed it, but told at once rather
    // than at the next Play, in the settings' words where the form stays open. What was not
    // stored is answered, a line each, and that form shows it: no toast repeats it.
    const QString answer = (refusal + QLatin1Char('\n') + valueRefusal).trimmed();
    // A folder that was saved and accepted may still be one no game runs from. That is told only
    // in this case, since a refused folder was never stored.
    const QString told = gameDirSaved && refusal.isEmpty() ? gameDirRefusal() : QString();
    refused(answer.isEmpty() ? told : GameFolder::inSettingsWords(told, gameDir()));
    return answer;
}

// The seasonal catalog's address comes from the settings, so it is read again at each refresh.
QUrl LauncherBackend::seasonalBaseUrl() const
{
    return BackendStore::seasonalBaseUrl(m_settings);
}

// Drops the cached rows; they are built again at the next read of versionCatalog.
void LauncherBackend::invalidateCatalog()
{
    m_versionCatalog.invalidate();
    emit versionCatalogChanged();
}

void LauncherBackend::invalidateJavaCatalog()
{
    m_javaCatalog.invalidate();
    emit javaCatalogChanged();
}

void LauncherBackend::invalidateSeasonalCatalog()
{
    m_seasonalCatalog->invalidate();
    emit seasonalCatalogChanged();
}

// The rows are built from both the service's seasonal builds and the custom builds, which is why a
// change to either drops them.
QVariantList LauncherBackend::seasonalCatalog() const
{
    return m_seasonalCatalog->rows(m_seasonalBuilds->builds(), m_customBuilds);
}

bool LauncherBackend::seasonalCatalogLoading() const
{
    return m_seasonalBuilds->isRefreshing();
}

QString LauncherBackend::seasonalCatalogError() const
{
    return m_seasonalBuilds->lastError();
}

// The base URL is set again first, so a changed setting takes effect. An empty callback means a
// failure here is not told as a launch error.
void LauncherBackend::refreshSeasonalCatalog(bool force)
{
    m_seasonalBuilds->setBaseUrl(seasonalBaseUrl());
    m_seasonalBuilds->ensureLoaded({}, force);
}

// A failed write is told at once. Nothing here writes while the constructor runs, when
// no signal would reach anyone: the start-up's writes report among its warnings.
void LauncherBackend::saveProfiles()
{
    QString error;
    if (!BackendStore::saveProfiles(m_profiles, &error))
        emit launchError(error);
}

void LauncherBackend::saveCustomBuilds()
{
    QString error;
    if (!BackendStore::saveBuilds(m_customBuilds, &error))
        emit launchError(error);
}

void LauncherBackend::saveSettings()
{
    QString error;
    if (!BackendStore::saveSettings(m_settings, &error))
        emit launchError(error);
}

// Derived from the settings on every call, never cached, so it follows updateSettings at once.
QString LauncherBackend::gameDir() const
{
    return BackendStore::gameDir(m_settings);
}

QString LauncherBackend::gameDirRefusal() const
{
    return FolderRole::refusalAt(gameDir());
}

int LauncherBackend::indexOfBuildId(int id) const
{
    return BuildEdits::indexOfBuildId(m_customBuilds, id);
}

// The version a build launches comes first from its resolved id (a loader's version), else its
// game version, else its own name when a version of exactly that name is installed. Example: a
// build named "1.20.1" with neither field set launches "1.20.1" if installed; "Build 1" gives
// empty.
QString LauncherBackend::launchVersionIdOf(const CustomBuild& build) const
{
    if (!build.resolvedVersionId.isEmpty())
        return build.resolvedVersionId;
    if (!build.minecraftVersion.isEmpty())
        return build.minecraftVersion;
    // Builds named after the version they launch, from before builds had a game version,
    // still launch it. Any other name is no version: a new "Build 1" has none yet.
    if (isVersionInstalled(build.name))
        return build.name;
    return {};
}

// ---- Launch ----

void LauncherBackend::launchGame(int profileIndex, int buildIndex)
{
    // A refusal is emitted as a launch error and nothing else happens. Past it, both indices are
    // valid.
    if (refused(launchRefusal(profileIndex, buildIndex)))
        return;
    const CustomBuild& build = m_customBuilds.at(buildIndex);
    const QString versionId = launchVersionIdOf(build);
    // Replaces a launch waiting for a code; pending before the busy state tells of it.
    m_launch = std::make_unique<LaunchAttempt>(m_profiles, profileIndex, build, m_auth, m_msa);
    // Guards against a listener of the busy state or the progress line deleting or replacing the
    // attempt.
    const QPointer<LaunchAttempt> attempt = m_launch.get();
    setBusy(Operation::Launch, true);
    emit launchProgress(Loc::text("launch.progress.readingVersion").arg(versionId));
    if (!attempt) // called off by a listener of the busy state or of that line, maybe replaced
        return;
    // Failure resets the attempt and clears the Launch busy bit before the error is told.
    if (QString error; !m_launch->prepare(gameDir(), versionId, m_settings, &error)) {
        failLaunch(error);
        return;
    }
    // Connected only after prepare succeeds and before start, since start emits warnings and
    // progress synchronously.
    connect(m_launch.get(), &LaunchAttempt::progress, this, &LauncherBackend::launchProgress);
    connect(m_launch.get(), &LaunchAttempt::warning, this, &LauncherBackend::launchWarning);
    connect(m_launch.get(), &LaunchAttempt::signedIn, this, &LauncherBackend::continueLaunch);
    connect(m_launch.get(), &LaunchAttempt::codeRequired, this, &LauncherBackend::onCodeRequired);
    connect(m_launch.get(), &LaunchAttempt::failed, this, &LauncherBackend::onLaunchFailed);
    m_launch->start();
}

// The first refusal wins: the start policy, a missing profile, the profile's own refusal, a
// missing build, then the build's version in the game directory.
QString LauncherBackend::launchRefusal(int profileIndex, int buildIndex) const
{
    const QString refusal = refusalOf(StartPolicy::Request::Launch);
    if (!refusal.isEmpty())
        return refusal;
    if (profileIndex < 0 || profileIndex >= m_profiles.size())
        return Loc::text("launch.error.noProfile");
    if (const QString refusal = LaunchAttempt::profileRefusal(m_profiles.at(profileIndex));
        !refusal.isEmpty())
        return refusal;
    if (buildIndex < 0 || buildIndex >= m_customBuilds.size())
        return Loc::text("launch.error.noBuild");
    const CustomBuild& build = m_customBuilds.at(buildIndex);
    return LaunchAttempt::refusal(gameDir(), build, launchVersionIdOf(build));
}

// A position of -1 means there is no pending attempt, or its profile is gone. The trimmed code is
// checked for emptiness before any request.
void LauncherBackend::submitTwoFactorCode(const QString& code)
{
    if (pendingProfilePosition() < 0) {
        emit launchError(Loc::text("launch.status.alreadyCancelled"));
        return;
    }
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty()) {
        emit launchError(Loc::text("auth.ely.error.enterCode"));
        return;
    }
    // Busy again, since onCodeRequired cleared the bit while the player looked for the code.
    setBusy(Operation::Launch, true);
    m_launch->submitCode(trimmed);
}

void LauncherBackend::onCodeRequired(const QString& profileName)
{
    // The launch stays pending without blocking the interface while the player finds the code.
    setBusy(Operation::Launch, false);
    emit twoFactorRequired(profileName);
}

// The position is read before failLaunch deletes the attempt, so the relogin request names the
// profile; it is -1 when the profile is gone.
void LauncherBackend::onLaunchFailed(const QString& message, bool needsNewSignIn)
{
    const int position = pendingProfilePosition();
    failLaunch(message);
    if (needsNewSignIn)
        emit microsoftReloginRequired(position);
}

// Takes the attempt out of m_launch, so it is deleted on return, and a new launch started by a
// listener does not replace the one still being finished here.
void LauncherBackend::continueLaunch(const AuthResult& result)
{
    // The attempt ends here, whatever the listeners of what follows do meanwhile.
    const std::unique_ptr<LaunchAttempt> attempt = std::move(m_launch);
    // The launch can go on only while both its profile and its build are still in the lists.
    const auto stillThere = [&] {
        return attempt->profilePosition() >= 0 && indexOfBuildId(attempt->buildId()) >= 0;
    };
    // Tokens are saved only when storeSignIn reports that the profile changed.
    if (stillThere() && ProfileAccount::storeSignIn(m_profiles[attempt->profilePosition()], result))
        saveProfiles();
    // A listener of a failed save may call the launch off, replace it or remove its profile.
    if (m_launch || (m_busyOperations & static_cast<unsigned>(Operation::Launch)) == 0)
        return;
    if (!stillThere()) {
        failLaunch(Loc::text(attempt->profilePosition() < 0 ? "launch.status.cancelled"
                                                            : "build.error.removedDuringAuth"));
        return;
    }
    // Copied, since the interface may change the lists while it hears of the start.
    const Profile profile = m_profiles.at(attempt->profilePosition());
    // Checked again at this point: other work may have begun while the player signed in.
    const QString refusal = refusalOf(StartPolicy::Request::ResumeLaunch);
    if (!refusal.isEmpty()) {
        failLaunch(refusal);
        return;
    }

    const CustomBuild build = m_customBuilds.at(indexOfBuildId(attempt->buildId()));
    const LaunchOptions options = attempt->options(result, profile, build.serverUrl, m_settings);
    // Taken before the game starts: the interface may change the lists as it hears of it.
    const QString profileName = profile.name;
    QString error;
    const bool started = m_gameLauncher->launch(options, attempt->version(), &error);
    // Clears the Launch busy bit whether or not the game started; the launcher's error follows.
    cancelPendingLaunch();
    if (!started) {
        emit launchError(error);
        return;
    }
    emit gameRunningChanged();
    emit launched(profileName, build.name, build.serverUrl);
}

// Used for success, failure and cancellation alike: the attempt is deleted and the busy bit
// cleared.
void LauncherBackend::cancelPendingLaunch()
{
    m_launch.reset();
    setBusy(Operation::Launch, false);
}

// State is cleared first, so listeners of the error see no launch pending.
void LauncherBackend::failLaunch(const QString& message)
{
    cancelPendingLaunch();
    emit launchError(message);
}

int LauncherBackend::pendingProfilePosition() const
{
    return m_launch ? m_launch->profilePosition() : -1;
}

void LauncherBackend::stopGame()
{
    m_gameLauncher->terminate();
}

bool LauncherBackend::gameRunning() const
{
    return m_gameLauncher->isRunning();
}

QObject* LauncherBackend::lockHolders() const
{
    return m_gameLauncher->lockHolders();
}

// ---- Busy state ----

bool LauncherBackend::busy() const
{
    // Three sources: the backend's own operations, a build switch, and any download.
    return operationRunning() || switching() || currentDownload().downloading();
}

// Sets or clears one Operation bit. busyChanged is emitted only when operationRunning() gives a
// different answer after the change. seasonalInstallingChanged is emitted only when the
// SeasonalInstall bit itself flipped.
void LauncherBackend::setBusy(Operation operation, bool running)
{
    const bool wasBusy = operationRunning();
    const unsigned before = m_busyOperations;
    const auto flag = static_cast<unsigned>(operation);
    m_busyOperations = running ? (m_busyOperations | flag) : (m_busyOperations & ~flag);
    if (operationRunning() != wasBusy)
        emit busyChanged();
    if (operation == Operation::SeasonalInstall && m_busyOperations != before)
        emit seasonalInstallingChanged();
}

// Builds one bit mask of running work: m_busyOperations as it stands, joined with each service's
// busy flag as its StartPolicy::Work bit. The Operation bits are thus read in the same space as
// the Work bits. targetInstalling marks the item the request is about as being downloaded.
QString LauncherBackend::refusalOf(StartPolicy::Request request, bool targetInstalling) const
{
    const std::pair<StartPolicy::Work, bool> facts[] = {
        {StartPolicy::Switch, switching()},
        {StartPolicy::VersionInstall, m_versionInstaller->isBusy()},
        {StartPolicy::LoaderInstall, m_loaderInstaller->busy()},
        {StartPolicy::JavaInstall, m_javaInstaller->isBusy()},
        {StartPolicy::PackDownload, m_packDownloader->isBusy()},
        {StartPolicy::Game, m_gameLauncher->isRunning()},
        {StartPolicy::TargetInstalling, targetInstalling},
    };
    unsigned running = m_busyOperations;
    for (const auto& [work, runs] : facts)
        running |= runs ? unsigned(work) : 0u;
    // An unfinished switch is not a bit in the mask. It is asked of the switcher and the pending
    // activation each time.
    const auto runs = [this, running](StartPolicy::Work work) {
        if (work == StartPolicy::SwitchUnfinished)
            return m_buildSwitcher->hasUnfinishedSwitch() || activationPending();
        return (running & work) != 0;
    };
    // The installers' labels and ids are passed so the refusal can name the work that blocks.
    return StartPolicy::refusal(request, runs,
                                {m_loaderInstaller->label(), m_versionInstaller->versionId(),
                                 m_javaInstaller->runtimeId(), m_javaInstaller->status().label});
}

bool LauncherBackend::refuses(StartPolicy::Request request, bool targetInstalling)
{
    return refused(refusalOf(request, targetInstalling));
}

// Emits a non-empty refusal as a launch error and returns whether there was one, so callers chain
// checks with ||.
bool LauncherBackend::refused(const QString& refusal)
{
    if (!refusal.isEmpty())
        emit launchError(refusal);
    return !refusal.isEmpty();
}

// ---- Profiles ----

QStringList LauncherBackend::profileNames() const
{
    QStringList names;
    for (const Profile& profile : m_profiles)
        names.append(profile.name);
    return names;
}

// Returns an empty map for an index outside the list.
QVariantMap LauncherBackend::profileAt(int index) const
{
    if (index < 0 || index >= m_profiles.size())
        return {};
    return ProfileAccount::shownFields(m_profiles.at(index));
}

// Ids come from a counter that only grows, so a removed profile's id is not given out again while
// it runs.
void LauncherBackend::addProfile(const QString& name, const QString& login, const QString& password,
                                 const QString& authType)
{
    m_profiles.append(
        ProfileAccount::newProfile(m_nextProfileId++, name, login, password, authType));
    saveProfiles();
    emit profilesChanged();
}

// The launch is cancelled only when edit reports a change and the profile is the pending launch's.
// The cancellation message comes after profilesChanged.
void LauncherBackend::updateProfile(int index, const QString& name, const QString& login,
                                    const QString& password, const QString& authType)
{
    if (index < 0 || index >= m_profiles.size())
        return;
    // A sign-in still running for the profile's old account would store its tokens in the profile.
    const bool cancelsLaunch =
        ProfileAccount::edit(m_profiles[index], name, login, password, authType) &&
        index == pendingProfilePosition();
    if (cancelsLaunch)
        cancelPendingLaunch();
    saveProfiles();
    emit profilesChanged();
    if (cancelsLaunch)
        emit launchError(Loc::text("launch.status.cancelled"));
}

// A pending launch of this profile is not cancelled here: the attempt follows its profile by id
// and finds it gone at its next step.
void LauncherBackend::removeProfile(int index)
{
    if (index < 0 || index >= m_profiles.size())
        return;
    m_profiles.removeAt(index);
    saveProfiles();
    emit profilesChanged();
}

// ---- Builds ----

QStringList LauncherBackend::customBuildNames() const
{
    QStringList names;
    for (const CustomBuild& build : m_customBuilds)
        names.append(build.name);
    return names;
}

// Adds the version the build would launch with, worked out now by launchVersionIdOf.
QVariantMap LauncherBackend::customBuildAt(int index) const
{
    if (index < 0 || index >= m_customBuilds.size())
        return {};
    const CustomBuild& build = m_customBuilds.at(index);
    QVariantMap map = BackendStore::buildFields(build);
    map.insert(QStringLiteral("launchVersionId"), launchVersionIdOf(build));
    return map;
}

// The new build's game version is downloaded at once when one is given and not installed.
void LauncherBackend::addCustomBuild(const QString& name, const QString& serverUrl,
                                     const QString& minecraftVersion)
{
    appendBuild(BuildEdits::newBuild(m_nextBuildId++, name, serverUrl, minecraftVersion));
    if (!minecraftVersion.trimmed().isEmpty())
        maybeInstall(minecraftVersion);
}

// The new build is appended last, so its index is the size minus one.
int LauncherBackend::addNumberedBuild()
{
    addCustomBuild(BuildEdits::numberedName(m_customBuilds), QString());
    return int(m_customBuilds.size()) - 1;
}

void LauncherBackend::appendBuild(const CustomBuild& build)
{
    m_customBuilds.append(build);
    saveCustomBuilds();
    emit customBuildsChanged();
    // The first build is the active one from now on, as the switch record says at the next start.
    if (m_customBuilds.size() == 1) {
        m_buildSwitcher->recordAdopted(build.id, gameDir());
        emit activeBuildChanged();
    }
}

// activeBuildChanged is emitted as well, since the edited build may be the active one.
void LauncherBackend::updateCustomBuild(int index, const QVariantMap& fields)
{
    if (index < 0 || index >= m_customBuilds.size())
        return;
    BuildEdits::edit(m_customBuilds[index], fields);
    saveCustomBuilds();
    emit customBuildsChanged();
    emit activeBuildChanged();
}

// The checks run in order: policy, game folder, and, for the active build, whether the switch to
// the build that follows is allowed. After that, the build is saved away, its archive forgotten,
// and kept files noted. Removing the active build then starts a switch to the new first build, or
// clears the active id if none is left.
void LauncherBackend::removeCustomBuild(int index)
{
    if (index < 0 || index >= m_customBuilds.size() || refuses(StartPolicy::Request::RemoveBuild) ||
        refused(gameDirRefusal()))
        return;
    // The active build is the one the game directory holds: the same test as
    // activeBuildIndex, so a build shown as active never leaves its files behind.
    const bool wasActive = index == activeBuildIndex();
    // Removing the active build switches to the first one left: asked before anything goes.
    if (wasActive && m_customBuilds.size() > 1 &&
        refused(
            m_buildSwitcher->switchRefusal(m_customBuilds.at(index == 0 ? 1 : 0).id, gameDir())))
        return;
    const CustomBuild removed = m_customBuilds.at(index);
    // From here on, the list is read without the build, so an empty list below means it was the
    // last one.
    if (refused(BackendStore::saveBuildsWithout(m_customBuilds, index)))
        return;
    // An archive that cannot be removed is told as an error, but the build stays removed.
    if (!m_buildSwitcher->forgetBuild(removed.id))
        emit launchError(Loc::text("build.warning.archiveNotRemoved")
                             .arg(removed.name, native(LauncherPaths::buildStorageDir())));
    if (const QString kept = m_buildSwitcher->keptFilesOf(removed.id); !kept.isEmpty())
        emit notice(Loc::text("build.status.keptFilesStay").arg(removed.name, native(kept)));
    emit customBuildsChanged();
    emit activeBuildChanged();
    if (!wasActive)
        return;

    if (m_customBuilds.isEmpty()) {
        m_settings.remove(kActiveBuildId);
        saveSettings();
        emit activeBuildChanged();
        return;
    }
    // Until the next build is restored the directory holds the removed build's files, which
    // no later switch may archive as the build shown active; the switch record says so too.
    m_settings.insert(kActiveBuildId, kNoBuild);
    saveSettings();
    // activationPending is true now, so switchToBuild archives nothing under the removed build's
    // id.
    switchToBuild(0, {}, "build.progress.activating");
}

// What the removal dialog shows. "active" uses the same test as removeCustomBuild, and both paths
// are native.
QVariantMap LauncherBackend::customBuildRemovalInfo(int index) const
{
    if (index < 0 || index >= m_customBuilds.size())
        return {};
    const CustomBuild& build = m_customBuilds.at(index);
    return {{QStringLiteral("name"), build.name},
            {QStringLiteral("hasArchive"), !m_buildSwitcher->archivePathOf(build.id).isEmpty()},
            {QStringLiteral("active"), index == activeBuildIndex()},
            {QStringLiteral("lastOne"), m_customBuilds.size() == 1},
            {QStringLiteral("gameDir"), native(gameDir())},
            {QStringLiteral("keptFiles"), native(m_buildSwitcher->keptFilesOf(build.id))}};
}

// The stored id defaults to 0 when absent. An id that no build has, kNoBuild among them, falls
// back to the first build, so any non-empty list always has an active index.
int LauncherBackend::activeBuildIndex() const
{
    if (m_customBuilds.isEmpty())
        return -1;
    const int index = indexOfBuildId(BackendStore::settingInt(m_settings, kActiveBuildId, 0));
    return index < 0 ? 0 : index;
}

QString LauncherBackend::activeBuildName() const
{
    const int index = activeBuildIndex();
    return index < 0 ? QString() : m_customBuilds.at(index).name;
}

// Choosing the build the directory already holds whole does nothing. Otherwise, the policy and
// then the switcher may refuse before the switch starts.
void LauncherBackend::setActiveBuildIndex(int index)
{
    if (index < 0 || index >= m_customBuilds.size())
        return;
    // After a switch that broke off, the game directory holds no build whole: choosing
    // the active build again restores it.
    if (holdsBuild(index) || refuses(StartPolicy::Request::SwitchBuild) ||
        refused(m_buildSwitcher->switchRefusal(m_customBuilds.at(index).id, gameDir())))
        return;
    switchToBuild(index);
}

// True only when the build is the active one and no switch is broken off or waiting to restore it.
bool LauncherBackend::holdsBuild(int index) const
{
    return index == activeBuildIndex() && !m_buildSwitcher->hasUnfinishedSwitch() &&
           !activationPending();
}

// While an activation is pending, the outgoing build is given the id kNoBuild, so the switch
// stores no archive for the files the directory holds. The progress line uses progressKey, with
// the target's name.
void LauncherBackend::switchToBuild(int index, JobDone done, const char* progressKey)
{
    // Copied: the interface may change the list while it hears of the switch.
    CustomBuild active;
    active.id = kNoBuild;
    if (!activationPending())
        active = m_customBuilds.at(activeBuildIndex());
    const CustomBuild target = m_customBuilds.at(index);
    emit launchProgress(Loc::text(progressKey).arg(target.name));
    m_buildSwitcher->switchTo(active.id, active.name, target.id, target.name, gameDir(),
                              std::move(done));
    emit switchChanged();
    emit busyChanged();
}

// ---- Build switch ----

bool LauncherBackend::switching() const
{
    return m_buildSwitcher->busy();
}

double LauncherBackend::switchProgress() const
{
    return m_buildSwitcher->fraction();
}

QString LauncherBackend::switchStage() const
{
    return m_buildSwitcher->stageText();
}

QString LauncherBackend::switchStatus() const
{
    return m_buildSwitcher->currentPath();
}

// True when builds exist and the stored active id is kNoBuild, set when the active build was
// removed; onSwitchFinished clears it by storing the new id.
bool LauncherBackend::activationPending() const
{
    return !m_customBuilds.isEmpty() &&
           BackendStore::settingInt(m_settings, kActiveBuildId, 0) == kNoBuild;
}

// The target's id is stored first, which also ends a pending activation; then catalogs and states
// are told. The name is empty when the build was removed meanwhile.
void LauncherBackend::onSwitchFinished(int toBuildId)
{
    m_settings.insert(kActiveBuildId, toBuildId);
    saveSettings();
    invalidateCatalog();
    emit activeBuildChanged();
    emit installedVersionsChanged();
    emit switchChanged();
    emit busyChanged();
    const int index = indexOfBuildId(toBuildId);
    const QString name = index < 0 ? QString() : m_customBuilds.at(index).name;
    emit launchProgress(Loc::text("build.status.active").arg(name));
    // Only the end of a pack application carries a note, also one resumed at start-up.
    const QJsonObject note = m_buildSwitcher->appliedPackNote();
    if (!note.isEmpty())
        recordSeasonalPack(toBuildId, note, m_buildSwitcher->packEntries());
    // A seasonal install tells of its end itself; an application resumed at start ends here.
    if (!note.isEmpty() && m_seasonal->stage() != SeasonalInstall::Stage::Apply)
        emit seasonalInstallFinished(note.value(QStringLiteral("seasonalId")).toString(), name,
                                     m_buildSwitcher->packKeptNotice());
}

// The active id stays as it was. The message key depends on whether a seasonal pack was being
// applied, and whether the game directory was left intact, giving four possible texts.
void LauncherBackend::onSwitchFailed(int, const QString& message, bool gameDirIntact)
{
    invalidateCatalog();
    emit installedVersionsChanged();
    emit switchChanged();
    emit busyChanged();
    const char* key = nullptr;
    if (m_seasonal->stage() == SeasonalInstall::Stage::Apply)
        key = gameDirIntact ? "build.error.filesNotInstalled" : "build.error.filesIncomplete";
    else
        key = gameDirIntact ? "build.error.switchFailed" : "build.error.switchFailedDirty";
    emit launchError(Loc::text(key).arg(message));
}

// ---- Microsoft sign-in ----

void LauncherBackend::startMicrosoftLogin(int profileIndex)
{
    // Refused when the web engine is not available, and for an index past the end of the profile
    // list.
    if (!microsoftAvailable()) {
        emit microsoftLoginFailed(Loc::text("auth.msa.error.noWebEngine"));
        return;
    }
    if (profileIndex >= m_profiles.size()) {
        emit microsoftLoginFailed(Loc::text("profile.error.notFound"));
        return;
    }
    // A window opened before is replaced: its answer, still to come, is dropped.
    m_msaWindow = std::make_unique<MicrosoftSignIn>(m_profiles, profileIndex, m_msa);
    connect(m_msaWindow.get(), &MicrosoftSignIn::answered, this,
            &LauncherBackend::onMicrosoftAnswered);
    emit microsoftLoginUrlReady(MsaAuthService::authorizationUrl().toString());
}

QVariantMap LauncherBackend::inspectMicrosoftRedirect(const QString& url) const
{
    return MicrosoftSignIn::inspectRedirect(url);
}

// The counter lets exchanges overlap. Example: two running make it 2; the first to end leaves 1,
// so the MicrosoftLogin bit stays set; the second clears it.
void LauncherBackend::finishMicrosoftLogin(const QString& code)
{
    if (!m_msaWindow) {
        emit microsoftLoginFailed(Loc::text("auth.msa.status.alreadyCancelled"));
        return;
    }
    // A launch is refused while the code is exchanged, even if the window closes before the answer.
    ++m_msaExchangesRunning;
    setBusy(Operation::MicrosoftLogin, true);
    m_msaWindow->exchange(code, [this] {
        --m_msaExchangesRunning;
        setBusy(Operation::MicrosoftLogin, m_msaExchangesRunning > 0);
    });
}

// Dropping the window means a later answer it would give has no connection to arrive through.
void LauncherBackend::cancelMicrosoftLogin()
{
    m_msaWindow.reset();
}

// The window is taken out, so it is deleted on return. error starts as the result's error, and
// store may replace it with its own.
void LauncherBackend::onMicrosoftAnswered(const AuthResult& result)
{
    // The window's work is done: a second code has nobody to go to.
    const std::unique_ptr<MicrosoftSignIn> window = std::move(m_msaWindow);
    QString error = result.error;
    if (!result.ok || !window->store(m_profiles, m_nextProfileId, result, &error)) {
        emit microsoftLoginFailed(error);
        return;
    }
    saveProfiles();
    emit profilesChanged();
    emit microsoftLoginSucceeded(result.name);
}

// ---- Catalogs ----

std::function<void(bool, const QString&)> LauncherBackend::failureReporter()
{
    // Only failures that carry a message are told; a failure with an empty message passes
    // silently.
    return [this](bool ok, const QString& message) {
        if (!ok && !message.isEmpty())
            emit launchError(message);
    };
}

QStringList LauncherBackend::installedVersions() const
{
    return VersionLoader::installedVersions(gameDir());
}

// Rows are built lazily from the manifest and the installed versions, and kept until
// invalidateCatalog drops them.
QVariantList LauncherBackend::versionCatalog() const
{
    return m_versionCatalog.rows(
        [this] { return CatalogRows::versions(m_manifest->versions(), installedVersions()); });
}

bool LauncherBackend::catalogLoading() const
{
    return m_manifest->isRefreshing();
}

// Dropped first, so the installed marks are read again even when the manifest is not reloaded.
void LauncherBackend::refreshVersionCatalog(bool force)
{
    invalidateCatalog();
    m_manifest->ensureLoaded(failureReporter(), force);
}

bool LauncherBackend::isVersionInstalled(const QString& versionId) const
{
    // Looked up exactly as given: " 1.20.1" is not "1.20.1".
    return !versionId.trimmed().isEmpty() && installedVersions().contains(versionId);
}

QVariantMap LauncherBackend::versionRemovalInfo(const QString& versionId) const
{
    return CatalogRows::versionRemovalInfo(gameDir(), versionId, m_customBuilds);
}

// An unknown loader key gives no rows, and the refresh and loading queries below treat it the same
// way.
QVariantList LauncherBackend::loaderVersions(const QString& loaderKey,
                                             const QString& gameVersion) const
{
    const std::optional<ModLoader> loader = loaderFromKey(loaderKey);
    if (!loader)
        return {};
    return CatalogRows::loaderVersions(m_loaderVersions->versions(*loader, gameVersion));
}

// The change signal for this loader and game version follows every outcome, failures included,
// after the failure has been reported.
void LauncherBackend::refreshLoaderVersions(const QString& loaderKey, const QString& gameVersion,
                                            bool force)
{
    const std::optional<ModLoader> loader = loaderFromKey(loaderKey);
    if (!loader)
        return;
    m_loaderVersions->ensureLoaded(
        *loader, gameVersion,
        [this, loaderKey, gameVersion, report = failureReporter()](bool ok,
                                                                   const QString& message) {
            report(ok, message);
            emit loaderVersionsChanged(loaderKey, gameVersion);
        },
        force);
}

bool LauncherBackend::loaderVersionsLoading(const QString& loaderKey,
                                            const QString& gameVersion) const
{
    const std::optional<ModLoader> loader = loaderFromKey(loaderKey);
    return loader && m_loaderVersions->isRefreshing(*loader, gameVersion);
}

bool LauncherBackend::loaderVersionsKnown(const QString& loaderKey,
                                          const QString& gameVersion) const
{
    const std::optional<ModLoader> loader = loaderFromKey(loaderKey);
    return loader && m_loaderVersions->hasStoredList(*loader, gameVersion);
}

// Installed runtimes are shown against the catalog's Java, JDK and JRE entries, joined in that
// order.
QVariantList LauncherBackend::javaCatalog() const
{
    return m_javaCatalog.rows([this] {
        return CatalogRows::javaRuntimes(JavaRuntimeStore::installed(),
                                         m_javaRuntimes->entries(JavaRuntimeKind::Java) +
                                             m_javaRuntimes->entries(JavaRuntimeKind::Jdk) +
                                             m_javaRuntimes->entries(JavaRuntimeKind::Jre));
    });
}

bool LauncherBackend::javaCatalogLoading() const
{
    return m_javaRuntimes->isRefreshing();
}

void LauncherBackend::refreshJavaCatalog(bool force)
{
    invalidateJavaCatalog();
    m_javaRuntimes->ensureLoaded(failureReporter(), force);
}

// A blank id gives an empty map. Otherwise both the installed record and the catalog entry, each
// optional, go to the row.
QVariantMap LauncherBackend::javaRuntimeInfo(const QString& runtimeId) const
{
    if (runtimeId.trimmed().isEmpty())
        return {};
    return CatalogRows::javaRuntimeInfo(runtimeId, JavaRuntimeStore::find(runtimeId),
                                        m_javaRuntimes->find(runtimeId));
}

// 0 for an index outside the list. The minimum is judged from the build's game version, not its
// launch version id.
int LauncherBackend::requiredJavaMajor(int buildIndex) const
{
    if (buildIndex < 0 || buildIndex >= m_customBuilds.size())
        return 0;
    return JavaRequirement::minimumFor(m_customBuilds.at(buildIndex).minecraftVersion);
}

QStringList LauncherBackend::detectedJava() const
{
    return CatalogRows::detectedJava(gameDir());
}

// The folder is created first. If it cannot be made or opened, the failure key is told as an
// error.
void LauncherBackend::openFolder(const QString& path, const char* failureKey)
{
    // Only a folder goes to the desktop: a file of that name would be opened, or run.
    QDir().mkpath(path);
    if (!QFileInfo(path).isDir() || !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        emit launchError(Loc::text(failureKey));
}

// ---- Installations ----

void LauncherBackend::connectInstallerReports()
{
    // One object relays the four installers' reports. It is parented to the backend and kept,
    // since onLoaderInstallFinished calls it directly.
    auto* reports = new InstallerReports(m_versionInstaller, m_loaderInstaller, m_javaInstaller,
                                         m_packDownloader, this);
    m_installerReports = reports;
    connect(reports, &InstallerReports::installedVersionsChanged, this, [this] {
        invalidateCatalog();
        emit installedVersionsChanged();
    });
    connect(reports, &InstallerReports::javaRuntimesChanged, this,
            &LauncherBackend::invalidateJavaCatalog);
    connect(reports, &InstallerReports::downloadChanged, this, &LauncherBackend::downloadChanged);
    connect(reports, &InstallerReports::busyChanged, this, &LauncherBackend::busyChanged);
    connect(reports, &InstallerReports::progress, this, &LauncherBackend::launchProgress);
    connect(reports, &InstallerReports::error, this, &LauncherBackend::launchError);
    connect(reports, &InstallerReports::javaRuntimeInstalled, this,
            &LauncherBackend::javaRuntimeInstalled);
    connect(reports, &InstallerReports::log, this, &LauncherBackend::gameOutput);
}

// Every loader run is started for a build, so its success is reported here, from the run's
// completion, with the build brought up to it first; failures and cancels report from the
// installer's own signals.
void LauncherBackend::onLoaderInstallFinished(const CustomBuild& build, ModLoader loader,
                                              const QString& producedVersionId)
{
    // Looked up by id, since the build may have moved or been removed while the loader was
    // installing; a removed build is left alone, but the install's end is still reported.
    const int index = indexOfBuildId(build.id);
    // The installer worked on the versions trimmed.
    if (index >= 0)
        updateCustomBuild(index, {{QStringLiteral("loader"), loaderKey(loader)},
                                  {QStringLiteral("loaderVersion"), build.loaderVersion.trimmed()},
                                  {QStringLiteral("resolvedVersionId"), producedVersionId}});
    m_installerReports->versionsInstallEnded();
    emit launchProgress(
        Loc::text("loader.status.done").arg(producedVersionId, build.minecraftVersion.trimmed()));
}

DownloadStatus LauncherBackend::currentDownload() const
{
    return m_downloads->status();
}

bool LauncherBackend::downloading() const
{
    return currentDownload().downloading();
}

// The fraction, label and byte counts come from the part of the status that is shown, not always
// the first download.
double LauncherBackend::downloadProgress() const
{
    return currentDownload().shown().fraction;
}

QString LauncherBackend::downloadVersion() const
{
    return currentDownload().shown().label;
}

QString LauncherBackend::downloadStatus() const
{
    return currentDownload().text();
}

qlonglong LauncherBackend::downloadBytesDone() const
{
    return currentDownload().shown().bytesDone;
}

qlonglong LauncherBackend::downloadBytesTotal() const
{
    return currentDownload().shown().bytesTotal;
}

void LauncherBackend::cancelDownload()
{
    m_downloads->cancel();
}

// A version already downloading or queued is not asked for twice. The trimmed id is what gets
// installed.
void LauncherBackend::installVersion(const QString& versionId)
{
    const QString id = versionId.trimmed();
    if (id.isEmpty() || id == m_versionInstaller->versionId() || m_versionInstaller->isQueued(id))
        return;
    if (refused(gameDirRefusal()))
        return;
    m_versionInstaller->install(gameDir(), id);
}

// Installs only when the trimmed id is not installed. An empty id fails the installed test, and
// installVersion then ignores it.
void LauncherBackend::maybeInstall(const QString& versionId)
{
    const QString id = versionId.trimmed();
    if (!isVersionInstalled(id))
        installVersion(id);
}

// A version being downloaded is passed to the policy as the target installing, so the policy can
// refuse its removal.
void LauncherBackend::removeVersion(const QString& versionId)
{
    const QString id = versionId.trimmed();
    const bool downloading =
        id == m_versionInstaller->versionId() || m_versionInstaller->isQueued(id);
    if (id.isEmpty() || refuses(StartPolicy::Request::RemoveVersion, downloading) ||
        refused(gameDirRefusal()))
        return;
    QString error;
    if (!VersionLoader::remove(gameDir(), id, &error)) {
        emit launchError(Loc::text("version.error.removeFailed").arg(error));
        return;
    }
    invalidateCatalog();
    emit installedVersionsChanged();
    emit launchProgress(Loc::text("version.status.removed").arg(id));
}

void LauncherBackend::installJavaRuntime(const QString& runtimeId)
{
    if (refuses(StartPolicy::Request::InstallJava))
        return;
    const std::optional<JavaRuntimeEntry> entry = m_javaRuntimes->find(runtimeId);
    if (!entry) {
        emit launchError(Loc::text("java.error.buildNotInCatalog").arg(runtimeId));
        return;
    }
    m_javaInstaller->install(*entry);
}

// A runtime is counted as downloading only when the installer is busy with that very id.
void LauncherBackend::removeJavaRuntime(const QString& runtimeId)
{
    const bool downloading = m_javaInstaller->isBusy() && m_javaInstaller->runtimeId() == runtimeId;
    if (refuses(StartPolicy::Request::RemoveJava, downloading))
        return;
    QString error;
    if (!JavaRuntimeStore::remove(runtimeId, &error)) {
        emit launchError(Loc::text("java.error.removeFailed").arg(error));
        return;
    }
    // Cleared through updateSettings, so the change is saved and the form is told.
    if (m_settings.value(kJavaRuntimeKey).toString() == runtimeId)
        updateSettings({{kJavaRuntimeKey, QString()}});
    invalidateJavaCatalog();
    emit launchProgress(Loc::text("java.status.removed"));
}

// A build with a known loader installs the loader. Otherwise, its game version is installed when
// it is missing.
void LauncherBackend::installLoaderForBuild(int index)
{
    if (index < 0 || index >= m_customBuilds.size() || refuses(StartPolicy::Request::InstallBuild))
        return;
    const CustomBuild build = m_customBuilds.at(index);
    if (refused(BuildEdits::installRefusal(build)) || refused(gameDirRefusal()))
        return;
    const std::optional<ModLoader> loader = loaderFromKey(build.loader);
    if (loader) {
        startLoaderInstall(index, *loader);
        return;
    }
    // A build without a loader launches its game version, not a loader's version left from before.
    if (!build.resolvedVersionId.isEmpty() && build.resolvedVersionId != build.minecraftVersion)
        updateCustomBuild(index, {{QStringLiteral("resolvedVersionId"), QString()}});
    maybeInstall(build.minecraftVersion);
}

// Java for the loader's installer is chosen as prepare does: the managed runtime's, else the
// configured path. The build is copied into the callback, so a later edit of the list does not
// change what the completion reports. done is answered after success is recorded.
void LauncherBackend::startLoaderInstall(int index, ModLoader loader, JobDone done)
{
    const CustomBuild build = m_customBuilds.at(index);
    const QString managedJava = LaunchAttempt::managedJavaPath(m_settings);
    m_loaderInstaller->install(
        gameDir(), loader, build.minecraftVersion, build.loaderVersion,
        managedJava.isEmpty() ? m_settings.value(kJavaPathKey).toString() : managedJava,
        [this, build, loader, done = std::move(done)](const JobOutcome& outcome) {
            if (outcome.kind == JobOutcome::Success)
                onLoaderInstallFinished(build, loader, outcome.result);
            answerCaller(done, outcome);
        });
}

// The problems of the build's launch version; a bad index gives one line telling that no build is
// selected.
QStringList LauncherBackend::checkInstallation(int buildIndex) const
{
    if (buildIndex < 0 || buildIndex >= m_customBuilds.size())
        return {Loc::text("common.status.noBuildSelected")};
    const CustomBuild& build = m_customBuilds.at(buildIndex);
    return LaunchAttempt::problems(gameDir(), build, launchVersionIdOf(build));
}

// ---- Seasonal builds ----

void LauncherBackend::createSeasonalInstall()
{
    // The seasonal install works through these callbacks, which reach back into the backend's own
    // switch, check and loader paths.
    SeasonalInstall::Host host =
        SeasonalInstall::serviceHost({m_buildSwitcher, m_javaRuntimes, m_javaInstaller,
                                      m_versionInstaller, m_loaderInstaller, m_packDownloader});
    host.gameDir = [this] { return gameDir(); };
    host.holdsBuild = [this](int index) { return holdsBuild(index); };
    host.switchTo = [this](int index, JobDone done) { switchToBuild(index, std::move(done)); };
    host.missingFiles = [this](int index) { return checkInstallation(index); };
    host.installLoader = [this](int index, ModLoader loader, JobDone done) {
        startLoaderInstall(index, loader, std::move(done));
    };
    m_seasonal = new SeasonalInstall(m_customBuilds, std::move(host), this);
    // The SeasonalInstall busy bit follows the install's running state, and the seasonal rows are
    // rebuilt when it stops.
    connect(m_seasonal, &SeasonalInstall::runningChanged, this, [this] {
        setBusy(Operation::SeasonalInstall, m_seasonal->isRunning());
        if (!m_seasonal->isRunning())
            invalidateSeasonalCatalog();
    });
    connect(m_seasonal, &SeasonalInstall::progress, this, &LauncherBackend::launchProgress);
    connect(m_seasonal, &SeasonalInstall::error, this, &LauncherBackend::launchError);
    connect(m_seasonal, &SeasonalInstall::finished, this,
            &LauncherBackend::seasonalInstallFinished);
}

// Refused by the policy, by a folder the game may not use, or by the reason
// GameFolder::openWorldReason gives for the directory. The entry must still be in the catalog; its
// carrier build is made or updated before the install starts.
void LauncherBackend::installSeasonalBuild(const QString& seasonalId)
{
    if (refuses(StartPolicy::Request::InstallSeasonal) || refused(gameDirRefusal()) ||
        refused(GameFolder::openWorldReason(gameDir())))
        return;
    const std::optional<SeasonalBuildEntry> entry = m_seasonalBuilds->find(seasonalId);
    if (!entry) {
        emit launchError(Loc::text("seasonal.error.notInCatalog").arg(seasonalId));
        return;
    }
    const int buildId = carrySeasonalEntry(*entry);
    m_seasonal->start(*entry, buildId);
}

void LauncherBackend::cancelSeasonalInstall()
{
    m_seasonal->cancel();
}

// Reuses the custom build already carrying this seasonal id, updating its fields. Otherwise, a new
// carrier is appended with a fresh id. Either way, the build's id is returned.
int LauncherBackend::carrySeasonalEntry(const SeasonalBuildEntry& entry)
{
    const int index = BuildEdits::indexOfSeasonalBuild(m_customBuilds, entry.id);
    if (index < 0) {
        const CustomBuild carrier = BuildEdits::newCarrier(m_nextBuildId++, entry);
        appendBuild(carrier);
        return carrier.id;
    }
    const int buildId = m_customBuilds.at(index).id;
    updateCustomBuild(index, BuildEdits::carrierFields(m_customBuilds.at(index), entry));
    return buildId;
}

// A note that holds no pack record is ignored. The game directory is the switcher's, the one the
// pack was applied in. The build's seasonal id and revision are written only if the build still
// exists when recording ends.
void LauncherBackend::recordSeasonalPack(int buildId, const QJsonObject& note,
                                         const QStringList& entries)
{
    std::optional<SeasonalInstall::PackRecord> record = SeasonalInstall::packRecordOf(note);
    if (!record)
        return;
    record->gameDir = m_buildSwitcher->gameDir();
    m_seasonal->recordPack(buildId, *record, entries, [this, buildId, record = *record] {
        const int index = indexOfBuildId(buildId);
        if (index >= 0)
            updateCustomBuild(index, {{QStringLiteral("seasonalId"), record.seasonalId},
                                      {QStringLiteral("seasonalRevision"), record.revision}});
    });
}
