/*
 * Drives LauncherUpdates against a local TestServer that init() registers as the release feed
 * origin, so every catalog and download request in these tests reaches that server. Each test gets
 * a fresh temporary home, a work folder with its own tmp folder (exported as TMPDIR), and a small
 * running image with mode 0600 that APPIMAGE names. It also gets a new server and a new
 * LauncherUpdates whose quit handler only counts calls. Catalog tests serve paged JSON through
 * serveFeed, run refreshAndWait, then inspect states(), catalogs() and latest(). Install tests
 * call prepareInstall before install(), then check the target's bytes and mode, the temporary
 * folder and m_quits. cleanup() destroys the updater and server before restoring the environment
 * and removing the folders.
 */
#include "launcherupdates.h"
#include "remoteaddresses.h"
#include "temphome.h"
#include "testhelpers.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <sys/stat.h>

#include <memory>

namespace {

// Set as the application version in initTestCase, so a feed entry tagged v1.1.1 counts as the
// running release and is never reported by latest().
const QString kRunningVersion = QStringLiteral("1.1.1");
// A few megabytes, not a multiple of any buffer size.
constexpr int kImageSize = 3 * 1024 * 1024 + 17;

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    // Records presence and value before any test changes the variable. The guard keeps the
    // pointer, so the name must outlive it; every caller passes a string literal.
    explicit EnvGuard(const char* name)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
    }
    ~EnvGuard()
    {
        // Tells "unset" apart from "set to empty": a variable that was absent is removed again
        // rather than left defined and empty.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the same variable a second time, possibly after a newer guard had
    // already captured a test value.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Fills the buffer from a fixed-seed 32-bit recurrence that wraps on overflow, so every call with
// the same size yields identical bytes. That is why images built in data functions equal m_image
// byte for byte. Each byte is taken from the top eight bits of the state.
QByteArray knownImage(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 0x2545f491u;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// Feed path that serveFeed routes and that the tests count requests against.
QString releasesPath()
{
    return QStringLiteral("/api/v1/repos/") + RemoteAddresses::releaseRepository() + "/releases";
}

// Drops the tag's first character, so "v1.2.0" yields a name containing "1.2.0" between the fixed
// prefix and the architecture suffix.
QString fileNameFor(const QString& tag)
{
    return QStringLiteral("Hollowmere-") + tag.mid(1) + "-x86_64.AppImage";
}

// Server-relative path of a tag's image. release() prefixes the server origin to it for
// browser_download_url, and install tests route the same path to the image reply.
QString downloadPathFor(const QString& tag)
{
    return QLatin1Char('/') + RemoteAddresses::releaseRepository() + "/releases/download/" + tag +
           '/' + fileNameFor(tag);
}

// lstat reports a symbolic link's own mode rather than its target's. Masking with 07777 keeps the
// permission, setuid, setgid and sticky bits. Returns -1 when the path does not exist.
int mode(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

// Lets QTest::addColumn<TestReply> and QFETCH carry replies in data rows.
Q_DECLARE_METATYPE(TestReply)

class TestLauncherUpdates : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pagesUntilAnEmptyPage();
    void emptyFeedIsReadyAndEmpty();
    void failingPageKeepsEarlierCatalog();
    void refreshIgnoresUnknownChannelAndRunningRefresh();
    void feedThatIgnoresPagesEndsInError();
    void releaseChannelFiltersAndOrders();
    void rcChannelFiltersAndOrders();
    void latestSkipsRunningVersionAndUndownloadable();
    void latestFollowsApplicationVersion();
    void feedRedirects();

    void installReplacesImageThroughLink();
    void installWithoutAppImageCreatesApplicationsFile_data();
    void installWithoutAppImageCreatesApplicationsFile();
    void installWithoutContentLength();
    void failedDownloadLeavesTargetAlone_data();
    void failedDownloadLeavesTargetAlone();
    void cancelLeavesTargetAlone();
    void failedReplacementLeavesTargetAlone_data();
    void failedReplacementLeavesTargetAlone();
    void installRefusals();
    void destroyingDuringDownloadCleansUp();
    void downloadRedirects();

private:
    QJsonObject release(const QString& tag, bool prerelease = false, qint64 assetSize = 0) const;
    void serveFeed(const QList<QJsonArray>& releasePages, const QList<QJsonArray>& rcPages = {});
    bool refreshAndWait(const QString& channel);
    QStringList versions(const QString& channel) const;
    void prepareInstall(const QString& tag, const TestReply& image);
    // Counts hidden entries too, so a dot-prefixed partial download left in TMPDIR still makes the
    // folder non-empty.
    bool tempIsEmpty() const
    {
        return QDir(m_tmp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Each member is rebuilt in init() and released in cleanup(); the guards must exist before the
    // matching qputenv so they capture the outside value.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<EnvGuard> m_tmpGuard;
    std::unique_ptr<EnvGuard> m_appImageGuard;
    std::unique_ptr<EnvGuard> m_appDirGuard;
    std::unique_ptr<EnvGuard> m_homeGuard;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<LauncherUpdates> m_updates;
    QString m_tmp;
    // File that APPIMAGE names at the start of each test; most install tests expect it to be
    // replaced or left byte-identical.
    QString m_target;
    QByteArray m_image;
    // Incremented by the quit handler, so a successful install is observed without the test
    // process exiting.
    int m_quits = 0;
};

void TestLauncherUpdates::initTestCase()
{
    // latestFollowsApplicationVersion changes this and sets it back to kRunningVersion at its end.
    QCoreApplication::setApplicationVersion(kRunningVersion);
    m_image = knownImage(kImageSize);
}

void TestLauncherUpdates::init()
{
    m_home = std::make_unique<TempHome>();
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid() && m_work->isValid());
    // Downloads land in the system temporary folder: give each test its own
    // so a leftover folder shows.
    m_tmp = m_work->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(m_tmp));
    // Created before qputenv so the value from outside the test is what gets restored.
    m_tmpGuard = std::make_unique<EnvGuard>("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_tmp));
    m_appImageGuard = std::make_unique<EnvGuard>("APPIMAGE");
    m_appDirGuard = std::make_unique<EnvGuard>("APPDIR");
    m_homeGuard = std::make_unique<EnvGuard>("HOME");

    // Writing a short known text and restricting it to 0600 lets failure tests prove the file was
    // untouched: a replaced image reads back as m_image with mode 0755.
    m_target = m_work->filePath(QStringLiteral("Hollowmere.AppImage"));
    QFile target(m_target);
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("the running image");
    target.close();
    QVERIFY(target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    qputenv("APPIMAGE", QFile::encodeName(m_target));
    // The test runs from the image's mount.
    qputenv("APPDIR", QFile::encodeName(QCoreApplication::applicationDirPath()));

    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->isListening());
    // Points the release feed service at the local server for this test only; cleanup() undoes it
    // with resetForTesting().
    RemoteAddresses::setOriginForTesting(RemoteAddresses::Service::ReleaseFeed, m_server->origin());

    m_quits = 0;
    m_updates = std::make_unique<LauncherUpdates>();
    // Without this handler a completed install would try to quit the application that is running
    // the tests.
    m_updates->setQuitHandlerForTesting([this] { ++m_quits; });
}

void TestLauncherUpdates::cleanup()
{
    // The updater goes first so an unfinished download is torn down while the server, environment
    // and folders still exist. The server goes next, and only then are the addresses reset and the
    // folders removed.
    m_updates.reset();
    m_server.reset();
    RemoteAddresses::resetForTesting();
    m_homeGuard.reset();
    m_appImageGuard.reset();
    m_tmpGuard.reset();
    m_work.reset();
    m_home.reset();
}

// Every entry carries a notes.txt asset first, so an image asset, when present, sits at index 1.
// With assetSize 0 the entry has no image, which the updater must list without a download. For
// example, release("v1.2.0", false, 10) gives two assets, the second of size 10.
QJsonObject TestLauncherUpdates::release(const QString& tag, bool prerelease,
                                         qint64 assetSize) const
{
    QJsonArray assets;
    assets.append(
        QJsonObject{{"name", "notes.txt"},
                    {"size", 12},
                    {"browser_download_url", m_server->origin() + "/elsewhere/notes.txt"}});
    if (assetSize > 0)
        assets.append(
            QJsonObject{{"name", fileNameFor(tag)},
                        {"size", assetSize},
                        {"browser_download_url", m_server->origin() + downloadPathFor(tag)}});
    return QJsonObject{{"tag_name", tag},
                       {"draft", false},
                       {"prerelease", prerelease},
                       {"published_at", "2024-03-05T10:20:30Z"},
                       {"assets", assets}};
}

void TestLauncherUpdates::serveFeed(const QList<QJsonArray>& releasePages,
                                    const QList<QJsonArray>& rcPages)
{
    // The page lists are captured by value so they outlive this call; routing the same path again
    // replaces this handler, which later serveFeed calls rely on.
    m_server->route(releasesPath(), [releasePages, rcPages](const TestRequest& request) {
        const QUrlQuery query(request.query);
        // The pre-release query value decides which list answers, so one route serves both the
        // release and the rc channel.
        const auto& pages = query.queryItemValue("pre-release") == "true" ? rcPages : releasePages;
        const int page = query.queryItemValue("page").toInt();
        // Pages are numbered from 1. Any page past the list, or a missing or zero page number,
        // gets an empty array, which is what ends the updater's paging. With two pages, page 3
        // returns [] and three requests are made.
        const QJsonArray body =
            page >= 1 && page <= pages.size() ? pages.at(page - 1) : QJsonArray();
        return TestReply::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
    });
}

bool TestLauncherUpdates::refreshAndWait(const QString& channel)
{
    m_updates->refresh(channel);
    // Any state other than "loading" ends the wait, including "error", so callers check the state
    // themselves. The return is false only after 10 seconds without a change.
    return QTest::qWaitFor(
        [&] { return m_updates->states().value(channel).toString() != "loading"; }, 10000);
}

QStringList TestLauncherUpdates::versions(const QString& channel) const
{
    QStringList result;
    // Keeps the catalog's order; a channel without a catalog gives an empty list.
    for (const QVariant& entry : m_updates->catalogs().value(channel).toList())
        result.append(entry.toMap().value("version").toString());
    return result;
}

void TestLauncherUpdates::prepareInstall(const QString& tag, const TestReply& image)
{
    // The announced asset size equals m_image's size, so the failure rows that serve one byte more
    // or less disagree with the feed's size.
    serveFeed({QJsonArray{release(tag, false, m_image.size())}});
    m_server->route(downloadPathFor(tag), image);
    QVERIFY(refreshAndWait("release"));
    QCOMPARE(m_updates->states().value("release").toString(), QString("ready"));
}

void TestLauncherUpdates::pagesUntilAnEmptyPage()
{
    // Two pages with data followed by an implicit empty third page.
    serveFeed({QJsonArray{release("v1.2.0", false, 10), release("v1.3.0", false, 10)},
               QJsonArray{release("v1.4.0", false, 10)}});
    QSignalSpy changed(m_updates.get(), &LauncherUpdates::catalogChanged);

    m_updates->refresh("release");
    // The first catalogChanged fires synchronously, when the state switches to loading; the second
    // comes when loading finishes.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_updates->states().value("release").toString(), QString("loading"));
    QVERIFY(
        QTest::qWaitFor([&] { return m_updates->states().value("release") != "loading"; }, 10000));

    QCOMPARE(changed.count(), 2);
    QCOMPARE(m_updates->states().value("release").toString(), QString("ready"));
    // Entries from both pages are merged and sorted newest first, regardless of which page carried
    // them.
    QCOMPARE(versions("release"), QStringList({"1.4.0", "1.3.0", "1.2.0"}));
    const QList<TestRequest> requests = m_server->requests(releasesPath());
    QCOMPARE(requests.size(), 3);
    // Three requests: pages 1 and 2 with data, page 3 empty; each asks for 50 releases with drafts
    // excluded.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(requests.at(i).query,
                 QString("draft=false&pre-release=false&page=%1&limit=50").arg(i + 1));
}

void TestLauncherUpdates::emptyFeedIsReadyAndEmpty()
{
    // No pages at all: the first request already gets [], so the catalog exists but is empty.
    serveFeed({});
    QVERIFY(refreshAndWait("release"));
    QCOMPARE(m_updates->states().value("release").toString(), QString("ready"));
    QVERIFY(m_updates->catalogs().contains("release"));
    QVERIFY(versions("release").isEmpty());
    QVERIFY(m_updates->latest().isEmpty());
    QCOMPARE(m_server->requestCount(releasesPath()), 1);
}

// A refresh that fails part-way must not replace the previous catalog, even with a newer release
// seen on page 1.
void TestLauncherUpdates::failingPageKeepsEarlierCatalog()
{
    serveFeed({QJsonArray{release("v1.2.0", false, 10)}});
    QVERIFY(refreshAndWait("release"));
    QCOMPARE(m_updates->latest(), QString("1.2.0"));
    const QVariantMap before = m_updates->catalogs();

    m_server->route(releasesPath(), [this](const TestRequest& request) {
        // Page 1 succeeds with v1.9.0 and page 2 fails, so the partial result would differ from
        // the earlier catalog if it were kept.
        if (QUrlQuery(request.query).queryItemValue("page") == "2")
            return TestReply::status(500, "broken");
        return TestReply::json(QJsonDocument(QJsonArray{release("v1.9.0", false, 10)}).toJson());
    });
    QSignalSpy changed(m_updates.get(), &LauncherUpdates::catalogChanged);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Hollowmere release catalog: "));
    QVERIFY(refreshAndWait("release"));
    // One signal for entering loading and one for the error state; the catalog itself is not
    // changed.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(m_updates->states().value("release").toString(), QString("error"));
    QCOMPARE(m_updates->catalogs(), before);
    QCOMPARE(m_updates->latest(), QString("1.2.0"));

    // A body that is not an array fails the same way.
    m_server->route(releasesPath(), TestReply::json(R"({"message":"rate limited"})"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Hollowmere release catalog: "));
    QVERIFY(refreshAndWait("release"));
    QCOMPARE(m_updates->states().value("release").toString(), QString("error"));
    QCOMPARE(m_updates->catalogs(), before);
}

// The 200 ms delay keeps the first release refresh in flight while the duplicate call arrives.
void TestLauncherUpdates::refreshIgnoresUnknownChannelAndRunningRefresh()
{
    m_server->route(releasesPath(), TestReply::json("[]").delayed(200));
    QSignalSpy changed(m_updates.get(), &LauncherUpdates::catalogChanged);
    // Neither an unknown channel nor a different letter case starts anything, so no state entry is
    // created.
    m_updates->refresh("dev");
    m_updates->refresh("Release");
    QCOMPARE(changed.count(), 0);
    QVERIFY(m_updates->states().isEmpty());

    m_updates->refresh("release");
    m_updates->refresh("release");
    m_updates->refresh("rc");
    // The duplicate release refresh is dropped, but rc loads in parallel: two loading signals now,
    // two finishing signals later, and one request per channel.
    QCOMPARE(changed.count(), 2);
    QVERIFY(QTest::qWaitFor([&] { return changed.count() == 4; }, 10000));
    QCOMPARE(m_server->requestCount(releasesPath()), 2);
    QCOMPARE(m_updates->states(), QVariantMap({{"release", "ready"}, {"rc", "ready"}}));
}

// The server answers every page with the same non-empty array, so paging never meets an empty
// page. The test expects the updater to stop after 200 requests, report an error and create no
// catalog. The 40-second wait covers those 200 round trips.
void TestLauncherUpdates::feedThatIgnoresPagesEndsInError()
{
    m_server->route(releasesPath(),
                    TestReply::json(QJsonDocument(QJsonArray{release("v1.2.0")}).toJson()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Hollowmere release catalog: "));
    m_updates->refresh("release");
    QVERIFY(
        QTest::qWaitFor([&] { return m_updates->states().value("release") != "loading"; }, 40000));
    QCOMPARE(m_updates->states().value("release").toString(), QString("error"));
    QCOMPARE(m_server->requestCount(releasesPath()), 200);
    QVERIFY(!m_updates->catalogs().contains("release"));
}

void TestLauncherUpdates::releaseChannelFiltersAndOrders()
{
    // Starting from valid entries and breaking one field each isolates the rule being tested.
    QJsonObject draft = release("v1.8.0", false, 10);
    draft["draft"] = true;
    QJsonObject undated = release("v1.9.3", false, 10);
    undated.remove("published_at");
    // Kept: v1.2.0, v1.10.0 and the undated v1.9.3. Dropped: the draft, tags without the leading
    // v, two-part and four-part versions, suffixed tags, and entries flagged as prereleases. The
    // second page holds only malformed entries, which are skipped while paging continues.
    serveFeed({QJsonArray{release("v1.2.0", false, 10), release("v1.10.0", false, 10), undated,
                          draft, release("1.5.0", false, 10), release("v1.5", false, 10),
                          release("v1.5.0-beta1", false, 10), release("v1.5.0-rc", false, 10),
                          release("v1.6.0-rc1", false, 10), release("v1.7.0", true, 10),
                          release("v1.10.0.1", false, 10)},
               QJsonArray{QJsonObject{{"tag_name", 7}}, QJsonValue("not an object")}});
    QVERIFY(refreshAndWait("release"));
    // Numeric ordering puts 1.10.0 above 1.9.3, which plain string ordering would not.
    QCOMPARE(versions("release"), QStringList({"1.10.0", "1.9.3", "1.2.0"}));

    const QVariantMap entry = m_updates->catalogs().value("release").toList().at(0).toMap();
    // QVariantMap keeps keys sorted, so this compares the exact key set.
    QCOMPARE(entry.keys(), QStringList({"changelog", "date", "download", "size", "version"}));
    const QString repository = m_server->origin() + '/' + RemoteAddresses::releaseRepository();
    QCOMPARE(entry.value("changelog").toString(), repository + "/src/tag/v1.10.0/CHANGELOG.md");
    QCOMPARE(entry.value("download").toString(), m_server->origin() + downloadPathFor("v1.10.0"));
    QCOMPARE(entry.value("size").toLongLong(), 10);
    QCOMPARE(entry.value("date").toDateTime(),
             QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC));
    // A release without published_at is still listed, with an invalid date rather than being
    // dropped.
    const QVariantMap undatedEntry = m_updates->catalogs().value("release").toList().at(1).toMap();
    QVERIFY(!undatedEntry.value("date").toDateTime().isValid());
}

void TestLauncherUpdates::rcChannelFiltersAndOrders()
{
    // The rc feed mixes valid candidates with a final tag flagged as prerelease and an rc tag not
    // flagged as one; only the flagged -rcN tags should remain.
    serveFeed({QJsonArray{release("v1.5.0", false, 10)}},
              {QJsonArray{release("v1.3.0-rc1", true, 10), release("v1.3.0-rc10", true, 10),
                          release("v1.3.0-rc2", true, 10), release("v1.3.0-rc9", true, 10),
                          release("v1.3.0", true, 10), release("v1.4.0-rc1", false, 10)}});
    QVERIFY(refreshAndWait("release"));
    QCOMPARE(m_updates->latest(), QString("1.5.0"));
    QVERIFY(refreshAndWait("rc"));
    // Candidate numbers compare numerically, so rc10 comes before rc9 and rc2.
    QCOMPARE(versions("rc"), QStringList({"1.3.0-rc10", "1.3.0-rc9", "1.3.0-rc2", "1.3.0-rc1"}));
    // The last feed request was page 2 of the rc query, showing rc paging also stops at the first
    // empty page.
    QCOMPARE(m_server->requests(releasesPath()).last().query,
             QString("draft=false&pre-release=true&page=2&limit=50"));
    QCOMPARE(m_updates->catalogs().value("rc").toList().at(0).toMap().value("download").toString(),
             m_server->origin() + downloadPathFor("v1.3.0-rc10"));
    // Only the launcher's own channel decides what is newer.
    QCOMPARE(m_updates->latest(), QString("1.5.0"));
}

void TestLauncherUpdates::latestSkipsRunningVersionAndUndownloadable()
{
    // Same release, but its image URL points to another host; the updater is expected to blank
    // such a download.
    QJsonObject foreignUrl = release("v1.1.9", false, 10);
    // QJsonObject and QJsonArray hand out copies, so the asset is edited and written back level by
    // level.
    QJsonArray assets = foreignUrl["assets"].toArray();
    QJsonObject asset = assets.at(1).toObject();
    asset["browser_download_url"] = "https://elsewhere.invalid/" + fileNameFor("v1.1.9");
    assets[1] = asset;
    foreignUrl["assets"] = assets;

    // Only the running version and an older one: nothing is newer, so latest() is empty.
    serveFeed({QJsonArray{release("v1.1.1", false, 10), release("v1.1.0", false, 10)}});
    QVERIFY(refreshAndWait("release"));
    QVERIFY(m_updates->latest().isEmpty());

    // v1.2.0 has no image and v1.1.9 has a foreign image URL, so both are listed but not
    // downloadable. latest() skips them and picks 1.1.2.
    serveFeed({QJsonArray{release("v1.1.1", false, 10), release("v1.2.0"),
                          release("v1.1.2", false, 10), foreignUrl}});
    QVERIFY(refreshAndWait("release"));
    QCOMPARE(m_updates->latest(), QString("1.1.2"));
    // Catalog order is 1.2.0, 1.1.9, 1.1.2, 1.1.1, so index 0 is the entry without an image and
    // index 1 the one with the foreign URL.
    const QVariantMap withoutAsset = m_updates->catalogs().value("release").toList().at(0).toMap();
    QCOMPARE(withoutAsset.value("version").toString(), QString("1.2.0"));
    QVERIFY(withoutAsset.value("download").toString().isEmpty());
    QCOMPARE(withoutAsset.value("size").toLongLong(), 0);
    const QVariantMap foreign = m_updates->catalogs().value("release").toList().at(1).toMap();
    QCOMPARE(foreign.value("version").toString(), QString("1.1.9"));
    QVERIFY(foreign.value("download").toString().isEmpty());
}

void TestLauncherUpdates::latestFollowsApplicationVersion()
{
    serveFeed({QJsonArray{release("v1.3.0", false, 10), release("v1.2.0", false, 10)}});
    // latest() compares against the application version at refresh time; running 1.3.0 leaves
    // nothing newer.
    QCoreApplication::setApplicationVersion("1.3.0");
    QVERIFY(refreshAndWait("release"));
    QVERIFY(m_updates->latest().isEmpty());

    // A final release is newer than its own release candidates.
    QCoreApplication::setApplicationVersion("1.3.0-rc2");
    QVERIFY(refreshAndWait("release"));
    QCOMPARE(m_updates->latest(), QString("1.3.0"));
    // Restores the version the other tests expect.
    QCoreApplication::setApplicationVersion(kRunningVersion);
}

void TestLauncherUpdates::feedRedirects()
{
    const QByteArray page = QJsonDocument(QJsonArray{release("v1.2.0", false, 10)}).toJson();
    // The redirect keeps the query, so the moved endpoint still sees page numbers and page 2
    // answers [].
    m_server->route(releasesPath(), [](const TestRequest& request) {
        return TestReply::redirect("/moved/releases?" + request.query);
    });
    m_server->route("/moved/releases", [page](const TestRequest& request) {
        return TestReply::json(QUrlQuery(request.query).queryItemValue("page") == "1" ? page
                                                                                      : "[]");
    });
    QVERIFY(refreshAndWait("release"));
    QCOMPARE(m_updates->states().value("release").toString(), QString("ready"));
    QCOMPARE(versions("release"), QStringList({"1.2.0"}));

    TestServer other;
    other.route(releasesPath(), TestReply::json("[]"));
    // A redirect to another origin must be refused: the other server is never contacted, the state
    // becomes error and the earlier catalog stays.
    m_server->route(releasesPath(), TestReply::redirect(other.origin() + releasesPath()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Hollowmere release catalog: "));
    QVERIFY(refreshAndWait("release"));
    QCOMPARE(m_updates->states().value("release").toString(), QString("error"));
    QCOMPARE(other.requestCount(), 0);
    QCOMPARE(versions("release"), QStringList({"1.2.0"}));
}

// APPIMAGE names a symbolic link; the file behind the link is expected to be replaced while the
// link itself stays a link to it.
void TestLauncherUpdates::installReplacesImageThroughLink()
{
    prepareInstall("v1.2.0", TestReply::ok(m_image));
    const QString link = m_work->filePath("link.AppImage");
    QVERIFY(QFile::link(m_target, link));
    qputenv("APPIMAGE", QFile::encodeName(link));

    QSignalSpy changed(m_updates.get(), &LauncherUpdates::installationChanged);
    QSignalSpy progress(m_updates.get(), &LauncherUpdates::downloadProgressChanged);
    QSignalSpy failed(m_updates.get(), &LauncherUpdates::installationFailed);
    QList<double> fractions;
    QObject context;
    connect(m_updates.get(), &LauncherUpdates::downloadProgressChanged, &context,
            [&] { fractions.append(m_updates->downloadProgress()); });

    // Starting sets installing() and emits installationChanged once; the progress stays at -1
    // until the transfer reports a size.
    m_updates->install("release", "1.2.0");
    QCOMPARE(changed.count(), 1);
    QVERIFY(m_updates->installing());
    QCOMPARE(m_updates->downloadProgress(), -1.0);
    // A second request while installing is ignored: only one download request reaches the server.
    m_updates->install("release", "1.2.0");
    QVERIFY(QTest::qWaitFor([&] { return m_quits > 0; }, 20000));

    QCOMPARE(m_quits, 1);
    // No second installationChanged: after success the quit handler is called instead of leaving
    // the installing state.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(failed.count(), 0);
    QVERIFY(!fractions.isEmpty());
    QVERIFY(std::is_sorted(fractions.cbegin(), fractions.cend()));
    QCOMPARE(fractions.last(), 1.0);
    QCOMPARE(m_server->requestCount(downloadPathFor("v1.2.0")), 1);

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), m_target);
    QFile target(m_target);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QVERIFY(target.readAll() == m_image);
    QCOMPARE(mode(m_target), 0755);
    QVERIFY(tempIsEmpty());
    // Exactly the target and the link remain beside it, so no temporary file was left in the work
    // folder.
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::System).size(), 2);
}

void TestLauncherUpdates::installWithoutAppImageCreatesApplicationsFile_data()
{
    QTest::addColumn<bool>("inherited");
    QTest::newRow("no image") << false;
    // Started from a program that runs from an image: APPIMAGE names that program.
    QTest::newRow("another program's image") << true;
}

// With no APPIMAGE, or with APPDIR pointing away from the test's own folder so that APPIMAGE
// belongs to another program, the image is installed under HOME/Applications. The file APPIMAGE
// names stays untouched.
void TestLauncherUpdates::installWithoutAppImageCreatesApplicationsFile()
{
    QFETCH(bool, inherited);
    if (inherited)
        qputenv("APPDIR", QFile::encodeName(m_work->path()));
    else
        qunsetenv("APPIMAGE");
    const QString home = m_work->filePath("home");
    QVERIFY(QDir().mkpath(home));
    qputenv("HOME", QFile::encodeName(home));
    prepareInstall("v1.2.0", TestReply::ok(m_image));

    m_updates->install("release", "1.2.0");
    QVERIFY(QTest::qWaitFor([&] { return m_quits > 0; }, 20000));
    const QString installed = home + "/Applications/Hollowmere.AppImage";
    QFile file(installed);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == m_image);
    QCOMPARE(mode(installed), 0755);
    QVERIFY(tempIsEmpty());
    QCOMPARE(TestHelpers::readFile(m_target), QByteArray("the running image"));
}

void TestLauncherUpdates::installWithoutContentLength()
{
    // Chunked transfer sends no Content-Length, so no fraction can be computed mid-download.
    prepareInstall("v1.2.0", TestReply::ok(m_image).chunked());
    QList<double> fractions;
    QObject context;
    connect(m_updates.get(), &LauncherUpdates::downloadProgressChanged, &context,
            [&] { fractions.append(m_updates->downloadProgress()); });
    m_updates->install("release", "1.2.0");
    QVERIFY(QTest::qWaitFor([&] { return m_quits > 0; }, 20000));
    // Without a length only the transfer's closing report gives a fraction.
    QVERIFY(fractions.size() <= 1);
    QVERIFY(std::all_of(fractions.cbegin(), fractions.cend(), [](double f) { return f == 1.0; }));
    QFile target(m_target);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QVERIFY(target.readAll() == m_image);
}

void TestLauncherUpdates::failedDownloadLeavesTargetAlone_data()
{
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<bool>("overflow");
    const QByteArray image = knownImage(kImageSize);
    // One byte more than announced must fail while writing, which logs the extra warning that the
    // overflow column enables.
    QTest::newRow("one byte too many") << TestReply::ok(image + 'x') << true;
    QTest::newRow("one byte short") << TestReply::ok(image.chopped(1)) << false;
    QTest::newRow("closed one byte short")
        << TestReply::ok(image).closedAfter(image.size() - 1) << false;
    QTest::newRow("no length, one byte short")
        << TestReply::ok(image.chopped(1)).chunked() << false;
    QTest::newRow("server error") << TestReply::status(503, "busy") << false;
}

// Each row must end in exactly one installationFailed with a message, a start and an end
// installationChanged, reset progress, no quit, and an untouched 0600 target. Nothing may be left
// in TMPDIR.
void TestLauncherUpdates::failedDownloadLeavesTargetAlone()
{
    QFETCH(TestReply, reply);
    QFETCH(bool, overflow);
    prepareInstall("v1.2.0", reply);

    QSignalSpy changed(m_updates.get(), &LauncherUpdates::installationChanged);
    QSignalSpy failed(m_updates.get(), &LauncherUpdates::installationFailed);
    if (overflow)
        QTest::ignoreMessage(QtWarningMsg, "Hollowmere update: failed to write installer");
    // The logged failure names the expected download file.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Hollowmere update failed: \".*"
                                            "Hollowmere-1\\.2\\.0-x86_64\\.AppImage\" \""));
    m_updates->install("release", "1.2.0");
    QVERIFY(QTest::qWaitFor([&] { return failed.count() > 0; }, 20000));

    QCOMPARE(failed.count(), 1);
    // The player is told why.
    QVERIFY(!failed.at(0).at(0).toString().isEmpty());
    QCOMPARE(changed.count(), 2);
    QVERIFY(!m_updates->installing());
    QCOMPARE(m_updates->downloadProgress(), -1.0);
    QCOMPARE(m_quits, 0);
    QFile target(m_target);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("the running image"));
    QCOMPARE(mode(m_target), 0600);
    QVERIFY(tempIsEmpty());
}

void TestLauncherUpdates::cancelLeavesTargetAlone()
{
    // A throttled reply keeps the transfer running long enough to cancel it after some bytes
    // arrive.
    prepareInstall("v1.2.0", TestReply::ok(m_image).slow(64 * 1024, 20));
    QSignalSpy changed(m_updates.get(), &LauncherUpdates::installationChanged);
    QSignalSpy progress(m_updates.get(), &LauncherUpdates::downloadProgressChanged);
    QSignalSpy failed(m_updates.get(), &LauncherUpdates::installationFailed);

    m_updates->install("release", "1.2.0");
    QVERIFY(QTest::qWaitFor([&] { return m_updates->downloadProgress() > 0; }, 10000));
    // A partial download exists in TMPDIR before the cancel, so the later empty check proves it
    // was removed.
    QVERIFY(!tempIsEmpty());
    m_updates->cancelDownload();
    // The second cancel is a no-op: installationChanged stays at two.
    m_updates->cancelDownload();
    QCOMPARE(changed.count(), 2);
    QVERIFY(!m_updates->installing());
    QCOMPARE(m_updates->downloadProgress(), -1.0);
    // Gives a late finish or failure signal time to arrive; cancelling must produce neither.
    QTest::qWait(100);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(m_quits, 0);
    QVERIFY(tempIsEmpty());
    QFile target(m_target);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("the running image"));
}

void TestLauncherUpdates::failedReplacementLeavesTargetAlone_data()
{
    QTest::addColumn<QString>("appImage");
    QTest::newRow("missing file") << QStringLiteral("missing.AppImage");
    QTest::newRow("a folder") << QStringLiteral("folder.AppImage");
    // No temporary file fits beside a name of the longest allowed length.
    QTest::newRow("no room for a temporary beside it") << QString(255, QLatin1Char('x'));
}

void TestLauncherUpdates::failedReplacementLeavesTargetAlone()
{
    QFETCH(QString, appImage);
    const QString longName(255, QLatin1Char('x'));
    // The folder and the long-named copy exist in every row, so each row can check that neither
    // changed.
    QVERIFY(QDir().mkpath(m_work->filePath("folder.AppImage")));
    QVERIFY(QFile::copy(m_target, m_work->filePath(longName)));
    qputenv("APPIMAGE", QFile::encodeName(m_work->filePath(appImage)));
    prepareInstall("v1.2.0", TestReply::ok(m_image));

    QSignalSpy failed(m_updates.get(), &LauncherUpdates::installationFailed);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Hollowmere update failed: "));
    m_updates->install("release", "1.2.0");
    QVERIFY(QTest::qWaitFor([&] { return failed.count() > 0; }, 20000));
    QVERIFY(!failed.at(0).at(0).toString().isEmpty());
    QCOMPARE(m_quits, 0);
    QVERIFY(!m_updates->installing());
    QVERIFY(tempIsEmpty());
    QVERIFY(QDir(m_work->filePath("folder.AppImage")).isEmpty());
    // Exactly the two original files remain: nothing was created, renamed or removed beside the
    // target.
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
             QStringList({"Hollowmere.AppImage", longName}));
    QFile untouched(m_work->filePath(longName));
    QVERIFY(untouched.open(QIODevice::ReadOnly));
    QCOMPARE(untouched.readAll(), QByteArray("the running image"));
}

void TestLauncherUpdates::installRefusals()
{
    serveFeed({QJsonArray{release("v1.2.0"), release("v1.1.5", false, 10)}});
    QVERIFY(refreshAndWait("release"));
    QSignalSpy changed(m_updates.get(), &LauncherUpdates::installationChanged);
    QSignalSpy failed(m_updates.get(), &LauncherUpdates::installationFailed);

    // Each refusal fails synchronously, so the four failures are counted without waiting.
    m_updates->install("release", "1.2.0"); // listed without its image
    m_updates->install("release", "1.9.9"); // not listed
    m_updates->install("rc", "1.1.5");      // another channel's catalog
    // A trailing space is not trimmed: the version must match exactly.
    m_updates->install("release", "1.1.5 ");
    QCOMPARE(failed.count(), 4);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!m_updates->installing());
    // Every request the server saw was a feed request, so no refusal started a download.
    QCOMPARE(m_server->requestCount(), m_server->requestCount(releasesPath()));
    QVERIFY(tempIsEmpty());
}

void TestLauncherUpdates::destroyingDuringDownloadCleansUp()
{
    // The server stops sending after 300000 bytes, leaving the download open indefinitely.
    prepareInstall("v1.2.0", TestReply::ok(m_image).stalledAfter(300000));
    m_updates->install("release", "1.2.0");
    // Waits until the download request is actually in flight, then a little longer so a partial
    // file exists.
    QTRY_COMPARE(m_server->inFlight(), 1);
    QTest::qWait(100);
    // Destroying the updater mid-download must remove the partial file at once, since the next
    // check runs without waiting.
    m_updates.reset();
    QVERIFY(tempIsEmpty());
    // A quit arriving after destruction would still show up in m_quits within this pause.
    QTest::qWait(50);
    QCOMPARE(m_quits, 0);
    QFile target(m_target);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("the running image"));
}

void TestLauncherUpdates::downloadRedirects()
{
    const QString moved = "/moved/" + fileNameFor("v1.2.0");
    // A same-origin redirect is followed and the image is installed from the moved path.
    prepareInstall("v1.2.0", TestReply::redirect(moved));
    m_server->route(moved, TestReply::ok(m_image));
    m_updates->install("release", "1.2.0");
    QVERIFY(QTest::qWaitFor([&] { return m_quits > 0; }, 20000));
    QFile target(m_target);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QVERIFY(target.readAll() == m_image);

    TestServer other;
    other.route(moved, TestReply::ok(m_image));
    // The first install replaced the target, so it is recreated with the original text before the
    // second attempt.
    QVERIFY(target.remove());
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("the running image");
    target.close();
    // This time the redirect goes to another origin, which must be refused before any request
    // reaches it.
    m_server->route(downloadPathFor("v1.2.0"), TestReply::redirect(other.origin() + moved));
    QSignalSpy failed(m_updates.get(), &LauncherUpdates::installationFailed);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Hollowmere update failed: "));
    m_updates->install("release", "1.2.0");
    QVERIFY(QTest::qWaitFor([&] { return failed.count() > 0; }, 20000));
    QCOMPARE(other.requestCount(), 0);
    // Still one quit, from the first install; the refused one adds none.
    QCOMPARE(m_quits, 1);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("the running image"));
    QVERIFY(tempIsEmpty());
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestLauncherUpdates)
#include "tst_launcherupdates.moc"
