/*
 * Carries one press of Play from the checked version to a signed-in player. The backend first asks
 * the static checks (refusal, problems, profileRefusal), then builds an attempt and calls prepare,
 * which reads the version and checks its files, then start. start emits warnings, lets
 * JavaSelection choose a Java without blocking, and goes on to signIn. signIn dispatches by the
 * profile's auth type to offline, to the account service with its injector and optional code, or
 * to Microsoft with a stored or refreshed session. Every path ends in signedIn or failed, and the
 * profile is looked up again in the shared list at each step. The backend then calls options to
 * build the game's LaunchOptions from the sign-in result.
 */
#include "launchattempt.h"

#include "argumentwords.h"
#include "backendstore.h"
#include "buildedits.h"
#include "folderrole.h"
#include "gamelauncher.h"
#include "javaruntime.h"
#include "javaselection.h"
#include "launcherpaths.h"
#include "localization.h"
#include "msaauthservice.h"
#include "pathrules.h"
#include "profileaccount.h"
#include "serveraddress.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <initializer_list>

namespace {
// The missing-files message lists at most this many paths.
constexpr int kMissingFilesShown = 12;
// Feature name handed to VersionLoader::load when the settings give both a window width and a
// height, so the version's rules that ask for a custom resolution apply.
const QString kFeatureCustomResolution = QStringLiteral("has_custom_resolution");
// A stored session is reused only while it outlives the launch by this much.
constexpr qint64 kSessionMarginSeconds = 120;
// User type given to a reused Microsoft session whose profile stores none.
const QString kMsaUserType = QStringLiteral("msa");

// Returns the first text that is not empty, in the order given, or an empty string when all are
// empty. Example: {"", "Alex", "Steve"} gives "Alex".
QString firstNonEmpty(std::initializer_list<QString> texts)
{
    for (const QString& text : texts) {
        if (!text.isEmpty())
            return text;
    }
    return {};
}

// Reads an integer setting by its Latin-1 key through BackendStore::settingInt, which is given the
// fallback for the case where the key gives no number.
int setting(const QVariantMap& settings, const char* key, int fallback)
{
    return BackendStore::settingInt(settings, QString::fromLatin1(key), fallback);
}
} // namespace

// Keeps only the build's id and the refusal of its trimmed server address, not the build itself.
// m_profiles is a reference to the backend's list, so that list must outlive the attempt; the
// profile is followed by FollowedProfile rather than by index.
LaunchAttempt::LaunchAttempt(const QList<Profile>& profiles, int profileIndex,
                             const CustomBuild& build, AuthService* auth, MsaAuthService* msa)
    : m_profiles(profiles), m_profile(FollowedProfile::at(profiles, profileIndex)),
      m_buildId(build.id), m_serverRefusal(ServerAddress::refusal(build.serverUrl.trimmed())),
      m_auth(auth), m_msa(msa)
{
}

// The checks run in a fixed order and the first refusal wins: the folder's role, the directory's
// existence, a blank version id, the build's loader, and then the exact version id among the
// installed ones. The not-installed message names the versions folder and lists what is installed,
// joined by ", ".
QString LaunchAttempt::refusal(const QString& gameDir, const CustomBuild& build,
                               const QString& versionId)
{
    // A folder away is told as such, also where nothing stands at its path.
    if (const QString unusable = FolderRole::refusalAt(gameDir); !unusable.isEmpty())
        return unusable;
    if (!QFileInfo(gameDir).isDir())
        return Loc::text("launch.error.gameDirMissing").arg(PathRules::native(gameDir));
    // A version id of only spaces counts as none. The message points at the custom builds file,
    // where the build is stored.
    if (versionId.trimmed().isEmpty())
        return Loc::text("launch.error.buildNoVersion")
            .arg(build.name, PathRules::native(LauncherPaths::customBuildsFile()));

    // Looked up exactly as stored: " 1.20.1" is not "1.20.1".
    const QStringList installed = VersionLoader::installedVersions(gameDir);
    // The loader is checked before the version, so a build whose loader version is absent is told
    // so rather than told that its version is missing.
    if (const QString missing =
            BuildEdits::missingLoader(build, installed, "launch.error.loaderNotInstalled");
        !missing.isEmpty())
        return missing;
    if (installed.contains(versionId))
        return {};
    const QString versionsDir = PathRules::native(gameDir + QStringLiteral("/versions"));
    // With nothing installed at all, the message names only the versions folder, since there is no
    // list to show.
    if (installed.isEmpty())
        return Loc::text("launch.error.noVersionsInstalled").arg(versionsDir);
    return Loc::text("launch.error.versionNotInstalled")
        .arg(versionId, build.name, versionsDir, installed.join(QStringLiteral(", ")));
}

// Unlike refusal, this returns a list, and a missing game directory does not stop it. The loader
// is checked only when the directory exists. A version that loads yields its missing files, at
// most kMissingFilesShown of them; a version that fails gives its load error; with neither, the
// not-installed message is returned.
QStringList LaunchAttempt::problems(const QString& gameDir, const CustomBuild& build,
                                    const QString& versionId)
{
    if (const QString unusable = FolderRole::refusalAt(gameDir); !unusable.isEmpty())
        return {unusable};
    if (versionId.trimmed().isEmpty())
        return {Loc::text("build.error.noMinecraftVersion")
                    .arg(PathRules::native(LauncherPaths::customBuildsFile()))};
    // A missing game directory is named first, as the first of its missing files.
    if (QFileInfo(gameDir).isDir()) {
        // Read in the builds window, where the build is installed again.
        const QString missing = BuildEdits::missingLoader(
            build, VersionLoader::installedVersions(gameDir), "build.error.loaderNotInstalled");
        if (!missing.isEmpty())
            return {missing};
    }
    QString error;
    // Read with no features, unlike prepare, which adds the custom-resolution one from the
    // settings.
    const MinecraftVersion version = VersionLoader::load(gameDir, versionId, {}, &error);
    // A version counts as read only when both its id and its main class are filled.
    if (!version.id.isEmpty() && !version.mainClass.isEmpty()) {
        LaunchOptions options;
        options.gameDir = gameDir;
        options.versionId = versionId;
        // The options carry only the game directory and version id, which are what this check
        // fills in.
        return GameLauncher::missingFiles(options, version, kMissingFilesShown);
    }
    if (!error.isEmpty())
        return {error};
    return {
        Loc::text("build.error.versionNotInstalled")
            .arg(versionId, build.name, PathRules::native(gameDir + QStringLiteral("/versions")))};
}

// Only profiles of the account service kind can be refused here: they need the agent's folder
// under the runtime directory. Any other profile gives an empty answer.
QString LaunchAttempt::profileRefusal(const Profile& profile)
{
    if (profile.authType != BackendStore::kElyBy)
        return {};
    return GameLauncher::unusableAgentFolder(LauncherPaths::runtimeDir());
}

// The steps run in order and stop at the first failure: choose the preferred Java, check the
// settings, read the version, check missing files, check native libraries, then the natives
// folder. m_gameDir and the preferred Java are set even when it returns false. The error is
// written only when a pointer is given.
bool LaunchAttempt::prepare(const QString& gameDir, const QString& versionId,
                            const QVariantMap& settings, QString* error)
{
    m_gameDir = gameDir;
    m_preferredJava = managedJavaPath(settings);
    // Marked missing only when a runtime id is named but managedJavaPath found no runtime for it.
    // The configured javaPath then becomes the preferred Java, and start warns of the change.
    m_runtimeMissing =
        m_preferredJava.isEmpty() &&
        !settings.value(QStringLiteral("javaRuntime")).toString().trimmed().isEmpty();
    if (m_preferredJava.isEmpty())
        m_preferredJava = settings.value(QStringLiteral("javaPath")).toString();
    // Settings that reach the launcher other than through a save, as an edited file.
    if (const QString refusal = BackendStore::launchRefusal(settings); !refusal.isEmpty()) {
        if (error)
            *error = refusal;
        return false;
    }
    QSet<QString> features;
    // Both dimensions must be positive: a width of 1280 with a height of 0 leaves the feature out.
    if (setting(settings, "windowWidth", 0) > 0 && setting(settings, "windowHeight", 0) > 0)
        features.insert(kFeatureCustomResolution);
    QString loadError;
    m_version = VersionLoader::load(gameDir, versionId, features, &loadError);
    if (m_version.id.isEmpty() || m_version.mainClass.isEmpty()) {
        if (error)
            *error = loadError.isEmpty()
                         ? Loc::text("common.error.versionReadFailed").arg(versionId)
                         : loadError;
        return false;
    }

    LaunchOptions files;
    files.gameDir = gameDir;
    files.versionId = versionId;
    // The count in the message is the size of the list returned under the kMissingFilesShown cap,
    // and the paths are listed one per line.
    const QStringList missing = GameLauncher::missingFiles(files, m_version, kMissingFilesShown);
    if (!missing.isEmpty()) {
        if (error)
            *error = Loc::text("launch.error.gameFilesMissing")
                         .arg(QString::number(missing.size()), missing.join(QLatin1Char('\n')));
        return false;
    }
    // Java would fail to load such a library only once the game runs, and the player would
    // read no more than an exit code.
    if (const QString library = VersionLoader::nativeForOtherProcessor(m_version);
        !library.isEmpty()) {
        if (error)
            *error = Loc::text("launch.error.nativesForOtherProcessor")
                         .arg(versionId, VersionLoader::osArch(), library);
        return false;
    }
    // Checked last, once the version and its libraries are known to be complete.
    if (const QString refusal = GameLauncher::nativesFolderRefusal(gameDir, m_version);
        !refusal.isEmpty()) {
        if (error)
            *error = refusal;
        return false;
    }
    return true;
}

// Looks the followed profile up in the list as it is now. The pointer points into m_profiles, so
// it is valid only until that list changes next.
const LaunchAttempt::Profile* LaunchAttempt::currentProfile() const
{
    const int position = profilePosition();
    return position < 0 ? nullptr : &m_profiles.at(position);
}

// A launch whose profile went away ends as cancelled, with no new Microsoft sign-in asked.
void LaunchAttempt::failCancelled()
{
    emit failed(Loc::text("launch.status.cancelled"), false);
}

// Java is chosen first, off the interface's way: no sign-in (nor a Microsoft window) for a
// game no Java here can run. The warnings come before anything of the launch is in use: a
// listener of any of these messages may call the launch off, press Play again or remove the
// profile, and this attempt is gone when it returns.
void LaunchAttempt::start()
{
    // After each emit, a listener may have deleted the attempt; the guarded pointer turns null
    // then, and nothing more is touched.
    const QPointer<LaunchAttempt> standing(this);
    if (m_runtimeMissing)
        emit warning(Loc::text("java.warning.runtimeMissing"));
    if (!standing)
        return;
    // A build from an older launcher or a seasonal catalog may name a server the game could
    // not read: the game starts all the same, without joining one.
    if (!m_serverRefusal.isEmpty())
        emit warning(Loc::text("launch.warning.serverNotJoined").arg(m_serverRefusal));
    if (!standing)
        return;
    // The progress line names the Java major version the version asks for.
    emit progress(Loc::text("launch.progress.lookingForJava").arg(m_version.javaMajor));
    if (!standing)
        return;
    // Parented to the attempt, so deleting the attempt before the selection finishes deletes the
    // selection too, and its reply never arrives.
    auto* selection = new JavaSelection(this);
    connect(selection, &JavaSelection::finished, this,
            [this, selection](const QString& javaPath, const QString& error) {
                // A listener may delete the attempt: the selection must not go with it
                // while its own signal is still being delivered.
                selection->setParent(nullptr);
                // Deleted from the event loop, after its finished signal has been fully delivered.
                selection->deleteLater();
                // An empty path means no Java fits, and the selection's error is passed on.
                // Sign-in never starts in that case.
                if (javaPath.isEmpty()) {
                    emit failed(error, false);
                    return;
                }
                m_javaPath = javaPath;
                // Sign-in begins only once a Java is chosen, which is why no Microsoft window
                // opens for a game that cannot run here.
                signIn();
            });
    selection->start(m_gameDir, m_version.javaMajor, m_preferredJava);
}

// The profile is read again, since it may have been removed during the Java search. Any auth type
// other than Microsoft or the account service signs in offline, under the name ProfileAccount
// derives from the profile's name and login, and may never ask for a code.
void LaunchAttempt::signIn()
{
    const Profile* profile = currentProfile();
    if (!profile) {
        failCancelled();
        return;
    }
    if (profile->authType == BackendStore::kMicrosoft) {
        signInToMicrosoft(*profile);
        return;
    }
    if (profile->authType == BackendStore::kElyBy) {
        signInToAccountService();
        return;
    }
    finishSignIn(
        AuthService::offline(ProfileAccount::offlinePlayerName(profile->name, profile->login)),
        true);
}

// Two asynchronous steps: first the authlib injector is ensured under the runtime directory, then
// the account is logged in with the profile's stored credentials and tokens. Each reply checks the
// guarded pointer, and the profile is read again after the first reply, since it may have gone in
// between.
void LaunchAttempt::signInToAccountService()
{
    m_auth->ensureAuthlibInjector(
        LauncherPaths::runtimeDir(),
        [self = QPointer(this)](const QString& path, const QString& error) {
            if (!self)
                return;
            if (!error.isEmpty()) {
                emit self->failed(error, false);
                return;
            }
            const Profile* profile = self->currentProfile();
            if (!profile) {
                self->failCancelled();
                return;
            }
            // Kept for options, which gives the injector jar to the game only for this kind of
            // profile.
            self->m_authlibInjectorPath = path;
            self->m_auth->loginElyBy(profile->login, profile->password, profile->clientToken,
                                     profile->accessToken, [self](const AuthResult& result) {
                                         if (self)
                                             self->finishSignIn(result, true);
                                     });
        });
}

// The profile is read again when the code comes in. It is sent with a flag of false, so a reply
// that still asks for a code fails instead of asking again.
void LaunchAttempt::submitCode(const QString& code)
{
    const Profile* profile = currentProfile();
    if (!profile) {
        failCancelled();
        return;
    }
    m_auth->loginElyByWithTotp(profile->login, profile->password, code, profile->clientToken,
                               [self = QPointer(this)](const AuthResult& result) {
                                   // A second request for a code ends the launch.
                                   if (self)
                                       self->finishSignIn(result, false);
                               });
}

// A request for a code is honoured only when codeMayBeAsked is set, and it needs the profile's
// name for the prompt. With the flag false, such a result falls through to the ok test and, unless
// marked ok, fails with its own error.
void LaunchAttempt::finishSignIn(const AuthResult& result, bool codeMayBeAsked)
{
    if (result.twoFactorRequired && codeMayBeAsked) {
        const Profile* profile = currentProfile();
        if (profile)
            emit codeRequired(profile->name);
        else
            failCancelled();
        return;
    }
    if (result.ok)
        emit signedIn(result);
    else
        emit failed(result.error, false);
}

// The stored token is reused only when it is present, its expiry parsed valid, and the expiry lies
// more than kSessionMarginSeconds ahead. Example: an expiry 100 s away fails (now + 120 s is
// later) and forces a refresh, while one 10 minutes away passes.
bool LaunchAttempt::hasUsableSession(const Profile& profile, const QDateTime& expiry)
{
    return !profile.accessToken.isEmpty() && expiry.isValid() &&
           QDateTime::currentDateTimeUtc().addSecs(kSessionMarginSeconds) < expiry;
}

// Rebuilds a sign-in result from what the profile stores, with no network call. The client token
// is the service's client id, and the user type falls back to kMsaUserType when the profile has
// none.
AuthResult LaunchAttempt::storedMicrosoftSession(const Profile& profile, const QDateTime& expiry)
{
    AuthResult result;
    result.ok = true;
    result.name = profile.resolvedName;
    result.uuid = profile.uuid;
    result.accessToken = profile.accessToken;
    result.clientToken = MsaAuthService::clientId();
    result.userType = profile.userType.isEmpty() ? kMsaUserType : profile.userType;
    result.refreshToken = profile.refreshToken;
    result.xuid = profile.xuid;
    result.expiresAt = expiry;
    return result;
}

// A profile with no refresh token cannot be refreshed, so it fails at once and asks for the
// window. An expiry string that does not parse as ISO gives an invalid date, which is never taken
// as a usable session.
void LaunchAttempt::signInToMicrosoft(const Profile& profile)
{
    if (profile.refreshToken.isEmpty()) {
        emit failed(Loc::text("auth.msa.error.profileNeedsLogin").arg(profile.name), true);
        return;
    }
    const QDateTime expiry = QDateTime::fromString(profile.tokenExpiry, Qt::ISODate);
    if (hasUsableSession(profile, expiry)) {
        emit signedIn(storedMicrosoftSession(profile, expiry));
        return;
    }
    // The refresh's outcomes are sorted into four cases. A missing game profile or a refused
    // account fails plainly. An unavailable service asks to try later. Success signs in. Any other
    // failure is taken as an expired session and asks for a new sign-in in the window.
    m_msa->loginWithRefreshToken(profile.refreshToken, [self = QPointer(this)](
                                                           const AuthResult& result) {
        if (!self)
            return;
        // Signing in again cannot give an account a game profile, lift Xbox's refusal of
        // the account, nor bring a service back: only a refused session asks for the window.
        if (result.profileUnavailable || result.accountRefused)
            emit self->failed(result.error, false);
        else if (result.serviceUnavailable)
            emit self->failed(Loc::text("auth.msa.error.tryLater").arg(result.error), false);
        else if (result.ok)
            emit self->signedIn(result);
        else
            emit self->failed(Loc::text("auth.msa.error.sessionExpired").arg(result.error), true);
    });
}

// The player name falls through the sign-in's name, the resolved name, the login, then the
// profile's name. The uuid comes from the sign-in unless it is empty. The memory defaults are 512
// and 4096 MB, and the window size defaults to 0.
LaunchOptions LaunchAttempt::options(const AuthResult& result, const Profile& profile,
                                     const QString& serverUrl, const QVariantMap& settings) const
{
    LaunchOptions options;
    options.gameDir = m_gameDir;
    options.versionId = m_version.id;
    options.playerName =
        firstNonEmpty({result.name, profile.resolvedName, profile.login, profile.name});
    options.uuid = result.uuid.isEmpty() ? profile.uuid : result.uuid;
    options.accessToken = result.accessToken;
    options.userType = result.userType;
    options.clientId = result.clientToken;
    options.xuid = result.xuid;
    options.javaPath = m_javaPath;
    options.minMemoryMb = setting(settings, "minMemoryMb", 512);
    options.maxMemoryMb = setting(settings, "maxMemoryMb", 4096);
    options.width = setting(settings, "windowWidth", 0);
    options.height = setting(settings, "windowHeight", 0);
    options.fullscreen = settings.value(QStringLiteral("fullscreen")).toBool();
    options.launcherName = QCoreApplication::applicationName();
    options.launcherVersion = QCoreApplication::applicationVersion();
    // prepare refused a line whose words are unclear.
    options.extraJvmArgs =
        ArgumentWords::split(settings.value(QStringLiteral("jvmArgs")).toString())
            .value_or(QStringList());
    if (profile.authType == BackendStore::kElyBy)
        options.injectorJar = m_authlibInjectorPath;
    // The server is trimmed and then dropped when ServerAddress::split cannot read it, so the game
    // starts without joining; start has already warned of that.
    options.server = serverUrl.trimmed();
    if (!ServerAddress::split(options.server))
        options.server.clear();
    return options;
}

// An id of only spaces means no managed runtime. An id JavaRuntimeStore does not find also gives
// an empty path, which prepare reads as a missing runtime.
QString LaunchAttempt::managedJavaPath(const QVariantMap& settings)
{
    const QString id = settings.value(QStringLiteral("javaRuntime")).toString();
    if (id.trimmed().isEmpty())
        return {};
    const std::optional<InstalledJavaRuntime> runtime = JavaRuntimeStore::find(id);
    return runtime ? runtime->javaPath : QString();
}
