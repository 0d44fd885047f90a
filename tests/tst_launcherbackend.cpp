/*
 * Drives LauncherBackend through its public slots and a few of its members, one temporary home per
 * test: each test writes state files and game folders, starts a backend through the Started
 * fixture, then checks the messages it reports, the files it leaves and the signals it emits.
 * Before each test every network origin points at a closed loopback port, and cleanup resets them;
 * tests that need replies start a TestServer and point the origins at it. The helpers in the
 * anonymous namespace write and snapshot folder trees, make special files and scripted Java
 * runtimes, and write a fresh manifest cache. main can rerun this same executable as a child
 * through runCutOffChild, which cuts a chosen file flush off; the cut-off tests read that child's
 * exit code and output.
 */
#include "backendfixture.h"
#include "buildindex.h"
#include "buildswitcher.h"
#include "catalogrefresh.h"
#include "fifowatchdog.h"
#include "filesystemanswers.h"
#include "fulldisk.h"
#include "gamedirfixture.h"
#include "gamefolder.h"
#include "javainstaller.h"
#include "javaruntime.h"
#include "javaruntimeservice.h"
#include "javatools.h"
#include "launcherbackend.h"
#include "launcherpaths.h"
#include "localization.h"
#include "modloaderinstaller.h"
#include "modloaderversionservice.h"
#include "mountedfolders.h"
#include "msaauthservice.h"
#include "packledger.h"
#include "qmlprobe.h"
#include "regularfile.h"
#include "remoteaddresses.h"
#include "seasonalinstall.h"
#include "systempath.h"
#include "temphome.h"
#include "testhelpers.h"
#include "testserver.h"
#include "versioninstaller.h"
#include "ziparchive.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>

#include <grp.h>
#include <sys/stat.h>

using namespace BackendFixture;

namespace {

// Whether the free-space probe is asked by the check before a clear rather than by the
// restore on the worker thread.
bool onGuiThread()
{
    // True only on the thread that owns the application object. The space probes below answer by
    // it: the check made before a clear runs here and is told there is room, while the restore on
    // the worker thread is told there is not.
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}
using TestHelpers::firstArguments;
using TestHelpers::native;
using TestHelpers::readJson;
using TestHelpers::writeFile;

// A short local name for the shared file reader; many checks below compare whole byte arrays with
// it.
QByteArray readBytes(const QString& path)
{
    return TestHelpers::readFile(path);
}

// The id of an installed loader version that inherits the game version 1.20.1; it names both the
// version folder and the JSON file inside it, as the game's versions folder lays them out.
const QByteArray kFabricId = "fabric-loader-0.15.11-1.20.1";
// A loopback port nothing listens on.
const QString kNowhere = QStringLiteral("https://127.0.0.1:9");

// A QML object whose one property binds to the localized text of the common cancel button. Reading
// that property after a language change shows whether the interface's bindings follow the switch
// without being built again.
const char kLocProbe[] = R"(
import QtQml
import Hollowmere

QtObject {
    property string cancel: Loc.t.common.button.cancel
}
)";

// Entries below root: "path" is an empty file, "path/" a folder, "path=content" a file.
bool writeTree(const QString& root, const QByteArrayList& entries)
{
    // Each entry is split at its first '=', so content may hold further '=' signs. For example
    // "saves/A/level.dat=first world" writes the file root/saves/A/level.dat holding "first
    // world", and "mods/" makes the folder root/mods/.
    for (const QByteArray& entry : entries) {
        const qsizetype split = entry.indexOf('=');
        // An empty entry gives root + "/", which ends in '/' and so only makes root itself; the
        // "empty" row of onlyAGamesFolderBecomesTheGameFolder uses this.
        const QString path = root + '/' + QString::fromUtf8(split < 0 ? entry : entry.left(split));
        const bool written = path.endsWith('/')
                                 ? QDir().mkpath(path)
                                 : writeFile(path, split < 0 ? QByteArray() : entry.mid(split + 1));
        // Stops at the first entry that cannot be written, leaving the entries before it on disk;
        // callers wrap the call in QVERIFY.
        if (!written)
            return false;
    }
    // Reached only when every entry was written.
    return true;
}

// Every entry below dir, hidden ones included: a file by its bytes, a folder as "/".
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    // Keys are paths below dir, each starting with '/', for example "/saves/A/level.dat"; a folder
    // maps to "/", so an empty folder still counts. Two snapshots compare equal only when the same
    // entries hold the same bytes.
    QMap<QString, QByteArray> entries;
    // Hidden and system entries are included so the launcher's hidden mark and dot-files show.
    // FollowSymlinks is not given, so the iterator lists a link to a folder but does not descend
    // into it; tests that hold such a link drop its key before comparing.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cutting dir.size() characters keeps the leading '/' of each relative path.
        entries.insert(path.mid(dir.size()), it.fileInfo().isDir() ? "/" : readBytes(path));
    }
    return entries;
}

// Installs a version into the game folder from a server of the test's own, then removes
// it, as the player does in the versions dialog.
// Builds One and Two with gameDir as the game folder, One's files in it.
bool writeOneAndTwo(const TempHome& home, const QString& gameDir)
{
    // Settings name the game folder outright and English, so this start is no first start and
    // adopts nothing. No activeBuildId is written, so the first build, One, is the active one.
    // One's world and options go into the folder; Two has no files yet.
    return home.writeFile(
               "Hollowmere/settings.json",
               QJsonDocument(QJsonObject{{"language", "en"}, {"gameDir", gameDir}}).toJson()) &&
           home.writeFile("Hollowmere/customBuilds.json",
                          R"([{"id": 1, "name": "One"}, {"id": 2, "name": "Two"}])") &&
           writeTree(gameDir, {"saves/A/level.dat=first world", "options.txt=first"});
}

// Picks the build and lets its switch end.
void pickBuild(Started& started, int index)
{
    // Starts the switch to the build at index; the backend reports it at once through switching().
    started.backend->setActiveBuildIndex(index);
    // Lets events queued by the pick run before the poll.
    QTest::qWait(100);
    // Waits up to 20 s for the worker to finish. A failure returns from this void helper only; the
    // calling test goes on unless it checks QTest::currentTestFailed().
    QTRY_VERIFY_WITH_TIMEOUT(!started.backend->switching(), 20000);
}

// Installs a version into the game folder from a server of the test's own, then removes it, as the
// player does in the versions dialog. The manifest lists one release whose file names a main
// class, no libraries and a client download, so three routes answer every request the install
// makes. The QVERIFY checks here return from this helper only, so its caller checks
// QTest::currentTestFailed() after it.
void installAndRemoveVersion(LauncherBackend& backend, const QString& gameDir)
{
    const QString id = QStringLiteral("1.20.4");
    TestServer server;
    // Points every service at this server; cleanup() resets the origins after the test.
    RemoteAddresses::setAllOriginsForTesting(server.origin());
    const QJsonObject entry{
        {"id", id}, {"type", "release"}, {"url", server.url("/v.json").toString()}};
    server.route(
        "/mc/game/version_manifest_v2.json",
        TestReply::json(QJsonDocument(QJsonObject{{"versions", QJsonArray{entry}}}).toJson()));
    const QJsonObject client{{"url", server.url("/client.jar").toString()}};
    server.route(
        "/v.json",
        TestReply::json(QJsonDocument(QJsonObject{{"id", id},
                                                  {"type", "release"},
                                                  {"mainClass", "Main"},
                                                  {"libraries", QJsonArray()},
                                                  {"downloads", QJsonObject{{"client", client}}}})
                            .toJson()));
    server.route("/client.jar", TestReply::ok("client"));
    // Installs into the folder the backend resolves as the game folder, which the caller set
    // beforehand.
    backend.installVersion(id);
    QTRY_VERIFY(!backend.downloading());
    QVERIFY(backend.isVersionInstalled(id));
    // The first install into the folder leaves the launcher's mark there, so a version the player
    // removes later still leaves the folder known as a game's.
    QVERIFY(QFileInfo::exists(gameDir + "/.hollowmere-game-folder"));
    backend.removeVersion(id);
    // The removal takes the version's files but not the mark; the caller sees only the mark and
    // the versions folder left.
    QVERIFY(!backend.isVersionInstalled(id));
}

// Fifo: a named pipe, whose open waits for a writer. Device: a link to /dev/zero, whose reads
// never end. Oversized: a sparse regular file of kOversized bytes.
enum class SpecialKind { Fifo, Device, Oversized };
// Who reads a file of the data directory: the start, with a warning or without one, or a
// reader the interface calls on later.
enum class StateReader { Warning, Start, Cache, Runtime, Season };

// Past the bound of every file the launcher reads from its data directory; sparse.
constexpr qint64 kOversized = qint64(64) * 1024 * 1024;

// Returns false when the entry cannot be made; the caller checks it with QVERIFY.
bool makeSpecial(const QString& path, SpecialKind kind)
{
    switch (kind) {
    case SpecialKind::Fifo:
        // Mode 0600 keeps the pipe to its owner; the call fails if anything already stands at
        // path.
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case SpecialKind::Device:
        // A symbolic link rather than a device node, which needs no special rights; lstat in
        // kindOf sees the link itself.
        return QFile::link(QStringLiteral("/dev/zero"), path);
    case SpecialKind::Oversized: {
        QFile file(path);
        // Resizing an empty file leaves a hole, so 64 MiB are claimed without being written.
        return file.open(QIODevice::WriteOnly) && file.resize(kOversized);
    }
    }
    return false;
}

// What stands at path, told apart as far as the cases above need.
QString kindOf(const QString& path)
{
    // lstat does not follow links, so a link is reported by its target and never as the device it
    // names. Example: the Oversized file reads "file of 67108864". Tests compare the result before
    // and after a start to show the launcher neither replaced the entry nor wrote through it.
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("nothing");
    // A link keeps its target in the text, so a link replaced by one to another place fails the
    // comparison.
    if (S_ISLNK(status.st_mode))
        return "link to " + QFileInfo(path).symLinkTarget();
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("fifo");
    // Any other kind, folders included, is told apart only by its size.
    return "file of " + QString::number(status.st_size);
}

// The state files, each with the brackets of its valid empty content; the legacy builds
// file too when asked.
void addOverLargeStateFileRows(bool withLegacy)
{
    // Each row gives the state file's name and the two characters of its valid empty content,
    // which onePastTheBound pads.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("brackets");
    QTest::newRow("settings.json") << "settings.json" << QByteArray("{}");
    QTest::newRow("profiles.json") << "profiles.json" << QByteArray("[]");
    QTest::newRow("customBuilds.json") << "customBuilds.json" << QByteArray("[]");
    // The legacy builds file is read only at start, so only the test of setting aside at start
    // asks for it.
    if (withLegacy)
        QTest::newRow("versions.json") << "versions.json" << QByteArray("[]");
}

// A valid state file one byte past the bound of what is read.
QByteArray onePastTheBound(const QByteArray& brackets)
{
    // The result is brackets[0], kDocumentLimit - 1 spaces, then brackets[1]: kDocumentLimit + 1
    // bytes in all, for example "{" followed by the spaces and "}". It is valid JSON, so only its
    // size can make the file unreadable.
    return brackets.left(1) + QByteArray(RegularFile::kDocumentLimit - 1, ' ') + brackets.right(1);
}

// The English line the start reports for a damaged state file, with native separators and the name
// of the ".bak" copy beside it.
QString corruptLine(const QString& path, const QString& reason)
{
    return QStringLiteral("File %1 is corrupted (%2). A copy was saved as %3 and the file was "
                          "created anew.")
        .arg(native(path), reason, native(path + QStringLiteral(".bak")));
}

// A managed runtime whose java runs the real one and notes each run in the runtime's
// folder.
bool installRuntime(const QString& id, qint64 size = 0)
{
    // The runtime's folder comes from the store, so the script lands where the backend looks for
    // managed runtimes.
    const QString dir = JavaRuntimeStore::dirFor(id);
    const QString java = dir + "/bin/java";
    // Each run appends the line "run" to the file "runs" in the runtime's folder, then hands every
    // argument on to the real Java with exec, so the version the probe reads is the real one.
    const QByteArray script = "#!/bin/sh\necho run >> '" + dir.toUtf8() + "/runs'\nexec '" +
                              JavaTools::javaExecutable().toUtf8() + "' \"$@\"\n";
    // Short-circuits: the metadata is written only when the script exists and is executable by its
    // owner. The metadata gives the runtime major version 17 and the size passed in, 0 by default.
    return writeFile(java, script) &&
           QFile::setPermissions(java, QFile::permissions(java) | QFileDevice::ExeOwner) &&
           JavaRuntimeStore::writeMeta({id, "jdk", 17, "17.0.9", java, size});
}

int runsOf(const QString& runtimeId)
{
    // One line per run of the script, so the count is the number of runs.
    return int(readBytes(JavaRuntimeStore::dirFor(runtimeId) + "/runs").count('\n'));
}

// The versions, newest first, that a manifest cache fetched just now lists.
bool writeFreshManifest(const TempHome& home, const QStringList& releases)
{
    // Each release is one day older than the one before it, the first one day before now: {"1.21",
    // "1.20.4"} gives 1.21 a day old and 1.20.4 two days old. Every address points at the closed
    // loopback port, so nothing can be downloaded from it.
    QJsonArray versions;
    QDateTime released = QDateTime::currentDateTimeUtc();
    for (const QString& id : releases) {
        released = released.addDays(-1);
        versions.append(QJsonObject{{"id", id},
                                    {"type", "release"},
                                    {"url", "https://127.0.0.1:9/" + id + ".json"},
                                    {"releaseTime", released.toString(Qt::ISODate)}});
    }
    // The fetch time is now, so the cache is as fresh as a cache can be.
    const QJsonObject cache{{"fetchedAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                            {"versions", versions}};
    return home.writeFile("Hollowmere/cache/version_manifest.json", QJsonDocument(cache).toJson());
}

// The "id" of each catalog row in order, so a test compares a catalog's order and content in one
// QCOMPARE.
QStringList rowIds(const QVariantList& rows)
{
    QStringList ids;
    for (const QVariant& row : rows)
        ids.append(row.toMap().value("id").toString());
    return ids;
}

// Runs a switch to the second build or the removal of the first, active one (the first
// argument after kCutOffChild) in this process, a backend started on HOLLOWMERE_HOME, with
// the file flush of the second argument cut off by the errno value of the third (0: the
// process ends there, as by a kill); prints how many flushes it saw.
const char* const kCutOffChild = "--cut-off-child";

// argv[1] is kCutOffChild, argv[2] the operation ("start", "switch", or anything else for the
// removal of build 0), argv[3] the number of the flush cut off and argv[4] the errno it fails
// with. Exit code 2 means bad arguments or no localization, 3 a switch that did not end within 20
// s; otherwise the flush count is printed and 0 returned.
int runCutOffChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The child starts backends that may fetch; it is held to the closed port as init() holds the
    // tests.
    RemoteAddresses::setAllOriginsForTesting(kNowhere);
    // Fewer than five arguments cannot name both the flush and the errno.
    if (argc < 5 || !Localization::instance()->load())
        return 2;
    // "start" cuts the start itself off.
    const bool start = QByteArray(argv[2]) == "start";
    // The first number is the flush to cut off and the second the errno, 0 meaning the process
    // ends at that flush.
    const auto cutOff = [&] {
        FileSystemAnswers::cutOffFileFlush(QByteArray(argv[3]).toInt(),
                                           QByteArray(argv[4]).toInt());
    };
    // For "start" the cut-off is armed before the backend exists, so the flushes of the start
    // itself, the adoption of a played folder among them, are counted.
    if (start)
        cutOff();
    LauncherBackend backend;
    // A start may begin a switch of its own, for example to finish an unfinished one; this lets it
    // show before the wait.
    QTest::qWait(100);
    if (!QTest::qWaitFor([&] { return !backend.switching(); }, 20000))
        return 3;
    if (!start) {
        // Armed only after the start has settled, so the count covers the operation alone.
        cutOff();
        if (QByteArray(argv[2]) == "switch")
            backend.setActiveBuildIndex(1);
        else
            backend.removeCustomBuild(0);
    }
    QTest::qWait(100);
    if (!QTest::qWaitFor([&] { return !backend.switching(); }, 20000))
        return 3;
    // Reached only when the cut flush never came or failed without ending the process. The parent
    // reads "flushes N" to learn whether flush number step was reached.
    std::printf("flushes %d\n", FileSystemAnswers::fileFlushesCounted());
    return 0;
}

} // namespace

// Lets TestReply values travel through QTest data columns and be fetched with QFETCH.
Q_DECLARE_METATYPE(TestReply)

// Stands in for the desktop: records the addresses it is asked to open.
class DesktopStandIn : public QObject {
    Q_OBJECT

public:
    // Every "file" address passed to QDesktopServices::openUrl now reaches open() instead of the
    // desktop, so opening folders opens no window.
    DesktopStandIn() { QDesktopServices::setUrlHandler("file", this, "open"); }
    // Unregisters so no later test calls into a destroyed object.
    ~DesktopStandIn() override { QDesktopServices::unsetUrlHandler("file"); }

    // The addresses asked for, in order.
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// Each private slot is one test that QTest runs in order, calling init() before it and cleanup()
// after it; a slot ending in "_data" supplies the rows of the slot named without it.
class TestLauncherBackend : public QObject {
    Q_OBJECT

private:
    // Reads the backend's profile list directly, so tests can see fields that profileAt leaves
    // out, such as tokens and ids.
    static const QList<LauncherBackend::Profile>& profiles(const LauncherBackend& backend)
    {
        return backend.m_profiles;
    }

    using Operation = LauncherBackend::Operation;
    using Profile = LauncherBackend::Profile;

    // A home kept for the whole run, its settings naming English, written before the localization
    // loads in initTestCase.
    TempHome m_catalogHome;
    // Tools built once for every test: prepareHome, installFakeGame and installAgent use them, and
    // a failed build stops the run in initTestCase.
    LaunchTools m_tools;

private slots:
    void initTestCase()
    {
        // Written first, so the localization loaded next reads this home's settings.
        QVERIFY(m_catalogHome.writeFile(QStringLiteral("Hollowmere/settings.json"),
                                        R"({"language":"en"})"));
        QVERIFY(Localization::instance()->load());
        QString error;
        // The error text of a failed build becomes the failure message.
        QVERIFY2(m_tools.compile(&error), qPrintable(error));
    }

    // A build given a game version starts installing it: nothing may leave the machine.
    void init() { RemoteAddresses::setAllOriginsForTesting(kNowhere); }
    // Leaves no test's origins to the next one.
    void cleanup() { RemoteAddresses::resetForTesting(); }

    void firstRunWritesTheThreeFiles()
    {
        // A home with no data folder: the start writes its files without one message.
        TempHome home;
        Started started;
        QVERIFY(started.constructedSilently);
        QCOMPARE(started.messages(), QStringList());

        const QString dir = home.dataDir();
        // Only files are listed, so the subfolders made at start do not count; the three files and
        // nothing else.
        QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name),
                 (QStringList{"customBuilds.json", "profiles.json", "settings.json"}));
        QCOMPARE(readJson(dir + "/profiles.json"), QJsonDocument(QJsonArray()));
        QCOMPARE(readJson(dir + "/customBuilds.json"), QJsonDocument(QJsonArray()));
        // Every default the first start writes; comparing the whole object fails on any key added
        // or missing.
        const QJsonObject defaults{
            {"gameDir", ""},
            {"javaPath", ""},
            {"javaRuntime", ""},
            {"minMemoryMb", 512},
            {"maxMemoryMb", 4096},
            {"jvmArgs", ""},
            {"windowWidth", 0},
            {"windowHeight", 0},
            {"fullscreen", false},
            {"language", "system"},
            {"activeBuildId", 0},
            {"seasonalBaseUrl", RemoteAddresses::origin(RemoteAddresses::Service::SeasonalCatalog)},
        };
        // The seasonal catalog's default is the service origin in effect, which init() made the
        // closed port.
        QCOMPARE(readJson(dir + "/settings.json").object(), defaults);
        // Indented with four spaces, keys in order.
        QVERIFY(readBytes(dir + "/settings.json").startsWith("{\n    \"activeBuildId\": 0,\n"));
        // The profiles file holds passwords and tokens, so only its owner may read it.
        QVERIFY(ownerOnly(dir + "/profiles.json"));
        // Every folder the launcher keeps its data in exists after the first start.
        for (const char* sub : {"runtime", "cache", "cache/loaders", "builds", "java"})
            QVERIFY2(QFileInfo(dir + "/" + sub).isDir(), sub);
    }

    void brokenFilesAreSetAsideInOneMessage()
    {
        TempHome home;
        // Cut off inside a value: not valid JSON.
        QVERIFY(home.writeFile("Hollowmere/settings.json", "{\"language\": "));
        // Valid JSON, but an object where a list of profiles belongs.
        QVERIFY(home.writeFile("Hollowmere/profiles.json", R"({"name": "not a list"})"));
        // A stale copy under the ".bak" name, which setting the damaged file aside must replace.
        QVERIFY(home.writeFile("Hollowmere/profiles.json.bak", "an older copy"));
        // The damaged file is readable by others; its copy and its replacement must still be
        // owner-only.
        QVERIFY(QFile::setPermissions(home.dataDir() + "/profiles.json",
                                      QFile::permissions(home.dataDir() + "/profiles.json") |
                                          QFileDevice::ReadOther));
        Started started;

        QVERIFY(started.constructedSilently);
        // Both damaged files in one message, a line each, settings first.
        QCOMPARE(started.errors.size(), 1);
        const QStringList lines = started.messages().constFirst().split('\n');
        QCOMPARE(lines.size(), 2);
        const QString settings = home.dataDir() + "/settings.json";
        const QString profiles = home.dataDir() + "/profiles.json";
        // The reason for the settings file comes from the JSON parser, so only the text around it
        // is compared.
        QVERIFY2(
            lines.at(0).startsWith(QStringLiteral("File %1 is corrupted (").arg(native(settings))),
            qPrintable(lines.at(0)));
        QVERIFY(lines.at(0).endsWith(
            QStringLiteral("A copy was saved as %1 and the file was created anew.")
                .arg(native(settings + ".bak"))));
        // For a file that parses, the reason is the launcher's own.
        QCOMPARE(lines.at(1), corruptLine(profiles, "an array of entries was expected"));

        // Each copy holds the damaged bytes exactly, the older copy gone.
        QCOMPARE(readBytes(settings + ".bak"), QByteArray("{\"language\": "));
        QCOMPARE(readBytes(profiles + ".bak"), QByteArray(R"({"name": "not a list"})"));
        QVERIFY(ownerOnly(profiles + ".bak"));
        QCOMPARE(readJson(profiles), QJsonDocument(QJsonArray()));
        QVERIFY(ownerOnly(profiles));
        // The new settings file holds the defaults, "system" among them.
        QCOMPARE(readJson(settings).object().value("language").toString(),
                 QStringLiteral("system"));

        // No second report arrives later from queued work.
        QTest::qWait(50);
        QCOMPARE(started.errors.size(), 1);
    }

    // Writes while the constructor runs reach the interface with the other
    // start-up warnings.
    void writeFailureDuringStartIsAWarning()
    {
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/profiles.json", "{broken"));
        // A legacy builds file the start converts, which needs a write to customBuilds.json.
        QVERIFY(home.writeFile("Hollowmere/versions.json", R"([{"id": 1, "name": "A"}])"));
        const QString buildsFile = home.dataDir() + "/customBuilds.json";
        // customBuilds.json is a link to a place that cannot be written, so that conversion's save
        // fails during the constructor.
        QVERIFY(QFile::link(blockedPath(home, "customBuilds.json"), buildsFile));
        Started started;

        // The save failure and the damaged profiles file share one warning, the save line first.
        QCOMPARE(started.errors.size(), 1);
        const QStringList lines = started.messages().constFirst().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(
            lines.at(0).startsWith(QStringLiteral("Could not save %1: ").arg(native(buildsFile))),
            qPrintable(lines.at(0)));
        QVERIFY(lines.at(1).startsWith(
            QStringLiteral("File %1 is corrupted").arg(native(home.dataDir() + "/profiles.json"))));
        // The legacy builds stay for the next start.
        QCOMPARE(readJson(home.dataDir() + "/versions.json").array().size(), 1);
    }

    void unusableDataDirectoryIsReportedOnce()
    {
        TempHome home;
        const QString container = blockedPath(home, "home");
        // The data folder would be made below a path that cannot hold one.
        qputenv("HOLLOWMERE_HOME", container.toLocal8Bit());
        Started started;
        // One message, naming the folder that could not be made.
        QCOMPARE(started.messages(),
                 QStringList{QStringLiteral("Could not create the launcher folder: could not "
                                            "create %1")
                                 .arg(native(container + "/Hollowmere"))});
    }

    void updateSettingsSwitchesTheLanguage()
    {
        TempHome home;
        Started started;
        LauncherBackend& backend = *started.backend;
        // The probe's binding needs an engine of its own; the backend's language change must reach
        // it.
        QQmlEngine engine;
        QString error;
        const std::unique_ptr<QObject> probe = QmlProbe::create(engine, kLocProbe, &error);
        QVERIFY2(probe, qPrintable(error));
        // The probe starts in English, as loaded in initTestCase.
        QCOMPARE(probe->property("cancel").toString(), QStringLiteral("Cancel"));
        QSignalSpy languageChanged(Localization::instance(), &Localization::languageChanged);
        // The language is stored before anyone hears of the change.
        QString storedWhenNotified;
        // Reads the file from inside the slot, so the stored value is the one present when the
        // signal is emitted.
        connect(&backend, &LauncherBackend::settingsChanged, this, [&] {
            storedWhenNotified =
                readJson(home.dataDir() + "/settings.json").object().value("language").toString();
        });

        backend.updateSettings({{"language", "ru"}});
        // Stored before settingsChanged was emitted.
        QCOMPARE(storedWhenNotified, QStringLiteral("ru"));
        // The QML binding followed the switch at once.
        QCOMPARE(probe->property("cancel").toString(), QStringLiteral("Отмена"));
        // The same language again, beside another key: no second languageChanged.
        backend.updateSettings({{"jvmArgs", "-Xss2M"}, {"language", "ru"}});
        QCOMPARE(languageChanged.size(), 1);

        backend.updateSettings({{"language", "en"}});
        QCOMPARE(languageChanged.size(), 2);
        QCOMPARE(probe->property("cancel").toString(), QStringLiteral("Cancel"));
        // No language change reports anything.
        QCOMPARE(started.errors.size(), 0);
    }

    // The game folder and the Java path the player types name one place from then on,
    // whatever the working directory of a later start: they are stored whole. "~/" is the
    // player's home folder.
    // "{HOME}" stands for the player's home, "{CWD}" for the working directory at saving.
    void pathSettingNamesOnePlace_data()
    {
        // Each row: the key, what the player types, and what is stored. Example: "
        // games/./mc/../mc-rel " is trimmed, its "." and ".." steps folded away and the working
        // directory put in front, giving "{CWD}/games/mc-rel". "~mc" has no slash after the tilde,
        // so it is a plain relative name.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("relative") << "gameDir"
                                  << "mc-rel"
                                  << "{CWD}/mc-rel";
        QTest::newRow("relative, with steps") << "gameDir"
                                              << " games/./mc/../mc-rel "
                                              << "{CWD}/games/mc-rel";
        QTest::newRow("in the home folder") << "gameDir"
                                            << "~/Games/mc"
                                            << "{HOME}/Games/mc";
        QTest::newRow("a name beginning with ~") << "gameDir"
                                                 << "~mc"
                                                 << "{CWD}/~mc";
        QTest::newRow("absolute") << "gameDir"
                                  << "{HOME}/Games/mc"
                                  << "{HOME}/Games/mc";
        QTest::newRow("blank: the default") << "gameDir"
                                            << "  "
                                            << "";
        QTest::newRow("Java in the home folder") << "javaPath"
                                                 << "~/jdk/bin/java"
                                                 << "{HOME}/jdk/bin/java";
        QTest::newRow("Java, relative") << "javaPath"
                                        << "jdk/bin/java"
                                        << "{CWD}/jdk/bin/java";
        QTest::newRow("Java, absolute") << "javaPath"
                                        << "/usr/lib/jvm/bin/java"
                                        << "/usr/lib/jvm/bin/java";
        QTest::newRow("Java, blank: looked for") << "javaPath"
                                                 << " "
                                                 << "";
    }

    void pathSettingNamesOnePlace()
    {
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        TempHome home;
        // Three folders: the home, the working directory while saving, and another working
        // directory for later reads.
        const QString player = home.path() + "/player";
        const QString menu = home.path() + "/menu";
        const QString terminal = home.path() + "/terminal";
        QVERIFY(QDir().mkpath(player) && QDir().mkpath(menu) && QDir().mkpath(terminal));
        const auto spelled = [&](QString text) {
            // Expands both placeholders of a row into the real folders.
            return text.replace("{HOME}", player).replace("{CWD}", menu);
        };
        const bool gameDir = key == "gameDir";
        // Only a game-folder row with a stored value moves the game folder; the rest keep the
        // default.
        const QString expectedGameDir =
            !gameDir || stored.isEmpty() ? LauncherPaths::defaultMinecraftDir() : spelled(stored);
        const QByteArray previousHome = qgetenv("HOME");
        qputenv("HOME", player.toUtf8());
        const QString previousCwd = QDir::currentPath();
        // Puts HOME and the working directory back even when a QCOMPARE returns early.
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", previousHome);
            QDir::setCurrent(previousCwd);
        });
        // Relative paths typed now are read against this folder.
        QVERIFY(QDir::setCurrent(menu));
        auto resolved = [](const LauncherBackend& backend) {
            return backend.settings().value("resolvedGameDir").toString();
        };
        {
            Started started;
            // The typed value is saved as the player's form would send it.
            started.backend->updateSettings({{key, spelled(typed)}});
            QCOMPARE(resolved(*started.backend), native(expectedGameDir));
            QCOMPARE(started.backend->settings().value(key).toString(), spelled(stored));
            // A later change of the working directory changes nothing: the stored path is
            // absolute.
            QVERIFY(QDir::setCurrent(terminal));
            QCOMPARE(resolved(*started.backend), native(expectedGameDir));
        }
        // The first backend is gone at the end of its block; this start reads only the file.
        Started restarted;
        QCOMPARE(resolved(*restarted.backend), native(expectedGameDir));
        QCOMPARE(restarted.backend->settings().value(key).toString(), spelled(stored));
        // The file holds the whole path, not what was typed.
        QCOMPARE(readJson(home.dataDir() + "/settings.json")[key].toString(), spelled(stored));
        QCOMPARE(restarted.messages(), QStringList());
    }

    // An earlier version read a stored path from the working directory, "~/" included, and
    // the settings dialog sends every field with each Save: saving another setting keeps
    // the game folder and the Java it names where they are, and stores them whole.
    void savingOtherSettingsKeepsEarlierPathsInPlace()
    {
        TempHome home;
        // Where the earlier version ran, and where this one starts later.
        const QString menu = home.path() + "/menu";
        const QString terminal = home.path() + "/terminal";
        QVERIFY(QDir().mkpath(menu + "/jdk/bin") && QDir().mkpath(terminal));
        QVERIFY(QFile::link(JavaTools::javaExecutable(), menu + "/jdk/bin/java"));
        // The stored settings hold a home-relative game folder and a relative Java path, as the
        // earlier version saved them.
        QVERIFY(m_tools.prepareHome(home, {QJsonObject{{"id", 1}, {"name", "Nick"}}},
                                    {fakeBuild(1, "One")},
                                    {{"gameDir", "~/games"}, {"javaPath", "jdk/bin/java"}}));
        // What the earlier version made of "~/games" with the working directory at menu: "~" was a
        // plain folder name there.
        const QString earlierGameDir = menu + "/~/games";
        // The game is installed where the earlier version put it, so the installed versions show
        // where that folder still is.
        QVERIFY(m_tools.installFakeGame(earlierGameDir, kFakeVersion));
        const QByteArray previousHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path() + "/player"));
        const QString previousCwd = QDir::currentPath();
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", previousHome);
            QDir::setCurrent(previousCwd);
        });
        // Where the earlier version ran; the start reads the stored paths as it did.
        QVERIFY(QDir::setCurrent(menu));
        Started started;
        LauncherBackend& backend = *started.backend;
        QCOMPARE(backend.installedVersions(), QStringList{kFakeVersion});

        // The form sends back the same two texts with another setting.
        backend.updateSettings(
            {{"gameDir", "~/games"}, {"javaPath", "jdk/bin/java"}, {"maxMemoryMb", 1024}});
        // "~/games" stays where it was found, now stored as an absolute path, not moved to the
        // home folder.
        QCOMPARE(backend.settings().value("gameDir").toString(), earlierGameDir);
        QCOMPARE(backend.settings().value("javaPath").toString(), menu + "/jdk/bin/java");
        // From another working directory the same folder and the same Java are still found.
        QVERIFY(QDir::setCurrent(terminal));
        QCOMPARE(backend.installedVersions(), QStringList{kFakeVersion});
        LaunchSpies spies(backend);
        backend.launchGame(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        // The game closed by itself: the second argument is false, where a stop through stopGame
        // gives true.
        QCOMPARE(spies.finished.constFirst(),
                 (QVariantList{0, false, Loc::text("game.status.closed")}));
        QCOMPARE(started.messages(), QStringList());
    }

    // "{HOME}" in values stands for the temporary home; the default game directory is
    // {HOME}/.minecraft.
    void updateSettingsStoresAndAnnounces_data()
    {
        // Each row: the values saved, the resolved game folder below the temporary home, and
        // whether the folder changed.
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("resolvedGameDir");
        QTest::addColumn<bool>("newGameDir");

        QTest::newRow("same language") << QVariantMap{{"language", "en"}} << "/.minecraft" << false;
        QTest::newRow("unknown key")
            << QVariantMap{{"shaderQuality", "high"}, {"zoom", 3}} << "/.minecraft" << false;
        QTest::newRow("blank game dir")
            << QVariantMap{{"gameDir", "   "}} << "/.minecraft" << false;
        // Spaces trimmed, the default folder spelled out is no change of folder.
        QTest::newRow("default dir spelled out")
            << QVariantMap{{"gameDir", " {HOME}/.minecraft "}} << "/.minecraft" << false;
        // A real change of folder, beside another setting.
        QTest::newRow("new game dir")
            << QVariantMap{{"gameDir", "{HOME}/other"}, {"maxMemoryMb", 2048}} << "/other" << true;
    }

    void updateSettingsStoresAndAnnounces()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QString, resolvedGameDir);
        QFETCH(bool, newGameDir);
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"language": "en"})"));
        // Only text values hold placeholders; numbers pass unchanged.
        for (QVariant& value : values) {
            if (value.typeId() == QMetaType::QString)
                value = value.toString().replace("{HOME}", home.path());
        }
        Started started;
        LauncherBackend& backend = *started.backend;
        QSignalSpy settingsChanged(&backend, &LauncherBackend::settingsChanged);
        QSignalSpy installedChanged(&backend, &LauncherBackend::installedVersionsChanged);
        QSignalSpy catalogChanged(&backend, &LauncherBackend::versionCatalogChanged);

        // One save emits settingsChanged once, whatever it holds.
        backend.updateSettings(values);
        QCOMPARE(settingsChanged.size(), 1);
        // The installed versions and the catalog are announced again only when the resolved game
        // folder changes.
        QCOMPARE(installedChanged.size(), int(newGameDir));
        QCOMPARE(catalogChanged.size(), int(newGameDir));
        const QVariantMap settings = backend.settings();
        QCOMPARE(settings.value("resolvedGameDir").toString(),
                 native(home.path() + resolvedGameDir));
        const QJsonObject saved = readJson(home.dataDir() + "/settings.json").object();
        // Every key saved, unknown ones included, is kept in memory and in the file.
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // Texts are stored trimmed.
            const QVariant stored = it.value().typeId() == QMetaType::QString
                                        ? QVariant(it.value().toString().trimmed())
                                        : it.value();
            QCOMPARE(settings.value(it.key()), stored);
            // Compared as text, since a JSON number comes back as a double.
            QCOMPARE(saved.value(it.key()).toVariant().toString(), stored.toString());
        }
        // The resolved folder is worked out on each start, never stored.
        QVERIFY(!saved.contains("resolvedGameDir"));
        // The language from the file before the save is kept.
        QCOMPARE(saved.value("language").toString(), QStringLiteral("en"));
        QCOMPARE(started.errors.size(), 0);
    }

    // A minimum memory above the maximum, which Java refuses to start the game with, is
    // refused at saving, the pair stored before kept, and by Play where it reaches the
    // launcher another way (an edited settings file). Stored: 1024 and 2048 MB; saved:
    // empty for Play.
    void memoryJavaRefusesIsRefused_data()
    {
        // Each row: the values saved (empty for Play) and the minimum and maximum named in the
        // refusal.
        QTest::addColumn<QVariantMap>("saved");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::newRow("both saved")
            << QVariantMap{{"minMemoryMb", 8192}, {"maxMemoryMb", 1024}, {"jvmArgs", "-Dx=y"}}
            << 8192 << 1024;
        // Only the minimum is saved: checked against the stored maximum, 2048, it is refused.
        QTest::newRow("minimum above the stored maximum")
            << QVariantMap{{"minMemoryMb", 4096}, {"jvmArgs", "-Dx=y"}} << 4096 << 2048;
        QTest::newRow("edited file, Play") << QVariantMap() << 8192 << 1024;
    }

    void memoryJavaRefusesIsRefused()
    {
        QFETCH(QVariantMap, saved);
        QFETCH(int, min);
        QFETCH(int, max);
        TempHome home;
        const bool play = saved.isEmpty();
        // The Play row stores the refused pair directly, as an edited file would; the others store
        // 1024 and 2048.
        QVERIFY(m_tools.prepareHome(
            home, {QJsonObject{{"id", 1}, {"name", "Nick"}}}, {fakeBuild(1, "One")},
            {{"minMemoryMb", play ? min : 1024}, {"maxMemoryMb", play ? max : 2048}}));
        Started started;
        LauncherBackend& backend = *started.backend;
        // A Save's refusal is its answer, which the form shows; no toast repeats it.
        QStringList told;
        if (play)
            backend.launchGame(0, 0);
        else
            told.append(backend.updateSettings(saved));
        // A save's refusal is what updateSettings returns; Play's arrives as a message. Together
        // they hold exactly one line, with the minimum first.
        QCOMPARE(told + started.messages(),
                 QStringList{Loc::text(play ? "launch.error.minMemoryAboveMax"
                                            : "settings.error.minMemoryAboveMax")
                                 .arg(min)
                                 .arg(max)});
        // Neither refusal leaves anything running.
        QVERIFY(!backend.busy() && !backend.gameRunning());
        if (play)
            return;
        // The rest is saved; the memory stays as it was.
        const QJsonObject stored = readJson(home.dataDir() + "/settings.json").object();
        QCOMPARE(stored.value("minMemoryMb").toInt(), 1024);
        QCOMPARE(stored.value("maxMemoryMb").toInt(), 2048);
        QCOMPARE(stored.value("jvmArgs").toString(), QStringLiteral("-Dx=y"));
    }

    void seasonalBaseUrlInEffect_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected");
        // What init() makes the built-in address.
        const QString builtIn = kNowhere;
        // Trailing slashes are cut off, however many: ".../seasons///" gives ".../seasons".
        QTest::newRow("three trailing slashes") << "https://127.0.0.1:8443/seasons///"
                                                << "https://127.0.0.1:8443/seasons";
        // The text is trimmed first, then its trailing slash cut.
        QTest::newRow("padded, root only") << "  https://127.0.0.1/  "
                                           << "https://127.0.0.1";
        // Empty or blank text falls back to the built-in address.
        QTest::newRow("empty") << "" << builtIn;
        QTest::newRow("blank") << "   " << builtIn;
    }

    void seasonalBaseUrlInEffect()
    {
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        TempHome home;
        Started started;
        started.backend->updateSettings({{"seasonalBaseUrl", setting}});
        // The address in effect is the cleaned-up one.
        QCOMPARE(started.backend->seasonalBaseUrl().toString(), expected);
        QCOMPARE(started.backend->settings().value("seasonalBaseUrl").toString(),
                 setting.trimmed());
    }

    // Rows for the interface: what the catalog says and what the builds carry; a
    // change of the builds is seen at the next read.
    void seasonalCatalogRows()
    {
        TempHome home;
        TestServer server;
        // One catalog entry; an empty loader gets an empty loader version, and every archive has
        // the same size and hash.
        const auto entry = [&server](const QString& id, int revision, const QString& loader,
                                     const QString& end) {
            return QJsonObject{
                {"id", id},
                {"name", id.toUpper()},
                {"revision", revision},
                {"minecraftVersion", "1.20.1"},
                {"loader", loader},
                {"loaderVersion", loader.isEmpty() ? "" : "0.16.9"},
                {"modCount", 12},
                {"seasonStart", "2024-09-01"},
                {"seasonEnd", end},
                {"serverUrl", "play.example"},
                {"description", "Leaves"},
                {"archive", QJsonObject{{"url", server.url("/seasons/" + id + ".zip").toString()},
                                        {"size", 257638400},
                                        {"sha256", QString(64, 'c')}}},
            };
        };
        // Three seasons: autumn at revision 3, winter at 2, spring at 1 with an end date.
        const QJsonObject catalog{
            {"formatVersion", 1},
            {"builds", QJsonArray{entry("autumn", 3, "fabric", ""), entry("winter", 2, "", ""),
                                  entry("spring", 1, "quilt", "2025-05-31")}}};
        server.route("/seasons/index.json", TestReply::json(QJsonDocument(catalog).toJson()));
        // The base address ends in a slash; the catalog is read from index.json below it.
        QVERIFY(home.writeFile(
            "Hollowmere/settings.json",
            QJsonDocument(QJsonObject{{"seasonalBaseUrl", server.url("/seasons/").toString()}})
                .toJson()));
        Started started;
        LauncherBackend& backend = *started.backend;
        // Three builds linked to catalog entries: autumn twice, at revisions 3 and 1, and winter
        // at revision 1.
        for (const auto& [name, id, revision] : {std::tuple{"Mine", "autumn", 3},
                                                 {"Old winter", "winter", 1},
                                                 {"Second autumn", "autumn", 1}}) {
            backend.addCustomBuild(name, "");
            // addCustomBuild appends, so the last index is the build just added.
            backend.updateCustomBuild(backend.customBuildNames().size() - 1,
                                      {{"seasonalId", id}, {"seasonalRevision", revision}});
        }
        QSignalSpy loading(&backend, &LauncherBackend::seasonalCatalogLoadingChanged);
        QSignalSpy changed(&backend, &LauncherBackend::seasonalCatalogChanged);

        // The refresh reports loading at once, before any reply.
        backend.refreshSeasonalCatalog();
        QVERIFY(backend.seasonalCatalogLoading());
        QTRY_VERIFY(!backend.seasonalCatalogLoading());
        // One change to loading and one back.
        QCOMPARE(loading.size(), 2);
        QVERIFY(changed.size() > 0);
        QCOMPARE(backend.seasonalCatalogError(), QString());
        const QVariantList rows = backend.seasonalCatalog();
        QCOMPARE(rows.size(), 3);
        // Dates are shown day first, an empty end as a dash, the size in bytes as given. Of the
        // two autumn builds, at revisions 3 and 1, the row takes 3, so it is installed with no
        // update.
        const QVariantMap autumn{
            {"id", "autumn"},
            {"name", "AUTUMN"},
            {"minecraftVersion", "1.20.1"},
            {"loader", "fabric"},
            {"loaderTitle", "Fabric Loader"},
            {"loaderVersion", "0.16.9"},
            {"modCount", 12},
            {"seasonStart", "01.09.2024"},
            {"seasonEnd", "—"},
            {"sizeBytes", qint64(257638400)},
            {"revision", 3},
            {"description", "Leaves"},
            {"serverUrl", "play.example"},
            {"installed", true},
            {"installedRevision", 3},
            {"updateAvailable", false},
            {"status", "Installed"},
        };
        QCOMPARE(rows.at(0).toMap(), autumn);
        // The fields that differ between the rows, as text.
        const auto summary = [](const QVariant& row) {
            const QVariantMap map = row.toMap();
            return QStringList{map.value("id").toString(),
                               map.value("loaderTitle").toString(),
                               map.value("seasonEnd").toString(),
                               map.value("installedRevision").toString(),
                               map.value("updateAvailable").toString(),
                               map.value("status").toString()};
        };
        // Winter is installed at revision 1 while the catalog offers 2, so an update is available;
        // an empty loader is shown as the plain game.
        QCOMPARE(summary(rows.at(1)),
                 QStringList({"winter", "Vanilla", "—", "1", "true", "Update available"}));
        // Spring has no build: revision 0, not installed.
        QCOMPARE(summary(rows.at(2)), QStringList({"spring", "Quilt Loader", "31.05.2025", "0",
                                                   "false", "Not installed"}));

        changed.clear();
        // Index 1 is the winter build; moving it to the catalog's revision announces the catalog
        // once.
        backend.updateCustomBuild(1, {{"seasonalRevision", 2}});
        QCOMPARE(changed.size(), 1);
        // The rows are worked out again from the builds on the next read.
        QCOMPARE(summary(backend.seasonalCatalog().at(1)).last(), QStringLiteral("Installed"));

        // An unusable address is told through the error text at once, never as launchError.
        backend.updateSettings({{"seasonalBaseUrl", "https://"}});
        changed.clear();
        // A forced refresh: the error comes at once, with no request.
        backend.refreshSeasonalCatalog(true);
        QVERIFY(changed.size() > 0);
        QCOMPARE(backend.seasonalCatalogError(), QStringLiteral("No build server address is set"));
        QVERIFY(backend.seasonalCatalog().isEmpty());
        QTest::qWait(50);
        // The only request is the first refresh's.
        QCOMPARE(server.requestCount(), 1);
        // The error shows in the catalog alone; no message is raised.
        QCOMPARE(started.messages(), QStringList());
    }

    // Entries below the temporary home: "path" is an empty file, "path/" a folder,
    // "path=content" a file holding content.
    void firstRunAdoptsTheGameDirectory_data()
    {
        // Each row: the entries written below the temporary home, the name of the adopted build
        // (empty when none) and four of its stored fields.
        QTest::addColumn<QByteArrayList>("entries");
        QTest::addColumn<QString>("name");
        // minecraftVersion|loader|loaderVersion|resolvedVersionId of the build.
        QTest::addColumn<QString>("fields");

        // A loader version on top of a plain game version, a mod with an upper-case extension, a
        // world and a hidden folder.
        const QByteArrayList fabric = {
            ".minecraft/versions/1.20.1/1.20.1.json={\"id\":\"1.20.1\"}",
            ".minecraft/versions/" + kFabricId + "/" + kFabricId + ".json={\"id\":\"" + kFabricId +
                "\",\"inheritsFrom\":\"1.20.1\",\"libraries\":[{\"name\":"
                "\"net.fabricmc:fabric-loader:0.15.11\"}]}",
            ".minecraft/mods/Example.JAR=mod",
            ".minecraft/saves/World/level.dat=world",
            ".minecraft/.hidden/notes=kept",
        };
        // The loader version stored, 0.15.11, is read from the library listed in the loader's
        // version file.
        QTest::newRow("fabric") << fabric << "Fabric Loader 1.20.1"
                                << QString("1.20.1|fabric|0.15.11|" + kFabricId);
        // A plain version gives a build of that version without a loader.
        QTest::newRow("plain version")
            << QByteArrayList{".minecraft/versions/1.20.1/1.20.1.json={\"id\":\"1.20.1\"}",
                              ".minecraft/options.txt=fov:70"}
            << "Minecraft 1.20.1"
            << "1.20.1|||";
        // Worlds and an empty mods folder, but no version: a build under a generic name with empty
        // fields.
        QTest::newRow("content only")
            << QByteArrayList{".minecraft/saves/World/level.dat=world", ".minecraft/mods/"}
            << "Build from the game folder"
            << "|||";
        // An empty saves folder and a hidden file alone are nothing to adopt.
        QTest::newRow("nothing to import")
            << QByteArrayList{".minecraft/saves/", ".minecraft/mods/.hidden"} << ""
            << "";
        // A settings file means the launcher ran before: this is no first start, and nothing is
        // adopted.
        QTest::newRow("settings stored before")
            << fabric + QByteArrayList{"Hollowmere/settings.json={\"language\": \"en\"}"} << ""
            << "";
        // The legacy builds file also means an earlier run.
        QTest::newRow("legacy builds file")
            << fabric + QByteArrayList{"Hollowmere/versions.json=[]"} << ""
            << "";
    }

    void firstRunAdoptsTheGameDirectory()
    {
        QFETCH(QByteArrayList, entries);
        QFETCH(QString, name);
        QFETCH(QString, fields);
        TempHome home;
        QVERIFY(writeTree(home.path(), entries));
        const QString gameDir = gameDirOf(home);
        // The folder as the player left it, to compare after the start.
        const QMap<QString, QByteArray> before = snapshot(gameDir);

        Started started;
        LauncherBackend& backend = *started.backend;
        // Told after the constructor returned, when the interface listens.
        QVERIFY(started.constructedSilently);
        // The import is told once, with the build's name, or not at all.
        QCOMPARE(firstArguments(started.imported),
                 name.isEmpty() ? QStringList() : QStringList{name});
        QCOMPARE(started.messages(), QStringList());
        // An adopted folder gains the launcher's mark, and nothing else changes.
        QMap<QString, QByteArray> after = snapshot(gameDir);
        // remove returns how many entries it took: 1 when the mark was added, 0 when it was not.
        QCOMPARE(after.remove("/.hollowmere-game-folder"), name.isEmpty() ? 0 : 1);
        // Apart from the mark, the adopted folder is left exactly as it was.
        QCOMPARE(after, before);
        QVERIFY(!backend.switching());
        // Adoption archives nothing: build 1 has no folder of stored files.
        QVERIFY(!QFileInfo::exists(home.dataDir() + "/builds/1"));

        const QJsonArray stored = readJson(home.dataDir() + "/customBuilds.json").array();
        const int activeId = readJson(home.dataDir() + "/settings.json")["activeBuildId"].toInt();
        QCOMPARE(backend.activeBuildName(), name);
        // Without an adoption nothing is stored, and activeBuildId keeps its default.
        if (name.isEmpty()) {
            QCOMPARE(stored, QJsonArray());
            QCOMPARE(activeId, 0);
            return;
        }
        QCOMPARE(backend.customBuildNames(), QStringList{name});
        // The adopted build gets id 1 and becomes the active one.
        QCOMPARE(activeId, 1);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0]["id"].toInt(), 1);
        QStringList stateOfBuild;
        // Joined with '|' in the order of the row's fields column.
        for (const char* key : {"minecraftVersion", "loader", "loaderVersion", "resolvedVersionId"})
            stateOfBuild.append(stored[0][key].toString());
        QCOMPARE(stateOfBuild.join('|'), fields);
    }

    // A first start cut off at each file it writes while it adopts the played folder leaves
    // the build listed, or nothing and a first start again.
    void adoptionCutOffLeavesTheBuildListed()
    {
        // Steps 1 to 4 cut the start off at each of its first four file flushes. Each child runs a
        // first start and dies there (errno 0); the parent's start must then show the build,
        // whether the child's writes survived or the parent adopts the folder again.
        for (int step = 1; step <= 4; ++step) {
            TempHome home;
            QVERIFY(writeTree(home.path(),
                              {".minecraft/versions/1.20.1/1.20.1.json={\"id\":\"1.20.1\"}",
                               ".minecraft/options.txt=fov:70"}));
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {kCutOffChild, "start", QString::number(step), "0"});
            // One minute for the child to start, adopt and be cut off.
            QVERIFY(child.waitForFinished(60000));
            Started started;
            QVERIFY2(started.backend->customBuildNames() == QStringList{"Minecraft 1.20.1"},
                     qPrintable(QString("cut off at file flush %1").arg(step)));
        }
    }

    // The adopted files are the imported build's: leaving it archives them.
    void importedBuildIsArchivedByTheNextSwitch()
    {
        TempHome home;
        QVERIFY(writeTree(home.path(),
                          {".minecraft/versions/1.20.1/1.20.1.json={\"id\":\"1.20.1\"}",
                           ".minecraft/saves/World/level.dat=world", ".minecraft/mods/a.jar=mod"}));
        const QString gameDir = gameDirOf(home);
        // The content of the folder's non-shared part, to compare with the archive later.
        const auto content =
            GameDirFixture::fingerprintTree(gameDir, BuildSwitcher::sharedTopLevel());
        Started started;
        LauncherBackend& backend = *started.backend;
        // A second, empty build to switch to.
        backend.addCustomBuild("Other", "");

        backend.setActiveBuildIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(!backend.switching(), 20000);
        QCOMPARE(started.messages(), QStringList());
        QCOMPARE(backend.activeBuildName(), QStringLiteral("Other"));
        // The archive that the switch away from build 1 wrote.
        const QString archive = backend.m_buildSwitcher->archivePathOf(1);
        QVERIFY(!archive.isEmpty());
        // The archive holds exactly the adopted files.
        QCOMPARE(GameDirFixture::fingerprintArchive(archive), content);
        // Only the mark and the shared versions folder stay in the game folder.
        QCOMPARE(GameDirFixture::topLevelNames(gameDir),
                 QStringList({".hollowmere-game-folder", "versions"}));
    }

    // Anything may stand where the launcher keeps a file of its own: a FIFO, a link to a
    // device or a file far too large to be one it wrote. Each reads as an unreadable file,
    // at once and within bounds, is reported where an unreadable file is, and stays; only
    // a state file too large is set aside instead (below).
    void specialStateFileNeverHangsTheStart_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("reader");
        // Each state file, with how a bad read of it is seen: a start warning, a quiet start, an
        // empty cache, a runtime not found, or a season with no files of its own.
        const QList<std::pair<const char*, StateReader>> files{
            {"settings.json", StateReader::Warning},
            {"profiles.json", StateReader::Warning},
            {"customBuilds.json", StateReader::Warning},
            {"versions.json", StateReader::Warning},
            {"builds/index.json", StateReader::Start},
            {"cache/java_runtimes.json", StateReader::Cache},
            {"cache/version_manifest.json", StateReader::Cache},
            {"java/temurin-jdk-21/runtime.json", StateReader::Runtime},
            {"builds/7/season.json", StateReader::Season},
            {"builds/7/season.ledger", StateReader::Season},
        };
        // The three kinds of entry makeSpecial can put in a file's place.
        const QList<std::pair<const char*, SpecialKind>> kinds{
            {"fifo", SpecialKind::Fifo},
            {"device", SpecialKind::Device},
            {"oversized", SpecialKind::Oversized},
        };
        for (const auto& [file, reader] : files) {
            for (const auto& [kindName, kind] : kinds) {
                // An oversized state file of the warning group is set aside instead; that case has
                // tests of its own below.
                if (reader == StateReader::Warning && kind == SpecialKind::Oversized)
                    continue;
                // Row names such as "settings.json fifo".
                QTest::addRow("%s %s", file, kindName)
                    << QString::fromLatin1(file) << int(kind) << int(reader);
            }
        }
    }

    void specialStateFileNeverHangsTheStart()
    {
        QFETCH(QString, relative);
        QFETCH(int, kind);
        QFETCH(int, reader);
        TempHome home;
        const QString path = home.dataDir() + "/" + relative;
        // The entry's parent folders are made first, since runtime and season files live below the
        // data folder.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(makeSpecial(path, SpecialKind(kind)));
        const QString before = kindOf(path);
        // Only a FIFO can block an open, so only it is watched; a rescue count of zero shows no
        // read waited on it.
        std::optional<FifoWatchdog> watchdog;
        if (SpecialKind(kind) == SpecialKind::Fifo)
            watchdog.emplace(path);

        // Reloaded in English because an earlier test may have switched the language.
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage("en");
        Started started;
        switch (StateReader(reader)) {
        // A state file that is no regular file is named in the start warning, once.
        case StateReader::Warning:
            QCOMPARE(
                started.messages(),
                QStringList{
                    QStringLiteral("Could not read %1: not a regular file").arg(native(path))});
            break;
        case StateReader::Start:
            // The build index is read quietly: no message.
            QCOMPARE(started.messages(), QStringList());
            break;
        case StateReader::Cache:
            // An unreadable cache reads as empty.
            QCOMPARE(CatalogRefresh::readCacheFile(path), QJsonObject());
            break;
        case StateReader::Runtime:
            // An unreadable runtime description means the runtime is not found.
            QVERIFY(!JavaRuntimeStore::find("temurin-jdk-21"));
            break;
        case StateReader::Season:
            // Season files that cannot be read claim no files.
            QCOMPARE(PackLedger(LauncherPaths::packLedgerFile(7),
                                LauncherPaths::seasonalStateFile(7), home.dataDir())
                         .owned(),
                     QStringList());
            break;
        }
        if (watchdog)
            QCOMPARE(watchdog->rescues(), 0);
        // Whatever stood at the path still stands there, untouched.
        QCOMPARE(kindOf(path), before);
    }

    // Kept where it is, a state file too large to read would be replaced by the next save
    // with no copy left.
    void overLargeStateFileIsSetAsideWhole_data() { addOverLargeStateFileRows(true); }

    // Each row gives the file and its brackets; one byte past the bound is what makes it
    // unreadable.
    void overLargeStateFileIsSetAsideWhole()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, brackets);
        TempHome home;
        const QString path = home.dataDir() + "/" + file;
        const QByteArray content = onePastTheBound(brackets);
        QVERIFY(writeFile(path, content));

        Started started;

        // One line: the file is too large, set aside and made anew.
        QCOMPARE(started.messages(), QStringList{corruptLine(path, "the file is too large")});
        // The copy keeps every byte of the large file.
        QVERIFY(readBytes(path + ".bak") == content);
        // The legacy builds file is converted, never recreated.
        const bool recreated = file != QLatin1String("versions.json");
        // The state files are made anew, small; the legacy builds file is converted and not made
        // anew. A file that is missing reports size 0, so its check is false.
        QCOMPARE(QFileInfo(path).size() > 0 && QFileInfo(path).size() < 1024, recreated);
    }

    // With its ".bak" name taken by a folder that holds a file, a file too large to read
    // stays as it is: the saves of that run fail and say so, and it is never replaced by
    // the few records in memory.
    void overLargeStateFileThatCannotBeSetAsideIsKept_data() { addOverLargeStateFileRows(false); }

    void overLargeStateFileThatCannotBeSetAsideIsKept()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, brackets);
        TempHome home;
        const QString path = home.dataDir() + "/" + file;
        const QByteArray content = onePastTheBound(brackets);
        QVERIFY(writeFile(path, content));
        // A folder holding a file takes the ".bak" name, so the large file cannot be renamed to
        // it.
        QVERIFY(writeFile(path + ".bak/kept", "x"));

        Started started;
        LauncherBackend& backend = *started.backend;
        // One change to each state file, so whichever file is under test gets a save.
        backend.addProfile("Nick", QString(), QString(), "offline");
        backend.addCustomBuild("One", "");
        backend.updateSettings({{"windowWidth", 1024}});
        // Leaves time for any queued report.
        QTest::qWait(50);

        const QString notSetAside =
            QStringLiteral(
                "File %1 is corrupted (the file is too large) and could not be set aside")
                .arg(native(path));
        const QString saveFailed =
            QStringLiteral("Could not save %1: the file is too large").arg(native(path));
        // Two lines: the file could not be set aside, and the one save to it failed; the other
        // files' saves went through.
        QCOMPARE(started.messages(), QStringList({notSetAside, saveFailed}));
        // The large file is left byte for byte.
        QVERIFY(readBytes(path) == content);
    }

    // A save that cannot reach the disk leaves the file as it was: after a restart with
    // room again every record is there, and the player was told once.
    void failedSaveKeepsTheStoredFile_data()
    {
        // Each state file that a change made in the interface saves.
        QTest::addColumn<QString>("file");
        QTest::newRow("profiles.json") << "profiles.json";
        QTest::newRow("customBuilds.json") << "customBuilds.json";
        QTest::newRow("settings.json") << "settings.json";
    }

    void failedSaveKeepsTheStoredFile()
    {
        QFETCH(QString, file);
        TempHome home;
        // A disk that fills on request, over the temporary home.
        FullDisk disk(home.path());
        QVERIFY(home.writeFile("Hollowmere/settings.json",
                               R"({"language": "ru", "windowWidth": 800})"));
        QVERIFY(home.writeFile("Hollowmere/profiles.json",
                               R"([{"id": 1, "name": "One"}, {"id": 2, "name": "Two"}])"));
        QVERIFY(home.writeFile("Hollowmere/customBuilds.json",
                               R"([{"id": 1, "name": "A"}, {"id": 2, "name": "B"}])"));
        // A first start with room writes what it adds to its folder and files.
        Started{};
        const QString path = home.dataDir() + "/" + file;
        const QByteArray stored = readBytes(path);

        // The check runs while the disk is full and returns the lambda's result.
        const bool toldOnce = disk.whileFull([&] {
            Started started;
            LauncherBackend& backend = *started.backend;
            // A start that only reads reports nothing even on a full disk.
            const bool quietStart = started.errors.isEmpty();
            if (file == QLatin1String("profiles.json"))
                backend.addProfile("Three", "three", "");
            else if (file == QLatin1String("customBuilds.json"))
                backend.addCustomBuild("C", "");
            else
                backend.updateSettings({{"windowWidth", 1024}});
            QTest::qWait(50);
            const QStringList told = started.messages();
            // Exactly one message, naming the file that could not be saved.
            return quietStart && told.size() == 1 &&
                   told.constFirst().startsWith("Could not save " + native(path) + ": ");
        });

        QVERIFY(toldOnce);
        // The failed save left every stored byte in place.
        QVERIFY(readBytes(path) == stored);
        // With room again, a new start reads the original records.
        Started restarted;
        QCOMPARE(restarted.messages(), QStringList());
        LauncherBackend& backend = *restarted.backend;
        QCOMPARE(backend.profileNames(), QStringList({"One", "Two"}));
        QCOMPARE(backend.customBuildNames(), QStringList({"A", "B"}));
        QCOMPARE(backend.settings().value("language").toString(), QStringLiteral("ru"));
        QCOMPARE(backend.settings().value("windowWidth").toInt(), 800);
    }

    // Where folders cannot be flushed (a virtual machine's shared folder), every save and
    // every switch still completes without a word, and all of it is there after a restart.
    void folderThatCannotBeFlushedTakesEverySave()
    {
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"language": "en"})"));
        GameDirFixture::writeSharedEntries(gameDirOf(home));
        const GameDirFixture::Fingerprint first = writeLiveBuild(home);
        {
            // While this scope lasts, every folder flush fails as a shared folder of a virtual
            // machine answers.
            const FileSystemAnswers::Scope sharedFolder(FileSystemAnswers::setFolderFlushFails);
            Started started;
            LauncherBackend& backend = *started.backend;
            backend.addProfile("Nick", QString(), QString(), "offline");
            backend.updateSettings({{"windowWidth", 1024}});
            // Two builds are added, so the switch below has somewhere to go.
            addTwoBuilds(backend);
            backend.setActiveBuildIndex(1);
            QTRY_VERIFY_WITH_TIMEOUT(!backend.switching(), 20000);
            QCOMPARE(backend.activeBuildIndex(), 1);
            QCOMPARE(started.messages(), QStringList());
            // Build 0's files went into an archive.
            QVERIFY(backend.customBuildRemovalInfo(0).value("hasArchive").toBool());
        }
        Started restarted;
        LauncherBackend& backend = *restarted.backend;
        // Every earlier write reached the disk: a restart reports nothing.
        QVERIFY2(restarted.messages().isEmpty(), qPrintable(restarted.messages().join('|')));
        QCOMPARE(backend.profileNames(), QStringList({"Nick"}));
        QCOMPARE(backend.settings().value("windowWidth").toInt(), 1024);
        QCOMPARE(backend.activeBuildIndex(), 1);
        QSignalSpy active(&backend, &LauncherBackend::activeBuildChanged);
        backend.setActiveBuildIndex(0);
        // The switch back completes and restores build 0's first content.
        QTRY_VERIFY_WITH_TIMEOUT(!active.isEmpty(), 20000);
        QCOMPARE(GameDirFixture::fingerprintTree(gameDirOf(home), BuildSwitcher::sharedTopLevel()),
                 first);
    }

    // Only a file system that has no folder flush at all lets a write count once its file
    // has its name; a folder flush that fails on a failing or full disk keeps the switch
    // from clearing the game folder after an archive whose name may never reach the disk.
    void failedFolderFlushStopsTheSwitch_data()
    {
        // Each row: the errno a folder flush fails with, and whether the switch still goes
        // through.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("switches");
        // Errors of the disk itself and of room stop the switch.
        QTest::newRow("EIO") << EIO << false;
        QTest::newRow("ENOSPC") << ENOSPC << false;
        QTest::newRow("EDQUOT") << EDQUOT << false;
        // These four are taken as a file system with no folder flush, so the switch goes on.
        QTest::newRow("EINVAL") << EINVAL << true;
        QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP << true;
        QTest::newRow("ENOSYS") << ENOSYS << true;
        QTest::newRow("EBADF") << EBADF << true;
        // A refusal of rights stops the switch too.
        QTest::newRow("EPERM") << EPERM << false;
    }

    void failedFolderFlushStopsTheSwitch()
    {
        QFETCH(int, answer);
        QFETCH(bool, switches);
        TempHome home;
        GameDirFixture::writeSharedEntries(gameDirOf(home));
        const GameDirFixture::Fingerprint world = writeLiveBuild(home);
        Started started;
        LauncherBackend& backend = *started.backend;
        addTwoBuilds(backend);
        {
            // The flush fails with the row's errno only for the switch inside this block.
            const FileSystemAnswers::FolderFlushError disk(answer);
            backend.setActiveBuildIndex(1);
            QTRY_VERIFY_WITH_TIMEOUT(!backend.switching(), 20000);
        }
        if (switches) {
            QCOMPARE(started.messages(), QStringList());
            QCOMPARE(backend.activeBuildIndex(), 1);
            return;
        }
        QCOMPARE(started.messages().size(), 1);
        // The system's text for the errno, in the local encoding.
        const QString reason = QString::fromLocal8Bit(std::strerror(answer));
        QVERIFY2(started.messages().constFirst().contains(reason),
                 qPrintable(started.messages().constFirst()));
        // A stopped switch keeps build 0 active and the folder as it was.
        QCOMPARE(backend.activeBuildIndex(), 0);
        QCOMPARE(GameDirFixture::fingerprintTree(gameDirOf(home), BuildSwitcher::sharedTopLevel()),
                 world);
    }

    // The game folder belongs to the player and to other programs: a FIFO where a parent
    // description belongs reads as an unreadable file, at once, and every other version
    // shows as it did.
    void specialFileInTheGameFolderNeverBlocks()
    {
        TempHome home;
        const QString gameDir = gameDirOf(home);
        // The parent version file of the loader version is the entry made a FIFO.
        const QString fifo = gameDir + "/versions/1.20.1/1.20.1.json";
        QVERIFY(writeTree(home.path(),
                          {".minecraft/versions/" + kFabricId + "/" + kFabricId +
                               ".json={\"id\":\"" + kFabricId +
                               "\",\"inheritsFrom\":\"1.20.1\",\"mainClass\":\"Main\","
                               "\"libraries\":[{\"name\":\"net.fabricmc:fabric-loader:0.15.11\"}]}",
                           ".minecraft/versions/1.20.1/", ".minecraft/mods/Example.jar=mod"}));
        // 0600: only the owner; the FIFO is made after writeTree made its folder.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // A whole installed version beside the broken one.
        QVERIFY(m_tools.installFakeGame(gameDir, kFakeVersion));

        // Watches the FIFO for the rest of the test.
        const FifoWatchdog watchdog(fifo);
        Started started;
        LauncherBackend& backend = *started.backend;
        // The loader version is adopted at first start even though its parent cannot be read.
        QCOMPARE(firstArguments(started.imported), QStringList{"Fabric Loader 1.20.1"});
        // A second build on the whole version.
        backend.addCustomBuild("Good", "", kFakeVersion);

        // The check of the adopted build names the FIFO as no regular file.
        QCOMPARE(backend.checkInstallation(0),
                 QStringList{"Could not read " + native(fifo) + ": not a regular file"});
        QCOMPARE(backend.checkInstallation(1), QStringList());
        // Every version folder is listed, the one whose file is the FIFO too.
        QCOMPARE(backend.installedVersions(),
                 (QStringList{"1.20.1", QString(kFabricId), kFakeVersion}));
        const QVariantMap good = backend.versionRemovalInfo(kFakeVersion);
        QCOMPARE(good.value("installed").toBool(), true);
        QCOMPARE(good.value("dependents").toStringList(), QStringList());
        QCOMPARE(good.value("builds").toStringList(), QStringList{"Good"});
        // The loader version still counts as depending on its parent.
        QCOMPARE(backend.versionRemovalInfo("1.20.1").value("dependents").toStringList(),
                 QStringList{kFabricId});
        // No read waited on the FIFO.
        QCOMPARE(watchdog.rescues(), 0);
        QCOMPARE(started.messages(), QStringList());
    }

    void writeFailureAfterStartIsReportedAtOnce()
    {
        TempHome home;
        Started started;
        const QString settings = home.dataDir() + "/settings.json";
        // A folder takes the settings file's place, so the next save cannot be written there.
        QVERIFY(QFile::remove(settings));
        QVERIFY(QDir().mkpath(settings));
        QSignalSpy settingsChanged(started.backend.get(), &LauncherBackend::settingsChanged);

        started.backend->updateSettings({{"jvmArgs", "-Xmx1G"}});
        // The failure is reported at once, not at the next start.
        QCOMPARE(started.errors.size(), 1);
        QVERIFY2(started.messages().constFirst().startsWith(
                     QStringLiteral("Could not save %1: ").arg(native(settings))),
                 qPrintable(started.messages().constFirst()));
        // The change is still announced: the backend holds the new value in memory.
        QCOMPARE(settingsChanged.size(), 1);
    }

    void runningGameRefusesAnotherLaunchAndStops()
    {
        TempHome home;
        // The game the tools build waits while "-Dfake.wait" asks it to, so it runs until stopped.
        QVERIFY(m_tools.prepareHome(home, {QJsonObject{{"id", 1}, {"name", "Nick"}}},
                                    {fakeBuild(1, "Build")}, {{"jvmArgs", "-Dfake.wait=60000"}}));
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);

        backend.launchGame(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        // The game printed that it waits, so it is running.
        QTRY_VERIFY_WITH_TIMEOUT(firstArguments(spies.output).contains("waiting"), kGameWaitMs);
        QVERIFY(backend.gameRunning());
        // The game was given the profile's name.
        QVERIFY(firstArguments(spies.output).contains("player=Nick"));

        // A second launch while the game runs is refused with one message.
        backend.launchGame(0, 0);
        QCOMPARE(started.messages(), QStringList{"The game is already running"});
        // Two busy changes have been emitted in all by this point.
        QCOMPARE(spies.busy.size(), 2);

        backend.stopGame();
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        // A stop through stopGame gives true as the second argument.
        QCOMPARE(spies.finished.constFirst().at(1).toBool(), true);
        QVERIFY(!backend.gameRunning());
    }

    void runningGameKeepsItsFilesInPlace()
    {
        TempHome home;
        QVERIFY(m_tools.prepareHome(home, {QJsonObject{{"id", 1}, {"name", "Nick"}}},
                                    {fakeBuild(1, "Build"), fakeBuild(2, "Other")},
                                    {{"jvmArgs", "-Dfake.wait=60000"}, {"activeBuildId", 1}}));
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);
        backend.launchGame(0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(firstArguments(spies.output).contains("waiting"), kGameWaitMs);

        // A switch and a removal while the game runs, each refused with its own message.
        backend.setActiveBuildIndex(1);
        backend.removeCustomBuild(1);
        QCOMPARE(started.messages(),
                 QStringList(
                     {"Game files are being moved, close the game first", "Close the game first"}));
        QVERIFY(!backend.switching());
        // Both builds remain, and no switch started.
        QCOMPARE(backend.customBuildNames(), QStringList({"Build", "Other"}));

        backend.stopGame();
        QTRY_VERIFY_WITH_TIMEOUT(!backend.gameRunning(), kGameWaitMs);
    }

    void refusalsComeInOrder()
    {
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"language": "en"})"));
        // Profiles without ids share id 0; each still launches as itself.
        QVERIFY(
            home.writeFile("Hollowmere/profiles.json",
                           R"([{"name": "Nick"}, {"name": "Cloud", "authType": "microsoft"}])"));
        // A blank version, a version with a leading space, a version with missing files, and a
        // whole one.
        QVERIFY(home.writeFile("Hollowmere/customBuilds.json",
                               R"([{"id": 1, "name": "Blank", "minecraftVersion": "   "},
                                   {"id": 2, "name": "Spaced", "minecraftVersion": " fake-1.0"},
                                   {"id": 3, "name": "Broken", "minecraftVersion": "broken"},
                                   {"id": 4, "name": "Fake", "minecraftVersion": "fake-1.0"}])"));
        Started started;
        LauncherBackend& backend = *started.backend;
        QSignalSpy busy(&backend, &LauncherBackend::busyChanged);
        const QString gameDir = gameDirOf(home);
        const QString versionsDir = native(gameDir + "/versions");
        // Clears the earlier messages, launches, and returns only this launch's messages.
        auto refusal = [&](int profile, int build) {
            started.errors.clear();
            backend.launchGame(profile, build);
            return started.messages();
        };

        // The game folder is missing too: the profile and the build come first.
        QCOMPARE(refusal(2, 0), QStringList{"Pick a profile before launching"});
        QCOMPARE(refusal(-1, 0), QStringList{"Pick a profile before launching"});
        // Build index 4 is past the end of four builds.
        QCOMPARE(refusal(0, 4), QStringList{"Pick a build before launching"});
        // With a profile and build picked, the missing game folder comes next.
        QCOMPARE(refusal(0, 0), QStringList{QStringLiteral("The game folder was not found: "
                                                           "%1. Set its path in the settings.")
                                                .arg(native(gameDir))});
        // With the folder there, the build's blank version is named next.
        QVERIFY(QDir().mkpath(gameDir));
        QCOMPARE(refusal(0, 0),
                 QStringList{QStringLiteral("Build \"Blank\" has no Minecraft version selected. "
                                            "Check %1")
                                 .arg(native(home.dataDir() + "/customBuilds.json"))});
        // The leading space is kept, so the version is not found; with nothing installed, no list
        // of versions is given.
        QCOMPARE(
            refusal(0, 1),
            QStringList{QStringLiteral("There is no installed version in %1").arg(versionsDir)});

        // Two versions installed, one of them with files missing.
        QVERIFY(m_tools.installFakeGame(gameDir, kFakeVersion));
        QVERIFY(writeFile(gameDir + "/versions/broken/broken.json", fakeVersionJson("broken", 15)));
        // The version with the leading space still matches nothing, and the installed ones are
        // listed.
        QCOMPARE(refusal(0, 1),
                 QStringList{QStringLiteral("Version \" fake-1.0\" from build \"Spaced\" is not "
                                            "installed in %1. Available: broken, fake-1.0")
                                 .arg(versionsDir)});
        // None of these refusals touched the busy state.
        QCOMPARE(busy.size(), 0);

        // Reading the version sets the busy state; the failure clears it.
        const QStringList missing = refusal(0, 2);
        QCOMPARE(missing.size(), 1);
        const QStringList lines = missing.constFirst().split('\n');
        // Thirteen lines: a header with the count, then twelve full paths, the client jar first.
        QCOMPARE(lines.size(), 13);
        QCOMPARE(lines.at(0), QStringLiteral("Files are missing from the game folder (12):"));
        QCOMPARE(lines.at(1), native(gameDir + "/versions/broken/broken.jar"));
        QCOMPARE(lines.at(12),
                 native(gameDir + "/libraries/org/example/missing10/1.0/missing10-1.0.jar"));
        // One change to busy and one back.
        QCOMPARE(busy.size(), 2);
        QVERIFY(!backend.busy());

        // Microsoft profiles cannot sign in at launch yet, once a Java is found.
        started.errors.clear();
        // The cloud profile on the whole build: the refusal comes only after a Java was found,
        // asynchronously.
        backend.launchGame(1, 3);
        QTRY_COMPARE(started.messages(), QStringList{"Profile \"Cloud\" is not linked to a "
                                                     "Microsoft account — sign in to it"});
        // That launch too set busy and cleared it.
        QCOMPARE(busy.size(), 4);
        QVERIFY(!backend.busy());
        QVERIFY(!backend.gameRunning());
    }

    void runningInstallsRefuseTheLaunch()
    {
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"language": "en"})"));
        QVERIFY(home.writeFile("Hollowmere/profiles.json", R"([{"id": 1, "name": "Nick"}])"));
        QVERIFY(home.writeFile("Hollowmere/customBuilds.json",
                               R"([{"id": 1, "name": "Fake", "minecraftVersion": "fake-1.0"}])"));
        TestServer server;
        // The archive stalls after 16 bytes, so the Java install stays busy.
        server.route("/jdk.tar.gz", TestReply::ok(QByteArray(4096, 'x')).stalledAfter(16));
        Started started;
        JavaRuntimeEntry entry;
        entry.id = QStringLiteral("temurin-jdk-21");
        entry.major = 21;
        entry.archive = QStringLiteral("tar.gz");
        entry.url = server.url("/jdk.tar.gz");
        entry.checksum = QString(64, QLatin1Char('0'));
        // Started on the installer itself, outside the backend's slots.
        started.backend->m_javaInstaller->install(entry);
        QVERIFY(started.backend->m_javaInstaller->isBusy());
        started.backend->launchGame(0, 0);
        // A running Java install refuses the launch.
        QCOMPARE(started.messages(),
                 QStringList{"Java \"temurin-jdk-21\" is being installed — wait for it to finish"});

        // A game version being installed comes before Java.
        RemoteAddresses::setOriginForTesting(RemoteAddresses::Service::VersionManifest,
                                             server.origin());
        // The manifest answers only after a minute, so the version install stays busy.
        server.route("/mc/game/version_manifest_v2.json", TestReply::json("{}").delayed(60000));
        started.backend->m_versionInstaller->install(home.path() + "/.minecraft", "1.20.4");
        QVERIFY(started.backend->m_versionInstaller->isBusy());
        started.errors.clear();
        started.backend->launchGame(0, 0);
        // A version install is named before the Java one.
        QCOMPARE(started.messages(),
                 QStringList{"Version \"1.20.4\" is downloading — wait for it to finish"});

        // A mod loader being installed comes first of all.
        RemoteAddresses::setOriginForTesting(RemoteAddresses::Service::FabricMeta, server.origin());
        // Every loader list answers after a minute.
        server.routePrefix("/v2/versions/loader/", TestReply::json("{}").delayed(60000));
        started.backend->m_loaderInstaller->install(home.path() + "/.minecraft", ModLoader::Fabric,
                                                    "1.20.4", "0.15.7", QString());
        QVERIFY(started.backend->m_loaderInstaller->busy());
        started.errors.clear();
        started.backend->launchGame(0, 0);
        // One message, naming the loader install first.
        QCOMPARE(started.messages().size(), 1);
        QVERIFY2(started.messages().first().endsWith("is being installed — wait for it to finish"),
                 qPrintable(started.messages().first()));
        // The refusal carries the installer's own label.
        QVERIFY(started.messages().first().contains(started.backend->m_loaderInstaller->label()));
        // Each installer is cancelled so none outlives the test.
        started.backend->m_loaderInstaller->cancel();
        started.backend->m_versionInstaller->cancel();
        started.backend->m_javaInstaller->cancel();
    }

    void busyStateFollowsEachOperation()
    {
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/profiles.json", R"([{"id": 1, "name": "Nick"}])"));
        Started started;
        LauncherBackend& backend = *started.backend;
        QSignalSpy changed(&backend, &LauncherBackend::busyChanged);

        // Busy turns on with the first operation: one change.
        backend.setBusy(Operation::MicrosoftLogin, true);
        QVERIFY(backend.busy());
        QCOMPARE(changed.size(), 1);
        // A second operation leaves the overall state on: no change.
        backend.setBusy(Operation::Launch, true);
        QCOMPARE(changed.size(), 1);
        // Ending the launch leaves the other operation busy.
        backend.cancelPendingLaunch();
        QVERIFY(backend.busy());
        QCOMPARE(changed.size(), 1);
        backend.launchGame(0, 0);
        // The sign-in still running refuses a launch with this message.
        QCOMPARE(started.messages(), QStringList{"A launch is already in progress"});

        // The last operation ended: busy turns off, a second change.
        backend.setBusy(Operation::MicrosoftLogin, false);
        QVERIFY(!backend.busy());
        QCOMPARE(changed.size(), 2);
        // Clearing an operation already clear changes nothing.
        backend.setBusy(Operation::MicrosoftLogin, false);
        QCOMPARE(changed.size(), 2);

        // Only the seasonal install is told apart.
        QSignalSpy seasonal(&backend, &LauncherBackend::seasonalInstallingChanged);
        // The seasonal install turns busy on, the third change, and is reported on its own.
        backend.setBusy(Operation::SeasonalInstall, true);
        backend.setBusy(Operation::Launch, true);
        QVERIFY(backend.seasonalInstalling());
        // Busy stays on because of the launch; only the seasonal state turns off.
        backend.setBusy(Operation::SeasonalInstall, false);
        QVERIFY(!backend.seasonalInstalling());
        QVERIFY(backend.busy());
        // The seasonal state changed twice, on and off.
        QCOMPARE(seasonal.size(), 2);
        QCOMPARE(changed.size(), 3);
    }

    void profileOperations()
    {
        TempHome home;
        Started started;
        LauncherBackend& backend = *started.backend;
        QSignalSpy changed(&backend, &LauncherBackend::profilesChanged);

        // An auth type with an upper-case first letter is no known type and becomes "offline".
        backend.addProfile("Steve", "steve", "", "Microsoft");
        backend.addProfile("Alex", "alex@example.org", "secret", "elyby");
        QCOMPARE(changed.size(), 2);
        QCOMPARE(backend.profileNames(), QStringList({"Steve", "Alex"}));
        QCOMPARE(backend.m_profiles.at(0).authType, QStringLiteral("offline"));
        // Each new profile's id is one more than the one before.
        QCOMPARE(backend.m_profiles.at(1).id, backend.m_profiles.at(0).id + 1);
        // A client token is made for every new profile.
        QVERIFY(!backend.m_profiles.at(0).clientToken.isEmpty());
        QCOMPARE(readJson(home.dataDir() + "/profiles.json").array().size(), 2);

        LauncherBackend::Profile& alex = backend.m_profiles[1];
        alex.accessToken = "access";
        alex.uuid = "uuid";
        alex.resolvedName = "AlexTheGreat";
        alex.refreshToken = "refresh";
        // The same password keeps the session.
        backend.updateProfile(1, "Alex renamed", "alex@example.org", "secret", "elyby");
        QCOMPARE(alex.accessToken, QStringLiteral("access"));
        // A new password clears the session's access token, uuid and resolved name, while the
        // refresh token stays.
        backend.updateProfile(1, "Alex renamed", "alex@example.org", "new secret", "elyby");
        QVERIFY(alex.accessToken.isEmpty() && alex.uuid.isEmpty() && alex.resolvedName.isEmpty());
        QCOMPARE(alex.refreshToken, QStringLiteral("refresh"));

        LauncherBackend::Profile& steve = backend.m_profiles[0];
        steve.authType = "microsoft";
        steve.accessToken = steve.refreshToken = steve.uuid = steve.resolvedName = "x";
        steve.xuid = steve.tokenExpiry = steve.userType = "x";
        const QString token = steve.clientToken;
        // A profile with a refresh token reports a session.
        QCOMPARE(backend.profileAt(0).value("hasMicrosoftSession").toBool(), true);
        // A Microsoft profile saved as Microsoft keeps its session.
        backend.updateProfile(0, "Steve", "steve", "", "microsoft");
        QCOMPARE(steve.refreshToken, QStringLiteral("x"));
        // Changed to offline, every session field is cleared.
        backend.updateProfile(0, "Steve", "steve", "", "offline");
        for (const QString& field :
             {steve.accessToken, steve.refreshToken, steve.uuid, steve.resolvedName, steve.xuid,
              steve.tokenExpiry, steve.userType})
            QVERIFY(field.isEmpty());
        // The client token survives the change of type.
        QCOMPARE(steve.clientToken, token);

        const QVariantMap map = backend.profileAt(1);
        // The map holds the password and type, but not the id or the access token.
        QCOMPARE(map.value("password").toString(), QStringLiteral("new secret"));
        QCOMPARE(map.value("authType").toString(), QStringLiteral("elyby"));
        // The refresh token kept earlier still counts as a session.
        QCOMPARE(map.value("hasMicrosoftSession").toBool(), true);
        QVERIFY(!map.contains("id") && !map.contains("accessToken"));
        // Indexes past either end give an empty map.
        QVERIFY(backend.profileAt(2).isEmpty());
        QVERIFY(backend.profileAt(-1).isEmpty());

        // An index past the end is ignored.
        backend.removeProfile(5);
        backend.removeProfile(0);
        QCOMPARE(backend.profileNames(), QStringList({"Alex renamed"}));
        QCOMPARE(readJson(home.dataDir() + "/profiles.json").array().size(), 1);
        // The file stays owner-only after each rewrite.
        QVERIFY(ownerOnly(home.dataDir() + "/profiles.json"));
    }

    void buildOperations()
    {
        TempHome home;
        Started started;
        LauncherBackend& backend = *started.backend;
        // No builds: no active index and no name.
        QCOMPARE(backend.activeBuildIndex(), -1);
        QVERIFY(backend.activeBuildName().isEmpty());
        QSignalSpy builds(&backend, &LauncherBackend::customBuildsChanged);
        QSignalSpy active(&backend, &LauncherBackend::activeBuildChanged);

        backend.addCustomBuild("Vanilla", "", "1.20.1");
        // The second build carries a server address.
        backend.addCustomBuild("Fabric", "mc.example.org", "1.20.1");
        QCOMPARE(builds.size(), 2);
        // The first build became the active one.
        QCOMPARE(active.size(), 1);
        active.clear();
        QCOMPARE(backend.customBuildNames(), QStringList({"Vanilla", "Fabric"}));
        // "activeBuildId" 0 names no build: the first one is active.
        QCOMPARE(backend.activeBuildIndex(), 0);
        QCOMPARE(backend.activeBuildName(), QStringLiteral("Vanilla"));
        // The ids are 1 and 2 in order; an unknown id gives -1.
        QCOMPARE(backend.indexOfBuildId(2), 1);
        QCOMPARE(backend.indexOfBuildId(9), -1);

        // "id" cannot be changed by an update: the build keeps 2.
        backend.updateCustomBuild(1, {{"loader", "fabric"},
                                      {"loaderVersion", "0.15.0"},
                                      {"resolvedVersionId", "fabric-loader-0.15.0-1.20.1"},
                                      {"seasonalRevision", "x"},
                                      {"id", 99}});
        // This update emits activeBuildChanged once.
        QCOMPARE(active.size(), 1);
        QCOMPARE(backend.m_customBuilds.at(1).id, 2);
        // The resolved version id is what the build launches.
        QCOMPARE(backend.customBuildAt(1).value("launchVersionId").toString(),
                 QStringLiteral("fabric-loader-0.15.0-1.20.1"));
        // The same game version again keeps the loader version.
        backend.updateCustomBuild(1, {{"minecraftVersion", "1.20.1"}});
        QCOMPARE(backend.m_customBuilds.at(1).loaderVersion, QStringLiteral("0.15.0"));
        // Another game version clears the loader version and the resolved id but keeps the loader.
        backend.updateCustomBuild(1, {{"minecraftVersion", "1.21"}});
        QCOMPARE(backend.m_customBuilds.at(1).loader, QStringLiteral("fabric"));
        QVERIFY(backend.m_customBuilds.at(1).loaderVersion.isEmpty());
        QVERIFY(backend.m_customBuilds.at(1).resolvedVersionId.isEmpty());
        // A number for the revision and a null seasonal id, both accepted.
        backend.updateCustomBuild(1, {{"minecraftVersion", "1.21.1"},
                                      {"loaderVersion", "0.16.0"},
                                      {"seasonalRevision", 3},
                                      {"seasonalId", QVariant()}});
        const QVariantMap map = backend.customBuildAt(1);
        QCOMPARE(map.value("loaderVersion").toString(), QStringLiteral("0.16.0"));
        QCOMPARE(map.value("seasonalRevision").toInt(), 3);
        QCOMPARE(map.value("serverUrl").toString(), QStringLiteral("mc.example.org"));
        // Without a resolved id the build launches its game version.
        QCOMPARE(map.value("launchVersionId").toString(), QStringLiteral("1.21.1"));
        QVERIFY(!map.contains("id"));
        QVERIFY(backend.customBuildAt(2).isEmpty());
        const QJsonArray stored = readJson(home.dataDir() + "/customBuilds.json").array();
        // The revision is saved as a number.
        QCOMPARE(stored.at(1).toObject().value("seasonalRevision").toInt(), 3);

        backend.updateCustomBuild(0, {{"minecraftVersion", ""}, {"name", "Named only"}});
        // With no version the build has nothing to launch.
        QCOMPARE(backend.customBuildAt(0).value("launchVersionId").toString(), QString());

        const QVariantMap info = backend.customBuildRemovalInfo(0);
        // Build 0 is the active one but not the only one, and has no archive yet.
        QCOMPARE(info.value("active").toBool(), true);
        QCOMPARE(info.value("lastOne").toBool(), false);
        QCOMPARE(info.value("hasArchive").toBool(), false);
        // An index past the end gives an empty map.
        QVERIFY(backend.customBuildRemovalInfo(7).isEmpty());

        // Selecting the active build again does nothing at all.
        QSignalSpy progress(&backend, &LauncherBackend::launchProgress);
        backend.setActiveBuildIndex(0);
        // An index past the end does nothing either.
        backend.setActiveBuildIndex(5);
        QCOMPARE(progress.size(), 0);
        QVERIFY(!backend.switching());
    }

    // The interface hears of every change of the active build's identity or name.
    void activeBuildNameIsToldOfEveryChange()
    {
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"language": "en"})"));
        GameDirFixture::writeSharedEntries(home.path() + "/.minecraft");
        Started started;
        LauncherBackend& backend = *started.backend;
        QSignalSpy active(&backend, &LauncherBackend::activeBuildChanged);
        // True when activeBuildChanged was emitted since the last call and the active name is the
        // one given; clears the spy.
        const auto toldOf = [&](const QString& name) {
            const bool told = !active.isEmpty() && backend.activeBuildName() == name;
            active.clear();
            return told;
        };

        // The first build added becomes active, and is told.
        backend.addCustomBuild("One", "");
        QVERIFY(toldOf("One"));
        // Adding a second build does not change the active one.
        backend.addCustomBuild("Two", "");
        // Renaming the active build is told.
        backend.updateCustomBuild(0, {{"name", "First"}});
        QVERIFY(toldOf("First"));
        // The switch is told once it ends.
        backend.setActiveBuildIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(!active.isEmpty() && !backend.switching(), 20000);
        QVERIFY(toldOf("Two"));
        // Removing the active build tells the next one at once, before its switch ends.
        backend.removeCustomBuild(1);
        QVERIFY(toldOf("First"));
        // Lets that switch finish before the test ends.
        QTRY_VERIFY_WITH_TIMEOUT(!backend.switching(), 20000);
        QCOMPARE(started.errors.size(), 0);
    }

    void selectingABuildSwitchesTheGameDirectory()
    {
        TempHome home;
        // Used before: the files are no first start's to adopt.
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"language": "en"})"));
        const QString gameDir = home.path() + "/.minecraft";
        GameDirFixture::writeSharedEntries(gameDir);
        const GameDirFixture::Fingerprint first = writeLiveBuild(home);
        Started started;
        LauncherBackend& backend = *started.backend;
        addTwoBuilds(backend);
        QSignalSpy progress(&backend, &LauncherBackend::launchProgress);
        QSignalSpy active(&backend, &LauncherBackend::activeBuildChanged);
        QSignalSpy switchChanged(&backend, &LauncherBackend::switchChanged);
        backend.addProfile("Nick", QString(), QString(), "offline");

        // The switch starts at once: switching and busy are set together.
        backend.setActiveBuildIndex(1);
        QVERIFY(backend.switching());
        QVERIFY(backend.busy());
        // The first progress line names the target.
        QCOMPARE(progress.first().first().toString(),
                 QStringLiteral("Switching to build \"Two\"…"));
        // The index moves only when the switch ends.
        QCOMPARE(backend.activeBuildIndex(), 0);
        // The same build picked again, a removal and a launch are each refused while the switch
        // runs.
        backend.setActiveBuildIndex(1);
        backend.removeCustomBuild(0);
        backend.launchGame(0, 0);
        QCOMPARE(started.messages(),
                 QStringList({"A build switch is already running",
                              "Wait for the current operation to finish",
                              "A build switch is in progress — wait for it to finish"}));
        // The worker reports a stage while it runs.
        QVERIFY(!backend.switchStage().isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(!active.isEmpty(), 20000);
        QVERIFY(!backend.switching());
        // When no switch runs, the progress reads -1.
        QCOMPARE(backend.switchProgress(), -1.0);
        // More than a start and an end: the stages were reported along the way.
        QVERIFY(switchChanged.size() > 2);
        QCOMPARE(backend.activeBuildIndex(), 1);
        // The stored id is the new build's, 2.
        QCOMPARE(
            readJson(home.dataDir() + "/settings.json").object().value("activeBuildId").toInt(), 2);
        QCOMPARE(progress.last().first().toString(), QStringLiteral("Build \"Two\" is active"));
        // Two is new, so the non-shared part of the folder is empty.
        QVERIFY(
            GameDirFixture::fingerprintTree(gameDir, BuildSwitcher::sharedTopLevel()).isEmpty());
        // One's files went to its archive.
        QVERIFY(backend.customBuildRemovalInfo(0).value("hasArchive").toBool());

        active.clear();
        backend.setActiveBuildIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(!active.isEmpty(), 20000);
        // The switch back restores One's content exactly.
        QCOMPARE(GameDirFixture::fingerprintTree(gameDir, BuildSwitcher::sharedTopLevel()), first);
        // Only the three refusals during the first switch were reported.
        QCOMPARE(started.errors.size(), 3);
    }

    void failedSwitchesAreReportedAndCanBeRepaired()
    {
        TempHome home;
        // Used before: the files are no first start's to adopt.
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"language": "en"})"));
        const QString gameDir = home.path() + "/.minecraft";
        const GameDirFixture::Fingerprint first = writeLiveBuild(home);
        Started started;
        LauncherBackend& backend = *started.backend;
        addTwoBuilds(backend);

        // The probe reports 1 byte free, so the room check refuses before anything moves. It is
        // put back right after the call, since the check runs within setActiveBuildIndex.
        BuildSwitcher::setAvailableSpaceProbeForTesting([](const QString&) { return 1; });
        backend.setActiveBuildIndex(1);
        BuildSwitcher::setAvailableSpaceProbeForTesting({});
        QCOMPARE(started.messages().size(), 1);
        QVERIFY2(started.messages().constFirst().startsWith(
                     "The build was not switched: Not enough space for the archive of build "
                     "\"One\""),
                 qPrintable(started.messages().constFirst()));
        // The refusal is one line.
        QVERIFY(!started.messages().constFirst().contains('\n'));

        // A target archive that cannot be restored leaves the directory half switched.
        ZipArchive zip;
        QVERIFY(QDir().mkpath(LauncherPaths::buildDir(2)));
        // Two's archive, taking the place of an archive of Two.
        QVERIFY(zip.create(LauncherPaths::buildDir(2) + "/2026-01-01_Two.zip"));
        // A path that leaves the folder, which the restore refuses.
        QVERIFY(zip.addData("../escape.txt", "x"));
        QVERIFY(zip.close());
        backend.setActiveBuildIndex(1);
        // The switch cleared One, then failed on the archive.
        QTRY_COMPARE_WITH_TIMEOUT(started.errors.size(), 2, 20000);
        // The message names the cause and both ways on: the target again once mended, or the build
        // left.
        QCOMPARE(started.messages().at(1),
                 QStringLiteral("The build was not switched, and the game folder holds no build "
                                "whole now: The archive is corrupted: invalid path "
                                "\"../escape.txt\"\nNothing is lost: the builds are kept in "
                                "their archives. Select the build again once the cause is "
                                "mended, or select \"One\", the build you left, to go back to "
                                "it."));
        // The active index is still One's.
        QCOMPARE(backend.activeBuildIndex(), 0);

        // Selecting the build still shown as active brings its files back.
        QSignalSpy active(&backend, &LauncherBackend::activeBuildChanged);
        // Selecting One, still shown as active, restores it from its archive.
        backend.setActiveBuildIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(!active.isEmpty(), 20000);
        QCOMPARE(GameDirFixture::fingerprintTree(gameDir, BuildSwitcher::sharedTopLevel()), first);
        QCOMPARE(backend.activeBuildIndex(), 0);
        // Bringing One back reports nothing.
        QCOMPARE(started.errors.size(), 2);
    }

    // What the game writes into a half-switched directory would be cleared unsaved
    // by the switch that finishes it: no launch until a build is whole again.
    void halfSwitchedGameDirectoryRefusesALaunch()
    {
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        // The test server asks for a second factor on sign-in and accepts the code given.
        routeSecondFactor(server, "pw:123456");
        TempHome home;
        QVERIFY(m_tools.prepareHome(
            home,
            {QJsonObject{{"id", 1}, {"name", "Nick"}}, accountProfile(2, "Ely", "steve", "pw")},
            {fakeBuild(1, "One"), fakeBuild(2, "Two")}, {{"activeBuildId", 1}}));
        // The sign-in agent the launch goes through.
        QVERIFY(m_tools.installAgent(home));
        writeLiveBuild(home);
        // A target archive the restore refuses, so the switch below breaks off half done.
        ZipArchive zip;
        QVERIFY(QDir().mkpath(LauncherPaths::buildDir(2)));
        QVERIFY(zip.create(LauncherPaths::buildDir(2) + "/2026-01-01_Two.zip"));
        QVERIFY(zip.addData("../escape.txt", "x"));
        QVERIFY(zip.close());
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);
        const QString refusal = Loc::text("switch.error.switchUnfinished");

        // The switch breaks off while a launch waits for its code.
        backend.launchGame(1, 0);
        QVERIFY(spies.twoFactor.wait(10000));
        // The switch breaks off while that launch waits.
        backend.setActiveBuildIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(started.errors.size(), 1, 20000);
        QVERIFY(started.messages().constFirst().endsWith("to go back to it."));
        // The code arrives after the switch broke off.
        backend.submitTwoFactorCode("123456");
        QTRY_COMPARE(started.errors.size(), 2);
        // The launch is refused, since the folder holds no whole build.
        QCOMPARE(started.messages().constLast(), refusal);
        QVERIFY(!backend.busy());

        backend.launchGame(0, 0);
        // A plain launch is refused the same way.
        QCOMPARE(started.messages().constLast(), refusal);
        QCOMPARE(started.errors.size(), 3);
        QCOMPARE(spies.launched.size(), 0);
        QVERIFY(!backend.gameRunning());

        // Once a build is whole again the game starts.
        QSignalSpy active(&backend, &LauncherBackend::activeBuildChanged);
        // Build One is whole again once restored from its archive.
        backend.setActiveBuildIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(!active.isEmpty(), 20000);
        backend.launchGame(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QCOMPARE(started.errors.size(), 3);
        // The game ran to its end.
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
    }

    void removingBuilds()
    {
        TempHome home;
        const QString gameDir = home.path() + "/.minecraft";
        // Build Three's files, already in the game folder.
        GameDirFixture::writeFile(gameDir + "/options.txt", "build three");
        GameDirFixture::writeFile(gameDir + "/versions/1.20.1/1.20.1.json", "{}");
        // Id 9 names no build, so the first build is the active one.
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"activeBuildId": 9})"));
        Started started;
        LauncherBackend& backend = *started.backend;
        // The ids go in order: Three is 1, One is 2 and Two is 3, so build 2's folder is One's.
        for (const char* name : {"Three", "One", "Two"})
            backend.addCustomBuild(name, "", "1.20.1");
        QVERIFY(QDir().mkpath(LauncherPaths::buildDir(2)));
        ZipArchive zip;
        // One's archive, holding its own options.
        QVERIFY(zip.create(LauncherPaths::buildDir(2) + "/2026-01-01_One.zip"));
        QVERIFY(zip.addData("options.txt", "build one"));
        QVERIFY(zip.close());

        // "activeBuildId" names no build, so the first is the active one, in the removal
        // dialog and in the removal alike.
        QCOMPARE(backend.customBuildRemovalInfo(0).value("active").toBool(), true);
        QSignalSpy progress(&backend, &LauncherBackend::launchProgress);
        QSignalSpy active(&backend, &LauncherBackend::activeBuildChanged);
        // Removing the active build starts One's activation.
        backend.removeCustomBuild(0);
        QVERIFY(backend.switching());
        QCOMPARE(progress.first().first().toString(), QStringLiteral("Activating build \"One\"…"));
        // Until the switch ends the directory holds no stored build.
        QCOMPARE(
            readJson(home.dataDir() + "/settings.json").object().value("activeBuildId").toInt(),
            -1);
        QTRY_VERIFY_WITH_TIMEOUT(!backend.switching(), 20000);
        QFile options(gameDir + "/options.txt");
        QVERIFY(options.open(QIODevice::ReadOnly));
        // One's options replace those of the removed build, which were not archived.
        QCOMPARE(options.readAll(), QByteArray("build one"));
        QCOMPARE(backend.activeBuildName(), QStringLiteral("One"));
        QCOMPARE(
            readJson(home.dataDir() + "/settings.json").object().value("activeBuildId").toInt(), 2);

        // An inactive build goes with its folder and starts nothing.
        GameDirFixture::writeFile(LauncherPaths::buildDir(3) + "/2026-01-01_Two.zip", "zip");
        // Index 1 is now Two, not the active build.
        backend.removeCustomBuild(1);
        QVERIFY(!backend.switching());
        QVERIFY(!QFile::exists(LauncherPaths::buildDir(3)));
        QCOMPARE(backend.customBuildNames(), QStringList({"One"}));

        // The last build: no switch, no active build left.
        active.clear();
        // The last build goes without a switch.
        backend.removeCustomBuild(0);
        QVERIFY(!backend.switching());
        QCOMPARE(backend.activeBuildIndex(), -1);
        // Two changes: the build removed, then no active build.
        QCOMPARE(active.size(), 2);
        QCOMPARE(readJson(home.dataDir() + "/customBuilds.json").array().size(), 0);
        QCOMPARE(started.errors.size(), 0);
    }

    // A negative id names no build's folder and a shared one names another build's: such
    // builds get ids of their own at start, so switching away saves their files.
    void buildsWithUnusableIdsKeepTheirFiles()
    {
        TempHome home;
        const GameDirFixture::Fingerprint world = writeLiveBuild(home);
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"activeBuildId": -1})"));
        // Ids -1 and -2 are negative, and id 2 appears twice.
        QVERIFY(home.writeFile("Hollowmere/customBuilds.json", R"([
            {"id": -1, "name": "World", "minecraftVersion": "1.20.1"},
            {"id": 2, "name": "Other", "minecraftVersion": "1.20.1"},
            {"id": -2, "name": "Stored", "minecraftVersion": "1.20.1"},
            {"id": 2, "name": "Twin", "minecraftVersion": "1.20.1"}])"));
        ZipArchive zip;
        QVERIFY(QDir().mkpath(LauncherPaths::buildDir(-2)));
        // Stored's archive in the folder of its old id, -2.
        QVERIFY(zip.create(LauncherPaths::buildDir(-2) + "/2026-01-01_Stored.zip"));
        QVERIFY(zip.addData("saves/stored/level.dat", "stored"));
        QVERIFY(zip.close());
        Started started;
        LauncherBackend& backend = *started.backend;
        QCOMPARE(started.messages(), QStringList());
        // World stays active with its files in place.
        QCOMPARE(backend.activeBuildName(), QStringLiteral("World"));
        QList<int> ids;
        for (const QJsonValue& build : readJson(home.dataDir() + "/customBuilds.json").array())
            ids.append(build.toObject().value("id").toInt());
        std::sort(ids.begin(), ids.end());
        // One build keeps id 2; the other three get 3, 4 and 5.
        QCOMPARE(ids, QList<int>({2, 3, 4, 5}));

        QSignalSpy active(&backend, &LauncherBackend::activeBuildChanged);
        // Stored's archive is found under its new id.
        backend.setActiveBuildIndex(int(backend.customBuildNames().indexOf("Stored")));
        QTRY_VERIFY_WITH_TIMEOUT(!active.isEmpty() && !backend.switching(), 20000);
        // Stored's world came back from its archive.
        QVERIFY(QFile::exists(gameDirOf(home) + "/saves/stored/level.dat"));
        active.clear();
        backend.setActiveBuildIndex(int(backend.customBuildNames().indexOf("World")));
        QTRY_VERIFY_WITH_TIMEOUT(!active.isEmpty() && !backend.switching(), 20000);
        // World's files, archived when the switch left them, came back whole.
        QCOMPARE(GameDirFixture::fingerprintTree(gameDirOf(home), BuildSwitcher::sharedTopLevel()),
                 world);
        QCOMPARE(started.messages(), QStringList());
    }

    void interruptedSwitchIsFinishedAtStart()
    {
        TempHome home;
        const QString gameDir = home.path() + "/.minecraft";
        // What is left of build 1 after half a clear.
        GameDirFixture::writeFile(gameDir + "/mods/half.jar", "partial");
        QVERIFY(home.writeFile("Hollowmere/customBuilds.json",
                               R"([{"id":1,"name":"One"},{"id":2,"name":"Two"}])"));
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"activeBuildId":1})"));
        // An index recording a switch from build 1 to build 2 that never finished.
        QVERIFY(home.writeFile("Hollowmere/builds/index.json",
                               R"({"state":"switching","from":1,"to":2,
                                   "builds":{"1":{"archive":"2026-01-01_One.zip"},
                                             "2":{"name":"Two"}}})"));
        // Cleared halfway: what is left of build 1 is in its archive.
        QVERIFY(GameDirFixture::saveAsArchived(home.dataDir() + "/builds/1/2026-01-01_One.zip",
                                               gameDir, {"mods/half.jar"}));
        // Build 2's archive, to be restored.
        QVERIFY(QDir().mkpath(home.dataDir() + "/builds/2"));
        ZipArchive zip;
        QVERIFY(zip.create(home.dataDir() + "/builds/2/2026-01-01_Two.zip"));
        QVERIFY(zip.addData("mods/two.jar", "two"));
        QVERIFY(zip.close());

        Started started;
        // The start reports the unfinished switch and that it will finish it.
        QCOMPARE(started.messages(),
                 QStringList({"The previous build switch to \"Two\" did not finish — restoring "
                              "the contents of the game folder " +
                              native(gameDir) + "."}));
        LauncherBackend& backend = *started.backend;
        // The start finishes it by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!backend.switching(), 20000);
        QCOMPARE(backend.activeBuildName(), QStringLiteral("Two"));
        // The leftover is cleared; it is held in build 1's archive.
        QVERIFY(!QFile::exists(gameDir + "/mods/half.jar"));
        // Build 2's files were restored.
        QVERIFY(QFile::exists(gameDir + "/mods/two.jar"));
    }

    // A switch left unfinished is finished only in the folder it began in: while it is, the
    // game folder cannot be set to another one, and where another reaches the launcher (an
    // edited settings file) neither the start nor a switch clears it; set back, the switch
    // finishes there.
    void unfinishedSwitchIsFinishedOnlyWhereItBegan()
    {
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/settings.json",
                               R"({"language": "en", "activeBuildId": 1})"));
        QVERIFY(home.writeFile("Hollowmere/customBuilds.json",
                               R"([{"id": 1, "name": "First"}, {"id": 2, "name": "Second"}])"));
        const QString gameDir = gameDirOf(home);
        GameDirFixture::writeSharedEntries(gameDir);
        writeLiveBuild(home);
        const QString vanilla = home.path() + "/Games/vanilla";
        // Another folder of the player's, to be named as the game folder later.
        QVERIFY(writeTree(vanilla, {"saves/MyWorld/level.dat=my world", "options.txt=fov:1.0",
                                    "screenshots/2024-05-01.png=shot"}));
        const QMap<QString, QByteArray> playersFiles = snapshot(vanilla);
        QVERIFY(writeTree(home.path(), {"second/saves/Second/level.dat=second"}));
        // Build 2 is archived, with one world.
        QVERIFY(GameDirFixture::saveAsArchived(LauncherPaths::buildDir(2) + "/2026-01-01_Two.zip",
                                               home.path() + "/second",
                                               {"saves/Second/level.dat"}));
        // The refusal that names both the folder the switch began in and the other one.
        const QString unfinishedRefusal =
            Loc::text("switch.error.unfinishedElsewhere").arg(native(gameDir), native(vanilla));
        {
            Started started;
            LauncherBackend& backend = *started.backend;
            // The room gone by the time of the restore (the check before the clear found it):
            // the switch breaks off with the folder cleared.
            BuildSwitcher::setAvailableSpaceProbeForTesting([gameDir](const QString& path) {
                // A worker thread asking about a path in the game folder is told 1 byte; every
                // other ask gets -1.
                return path.startsWith(gameDir) && !onGuiThread() ? 1 : -1;
            });
            const auto restoreProbe =
                qScopeGuard([] { BuildSwitcher::setAvailableSpaceProbeForTesting({}); });
            // The room check passes, the restore then breaks off with the folder cleared.
            backend.setActiveBuildIndex(1);
            QTRY_COMPARE_WITH_TIMEOUT(started.errors.size(), 1, 20000);
            // The message ends with the way back.
            QVERIFY(started.messages().constLast().endsWith("to go back to it."));

            // Moving the game folder while a switch is unfinished is refused with the folder's
            // names.
            QCOMPARE(backend.updateSettings({{"gameDir", vanilla}}),
                     Loc::text("switch.error.unfinishedKeepsFolder")
                         .arg(native(gameDir), native(vanilla)));
            // The resolved folder stays where the switch began.
            QCOMPARE(backend.settings().value("resolvedGameDir").toString(), native(gameDir));
        }
        QJsonObject settings = readJson(home.dataDir() + "/settings.json").object();
        settings.insert("gameDir", vanilla);
        // The other folder reaches the launcher through an edited file.
        QVERIFY(writeFile(home.dataDir() + "/settings.json", QJsonDocument(settings).toJson()));
        {
            Started started;
            LauncherBackend& backend = *started.backend;
            // The start tells of the unfinished switch, and why it is not finished here.
            QTRY_COMPARE_WITH_TIMEOUT(started.errors.size(), 2, 20000);
            QVERIFY2(started.messages().join('\n').contains(unfinishedRefusal),
                     qPrintable(started.messages().join('\n')));
            // Each switch in the other folder is refused with the same line.
            backend.setActiveBuildIndex(1);
            backend.setActiveBuildIndex(0);
            QTest::qWait(200);
            QCOMPARE(started.messages().mid(2),
                     QStringList({unfinishedRefusal, unfinishedRefusal}));
            // Nothing in the player's folder moved.
            QCOMPARE(snapshot(vanilla), playersFiles);

            QSignalSpy active(&backend, &LauncherBackend::activeBuildChanged);
            // The game folder set back to where the switch began.
            backend.updateSettings({{"gameDir", gameDir}});
            backend.setActiveBuildIndex(1);
            QTRY_VERIFY_WITH_TIMEOUT(backend.activeBuildIndex() == 1 && !backend.switching(),
                                     20000);
            // The switch finished there and restored build 2.
            QCOMPARE(readBytes(gameDir + "/saves/Second/level.dat"), "second");
        }
        // The player's folder is still untouched.
        QCOMPARE(snapshot(vanilla), playersFiles);
    }

    // A switch left unfinished always has a way on that loses nothing: where its folder is
    // gone (removed, or its disk unmounted) another folder named takes the builds, every
    // archive kept; a record whose builds are all removed holds no folder back; and a target
    // removed after its restore broke off on a full disk leaves files known as its own, so
    // the next start brings the build left back whole.
    void unfinishedSwitchAlwaysHasAWayOn_data()
    {
        QTest::addColumn<QString>("mishap");
        QTest::newRow("folder removed") << "removed";
        QTest::newRow("folder unmounted") << "unmounted";
        QTest::newRow("every build removed") << "buildsRemoved";
        QTest::newRow("target removed after a full disk") << "targetRemoved";
    }

    void unfinishedSwitchAlwaysHasAWayOn()
    {
        QFETCH(QString, mishap);
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/settings.json",
                               R"({"language": "en", "activeBuildId": 1})"));
        QVERIFY(home.writeFile("Hollowmere/customBuilds.json",
                               R"([{"id": 1, "name": "First"}, {"id": 2, "name": "Second"}])"));
        const QString gameDir = gameDirOf(home);
        const QString elsewhere = home.path() + "/elsewhere";
        QVERIFY(QDir().mkpath(gameDir));
        std::optional<OwnFileSystem> disk;
        // A mounted file system of the test's own for the two rows that unmount or fill it.
        if (mishap == "unmounted" || mishap == "targetRemoved") {
            disk.emplace(gameDir);
            if (!disk->isMounted())
                QSKIP("No file system of the test's own can be mounted here");
        }
        QVERIFY(writeTree(gameDir, {"saves/A/level.dat=first world", "options.txt=first"}));
        const QMap<QString, QByteArray> first = snapshot(gameDir);
        // The switch marks the folders it keeps builds in; the build's content is the rest.
        const auto content = [](const QString& folder) {
            QMap<QString, QByteArray> files = snapshot(folder);
            files.remove('/' + GameFolder::markName());
            return files;
        };
        const QString secondArchive = LauncherPaths::buildDir(2) + "/2026-01-01_Second.zip";
        ZipArchive zip;
        QVERIFY(QDir().mkpath(LauncherPaths::buildDir(2)));
        QVERIFY(zip.create(secondArchive));
        // 1 MiB then 4 MiB, so a small volume can fill after the first file.
        QVERIFY(zip.addData("mods/b1.bin", QByteArray(1 << 20, 'b')));
        QVERIFY(zip.addData("mods/b2.bin", QByteArray(4 << 20, 'b')));
        QVERIFY(zip.close());
        // The restore is refused for room, or breaks off halfway once the disk is full.
        const bool fills = mishap == "targetRemoved";
        // For the full-disk row the probe reports no shortage, so the restore runs until the disk
        // fills; for the others the worker is told 1 byte for the game folder and the restore is
        // refused.
        BuildSwitcher::setAvailableSpaceProbeForTesting([&](const QString& path) {
            return path.startsWith(gameDir) && !fills && !onGuiThread() ? 1 : -1;
        });
        const auto realProbe =
            qScopeGuard([] { BuildSwitcher::setAvailableSpaceProbeForTesting({}); });
        {
            Started started;
            LauncherBackend& backend = *started.backend;
            backend.setActiveBuildIndex(1);
            // Each row starts with one unfinished switch.
            QTRY_COMPARE_WITH_TIMEOUT(started.errors.size(), 1, 20000);
            QVERIFY(backend.m_buildSwitcher->hasUnfinishedSwitch());
            // The first file landed only when the restore ran until the disk filled.
            QCOMPARE(QFileInfo::exists(gameDir + "/mods/b1.bin"), fills);
            // The target removed for the full-disk row and for the row that removes every build.
            if (mishap == "buildsRemoved" || fills)
                backend.removeCustomBuild(1);
            if (mishap == "buildsRemoved") {
                backend.removeCustomBuild(0);
                // With no builds left, another folder is taken.
                backend.updateSettings({{"gameDir", elsewhere}});
                QCOMPARE(backend.settings().value("resolvedGameDir").toString(), native(elsewhere));
                // A record whose builds are all gone holds nothing back.
                QVERIFY(!backend.m_buildSwitcher->hasUnfinishedSwitch());
                return;
            }
        }
        // A fresh start after the target was removed.
        if (fills) {
            Started started;
            QTRY_VERIFY_WITH_TIMEOUT(!started.backend->switching() &&
                                         started.backend->activeBuildName() == "First" &&
                                         !started.backend->m_buildSwitcher->hasUnfinishedSwitch(),
                                     20000);
            // The build left came back, its content exactly as it was.
            QCOMPARE(content(gameDir), first);
            return;
        }
        if (mishap == "removed")
            QVERIFY(SystemPath::remove(gameDir));
        // Unmounts for the unmount row.
        disk.reset();
        Started started;
        LauncherBackend& backend = *started.backend;
        const QString unreachable =
            Loc::text("switch.error.unfinishedUnreachable").arg(native(gameDir));
        // The start tells the folder cannot be reached.
        QTRY_VERIFY_WITH_TIMEOUT(started.messages().join('\n').contains(unreachable), 20000);
        // Another folder named takes the builds.
        backend.updateSettings({{"gameDir", elsewhere}});
        QSignalSpy active(&backend, &LauncherBackend::activeBuildChanged);
        backend.setActiveBuildIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(!active.isEmpty() && !backend.switching(), 20000);
        // The build picked is restored there from its archive.
        QCOMPARE(content(elsewhere), first);
        // The archive of build 1 stays.
        QVERIFY(!backend.m_buildSwitcher->archivePathOf(1).isEmpty());
        QVERIFY(QFile::exists(secondArchive));
        // Nothing was written into the unreachable folder.
        QVERIFY(!QFileInfo::exists(gameDir + "/options.txt"));
    }

    // A switch asked for while the game folder's disk was away saves nothing, for there is
    // nothing there to save; if it breaks off before the restore makes the folder, the disk
    // may be back when it goes on. What stands there then is the build that was active, never
    // archived: the switch clears only what its restore wrote, at the next start or when the
    // target is picked again, and the player's worlds stay.
    void switchAskedWhileTheDiskWasAwayNeverClearsItOnceBack_data()
    {
        QTest::addColumn<int>("picked");
        // -1: no pick, the next start goes on. 1: the target picked again. 0: the build left
        // picked, then a start.
        QTest::newRow("gone on at the next start") << -1;
        QTest::newRow("the target picked again") << 1;
        QTest::newRow("the build left picked, then a start") << 0;
    }

    void switchAskedWhileTheDiskWasAwayNeverClearsItOnceBack()
    {
        QFETCH(int, picked);
        TempHome home;
        const QString mountPoint = home.path() + "/media/stick";
        const QString gameDir = mountPoint + "/minecraft";
        QVERIFY(home.writeFile(
            "Hollowmere/settings.json",
            QJsonDocument(
                QJsonObject{{"language", "en"}, {"activeBuildId", 1}, {"gameDir", gameDir}})
                .toJson()));
        QVERIFY(home.writeFile("Hollowmere/customBuilds.json",
                               R"([{"id": 1, "name": "First"}, {"id": 2, "name": "Second"}])"));
        QVERIFY(writeTree(gameDir, {"saves/A/level.dat=first world", "options.txt=first"}));
        // The folder is marked as the launcher's, as a game folder in use is.
        GameFolder::mark(gameDir);
        const QMap<QString, QByteArray> first = snapshot(gameDir);
        QVERIFY(writeTree(home.path() + "/second", {"mods/b.jar=second"}));
        QVERIFY(GameDirFixture::saveAsArchived(LauncherPaths::buildDir(2) + "/2026-01-01_Two.zip",
                                               home.path() + "/second", {"mods/b.jar"}));
        // The disk is away, and the folder it was mounted on cannot be made anew.
        const QString away = home.path() + "/stick-away";
        // The disk is taken away by renaming its mount point.
        QVERIFY(QDir().rename(mountPoint, away));
        {
            // The folder above the mount point is made read-only, so it cannot be made anew.
            ReadOnlyFolder media(home.path() + "/media");
            if (media.error() == 0)
                QSKIP("No folder can be made read-only here");
            Started started;
            // The switch is asked for while the disk is away.
            started.backend->setActiveBuildIndex(1);
            QTRY_COMPARE_WITH_TIMEOUT(started.errors.size(), 1, 20000);
            QVERIFY(started.backend->m_buildSwitcher->hasUnfinishedSwitch());
        }
        // The disk is back, holding the build that was active, which no archive holds.
        QVERIFY(QDir().rename(away, mountPoint));
        // Lets work queued by a start or pick run, then waits for any switch to end.
        const auto settle = [](Started& started) {
            QTest::qWait(300);
            QTRY_VERIFY_WITH_TIMEOUT(!started.backend->switching(), 20000);
        };
        {
            Started started;
            settle(started);
            if (picked >= 0) {
                // -1 skips the pick; 0 and 1 pick that build.
                started.backend->setActiveBuildIndex(picked);
                settle(started);
            }
        }
        if (picked == 0) {
            Started started;
            settle(started);
        }
        // The folder that came back is exactly as it was.
        QCOMPARE(snapshot(gameDir), first);
        QVERIFY(QFile::exists(LauncherPaths::buildDir(2) + "/2026-01-01_Two.zip"));

        // The way on: another game folder, where the builds come back from their archives.
        Started started;
        settle(started);
        // The start tells of the way out into another folder.
        QVERIFY(started.messages().join('\n').contains(
            Loc::text("switch.status.wayOutAnotherFolder").arg(native(gameDir))));
        const QString elsewhere = home.path() + "/elsewhere";
        // Another folder is accepted without a refusal.
        QCOMPARE(started.backend->updateSettings({{"gameDir", elsewhere}}), QString());
        started.backend->setActiveBuildIndex(1);
        settle(started);
        QCOMPARE(started.backend->activeBuildName(), QString("Second"));
        // The target's files came back from its archive.
        QCOMPARE(TestHelpers::readFile(elsewhere + "/mods/b.jar"), QByteArray("second"));
        // The folder that came back is still untouched.
        QCOMPARE(snapshot(gameDir), first);
    }

    void microsoftSignInAddsANewProfile()
    {
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        routeMicrosoftChain(server);
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/profiles.json",
                               R"([{"id": 3, "name": "Nick", "clientToken": "c"}])"));
        Started started;
        LauncherBackend& backend = *started.backend;
        QVERIFY(backend.microsoftAvailable());
        QSignalSpy urls(&backend, &LauncherBackend::microsoftLoginUrlReady);
        QSignalSpy failed(&backend, &LauncherBackend::microsoftLoginFailed);
        QSignalSpy succeeded(&backend, &LauncherBackend::microsoftLoginSucceeded);
        QSignalSpy changed(&backend, &LauncherBackend::profilesChanged);
        QSignalSpy progress(&backend, &LauncherBackend::launchProgress);

        // A negative index opens the window for a new profile.
        backend.startMicrosoftLogin(-5);
        // The address is emitted at once.
        QCOMPARE(firstArguments(urls), QStringList{MsaAuthService::authorizationUrl().toString()});
        // Past the end of the list: refused, and the open window keeps its profile.
        backend.startMicrosoftLogin(1);
        QCOMPARE(firstArguments(failed), QStringList{"Profile not found"});
        // The window opened for the new profile stays open.
        QVERIFY(backend.m_msaWindow);

        const QString redirect = server.origin() + "/oauth20_desktop.srf";
        // The query "%2B" becomes '+', and a '+' stays as it is, not a space.
        QCOMPARE(backend.inspectMicrosoftRedirect(redirect + "?code=M.C1+x%2By"),
                 (QVariantMap{{"matched", true}, {"code", "M.C1+x+y"}, {"error", ""}}));
        // An error in the fragment is reported.
        QCOMPARE(backend.inspectMicrosoftRedirect(redirect + "#error=access_denied"),
                 (QVariantMap{{"matched", true}, {"code", ""}, {"error", "access_denied"}}));
        // Another host does not match.
        QCOMPARE(backend.inspectMicrosoftRedirect("https://example.org/oauth20_desktop.srf"),
                 (QVariantMap{{"matched", false}, {"code", ""}, {"error", ""}}));

        // The code exchange starts and the backend is busy.
        backend.finishMicrosoftLogin("M.C1+x+y");
        QVERIFY(backend.busy());
        // A launch during the sign-in is refused.
        backend.launchGame(0, 0);
        QCOMPARE(started.messages(), QStringList{"A launch is already in progress"});
        QVERIFY(succeeded.wait(10000));
        QCOMPARE(firstArguments(succeeded), QStringList{"Steve"});
        QVERIFY(!backend.busy());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(changed.size(), 1);
        // Four progress lines along the chain.
        QCOMPARE(progress.size(), 4);
        // The second form field is the code, '+' encoded as "%2B".
        QCOMPARE(server.requests("/oauth20_token.srf").constFirst().body.split('&').at(1),
                 QByteArray("code=M.C1%2Bx%2By"));

        const QJsonArray stored = readJson(home.dataDir() + "/profiles.json").array();
        QCOMPARE(stored.size(), 2);
        const QJsonObject added = stored.at(1).toObject();
        // The new profile's id is one past the highest, 3.
        QCOMPARE(added.value("id").toInt(), 4);
        QCOMPARE(added.value("name").toString(), QStringLiteral("Steve"));
        QCOMPARE(added.value("authType").toString(), QStringLiteral("microsoft"));
        QCOMPARE(added.value("login").toString(), QString());
        QCOMPARE(added.value("password").toString(), QString());
        // A 36-character client token is made.
        QCOMPARE(added.value("clientToken").toString().size(), 36);
        QCOMPARE(added.value("accessToken").toString(), QStringLiteral("mc-access"));
        QCOMPARE(added.value("refreshToken").toString(), QStringLiteral("ms-refresh-new"));
        QCOMPARE(added.value("uuid").toString(), kMicrosoftUuid);
        QCOMPARE(added.value("resolvedName").toString(), QStringLiteral("Steve"));
        QCOMPARE(added.value("xuid").toString(), QStringLiteral("2535400000000001"));
        QCOMPARE(added.value("userType").toString(), QStringLiteral("msa"));
        const QString expiry = added.value("tokenExpiry").toString();
        // An expiry of 20 characters ending in 'Z': seconds with no fraction.
        QVERIFY2(expiry.endsWith('Z') && expiry.size() == 20, qPrintable(expiry));
        const qint64 lifetime =
            QDateTime::currentDateTimeUtc().secsTo(QDateTime::fromString(expiry, Qt::ISODate));
        // Within ten seconds of an hour from now.
        QVERIFY(lifetime > 3590 && lifetime <= 3600);
        QCOMPARE(profiles(backend).constLast().name, QStringLiteral("Steve"));

        // The window's work is done: a second code has nobody to go to.
        backend.finishMicrosoftLogin("again");
        QCOMPARE(failed.size(), 2);
        QCOMPARE(server.requestCount("/oauth20_token.srf"), 1);
    }

    // The window follows its profile by id while the list changes.
    void microsoftSignInRenewsAnExistingProfile()
    {
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        // The chain answers slowly, so the list can change while it runs.
        routeMicrosoftChain(server, 300);
        // This account hands out no new refresh token.
        server.route("/oauth20_token.srf", TestReply::json(R"({"access_token":"ms-access"})"));
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/profiles.json", R"([
            {"id": 1, "name": "First"},
            {"id": 2, "name": "Main", "login": "kept", "refreshToken": "old-refresh",
             "resolvedName": "Old"},
            {"id": 3, "name": "Bystander"}])"));
        Started started;
        LauncherBackend& backend = *started.backend;
        QSignalSpy failed(&backend, &LauncherBackend::microsoftLoginFailed);
        QSignalSpy succeeded(&backend, &LauncherBackend::microsoftLoginSucceeded);
        const QString profilesFile = home.dataDir() + "/profiles.json";

        // Index 1 is the second profile.
        backend.startMicrosoftLogin(1);
        backend.finishMicrosoftLogin("code");
        QTRY_COMPARE(server.requestCount("/minecraft/profile"), 1);
        // Removing the first profile moves the signed-in one to index 0.
        backend.removeProfile(0);
        QVERIFY(succeeded.wait(10000));
        QCOMPARE(failed.size(), 0);
        // The sign-in reached the profile by id at its new place.
        const Profile& renewed = profiles(backend).at(0);
        QCOMPARE(renewed.id, 2);
        QCOMPARE(renewed.name, QStringLiteral("Main"));
        // Its login and name stay; its type and session are renewed.
        QCOMPARE(renewed.login, QStringLiteral("kept"));
        QCOMPARE(renewed.authType, QStringLiteral("microsoft"));
        QCOMPARE(renewed.resolvedName, QStringLiteral("Steve"));
        QCOMPARE(renewed.accessToken, QStringLiteral("mc-access"));
        QCOMPARE(renewed.refreshToken, QStringLiteral("old-refresh"));
        // The profile now at index 1 got nothing.
        QCOMPARE(profiles(backend).at(1).accessToken, QString());
        QCOMPARE(readJson(profilesFile).array().size(), 2);

        // Removed while signing in: the profile now at its old place gets nothing.
        backend.startMicrosoftLogin(0);
        backend.finishMicrosoftLogin("code");
        QTRY_COMPARE(server.requestCount("/minecraft/profile"), 2);
        // It is removed while signing in.
        backend.removeProfile(0);
        QVERIFY(failed.wait(10000));
        // The removed profile is told, not its neighbour.
        QCOMPARE(firstArguments(failed), QStringList{"The profile was removed while signing in"});
        QCOMPARE(profiles(backend).size(), 1);
        QCOMPARE(profiles(backend).at(0).name, QStringLiteral("Bystander"));
        // The profile that took index 0 got no token.
        QCOMPARE(profiles(backend).at(0).accessToken, QString());
        QCOMPARE(profiles(backend).at(0).authType, QStringLiteral("offline"));
        QCOMPARE(readJson(profilesFile).array().at(0).toObject().value("accessToken").toString(),
                 QString());
        QVERIFY(!backend.busy());
    }

    void cancelledOrFailedMicrosoftSignIn()
    {
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        routeMicrosoftChain(server, 300);
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/profiles.json", R"([{"id": 1, "name": "Nick"}])"));
        Started started;
        LauncherBackend& backend = *started.backend;
        QSignalSpy failed(&backend, &LauncherBackend::microsoftLoginFailed);
        QSignalSpy succeeded(&backend, &LauncherBackend::microsoftLoginSucceeded);
        QSignalSpy changed(&backend, &LauncherBackend::profilesChanged);
        const QString profilesFile = home.dataDir() + "/profiles.json";
        const QByteArray storedProfiles = readBytes(profilesFile);

        // Cancelled while the code is exchanged: the result is dropped silently.
        backend.startMicrosoftLogin(-1);
        backend.finishMicrosoftLogin("code");
        QVERIFY(backend.busy());
        // Cancelled while the code is exchanged.
        backend.cancelMicrosoftLogin();
        QTRY_VERIFY_WITH_TIMEOUT(!backend.busy(), 10000);
        // The chain went on to the profile request before its result was dropped.
        QCOMPARE(server.requestCount("/minecraft/profile"), 1);
        // A code after the cancel fails at once.
        backend.finishMicrosoftLogin("code");
        QCOMPARE(firstArguments(failed),
                 QStringList{"The Microsoft sign-in has already been cancelled"});
        // No new exchange started.
        QCOMPARE(server.requestCount("/oauth20_token.srf"), 1);

        // A window opened for another profile meanwhile is not answered by the
        // earlier window's result; its own code then signs it in.
        backend.startMicrosoftLogin(-1);
        backend.finishMicrosoftLogin("code");
        // Another window opens for profile 0 while the first exchange runs.
        backend.startMicrosoftLogin(0);
        QTRY_VERIFY_WITH_TIMEOUT(!backend.busy(), 10000);
        // The first window's result reached neither window.
        QCOMPARE(succeeded.size(), 0);
        QCOMPARE(profiles(backend).size(), 1);
        // The file was not written.
        QCOMPARE(readBytes(profilesFile), storedProfiles);
        QCOMPARE(changed.size(), 0);
        // The open window's own code signs profile 0 in.
        backend.finishMicrosoftLogin("code");
        QVERIFY(succeeded.wait(10000));
        QCOMPARE(profiles(backend).at(0).authType, QStringLiteral("microsoft"));

        // A failing chain reports the server's text and stores nothing.
        server.route("/oauth20_token.srf",
                     TestReply::json(R"({"error":"invalid_grant","error_description":"The )"
                                     R"(provided value for the code is not valid."})",
                                     400));
        const QByteArray renewed = readBytes(profilesFile);
        backend.startMicrosoftLogin(-1);
        backend.finishMicrosoftLogin("code");
        QVERIFY(failed.wait(10000));
        // The server's description is shown.
        QCOMPARE(firstArguments(failed).constLast(),
                 QStringLiteral("The provided value for the code is not valid."));
        // Nothing was stored.
        QCOMPARE(readBytes(profilesFile), renewed);
        QCOMPARE(profiles(backend).size(), 1);
        QVERIFY(!backend.busy());
        QCOMPARE(started.messages(), QStringList());
    }

    // ---- Catalogs and installations ----

    void versionCatalogJoinsTheManifestAndTheGameDirectory()
    {
        TempHome home;
        // A fresh manifest listing 1.21 and 1.20.4.
        QVERIFY(writeFreshManifest(home, {"1.21", "1.20.4"}));
        // Three installed versions, one also in the manifest.
        for (const QString id : {"alpha", "Zeta", "1.21"})
            QVERIFY(writeFile(gameDirOf(home) + "/versions/" + id + "/" + id + ".json", "{}"));
        Started started;
        LauncherBackend& backend = *started.backend;
        QSignalSpy catalog(&backend, &LauncherBackend::versionCatalogChanged);
        // Before a refresh only the installed versions show: 1.21 first, then the others.
        QCOMPARE(rowIds(backend.versionCatalog()), QStringList({"1.21", "Zeta", "alpha"}));

        // The refresh announces the catalog at once.
        backend.refreshVersionCatalog();
        QVERIFY(!catalog.isEmpty());
        // The manifest's versions first, newest first, then the installed ones it does not list.
        QTRY_COMPARE(rowIds(backend.versionCatalog()),
                     QStringList({"1.21", "1.20.4", "Zeta", "alpha"}));
        const QVariantList rows = backend.versionCatalog();
        QCOMPARE(rows.at(0).toMap().value("installed").toBool(), true);
        QCOMPARE(rows.at(1).toMap().value("installed").toBool(), false);
        QCOMPARE(rows.at(2).toMap().value("category").toString(), QStringLiteral("other"));
        QVERIFY(backend.isVersionInstalled("Zeta"));
        // The check takes the id as written: a leading space matches nothing.
        QVERIFY(!backend.isVersionInstalled(" Zeta"));
        QVERIFY(!backend.isVersionInstalled("1.20.4"));
        QVERIFY(!backend.catalogLoading());

        // A removal is seen at the next read, once.
        QSignalSpy installed(&backend, &LauncherBackend::installedVersionsChanged);
        QSignalSpy progress(&backend, &LauncherBackend::launchProgress);
        catalog.clear();
        // The removal trims the id.
        backend.removeVersion(" alpha ");
        // The catalog and the installed versions are each announced once.
        QCOMPARE(catalog.size(), 1);
        QCOMPARE(installed.size(), 1);
        QCOMPARE(firstArguments(progress), QStringList{"Version \"alpha\" removed"});
        // The removed version is gone from both lists.
        QCOMPARE(backend.installedVersions(), QStringList({"1.21", "Zeta"}));
        QCOMPARE(rowIds(backend.versionCatalog()), QStringList({"1.21", "1.20.4", "Zeta"}));
        QCOMPARE(started.messages(), QStringList());
    }

    // With the game running from a managed runtime, a version being downloaded and
    // another queued, removals are refused in order; each goes once its turn comes.
    void removalsWaitForDownloadsAndTheGame()
    {
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        // The manifest answers only after a minute, so a version install stays running.
        server.route("/mc/game/version_manifest_v2.json", TestReply::json("{}").delayed(60000));
        TempHome home;
        QVERIFY(m_tools.prepareHome(home, {QJsonObject{{"id", 1}, {"name", "Nick"}}},
                                    {fakeBuild(1, "Build")},
                                    {{"jvmArgs", "-Dfake.wait=60000"}, {"javaRuntime", "rt-a"}}));
        QVERIFY(installRuntime("rt-a") && installRuntime("rt-b"));
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);
        backend.launchGame(0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(firstArguments(spies.output).contains("waiting"), kGameWaitMs);
        // The game ran through rt-a.
        QVERIFY(runsOf("rt-a") > 0);

        backend.installVersion("1.20.4");
        // Queued behind the first install; the id is trimmed.
        backend.installVersion(" queued-1.0 ");
        QVERIFY(backend.m_versionInstaller->isQueued("queued-1.0"));
        // A queued version counts as being downloaded.
        backend.removeVersion("queued-1.0");
        // The game's version while a download runs: wait.
        backend.removeVersion(kFakeVersion);
        // The download is cancelled and the queue with it.
        backend.cancelDownload();
        QVERIFY(!backend.downloading());
        // The game's version while the game runs: close it first.
        backend.removeVersion(kFakeVersion);
        // A runtime while the game runs: close it first.
        backend.removeJavaRuntime("rt-b");
        backend.setBusy(Operation::Launch, true);
        // A runtime while a launch runs: wait.
        backend.removeJavaRuntime("rt-b");
        backend.setBusy(Operation::Launch, false);
        // The five refusals, in order.
        QCOMPARE(started.messages(),
                 QStringList({"This version is being downloaded right now",
                              "Wait for the current operation to finish", "Close the game first",
                              "Close the game first", "Wait for the current operation to finish"}));
        QVERIFY(
            firstArguments(spies.progress).contains("Download of version \"1.20.4\" cancelled"));
        // rt-b is still there.
        QVERIFY(QFileInfo::exists(JavaRuntimeStore::dirFor("rt-b")));

        backend.stopGame();
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        QSignalSpy settingsChanged(&backend, &LauncherBackend::settingsChanged);
        QSignalSpy javaRows(&backend, &LauncherBackend::javaCatalogChanged);
        // rt-b is not the chosen runtime: the settings do not change.
        backend.removeJavaRuntime("rt-b");
        QCOMPARE(backend.settings().value("javaRuntime").toString(), QStringLiteral("rt-a"));
        QCOMPARE(settingsChanged.size(), 0);
        // Removing the chosen runtime clears the choice.
        backend.removeJavaRuntime("rt-a");
        QCOMPARE(settingsChanged.size(), 1);
        // The Java rows were announced once for each runtime removed.
        QCOMPARE(javaRows.size(), 2);
        QCOMPARE(readJson(home.dataDir() + "/settings.json")["javaRuntime"].toString(), QString());
        QCOMPARE(rowIds(backend.javaCatalog()), QStringList());
        // With the game closed, its version goes.
        backend.removeVersion(kFakeVersion);
        QVERIFY(!backend.isVersionInstalled(kFakeVersion));
        QCOMPARE(firstArguments(spies.progress).mid(firstArguments(spies.progress).size() - 3),
                 QStringList(
                     {"Java build removed", "Java build removed", "Version \"fake-1.0\" removed"}));
        // The five refusals and nothing more.
        QCOMPARE(started.errors.size(), 5);
    }

    // Java and a game version install side by side; the panel shows the version, then
    // Java, and a cancel reaches the one shown.
    void overlappingInstallsShowOneDownload()
    {
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        // The Java archive stalls after 16 bytes.
        server.route("/jdk.tar.gz", TestReply::ok(QByteArray(4096, 'x')).stalledAfter(16));
        // The manifest fails after 800 ms, so the version install fails while Java still
        // downloads.
        server.route("/mc/game/version_manifest_v2.json", TestReply::notFound().delayed(800));
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"language": "en"})"));
        // A fresh Java catalog naming this archive.
        QVERIFY(writeFreshJavaCatalog(home, server.url("/jdk.tar.gz").toString()));
        Started started;
        LauncherBackend& backend = *started.backend;
        QSignalSpy busy(&backend, &LauncherBackend::busyChanged);
        QSignalSpy progress(&backend, &LauncherBackend::launchProgress);
        QSignalSpy versionStarted(backend.m_versionInstaller, &VersionInstaller::started);
        // No download yet: no version and no status.
        QCOMPARE(backend.downloadVersion() + backend.downloadStatus(), QString());

        backend.refreshJavaCatalog();
        // The catalog lists one Java build.
        QTRY_COMPARE(rowIds(backend.javaCatalog()), QStringList{"temurin-jdk-21"});
        // A build the catalog does not list is refused.
        backend.installJavaRuntime("temurin-jdk-8");
        backend.installJavaRuntime("temurin-jdk-21");
        const QString java = backend.m_javaInstaller->status().label;
        // The download starts with a progress line.
        QCOMPARE(firstArguments(progress), QStringList{"Downloading Java \"" + java + "\"…"});
        QVERIFY(backend.busy());
        // One change to busy for the Java install.
        QCOMPARE(busy.size(), 1);
        // The panel shows the Java build.
        QCOMPARE(backend.downloadVersion(), java);
        // The same build again is refused, and so is its removal.
        backend.installJavaRuntime("temurin-jdk-21");
        backend.removeJavaRuntime("temurin-jdk-21");

        // A new build asks for its game version; asking again changes nothing.
        backend.addCustomBuild("New", "", " 1.20.4 ");
        backend.installVersion("1.20.4");
        // Asking again starts nothing.
        QCOMPARE(versionStarted.size(), 1);
        // The panel now shows the version.
        QCOMPARE(backend.downloadVersion(), QStringLiteral("1.20.4"));
        QVERIFY(!backend.downloadStatus().isEmpty());
        // Once the version fails, the panel goes back to Java.
        QTRY_COMPARE_WITH_TIMEOUT(backend.downloadVersion(), java, 10000);
        QVERIFY(backend.downloading());
        // The failed version is reported.
        QVERIFY(started.messages().constLast().startsWith("Could not download version \"1.20.4\""));

        // The cancel reaches Java, the download shown.
        backend.cancelDownload();
        QVERIFY(!backend.busy());
        QVERIFY(!backend.downloading());
        QCOMPARE(firstArguments(progress).constLast(),
                 "Download of Java \"" + java + "\" cancelled");
        // The first three refusals, in order.
        QCOMPARE(started.messages().mid(0, 3),
                 QStringList({"Java build \"temurin-jdk-8\" was not found in the catalog",
                              "Java \"" + java + "\" is being installed — wait for it to finish",
                              "This Java build is being downloaded right now"}));
        // Those three and the failed version.
        QCOMPARE(started.errors.size(), 4);
        // Each installer's start and end.
        QCOMPARE(busy.size(), 4);
    }

    void loaderInstallUpdatesItsBuild()
    {
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        serveFabric(server);
        TempHome home;
        QVERIFY(m_tools.prepareHome(
            home, {},
            {QJsonObject{{"id", 1},
                         {"name", "Modded"},
                         {"minecraftVersion", kFabricGame},
                         {"loader", "fabric"},
                         {"loaderVersion", "0.16.10"}},
             QJsonObject{{"id", 2},
                         {"name", "Plain"},
                         {"minecraftVersion", kFabricGame},
                         {"resolvedVersionId", "fabric-loader-0.15.0-1.20.1"}},
             QJsonObject{{"id", 3}, {"name", "Empty"}, {"minecraftVersion", " "}},
             QJsonObject{{"id", 4},
                         {"name", "Unpicked"},
                         {"minecraftVersion", kFabricGame},
                         {"loader", "quilt"}}}));
        // The game version installed, so the plain build needs nothing downloaded.
        QVERIFY(m_tools.installFakeGame(gameDirOf(home), kFabricGame));
        Started started;
        LauncherBackend& backend = *started.backend;
        QSignalSpy builds(&backend, &LauncherBackend::customBuildsChanged);
        QSignalSpy progress(&backend, &LauncherBackend::launchProgress);

        // Index 2 has a blank version: refused.
        backend.installLoaderForBuild(2);
        // Index 3 has no loader version: refused.
        backend.installLoaderForBuild(3);
        // An index past the end is ignored without a message.
        backend.installLoaderForBuild(9);
        // A build without a loader launches its game version, installed already.
        backend.installCustomBuild(1);
        // The second call changes nothing: one change to the builds in all.
        backend.installCustomBuild(1);
        QCOMPARE(builds.size(), 1);
        // The old resolved id gives way to the game version.
        QCOMPARE(backend.customBuildAt(1).value("launchVersionId").toString(), kFabricGame);
        QVERIFY(!backend.downloading());

        // The loader install starts.
        backend.installCustomBuild(0);
        QVERIFY(backend.busy());
        // A second install while one runs is refused.
        backend.installLoaderForBuild(1);
        QTRY_VERIFY_WITH_TIMEOUT(!backend.busy(), 20000);
        QCOMPARE(started.messages(), QStringList({"First pick a Minecraft version for build "
                                                  "\"Empty\"",
                                                  "Pick a Quilt Loader version for build "
                                                  "\"Unpicked\"",
                                                  "Wait for the current download to finish"}));
        // The install reports its result.
        QVERIFY(firstArguments(progress).contains("Done: " + kFabricLoaderId +
                                                  " for Minecraft 1.20.1"));
        const QVariantMap modded = backend.customBuildAt(0);
        // The loader version is stored as the build's resolved id.
        QCOMPARE(modded.value("resolvedVersionId").toString(), kFabricLoaderId);
        QCOMPARE(modded.value("loader").toString(), QStringLiteral("fabric"));
        QCOMPARE(modded.value("loaderVersion").toString(), QStringLiteral("0.16.10"));
        QCOMPARE(readJson(home.dataDir() + "/customBuilds.json")[0]["resolvedVersionId"].toString(),
                 kFabricLoaderId);
        // The loader version is installed.
        QVERIFY(backend.installedVersions().contains(kFabricLoaderId));
        QCOMPARE(backend.checkInstallation(0), QStringList());
        // The loader name must match exactly: a capital letter gives nothing.
        QCOMPARE(backend.loaderVersions("fabric", kFabricGame).size(), 1);
        QVERIFY(backend.loaderVersions("Fabric", kFabricGame).isEmpty());
    }

    // A game folder no game can run from is named so by every check that tells whether a
    // build can be played and by every install into it, as Play names it; nothing is
    // fetched into it. Saved in the settings, it is kept, and told at once. A colon is
    // named as a share mounted through the desktop reads; a folder name ending in "!" as
    // a folder of games may be named.
    void folderNoGameRunsFromIsNamedByEveryCheck_data()
    {
        // Each row: the action tried, the folder below the home, and for names ending in "!" the
        // part of the path that ends there.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("folder");
        // The folder whose name ends in "!"; empty for the colon.
        QTest::addColumn<QString>("cut");
        // A colon in the path.
        const QString colon = "/smb-share:server=nas,share=games/minecraft";
        QTest::newRow("builds dialog's status") << "check" << colon << "";
        QTest::newRow("version install") << "version" << colon << "";
        QTest::newRow("loader install") << "loader" << colon << "";
        QTest::newRow("settings saved") << "settings" << colon << "";
        QTest::newRow("settings saved, form stays open") << "settings open" << colon << "";
        QTest::newRow("switch") << "switch" << colon << "";
        QTest::newRow("build removal") << "removal" << colon << "";
        QTest::newRow("play") << "play" << colon << "";
        // A folder name ending in "!".
        QTest::newRow("! play") << "play"
                                << "/Games!/minecraft"
                                << "/Games!";
        QTest::newRow("! switch") << "switch"
                                  << "/Games!/minecraft"
                                  << "/Games!";
        // The game folder itself ends in "!".
        QTest::newRow("! last, builds dialog") << "check"
                                               << "/mine!"
                                               << "/mine!";
    }

    void folderNoGameRunsFromIsNamedByEveryCheck()
    {
        QFETCH(QString, action);
        QFETCH(QString, folder);
        QFETCH(QString, cut);
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        serveFabric(server);
        TempHome home;
        const QString gameDir = home.path() + folder;
        QJsonObject settings;
        // The settings rows save the folder through the form; every other row has it stored
        // beforehand.
        if (!action.startsWith("settings"))
            settings.insert("gameDir", gameDir);
        QVERIFY(m_tools.prepareHome(
            home, {QJsonObject{{"id", 1}, {"name", "Nick"}}},
            {QJsonObject{{"id", 1},
                         {"name", "Modded"},
                         {"minecraftVersion", kFabricGame},
                         {"loader", "fabric"},
                         {"loaderVersion", "0.16.10"}},
             QJsonObject{{"id", 2}, {"name", "Plain"}, {"minecraftVersion", kFabricGame}}},
            settings));
        QVERIFY(m_tools.installFakeGame(gameDir, kFabricGame));
        // A world of the player's, which nothing may touch.
        QVERIFY(writeFile(gameDir + "/saves/World/level.dat", "the player's world"));
        Started started;
        LauncherBackend& backend = *started.backend;
        // Over the settings left open by another refusal, the settings' own words.
        const QString colonKey = action == "settings open" ? "settings.error.gameDirHasColon"
                                                           : "launch.error.gameDirHasColon";
        // For a colon: the folder and ':'. For a name ending in "!": the folder, '!' and the
        // folder whose name ends in it.
        const QString reason = cut.isEmpty()
                                   ? Loc::text(colonKey.toLatin1()).arg(native(gameDir), ":")
                                   : Loc::text("launch.error.gameDirNameEndsWith")
                                         .arg(native(gameDir), "!", native(home.path() + cut));

        if (action == "check")
            QCOMPARE(backend.checkInstallation(1), QStringList{reason});
        else if (action == "version")
            backend.installVersion("1.20.4");
        else if (action == "loader")
            backend.installCustomBuild(0);
        else if (action == "switch")
            backend.setActiveBuildIndex(1);
        else if (action == "removal")
            backend.removeCustomBuild(0);
        else if (action == "play")
            backend.launchGame(0, 0);
        else if (action == "settings")
            backend.updateSettings({{"gameDir", gameDir}});
        else
            QVERIFY(!backend
                         .updateSettings(
                             {{"gameDir", gameDir}, {"minMemoryMb", 4096}, {"maxMemoryMb", 1024}})
                         .isEmpty());
        // Every action but the check reports the one refusal; the check returns it.
        QCOMPARE(started.messages(), action == "check" ? QStringList() : QStringList{reason});
        QVERIFY(!backend.busy() && !backend.downloading());
        // The folder is kept in the settings even when saved.
        QCOMPARE(backend.settings().value("gameDir").toString(), gameDir);
        QTest::qWait(100);
        // Nothing was fetched.
        QCOMPARE(server.requestCount(), 0);
        QCOMPARE(readBytes(gameDir + "/saves/World/level.dat"), "the player's world");
        // No build was removed or switched.
        QCOMPARE(backend.customBuildNames(), QStringList({"Modded", "Plain"}));
        QCOMPARE(backend.activeBuildIndex(), 0);
    }

    // A ".." after a link leads beside the link's target, as the system takes it; every
    // step of a switch works there, and the folder that holds the link (the player's other
    // installation) is not what the switch clears.
    void gameFolderNamedThroughALinkIsClearedWhereItLeads()
    {
        TempHome home;
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"language": "en"})"));
        // The player's other game folder, which must not be touched.
        const QString other = home.path() + "/.minecraft-vanilla";
        QVERIFY(writeTree(other, {"saves/Survival 2019/level.dat=ten years of play",
                                  "options.txt=fov:90", "mods/readme.txt=mine"}));
        // The real folder, holding build One's files.
        const QString real = home.path() + "/disk/hollowmere";
        GameDirFixture::writeSharedEntries(real);
        QVERIFY(writeTree(real, {"instance/.keep", "saves/Build One World/level.dat=one"}));
        // The link in the other folder leads into the real one.
        QVERIFY(QFile::link(real + "/instance", other + "/hm"));
        // The link leads into the build's content, which goes with the build.
        QMap<QString, QByteArray> before = snapshot(other);
        // The link's entry is dropped, since the switch may change what it leads to.
        before.remove("/hm");
        Started started;
        LauncherBackend& backend = *started.backend;
        addTwoBuilds(backend);

        // Read lexically, "hm/.." would be the other folder; the system takes it beside the link's
        // target.
        backend.updateSettings({{"gameDir", other + "/hm/.."}});
        // The resolved folder is the real one.
        QCOMPARE(backend.settings().value("resolvedGameDir").toString(), native(real));
        // Removing the active build starts Two's activation, which clears One's files.
        backend.removeCustomBuild(0);
        QTRY_VERIFY_WITH_TIMEOUT(!backend.switching(), 20000);
        QCOMPARE(started.messages(), QStringList());
        QMap<QString, QByteArray> after = snapshot(other);
        after.remove("/hm");
        // The player's other folder is unchanged.
        QCOMPARE(after, before);
        QVERIFY(QFileInfo(other + "/hm").isSymLink());
        // One's files were cleared where the link leads.
        QVERIFY(!QFile::exists(real + "/saves/Build One World/level.dat"));
    }

    // The build added after the last one was removed holds what the game folder holds, as
    // the first build always did: it is still the active one at the next start, and its
    // worlds stay where they are.
    void firstBuildAfterTheLastIsRemovedStaysActive()
    {
        TempHome home;
        const QString gameDir = LauncherPaths::defaultMinecraftDir();
        {
            Started started;
            LauncherBackend& backend = *started.backend;
            addTwoBuilds(backend);
            backend.setActiveBuildIndex(1);
            QTRY_VERIFY_WITH_TIMEOUT(!backend.switching(), 20000);
            // Removes the first build until none are left, waiting out each switch.
            for (int left = 1; left >= 0; --left) {
                backend.removeCustomBuild(0);
                QTRY_VERIFY_WITH_TIMEOUT(!backend.switching(), 20000);
                QCOMPARE(backend.m_customBuilds.size(), left);
            }
            // A build added after the last was removed.
            backend.addNumberedBuild();
            // The files the player made with it.
            QVERIFY(writeTree(gameDir, {"saves/New World/level.dat=new", "options.txt=new"}));
            QCOMPARE(started.messages(), QStringList());
        }
        const QMap<QString, QByteArray> played = snapshot(gameDir);
        Started started;
        LauncherBackend& backend = *started.backend;
        QTRY_VERIFY_WITH_TIMEOUT(!backend.switching(), 20000);
        // At the next start the build is still active and nothing is waiting.
        QCOMPARE(backend.activeBuildIndex(), 0);
        QVERIFY(!backend.activationPending());
        // Its files stay as they were.
        QCOMPARE(snapshot(gameDir), played);
    }

    // A game folder that a switch would clear the player's own files or the launcher's data
    // from is never taken, however it is spelled: not when it is typed, and not when it
    // reaches the launcher another way (an edited settings file), where every switch and
    // removal refuses it and nothing is deleted. The home is laid out as by default.
    // "{HOME}" stands for the player's home, "{BASE}" for the folder holding it.
    void gameFolderHoldingThePlayersFilesIsRefused_data()
    {
        // Each row: the folder typed, the folder stored through an edited file, and the reason
        // named.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("why");
        const QString home = "it is your home folder or a folder above it";
        const QString data = "it is the launcher's own folder";
        const QString inside = "it lies inside the launcher's own folder";
        QTest::newRow("~") << "~"
                           << "{HOME}" << home;
        QTest::newRow("~/") << "~/"
                            << "{HOME}/" << home;
        QTest::newRow("the home folder typed whole") << "{HOME}"
                                                     << "{HOME}//" << home;
        // "{BASE}" is the folder above the home.
        QTest::newRow("a folder above it") << "{BASE}"
                                           << "{BASE}/." << home;
        QTest::newRow("the root") << "/"
                                  << "//"
                                  << "it is the root of the file system";
        QTest::newRow("a step back") << "~/Games/.."
                                     << "{HOME}/Games/../" << home;
        QTest::newRow("a link to the home folder") << "{BASE}/link-to-home"
                                                   << "{BASE}/link-to-home/" << home;
        // A ".." after a link leads beside its target, here into the home.
        QTest::newRow("a step back from a link's target")
            << "{BASE}/elsewhere/into-home/.."
            << "{BASE}/elsewhere/into-home/.." << home;
        QTest::newRow("the data folder") << "~/Hollowmere"
                                         << "{HOME}/Hollowmere" << data;
        QTest::newRow("a link to the data folder") << "{BASE}/link-to-data"
                                                   << "{BASE}/link-to-data" << data;
        QTest::newRow("inside the data folder") << "~/Hollowmere/builds"
                                                << "{HOME}/Hollowmere/builds" << inside;
        // Typed through the home link, stored through the data link: both inside the data folder.
        QTest::newRow("inside it, not there yet") << "{BASE}/link-to-home/Hollowmere/game"
                                                  << "{BASE}/link-to-data/game" << inside;
    }

    void gameFolderHoldingThePlayersFilesIsRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, why);
        PlayerHome home;
        // Expands both placeholders of a row into the real folders.
        const auto spelled = [&](QString text) {
            return text.replace("{HOME}", home.path()).replace("{BASE}", home.base());
        };
        QVERIFY(home.writeFile("Documents/thesis.txt", "chapter one"));
        // The player's files that a switch must not touch.
        QVERIFY(home.writeFile(".ssh/id_ed25519", "the player's key"));
        QVERIFY(QDir().mkpath(home.path() + "/Games/mc") &&
                QDir().mkpath(home.base() + "/elsewhere"));
        QVERIFY(QFile::link(home.path(), home.base() + "/link-to-home"));
        QVERIFY(QFile::link(home.dataDir(), home.base() + "/link-to-data"));
        QVERIFY(QFile::link(home.path() + "/Games", home.base() + "/elsewhere/into-home"));
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"language": "en"})"));
        QVERIFY(home.writeFile("Hollowmere/customBuilds.json",
                               R"([{"id": 1, "name": "One", "minecraftVersion": "1.20.1"},
                                   {"id": 2, "name": "Two", "minecraftVersion": "1.20.4"}])"));
        const QString settingsFile = home.dataDir() + "/settings.json";
        // Should a switch slip through, it would stop at the disk-space rule, before archiving.
        BuildSwitcher::setAvailableSpaceProbeForTesting([](const QString&) { return 1; });
        const auto restoreProbe =
            qScopeGuard([] { BuildSwitcher::setAvailableSpaceProbeForTesting({}); });
        {
            Started started;
            LauncherBackend& backend = *started.backend;
            const QString refusal =
                backend.updateSettings({{"gameDir", spelled(typed)}, {"maxMemoryMb", 2048}});
            // A save's refusal is returned, not raised as a message.
            QCOMPARE(started.messages(), QStringList());
            QVERIFY2(refusal.contains(why), qPrintable(refusal));
            // The folder stays unset and the default is used.
            QCOMPARE(backend.settings().value("gameDir").toString(), QString());
            QCOMPARE(backend.settings().value("resolvedGameDir").toString(),
                     native(home.path() + "/.minecraft"));
            const QJsonObject saved = readJson(settingsFile).object();
            QCOMPARE(saved.value("gameDir").toString(), QString());
            // The other setting is saved.
            QCOMPARE(saved.value("maxMemoryMb").toInt(), 2048);
        }

        QJsonObject settings = readJson(settingsFile).object();
        // The refused folder reaches the launcher through an edited file.
        settings.insert("gameDir", spelled(stored));
        QVERIFY(writeFile(settingsFile, QJsonDocument(settings).toJson()));
        Started started;
        LauncherBackend& backend = *started.backend;
        // What the start writes of its own comes first.
        QTest::qWait(50);
        // The home as it stands once the start's own writes are done.
        const QMap<QString, QByteArray> before = snapshot(home.path());
        // The switch is refused at once: no switch runs.
        backend.setActiveBuildIndex(1);
        QVERIFY(!backend.switching());
        backend.removeCustomBuild(0);
        QTest::qWait(200);
        // Two refusals, each naming the reason.
        QCOMPARE(started.messages().size(), 2);
        for (const QString& message : started.messages())
            QVERIFY2(message.contains(why), qPrintable(message));
        QCOMPARE(backend.customBuildNames(), QStringList({"One", "Two"}));
        // Nothing in the home changed.
        QCOMPARE(snapshot(home.path()), before);
        QCOMPARE(readBytes(home.path() + "/Documents/thesis.txt"), "chapter one");
    }

    // Only a folder of the game's, or one with nothing in it yet, becomes the game folder: a
    // folder of the player's other things is refused, typed or stored, and nothing in it
    // moves, even where an earlier version kept its builds (the update marks only a game's
    // folder); one with the player's own files beside the game's switches there and back
    // whole, as does one the launcher filled, whose version the player removed since. An
    // empty folder with a game's name counts for nothing either way.
    void onlyAGamesFolderBecomesTheGameFolder_data()
    {
        QTest::addColumn<QByteArrayList>("content");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("taken");
        // Other things of the player's. Sorted, their top-level names are ".hidden", "OtherGame",
        // "Photos" and "notes.txt".
        const QByteArrayList others = {"OtherGame/savegame.sav=progress", "notes.txt=my notes",
                                       ".hidden=x", "Photos/a.jpg=jpg"};
        QTest::newRow("other games, typed") << others << "typed" << false;
        QTest::newRow("other games, stored") << others << "stored" << false;
        // An empty entry makes only the folder itself.
        QTest::newRow("empty") << QByteArrayList{""} << "typed" << true;
        // No entries: the folder does not exist yet.
        QTest::newRow("not there yet") << QByteArrayList{} << "typed" << true;
        // Other games keep saves, mods, logs and settings too, by the same names.
        QTest::newRow("other games' saves and mods")
            << QByteArrayList{"saves/slot1.sav=progress", "mods/readme.txt=x",
                              "config/app.ini=x",         "logs/run.txt=x",
                              "screenshots/a.png=png",    "versions/notes.txt=x"}
            << "typed" << false;
        QTest::newRow("a game's worlds alone")
            << QByteArrayList{"saves/World/level.dat=world"} << "typed" << true;
        QTest::newRow("a game's") << QByteArrayList{"options.txt=fov:70",
                                                    "saves/World/level.dat=world"}
                                  << "typed" << true;
        QTest::newRow("the player's files beside the game's")
            << QByteArrayList{"options.txt=fov:70", "notes.txt=my notes", "backups/w.zip=z"}
            << "typed" << true;
        // Other things in a folder an earlier version kept builds in.
        QTest::newRow("other games, builds kept there before the update")
            << others << "earlier" << false;
        QTest::newRow("a game's, builds kept there before the update")
            << QByteArrayList{"saves/World/level.dat=world", "notes.txt=my notes"} << "earlier"
            << true;
        // A folder the launcher filled by installing a version the player later removed.
        QTest::newRow("filled by the launcher, its version removed")
            << QByteArrayList{} << "installed" << true;
        QTest::newRow("the game's libraries only")
            << QByteArrayList{"libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar=jar"} << "typed"
            << true;
        QTest::newRow("the game's runtime only")
            << QByteArrayList{"runtime/java-runtime-gamma/linux/bin/java=elf"} << "typed" << true;
        QTest::newRow("another program's runtime and libraries")
            << QByteArrayList{"runtime/linux/libfoo.so=so", "libraries/dep.jar=jar",
                              "notes.txt=my notes", "src/main.c=int main;"}
            << "typed" << false;
        // An empty folder with a game's name counts for nothing: here it is alone.
        QTest::newRow("an empty folder of a game's name alone")
            << QByteArrayList{"versions/"} << "typed" << true;
        // The same empty folder beside other things does not save them.
        QTest::newRow("an empty folder of a game's name, other games")
            << others + QByteArrayList{"resourcepacks/"} << "typed" << false;
    }

    void onlyAGamesFolderBecomesTheGameFolder()
    {
        QFETCH(QByteArrayList, content);
        QFETCH(QString, chosen);
        QFETCH(bool, taken);
        TempHome home;
        const QString folder = home.path() + "/Games";
        // Rows with content make the folder; the "not there yet" row leaves it out.
        if (!content.isEmpty())
            QVERIFY(QDir().mkpath(folder) && writeTree(folder, content));
        QJsonObject settings{{"language", "en"}, {"activeBuildId", 1}};
        // Every row but "typed" stores the folder in the settings.
        if (chosen != "typed")
            settings.insert("gameDir", folder);
        QVERIFY(home.writeFile("Hollowmere/settings.json", QJsonDocument(settings).toJson()));
        QVERIFY(home.writeFile("Hollowmere/customBuilds.json",
                               R"([{"id": 1, "name": "One"}, {"id": 2, "name": "Two"}])"));
        // An index as an earlier version wrote it.
        if (chosen == "earlier")
            QVERIFY(home.writeFile("Hollowmere/builds/index.json", R"({"active": 1})"));
        // The launcher's own mark aside, which a folder it takes may gain.
        const auto playersFiles = [&] {
            QMap<QString, QByteArray> files = snapshot(folder);
            files.remove("/.hollowmere-game-folder");
            return files;
        };
        QMap<QString, QByteArray> before = snapshot(folder);
        Started started;
        LauncherBackend& backend = *started.backend;
        if (chosen == "earlier")
            QCOMPARE(QFileInfo::exists(folder + "/.hollowmere-game-folder"), taken);
        if (chosen == "installed") {
            // Installs a version into the folder, then removes it.
            installAndRemoveVersion(backend, folder);
            QVERIFY(!QTest::currentTestFailed());
            before = snapshot(folder);
            // Only the mark and the versions folder are left.
            QCOMPARE(before.keys(), QStringList({"/.hollowmere-game-folder", "/versions"}));
        }
        before.remove("/.hollowmere-game-folder");
        const auto switchTo = [&](int index) {
            backend.setActiveBuildIndex(index);
            QTRY_VERIFY(!backend.switching());
        };
        QStringList told;
        if (chosen == "typed")
            told.append(backend.updateSettings({{"gameDir", folder}}));
        if (!taken) {
            QStringList names;
            // An empty folder of a game's name is not named among the others.
            for (const QByteArray& entry : content)
                if (entry.contains('='))
                    names.append(
                        QString::fromUtf8(entry.left(entry.indexOf('='))).section('/', 0, 0));
            // Example: the other things give ".hidden, OtherGame, Photos, …", the first three
            // after sorting.
            names.removeDuplicates();
            names.sort();
            const QString refusal = Loc::text("launch.error.gameDirNotGames")
                                        .arg(native(folder), names.mid(0, 3).join(", ") + ", …",
                                             native(folder + "/minecraft"));
            // A folder reached through the settings file refuses a switch, a removal and opening
            // it: three refusals.
            if (chosen != "typed") {
                switchTo(1);
                backend.removeCustomBuild(0);
                backend.openMinecraftFolder();
            }
            // One refusal when typed, three when stored.
            QCOMPARE(told + started.messages(), QStringList(chosen == "typed" ? 1 : 3, refusal));
            QCOMPARE(backend.settings().value("gameDir").toString(),
                     chosen == "typed" ? QString() : folder);
            QCOMPARE(backend.customBuildNames(), QStringList({"One", "Two"}));
            // Nothing in the folder moved.
            QCOMPARE(snapshot(folder), before);
            return;
        }
        // The folder is taken.
        QCOMPARE(backend.settings().value("gameDir").toString(), folder);
        switchTo(1);
        QCOMPARE(backend.activeBuildIndex(), 1);
        switchTo(0);
        QCOMPARE(started.messages(), QStringList());
        // The player's files are back exactly as they were.
        QCOMPARE(playersFiles(), before);
    }

    // A second mount of the home or of the data folder is that folder: refused as the game
    // folder, typed or stored, in a mount namespace of the test's own.
    void bindMountOfHomeOrDataIsRefused_data()
    {
        // Each row: what is bind-mounted, the path below the mount point, and the reason expected.
        QTest::addColumn<QString>("bound");
        QTest::addColumn<QString>("below");
        QTest::addColumn<QString>("why");
        QTest::newRow("the home folder") << "home"
                                         << ""
                                         << "it is your home folder";
        QTest::newRow("the data folder") << "data"
                                         << ""
                                         << "it is the launcher's own folder";
        QTest::newRow("a folder kept inside the data folder")
            << "kept"
            << ""
            << "it lies inside the launcher's own folder";
        // A folder below the mounted data folder.
        QTest::newRow("inside the data folder") << "data"
                                                << "/game"
                                                << "it lies inside the launcher's own folder";
        // The folder above the home is mounted, and the home is named below it.
        QTest::newRow("the home, below a bind of the folder above it") << "base"
                                                                       << "/player"
                                                                       << "it is your home folder";
    }

    void bindMountOfHomeOrDataIsRefused()
    {
        QFETCH(QString, bound);
        QFETCH(QString, below);
        QFETCH(QString, why);
        PlayerHome home;
        QVERIFY(home.writeFile("Documents/thesis.txt", "chapter one"));
        QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"language": "en"})"));
        QVERIFY(home.writeFile("Hollowmere/customBuilds.json",
                               R"([{"id": 1, "name": "One"}, {"id": 2, "name": "Two"}])"));
        QTemporaryDir mountPoint;
        // What a pack kept of the player's, which a game's folder would hold.
        const QString kept = home.dataDir() + "/builds/1/kept-files/2026-01-01_10-00-00";
        QVERIFY(writeTree(kept, {"options.txt=fov:90"}));
        const QString source =
            bound == "kept" ? kept
                            : (bound == "home" ? home.path()
                                               : (bound == "data" ? home.dataDir() : home.base()));
        // The mount lasts until the end of the test.
        BoundFolder bind(source, mountPoint.path());
        if (!bind.isMounted())
            QSKIP("The test may not mount here.");
        const QString folder = mountPoint.path() + below;
        // Typed, then stored another way, where a switch would clear it.
        for (const bool typed : {true, false}) {
            if (!typed)
                QVERIFY(home.writeFile(
                    "Hollowmere/settings.json",
                    QJsonDocument(QJsonObject{{"language", "en"}, {"gameDir", folder}}).toJson()));
            Started started;
            QStringList told;
            if (typed)
                told.append(started.backend->updateSettings({{"gameDir", folder}}));
            else
                started.backend->setActiveBuildIndex(1);
            told += started.messages();
            // One refusal either way, naming the reason.
            QCOMPARE(told.size(), 1);
            QVERIFY2(told.constFirst().contains(why), qPrintable(told.constFirst()));
            QVERIFY(!started.backend->switching());
        }
        // The player's file stayed.
        QCOMPARE(readBytes(home.path() + "/Documents/thesis.txt"), "chapter one");
    }

    // Only a list that arrived tells the loader row that a game version has no loader.
    void loaderListsThatFailAreNotKnown_data()
    {
        // Each row: the server's reply, whether the list counts as known, and whether a failure is
        // reported.
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("reported");
        QTest::newRow("server error") << TestReply::status(500) << false << true;
        QTest::newRow("connection closed")
            << TestReply::json(R"([{"loader": {"version": "0.16.10"}}])").closedAfter(0) << false
            << true;
        QTest::newRow("not a list") << TestReply::text("<html>busy</html>") << false << true;
        // An empty list arrived: known, with nothing in it.
        QTest::newRow("no version for the game") << TestReply::json("[]") << true << false;
    }

    void loaderListsThatFailAreNotKnown()
    {
        QFETCH(TestReply, reply);
        QFETCH(bool, known);
        QFETCH(bool, reported);
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        server.route("/v2/versions/loader/1.21", reply);
        TempHome home;
        Started started;
        LauncherBackend& backend = *started.backend;
        QSignalSpy changed(&backend, &LauncherBackend::loaderVersionsChanged);

        QVERIFY(!backend.loaderVersionsKnown("fabric", "1.21"));
        backend.refreshLoaderVersions("fabric", "1.21");
        // The request is loading at once and not yet known.
        QVERIFY(backend.loaderVersionsLoading("fabric", "1.21"));
        QVERIFY(!backend.loaderVersionsKnown("fabric", "1.21"));
        QTRY_VERIFY_WITH_TIMEOUT(!backend.loaderVersionsLoading("fabric", "1.21"), 10000);
        QVERIFY(!changed.isEmpty());
        // Only a list that arrived is known.
        QCOMPARE(backend.loaderVersionsKnown("fabric", "1.21"), known);
        QVERIFY(backend.loaderVersions("fabric", "1.21").isEmpty());
        // A failure is reported once; an empty list is not.
        QCOMPARE(started.errors.size(), reported ? 1 : 0);
        QVERIFY(!backend.loaderVersionsKnown("fabric", "1.20.1"));
        // Known is tracked per game version and loader, the loader name matched exactly.
        QVERIFY(!backend.loaderVersionsKnown("Fabric", "1.21"));
    }

    // A build without version fields launches the installed version it is named after;
    // any other name names no version.
    void buildsWithoutAVersion_data()
    {
        // Each row: the build's name, its version field, and the version it launches.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("minecraftVersion");
        QTest::addColumn<QString>("launchVersionId");
        const QString none;
        QTest::newRow("new build") << "Build 1" << none << none;
        // A blank version is kept as typed and launches nothing.
        QTest::newRow("blank game version") << "Build 1"
                                            << "  " << QStringLiteral("  ");
        // A build named after an installed version launches it.
        QTest::newRow("named after an installed version") << kFakeVersion << "" << kFakeVersion;
    }

    void buildsWithoutAVersion()
    {
        QFETCH(QString, name);
        QFETCH(QString, minecraftVersion);
        QFETCH(QString, launchVersionId);
        TempHome home;
        QVERIFY(m_tools.prepareHome(
            home, {QJsonObject{{"id", 1}, {"name", "Nick"}}},
            {QJsonObject{{"id", 1}, {"name", name}, {"minecraftVersion", minecraftVersion}}}));
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);
        QCOMPARE(backend.customBuildAt(0).value("launchVersionId").toString(), launchVersionId);
        const QStringList problems = backend.checkInstallation(0);
        backend.launchGame(0, 0);

        const QString buildsFile = native(home.dataDir() + "/customBuilds.json");
        // A version that is empty once trimmed is refused by the check and by Play with the same
        // words.
        if (launchVersionId.trimmed().isEmpty()) {
            QCOMPARE(problems, QStringList{"The build has no Minecraft version selected. Check " +
                                           buildsFile});
            QCOMPARE(started.messages(),
                     QStringList{"Build \"" + name +
                                 "\" has no Minecraft version selected. Check " + buildsFile});
            QCOMPARE(spies.launched.size(), 0);
            return;
        }
        QCOMPARE(problems, QStringList());
        // Otherwise the game starts and ends.
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QCOMPARE(started.messages(), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
    }

    void checkInstallationNamesWhatIsMissing()
    {
        TempHome home;
        QVERIFY(m_tools.prepareHome(
            home, {},
            {fakeBuild(1, "Complete"),
             QJsonObject{{"id", 2}, {"name", "Broken"}, {"minecraftVersion", "broken-1.0"}},
             QJsonObject{{"id", 3}, {"name", "Absent"}, {"minecraftVersion", "absent-1.0"}}}));
        const QString gameDir = gameDirOf(home);
        QVERIFY(writeFile(gameDir + "/versions/broken-1.0/broken-1.0.json",
                          fakeVersionJson("broken-1.0", 2)));
        Started started;
        LauncherBackend& backend = *started.backend;
        // A fourth build named with a blank and without a version.
        backend.addCustomBuild(" ", "");

        QCOMPARE(backend.checkInstallation(0), QStringList());
        const QStringList broken = backend.checkInstallation(1);
        // The missing paths in full, the client jar first.
        QCOMPARE(broken.size(), 3);
        QCOMPARE(broken.constFirst(), native(gameDir + "/versions/broken-1.0/broken-1.0.jar"));
        QVERIFY(broken.constLast().endsWith(native("/missing1/1.0/missing1-1.0.jar")));
        // A version not installed names its missing file.
        QCOMPARE(backend.checkInstallation(2),
                 QStringList{"Version file not found: " +
                             native(gameDir + "/versions/absent-1.0/absent-1.0.json")});
        QCOMPARE(backend.checkInstallation(3),
                 QStringList{"The build has no Minecraft version selected. Check " +
                             native(home.dataDir() + "/customBuilds.json")});
        // Indexes past either end name no build.
        QCOMPARE(backend.checkInstallation(-1), QStringList{"No build selected"});
        QCOMPARE(backend.checkInstallation(4), QStringList{"No build selected"});
        QCOMPARE(backend.requiredJavaMajor(-1), 0);
        // The Java needed by build 1 follows the requirement for its version.
        QCOMPARE(backend.requiredJavaMajor(1), JavaRequirement::minimumFor("broken-1.0"));
    }

    // The probes run when asked, once per executable in the process.
    void detectedJavaProbesEachExecutableOnce()
    {
        TempHome home;
        QVERIFY(installRuntime("rt-probe"));
        Started started;
        // The start alone runs no probe.
        QCOMPARE(runsOf("rt-probe"), 0);
        const QString line =
            "Java 17 — " + native(JavaRuntimeStore::dirFor("rt-probe") + "/bin/java");
        // The first call probes the runtime.
        QCOMPARE(started.backend->detectedJava().constFirst(), line);
        QCOMPARE(runsOf("rt-probe"), 1);
        // The second call asks no second probe.
        QCOMPARE(started.backend->detectedJava().constFirst(), line);
        QCOMPARE(runsOf("rt-probe"), 1);
        // One that names no version is not offered.
        const QString silent = JavaRuntimeStore::dirFor("rt-silent") + "/bin/java";
        // A runtime whose Java exits without a word.
        QVERIFY(writeFile(silent, "#!/bin/sh\nexit 1\n"));
        QVERIFY(QFile::setPermissions(silent, QFile::permissions(silent) | QFileDevice::ExeOwner));
        QVERIFY(JavaRuntimeStore::writeMeta({"rt-silent", "jdk", 21, "21.0.1", silent, 0}));
        // It names no version, so it is not offered.
        QVERIFY(!started.backend->detectedJava().join('\n').contains("rt-silent"));
    }

    void foldersOpenOnlyAsFolders_data()
    {
        QTest::addColumn<QByteArrayList>("entries");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QStringList>("errors");
        const QString modsFailed = "Could not open the mods folder";
        const QString gameFailed = "Could not open the game folder";
        // Both folders are made and opened.
        QTest::newRow("made when missing") << QByteArrayList{} << "game|game/mods" << QStringList{};
        QTest::newRow("game folder is a file")
            << QByteArrayList{"game=not a folder"} << "" << QStringList{gameFailed, modsFailed};
        QTest::newRow("mods is a file")
            << QByteArrayList{"game/options.txt=fov:70", "game/mods=not a folder"} << "game"
            << QStringList{modsFailed};
    }

    void foldersOpenOnlyAsFolders()
    {
        QFETCH(QByteArrayList, entries);
        QFETCH(QString, opened);
        QFETCH(QStringList, errors);
        TempHome home;
        QVERIFY(writeTree(home.path(), entries));
        Started started;
        // The game folder is below the home, with or without something in its place.
        started.backend->updateSettings({{"gameDir", home.path() + "/game"}});
        // Registered after the start, so only these two opens are recorded.
        DesktopStandIn desktop;
        started.backend->openGameFolder();
        started.backend->openMinecraftFolder();
        QStringList openedPaths;
        for (const QUrl& url : desktop.opened)
            openedPaths.append(url.toLocalFile().mid(home.path().size() + 1));
        QCOMPARE(openedPaths.join('|'), opened);
        QCOMPARE(started.messages(), errors);
    }

    // Removing the active build starts the next one's activation; when that fails with
    // the directory untouched, what is there is the removed build's, never the next's.
    void failedActivationNeverArchivesTheRemovedBuild()
    {
        TempHome home;
        QVERIFY(m_tools.prepareHome(home, {QJsonObject{{"id", 1}, {"name", "Nick"}}},
                                    {fakeBuild(1, "Gone"), fakeBuild(2, "Next")},
                                    {{"activeBuildId", 1}}));
        const QString gameDir = gameDirOf(home);
        // The removed build's file in the folder.
        QVERIFY(writeFile(gameDir + "/options.txt", "removed build"));
        ZipArchive zip;
        // The next build's archive.
        const QString nextArchive = LauncherPaths::buildDir(2) + "/2026-01-01_Next.zip";
        QVERIFY(QDir().mkpath(LauncherPaths::buildDir(2)));
        QVERIFY(zip.create(nextArchive));
        QVERIFY(zip.addData("options.txt", "next build"));
        QVERIFY(zip.close());
        // The archive's bytes, to check it is not rewritten.
        const QByteArray archived = readBytes(nextArchive);
        const QString index = home.dataDir() + "/builds/index.json";
        QFile::remove(index);
        // A folder in the build index's place, so the switch cannot record itself.
        QVERIFY(QDir().mkpath(index));
        Started started;
        LauncherBackend& backend = *started.backend;

        // Removing the active build starts the next one's activation.
        backend.removeCustomBuild(0);
        QTRY_COMPARE_WITH_TIMEOUT(started.errors.size(), 1, 20000);
        QVERIFY(started.messages().constFirst().startsWith("The build was not switched"));
        // The folder still holds the removed build's file.
        QCOMPARE(readBytes(gameDir + "/options.txt"), QByteArray("removed build"));
        // The next build is shown as active.
        QCOMPARE(backend.activeBuildName(), QStringLiteral("Next"));
        backend.launchGame(0, 0);
        // A launch is refused: the folder holds no whole build.
        QCOMPARE(started.messages().constLast(), Loc::text("switch.error.switchUnfinished"));

        // Selecting the build shown active restores it over the leftovers, unsaved.
        QVERIFY(QDir(index).removeRecursively());
        QSignalSpy active(&backend, &LauncherBackend::activeBuildChanged);
        // Index 0 is now the next build.
        backend.setActiveBuildIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(!active.isEmpty() && !backend.switching(), 20000);
        // Its file replaces the leftovers.
        QCOMPARE(readBytes(gameDir + "/options.txt"), QByteArray("next build"));
        QCOMPARE(backend.m_buildSwitcher->archivePathOf(2), nextArchive);
        // Its archive is the same one.
        QCOMPARE(readBytes(nextArchive), archived);
        // Its id is stored.
        QCOMPARE(readJson(home.dataDir() + "/settings.json")["activeBuildId"].toInt(), 2);
        QCOMPARE(started.errors.size(), 2);
    }

    // The folder a switch left half cleared is no game to adopt at a first start.
    void firstRunDuringAnUnfinishedSwitchImportsNothing()
    {
        TempHome home;
        QVERIFY(
            writeTree(home.path(), {".minecraft/versions/1.20.1/1.20.1.json={\"id\":\"1.20.1\"}",
                                    ".minecraft/mods/half.jar=partial"}));
        // An index recording an unfinished switch.
        QVERIFY(home.writeFile("Hollowmere/builds/index.json",
                               R"({"state":"switching","from":1,"to":2,
                                   "builds":{"1":{"archive":"2026-01-01_One.zip"},
                                             "2":{"name":"Two"}}})"));
        QVERIFY(GameDirFixture::saveAsArchived(home.dataDir() + "/builds/1/2026-01-01_One.zip",
                                               home.path() + "/.minecraft", {"mods/half.jar"}));
        Started started;
        // Nothing is adopted.
        QCOMPARE(started.imported.size(), 0);
        QCOMPARE(started.backend->customBuildNames(), QStringList());
        // Only the unfinished switch is reported.
        QCOMPARE(started.messages().size(), 1);
    }

    // The game folder's disk away while the player picks another build, and back; the way
    // out into another folder; a removal that cannot save the builds file.
    void folderAwayNeverLosesOrTrapsABuild_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("a removal whose record fails") << "removal";
        QTest::newRow("the disk away, the game folder on it") << "on the disk";
        QTest::newRow("the disk away, the game folder its mount point, back renumbered")
            << "mount point";
        QTest::newRow("a switch cut off, the mount point back renumbered") << "cut off";
        QTest::newRow("the way out into an occupied folder, then a new one") << "way out";
        QTest::newRow("the disk away, a version installed, Play and the check, One renamed")
            << "install";
        QTest::newRow("an earlier version's index, the disk away before the first pick")
            << "earlier";
        QTest::newRow("a game folder on a small volume") << "small volume";
    }

    void folderAwayNeverLosesOrTrapsABuild()
    {
        QFETCH(QString, situation);
        TempHome home;
        const QString disk = home.path() + "/disk";
        const QString mountPoint = home.path() + "/media/stick";
        QVERIFY(QDir().mkpath(disk) && QDir().mkpath(mountPoint));
        // The disk is bound onto the mount point unless the row runs locally.
        std::optional<BoundFolder> plugged;
        const bool local = situation == "removal" || situation == "small volume";
        if (!local) {
            plugged.emplace(disk, mountPoint);
            if (!plugged->isMounted())
                QSKIP("The test may not mount here.");
        }
        std::optional<OwnFileSystem> small;
        // The small volume is mounted only once the folder could be made.
        if (situation == "small volume" && QDir().mkpath(gameDirOf(home)) &&
            !small.emplace(gameDirOf(home)).isMounted())
            QSKIP("The test may not mount here.");
        const bool onDisk = situation == "on the disk" || situation == "way out";
        // Local rows use the default folder; "on the disk" rows use a folder on the disk; the rest
        // use the mount point itself.
        const QString gameDir = local    ? gameDirOf(home)
                                : onDisk ? mountPoint + "/minecraft"
                                         : mountPoint;
        // One in the folder and Two with no files.
        QVERIFY(writeOneAndTwo(home, gameDir));
        const auto content = [&] {
            return GameDirFixture::fingerprintTree(gameDir, BuildSwitcher::sharedTopLevel());
        };
        const auto archived = [](Started& started, int id) {
            return GameDirFixture::fingerprintArchive(
                started.backend->m_buildSwitcher->archivePathOf(id));
        };
        const auto pick = pickBuild;
        // One in the game folder, Two in its archive, each switched to once.
        const GameDirFixture::Fingerprint first = content();
        GameDirFixture::Fingerprint second;
        {
            Started started;
            // Switched to Two, Two's file written, then back to One: Two is archived.
            pick(started, 1);
            QVERIFY(writeTree(gameDir, {"mods/b.jar=second"}));
            second = content();
            pick(started, 0);
            QCOMPARE(started.messages(), QStringList());
        }
        if (situation == "removal") {
            Started started;
            // The cut-off is undone even if a check returns early.
            const auto cut = qScopeGuard([] { FileSystemAnswers::cutOffFileFlush(0, 0); });
            // The first file flush fails with EIO.
            FileSystemAnswers::cutOffFileFlush(1, EIO);
            // Index 1 is Two, not the active build.
            started.backend->removeCustomBuild(1);
            QCOMPARE(started.messages().size(), 1);
            // The removal fails, and Two stays listed.
            QCOMPARE(started.backend->customBuildNames(), QStringList({"One", "Two"}));
            // Two's archive stays whole.
            QCOMPARE(archived(started, 2), second);
            QCOMPARE(content(), first);
            return;
        }
        if (situation == "small volume") {
            // Two takes half the volume: the switch checks its room, not 64 MiB more, before
            // it clears One, and both go back and forth.
            Started started;
            pick(started, 1);
            // A world of 2 MiB, about half the volume.
            QVERIFY(writeFile(gameDir + "/saves/B/region.mca", QByteArray(2 << 20, 'b')));
            second = content();
            pick(started, 0);
            pick(started, 1);
            QCOMPARE(started.messages(), QStringList());
            QCOMPARE(content(), second);
            // One's archive.
            QCOMPARE(archived(started, 1), first);
            return;
        }
        const QString indexFile = home.dataDir() + "/builds/index.json";
        // Cut off at the first file it writes once it recorded that it switches.
        for (int step = 1; situation == "cut off" && step < 20; ++step) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {kCutOffChild, "switch", QString::number(step), "0"});
            QVERIFY(child.waitForFinished(60000));
            // The child was cut off.
            QCOMPARE(child.exitCode(), FileSystemAnswers::kCutOffExitCode);
            if (readJson(indexFile)["state"].toString() == "switching")
                break;
        }
        if (situation == "earlier") {
            // The index as an earlier version wrote it, without the game-folder records.
            QJsonObject earlier = readJson(indexFile).object();
            earlier.remove("gameFolder");
            earlier.remove("gameFoldersMarked");
            writeFile(indexFile, QJsonDocument(earlier).toJson());
            // A start with the disk still there.
            Started started;
        }
        // The index as it stands while the disk is present.
        QJsonObject index = readJson(indexFile).object();
        // Unmounts the disk.
        plugged.reset();
        if (situation == "install") {
            // One is renamed.
            QVERIFY(home.writeFile("Hollowmere/customBuilds.json",
                                   R"([{"id": 1, "name": "Modded"}, {"id": 2, "name": "Two"}])"));
            Started started;
            const QString away =
                Loc::text("switch.error.folderAwayHolding").arg(native(gameDir), "Modded");
            // An install while the disk is away is refused, naming the build the folder holds.
            started.backend->installVersion("1.20.4");
            // The check gives the same refusal.
            QCOMPARE(started.backend->checkInstallation(0), QStringList(away));
            QCOMPARE(started.messages(), QStringList(away));
        }
        const QString other = home.path() + "/mc-other";
        QVERIFY(writeTree(other, {"options.txt=mine", "saves/W/level.dat=my world"}));
        const QMap<QString, QByteArray> othersFiles = snapshot(other);
        if (situation == "way out") {
            Started started;
            // An occupied folder is refused as the game folder.
            QCOMPARE(started.backend->updateSettings({{"gameDir", other}}),
                     Loc::text("switch.error.chosenNotTheFolder")
                         .arg(native(other), native(gameDir), "One", GameFolder::markName()));
            // The game folder stays.
            QCOMPARE(started.backend->settings().value("gameDir").toString(), gameDir);
            const QString fresh = home.path() + "/mc-new";
            // A new folder is accepted.
            QCOMPARE(started.backend->updateSettings({{"gameDir", fresh}}), QString());
            QTest::qWait(100);
            QTRY_VERIFY_WITH_TIMEOUT(!started.backend->switching(), 20000);
            // One is restored into it.
            QCOMPARE(GameDirFixture::fingerprintTree(fresh, BuildSwitcher::sharedTopLevel()),
                     first);
            QCOMPARE(started.backend->activeBuildName(), QString("One"));
            // Two switches there too.
            pick(started, 1);
            QCOMPARE(GameDirFixture::fingerprintTree(fresh, BuildSwitcher::sharedTopLevel()),
                     second);
            // The occupied folder is untouched.
            QCOMPARE(snapshot(other), othersFiles);
            // Nothing was written onto the mount point.
            QCOMPARE(
                QDir(mountPoint).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                QStringList());
            return;
        }
        if (situation != "cut off") {
            Started started;
            // A switch while the disk is away is refused.
            pick(started, 1);
            const QString one = situation == "install" ? "Modded" : "One";
            QCOMPARE(
                started.messages(),
                QStringList(Loc::text("switch.error.folderAwayHolding").arg(native(gameDir), one)));
            QCOMPARE(
                QDir(mountPoint).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                QStringList());
            // Both archives stay as they were.
            QCOMPARE(archived(started, 1), first);
            QCOMPARE(archived(started, 2), second);
        }
        // The disk is back, numbered anew by the system.
        if (!onDisk) {
            // For the rows with the mount point as the game folder, the record's id is changed, as
            // a remount with a new device number changes it.
            QJsonObject record = index.value("gameFolder").toObject();
            record.insert("id", "1:2");
            index.insert("gameFolder", record);
            if (index.contains("gameDirId"))
                index.insert("gameDirId", "1:2");
        }
        writeFile(indexFile, QJsonDocument(index).toJson());
        // The disk is back.
        plugged.emplace(disk, mountPoint);
        Started started;
        QTest::qWait(100);
        QTRY_VERIFY_WITH_TIMEOUT(!started.backend->switching(), 20000);
        // Every row but the cut-off one picks Two.
        if (situation != "cut off")
            pick(started, 1);
        QVERIFY2(started.backend->activeBuildName() == "Two",
                 qPrintable(started.messages().join('\n')));
        QCOMPARE(content(), second);
        QCOMPARE(archived(started, 1), first);
        // At most one message.
        QVERIFY2(started.messages().size() <= 1, qPrintable(started.messages().join('\n')));
    }

    // The game folder told from its copies, its backups, a folder holding its mark alone and
    // another data folder's, its own mark lost or damaged, by the player's own steps as
    // shell commands: no switch saves the wrong files as a build, and none locks them out.
    void copiesAndMarksNeverPassForTheGameFolder_data()
    {
        // Each row: a situation, as a named step or a shell command, and the refusal expected
        // (empty when none). In a command %1 is the mark, %2 the game folder, %3 another folder,
        // %4 the builds folder and %5 the data folder.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QByteArray>("refusal");
        QTest::newRow("the mark copied alone")
            << "alone" << QByteArray("switch.error.folderMarkAlone");
        QTest::newRow("a full copy beside the original")
            << "copy" << QByteArray("switch.error.folderCopy");
        QTest::newRow("an older copy beside the original")
            << "older" << QByteArray("switch.error.folderCopy");
        QTest::newRow("a backup put back after a switch")
            << "backup" << QByteArray("switch.error.folderOlderCopy");
        QTest::newRow("a backup without hidden files put back in a folder made anew")
            << "backup, no hidden" << QByteArray("switch.error.folderAwayHolding");
        QTest::newRow("the mark deleted") << "rm -f %1" << QByteArray();
        QTest::newRow("the mark's id removed") << "sed -i /^id:/d %1" << QByteArray();
        QTest::newRow("the mark garbage") << "echo garbage >%1" << QByteArray();
        QTest::newRow("the mark of another id") << "sed -i s/^id:.*/id:x/ %1" << QByteArray();
        QTest::newRow("the mark a folder")
            << "rm %1 && mkdir %1" << QByteArray("switch.error.markIsFolder");
        QTest::newRow("the data folder's id deleted") << "rm -f %4/dataFolderId" << QByteArray();
        QTest::newRow("the data folder's id garbage")
            << "echo garbage >%4/dataFolderId" << QByteArray();
        QTest::newRow("the data folder's id two lines")
            << "printf 'a\\nb\\n' >%4/dataFolderId" << QByteArray();
        QTest::newRow("the mark naming another data folder")
            << "sed -i 's/^data folder:.*/data folder: x/' %1"
            << QByteArray("switch.error.folderOtherDataFolder");
        QTest::newRow("moved without its mark")
            << "moved" << QByteArray("switch.error.chosenNotTheFolder");
        QTest::newRow("another data folder")
            << "data" << QByteArray("switch.error.folderOtherDataFolder");
        QTest::newRow("another data folder, its id a folder")
            << "data, id a folder" << QByteArray("switch.error.folderOtherDataFolder");
        QTest::newRow("read-only") << "read-only" << QByteArray("switch.status.nothingDeleted");
        QTest::newRow("the mark copied alone, the game folder gone")
            << "alone, gone" << QByteArray("switch.error.folderMarkAlone");
        QTest::newRow("the data folder put back from before the last switch")
            << "data put back" << QByteArray();
        QTest::newRow("the mark copied alone where a switch was cut off, its disk away")
            << "sed -i 's|\"state\": \"idle\"|\"state\": \"switching\", \"from\": 1, "
               "\"to\": 2, \"gameDir\": \"%2\", \"gameDirId\": \"0:0\"|' %4/index.json && "
               "mv %1 %5.mark && rm -rf %2 && mkdir %2 && echo mine >%2/notes.txt && mv %5.mark %1"
            << QByteArray("switch.error.unfinishedUnreachable");
        QTest::newRow("the data folder deleted") << "rm -rf %5" << QByteArray();
        QTest::newRow("only settings.json kept of the data folder")
            << "mv %5/settings.json %5.s && rm -rf %5 && mkdir %5 && mv %5.s %5/settings.json"
            << QByteArray();
        QTest::newRow("the data folder deleted after an upgrade") << "upgraded" << QByteArray();
        QTest::newRow("the data folder put back, a build added since")
            << "data put back, added" << QByteArray("switch.error.folderAheadOfRecord");
        QTest::newRow("the data folder copied whole, the copies used in turn")
            << "data copied, in turn" << QByteArray("switch.error.folderCopiedDataFolder");
        QTest::newRow("the data folder put back, the build renamed since")
            << "renamed, put back" << QByteArray();
        QTest::newRow("the mark's generation garbled")
            << "sed -i 's/^generation:.*/generation: 7x/' %1" << QByteArray();
        QTest::newRow("the mark's generation beyond the integer range")
            << "sed -i 's/^generation:.*/generation: 99999999999999999999/' %1" << QByteArray();
        QTest::newRow("the mark read-only to its owner, not root")
            << "chown -R 65534:65534 %2/.. && chmod 444 %1"
            << QByteArray("switch.error.markNotWritable");
    }

    void copiesAndMarksNeverPassForTheGameFolder()
    {
        QFETCH(QString, situation);
        QFETCH(QByteArray, refusal);
        TempHome home;
        const QString gameDir = gameDirOf(home);
        const QString other = home.path() + "/mine";
        const QString mark = gameDir + "/" + GameFolder::markName();
        QVERIFY(writeOneAndTwo(home, gameDir));
        const auto content = [&] {
            return GameDirFixture::fingerprintTree(gameDir, BuildSwitcher::sharedTopLevel());
        };
        const auto pick = pickBuild;
        // Fills in the placeholders, runs the command through sh, and returns true only when it
        // exits with 0.
        const auto shell = [&](QString command) {
            command.replace("%1", mark).replace("%2", gameDir).replace("%3", other);
            command.replace("%4", home.dataDir() + "/builds").replace("%5", home.dataDir());
            return QProcess::execute("sh", {"-c", command}) == 0;
        };
        const GameDirFixture::Fingerprint first = content();
        GameDirFixture::Fingerprint second;
        // One start: Two is picked and its file written with the previous fingerprint's size, so
        // each call changes Two; the first call writes "mods/b.jar=0". With back set, One is
        // picked again.
        const auto play = [&](bool back) {
            Started started;
            pick(started, 1);
            QVERIFY(writeTree(gameDir, {"mods/b.jar=" + QByteArray::number(second.size())}));
            second = content();
            if (back)
                pick(started, 0);
            QCOMPARE(started.messages(), QStringList());
        };
        // Both builds are switched once.
        play(true);
        // The mark copied alone beside the player's files; for "gone" the game folder is removed
        // too.
        if (situation.startsWith("alone"))
            QVERIFY(writeTree(other, {"notes.txt=mine", "photos/p1.jpg=jpg"}) &&
                    shell(situation.endsWith("gone") ? "cp -a %1 %3 && rm -rf %2" : "cp -a %1 %3"));
        if (situation == "data put back") {
            // Two played since the copy was taken, before it was put back: the folder's word
            // holds, and nothing is lost.
            QVERIFY(shell("cp -a %5 %5.bak"));
            play(false);
            // The copy put back.
            QVERIFY(shell("rm -rf %5 && mv %5.bak %5"));
            Started started;
            // Both switches go through, the folder's record holding.
            pick(started, 1);
            pick(started, 0);
            QCOMPARE(started.messages(), QStringList());
            QCOMPARE(content(), first);
            QCOMPARE(GameDirFixture::fingerprintArchive(
                         started.backend->m_buildSwitcher->archivePathOf(2)),
                     second);
            return;
        }
        if (situation == "renamed, put back") {
            // A build renamed since the copy is no other build: the folder's word holds.
            QVERIFY(shell("cp -a %5 %5.bak"));
            // Two renamed after the copy.
            Started().backend->updateCustomBuild(1, {{"name", "Zwei"}});
            play(false);
            QVERIFY(shell("rm -rf %5 && mv %5.bak %5"));
            Started started;
            QCOMPARE(started.backend->activeBuildName(), QString("Two"));
            pick(started, 0);
            QCOMPARE(started.messages(), QStringList());
            QCOMPARE(content(), first);
            QCOMPARE(GameDirFixture::fingerprintArchive(
                         started.backend->m_buildSwitcher->archivePathOf(2)),
                     second);
            return;
        }
        const bool hidden = !situation.endsWith("no hidden");
        // The game folder copied whole, or without its hidden files.
        if (situation == "copy" || situation == "older" || situation.startsWith("backup"))
            QVERIFY(shell(hidden ? "cp -a %2 %3" : "mkdir %3 && cp -a %2/* %3/"));
        // For "older" Two is played and One picked again; for a backup Two stays active.
        if (situation == "older" || situation.startsWith("backup"))
            play(situation == "older");
        // The backup put back, with or without its hidden files.
        if (situation.startsWith("backup"))
            QVERIFY(shell(hidden ? "rm -rf %2 && cp -a %3 %2"
                                 // The new folder given the inode the old one freed.
                                 : "rm -rf %2 && mkdir %2 && cp -a %3/* %2/ && sed -i "
                                   "\"s/\\\"id\\\": \\\"[0-9:]*/\\\"id\\\": "
                                   "\\\"$(stat -c %d:%i %2)/\" %4/index.json"));
        // The rows given as shell commands run here.
        if (situation.contains('%'))
            QVERIFY(shell(situation));
        // The mark lines an earlier format lacked are removed, one start runs, then the data
        // folder is deleted.
        if (situation == "upgraded" && shell("sed -i '/^data folder path:/d;/^build:/d' %1")) {
            Started();
            QVERIFY(shell("rm -rf %5"));
        }
        // The data folder copied, then a build added and picked, then the copy put back and
        // another build added.
        if (situation.endsWith("added") && shell("cp -a %5 %5.bak")) {
            std::optional<Started> since(std::in_place);
            since->backend->addCustomBuild("Modded", "");
            pick(*since, 2);
            since.reset();
            QVERIFY(shell("rm -rf %5 && mv %5.bak %5"));
            Started().backend->addCustomBuild("Vanilla2", "");
        }
        // The data folder copied, Two played once more, then the copy used.
        if (situation.endsWith("in turn") && shell("mkdir %5.b && cp -a %5 %5.b/")) {
            play(false);
            qputenv("HOLLOWMERE_HOME", QFile::encodeName(home.dataDir() + ".b"));
        }
        // The data-folder rows refuse the switch and change nothing.
        if (situation.startsWith("data ")) {
            Started started;
            const QMap<QString, QByteArray> before = snapshot(home.path());
            pick(started, 1);
            QCOMPARE(started.messages(),
                     QStringList(Loc::text(refusal).arg(native(gameDir), native(home.dataDir()))));
            QCOMPARE(snapshot(home.path()), before);
            return;
        }
        // The folder moved elsewhere without its mark.
        if (situation == "moved")
            QVERIFY(shell("mkdir %3 && cp -a %2/* %3/ && rm -rf %2"));
        if (situation.startsWith("data")) {
            TempHome stranger;
            // Another data folder with its id made a folder.
            if (situation.endsWith("folder"))
                QVERIFY(QDir().mkpath(stranger.dataDir() + "/builds/dataFolderId"));
            // Another data folder names the same game folder.
            QVERIFY(stranger.writeFile("Hollowmere/settings.json",
                                       QJsonDocument(QJsonObject{{"gameDir", gameDir}}).toJson()));
            Started started;
            started.backend->addCustomBuild("Mine", "");
            started.backend->addCustomBuild("Yours", "");
            started.backend->setActiveBuildIndex(1);
            // The switch and the check are each refused the same way.
            QCOMPARE(started.messages() + started.backend->checkInstallation(0),
                     QStringList(2, Loc::text(refusal).arg(native(gameDir))));
        }
        if (situation.contains("chmod")) {
            // The player's own launcher, run as the player, leaves every file as it was.
            const QMap<QString, QByteArray> before = snapshot(home.path());
            QProcess child;
            // The child runs as another user and group; it exits with 126 if it cannot change to
            // them.
            child.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(126);
            });
            // A switch without a cut-off.
            child.start(QCoreApplication::applicationFilePath(),
                        {kCutOffChild, "switch", "0", "0"});
            QVERIFY(child.waitForFinished(60000));
            // The child exits normally.
            QCOMPARE(child.exitCode(), 0);
            // The child changed nothing.
            QCOMPARE(snapshot(home.path()), before);
            return;
        }
        if (situation.contains("switching")) {
            // The switch never goes on in the player's files, nor saves anything from them.
            const QMap<QString, QByteArray> before = snapshot(home.path());
            Started started;
            pick(started, 1);
            // The switch never goes on in the player's files.
            QVERIFY(started.messages().contains(Loc::text(refusal).arg(native(gameDir))));
            QCOMPARE(snapshot(home.path()), before);
            return;
        }
        Started started;
        const QMap<QString, QByteArray> before = snapshot(home.path());
        LauncherBackend& backend = *started.backend;
        if (situation.contains("rm -rf %5") || situation == "upgraded") {
            // A first start: the game folder is adopted as it stands. With the settings kept,
            // a build made is never refused the folder.
            QCOMPARE(started.messages(), QStringList());
            // With the settings kept, a build made is never refused the folder.
            if (situation.startsWith("mv")) {
                backend.addCustomBuild("Mine", "");
                QVERIFY(!backend.checkInstallation(0).join('\n').contains(native(gameDir)));
                return;
            }
            // The game folder is adopted at the first start.
            QCOMPARE(backend.customBuildNames().size(), 1);
            QCOMPARE(content(), first);
            return;
        }
        std::optional<ReadOnlyFolder> readOnly;
        // The game folder is made read-only.
        if (situation == "read-only" && readOnly.emplace(gameDir).error() == 0)
            QSKIP("The test may not make a folder read-only here.");
        // The mark alone is named with the other folder, the game folder and the mark; the rest
        // also name One.
        const QString away =
            situation.startsWith("alone")
                ? Loc::text(refusal).arg(native(other), native(gameDir), GameFolder::markName())
                : Loc::text(refusal).arg(native(other), native(gameDir), "One",
                                         GameFolder::markName());
        if (situation.startsWith("backup") || situation.contains("data folder: x")) {
            // Nothing is saved from the backup, nor written into it: the play and the check.
            pick(started, situation.startsWith("backup") ? 0 : 1);
            // The switch and the check are refused the same way.
            QCOMPARE(started.messages() + backend.checkInstallation(1),
                     QStringList(2, Loc::text(refusal).replace("%2", "Two").arg(native(gameDir))));
            QCOMPARE(snapshot(home.path()), before);
            return;
        }
        // The other folder is refused as the game folder.
        if (QFileInfo::exists(other))
            QCOMPARE(backend.updateSettings({{"gameDir", other}}), away);
        if (readOnly) {
            pick(started, 1);
            // The switch fails, and nothing is deleted.
            QVERIFY(started.messages().value(0).endsWith("\n" + Loc::text(refusal)));
            // The index goes back to idle.
            QCOMPARE(readJson(BuildIndex::path())["state"].toString(), QString("idle"));
            readOnly->release();
            started.errors.clear();
        } else {
            QCOMPARE(snapshot(home.path()), before);
        }
        if (situation == "moved")
            return;
        if (situation == "alone, gone") {
            // The player's files stay theirs; a new folder takes the builds from their archives.
            const QMap<QString, QByteArray> mine = snapshot(other);
            // A new folder takes the builds.
            QCOMPARE(backend.updateSettings({{"gameDir", home.path() + "/mc-new"}}), QString());
            QTest::qWait(100);
            QTRY_VERIFY_WITH_TIMEOUT(!backend.switching(), 20000);
            pick(started, 1);
            QCOMPARE(started.messages(), QStringList());
            // Two is restored into it.
            QCOMPARE(GameDirFixture::fingerprintTree(home.path() + "/mc-new",
                                                     BuildSwitcher::sharedTopLevel()),
                     second);
            QCOMPARE(snapshot(other), mine);
            return;
        }
        if (situation == "rm %1 && mkdir %1") {
            pick(started, 1);
            // A folder in the mark's place is refused.
            QCOMPARE(started.messages(), QStringList(Loc::text(refusal).arg(native(mark))));
            QCOMPARE(snapshot(home.path()), before);
            return;
        }
        // One is saved from its own folder, and Two comes back there whole.
        pick(started, 1);
        QCOMPARE(started.messages(), QStringList());
        QCOMPARE(content(), second);
        QCOMPARE(GameDirFixture::fingerprintArchive(backend.m_buildSwitcher->archivePathOf(1)),
                 first);
        // The mark's id is the one the index records.
        QCOMPARE(GameFolder::readMark(gameDir).id,
                 readJson(BuildIndex::path())["gameFolder"]["mark"].toString());
        // And the folder stays this data folder's for the switch after.
        pick(started, 0);
        QCOMPARE(started.messages(), QStringList());
    }

    // A switch, or the removal of the active build, cut off at each file it writes (the
    // switch record, settings.json, the builds file, an archive), by a kill or by that write
    // failing: the next start shows every build where its files are, and so does the
    // player's next pick.
    void cutOffSwitchOrRemovalLosesNoBuild_data()
    {
        // Each row: the operation cut off, and the errno its write fails with (0 meaning a kill).
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("code");
        QTest::newRow("switch killed") << "switch" << 0;
        QTest::newRow("switch, a write failing") << "switch" << EIO;
        QTest::newRow("removal of the active build killed") << "remove" << 0;
        QTest::newRow("removal of the active build, a write failing") << "remove" << EIO;
    }

    void cutOffSwitchOrRemovalLosesNoBuild()
    {
        QFETCH(QString, operation);
        QFETCH(int, code);
        // Lets queued work run, then waits for the switch to end.
        const auto settle = [](LauncherBackend& backend) {
            QTest::qWait(20);
            QTRY_VERIFY_WITH_TIMEOUT(!backend.switching(), 20000);
        };
        bool cutOff = true;
        // The steps go on until the operation runs to its end before the flush cut off.
        for (int step = 1; cutOff; ++step) {
            TempHome home;
            QVERIFY(home.writeFile("Hollowmere/settings.json", R"({"language": "en"})"));
            const QString gameDir = gameDirOf(home);
            GameDirFixture::writeSharedEntries(gameDir);
            // Build 1 in the game folder, build 2 in its archive, both switched once.
            QMap<int, GameDirFixture::Fingerprint> content{{1, writeLiveBuild(home)}};
            {
                Started started;
                addTwoBuilds(*started.backend);
                started.backend->setActiveBuildIndex(1);
                settle(*started.backend);
                // Build 2's content.
                GameDirFixture::writeBuildContent(gameDir, 2, home.path() + "/outside");
                content[2] =
                    GameDirFixture::fingerprintTree(gameDir, BuildSwitcher::sharedTopLevel());
                started.backend->setActiveBuildIndex(0);
                settle(*started.backend);
                QCOMPARE(started.messages(), QStringList());
            }
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {kCutOffChild, operation, QString::number(step), QString::number(code)});
            // One minute for the child.
            QVERIFY(child.waitForFinished(60000));
            const QByteArray output = child.readAllStandardOutput();
            // A child that was not cut off ran to its end.
            if (child.exitCode() != FileSystemAnswers::kCutOffExitCode) {
                QCOMPARE(child.exitCode(), 0);
                // The child printed "flushes N". The loop goes on while N is at least step: with 5
                // flushes, step 6 ends it.
                cutOff = output.trimmed().split(' ').value(1).toInt() >= step;
            }
            const QString where = QString("%1, cut off at file flush %2").arg(operation).arg(step);
            // The next start.
            Started started;
            LauncherBackend& backend = *started.backend;
            settle(backend);
            // The state after the start, then after the player's next pick.
            for (int pick = 0; pick < 2; ++pick) {
                QVERIFY2(backend.indexOfBuildId(2) >= 0, qPrintable(where));
                for (int index = 0; index < backend.m_customBuilds.size(); ++index) {
                    const int id = backend.m_customBuilds.at(index).id;
                    // A build is in the folder when it is active, no activation is waiting and no
                    // switch is unfinished.
                    const bool inFolder = index == backend.activeBuildIndex() &&
                                          !backend.activationPending() &&
                                          !backend.m_buildSwitcher->hasUnfinishedSwitch();
                    const GameDirFixture::Fingerprint held =
                        inFolder ? GameDirFixture::fingerprintTree(gameDir,
                                                                   BuildSwitcher::sharedTopLevel())
                                 : GameDirFixture::fingerprintArchive(
                                       backend.m_buildSwitcher->archivePathOf(id));
                    // Each build's content is where it is held.
                    QVERIFY2(held == content.value(id),
                             qPrintable(QString("%1: build %2 %3, pick %4")
                                            .arg(where)
                                            .arg(id)
                                            .arg(inFolder ? "in the game folder" : "archived")
                                            .arg(pick)));
                }
                // The player's next pick: the build the folder does not hold.
                const int other = backend.holdsBuild(0) ? 1 : 0;
                if (other >= backend.m_customBuilds.size() || backend.holdsBuild(other))
                    break;
                // The player's next pick.
                backend.setActiveBuildIndex(other);
                settle(backend);
            }
        }
    }
};

int main(int argc, char** argv)
{
    // The child is run before the test runner is set up.
    if (argc > 1 && QByteArray(argv[1]) == kCutOffChild)
        return runCutOffChild(argc, argv);
    // The test runner's application.
    QCoreApplication app(argc, argv);
    TestLauncherBackend test;
    // Lets QTest find the source files for its messages.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_launcherbackend.moc"
