/*
 * Runs one mod-loader install at a time under a job object with run numbers. install checks its
 * input, waits for the loader version list, and makes sure the base game version is complete,
 * installing it through the VersionInstaller when it is not. Loaders listed per game version then
 * fetch a ready description over HTTP and save it. Installer-jar loaders instead download an
 * installer, run it with Java against the game folder, and pick the version it produced. Either
 * way the result is handed to the VersionInstaller, whose finished, failed and canceled signals
 * end the run. Versions the installer adds are snapshotted beforehand and removed on failure,
 * timeout or cancel.
 */
#include "modloaderinstaller.h"

#include "childlocale.h"
#include "download.h"
#include "gamefolder.h"
#include "gamelauncher.h"
#include "httprequest.h"
#include "javalocator.h"
#include "javaproxy.h"
#include "javaruntime.h"
#include "launcherpaths.h"
#include "localization.h"
#include "minecraftversion.h"
#include "pathrules.h"
#include "regularfile.h"
#include "remoteaddresses.h"
#include "versioninstaller.h"
#include "wholefile.h"
#include "zlibreference.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <optional>
#include <utility>

namespace {

// The versions the profiles of the game folder's launcher_profiles.json start.
QSet<QString> profileVersions(const QString& gameDir)
{
    QSet<QString> ids;
    const QJsonObject profiles =
        RegularFile::readObject(gameDir + QStringLiteral("/launcher_profiles.json"))
            .value(QStringLiteral("profiles"))
            .toObject();
    // A profile without "lastVersionId" contributes an empty string to the set.
    for (const QJsonValue& profile : profiles)
        ids.insert(profile.toObject().value(QStringLiteral("lastVersionId")).toString());
    return ids;
}

const HttpRequest::Recipe kDescriptionRecipe{30000, HttpRequest::Redirects::NoLessSafe,
                                             HttpRequest::kCatalogLimit};
const HttpRequest::Recipe kInstallerRecipe{30000, HttpRequest::Redirects::NoLessSafe,
                                           HttpRequest::kStreamed};
constexpr int kStartTimeoutMs = 30000;
constexpr int kKillWaitMs = 2000;
constexpr int kInstallerTimeLimitMs = 15 * 60 * 1000;
constexpr qsizetype kRecentOutputLines = 12;
constexpr int kFallbackJavaMajor = 8;

using PathRules::native;

// The servers a loader's installer downloads from: its own first, then the loader's
// repository, the game's libraries and the game's versions.
QList<QUrl> installerOrigins(const QUrl& installerUrl, ModLoader loader)
{
    using RemoteAddresses::Service;
    const Service repository =
        loader == ModLoader::NeoForge ? Service::NeoForgeMaven : Service::ForgeMaven;
    QList<QUrl> origins{installerUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery)};
    for (const Service service : {repository, Service::GameLibraries, Service::VersionManifest})
        origins.append(QUrl(RemoteAddresses::origin(service)));
    return origins;
}

// The version when its description resolves with a main class.
std::optional<MinecraftVersion> loadVersion(const QString& gameDir, const QString& versionId)
{
    MinecraftVersion version = VersionLoader::load(gameDir, versionId);
    // The load error text is dropped; a broken chain and a missing main class both read as no
    // usable version.
    if (version.id.isEmpty() || version.mainClass.isEmpty())
        return std::nullopt;
    return version;
}

} // namespace

ModLoaderInstaller::ModLoaderInstaller(ModLoaderVersionService* loaderVersions,
                                       VersionInstaller* versionInstaller, QObject* parent)
    : QObject(parent), m_loaderVersions(loaderVersions), m_versionInstaller(versionInstaller),
      m_network(new QNetworkAccessManager(this)), m_installerTimeLimitMs(kInstallerTimeLimitMs)
{
    // Connected once for the object's lifetime. Each handler decides for itself whether a signal
    // concerns the current run.
    connect(m_versionInstaller, &VersionInstaller::finished, this,
            &ModLoaderInstaller::onVersionFinished);
    connect(m_versionInstaller, &VersionInstaller::failed, this,
            &ModLoaderInstaller::onVersionFailed);
    connect(m_versionInstaller, &VersionInstaller::canceled, this,
            &ModLoaderInstaller::onVersionCanceled);
}

ModLoaderInstaller::~ModLoaderInstaller()
{
    // killProcess waits at most kKillWaitMs for the installer to stop.
    if (m_process)
        killProcess(std::exchange(m_process, nullptr));
}

double ModLoaderInstaller::fraction() const
{
    // -1 tells that the total is unknown; otherwise 5 of 20 bytes gives 0.25.
    if (m_bytesTotal < 1)
        return -1.0;
    return double(m_bytesReceived) / double(m_bytesTotal);
}

void ModLoaderInstaller::setInstallerTimeLimitForTesting(int milliseconds)
{
    // Zero or a negative value restores the 15-minute default.
    m_installerTimeLimitMs = milliseconds > 0 ? milliseconds : kInstallerTimeLimitMs;
}

// ---- Runs ----

void ModLoaderInstaller::install(const QString& gameDir, ModLoader loader,
                                 const QString& gameVersion, const QString& loaderVersion,
                                 const QString& preferredJavaPath, JobDone done)
{
    const QString title = loaderTitle(loader);
    // Answers only this call's caller and emits failed. The state of a run already in progress is
    // left untouched.
    const auto refuse = [this, &title, &done](const QString& message) {
        emit failed(title, message);
        answerCaller(done, JobOutcome::failed(message));
    };
    if (m_job.isBusy()) {
        refuse(Loc::text("loader.error.installInProgress"));
        return;
    }
    // Surrounding whitespace is dropped, so a blank selection is refused below.
    const QString game = gameVersion.trimmed();
    const QString version = loaderVersion.trimmed();
    if (game.isEmpty() || version.isEmpty()) {
        refuse(Loc::text("loader.error.noVersionSelected").arg(title));
        return;
    }

    m_gameDir = gameDir;
    m_preferredJavaPath = preferredJavaPath;
    m_loader = loader;
    m_gameVersion = game;
    m_loaderVersion = version;
    m_label = QStringLiteral("%1 %2").arg(title, version);
    m_recentOutput.clear();
    m_detail.clear();
    m_bytesReceived = 0;
    m_bytesTotal = 0;
    // The run number is captured by later callbacks, which compare it to drop answers meant for an
    // earlier run.
    const quint64 run = m_job.begin();
    m_callers = JobCallers(std::move(done));
    // notify returns false when a listener ended the run during the signal; nothing more may
    // happen then.
    if (!m_job.notify([this] { emit started(m_label); }))
        return;
    if (!setStage(Loc::text("loader.progress.preparing").arg(title)))
        return;

    QPointer<ModLoaderInstaller> self(this);
    // The QPointer and run checks drop a list answer that arrives after this object is gone or
    // after the run has ended or been replaced.
    m_loaderVersions->ensureLoaded(
        m_loader, m_gameVersion,
        [self, run](bool ok, const QString& message) {
            if (self && self->m_job.isRunning(run))
                self->continueWithList(ok, message);
        },
        false);
}

void ModLoaderInstaller::continueWithList(bool ok, const QString& message)
{
    // An empty message from the list service is replaced by a generic one naming the loader.
    if (!ok) {
        fail(message.isEmpty()
                 ? Loc::text("loader.error.listUnavailable").arg(loaderTitle(m_loader))
                 : message);
        return;
    }
    // Both paths first wait for a complete base version.
    if (ModLoaderVersionService::isPerGameVersion(m_loader))
        ensureBaseVersion([this] { beginFabricLike(); });
    else
        ensureBaseVersion([this] { beginInstallerJar(); });
}

void ModLoaderInstaller::cancel()
{
    if (!m_job.isBusy())
        return;
    // Marked first so that handlers triggered by the aborts below, such as handleInstallerError,
    // see the cancellation and stand back.
    m_job.markCanceling();
    // Each member is cleared before its abort or cancel, so the finished and ended handlers that
    // compare against it ignore what this causes.
    if (QNetworkReply* reply = std::exchange(m_reply, nullptr))
        reply->abort();
    if (Download* download = std::exchange(m_download, nullptr))
        download->cancel();
    if (m_process)
        killProcess(std::exchange(m_process, nullptr));
    // Only while the installer's snapshot is live; after a successful hand-off the produced
    // version stays.
    if (m_snapshotTaken)
        removeVersionsAddedByInstaller();
    // The VersionInstaller normally answers with canceled, and onVersionCanceled then ends the run
    // through endCanceled.
    if (!m_handedOffId.isEmpty()) {
        m_versionInstaller->cancel();
        // The version installer reports its cancellation before returning; should it
        // have had nothing to cancel, the run still has to end.
        if (!m_job.isBusy())
            return;
    }
    endCanceled();
}

void ModLoaderInstaller::reset()
{
    // m_label, m_gameDir, m_loader and the version strings survive, so handlers running after
    // reset can still name the run.
    m_job.end();
    m_handedOffId.clear();
    m_stageText.clear();
    m_detail.clear();
    m_bytesReceived = 0;
    m_bytesTotal = 0;
    m_versionsBefore.clear();
    m_profileVersionsBefore.clear();
    m_snapshotTaken = false;
    m_zlibUnresolved = false;
    m_proxyUntold.clear();
    m_waitingForBase = false;
    // A pending continuation for the base version is dropped, so a late finished signal runs
    // nothing.
    m_afterBase = {};
    closeInstallerLog();
    m_installerLogPath.clear();
    if (m_process)
        killProcess(std::exchange(m_process, nullptr));
    if (Download* download = std::exchange(m_download, nullptr))
        download->cancel();
    // Emitted so that views showing the stage and fraction see them cleared.
    emit progressChanged();
}

void ModLoaderInstaller::fail(const QString& message)
{
    // Label and callers are taken before reset. Signals and the caller's answer then go out with
    // the object already idle and ready for a new run.
    const QString label = m_label;
    const JobCallers callers = m_callers.take();
    reset();
    emit failed(label, message);
    callers.answer(JobOutcome::failed(message));
}

void ModLoaderInstaller::endCanceled()
{
    const QString label = m_label;
    const JobCallers callers = m_callers.take();
    reset();
    emit canceled(label);
    callers.answer(JobOutcome::canceled());
}

bool ModLoaderInstaller::setStage(const QString& text)
{
    m_stageText = text;
    // The stage text is set even when notify fails. A false result tells the caller to stop.
    return m_job.notify([this] { emit progressChanged(); });
}

// ---- Base version and hand-off ----

void ModLoaderInstaller::ensureBaseVersion(std::function<void()> continuation)
{
    // The base counts as complete when it loads with a main class and GameLauncher::missingFiles
    // finds nothing. Only then does the continuation run at once.
    if (const auto base = loadVersion(m_gameDir, m_gameVersion)) {
        LaunchOptions options;
        options.gameDir = m_gameDir;
        options.versionId = m_gameVersion;
        if (GameLauncher::missingFiles(options, *base, 1).isEmpty()) {
            continuation();
            return;
        }
    }

    m_detail = m_gameVersion;
    // A wait set up for a run that a listener ended would report an outcome for a
    // run that is over.
    if (!setStage(Loc::text("loader.progress.installingMinecraft").arg(m_gameVersion)))
        return;
    m_waitingForBase = true;
    // Stored only after setStage succeeded, so a continuation is never left waiting for a run that
    // is over.
    m_afterBase = std::move(continuation);
    // A version already being installed or queued is not queued twice; its outcome
    // still arrives through the version installer's signals.
    m_versionInstaller->install(m_gameDir, m_gameVersion);
}

void ModLoaderInstaller::handOffToVersionInstaller(const QString& versionId)
{
    // This id is what the VersionInstaller's signals are matched against from now on.
    m_handedOffId = versionId;
    m_detail = versionId;
    if (!setStage(Loc::text("loader.progress.downloadingVersionFiles")))
        return;
    m_versionInstaller->install(m_gameDir, versionId);
}

bool ModLoaderInstaller::versionInstallerHolds(const QString& versionId) const
{
    // True while the VersionInstaller is working on the id or has it waiting in its queue.
    return (m_versionInstaller->isBusy() && m_versionInstaller->versionId() == versionId) ||
           m_versionInstaller->isQueued(versionId);
}

void ModLoaderInstaller::onVersionFinished(const QString& versionId)
{
    // While the base version is awaited, only its completion matters; other versions finishing are
    // ignored.
    if (m_waitingForBase) {
        if (versionId != m_gameVersion)
            return;
        m_waitingForBase = false;
        // Cleared before running, so a second finished signal for the same id finds nothing to
        // run.
        const std::function<void()> continuation = std::exchange(m_afterBase, {});
        // A run cancelled in the meantime does not go on.
        if (m_job.isRunning())
            continuation();
        return;
    }
    // Versions finished for other reasons, or before any hand-off, do not end the run.
    if (m_handedOffId.isEmpty() || versionId != m_handedOffId)
        return;
    const QString key = loaderKey(m_loader);
    const QString gameVersion = m_gameVersion;
    const QString loaderVersion = m_loaderVersion;
    // The outcome values are copied before reset, then finished is emitted and the caller answered
    // with the version id.
    const JobCallers callers = m_callers.take();
    reset();
    emit finished(key, gameVersion, loaderVersion, versionId);
    callers.answer(JobOutcome::succeeded(versionId));
}

// The version this run waits for can also end without a signal of its own: the
// version installer drops its whole queue when a job fails or is cancelled. Either
// way the run must end, or it would stay busy for good.
void ModLoaderInstaller::onVersionFailed(const QString& versionId, const QString& message)
{
    // While the installer jar is still downloading or running, nothing is awaited, and failures of
    // other versions are ignored.
    const QString awaited = m_waitingForBase ? m_gameVersion : m_handedOffId;
    if (awaited.isEmpty())
        return;
    // A failure of another version ends the run too when the VersionInstaller no longer holds the
    // awaited one, having dropped its queue.
    if (versionId == awaited || !versionInstallerHolds(awaited))
        fail(message);
}

void ModLoaderInstaller::onVersionCanceled(const QString& versionId)
{
    const QString awaited = m_waitingForBase ? m_gameVersion : m_handedOffId;
    if (awaited.isEmpty())
        return;
    if (versionId == awaited || !versionInstallerHolds(awaited))
        endCanceled();
}

// ---- Fabric and Quilt ----

void ModLoaderInstaller::beginFabricLike()
{
    const auto entry = m_loaderVersions->find(m_loader, m_gameVersion, m_loaderVersion);
    const QString prefix = m_loader == ModLoader::Fabric ? QStringLiteral("fabric-loader-")
                                                         : QStringLiteral("quilt-loader-");
    // The list's own id is preferred. Failing that, the id is built as prefix, loader version,
    // '-', game version: with loader "0.1" and game "1.0" it ends "-0.1-1.0".
    const QString expectedId =
        entry ? entry->versionId : prefix + m_loaderVersion + QLatin1Char('-') + m_gameVersion;
    if (!PathRules::isInstallableVersionId(expectedId)) {
        fail(Loc::text("loader.error.invalidVersionId").arg(expectedId));
        return;
    }

    // TolerantMode accepts version strings holding characters a strict URL would reject.
    const QUrl url(ModLoaderVersionService::fabricLikeBase(m_loader) + m_gameVersion +
                       QLatin1Char('/') + m_loaderVersion + QStringLiteral("/profile/json"),
                   QUrl::TolerantMode);
    m_detail = expectedId + QStringLiteral(".json");
    if (!setStage(Loc::text("loader.progress.description").arg(loaderTitle(m_loader))))
        return;

    QNetworkReply* reply = HttpRequest::get(m_network, url, kDescriptionRecipe);
    m_reply = reply;
    const quint64 run = m_job.number();
    // The reply is always freed. m_reply is cleared only when it still points at this reply. The
    // body is handled only while the run that sent it is running, and cancel has already aborted
    // and cleared m_reply.
    connect(reply, &QNetworkReply::finished, this, [this, reply, run, expectedId] {
        reply->deleteLater();
        if (m_reply == reply)
            m_reply = nullptr;
        if (m_job.isRunning(run))
            handleDescriptionReply(reply, expectedId);
    });
}

void ModLoaderInstaller::handleDescriptionReply(QNetworkReply* reply, const QString& expectedId)
{
    const QString title = loaderTitle(m_loader);
    if (reply->error() != QNetworkReply::NoError) {
        fail(Loc::text("loader.error.descriptionFetchFailed")
                 .arg(title, HttpRequest::errorText(reply)));
        return;
    }
    const QByteArray body = reply->readAll();
    // A body that is not a JSON object yields an empty object, and the id checks below refuse it.
    const QJsonObject description = QJsonDocument::fromJson(body).object();
    const QString id = description.value(QStringLiteral("id")).toString();
    const QJsonValue parentValue = description.value(QStringLiteral("inheritsFrom"));
    // A non-string "inheritsFrom" counts as no parent, so the game-version check below refuses it.
    const QString parent = parentValue.isString() ? parentValue.toString() : QString();

    // A description naming itself as its parent would replace the game version's own
    // description with one that inherits from itself.
    if (!PathRules::isInstallableVersionId(id) || id == parent) {
        fail(Loc::text("loader.error.descriptionBadId").arg(title));
        return;
    }
    // The description must build on exactly the game version chosen for this run.
    if (parent != m_gameVersion) {
        fail(Loc::text("loader.error.descriptionWrongMinecraft").arg(title, parent, m_gameVersion));
        return;
    }
    // A different but valid id is only logged; the server's id is the one saved and installed.
    if (id != expectedId)
        emit log(Loc::text("loader.status.versionId").arg(id));

    QString error;
    // The body is saved byte for byte as the server sent it.
    if (!VersionLoader::saveDescription(m_gameDir, id, body, &error)) {
        fail(error);
        return;
    }
    handOffToVersionInstaller(id);
}

// ---- Forge and NeoForge ----

QString ModLoaderInstaller::fileStem() const
{
    QString version = m_loaderVersion;
    // A slash in the loader version would add a folder to the file path; "1.0/b" gives
    // "<key>-1.0_b".
    version.replace(QLatin1Char('/'), QLatin1Char('_'));
    return loaderKey(m_loader) + QLatin1Char('-') + version;
}

void ModLoaderInstaller::beginInstallerJar()
{
    const QString title = loaderTitle(m_loader);
    const auto entry = m_loaderVersions->find(m_loader, m_gameVersion, m_loaderVersion);
    // The version has to be listed for this game version and carry a valid installer URL.
    if (!entry || !entry->installerUrl.isValid()) {
        fail(Loc::text("loader.error.incompatible").arg(title, m_loaderVersion, m_gameVersion));
        return;
    }
    // Only HTTPS installer URLs are downloaded; the jar is later run with Java.
    if (entry->installerUrl.scheme() != QLatin1String("https")) {
        fail(Loc::text("loader.error.installerBadUrl").arg(title));
        return;
    }
    // Worked out now from the listed URL, since runInstaller needs them for the installer's proxy
    // settings.
    const QList<QUrl> origins = installerOrigins(entry->installerUrl, m_loader);
    downloadInstaller(entry->installerUrl,
                      [this, origins](const QString& path) { runInstaller(path, origins); });
}

void ModLoaderInstaller::downloadInstaller(const QUrl& url,
                                           const std::function<void(const QString&)>& completion)
{
    const QString title = loaderTitle(m_loader);
    if (!LauncherPaths::ensureRootExists()) {
        fail(Loc::text("loader.error.launcherDirUnavailable"));
        return;
    }
    // The file name is built from fileStem alone, so runs for the same loader version reuse the
    // same installer path.
    const QString path =
        LauncherPaths::loaderDownloadDir() + QLatin1Char('/') + fileStem() + "-installer.jar";
    m_detail = QFileInfo(path).fileName();
    if (!setStage(Loc::text("loader.progress.downloadingInstaller").arg(title)))
        return;

    // A null result means the download could not even begin to write its target.
    Download* download = Download::start(m_network, {url, path}, kInstallerRecipe, {}, this);
    if (!download) {
        fail(Loc::text("loader.error.installerSaveFailed").arg(title));
        return;
    }
    // Progress from a download that is no longer current is ignored.
    connect(download, &Download::progress, this, [this, download](qint64 received, qint64 total) {
        if (download != m_download)
            return;
        m_bytesReceived = received;
        m_bytesTotal = total;
        emit progressChanged();
    });
    connect(download, &Download::ended, this,
            [this, download, completion] { handleInstallerDownloaded(download, completion); });
    // Stored after the connections; the progress and ended handlers compare against this pointer.
    m_download = download;
}

void ModLoaderInstaller::handleInstallerDownloaded(
    Download* download, const std::function<void(const QString&)>& completion)
{
    // Freed later in every case, even when this download is stale.
    download->deleteLater();
    if (download != m_download)
        return;
    m_download = nullptr;
    // A cancelled or failed run does not start the installer from a download that was already
    // under way.
    if (!m_job.isRunning())
        return;
    const QString title = loaderTitle(m_loader);
    if (download->outcome() == Download::Outcome::Saved) {
        completion(download->target().path);
        return;
    }
    const auto transfer = [&title](const QString& reason) {
        return Loc::text("loader.error.installerDownloadFailed").arg(title, reason);
    };
    // failureMessage chooses between the transfer wording, given the reason, and the disk wording.
    fail(download->failureMessage(
        {.transfer = transfer, .disk = Loc::text("loader.error.installerSaveFailed").arg(title)}));
}

bool ModLoaderInstaller::writeLauncherProfilesStub() const
{
    const QString path = m_gameDir + QStringLiteral("/launcher_profiles.json");
    // An existing file is left exactly as it is.
    if (QFileInfo::exists(path))
        return true;
    if (!QDir().mkpath(m_gameDir))
        return false;
    // A minimal profiles file with no profiles. runInstaller refuses to start the installer
    // without it.
    const QJsonObject stub{
        {QStringLiteral("authenticationDatabase"), QJsonObject()},
        {QStringLiteral("clientToken"), QString()},
        {QStringLiteral("launcherVersion"), QJsonObject{{QStringLiteral("format"), 21},
                                                        {QStringLiteral("name"), QString()},
                                                        {QStringLiteral("profilesFormat"), 2}}},
        {QStringLiteral("profiles"), QJsonObject()},
        {QStringLiteral("selectedProfile"), QString()},
    };
    return WholeFile::write(path, QJsonDocument(stub).toJson(QJsonDocument::Indented));
}

void ModLoaderInstaller::runInstaller(const QString& archivePath, const QList<QUrl>& origins)
{
    const QString title = loaderTitle(m_loader);
    if (!writeLauncherProfilesStub()) {
        fail(Loc::text("loader.error.noLauncherProfiles").arg(title));
        return;
    }
    // The installer writes the loader's versions and libraries into the folder.
    GameFolder::mark(m_gameDir);

    // The base version was made complete before; should it not load after all, the
    // game version itself tells the least Java it needs.
    const auto base = loadVersion(m_gameDir, m_gameVersion);
    // A loadable base gives its own Java major version. Otherwise the game version's minimum is
    // used, never below 8: a minimum of 17 gives 17, and a minimum of 6 gives 8.
    const int requiredJava =
        base ? base->javaMajor
             : qMax(kFallbackJavaMajor, JavaRequirement::minimumFor(m_gameVersion));
    QString javaError;
    // The player's preferred Java path is passed to JavaLocator along with the required version.
    const QString java =
        JavaLocator::select(m_gameDir, requiredJava, m_preferredJavaPath, &javaError);
    if (java.isEmpty()) {
        fail(javaError.isEmpty() ? Loc::text("loader.error.noJava").arg(title) : javaError);
        return;
    }

    // Taken just before the installer runs, so that what it adds can be told from what was there
    // before.
    m_versionsBefore = VersionLoader::installedVersions(m_gameDir);
    m_profileVersionsBefore = profileVersions(m_gameDir);
    m_snapshotTaken = true;

    m_installerLogPath =
        LauncherPaths::loaderDownloadDir() + QLatin1Char('/') + fileStem() + "-install.log";
    m_installerLog = new QFile(m_installerLogPath, this);
    // A log that cannot be opened is skipped, and the install goes on without one.
    if (!m_installerLog->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete std::exchange(m_installerLog, nullptr);
        m_installerLogPath.clear();
    }

    m_detail = Loc::text("loader.progress.installerRunning");
    m_bytesReceived = 0;
    m_bytesTotal = 0;
    if (!setStage(Loc::text("loader.progress.installing").arg(title)))
        return;
    // Captured after setStage, so the timer and the start checks below compare against this run.
    const quint64 run = m_job.number();

    // The installer downloads the loader's libraries itself, the way the launcher's own
    // requests would go.
    const JavaProxy::Settings proxy = JavaProxy::forOrigins(origins);
    // Kept for the failure message, which names the proxy settings that could not be passed.
    m_proxyUntold = proxy.untold;
    auto* process = new QProcess(this);
    m_process = process;
    process->setProgram(java);
    // The proxy options come before "-jar", so Java takes them as JVM options and not as installer
    // arguments.
    process->setArguments(proxy.options + QStringList{QStringLiteral("-jar"), archivePath,
                                                      QStringLiteral("--installClient"),
                                                      native(m_gameDir)});
    process->setWorkingDirectory(LauncherPaths::loaderDownloadDir());
    // Standard error is merged into standard output, so one handler collects both for the log and
    // the error tail.
    process->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString zlibMessage;
    // A false result raises the flag installerFailureHint checks before suggesting a cause.
    m_zlibUnresolved = !ZlibReference::applyTo(environment, &zlibMessage);
    ChildLocale::applyTo(environment);
    process->setProcessEnvironment(environment);
    if (!zlibMessage.isEmpty()) {
        appendInstallerLog(zlibMessage);
        emit log(zlibMessage);
    }

    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process] { readInstallerOutput(process); });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        handleInstallerError(process, error);
    });
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                handleInstallerFinished(process, exitCode, status == QProcess::CrashExit);
            });

    // Both the run number and the process must still match; either one changing means the run or
    // its process moved on.
    const auto stillOurs = [this, run, process] {
        return run == m_job.number() && m_process == process;
    };
    process->start();
    // The wait is skipped when the start already ended the run.
    const bool startedInTime = stillOurs() && process->waitForStarted(kStartTimeoutMs);
    if (!stillOurs()) // the error handler ended the run already
        return;
    if (!startedInTime) {
        fail(Loc::text("loader.error.installerFailedToStart").arg(title, process->errorString()));
        return;
    }
    // The time limit is armed only for a process that started. The callback acts only while the
    // run and the process are both still current.
    QTimer::singleShot(m_installerTimeLimitMs, Qt::CoarseTimer, this, [this, stillOurs, process] {
        if (stillOurs())
            handleInstallerTimeout(process);
    });
}

void ModLoaderInstaller::readInstallerOutput(QProcess* process)
{
    if (process != m_process)
        return;
    const QString text = QString::fromLocal8Bit(process->readAllStandardOutput());
    // Lines are split on '\n' and trimmed, which also drops a trailing '\r'.
    const QStringList pieces = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const QString line = piece.trimmed();
        m_recentOutput.append(line);
        appendInstallerLog(line);
        emit log(line);
    }
    // Only the last 12 lines are kept, for the tail that failure messages quote.
    if (m_recentOutput.size() > kRecentOutputLines)
        m_recentOutput.remove(0, m_recentOutput.size() - kRecentOutputLines);
}

void ModLoaderInstaller::handleInstallerError(QProcess* process, int error)
{
    // A crash is left to the finished handler, which reports the exit. Errors during a
    // cancellation are ignored, since cancel ends the run itself.
    if (process != m_process || error == QProcess::Crashed || m_job.isCanceling())
        return;
    fail(Loc::text("loader.error.installerStartFailed")
             .arg(loaderTitle(m_loader), process->errorString()));
}

void ModLoaderInstaller::handleInstallerTimeout(QProcess* process)
{
    // An installer that already stopped is not killed; its finished signal reports the outcome.
    if (process->state() == QProcess::NotRunning)
        return; // its end is on the way to the finished handler
    // killProcess disconnects first, so the finished signal of the killed installer never reaches
    // handleInstallerFinished.
    killProcess(std::exchange(m_process, nullptr));
    // Whatever the killed installer left behind is as unfinished as after a failure.
    removeVersionsAddedByInstaller();
    fail(Loc::text("loader.error.installerTimeout").arg(loaderTitle(m_loader)));
}

void ModLoaderInstaller::handleInstallerFinished(QProcess* process, int exitCode, bool crashed)
{
    // Signals from a process that was replaced or killed are ignored.
    if (process != m_process)
        return;
    m_process = nullptr;
    process->deleteLater();
    closeInstallerLog();
    // A run cancelled meanwhile has already cleaned up and answered.
    if (!m_job.isRunning())
        return;

    const QString title = loaderTitle(m_loader);
    const QString tail = m_recentOutput.join(QLatin1Char('\n'));
    // The message gathers the exit code, a possible hint, the untold proxy settings, the recent
    // output and the log path, each on its own line.
    if (crashed || exitCode != 0) {
        removeVersionsAddedByInstaller();
        QString message =
            Loc::text("loader.error.installerExitCode").arg(title, QString::number(exitCode));
        const QString hint = installerFailureHint();
        if (!hint.isEmpty())
            message += QLatin1Char('\n') + hint;
        if (!m_proxyUntold.isEmpty())
            message +=
                QLatin1Char('\n') +
                Loc::text("loader.error.proxyNotPassed").arg(loaderTitle(m_loader), m_proxyUntold);
        if (!tail.isEmpty())
            message += QLatin1Char('\n') + tail;
        if (!m_installerLogPath.isEmpty())
            message += QLatin1Char('\n') +
                       Loc::text("loader.error.fullLog").arg(native(m_installerLogPath));
        fail(message);
        return;
    }

    // Empty when the installer wrote nothing new that builds on the game version.
    QStringList added = versionsAddedByInstaller();
    // Falls back to existing children of the game version whose id contains the loader version.
    if (added.isEmpty()) {
        // A reinstall over an existing version adds nothing new.
        for (const QString& id : VersionLoader::dependentsOf(m_gameDir, m_gameVersion)) {
            if (id.contains(m_loaderVersion))
                added.append(id);
        }
    }
    if (added.isEmpty()) {
        QString message = Loc::text("loader.error.noVersionProduced")
                              .arg(title, native(m_gameDir + QStringLiteral("/versions")));
        if (!tail.isEmpty())
            message += QLatin1Char('\n') + tail;
        fail(message);
        return;
    }

    // Prefers an id that contains the loader version, else the first new one in name order.
    QString chosen = added.first();
    for (const QString& id : std::as_const(added)) {
        if (id.contains(m_loaderVersion)) {
            chosen = id;
            break;
        }
    }
    // From here on the produced version stays, whatever becomes of the run.
    m_snapshotTaken = false;
    // Clearing the snapshot means a later cancel or failure of the hand-off keeps the produced
    // version.
    m_versionsBefore.clear();
    m_profileVersionsBefore.clear();
    handOffToVersionInstaller(chosen);
}

QString ModLoaderInstaller::installerFailureHint() const
{
    // A hint is offered only when the zlib setup could not be applied and the recent output shows
    // one of the processor failures.
    if (!m_zlibUnresolved)
        return {};
    for (const QString& line : m_recentOutput) {
        if (line.contains(QLatin1String("Processor failed")) ||
            line.contains(QLatin1String("invalid outputs")))
            return Loc::text("loader.error.zlibNg");
    }
    return {};
}

// New versions count as the installer's only when they build on the base game
// version and the version installer is not writing them: a version installed
// beside the loader run is somebody else's.
QStringList ModLoaderInstaller::versionsAddedByInstaller() const
{
    // Without a snapshot no version counts as added.
    if (!m_snapshotTaken)
        return {};
    const QStringList dependents = VersionLoader::dependentsOf(m_gameDir, m_gameVersion);
    const QSet<QString> before(m_versionsBefore.cbegin(), m_versionsBefore.cend());
    QStringList added;
    for (const QString& id : VersionLoader::installedVersions(m_gameDir)) {
        // A version counts only if it is new since the snapshot, inherits directly from the game
        // version, and is not held by the VersionInstaller.
        if (!before.contains(id) && dependents.contains(id) && !versionInstallerHolds(id))
            added.append(id);
    }
    return added;
}

bool ModLoaderInstaller::isInstallersOwn(const QString& id) const
{
    // A version counts as the installer's when its id contains the loader version, or when a
    // profile names it that did not before the run.
    if (id.contains(m_loaderVersion))
        return true;
    const QSet<QString> named = profileVersions(m_gameDir);
    return named.contains(id) && !m_profileVersionsBefore.contains(id);
}

// Only what the installer wrote goes: a version the player added meanwhile, building on
// the same game version, stays.
void ModLoaderInstaller::removeVersionsAddedByInstaller()
{
    // Each removal failure is logged and the rest still go; the snapshot is dropped in every case.
    for (const QString& id : versionsAddedByInstaller()) {
        if (!isInstallersOwn(id))
            continue;
        QString error;
        if (!VersionLoader::remove(m_gameDir, id, &error))
            emit log(Loc::text("loader.error.cleanupFailed").arg(id, error));
    }
    m_versionsBefore.clear();
    m_profileVersionsBefore.clear();
    m_snapshotTaken = false;
}

void ModLoaderInstaller::appendInstallerLog(const QString& line)
{
    // Does nothing when the log could not be opened or is already closed.
    if (!m_installerLog)
        return;
    // Each line is written as UTF-8 and ended with a newline.
    m_installerLog->write(line.toUtf8());
    m_installerLog->write("\n");
}

void ModLoaderInstaller::closeInstallerLog()
{
    // The member is cleared before closing, so later appends find no log.
    if (QFile* log = std::exchange(m_installerLog, nullptr)) {
        log->close();
        delete log;
    }
}

// Stops a process the run no longer needs; none of its signals reach the run again.
void ModLoaderInstaller::killProcess(QProcess* process)
{
    // Disconnecting first keeps the finished and error signals caused by the kill away from this
    // object's handlers.
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        // Waits at most kKillWaitMs; the process is freed later either way.
        process->waitForFinished(kKillWaitMs);
    }
    process->deleteLater();
}
