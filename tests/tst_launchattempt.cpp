/*
 * Drives whole launches through LauncherBackend::launchGame, as the play action does, inside a
 * throwaway TempHome that LaunchTools fills with profiles, builds, settings, a fake game and the
 * sign-in agent. Sign-in cases point the remote origins at a local TestServer through
 * RemoteAddresses, and cleanup undoes those overrides and the transfer timeout after each test. A
 * test either expects a refusal before anything starts, with the reason as the only message, or
 * waits for the launched and then the finished signal within kGameWaitMs. Some tests reach into
 * the backend's members (m_profiles, m_customBuilds, m_launch) to change or inspect state while a
 * launch is pending.
 */
#include "authservice.h"
#include "backendfixture.h"
#include "httprequest.h"
#include "javalocator.h"
#include "launchattempt.h"
#include "launcherbackend.h"
#include "localization.h"
#include "minecraftversion.h"
#include "mountedfolders.h"
#include "remoteaddresses.h"
#include "serveraddress.h"
#include "temphome.h"
#include "testhelpers.h"
#include "testserver.h"
#include "zipwriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <malloc.h>

using namespace BackendFixture;

// Registers TestReply with the meta-type system, so the data table of microsoftSignInFailures can
// hold it in a column and QFETCH can read it back.
Q_DECLARE_METATYPE(TestReply)

namespace {
using TestHelpers::firstArguments;
using TestHelpers::readJson;

// Returns a file's raw bytes: a snapshot taken before a launch is compared with one taken after,
// to prove profiles.json was not rewritten, byte for byte.
QByteArray readBytes(const QString& path)
{
    return TestHelpers::readFile(path);
}
} // namespace

// A launch runs as one attempt inside the backend; these tests drive it through the
// backend's play action, as the interface does.
class TestLaunchAttempt : public QObject {
    Q_OBJECT

private:
    // Reads the backend's profile list directly, so a test can check the session fields held in
    // memory and not only what reached profiles.json.
    static const QList<LauncherBackend::Profile>& profiles(const LauncherBackend& backend)
    {
        return backend.m_profiles;
    }

    using Profile = LauncherBackend::Profile;

    // Play was refused with the reason alone, before anything was read or started.
    static void verifyRefusedBeforeStart(const Started& started, const LaunchSpies& spies,
                                         const QString& reason)
    {
        // The reason must be the only message. No progress or output signal may have fired, which
        // shows the refusal came before Java was sought or a process started. The backend must be
        // left neither busy nor running, so Play can be pressed again.
        QCOMPARE(started.messages(), QStringList{reason});
        QCOMPARE(spies.progress.size(), 0);
        QCOMPARE(spies.output.size(), 0);
        QVERIFY(!started.backend->busy() && !started.backend->gameRunning());
    }

    // Shared by every test: compiled once in initTestCase, then used to prepare each test's home,
    // install fake games and install the sign-in agent.
    LaunchTools m_tools;

private slots:
    void initTestCase()
    {
        // Expected messages are compared as English text, both literal strings and Loc::text
        // lookups, so the English catalog must be loaded before any test runs.
        QVERIFY(TestHelpers::loadEnglishCatalog());
        QString error;
        // If the tools cannot be built, every later test would fail for that reason alone; the
        // error text is shown here instead.
        QVERIFY2(m_tools.compile(&error), qPrintable(error));
    }

    void cleanup()
    {
        // Undoes the overrides a test may set on the remote origins and the transfer timeout, so
        // origins naming a TestServer that is already gone, or a 300 ms timeout, cannot leak into
        // the next test.
        RemoteAddresses::resetForTesting();
        HttpRequest::setTransferTimeoutForTesting(0);
    }

    void offlineLaunchRunsTheGame()
    {
        TempHome home;
        // The server address is stored with spaces around it and the JVM arguments with runs of
        // spaces; the test checks that both reach the game cleaned, while the launched signal
        // still carries the address as stored.
        QVERIFY(m_tools.prepareHome(home,
                                    {QJsonObject{{"id", 1},
                                                 {"name", "Main"},
                                                 {"login", "Notch"},
                                                 {"authType", "offline"},
                                                 {"clientToken", "client-1"}}},
                                    {QJsonObject{{"id", 4},
                                                 {"name", "Vanilla"},
                                                 {"minecraftVersion", kFakeVersion},
                                                 {"serverUrl", " play.example.org:25600 "}}},
                                    {{"jvmArgs", "  -Dfake.mark=one    -Dfake.other=two "}}));
        // The profiles file is read before the backend starts, so the comparison at the end covers
        // anything the launch might write.
        const QString profilesFile = home.dataDir() + "/profiles.json";
        const QByteArray storedProfiles = readBytes(profilesFile);
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);

        // launchGame returns at once with the busy state already set; the rest of the launch runs
        // from the event loop, which the QTRY macros keep turning.
        backend.launchGame(0, 0);
        // Java is chosen without holding up the interface; the offline identity is at hand.
        QVERIFY(backend.busy());
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QCOMPARE(started.messages(), QStringList());
        QCOMPARE(spies.launched.constFirst(),
                 (QVariantList{"Main", "Vanilla", " play.example.org:25600 "}));
        QVERIFY(!backend.busy());
        // The exact order of the signals is fixed, and busy falls before launched is emitted, so
        // listeners of launched already see an idle backend.
        QCOMPARE(spies.order,
                 (QStringList{"busy", "output", "running", "busy", "running", "launched"}));
        QVERIFY(firstArguments(spies.progress)
                    .contains(QStringLiteral("Reading the description of version \"fake-1.0\"…")));
        const QString commandLine = firstArguments(spies.output).constFirst();
        QVERIFY2(commandLine.contains("FakeGame") && commandLine.contains("play.example.org"),
                 qPrintable(commandLine));
        // The spaces around the stored address are trimmed before it goes on the command line: the
        // padded form must not appear there.
        QVERIFY(!commandLine.contains(" play.example.org:25600 "));

        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        // The first two values of finished are compared: 0 and false for a clean run; the
        // remaining values are not checked.
        QCOMPARE(spies.finished.constFirst().mid(0, 2), (QVariantList{0, false}));
        QVERIFY(!backend.gameRunning());
        // running has changed three times by the end, and gameRunning is false again once the game
        // process has ended.
        QCOMPARE(spies.running.size(), 3);
        const QStringList output = firstArguments(spies.output);
        QVERIFY2(output.contains("player=Notch"), qPrintable(output.join('\n')));
        // The uuid must equal the one AuthService::offline derives from the login, so the offline
        // identity is computed the same way on each launch.
        QVERIFY(output.contains("uuid=" + AuthService::offline("Notch").uuid));
        // The JVM setting "  -Dfake.mark=one    -Dfake.other=two " is split on whitespace into two
        // properties, which the game's output reports back as marks=one,two.
        QVERIFY(output.contains("marks=one,two"));
        // An offline sign-in stores nothing.
        QCOMPARE(readBytes(profilesFile), storedProfiles);
        QCOMPARE(started.messages(), QStringList());
    }

    // Memory limits beyond 32 bits are unreadable: their defaults reach the game.
    void memoryBeyondItsRangeLaunchesWithTheDefaults()
    {
        TempHome home;
        // Both memory values exceed the 32-bit signed maximum of 2147483647, so neither can be
        // read as a megabyte count, and the launch falls back to -Xmx4096M and -Xms512M.
        QVERIFY(m_tools.prepareHome(
            home, {QJsonObject{{"id", 1}, {"name", "Main"}, {"login", "Notch"}}},
            {QJsonObject{{"id", 4}, {"name", "Vanilla"}, {"minecraftVersion", kFakeVersion}}},
            {{"maxMemoryMb", qint64(99999999999)}, {"minMemoryMb", qint64(1099511627776)}}));
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);

        backend.launchGame(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QCOMPARE(started.messages(), QStringList());
        const QStringList commandLine =
            firstArguments(spies.output).constFirst().split(QLatin1Char(' '));
        QVERIFY2(commandLine.contains("-Xmx4096M") && commandLine.contains("-Xms512M"),
                 qPrintable(commandLine.join(' ')));
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        // The fallback is used for the launch alone: settings.json still holds 99999999999, so the
        // unreadable value is not overwritten.
        QCOMPARE(readJson(home.dataDir() + "/settings.json")["maxMemoryMb"].toInteger(),
                 99999999999);
    }

    // A stored server the game could not read: the game starts without joining one, and the
    // player is told why.
    void serverTheGameCannotReadIsNotJoined()
    {
        TempHome home;
        // Port 99999 is above 65535, the largest TCP port, so ServerAddress refuses the address;
        // its refusal text is wrapped in the serverNotJoined warning, and the host never reaches
        // the command line.
        QVERIFY(m_tools.prepareHome(home,
                                    {QJsonObject{{"id", 1}, {"name", "Main"}, {"login", "Notch"}}},
                                    {QJsonObject{{"id", 4},
                                                 {"name", "Vanilla"},
                                                 {"minecraftVersion", kFakeVersion},
                                                 {"serverUrl", "play.example.org:99999"}}}));
        Started started;
        LaunchSpies spies(*started.backend);
        QSignalSpy warnings(started.backend.get(), &LauncherBackend::launchWarning);
        started.backend->launchGame(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QCOMPARE(firstArguments(warnings),
                 QStringList(Loc::text("launch.warning.serverNotJoined")
                                 .arg(ServerAddress::refusal("play.example.org:99999"))));
        QVERIFY(!firstArguments(spies.output).constFirst().contains("play.example.org"));
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        // Told before anything of the launch is in use: its profile may go meanwhile.
        connect(started.backend.get(), &LauncherBackend::launchWarning, this,
                [&] { started.backend->removeProfile(0); });
        started.backend->launchGame(0, 0);
        QTRY_COMPARE(started.messages(), QStringList{"The launch was cancelled"});
        // Still one launch: the second ended with the cancel message and never started the game.
        QCOMPARE(spies.launched.size(), 1);
    }

    // Every game folder the settings may name either starts the game or is refused, before
    // anything starts, with the reason: a relative one is the folder the launcher's working
    // directory holds, and the game is handed it whole; Java cannot take a path holding
    // its path-list separator.
    void gameFolderStartsOrIsRefused_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("folder"); // below the test's home, the working directory
        QTest::addColumn<bool>("starts");
        // "mc-games" is relative and resolves against the working directory, which the test sets
        // to its home. Each colon row puts ':' somewhere in the resolved path (in the folder's own
        // name, in a relative name, or in a parent folder), and each of them is refused.
        QTest::newRow("relative") << "mc-games"
                                  << "mc-games" << true;
        QTest::newRow("colon") << "{home}/Games: Minecraft"
                               << "Games: Minecraft" << false;
        QTest::newRow("colon, relative") << "Games:Minecraft"
                                         << "Games:Minecraft" << false;
        QTest::newRow("colon in a parent") << "{home}/a:b/games"
                                           << "a:b/games" << false;
    }

    void gameFolderStartsOrIsRefused()
    {
        QFETCH(QString, setting);
        QFETCH(QString, folder);
        QFETCH(bool, starts);
        TempHome home;
        // gameDir is the absolute folder the setting should resolve to; the fake game is installed
        // there so the relative row has something to start.
        const QString gameDir = home.path() + '/' + folder;
        // "{home}" in the setting is replaced by the home path; the relative rows hold no such
        // mark and are stored exactly as written.
        QVERIFY(m_tools.prepareHome(
            home, {QJsonObject{{"id", 1}, {"name", "Main"}, {"login", "Notch"}}},
            {QJsonObject{{"id", 4}, {"name", "Vanilla"}, {"minecraftVersion", kFakeVersion}}},
            {{"gameDir", QString(setting).replace("{home}", home.path())}}));
        QVERIFY(m_tools.installFakeGame(gameDir, kFakeVersion));
        const QString previous = QDir::currentPath();
        // The working directory moves to the home for the relative row. The scope guard restores
        // it on every exit, including the early return for refused rows and any failed check, so
        // later tests do not resolve paths from a deleted home.
        QVERIFY(QDir::setCurrent(home.path()));
        const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);

        backend.launchGame(0, 0);
        if (!starts) {
            // The refusal names the whole resolved folder in native separators, followed by the
            // offending character ':'.
            const QString reason = Loc::text("launch.error.gameDirHasColon")
                                       .arg(QDir::toNativeSeparators(gameDir), ":");
            verifyRefusedBeforeStart(started, spies, reason);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QCOMPARE(started.messages(), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        const QStringList output = firstArguments(spies.output);
        QVERIFY2(output.contains("player=Notch"), qPrintable(output.join('\n')));
        QCOMPARE(spies.finished.constFirst().mid(0, 2), (QVariantList{0, false}));
        const QString clientJar =
            gameDir + "/versions/" + kFakeVersion + '/' + kFakeVersion + ".jar";
        // The client jar found under gameDir, preceded by a space, shows the launch read the game
        // from the folder resolved against the working directory.
        QVERIFY2(output.constFirst().contains(" " + QDir::toNativeSeparators(clientJar)),
                 qPrintable(output.constFirst()));
    }

    // The game's descriptions offer Linux natives for x86-64 alone: on an arm64 machine Play
    // is refused before anything is unpacked or started, naming the processor and the
    // library; on x86-64 the game starts, unless its natives folder is on a noexec drive.
    void nativesForAnotherProcessorAreRefused_data()
    {
        QTest::addColumn<QString>("processor");
        QTest::addColumn<bool>("noExec");
        QTest::addColumn<bool>("starts");
        QTest::newRow("arm64") << "arm64" << false << false;
        QTest::newRow("x86-64") << "x86_64" << false << true;
        QTest::newRow("x86-64, noexec") << "x86_64" << true << false;
    }

    void nativesForAnotherProcessorAreRefused()
    {
        QFETCH(QString, processor);
        QFETCH(bool, noExec);
        QFETCH(bool, starts);
        // The processor name is forced, so the arm64 and x86_64 rows both run on any machine; the
        // scope guard clears it with an empty value when the test ends.
        VersionLoader::setCpuArchitectureForTesting(processor);
        const auto restore = qScopeGuard([] { VersionLoader::setCpuArchitectureForTesting({}); });
        TempHome home;
        QVERIFY(m_tools.prepareHome(
            home, {QJsonObject{{"id", 1}, {"name", "Main"}, {"login", "Notch"}}},
            {QJsonObject{{"id", 4}, {"name", "Vanilla"}, {"minecraftVersion", kFakeVersion}}}));
        const QString gameDir = gameDirOf(home);
        const QString library = QStringLiteral("org.lwjgl:lwjgl:3.3.1:natives-linux");
        QJsonObject description =
            readJson(VersionLoader::versionJsonPath(gameDir, kFakeVersion)).object();
        // The fake version's description is rewritten to hold a single natives-linux library, so
        // that library is the only thing the natives check has to judge.
        description["libraries"] = QJsonArray{QJsonObject{{"name", library}}};
        QVERIFY(TestHelpers::writeFile(VersionLoader::versionJsonPath(gameDir, kFakeVersion),
                                       QJsonDocument(description).toJson()));
        ZipWriter natives;
        // The jar holds one file, under linux/x64, which makes it usable on x86_64 alone; on arm64
        // the launch finds nothing for its processor.
        natives.addFile("linux/x64/org/lwjgl/liblwjgl.so", "x86-64 code");
        const QString jar =
            gameDir + "/libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar";
        QVERIFY(QDir().mkpath(QFileInfo(jar).path()) && natives.write(jar));
        const QString nativesDir = gameDir + "/versions/" + kFakeVersion + "/natives";
        std::optional<OwnFileSystem> drive;
        // For the noexec row the natives folder is created first and a file system is mounted over
        // it; where mounting fails, the row is skipped rather than failed. The optional keeps the
        // mount alive until the test returns.
        if (noExec && !(QDir().mkpath(nativesDir) && drive.emplace(nativesDir, false).isMounted()))
            QSKIP("No file system can be mounted here");
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);

        backend.launchGame(0, 0);
        if (!starts) {
            // The noexec refusal names the natives folder; the processor refusal names the
            // version, the processor and the library's coordinate, in that order.
            QCOMPARE(started.messages(),
                     QStringList{noExec ? Loc::text("launch.error.nativesNoExec")
                                              .arg(QDir::toNativeSeparators(nativesDir))
                                        : Loc::text("launch.error.nativesForOtherProcessor")
                                              .arg(kFakeVersion, processor, library)});
            QCOMPARE(spies.output.size(), 0);
            // On arm64 nothing was unpacked, so the natives folder was never created; on the
            // noexec row it exists only because the test made it for the mount.
            QVERIFY(noExec || !QFileInfo::exists(nativesDir));
            QVERIFY(!backend.busy() && !backend.gameRunning());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QCOMPARE(started.messages(), QStringList());
        // The library's folders inside the jar are dropped on unpacking:
        // linux/x64/org/lwjgl/liblwjgl.so lands directly in the natives folder as liblwjgl.so.
        QVERIFY(QFileInfo::exists(nativesDir + "/liblwjgl.so"));
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
    }

    // A Java that never answers its version probe holds up neither the play action nor the
    // window: the launch says it looks for Java, and meanwhile it can be cancelled, or the
    // probe's time runs out and the launch goes on with the Java found next, or tells why
    // there is none.
    // A Java that cannot be started at all (no execute permission) counts as no Java alike.
    void hangingJavaHoldsUpNothing_data()
    {
        QTest::addColumn<bool>("startable");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("otherJavas");
        // Empty: the game starts.
        QTest::addColumn<QString>("error");
        // The no-other-Java row and the unstartable row without another Java both end in this
        // message. Cancelling is tried only on a startable script, whose probe really hangs.
        const QString unknown = "Could not determine the installed Java version. "
                                "Set the path to JDK 8 in the settings.";
        QTest::newRow("cancelled while it is probed") << true << true << true << QString();
        QTest::newRow("another Java taken after the time-out")
            << true << false << true << QString();
        QTest::newRow("no other Java") << true << false << false << unknown;
        QTest::newRow("cannot start, another Java taken") << false << false << true << QString();
        QTest::newRow("cannot start, no other Java") << false << false << false << unknown;
    }

    void hangingJavaHoldsUpNothing()
    {
        QFETCH(bool, startable);
        QFETCH(bool, cancel);
        QFETCH(bool, otherJavas);
        QFETCH(QString, error);
        TempHome home;
        // A shell script named java writes its process id, then exec's sleep 60. exec keeps the
        // same process id, so the id written is that of the process still running while the probe
        // waits.
        const QString standIn = home.path() + "/hanging-jdk/bin/java";
        const QString pidFile = home.path() + "/hanging.pid";
        QVERIFY(TestHelpers::writeFile(standIn, "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() +
                                                    "'\nexec sleep 60\n"));
        // Without ExeOwner the script cannot be started at all, and the launch must treat it like
        // a Java that never answered.
        QVERIFY(QFile::setPermissions(standIn, startable ? QFile::ReadOwner | QFile::ExeOwner
                                                         : QFile::ReadOwner));
        QVERIFY(m_tools.prepareHome(home, {QJsonObject{{"id", 1}, {"name", "Nick"}}},
                                    {fakeBuild(1, "Build")}, {{"javaPath", standIn}}));
        // When the test cancels, the probe time-out is set to a minute, so the time-out cannot end
        // the probe first; otherwise 1.5 s lets it run out quickly.
        JavaLocator::setProbeTimeoutForTesting(cancel ? 60000 : 1500);
        const QByteArray path = qgetenv("PATH");
        const QByteArray javaHome = qgetenv("JAVA_HOME");
        // Memory is overwritten as it is freed: an object used once deleted fails at once.
        mallopt(M_PERTURB, 0x5A);
        const auto restore = qScopeGuard([&] {
            mallopt(M_PERTURB, 0);
            JavaLocator::setProbeTimeoutForTesting(0);
            JavaLocator::setSystemRootsForTesting(std::nullopt);
            qputenv("PATH", path);
            qputenv("JAVA_HOME", javaHome);
        });
        // For the rows without another Java, the system Java roots are emptied, PATH names only
        // the home folder and JAVA_HOME is removed, so the search finds nothing once the script is
        // given up. The guard puts all three back.
        if (!otherJavas) {
            JavaLocator::setSystemRootsForTesting(QStringList());
            qputenv("PATH", QFile::encodeName(home.path()));
            qunsetenv("JAVA_HOME");
        }
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);
        int turns = 0;
        // A 20 ms timer counts turns of the event loop: after the 500 ms wait, a loop that kept
        // running shows many turns, while a blocked one shows next to none.
        QTimer ticking;
        connect(&ticking, &QTimer::timeout, this, [&turns] { ++turns; });
        ticking.start(20);

        QElapsedTimer pressed;
        pressed.start();
        backend.launchGame(0, 0);
        // The play action itself must return within a second, scaled by HM_SLOWDOWN, even though
        // the probe is still waiting on the script.
        QVERIFY2(pressed.elapsed() < 1000 * HM_SLOWDOWN,
                 qPrintable(QString::number(pressed.elapsed())));
        QVERIFY(backend.busy() && backend.launchPending());
        QVERIFY(firstArguments(spies.progress).contains("Looking for Java 8…"));
        if (startable) {
            // The pid file filling up proves the probe really started the script before the wait
            // and the turn count begin.
            QTRY_VERIFY(QFileInfo(pidFile).size() > 0);
            QTest::qWait(500);
            // A window held up would not have turned even twice.
            QVERIFY2(turns >= 5, qPrintable(QString::number(turns)));
            QCOMPARE(spies.launched.size(), 0);
        }

        if (cancel) {
            // Cancelling must take the probe down with it. kill with signal 0 only tests whether
            // the process exists, and it fails once the script's process is gone.
            backend.cancelPendingLaunch();
            QVERIFY(!backend.busy() && !backend.launchPending());
            const pid_t probe = pid_t(TestHelpers::readFile(pidFile).trimmed().toLongLong());
            QTRY_VERIFY(::kill(probe, 0) != 0);
            // A short wait gives any late result of the cancelled probe time to arrive; nothing
            // may launch and no message may appear.
            QTest::qWait(200);
            QCOMPARE(spies.launched.size(), 0);
            QCOMPARE(started.messages(), QStringList());
            return;
        }
        if (error.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
            QCOMPARE(started.messages(), QStringList());
            // The launch went on with a Java found elsewhere: the command line must not start with
            // the script's path.
            QVERIFY(!firstArguments(spies.output).constFirst().startsWith(standIn));
            QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        } else {
            // The error waits for the 1.5 s probe time-out plus the search that follows, hence the
            // longer 5 s limit.
            QTRY_COMPARE_WITH_TIMEOUT(started.messages(), QStringList{error}, 5000);
            QCOMPARE(spies.launched.size(), 0);
        }
        QVERIFY(!backend.busy());
    }

    // A listener of the launch's first messages (the busy state among them) may call it off and
    // press Play again: only the launch that replaced it goes on, and starts the game once.
    void calledOffInsideItsFirstMessages_data()
    {
        QTest::addColumn<QString>("heard"); // how the message starts; "busy": the busy state
        QTest::newRow("the busy state") << "busy";
        QTest::newRow("the managed Java missing") << "The selected Java build";
        QTest::newRow("looking for Java") << "Looking for Java";
        QTest::newRow("the server not joined") << "The game starts without joining";
    }

    void calledOffInsideItsFirstMessages()
    {
        QFETCH(QString, heard);
        TempHome home;
        // javaRuntime "gone" names a managed Java build that is not there, which brings the "The
        // selected Java build" message one row listens for; the launch still goes on to start the
        // game.
        QVERIFY(m_tools.prepareHome(home, {QJsonObject{{"id", 1}, {"name", "Nick"}}},
                                    {fakeBuild(1, "Build")}, {{"javaRuntime", "gone"}}));
        Started started;
        LauncherBackend& backend = *started.backend;
        backend.updateCustomBuild(0, {{"serverUrl", "alpha:0"}}); // a server the game cannot join
        LaunchSpies spies(backend);
        bool calledOff = false;
        int heardSince = 0;
        // callOff acts once, on the first message starting with the row's text: it cancels the
        // pending launch and presses Play again from inside that signal. Afterwards it counts the
        // replacement's "Looking for Java" and "The game starts without" messages. The triggering
        // message is checked before calledOff is set, so it is not counted.
        const auto callOff = [&](const QString& message) {
            heardSince += calledOff && (message.startsWith("Looking for Java") ||
                                        message.startsWith("The game starts without"));
            if (calledOff || !message.startsWith(heard))
                return;
            calledOff = true;
            backend.cancelPendingLaunch();
            backend.launchGame(0, 0);
        };
        connect(&backend, &LauncherBackend::busyChanged, this, [&] { callOff("busy"); });
        connect(&backend, &LauncherBackend::launchProgress, this, callOff);
        connect(&backend, &LauncherBackend::launchWarning, this, callOff);
        backend.launchGame(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        // Two: the replacement launch told its search for Java and its server warning once each;
        // anything more would mean the cancelled launch went on talking.
        QCOMPARE(heardSince, 2);
        QCOMPARE(spies.launched.size(), 1);
        QCOMPARE(started.messages(), QStringList());
    }

    // A build whose loader is not installed would start its plain game version, and its
    // worlds would open without their mods: Play refuses it, as the installation check does,
    // naming the loader and the way on. A build without a loader still launches its game
    // version, and one whose loader is installed launches the loader's.
    void loaderBuildWithoutItsLoader_data()
    {
        QTest::addColumn<QString>("loader");
        QTest::addColumn<QString>("loaderVersion");
        QTest::addColumn<QString>("resolvedVersionId");
        QTest::addColumn<QString>("installedLoaderId");
        QTest::addColumn<QString>("refusal"); // empty: the game starts
        // row adds one data row; an empty refusal marks a build that must start.
        const auto row = [](const char* name, const char* loader, const char* version,
                            const char* resolved, const char* installed, const QString& refusal) {
            QTest::newRow(name) << loader << version << resolved << installed << refusal;
        };
        // missing formats the loaderNotInstalled refusal with the build name "Modded", the
        // loader's display title and its version.
        const auto missing = [](const char* title, const char* version) {
            return Loc::text("launch.error.loaderNotInstalled").arg("Modded", title, version);
        };
        row("fabric, its install failed", "fabric", "0.16.10", "", "",
            missing("Fabric Loader", "0.16.10"));
        row("forge, its version removed", "forge", "47.2.0", "fake-1.0-forge-47.2.0", "",
            missing("Minecraft Forge", "47.2.0"));
        row("neoforge, never installed", "neoforge", "20.4.80", "", "",
            missing("NeoForge", "20.4.80"));
        // The Quilt version is stored with spaces around it; the refusal shows it trimmed, as
        // 0.26.0.
        row("quilt, never installed", "quilt", " 0.26.0 ", "", "",
            missing("Quilt Loader", "0.26.0"));
        // Fabric without a loader version is refused with a different message, asking for a
        // version to be picked.
        row("fabric without a loader version", "fabric", "", "", "",
            Loc::text("build.error.pickLoaderVersion").arg("Fabric Loader", "Modded"));
        const char* fabricId = "fabric-loader-0.16.10-fake-1.0";
        // The loader's version id is both resolved and installed, so the launch starts
        // fabric-loader-0.16.10-fake-1.0 rather than the plain version.
        row("fabric installed", "fabric", "0.16.10", fabricId, fabricId, {});
        // Without a loader the loaderVersion is ignored, and the plain fake version starts.
        row("no loader", "", "0.16.10", "", "", {});
    }

    void loaderBuildWithoutItsLoader()
    {
        QFETCH(QString, loader);
        QFETCH(QString, loaderVersion);
        QFETCH(QString, resolvedVersionId);
        QFETCH(QString, installedLoaderId);
        QFETCH(QString, refusal);
        TempHome home;
        QVERIFY(m_tools.prepareHome(home, {QJsonObject{{"id", 1}, {"name", "Main"}}},
                                    {QJsonObject{{"id", 4},
                                                 {"name", "Modded"},
                                                 {"minecraftVersion", kFakeVersion},
                                                 {"loader", loader},
                                                 {"loaderVersion", loaderVersion},
                                                 {"resolvedVersionId", resolvedVersionId}}}));
        // Only the installed row gets a fake game for the loader's id; the forge row resolves to
        // an id with no install behind it.
        if (!installedLoaderId.isEmpty())
            QVERIFY(m_tools.installFakeGame(gameDirOf(home), installedLoaderId));
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);

        // The builds window, where it is read, tells the same without sending the player there.
        QCOMPARE(backend.checkInstallation(0),
                 refusal.isEmpty()
                     ? QStringList()
                     : QStringList{QString(refusal).replace(" in the builds window", "")});
        // Play then refuses with the full text, " in the builds window" included, before any
        // progress or output.
        backend.launchGame(0, 0);
        if (!refusal.isEmpty()) {
            verifyRefusedBeforeStart(started, spies, refusal);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QCOMPARE(started.messages(), QStringList());
        // The jar on the command line tells which version started: the loader's id when it is
        // installed, the plain fake version otherwise.
        const QString startedVersion =
            installedLoaderId.isEmpty() ? kFakeVersion : installedLoaderId;
        QVERIFY2(firstArguments(spies.output).constFirst().contains(startedVersion + ".jar"),
                 qPrintable(firstArguments(spies.output).constFirst()));
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
    }

    void accountServiceAsksForASecondFactor()
    {
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        // The sign-in is answered so that the first request, carrying no code, raises the
        // twoFactor signal, and a password joined to the code by a colon, "hunter2:123456", signs
        // in.
        routeSecondFactor(server, "hunter2:123456");
        TempHome home;
        QVERIFY(m_tools.prepareHome(home,
                                    {accountProfile(3, "Ely", "steve@example.org", "hunter2")},
                                    {fakeBuild(1, "Build")}));
        QVERIFY(m_tools.installAgent(home));
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);

        backend.launchGame(0, 0);
        QVERIFY(backend.busy());
        // A second Play while the first launch is busy is refused with a message and starts no
        // second launch.
        backend.launchGame(0, 0);
        QCOMPARE(started.messages(), QStringList{"A launch is already in progress"});
        QVERIFY(spies.twoFactor.wait(10000));
        QCOMPARE(spies.twoFactor.constFirst().constFirst().toString(), QStringLiteral("Ely"));
        // Waiting for the code blocks nothing.
        QVERIFY(!backend.busy());

        started.errors.clear();
        // A blank code is refused with a prompt and nothing is sent; the next code is trimmed of
        // its spaces before it is joined to the password.
        backend.submitTwoFactorCode("   ");
        QCOMPARE(started.messages(), QStringList{"Enter the two-factor authentication code"});
        started.errors.clear();
        backend.submitTwoFactorCode(" 123456 ");
        QVERIFY(backend.busy());
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QCOMPARE(started.messages(), QStringList());
        // launched carries the profile name, the build name and the server, empty here.
        QCOMPARE(spies.launched.constFirst(), (QVariantList{"Ely", "Build", ""}));
        QVERIFY(!backend.busy());

        const QList<TestRequest> requests = server.requests("/auth/authenticate");
        QCOMPARE(requests.size(), 2);
        // QJsonObject keeps its keys sorted, so the compact body lists them alphabetically. The
        // code rides in the password after a colon, and client-3 is the client token kept
        // unchanged in the stored profile below.
        QCOMPARE(requests.at(1).body,
                 QByteArray(R"({"clientToken":"client-3","password":"hunter2:123456",)"
                            R"("requestUser":true,"username":"steve@example.org"})"));
        // After the sign-in, profiles.json holds the session: token, client token, uuid, resolved
        // name and user type, while the profile's own name stays "Ely".
        const QJsonObject stored =
            readJson(home.dataDir() + "/profiles.json").array().at(0).toObject();
        QCOMPARE(stored.value("accessToken").toString(), QStringLiteral("token-Steve"));
        QCOMPARE(stored.value("clientToken").toString(), QStringLiteral("client-3"));
        QCOMPARE(stored.value("uuid").toString(), kSignedInUuid);
        QCOMPARE(stored.value("resolvedName").toString(), QStringLiteral("Steve"));
        QCOMPARE(stored.value("userType").toString(), QStringLiteral("ELYBY"));
        QCOMPARE(stored.value("name").toString(), QStringLiteral("Ely"));

        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        QCOMPARE(spies.finished.constFirst().mid(0, 2), (QVariantList{0, false}));
        const QStringList output = firstArguments(spies.output);
        // The game was started with the sign-in agent pointed at the test server's origin.
        QVERIFY2(output.contains("agent=" + server.origin()), qPrintable(output.join('\n')));
        QVERIFY(output.contains("player=Steve"));
        QVERIFY(output.contains("uuid=" + kSignedInUuid));
        // Neither the token nor the password reaches what the player is shown.
        for (const QString& line : output + firstArguments(spies.progress)) {
            QVERIFY2(!line.contains("token-Steve"), qPrintable(line));
            QVERIFY2(!line.contains("hunter2"), qPrintable(line));
        }
    }

    // Java takes what follows the first "=" of the sign-in agent's argument as the agent's
    // options: with one in the launcher's folder, where the agent lies, an account-service
    // profile is refused before it signs in or starts anything, naming the folder. Other
    // profiles, which start no agent, play from there as before.
    void agentFolderHoldingEqualsSign_data()
    {
        QTest::addColumn<QString>("container"); // below the test's home
        QTest::addColumn<bool>("accountService");
        QTest::addColumn<bool>("starts");
        QTest::newRow("account service, \"=\" in the folder") << "games=1" << true << false;
        QTest::newRow("offline, \"=\" in the folder") << "games=1" << false << true;
        QTest::newRow("account service, plain folder") << "games-1" << true << true;
    }

    void agentFolderHoldingEqualsSign()
    {
        QFETCH(QString, container);
        QFETCH(bool, accountService);
        QFETCH(bool, starts);
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        server.route("/auth/authenticate", [](const TestRequest&) { return signedIn("Steve"); });
        TempHome home;
        const QString homePath = home.path() + '/' + container;
        // HOLLOWMERE_HOME places the launcher's folders below homePath, so the container's name
        // becomes part of the path the agent is started from.
        qputenv("HOLLOWMERE_HOME", QFile::encodeName(homePath));
        const QJsonObject profile =
            accountService ? accountProfile(3, "Ely", "steve", "pw")
                           : QJsonObject{{"id", 3}, {"name", "Ely"}, {"login", "Steve"}};
        QVERIFY(m_tools.prepareHome(homePath, {profile}, {fakeBuild(1, "Build")}));
        QVERIFY(m_tools.installAgent(homePath));
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);

        backend.launchGame(0, 0);
        if (!starts) {
            // The folder named in the refusal is the runtime folder below the container, in native
            // separators; only the start of the message is checked.
            const QString agentFolder = QDir::toNativeSeparators(homePath + "/Hollowmere/runtime");
            QCOMPARE(started.messages().size(), 1);
            QVERIFY2(started.messages().constFirst().startsWith(
                         "The account service's sign-in agent cannot start from the folder " +
                         agentFolder + ":"),
                     qPrintable(started.messages().constFirst()));
            QVERIFY(!backend.busy() && !backend.gameRunning());
            // After 100 ms the server must still have seen no request, which shows the refusal
            // came before any sign-in.
            QTest::qWait(100);
            QCOMPARE(server.requestCount(), 0);
            QCOMPARE(spies.output.size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        QCOMPARE(started.messages(), QStringList());
        QCOMPARE(spies.finished.constFirst().mid(0, 2), (QVariantList{0, false}));
        const QStringList output = firstArguments(spies.output);
        QVERIFY2(output.contains("player=Steve"), qPrintable(output.join('\n')));
        // Only the account-service profile starts the agent; the offline profile plays from the
        // same folder without it.
        QCOMPARE(output.contains("agent=" + server.origin()), accountService);
    }

    // The late answer of a cancelled launch must not be taken for the answer of
    // the launch that replaced it.
    void lateSignInOfACancelledLaunchIsDropped()
    {
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        // The route tells the accounts apart: login "late" gets a success only after 400 ms, the
        // password "pw-b" alone asks for a code, and anything else, "pw-b:42" included, gets a 401
        // with "Invalid credentials.".
        server.route("/auth/authenticate", [](const TestRequest& request) {
            const QJsonObject body = requestBody(request);
            if (body.value("username") == "late")
                return signedIn("Late").delayed(400);
            if (body.value("password") == "pw-b")
                return codeRequired();
            return TestReply::json(R"({"errorMessage":"Invalid credentials."})", 401);
        });
        TempHome home;
        QVERIFY(m_tools.prepareHome(home,
                                    {accountProfile(1, "First", "late", "pw-a"),
                                     accountProfile(2, "Second", "second", "pw-b")},
                                    {fakeBuild(1, "Build")}));
        QVERIFY(m_tools.installAgent(home));
        const QString profilesFile = home.dataDir() + "/profiles.json";
        Started started;
        const QByteArray storedProfiles = readBytes(profilesFile);
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);

        backend.launchGame(0, 0);
        QTRY_COMPARE(server.requestCount("/auth/authenticate"), 1);
        // Cancelled while the first sign-in is in flight; a code submitted now has no launch to go
        // to.
        backend.cancelPendingLaunch();
        QVERIFY(!backend.busy());
        backend.submitTwoFactorCode("123456");
        QCOMPARE(started.messages(), QStringList{"The launch has already been cancelled"});
        started.errors.clear();

        backend.launchGame(1, 0);
        QVERIFY(spies.twoFactor.wait(10000));
        QCOMPARE(spies.twoFactor.constFirst().constFirst().toString(), QStringLiteral("Second"));
        // The first launch's answer arrives while the second waits for its code.
        QTRY_COMPARE_WITH_TIMEOUT(server.inFlight(), 0, 5000);
        // The first launch's 400 ms answer is back by now. It belongs to the cancelled launch, so
        // it must start nothing, store nothing and leave the backend idle.
        QTest::qWait(150);
        QCOMPARE(spies.launched.size(), 0);
        QCOMPARE(started.messages(), QStringList());
        QCOMPARE(readBytes(profilesFile), storedProfiles);
        QVERIFY(!backend.busy());
        QVERIFY(!backend.gameRunning());

        // The second launch is still the one waiting: the code goes with its account.
        backend.submitTwoFactorCode("42");
        QTRY_COMPARE(started.errors.size(), 1);
        QCOMPARE(started.messages(), QStringList{"Invalid credentials."});
        const QJsonObject last = requestBody(server.requests("/auth/authenticate").constLast());
        QCOMPARE(last.value("username").toString(), QStringLiteral("second"));
        // The code went with the second account: "pw-b:42" is not "pw-b", so the route answers 401
        // and its message is shown.
        QCOMPARE(last.value("password").toString(), QStringLiteral("pw-b:42"));
        QVERIFY(!backend.busy());
        // That failure ended the second launch, so a further code finds no launch waiting.
        backend.submitTwoFactorCode("43");
        QCOMPARE(started.messages().constLast(),
                 QStringLiteral("The launch has already been cancelled"));
    }

    // The launch follows its profile and build by id while the lists change.
    void listsChangingDuringSignIn()
    {
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        routeSlowSignIn(server);
        TempHome home;
        QVERIFY(m_tools.prepareHome(home,
                                    {QJsonObject{{"id", 1}, {"name", "First"}},
                                     accountProfile(2, "Mover", "mover", "pw"),
                                     accountProfile(3, "Other", "other", "pw")},
                                    {fakeBuild(1, "Build"), fakeBuild(2, "Doomed")}));
        QVERIFY(m_tools.installAgent(home));
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);
        const QString profilesFile = home.dataDir() + "/profiles.json";

        backend.launchGame(1, 0);
        QTRY_COMPARE(server.requestCount("/auth/authenticate"), 1);
        // The first profile is removed straight from the list while Mover's sign-in is pending, so
        // Mover's index drops from 1 to 0; the launch must still follow it by id.
        backend.m_profiles.removeFirst();
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QCOMPARE(spies.launched.constFirst().constFirst().toString(), QStringLiteral("Mover"));
        QJsonArray stored = readJson(profilesFile).array();
        // The session save writes the list as it is now: two profiles, Mover first with its token,
        // Other second without one.
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).toObject().value("accessToken").toString(),
                 QStringLiteral("token-mover"));
        QCOMPARE(stored.at(1).toObject().value("accessToken").toString(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        QVERIFY(firstArguments(spies.output).contains("player=mover"));

        // A build removed while signing in ends the launch; nothing is stored.
        backend.launchGame(1, 1);
        // Index 1 is now Other and build 1 is Doomed; removing that build while the sign-in is
        // pending ends the launch with its own message, and no token is stored for Other.
        QTRY_COMPARE(server.requestCount("/auth/authenticate"), 2);
        backend.m_customBuilds.removeLast();
        QTRY_COMPARE(started.errors.size(), 1);
        QCOMPARE(started.messages(), QStringList{"The build was removed while signing in"});
        QVERIFY(!backend.busy());
        QCOMPARE(spies.launched.size(), 1);
        stored = readJson(profilesFile).array();
        QCOMPARE(stored.at(1).toObject().value("accessToken").toString(), QString());
    }

    // An account edited while it signs in drops its session: the answer for the
    // old login must not be stored in it, nor launch it.
    void accountEditedDuringSignIn()
    {
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        routeSlowSignIn(server);
        TempHome home;
        QVERIFY(m_tools.prepareHome(home, {accountProfile(1, "Ely", "old", "pw")},
                                    {fakeBuild(1, "Build")}));
        QVERIFY(m_tools.installAgent(home));
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);
        const QString profilesFile = home.dataDir() + "/profiles.json";

        // A new name alone keeps the sign-in going.
        backend.launchGame(0, 0);
        QTRY_COMPARE(server.requestCount("/auth/authenticate"), 1);
        // Only the name changes; login, password and type stay the same, so the pending sign-in is
        // kept and its token lands in the profile.
        backend.updateProfile(0, "Ely renamed", "old", "pw", "elyby");
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QCOMPARE(started.messages(), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        QCOMPARE(readJson(profilesFile).array().at(0).toObject().value("accessToken").toString(),
                 QStringLiteral("token-old"));

        struct Edit {
            QString login;
            QString authType;
            QString storedLogin;
        };
        // A Microsoft account keeps no login of its own.
        for (const Edit& edit : {Edit{"new", "elyby", "new"}, Edit{"old", "microsoft", ""}}) {
            // Each round starts from the same state: the profile is put back to login "old" with
            // the elyby type and its token is dropped in memory, so the launch must sign in again
            // rather than use a stored session.
            backend.updateProfile(0, "Ely renamed", "old", "pw", "elyby");
            backend.m_profiles[0].accessToken.clear();
            started.errors.clear();
            const qsizetype asked = server.requestCount("/auth/authenticate");
            backend.launchGame(0, 0);
            QTRY_COMPARE(server.requestCount("/auth/authenticate"), asked + 1);
            // The login or the type changes while the sign-in is pending. The launch is cancelled,
            // and the late answer, once nothing is in flight, must store no token and no resolved
            // name.
            backend.updateProfile(0, "Ely renamed", edit.login, "pw", edit.authType);
            QTRY_COMPARE_WITH_TIMEOUT(server.inFlight(), 0, 5000);
            QTest::qWait(100);
            QCOMPARE(spies.launched.size(), 1);
            QCOMPARE(started.messages(), QStringList{"The launch was cancelled"});
            QVERIFY(!backend.busy());
            const QJsonObject stored = readJson(profilesFile).array().at(0).toObject();
            // The stored login follows the edit, "new" or empty, showing that the edit itself was
            // saved while the late answer was not.
            QCOMPARE(stored.value("login").toString(), edit.storedLogin);
            QCOMPARE(stored.value("accessToken").toString(), QString());
            QCOMPARE(stored.value("resolvedName").toString(), QString());
        }
    }

    void microsoftLaunchUsesTheStoredSessionOrRefreshes_data()
    {
        QTest::addColumn<QString>("tokenExpiry");
        QTest::addColumn<bool>("refreshed");
        // Three minutes left keeps the stored session, while one minute and exactly two minutes
        // both refresh, so a token is used only with more than 120 seconds left. A missing or
        // unreadable expiry refreshes too.
        QTest::newRow("valid for three minutes") << expiryIn(180) << false;
        QTest::newRow("valid for one minute") << expiryIn(60) << true;
        QTest::newRow("valid for exactly two minutes") << expiryIn(120) << true;
        QTest::newRow("no expiry") << QString() << true;
        QTest::newRow("not a date") << QStringLiteral("tomorrow") << true;
    }

    void microsoftLaunchUsesTheStoredSessionOrRefreshes()
    {
        QFETCH(QString, tokenExpiry);
        QFETCH(bool, refreshed);
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        routeMicrosoftChain(server);
        // This refresh hands out no new refresh token: the stored one stays.
        server.route("/oauth20_token.srf", TestReply::json(R"({"access_token":"ms-access"})"));
        TempHome home;
        QVERIFY(m_tools.prepareHome(
            home,
            {QJsonObject{{"id", 1}, {"name", "Nick"}}, microsoftProfile(2, "MS", tokenExpiry)},
            {fakeBuild(1, "Build")}));
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);
        QSignalSpy relogin(&backend, &LauncherBackend::microsoftReloginRequired);

        backend.launchGame(1, 0);
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.size(), 1, kGameWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(spies.launched.size(), 1, kGameWaitMs);
        QCOMPARE(started.messages(), QStringList());
        QCOMPARE(relogin.size(), 0);
        // A refresh makes five requests; microsoftSignInFailures shows their order. The stored
        // session makes none.
        QCOMPARE(server.requestCount(), refreshed ? 5 : 0);
        const QStringList output = firstArguments(spies.output);
        const Profile& profile = profiles(backend).at(1);
        if (refreshed) {
            QVERIFY2(output.contains("player=Steve"), qPrintable(output.join('\n')));
            QVERIFY(output.contains("uuid=" + kMicrosoftUuid));
            QCOMPARE(profile.accessToken, QStringLiteral("mc-access"));
            QCOMPARE(profile.resolvedName, QStringLiteral("Steve"));
            // The new expiry is just under an hour ahead: the remaining seconds divided by 60 in
            // whole minutes give 59.
            QCOMPARE(QDateTime::currentDateTimeUtc().secsTo(
                         QDateTime::fromString(profile.tokenExpiry, Qt::ISODate)) /
                         60,
                     59);
            const auto form = server.requests("/oauth20_token.srf").constFirst().body.split('&');
            QVERIFY(form.contains("refresh_token=stored-refresh"));
        } else {
            // Without a refresh, the game gets the stored name and uuid from the profile as
            // prepared.
            QVERIFY2(output.contains("player=Stored"), qPrintable(output.join('\n')));
            QVERIFY(output.contains("uuid=00112233445566778899aabbccddeeff"));
            QCOMPARE(profile.accessToken, QStringLiteral("stored-access"));
            QCOMPARE(profile.tokenExpiry, tokenExpiry);
        }
        // Both paths keep the stored refresh token, since this refresh answered without one, and
        // the user type stays msa.
        QCOMPARE(profile.refreshToken, QStringLiteral("stored-refresh"));
        QCOMPARE(profile.userType, QStringLiteral("msa"));
        const QJsonObject stored =
            readJson(home.dataDir() + "/profiles.json").array().at(1).toObject();
        QCOMPARE(stored.value("userType").toString(), QStringLiteral("msa"));
        QCOMPARE(stored.value("accessToken").toString(), profile.accessToken);
        QVERIFY(!backend.busy());
    }

    // The signed-in session's save may fail and be told while the launch goes on: a listener
    // of that message may remove the profile or call the launch off: no game starts then.
    void listenerOfAFailedSessionSave_data()
    {
        QTest::addColumn<bool>("removesProfile");
        QTest::newRow("the profile removed") << true;
        QTest::newRow("called off") << false;
    }

    void listenerOfAFailedSessionSave()
    {
        QFETCH(bool, removesProfile);
        TempHome home;
        // Ten minutes of validity is more than the two-minute margin, so the launch takes the
        // stored session without a refresh and needs no server.
        QVERIFY(m_tools.prepareHome(home, {microsoftProfile(1, "MS", expiryIn(600))},
                                    {fakeBuild(1, "Build")}));
        Started started;
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);
        const QString stored = home.dataDir() + "/profiles.json";
        QVERIFY(QFile::remove(stored) && QDir().mkdir(stored)); // no save can replace it
        bool heard = false;
        // std::exchange makes the listener act on the first error only: it removes the profile or
        // cancels the launch from inside that message, and later errors are ignored.
        connect(&backend, &LauncherBackend::launchError, this, [&] {
            if (std::exchange(heard, true))
                return;
            removesProfile ? backend.removeProfile(0) : backend.cancelPendingLaunch();
        });
        backend.launchGame(0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(heard && !backend.busy(), kGameWaitMs);
        // The wait gives a game that must not start the chance to do so before the count is
        // checked.
        QTest::qWait(200);
        QCOMPARE(spies.launched.size(), 0);
    }

    // Only a refused session asks for a new sign-in. A service that cannot answer now
    // keeps the stored session, and so does an account without a game profile.
    void microsoftSignInFailures_data()
    {
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<QString>("path");
        QTest::addColumn<TestReply>("reply");
        // The token service's port, where nobody answers.
        QTest::addColumn<bool>("tokenServiceClosed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("relogin");
        QTest::addColumn<int>("requests");

        const QString token = QStringLiteral("/oauth20_token.srf");
        const QString xbox = QStringLiteral("/user/authenticate");
        const QString services = QStringLiteral("/authentication/login_with_xbox");
        // expired and tryLater build the two kinds of message: a refused session asks for a new
        // sign-in, an unreachable service asks the player to try later, each with the reason in
        // brackets.
        const auto expired = [](const QString& reason) {
            return "The Microsoft session has expired — sign in to the account again (" + reason +
                   ")";
        };
        const auto tryLater = [](const QString& reason) {
            return "The Microsoft services cannot be reached right now — try again later (" +
                   reason + ")";
        };
        // requests counts the server hits up to and including the failing one, in the chain's
        // order: token service 1, Xbox user sign-in 2, XSTS 3, game-services login 4, game profile
        // 5.
        QTest::newRow("refresh rejected")
            << "stored-refresh" << token << TestReply::json(R"({"error":"invalid_grant"})", 400)
            << false << expired("invalid_grant") << true << 1;
        QTest::newRow("xbox refuses")
            << "stored-refresh" << xbox << TestReply::status(401) << false
            << expired("Xbox Live rejected the Microsoft token (code 401)") << true << 2;
        QTest::newRow("game services refuse")
            << "stored-refresh" << services << TestReply::status(403) << false
            << expired("Minecraft Services rejected the sign-in (code 403)") << true << 4;
        // An empty refresh token means the profile is not linked: nothing is sent, and the player
        // is asked to sign in.
        QTest::newRow("not linked")
            << "" << QString() << TestReply() << false
            << "Profile \"MS\" is not linked to a Microsoft account — sign in to it" << true << 0;
        QTest::newRow("no game profile")
            << "stored-refresh"
            << "/minecraft/profile" << TestReply::json(R"({"error":"NOT_FOUND"})", 404) << false
            << Loc::text("auth.msa.error.noProfileYet") << false << 5;

        // Xbox refuses the account itself: signing in again meets the same refusal.
        const QString xsts = QStringLiteral("/xsts/authorize");
        // xErr builds a 401 whose body carries an XErr code and a message. The first three codes
        // turn into catalog messages, any other shows the service's own message, and none of them
        // asks for a new sign-in.
        const auto xErr = [](qint64 code, const QString& message = {}) {
            const QJsonObject body{{"XErr", code}, {"Message", message}};
            return TestReply::json(QJsonDocument(body).toJson(), 401);
        };
        QTest::newRow("child account") << "stored-refresh" << xsts << xErr(2148916238) << false
                                       << Loc::text("auth.msa.error.childAccount") << false << 3;
        QTest::newRow("no xbox profile") << "stored-refresh" << xsts << xErr(2148916233) << false
                                         << Loc::text("auth.msa.error.noXboxProfile") << false << 3;
        QTest::newRow("age check") << "stored-refresh" << xsts << xErr(2148916236) << false
                                   << Loc::text("auth.msa.error.ageVerification") << false << 3;
        QTest::newRow("another refusal of the account")
            << "stored-refresh" << xsts << xErr(2148916227, "This account is suspended") << false
            << "This account is suspended" << false << 3;
        // An XSTS 401 without an XErr reports code 0 and counts as a refused session.
        QTest::newRow("xsts refuses, naming nothing")
            << "stored-refresh" << xsts << TestReply::json("{}", 401) << false
            << expired("Xbox Live rejected the sign-in (XErr 0)") << true << 3;

        QTest::newRow("token service 502")
            << "stored-refresh" << token << TestReply::status(502) << false
            << tryLater("Microsoft returned code 502") << false << 1;
        // The reply is held back for 5 s, against the 300 ms transfer time-out set below, so the
        // request times out.
        QTest::newRow("token service silent")
            << "stored-refresh" << token
            << TestReply::json(R"({"access_token":"ms-access"})").delayed(5000) << false
            << tryLater("Cannot reach the Microsoft server: the server did not answer in time")
            << false << 1;
        // The connection closes before the whole reply arrives, and this is reported as a
        // connection closed early.
        QTest::newRow("token service cut off")
            << "stored-refresh" << token
            << TestReply::json(R"({"access_token":"ms-access","refresh_token":"new"})")
                   .closedAfter(8)
            << false
            << tryLater("Cannot reach the Microsoft server: Server 127.0.0.1 closed the connection "
                        "early")
            << false << 1;
        // The login origin is pointed at a port where nobody listens, so the connection is refused
        // and no request reaches the test server.
        QTest::newRow("token service port closed")
            << "stored-refresh" << QString() << TestReply() << true
            << tryLater(
                   "Cannot reach the Microsoft server: Server 127.0.0.1 refused the connection")
            << false << 0;
        QTest::newRow("xbox 503") << "stored-refresh" << xbox << TestReply::status(503) << false
                                  << tryLater("Xbox Live is unavailable (code 503)") << false << 2;
        QTest::newRow("game services 502")
            << "stored-refresh" << services << TestReply::status(502) << false
            << tryLater("Minecraft Services is unavailable (code 502)") << false << 4;
        // A 429 counts with the unavailable answers: the session is kept and no new sign-in is
        // asked for.
        QTest::newRow("game services 429")
            << "stored-refresh" << services
            << TestReply::json(R"({"error":"TOO_MANY_REQUESTS"})", 429) << false
            << tryLater("Minecraft Services is unavailable (code 429)") << false << 4;
    }

    void microsoftSignInFailures()
    {
        QFETCH(QString, refreshToken);
        QFETCH(QString, path);
        QFETCH(TestReply, reply);
        QFETCH(bool, tokenServiceClosed);
        QFETCH(QString, message);
        QFETCH(bool, relogin);
        QFETCH(int, requests);
        TestServer server;
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        routeMicrosoftChain(server);
        if (!path.isEmpty())
            server.route(path, reply);
        // Only the login service is moved; the other origins still point at the test server.
        if (tokenServiceClosed)
            RemoteAddresses::setOriginForTesting(RemoteAddresses::Service::MicrosoftLogin,
                                                 TestServer::closedOrigin());
        // 300 ms is short enough for the silent row to fail quickly; cleanup sets it back to 0.
        HttpRequest::setTransferTimeoutForTesting(300);
        // Thirty seconds of validity is under the two-minute margin, so each launch tries a
        // refresh with the row's refresh token.
        QJsonObject linked = microsoftProfile(2, "MS", expiryIn(30));
        linked.insert("refreshToken", refreshToken);
        TempHome home;
        QVERIFY(m_tools.prepareHome(home, {QJsonObject{{"id", 1}, {"name", "Nick"}}, linked},
                                    {fakeBuild(1, "Build")}));
        const QString profilesFile = home.dataDir() + "/profiles.json";
        Started started;
        const QByteArray storedProfiles = readBytes(profilesFile);
        LauncherBackend& backend = *started.backend;
        LaunchSpies spies(backend);
        QStringList order;
        connect(&backend, &LauncherBackend::launchError, this, [&] { order.append("error"); });
        connect(&backend, &LauncherBackend::microsoftReloginRequired, this,
                [&](int index) { order.append(QStringLiteral("relogin %1").arg(index)); });

        backend.launchGame(1, 0);
        QTRY_COMPARE_WITH_TIMEOUT(started.errors.size(), 1, 10000);
        QCOMPARE(started.messages(), QStringList{message});
        // The error comes before the relogin request, and the relogin names index 1, the MS
        // profile's position.
        QCOMPARE(order, (relogin ? QStringList{"error", "relogin 1"} : QStringList{"error"}));
        QVERIFY(!backend.busy());
        QCOMPARE(spies.launched.size(), 0);
        QVERIFY(!backend.gameRunning());
        QCOMPARE(server.requestCount(), requests);
        // The stored session, refresh token and all, is kept as it was.
        QCOMPARE(readBytes(profilesFile), storedProfiles);
        // The backend has dropped its launch attempt once the failure was reported.
        QVERIFY(!backend.m_launch);
    }
};

// Runs the tests without a GUI application object; the backend needs only the event loop.
QTEST_GUILESS_MAIN(TestLaunchAttempt)
#include "tst_launchattempt.moc"
