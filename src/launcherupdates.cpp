/*
 * Checks a release feed for newer launcher builds and installs one. refresh walks the feed page by
 * page for the "release" or "rc" channel, carrying the matching entries from page to page, then
 * sorts them newest first and stores them with the channel's state. For the release channel it
 * also records in m_latest the newest downloadable version above the running one. install
 * downloads a chosen entry into a temporary directory, checks its size, copies it over the running
 * image or into the home Applications folder, and then calls the quit handler. Only one download
 * runs at a time.
 */
#include "launcherupdates.h"

#include "download.h"
#include "httprequest.h"
#include "localization.h"
#include "pathrules.h"
#include "remoteaddresses.h"
#include "wholefile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QVersionNumber>

#include <algorithm>

namespace {

const QString kReleaseChannel = QStringLiteral("release");
const QString kRcChannel = QStringLiteral("rc");
// The states m_states holds per channel; a channel in the loading state refuses another refresh.
const QString kStateLoading = QStringLiteral("loading");
const QString kStateReady = QStringLiteral("ready");
const QString kStateError = QStringLiteral("error");

constexpr int kPageLimit = 50;
// A feed that ignores the page number would otherwise be paged forever.
constexpr int kMaxPages = 200;
// Redirects stay on the release feed's own origin.
const HttpRequest::Recipe kFeedRecipe{30000, HttpRequest::Redirects::SameOrigin,
                                      HttpRequest::kCatalogLimit};
// The same timeout and redirect rule as the feed, but with HttpRequest::kStreamed in place of the
// catalog size limit.
const HttpRequest::Recipe kImageRecipe{30000, HttpRequest::Redirects::SameOrigin,
                                       HttpRequest::kStreamed};

// The image file this launcher runs from, or empty. An image's runtime names the file in
// APPIMAGE and its mount in APPDIR, and every program started from it inherits both: only
// an executable inside that mount runs from the image, else the file is another program's.
QString runningImage()
{
    const QString image = qEnvironmentVariable("APPIMAGE");
    // canonicalFilePath is empty for a mount that does not exist, so a stale APPDIR counts as not
    // running from an image.
    const QString mount = QFileInfo(qEnvironmentVariable("APPDIR")).canonicalFilePath();
    const bool inside = !image.isEmpty() && !mount.isEmpty() &&
                        PathRules::isInside(mount, QCoreApplication::applicationFilePath());
    return inside ? image : QString();
}

QString origin()
{
    return RemoteAddresses::origin(RemoteAddresses::Service::ReleaseFeed);
}

// The repository's web address; download and change-note addresses hang off it.
QString repository()
{
    return origin() + QLatin1Char('/') + RemoteAddresses::releaseRepository();
}

QString listingAddress()
{
    return origin() + QStringLiteral("/api/v1/repos/") + RemoteAddresses::releaseRepository() +
           QStringLiteral("/releases");
}

const QRegularExpression& tagPattern()
{
    // "v" then three numeric parts and an optional "-rcN"; group 2 is that suffix. "v1.4.0-rc2"
    // matches with group 2 "-rc2", while "v1.4" and "1.4.0" do not match.
    static const QRegularExpression pattern(
        QStringLiteral("^v([0-9]+\\.[0-9]+\\.[0-9]+)(-rc[0-9]+)?$"));
    return pattern;
}

struct VersionKey {
    QVersionNumber number;
    // A final release ranks above every release candidate of the same number.
    bool final = true;
    int rc = 0;
};

// fromString reads the leading numeric part and leaves suffixIndex just past it. Any suffix marks
// the key as not final; mid(3) skips "-rc", so "1.4.0-rc2" gives rc 2, and a suffix with no number
// after it gives rc 0.
VersionKey versionKey(const QString& text)
{
    VersionKey key;
    qsizetype suffixIndex = 0;
    key.number = QVersionNumber::fromString(text, &suffixIndex);
    const QString suffix = text.mid(suffixIndex);
    if (suffix.isEmpty())
        return key;
    key.final = false;
    bool ok = false;
    const int rc = suffix.mid(3).toInt(&ok, 10);
    key.rc = ok ? rc : 0;
    return key;
}

// A strict ordering: the number decides first, then a final release beats a candidate, then the
// higher candidate wins. "1.4.0" is newer than "1.4.0-rc3"; equal keys give false both ways, which
// std::sort needs.
bool isNewer(const VersionKey& a, const VersionKey& b)
{
    const int numeric = QVersionNumber::compare(a.number, b.number);
    if (numeric != 0)
        return numeric > 0;
    if (a.final != b.final)
        return a.final;
    return a.rc > b.rc;
}

// The version drops the tag's leading "v". The download address is built from the tag, and an
// asset is only accepted when both its name and its address equal that built address.
QVariantMap makeEntry(const QJsonObject& release, const QString& tag)
{
    const QString version = tag.mid(1);
    const QString fileName =
        QStringLiteral("Hollowmere-") + version + QStringLiteral("-x86_64.AppImage");
    const QString download =
        repository() + QStringLiteral("/releases/download/") + tag + QLatin1Char('/') + fileName;

    qint64 size = 0;
    for (const QJsonValue& value : release.value(QStringLiteral("assets")).toArray()) {
        const QJsonObject asset = value.toObject();
        if (asset.value(QStringLiteral("name")).toString() == fileName &&
            asset.value(QStringLiteral("browser_download_url")).toString() == download) {
            // A missing or negative size counts as 0.
            size = std::max<qint64>(0, asset.value(QStringLiteral("size")).toInteger(0));
            break;
        }
    }

    // With no matching asset of at least one byte, the entry is listed but its download is empty,
    // so install refuses it.
    return {
        {QStringLiteral("version"), version},
        {QStringLiteral("date"),
         QDateTime::fromString(release.value(QStringLiteral("published_at")).toString(),
                               Qt::ISODate)},
        {QStringLiteral("changelog"),
         repository() + QStringLiteral("/src/tag/") + tag + QStringLiteral("/CHANGELOG.md")},
        {QStringLiteral("download"), size >= 1 ? download : QString()},
        {QStringLiteral("size"), size},
    };
}

// Turns one page of the feed into entries of the channel; releases of the other
// channel, drafts and foreign tags are skipped.
void appendEntries(const QJsonArray& releases, bool rcChannel, QList<QVariant>& entries)
{
    for (const QJsonValue& value : releases) {
        const QJsonObject release = value.toObject();
        const QString tag = release.value(QStringLiteral("tag_name")).toString();
        const QRegularExpressionMatch match = tagPattern().match(tag);
        if (!match.hasMatch())
            continue;
        if (release.value(QStringLiteral("draft")).toBool())
            continue;
        const bool prerelease = release.value(QStringLiteral("prerelease")).toBool();
        const bool hasRcSuffix = !match.captured(2).isEmpty();
        // The prerelease flag and the tag's suffix must both agree with the channel, so a
        // prerelease without "-rc", or a final release with it, is skipped in both channels.
        if (prerelease != rcChannel || hasRcSuffix != rcChannel)
            continue;
        entries.append(makeEntry(release, tag));
    }
}

} // namespace

// By default a finished installation quits the application; tests replace this handler.
LauncherUpdates::LauncherUpdates(QObject* parent)
    : QObject(parent), m_quit([] { QCoreApplication::quit(); })
{
}

LauncherUpdates::~LauncherUpdates()
{
    // Replies die with the access manager after the other members are gone, so
    // none of their handlers may run from here on.
    delete std::exchange(m_download, nullptr);
    const auto replies = m_network.findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies) {
        reply->disconnect(this);
        // Disconnecting first keeps anything the abort emits from reaching this object's handlers.
        reply->abort();
    }
    // Removing the temporary directory deletes any partly downloaded image.
    m_downloadDir.reset();
}

QString LauncherUpdates::channel() const
{
    return kReleaseChannel;
}

void LauncherUpdates::setQuitHandlerForTesting(std::function<void()> handler)
{
    m_quit = std::move(handler);
}

void LauncherUpdates::refresh(const QString& channel)
{
    // Any other channel name is ignored and leaves no state behind.
    if (channel != kReleaseChannel && channel != kRcChannel)
        return;
    if (m_states.value(channel).toString() == kStateLoading)
        return;
    m_states.insert(channel, kStateLoading);
    emit catalogChanged();
    // Every refresh starts again at page 1 with nothing accumulated.
    fetchPage(channel, 1, {});
}

void LauncherUpdates::fetchPage(const QString& channel, int page, QList<QVariant> accumulated)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("draft"), QStringLiteral("false"));
    // The feed filters by channel itself as well; appendEntries checks each release again.
    query.addQueryItem(QStringLiteral("pre-release"),
                       channel == kRcChannel ? QStringLiteral("true") : QStringLiteral("false"));
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("limit"), QString::number(kPageLimit));
    QUrl url(listingAddress());
    url.setQuery(query);

    QNetworkReply* reply = HttpRequest::get(&m_network, url, kFeedRecipe);
    // The accumulated entries travel inside the handler rather than in a member; mutable lets the
    // lambda move them on to the next page.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, channel, page, accumulated]() mutable {
                onPageFinished(reply, channel, page, std::move(accumulated));
            });
}

void LauncherUpdates::onPageFinished(QNetworkReply* reply, const QString& channel, int page,
                                     QList<QVariant> accumulated)
{
    // deleteLater because the reply is still emitting finished; the body is read before the error
    // check.
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        failRefresh(channel, HttpRequest::errorText(reply));
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // A body that is valid JSON but not an array, such as an object, fails with its own reason; a
    // body that does not parse reports the parse error.
    if (!document.isArray()) {
        failRefresh(channel, parseError.error != QJsonParseError::NoError
                                 ? parseError.errorString()
                                 : QStringLiteral("not a JSON array"));
        return;
    }

    const QJsonArray releases = document.array();
    // An empty page marks the end of the feed. Pages 1 to 199 may carry releases, so a feed that
    // still returns releases on page 200 fails without appending them.
    if (releases.isEmpty()) {
        finishRefresh(channel, std::move(accumulated));
        return;
    }
    if (page >= kMaxPages) {
        failRefresh(channel, QStringLiteral("more than %1 pages").arg(kMaxPages));
        return;
    }
    appendEntries(releases, channel == kRcChannel, accumulated);
    fetchPage(channel, page + 1, std::move(accumulated));
}

void LauncherUpdates::finishRefresh(const QString& channel, QList<QVariant> entries)
{
    // Newest first, so the first qualifying entry below is the newest one.
    std::sort(entries.begin(), entries.end(), [](const QVariant& a, const QVariant& b) {
        return isNewer(versionKey(a.toMap().value(QStringLiteral("version")).toString()),
                       versionKey(b.toMap().value(QStringLiteral("version")).toString()));
    });

    // Only the release channel sets m_latest. It is cleared first, so a refresh that finds nothing
    // newer leaves it empty.
    if (channel == this->channel()) {
        m_latest.clear();
        const VersionKey running = versionKey(QCoreApplication::applicationVersion());
        for (const QVariant& value : std::as_const(entries)) {
            const QVariantMap entry = value.toMap();
            const QString version = entry.value(QStringLiteral("version")).toString();
            if (!entry.value(QStringLiteral("download")).toString().isEmpty() &&
                isNewer(versionKey(version), running)) {
                m_latest = version;
                break;
            }
        }
    }

    // A successful refresh replaces the channel's whole list; failRefresh changes only the state
    // and keeps the previous list.
    m_catalogs.insert(channel, entries);
    m_states.insert(channel, kStateReady);
    emit catalogChanged();
}

void LauncherUpdates::failRefresh(const QString& channel, const QString& reason)
{
    qWarning() << "Hollowmere release catalog:" << reason;
    m_states.insert(channel, kStateError);
    emit catalogChanged();
}

// Ignored while a download runs. The version is looked up in the channel's last catalog, and an
// unknown version or one without a download fails with an empty reason.
void LauncherUpdates::install(const QString& channel, const QString& version)
{
    if (m_download)
        return;

    QVariantMap entry;
    for (const QVariant& value : m_catalogs.value(channel).toList()) {
        const QVariantMap candidate = value.toMap();
        if (candidate.value(QStringLiteral("version")).toString() == version) {
            entry = candidate;
            break;
        }
    }
    const QUrl address(entry.value(QStringLiteral("download")).toString());
    if (address.isEmpty()) {
        emit installationFailed({});
        return;
    }

    // A fresh temporary directory for each installation; every failure below resets it, which
    // removes it.
    m_downloadDir = std::make_unique<QTemporaryDir>();
    if (!m_downloadDir->isValid()) {
        const QString reason = m_downloadDir->errorString();
        qWarning() << "Hollowmere update:" << reason;
        m_downloadDir.reset();
        emit installationFailed(reason);
        return;
    }
    // The file is named after the address's last path segment.
    const QString path = m_downloadDir->filePath(address.fileName(QUrl::FullyDecoded));
    // Exactly the advertised size: a byte more fails as soon as it arrives.
    const qint64 expectedSize = entry.value(QStringLiteral("size")).toLongLong();
    QString error;
    m_download =
        Download::start(&m_network, {address, path, {}, QCryptographicHash::Sha1, expectedSize},
                        kImageRecipe, {}, this, &error);
    if (!m_download) {
        qWarning() << "Hollowmere update:" << error;
        m_downloadDir.reset();
        emit installationFailed(error);
        return;
    }
    connect(m_download, &Download::progress, this, &LauncherUpdates::onDownloadProgress);
    connect(m_download, &Download::ended, this, &LauncherUpdates::onDownloadEnded);
    emit installationChanged();
}

// The cancellation ends in onDownloadEnded; there, outcomes other than Saved and Failed end
// without installationFailed.
void LauncherUpdates::cancelDownload()
{
    if (m_download)
        m_download->cancel();
}

void LauncherUpdates::onDownloadProgress(qint64 received, qint64 total)
{
    // -1 stands for an unknown total; otherwise the fraction is clamped, so 512 of 2048 bytes
    // gives 0.25. An unchanged value emits nothing.
    const double value = total < 1 ? -1.0 : std::clamp(double(received) / double(total), 0.0, 1.0);
    if (value == m_downloadProgress)
        return;
    m_downloadProgress = value;
    emit downloadProgressChanged();
}

void LauncherUpdates::onDownloadEnded()
{
    // Clearing the member first lets a new install start; deleteLater keeps the object readable
    // for the rest of this function.
    Download* download = std::exchange(m_download, nullptr);
    download->deleteLater();
    const QString path = download->target().path;
    switch (download->outcome()) {
    case Download::Outcome::Saved:
        break;
    case Download::Outcome::Failed: {
        if (download->fault() == Download::Fault::Oversize ||
            download->fault() == Download::Fault::Write)
            qWarning() << "Hollowmere update: failed to write installer";
        const QString reason = download->failureMessage({});
        failDownload(path, reason, reason);
        return;
    }
    default:
        endDownload();
        return;
    }
    // The size is a ceiling for the download; the image must reach it exactly.
    QString reason;
    // A short image fails with both counts in the message, for example 900 of 1000 bytes.
    if (download->received() != download->target().size)
        reason = Loc::text("app.error.launcherDownloadShort")
                     .arg(download->received())
                     .arg(download->target().size);
    if (!reason.isEmpty() || !startInstallation(path, &reason)) {
        // The log gets a generic text while the player gets the reason.
        failDownload(path, QStringLiteral("Unknown error"), reason);
        return;
    }
    // Once the copy succeeds, the temporary image is no longer needed and the launcher quits.
    m_downloadDir.reset();
    m_quit();
}

// Resets the progress to unknown and tells the interface that no installation is running.
void LauncherUpdates::endDownload()
{
    m_downloadDir.reset();
    m_downloadProgress = -1.0;
    emit downloadProgressChanged();
    emit installationChanged();
}

// The logged text goes only to the log and the reason only to the signal, so they may differ.
void LauncherUpdates::failDownload(const QString& path, const QString& logged,
                                   const QString& reason)
{
    endDownload();
    qWarning() << "Hollowmere update failed:" << path << logged;
    emit installationFailed(reason);
}

bool LauncherUpdates::startInstallation(const QString& path, QString* reason)
{
    QString target;
    const QString image = runningImage();
    if (!image.isEmpty()) {
        // The canonical path resolves links, so the image file itself is replaced rather than a
        // link to it.
        target = QFileInfo(image).canonicalFilePath();
        if (target.isEmpty()) {
            *reason =
                Loc::text("app.error.launcherImageMissing").arg(QDir::toNativeSeparators(image));
            return false;
        }
    } else {
        // When not running from an image, the new image goes into the home Applications folder,
        // created if needed.
        const QString folder = QDir::home().filePath(QStringLiteral("Applications"));
        if (!QDir().mkpath(folder)) {
            *reason = Loc::text("storage.error.createFailed").arg(QDir::toNativeSeparators(folder));
            return false;
        }
        target = folder + QStringLiteral("/Hollowmere.AppImage");
    }

    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        *reason = source.errorString();
        return false;
    }
    // Never written straight into the target, which would leave a truncated executable
    // behind on failure.
    WholeFile::Options executable;
    // Owner read, write and execute; group and others read and execute.
    executable.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                             QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    return WholeFile::copy(source, target, reason, executable);
}
