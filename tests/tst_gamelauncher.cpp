/*
 * Exercises GameLauncher on two levels: its static helpers buildArguments, missingFiles and
 * extractNatives, fed with versions that plainVersion and library build in memory, and real
 * launches of small Java programs. initTestCase compiles those programs into one jar, and
 * installVersion copies it in as each version's client jar. The launches check what the launcher
 * signals (progress, the shown command line, output lines, and the end with its reason), how the
 * token is masked, and how the game lock, EarlierGame and lockHolders behave while a game and
 * other children run. initTestCase must run first: it makes the temporary home that holds all game
 * directories, writes English settings, loads the catalog and finds Java. Without Java, every test
 * is skipped.
 */
#include "earliergame.h"
#include "gamelauncher.h"
#include "gamelock.h"
#include "javalocator.h"
#include "javatools.h"
#include "launcherpaths.h"
#include "localization.h"
#include "minecraftversion.h"
#include "namedloopback.h"
#include "temphome.h"
#include "testhelpers.h"
#include "zipwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <csignal>

namespace {

// Distinct enough to be searched for in the shown command line and in the game's output, where it
// must never appear.
const QString kToken = QStringLiteral("secret-token-4f2a9c");
const QString kUuid = QStringLiteral("0d1e2f30aa");
// The mask the shown command line carries; the tests expect this fixed text even under the English
// settings, while output lines use the catalog's game.label.hiddenToken.
const QString kHidden = QStringLiteral("<скрыт>");
// Bound on every wait for a real Java process to start, print or end.
constexpr int kGameWaitMs = 20000;

// Prints what it was started with, then output that arrives in awkward pieces: a
// line cut in the middle of a two-byte character, an error-stream line and a last
// line without its newline. Exits with 3.
const char* const kGameSource = R"java(
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

public class Game {
    static void put(PrintStream out, String text) {
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        out.write(bytes, 0, bytes.length);
        out.flush();
    }

    public static void main(String[] args) throws Exception {
        PrintStream out = System.out;
        put(out, "cwd=" + System.getProperty("user.dir") + "\n");
        put(out, "natives=" + System.getProperty("java.library.path") + "\n");
        for (String arg : args)
            put(out, "arg=[" + arg + "]\n");
        put(out, "a\r\n\r\nb\n");
        byte[] split = "split: caf\u00e9 done\n".getBytes(StandardCharsets.UTF_8);
        int cut = "split: caf".length() + 1;
        out.write(split, 0, cut);
        out.flush();
        Thread.sleep(300);
        out.write(split, cut, split.length - cut);
        out.flush();
        System.err.println("from the error stream");
        System.err.flush();
        put(out, "tail without newline");
        System.exit(3);
    }
}
)java";

// Prints ready, then its pid, then sleeps a minute; startSleepyGame reads the pid from the second
// line, and each test that starts it has to end it.
const char* const kSleepyGameSource = R"java(
public class SleepyGame {
    public static void main(String[] args) throws Exception {
        System.out.println("ready");
        System.out.println("pid=" + ProcessHandle.current().pid());
        System.out.flush();
        Thread.sleep(60000);
    }
}
)java";

// Tells whom it plays as, as old games do, writes a report (an hour old for "old", outside the
// report folder for "chat"), tells of it as -Dcrash.said asks and ends with -Dexit.code (1).
const char* const kCrashingGameSource = R"java(
public class CrashingGame {
    public static void main(String[] args) throws Exception {
        System.out.println("Setting user: " + args[0] + ", session " + args[1]);
        String said = System.getProperty("crash.said", "none");
        java.io.File report = new java.io.File(said.equals("chat") ? "." : "crash-reports", said + ".txt");
        report.getParentFile().mkdirs();
        java.nio.file.Files.writeString(report.toPath(), "---- Minecraft Crash Report ----");
        report.setLastModified(System.currentTimeMillis() - (said.equals("old") ? 3600000 : 0));
        String game = "#@!@# Game crashed! Crash report saved to: #@!@# ";
        String server = "[Server thread/ERROR]: This crash report has been saved to: ";
        System.out.println(java.util.Map.of("report", game + "./crash-reports/report.txt",
            "server", server + report.getAbsolutePath()
                + "\n# An error report file with more information is saved as:\n#",
            "chat", "[CHAT] <Alex> my crash report saved to: pastebin.example/abc\n"
                + "[CHAT] <Alex> ]: This crash report has been saved to: chat.txt",
            "old", game + report.getAbsolutePath() + "\n" + server + "./crash-reports/gone.txt")
            .getOrDefault(said, ""));
        System.out.println("\u001b[31mStopping!\u001b[0m");
        System.exit(Integer.getInteger("exit.code", 1));
    }
}
)java";

// Tells the locale it was given and the character set it reads file names in.
const char* const kLocaleGameSource = R"java(
public class LocaleGame {
    public static void main(String[] args) {
        for (String name : new String[] {"LC_ALL", "LC_CTYPE", "LANG", "HOLLOWMERE_HOME"})
            System.out.println(name + "=" + System.getenv().getOrDefault(name, ""));
        System.out.println("names=" + System.getProperty("sun.jnu.encoding"));
    }
}
)java";

using TestHelpers::readFile;
using TestHelpers::writeFile;

bool writeZip(const ZipWriter& zip, const QString& path)
{
    // The parent folder is made first, and the && skips the write when that fails.
    return QDir().mkpath(QFileInfo(path).absolutePath()) && zip.write(path);
}

QString nativePath(const QString& path)
{
    // Paths in missingFiles results and in error texts come with native separators, so expected
    // values go through the same conversion.
    return QDir::toNativeSeparators(path);
}

MinecraftLibrary library(const QString& path, bool native = false)
{
    // Name and path are the same relative path, which the launcher places under the game
    // directory's libraries folder, as the class path expected in commandLineOrder shows.
    MinecraftLibrary library;
    library.name = path;
    library.path = path;
    library.native = native;
    return library;
}

// A version made in memory, as the loader would hand it over.
MinecraftVersion plainVersion(const QString& gameDir)
{
    MinecraftVersion version;
    version.id = QStringLiteral("1.20.4");
    version.type = QStringLiteral("release");
    version.mainClass = QStringLiteral("net.example.Main");
    version.assetIndex = QStringLiteral("12");
    version.assets = QStringLiteral("12");
    // Taken from VersionLoader::versionJarPath, so the client jar is the last entry of the class
    // path the tests expect.
    version.clientJar = VersionLoader::versionJarPath(gameDir, version.id);
    return version;
}

LaunchOptions optionsFor(const QString& gameDir)
{
    // No Java path and the default heap of 512 to 4096 MB that defaultOptions pins;
    // legacyDescription expects exactly those -Xms and -Xmx values.
    LaunchOptions options;
    options.gameDir = gameDir;
    options.playerName = QStringLiteral("Alex");
    options.uuid = kUuid;
    options.accessToken = kToken;
    options.userType = QStringLiteral("msa");
    return options;
}

// Whether the process runs: one that has ended but was not reaped yet does not.
bool runs(pid_t pid)
{
    const QByteArray status = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // A stat line holds the pid, then the command name in parentheses, then the state letter. The
    // last ')' is searched because the name itself may contain one, and the letter sits two
    // characters past it. An empty read means there is no such process, and Z marks a zombie.
    return !status.isEmpty() && status.mid(status.lastIndexOf(')') + 2, 1) != "Z";
}

QStringList tailAfter(const QStringList& list, const QString& element)
{
    // Only the first occurrence counts; a missing element gives an empty list, so value(0) yields
    // an empty string and the comparison fails instead of crashing.
    const qsizetype index = list.indexOf(element);
    return index < 0 ? QStringList() : list.mid(index + 1);
}

} // namespace

class TestGameLauncher : public QObject {
    Q_OBJECT

private:
    // Temporary home, kept for the whole test case; every game directory lies below it.
    std::unique_ptr<TempHome> m_home;
    // Jar holding all four test programs, copied in as each installed version's client jar.
    QString m_gameJar;
    // Java found on this machine; when it is empty, initTestCase skips every test.
    QString m_java;

    QString gameDirFor(const char* name) const
    {
        // Each test picks its own folder name so installed versions do not mix; a test that starts
        // a second game in the same folder installs over it again.
        return m_home->path() + QLatin1Char('/') + QLatin1String(name);
    }

    // A game directory holding one installed version: description, the test game as its
    // client jar, a class-path library, a native jar and an asset index.
    void installVersion(const QString& gameDir, const QString& id, const QJsonObject& description)
    {
        QJsonObject json = description;
        // The id argument wins over any id in the description, so the JSON file and the jar path
        // agree.
        json.insert(QStringLiteral("id"), id);
        QVERIFY(
            writeFile(VersionLoader::versionJsonPath(gameDir, id), QJsonDocument(json).toJson()));
        QVERIFY(QDir().mkpath(QFileInfo(VersionLoader::versionJarPath(gameDir, id)).path()));
        // QFile::copy does not overwrite, so a jar left by an earlier install in the same folder
        // is removed first.
        QFile::remove(VersionLoader::versionJarPath(gameDir, id));
        QVERIFY(QFile::copy(m_gameJar, VersionLoader::versionJarPath(gameDir, id)));

        ZipWriter classPathJar;
        classPathJar.addFile("org/example/Helper.txt", "helper");
        // The path follows the coordinate org.example:helper:1.0 from librariesJson, so the loader
        // finds this jar as a class-path library.
        QVERIFY(
            writeZip(classPathJar, gameDir + "/libraries/org/example/helper/1.0/helper-1.0.jar"));
        ZipWriter nativeJar;
        // The native jar holds a shared library under linux/x64 and a META-INF entry that the
        // description's extract rule excludes; after a launch, liblwjgl.so is expected in the
        // natives folder.
        nativeJar.addFile("linux/x64/liblwjgl.so", "elf-lwjgl");
        nativeJar.addFile("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n");
        QVERIFY(writeZip(
            nativeJar, gameDir + "/libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"));
        // An asset index for id 12 and an objects folder, so missingFiles has nothing to report.
        QVERIFY(writeFile(gameDir + "/assets/indexes/12.json", "{\"objects\":{}}"));
        QVERIFY(QDir().mkpath(gameDir + "/assets/objects"));
    }

    static QJsonArray librariesJson()
    {
        // A plain library, then a native one named by its natives-linux classifier with an exclude
        // rule, matching the jars installVersion writes.
        return QJsonArray{
            QJsonObject{{"name", "org.example:helper:1.0"}},
            QJsonObject{{"name", "org.lwjgl:lwjgl:3.3.1:natives-linux"},
                        {"extract", QJsonObject{{"exclude", QJsonArray{"META-INF/"}}}}},
        };
    }

    LaunchOptions gameOptions(const QString& gameDir) const
    {
        LaunchOptions options = optionsFor(gameDir);
        options.javaPath = m_java;
        // Each test JVM starts with a 32 MB heap and may grow to 256 MB.
        options.minMemoryMb = 32;
        options.maxMemoryMb = 256;
        return options;
    }

    // Starts the game that sleeps for a minute from a game directory of its own: its pid once
    // it is up, 0 when it did not come up.
    pid_t startSleepyGame(GameLauncher& launcher, const char* dirName, const QString& java = {},
                          QString* refusal = nullptr)
    {
        const QString gameDir = gameDirFor(dirName);
        installVersion(gameDir, "sleepy",
                       QJsonObject{{"mainClass", "SleepyGame"},
                                   {"assetIndex", QJsonObject{{"id", "12"}}},
                                   {"libraries", librariesJson()}});
        // The spy is connected before the launch, so no early line is missed.
        QSignalSpy output(&launcher, &GameLauncher::output);
        QString error;
        LaunchOptions options = gameOptions(gameDir);
        // An empty java means the Java found in initTestCase.
        options.javaPath = java.isEmpty() ? m_java : java;
        if (!launcher.launch(options, VersionLoader::load(gameDir, "sleepy"), &error)) {
            // A refused launch goes to refusal when the caller passes one, and to the test log
            // otherwise; either way 0 is returned.
            refusal ? void(*refusal = error) : void(qWarning().noquote() << error);
            return 0;
        }
        // Waits for the two lines SleepyGame prints first; on a timeout 0 is returned, even though
        // the game may still be running.
        if (!QTest::qWaitFor([&output] { return output.size() >= 2; }, kGameWaitMs))
            return 0;
        // The second output line is pid=N, and the part after '=' is the pid.
        return pid_t(output.at(1).at(0).toString().section('=', 1).toLongLong());
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        // The settings file under the temporary home names English and is written before the
        // catalog is loaded.
        QVERIFY(
            m_home->writeFile(QStringLiteral("Hollowmere/settings.json"), R"({"language":"en"})"));
        QVERIFY(Localization::instance()->load());

        m_java = JavaTools::javaExecutable();
        // Skipping here skips every test function, including those that need no Java.
        if (m_java.isEmpty())
            QSKIP("No Java installed");
        m_gameJar = m_home->path() + QStringLiteral("/build/game.jar");
        QString error;
        // All four sources are compiled into the one jar that installVersion copies; a failed
        // compile stops the test case with the compiler's error.
        QVERIFY2(JavaTools::compileJar(
                     {{QStringLiteral("Game"), QString::fromUtf8(kGameSource)},
                      {QStringLiteral("SleepyGame"), QString::fromUtf8(kSleepyGameSource)},
                      {QStringLiteral("CrashingGame"), QString::fromUtf8(kCrashingGameSource)},
                      {QStringLiteral("LocaleGame"), QString::fromUtf8(kLocaleGameSource)}},
                     m_gameJar, {}, &error),
                 qPrintable(error));
    }

    void defaultOptions()
    {
        // Default-constructed options; other tests lean on these values, such as the -Xms512M and
        // -Xmx4096M of legacyDescription and the absence of window size arguments while width and
        // height stay 0.
        const LaunchOptions options;
        QCOMPARE(options.minMemoryMb, 512);
        QCOMPARE(options.maxMemoryMb, 4096);
        QCOMPARE(options.width, 0);
        QCOMPARE(options.height, 0);
        QVERIFY(!options.fullscreen);
        QCOMPARE(options.launcherName, QStringLiteral("Hollowmere"));
        QCOMPARE(options.launcherVersion, QStringLiteral("1.1.1"));
        QCOMPARE(options.injectorServer, QStringLiteral("ely.by"));
        QVERIFY(options.gameDir.isEmpty() && options.javaPath.isEmpty());
    }

    void commandLineOrder()
    {
        const QString gameDir = gameDirFor("order");
        const QString natives = gameDir + "/versions/1.20.4/natives";
        const QString logConfig = gameDir + "/assets/log_configs/client-1.12.xml";
        // The logging argument is added only while this file exists, as the end of the test shows.
        QVERIFY(writeFile(logConfig, "<Configuration/>"));

        MinecraftVersion version = plainVersion(gameDir);
        // The native library in the middle is left off the class path, which holds a, then b, then
        // the client jar.
        version.libraries = {library("a/a.jar"), library("n/n-natives.jar", true),
                             library("b/b.jar")};
        // -Dunknown=${no_such_key} names a key the launcher does not know and is missing from the
        // expected list, while the known placeholders are filled in.
        version.jvmArgs = {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}",
                           "-Dunknown=${no_such_key}"};
        version.loggingArgument = "-Dlog4j.configurationFile=${path}";
        version.loggingConfigPath = logConfig;
        // quickPlayPath has no value here, so it is dropped together with its option; the unset
        // xuid and client id both become 0.
        version.gameArgs = {
            "--username",      "${auth_player_name}", "--accessToken", "${auth_access_token}",
            "--quickPlayPath", "${quickPlayPath}",    "--xuid",        "${auth_xuid}",
            "--clientId",      "${clientid}"};

        LaunchOptions options = optionsFor(gameDir);
        options.injectorJar = "/opt/agent/authlib-injector.jar";
        options.injectorServer = "https://accounts.example";
        options.minMemoryMb = 1024;
        options.maxMemoryMb = 2048;
        // Extra JVM arguments are passed as given, so ${auth_uuid} is not expanded.
        options.extraJvmArgs = {"-XX:+UseG1GC", "-Dmine=${auth_uuid}"};
        options.width = 800;
        options.height = 600;
        options.fullscreen = true;
        // The server text is split into --server with the host and --port with the port.
        options.server = "mc.example.org:25570";
        // The proxy the launcher's requests take, before the player's own arguments.
        const NamedLoopback::ProxyVariables proxy(3128, {{"https_proxy", "http://127.0.0.1:3128"}});

        const QString classPath = QStringList{gameDir + "/libraries/a/a.jar",
                                              gameDir + "/libraries/b/b.jar", version.clientJar}
                                      .join(':');
        // The expected order is: the agent and its side property, the heap bounds, the proxy
        // properties, the player's extra arguments, the version's JVM arguments, the logging
        // argument, the main class, the version's game arguments, then window size, fullscreen and
        // server.
        const QStringList expected = {
            "-javaagent:/opt/agent/authlib-injector.jar=https://accounts.example",
            "-Dauthlibinjector.side=client",
            "-Xms1024M",
            "-Xmx2048M",
            "-Dhttps.proxyHost=127.0.0.1",
            "-Dhttps.proxyPort=3128",
            "-Dhttp.nonProxyHosts=localhost|127.*|[::1]",
            "-XX:+UseG1GC",
            "-Dmine=${auth_uuid}",
            "-Djava.library.path=" + natives,
            "-cp",
            classPath,
            "-Dlog4j.configurationFile=" + logConfig,
            "net.example.Main",
            "--username",
            "Alex",
            "--accessToken",
            kToken,
            "--xuid",
            "0",
            "--clientId",
            "0",
            "--width",
            "800",
            "--height",
            "600",
            "--fullscreen",
            "--server",
            "mc.example.org",
            "--port",
            "25570",
        };
        QCOMPARE(GameLauncher::buildArguments(options, version, natives), expected);

        // Without its configuration file the logging argument is left out.
        version.loggingConfigPath = gameDir + "/assets/log_configs/absent.xml";
        QVERIFY(!GameLauncher::buildArguments(options, version, natives)
                     .contains("-Dlog4j.configurationFile=" + version.loggingConfigPath));
    }

    void placeholders()
    {
        // The folder name itself contains ${version_name}; --dir must come out as that name, not
        // expanded a second time.
        const QString gameDir = gameDirFor("place${version_name}holders");
        const QString natives = gameDir + "/versions/1.20.4/natives";
        MinecraftVersion version = plainVersion(gameDir);
        // Split on spaces into single arguments, with two unknown ${x} among them.
        version.jvmArgs = QString("-Dpath=before:${natives_directory}:after -p ${module_path} "
                                  "--add-modules M -XstartOnFirstThread ${x} -Dfoo=bar ${x}")
                              .split(' ');
        version.gameArgs = {"--name",
                            "${auth_player_name}",
                            "--dir",
                            "${game_directory}",
                            "--assets",
                            "${game_assets}",
                            "--w",
                            "${resolution_width}",
                            "--h",
                            "${resolution_height}",
                            "--session",
                            "${auth_session}",
                            "--odd",
                            "${auth_player_name}${broken",
                            "--props",
                            "${user_properties}",
                            "--futureOption",
                            "${future_value}",
                            "--version",
                            "${version_name}"};
        LaunchOptions options = optionsFor(gameDir);
        // A value that looks like a placeholder is passed on as it is, never expanded
        // again, and never taken for an unknown one.
        options.playerName = "${auth_access_token}";
        options.width = 1280;
        options.xuid = "2535";
        options.clientId = "client-1";

        // Rebuilds the arguments from whatever options and version hold at the time of each call.
        auto argumentsOf = [&] { return GameLauncher::buildArguments(options, version, natives); };
        QStringList arguments = argumentsOf();
        QCOMPARE(tailAfter(arguments, "--name").value(0), QStringLiteral("${auth_access_token}"));
        QCOMPARE(tailAfter(arguments, "--dir").value(0), gameDir);
        QCOMPARE(tailAfter(arguments, "--assets").value(0), gameDir + "/assets");
        QCOMPARE(tailAfter(arguments, "--w").value(0), QStringLiteral("1280"));
        // The height is unset, so ${resolution_height} becomes 0, while the width is filled with
        // 1280.
        QCOMPARE(tailAfter(arguments, "--h").value(0), QStringLiteral("0"));
        // The session text is token:, then the access token, a colon and the uuid.
        QCOMPARE(tailAfter(arguments, "--session").value(0), "token:" + kToken + ":" + kUuid);
        // An unknown placeholder takes its option with it: the next option stays one.
        QVERIFY(!arguments.contains("--odd"));
        QVERIFY(!arguments.contains("--futureOption"));
        // With no user properties, the value becomes an empty JSON object.
        QCOMPARE(tailAfter(arguments, "--props").value(0), QStringLiteral("{}"));
        QCOMPARE(tailAfter(arguments, "--version").value(0), version.id);
        // One dash or two; an option that holds its value itself stays.
        QCOMPARE(tailAfter(arguments, "-Dpath=before:" + natives + ":after").mid(0, 4),
                 QStringList({"--add-modules", "M", "-XstartOnFirstThread", "-Dfoo=bar"}));
        QVERIFY(!arguments.contains("--width")); // the height is unset

        // Both legacy asset names lead to the virtual legacy folder.
        for (const QString& legacy : {QStringLiteral("legacy"), QStringLiteral("pre-1.6")}) {
            version.assets = legacy;
            QCOMPARE(tailAfter(argumentsOf(), "--assets").value(0),
                     gameDir + "/assets/virtual/legacy");
        }
        // The match is case-sensitive, so Legacy keeps the plain assets folder.
        version.assets = "Legacy";
        QCOMPARE(tailAfter(argumentsOf(), "--assets").value(0), gameDir + "/assets");

        // With xuid and client id set, their values replace the 0 given when they are unset.
        version.gameArgs = {"--xuid", "${auth_xuid}", "--clientId", "${clientid}"};
        QCOMPARE(tailAfter(argumentsOf(), version.mainClass),
                 QStringList({"--xuid", "2535", "--clientId", "client-1"}));
    }

    void memoryWindowAndFullscreen()
    {
        const QString gameDir = gameDirFor("window");
        MinecraftVersion version = plainVersion(gameDir);
        LaunchOptions options = optionsFor(gameDir);
        auto argumentsOf = [&] {
            return GameLauncher::buildArguments(options, version, gameDir + "/natives");
        };

        // A minimum of 0 drops -Xms, so -Xmx becomes the first argument.
        options.minMemoryMb = 0;
        options.maxMemoryMb = 2048;
        QCOMPARE(argumentsOf().first(), QStringLiteral("-Xmx2048M"));
        QVERIFY(!argumentsOf().join(' ').contains("-Xms"));
        // With no maximum either, the main class comes first, since plainVersion has no JVM
        // arguments and these options no agent.
        options.maxMemoryMb = 0;
        QCOMPARE(argumentsOf().first(), version.mainClass);

        // Both sizes are set and the description has no size arguments, so the launcher appends
        // them after the main class.
        options.width = 1280;
        options.height = 720;
        QCOMPARE(tailAfter(argumentsOf(), version.mainClass),
                 QStringList({"--width", "1280", "--height", "720"}));
        // A description flagged as having its own size arguments gets none appended, even when its
        // game arguments are empty.
        version.hasResolutionArgs = true;
        QVERIFY(tailAfter(argumentsOf(), version.mainClass).isEmpty());
        version.hasResolutionArgs = false;
        // Here the description's own placeholders are filled in, and nothing is appended twice.
        version.gameArgs = {"--width", "${resolution_width}", "--height", "${resolution_height}"};
        QCOMPARE(tailAfter(argumentsOf(), version.mainClass),
                 QStringList({"--width", "1280", "--height", "720"}));

        options.fullscreen = true;
        // Whether or not the description lists --fullscreen, it appears exactly once.
        version.gameArgs = {"--fullscreen"};
        QCOMPARE(argumentsOf().count("--fullscreen"), 1);
        version.gameArgs.clear();
        QCOMPARE(argumentsOf().count("--fullscreen"), 1);
    }

    void server_data()
    {
        QTest::addColumn<bool>("quickPlay");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("expected");
        // A host and port are split into two options; a host alone gets port 25565.
        QTest::newRow("host and port")
            << false << "alpha:25570" << QStringList{"--server", "alpha", "--port", "25570"};
        QTest::newRow("host only")
            << false << "alpha" << QStringList{"--server", "alpha", "--port", "25565"};
        // A text the game could not read as a host with a port never reaches it.
        QTest::newRow("leading colon") << false << ":25570" << QStringList{};
        QTest::newRow("empty port") << false << "alpha:" << QStringList{};
        // Refused: ports out of range or not numeric, broken brackets, spaces or tabs, more than
        // one colon outside brackets, and control or format characters in a zone suffix; each
        // gives no server options at all.
        for (const char* server : {"alpha:99999", "alpha:0", "[::1]:abc", "[2001:db>25564",
                                   "al pha", "a:b:c", "[::1 ]", "[::1\t]:7", "fe80::1%e\x01h",
                                   "fe80::1%e h", "[fe80::1%e\u200bh]", "[fe80::1%e\u00adh]:25565"})
            QTest::addRow("refused %s", server)
                << false << QString::fromUtf8(server) << QStringList{};
        // An IPv6 address names its port only after its brackets.
        QTest::newRow("IPv6 without brackets")
            << false << "::1:7" << QStringList{"--server", "::1:7", "--port", "25565"};
        QTest::newRow("IPv6 with a port")
            << false << "[2001:db8::1]:25570"
            << QStringList{"--server", "[2001:db8::1]", "--port", "25570"};
        QTest::newRow("IPv6 in brackets")
            << false << "[::1]" << QStringList{"--server", "[::1]", "--port", "25565"};
        QTest::newRow("no server") << false << "" << QStringList{};
        // Quick play passes the server text as one value, IPv6 address and port included, without
        // splitting it.
        for (const char* server : {"alpha:25570", "alpha", "2001:db8::1234", "[::1]:65535"})
            QTest::addRow("quick play %s", server)
                << true << QString::fromLatin1(server)
                << QStringList{"--quickPlayMultiplayer", QString::fromLatin1(server)};
        // A text refused as a plain server is refused for quick play too.
        QTest::newRow("quick play refused") << true << "alpha:" << QStringList{};
    }

    void server()
    {
        QFETCH(bool, quickPlay);
        QFETCH(QString, server);
        QFETCH(QStringList, expected);
        const QString gameDir = gameDirFor("server");
        MinecraftVersion version = plainVersion(gameDir);
        version.hasQuickPlayMultiplayer = quickPlay;
        // The expected lists show this pair filled in only when hasQuickPlayMultiplayer is set.
        version.gameArgs = {"--quickPlayMultiplayer", "${quick_play_server}"};
        LaunchOptions options = optionsFor(gameDir);
        options.server = server;
        const QStringList arguments = GameLauncher::buildArguments(options, version, {});
        // The description's own quick-play option goes with its unknown value.
        QCOMPARE(tailAfter(arguments, version.mainClass), expected);
    }

    void ignoreListAndClassPath()
    {
        const QString gameDir = gameDirFor("ignore");
        MinecraftVersion version = plainVersion(gameDir);
        version.libraries = {library("n/first-natives.jar", true), library("a/a.jar"),
                             library("n/second-natives.jar", true)};
        // Only arguments named exactly -DignoreList are touched: the first gets the client jar's
        // name 1.20.4.jar appended, the others stay as they are, and -DignoreListed is left alone.
        version.jvmArgs = {"-DignoreList=bootstraplauncher,,securejarhandler",
                           "-DignoreList=asm,1.20",
                           "-DignoreList=${version_name}.jar",
                           "-DignoreListed=x",
                           "-cp",
                           "${classpath}"};
        const QStringList arguments =
            GameLauncher::buildArguments(optionsFor(gameDir), version, {});
        // Positions 0 and 1 hold the default heap bounds, so the four JVM arguments from the
        // description start at 2.
        QCOMPARE(
            arguments.mid(2, 4),
            QStringList({"-DignoreList=bootstraplauncher,,securejarhandler,1.20.4.jar",
                         "-DignoreList=asm,1.20", "-DignoreList=1.20.4.jar", "-DignoreListed=x"}));
        // Neither native library reaches the class path.
        const QStringList classPath = tailAfter(arguments, "-cp").value(0).split(':');
        QCOMPARE(classPath, QStringList({gameDir + "/libraries/a/a.jar", version.clientJar}));

        // Without a client jar, nothing is appended to the ignore list.
        version.clientJar.clear();
        QCOMPARE(GameLauncher::buildArguments(optionsFor(gameDir), version, {}).value(2),
                 QStringLiteral("-DignoreList=bootstraplauncher,,securejarhandler"));
    }

    // An old description: one minecraftArguments string and the loader's default JVM
    // arguments.
    void legacyDescription()
    {
        const QString gameDir = gameDirFor("legacy");
        // minecraftArguments is a single string that the loader splits into game arguments;
        // ${unknown_tweak} takes --tweakClass with it.
        const QJsonObject description{
            {"id", "1.5.2"},
            {"mainClass", "net.minecraft.launchwrapper.Launch"},
            {"assets", "legacy"},
            {"minecraftArguments",
             "${auth_player_name} ${auth_session} --gameDir ${game_directory} "
             "--assetsDir ${game_assets} --tweakClass ${unknown_tweak}"},
            {"libraries", QJsonArray{QJsonObject{{"name", "net.minecraft:launchwrapper:1.5"}}}},
        };
        QVERIFY(writeFile(VersionLoader::versionJsonPath(gameDir, "1.5.2"),
                          QJsonDocument(description).toJson()));
        QString error;
        // A failed load leaves the id empty and puts the reason in error.
        const MinecraftVersion version = VersionLoader::load(gameDir, "1.5.2", {}, &error);
        QVERIFY2(!version.id.isEmpty(), qPrintable(error));

        LaunchOptions options = optionsFor(gameDir);
        options.server = "alpha";
        options.width = 854;
        options.height = 480;
        const QString natives = gameDir + "/versions/1.5.2/natives";
        // The loader's default JVM arguments (library path, brand, version and class path) come
        // after the default heap from optionsFor.
        const QStringList expected = {
            "-Xms512M",
            "-Xmx4096M",
            "-Djava.library.path=" + natives,
            "-Dminecraft.launcher.brand=Hollowmere",
            "-Dminecraft.launcher.version=1.1.1",
            "-cp",
            gameDir + "/libraries/net/minecraft/launchwrapper/1.5/launchwrapper-1.5.jar:" +
                version.clientJar,
            "net.minecraft.launchwrapper.Launch",
            "Alex",
            "token:" + kToken + ":" + kUuid,
            "--gameDir",
            gameDir,
            "--assetsDir",
            gameDir + "/assets/virtual/legacy",
            "--width",
            "854",
            "--height",
            "480",
            "--server",
            "alpha",
            "--port",
            "25565",
        };
        QCOMPARE(GameLauncher::buildArguments(options, version, natives), expected);
    }

    void missingFiles()
    {
        const QString gameDir = gameDirFor("missing");
        MinecraftVersion version = plainVersion(gameDir);
        // Twenty libraries, with every even one native; missing ones are listed whatever their
        // kind.
        for (int i = 0; i < 20; ++i)
            version.libraries.append(library(QStringLiteral("lib/l%1.jar").arg(i), i % 2 == 0));
        LaunchOptions options = optionsFor(gameDir);

        // No game directory: that one path, whatever else is missing.
        QCOMPARE(GameLauncher::missingFiles(options, version, 12),
                 QStringList{nativePath(gameDir)});
        GameLauncher launcher;
        QString error;
        QVERIFY(!launcher.launch(options, version, &error));
        // The message takes the count, the newline-joined list and the game directory.
        QCOMPARE(error, Loc::text("launch.error.filesMissing")
                            .arg("1", nativePath(gameDir), nativePath(gameDir)));

        QVERIFY(writeFile(version.clientJar, "")); // as a loader's installer left it: no client
        QCOMPARE(GameLauncher::missingFiles(options, version, 1).value(0),
                 nativePath(version.clientJar));
        QVERIFY(writeFile(version.clientJar, "jar"));
        QStringList expected;
        // With the client jar present only libraries remain, and the limit of 12 keeps the first
        // twelve in order.
        for (int i = 0; i < 12; ++i)
            expected.append(nativePath(gameDir + QStringLiteral("/libraries/lib/l%1.jar").arg(i)));
        QCOMPARE(GameLauncher::missingFiles(options, version, 12), expected);
        QVERIFY(!launcher.launch(options, version, &error));
        QCOMPARE(error, Loc::text("launch.error.filesMissing")
                            .arg("12", expected.join('\n'), nativePath(gameDir)));
        // The twelve paths fill twelve lines, and the rest of the message fills one more.
        QCOMPARE(error.split('\n').size(), 13);
        // A limit of 1 keeps only the first path.
        QCOMPARE(GameLauncher::missingFiles(options, version, 1), expected.mid(0, 1));

        // Assets: the objects folder only counts once the index is there.
        version.libraries.clear();
        QCOMPARE(GameLauncher::missingFiles(options, version, 12),
                 QStringList{nativePath(gameDir + "/assets/indexes/12.json")});
        QVERIFY(writeFile(gameDir + "/assets/indexes/12.json", "{}"));
        QCOMPARE(GameLauncher::missingFiles(options, version, 12),
                 QStringList{nativePath(gameDir + "/assets/objects")});
        QVERIFY(QDir().mkpath(gameDir + "/assets/objects"));
        QVERIFY(GameLauncher::missingFiles(options, version, 12).isEmpty());

        // The logging setup the version names is one of its files.
        version.loggingArgument = "-Dlog4j.configurationFile=${path}";
        version.loggingConfigPath = gameDir + "/assets/log_configs/client-1.12.xml";
        // A logging configuration that is named but absent is reported like any other missing
        // file.
        QCOMPARE(GameLauncher::missingFiles(options, version, 12),
                 QStringList{nativePath(version.loggingConfigPath)});
        QVERIFY(writeFile(version.loggingConfigPath, "<Configuration/>"));
        QVERIFY(GameLauncher::missingFiles(options, version, 12).isEmpty());

        // A library at a third of the size its description gives is missing.
        version.libraries = {library("lib/cut.jar")};
        version.libraries.first().size = 3000;
        const QString cut = gameDir + "/libraries/lib/cut.jar";
        QVERIFY(writeFile(cut, QByteArray(1000, 'j')));
        QCOMPARE(GameLauncher::missingFiles(options, version, 12), QStringList{nativePath(cut)});
        // Once the size matches the description, the library counts as present.
        QVERIFY(writeFile(cut, QByteArray(3000, 'j')));
        QVERIFY(GameLauncher::missingFiles(options, version, 12).isEmpty());
    }

    void extractNatives()
    {
        const QString gameDir = gameDirFor("natives");
        const QString natives = gameDir + "/versions/1.20.4/natives";
        MinecraftVersion version = plainVersion(gameDir);
        MinecraftLibrary lwjgl = library("org/lwjgl/lwjgl-natives-linux.jar", true);
        lwjgl.extractExclude = {"excluded/"};
        version.libraries = {library("org/plain.jar"), lwjgl,
                             library("org/openal-natives-linux.jar", true)};
        // A non-native library is never opened, so a file that is not a zip causes no error.
        QVERIFY(writeFile(gameDir + "/libraries/org/plain.jar", "not even a zip"));

        // The entries cover what extraction takes and what it skips: folders, the case of the .so
        // ending, a suffix after it, META-INF, the excluded prefix, a folder and a symlink that
        // only end in .so, a path climbing out, and a name the second jar repeats.
        ZipWriter jar;
        jar.addDirectory("linux/");
        jar.addFile("linux/x64/liblwjgl.so", "lwjgl-new");
        jar.addFile("libfoo.SO", "foo");
        jar.addFile("libfoo.so.x", "no");
        jar.addFile("readme.txt", "no");
        jar.addFile("META-INF/libsigned.so", "no");
        jar.addFile("excluded/libskipped.so", "no");
        jar.addDirectory("folder.so/");
        jar.addSymlink("linked.so", "/etc/hostname");
        jar.addFile("../../escape.so", "flat");
        jar.addFile("x86/libdup.so", "1");
        QVERIFY(writeZip(jar, gameDir + "/libraries/" + lwjgl.path));
        ZipWriter openal;
        openal.addFile("libopenal.so.1", "openal");
        openal.addFile("linux/libdup.so", "second");
        // openal comes after lwjgl in the version, so its libdup.so, of another size, replaces the
        // first one.
        QVERIFY(writeZip(openal, gameDir + "/libraries/org/openal-natives-linux.jar"));

        // Same size as the entry: kept although the content differs. Another size: replaced.
        QVERIFY(writeFile(natives + "/liblwjgl.so", "lwjgl-old"));
        QVERIFY(writeFile(natives + "/libfoo.SO", "longer than foo"));
        // A file that no library holds is not removed.
        QVERIFY(writeFile(natives + "/leftover.so", "stays"));

        QString error;
        QVERIFY2(GameLauncher::extractNatives(optionsFor(gameDir), version, natives, &error),
                 qPrintable(error));
        QDir dir(natives);
        // Each kept entry lands flat in the natives folder under its file name; libopenal.so.1
        // shows that a numbered suffix is taken, unlike libfoo.so.x.
        QCOMPARE(dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                               QDir::Name),
                 QStringList({"escape.so", "leftover.so", "libdup.so", "libfoo.SO", "liblwjgl.so",
                              "libopenal.so.1"}));
        // lwjgl-old and lwjgl-new have the same length, so the old file stays; libfoo.SO held 15
        // bytes against the entry's 3 and is replaced.
        QCOMPARE(readFile(natives + "/liblwjgl.so"), QByteArray("lwjgl-old"));
        QCOMPARE(readFile(natives + "/libfoo.SO"), QByteArray("foo"));
        QCOMPARE(readFile(natives + "/libdup.so"), QByteArray("second"));
        // ../../escape.so is written inside the natives folder only, not two levels up.
        QCOMPARE(readFile(natives + "/escape.so"), QByteArray("flat"));
        QVERIFY(!QFileInfo::exists(gameDir + "/escape.so"));

        // A target that cannot be written.
        QVERIFY(QFile::remove(natives + "/libopenal.so.1"));
        // A folder where libopenal.so.1 should go makes its write fail, and the error names the
        // entry and the natives folder.
        QVERIFY(QDir().mkpath(natives + "/libopenal.so.1/inside"));
        QVERIFY(!GameLauncher::extractNatives(optionsFor(gameDir), version, natives, &error));
        QCOMPARE(
            error,
            Loc::text("launch.error.extractFailed").arg("libopenal.so.1", nativePath(natives)));

        // An archive that cannot be read.
        QVERIFY(writeFile(gameDir + "/libraries/org/openal-natives-linux.jar", "broken"));
        QVERIFY(!GameLauncher::extractNatives(optionsFor(gameDir), version, natives, &error));
        QCOMPARE(error, Loc::text("launch.error.nativeReadFailed")
                            .arg(nativePath(gameDir + "/libraries/org/openal-natives-linux.jar")));

        // A file where the folder should be.
        const QString blocked = gameDir + "/blocked/natives";
        // gameDir/blocked is a file, so the natives folder below it cannot be made.
        QVERIFY(writeFile(gameDir + "/blocked", "file"));
        QVERIFY(!GameLauncher::extractNatives(optionsFor(gameDir), version, blocked, &error));
        QCOMPARE(error, Loc::text("launch.error.createFolderFailed").arg(nativePath(blocked)));
    }

    void nativeZipBombIsRefusedBeforeExtraction()
    {
        const QString gameDir = gameDirFor("bomb");
        const QString natives = gameDir + "/versions/1.20.4/natives";
        MinecraftVersion version = plainVersion(gameDir);
        version.libraries = {library("org/bomb-natives-linux.jar", true)};
        const QString jar = gameDir + "/libraries/org/bomb-natives-linux.jar";
        // One entry unpacks to 16 MiB while only 8 MiB are reported free.
        QVERIFY(TestHelpers::writeZipBomb(jar, "linux/libbomb.so", 16 * 1024 * 1024));
        const TestHelpers::ScopedFreeSpace space(8 * 1024 * 1024);

        QString error;
        QVERIFY(!GameLauncher::extractNatives(optionsFor(gameDir), version, natives, &error));
        QCOMPARE(error,
                 Loc::text("storage.error.notEnoughSpaceToExtract").arg(nativePath(jar), "80"));
        // The refusal comes before anything is written.
        QVERIFY(!QFileInfo::exists(natives + "/libbomb.so"));
    }

    void gameRunsAndReportsItsOutput()
    {
        const QString gameDir = gameDirFor("game");
        const QJsonObject description{
            {"mainClass", "Game"},
            {"type", "release"},
            {"assetIndex", QJsonObject{{"id", "12"}}},
            {"javaVersion", QJsonObject{{"majorVersion", 17}}},
            {"libraries", librariesJson()},
            {"arguments",
             QJsonObject{
                 {"jvm", QJsonArray{"-Djava.library.path=${natives_directory}", "-cp",
                                    "${classpath}", "-Dmissing=${no_such_key}"}},
                 {"game", QJsonArray{"--username", "${auth_player_name}", "--version",
                                     "${version_name}", "--gameDir", "${game_directory}",
                                     "--accessToken", "${auth_access_token}", "--session",
                                     "${auth_session}", "--userType", "${user_type}"}},
             }},
        };
        installVersion(gameDir, "modern", description);
        const MinecraftVersion version = VersionLoader::load(gameDir, "modern");
        QCOMPARE(version.mainClass, QStringLiteral("Game"));
        LaunchOptions options = gameOptions(gameDir);
        // A player name that looks like a placeholder must reach the game literally.
        options.playerName = "Player ${user_type}";

        GameLauncher launcher;
        QSignalSpy progress(&launcher, &GameLauncher::progress);
        QSignalSpy started(&launcher, &GameLauncher::gameStarted);
        QSignalSpy output(&launcher, &GameLauncher::output);
        QSignalSpy finished(&launcher, &GameLauncher::gameFinished);
        QString error;
        QVERIFY2(launcher.launch(options, version, &error), qPrintable(error));
        QVERIFY(launcher.isRunning());
        // Two progress steps are signalled by the time launch returns, the second being native
        // extraction, and the start is signalled once.
        QCOMPARE(progress.size(), 2);
        QCOMPARE(progress.at(1).at(0).toString(), Loc::text("launch.progress.extractingNatives"));
        QCOMPARE(started.size(), 1);

        QVERIFY(finished.wait(kGameWaitMs));
        // Game exits with 3, and the second value is false for this end.
        QCOMPARE(finished.at(0).mid(0, 2), QVariantList({3, false}));
        QVERIFY(!launcher.isRunning());

        const QString natives = gameDir + "/versions/modern/natives";
        QCOMPARE(readFile(natives + "/liblwjgl.so"), QByteArray("elf-lwjgl"));

        // The shown line is the real one with every trace of the token hidden.
        const QString program = JavaLocator::windowlessVariant(m_java);
        const QStringList arguments = GameLauncher::buildArguments(options, version, natives);
        const QString shown = started.at(0).at(0).toString();
        QVERIFY(!shown.contains(kToken));
        // The shown line is exactly the program and the built arguments joined by spaces, with
        // each copy of the token replaced by the fixed mask.
        QCOMPARE(shown, nativePath(program) + ' ' + arguments.join(' ').replace(kToken, kHidden));
        QVERIFY(shown.contains("--accessToken " + kHidden + " "));
        QVERIFY(shown.contains("token:" + kHidden + ":" + kUuid));

        QStringList lines;
        for (const QList<QVariant>& signal : std::as_const(output))
            lines.append(signal.at(0).toString());
        // Game runs in the game directory with symlinks resolved, and gets the natives folder as
        // its library path.
        QStringList expected = {"cwd=" + QDir(gameDir).canonicalPath(), "natives=" + natives};
        const QString hidden = Loc::text("game.label.hiddenToken");
        // Each argument after the main class is echoed back, with the token masked by the
        // catalog's label.
        for (const QString& argument : tailAfter(arguments, "Game"))
            expected.append("arg=[" + QString(argument).replace(kToken, hidden) + "]");
        // CRLF ends a line just as LF does, and the empty line between them stays. The character
        // cut across two writes arrives whole, the error stream is merged in, and the last line is
        // delivered without its newline.
        expected += QStringList{"a",
                                "",
                                "b",
                                QString::fromUtf8("split: café done"),
                                "from the error stream",
                                "tail without newline"};
        QCOMPARE(lines, expected);
        QVERIFY(lines.contains("arg=[" + hidden + "]"));
        QVERIFY(lines.contains("arg=[Player ${user_type}]"));
    }

    void terminateAndRefuseSecondLaunch()
    {
        const QString gameDir = gameDirFor("sleepy");
        const QJsonObject description{
            {"mainClass", "SleepyGame"},
            {"assetIndex", QJsonObject{{"id", "12"}}},
            {"libraries", librariesJson()},
            {"minecraftArguments", "${auth_player_name} ${auth_access_token} ${auth_session} "
                                   "--uuid ${auth_uuid}"},
        };
        installVersion(gameDir, "sleepy", description);
        const MinecraftVersion version = VersionLoader::load(gameDir, "sleepy");
        const LaunchOptions options = gameOptions(gameDir);

        GameLauncher launcher;
        launcher.terminate(); // nothing runs: nothing happens
        QSignalSpy started(&launcher, &GameLauncher::gameStarted);
        QSignalSpy output(&launcher, &GameLauncher::output);
        QSignalSpy finished(&launcher, &GameLauncher::gameFinished);
        QString error;
        QVERIFY2(launcher.launch(options, version, &error), qPrintable(error));
        QVERIFY(output.wait(kGameWaitMs));
        QCOMPARE(output.at(0).at(0).toString(), QStringLiteral("ready"));

        // A token passed on its own, or inside the session text, is hidden as well.
        const QString shown = started.at(0).at(0).toString();
        QVERIFY(!shown.contains(kToken));
        // Legacy arguments: the name, the bare token, the session text and the uuid; the token is
        // masked in both places.
        QVERIFY(shown.endsWith(QStringList{"SleepyGame", "Alex", kHidden,
                                           "token:" + kHidden + ":" + kUuid, "--uuid", kUuid}
                                   .join(' ')));

        error.clear();
        QSignalSpy progress(&launcher, &GameLauncher::progress);
        // A second launch while the first game runs is refused before any progress, and the first
        // game keeps running.
        QVERIFY(!launcher.launch(options, version, &error));
        QCOMPARE(error, Loc::text("common.error.gameRunning"));
        QVERIFY(progress.isEmpty());
        QVERIFY(launcher.isRunning());
        QCOMPARE(started.size(), 1);

        launcher.terminate();
        QVERIFY(finished.wait(kGameWaitMs));
        // The second value of the end is true after terminate, unlike the natural end with code 3.
        QCOMPARE(finished.at(0).at(1).toBool(), true);
        QVERIFY(!launcher.isRunning());
    }

    // The game is the player's: a launcher that goes, with the backend that holds it,
    // leaves it running, and it ends when it ends.
    void destroyedLauncherLeavesTheGameRunning()
    {
        auto launcher = std::make_unique<GameLauncher>();
        const pid_t pid = startSleepyGame(*launcher, "outliving");
        QVERIFY(pid > 0);

        // Destroying the launcher does not end the game: half a second later it still runs.
        launcher.reset();
        QTest::qWait(500);
        QVERIFY(runs(pid));
        QCOMPARE(::kill(pid, SIGKILL), 0);
        // Its end is still heard: the game is reaped rather than left a zombie.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)), 10000);
    }

    // The data directory stays locked for as long as the game runs, also once its launcher
    // has gone, and no longer: another child started meanwhile, as an installer is, never
    // holds the lock. Ending the game ends a Java run by a script too, and the next game starts;
    // a Java out of the game's process group is told of, and keeps the game running till it ends.
    void onlyTheGameKeepsTheDataDirectory_data()
    {
        QTest::addColumn<bool>("launcherGoes");
        QTest::addColumn<QByteArray>("script"); // runs Java as the setting names it; empty: none
        QTest::newRow("launcher stays") << false << QByteArray();
        QTest::newRow("launcher gone") << true << QByteArray();
        // A shell runs Java, so the pid SleepyGame prints is Java's, while the launcher's child is
        // the shell.
        QTest::newRow("launcher stays, Java run by a script") << false << QByteArray("java");
        // setsid moves Java out of the shell's process group.
        QTest::newRow("Java in a session of its own") << false << QByteArray("setsid java");
        // The script leaves a sleep running in the background next to Java.
        QTest::newRow("a helper left by the script") << false << QByteArray("sleep 60 & java");
    }

    // What holds the lock is named, and ended through what the window is offered.
    static void endHolders(GameLauncher& launcher, const char* key, const QString& told,
                           const QString& name, qint64 pid)
    {
        // lockHolders hands out an EarlierGame, which must name exactly one process.
        auto* holders = qobject_cast<EarlierGame*>(launcher.lockHolders());
        QVERIFY(holders && holders->processes().size() == 1);
        const QVariantMap holder = holders->processes().at(0).toMap();
        QCOMPARE(holder.value("name").toString(), name);
        // A pid of 0 skips the pid check, for a holder whose pid the test does not know.
        QVERIFY(pid == 0 || holder.value("pid").toLongLong() == pid);
        const QString named =
            Loc::text("game.label.lockHolder").arg(name, holder.value("pid").toString());
        // The told text is the key's message filled with the lock file's path and the holder's
        // label of name and pid.
        QCOMPARE(told, Loc::text(key).arg(LauncherPaths::gameLockFile(), named));
        holders->end();
    }

    void onlyTheGameKeepsTheDataDirectory()
    {
        QFETCH(bool, launcherGoes);
        QFETCH(QByteArray, script);
        // With a script, the Java path given to the launcher is the script.
        const QString java = script.isEmpty() ? m_java : m_home->path() + "/prime-java";
        // Every java in the row's line becomes the real Java path, so setsid java runs setsid with
        // that path.
        const QByteArray line = QByteArray(script).replace("java", QFile::encodeName(m_java));
        if (!script.isEmpty())
            QVERIFY(writeFile(java, "#!/bin/sh\n" + line + " \"$@\"\n") &&
                    QFile::setPermissions(java, QFile::ReadOwner | QFile::ExeOwner));
        // The lock is free before the game starts.
        QVERIFY(!GameLock::heldByAnEarlierGame());
        auto launcher = std::make_unique<GameLauncher>();
        QSignalSpy finished(launcher.get(), &GameLauncher::gameFinished);
        QSignalSpy told(launcher.get(), &GameLauncher::progress);
        const pid_t pid = startSleepyGame(*launcher, "locking", java);
        QVERIFY(pid > 0);
        // Started after the game, while the lock is held; at the end it still runs yet the lock is
        // free, so it never held the lock.
        QProcess other;
        other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(other.waitForStarted());
        QVERIFY(GameLock::heldByAnEarlierGame());

        if (launcherGoes) {
            launcher.reset();
            // With the launcher gone, the game still holds the lock.
            QVERIFY(GameLock::heldByAnEarlierGame());
            GameLauncher anew;
            QString refusal;
            // A new launcher refuses to start, and its refusal names the running Java as the
            // holder.
            QCOMPARE(startSleepyGame(anew, "locking", java, &refusal), 0);
            endHolders(anew, "launch.error.gameLockHeldBy", refusal, "java", pid);
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)), 10000);
            // Once the lock is free, the new launcher no longer offers holders.
            QTRY_VERIFY(!anew.lockHolders());
        } else {
            // The game ends by itself, its helper left behind; otherwise the player ends it.
            script.contains('&') ? void(::kill(pid, SIGKILL)) : launcher->terminate();
            if (script.startsWith("setsid") || script.contains('&')) {
                // Here the lock is still held after the end was asked for or the game was killed,
                // so progress tells of the holder while the launcher still counts as running.
                QVERIFY(told.wait(kGameWaitMs) && launcher->isRunning());
                const bool helper = script.contains('&');
                // The holder is either the background sleep, whose pid the test does not know, or
                // the Java that setsid moved away.
                endHolders(*launcher, "game.status.lockHeldBy", told.last().at(0).toString(),
                           helper ? "sleep" : "java", helper ? 0 : pid);
            }
            // In this branch the end is awaited here, after any holder has been ended.
            QVERIFY(finished.wait(kGameWaitMs));
        }
        QCOMPARE(other.state(), QProcess::Running);
        QVERIFY(!GameLock::heldByAnEarlierGame());
        QVERIFY(!runs(pid));
        // Only where Java stays in the script's group and the launcher is kept does a next game
        // start from the same launcher.
        if (script.endsWith("java") && !script.startsWith("setsid")) {
            QVERIFY(startSleepyGame(*launcher, "locking", java) > 0);
            launcher->terminate();
            QVERIFY(finished.wait(kGameWaitMs));
        }
        other.kill();
        other.waitForFinished();
    }

    // A game that ends with an error is told with the reason it gave, as plain text and
    // without its token: Java's own words when it refuses to start the game, or the crash
    // report the game named.
    void errorEndToldWithItsReason_data()
    {
        QTest::addColumn<QString>("mainClass");
        QTest::addColumn<int>("minMemoryMb");
        QTest::addColumn<int>("maxMemoryMb");
        QTest::addColumn<QString>("jvmArgument");
        // {DIR}: the game directory.
        QTest::addColumn<QString>("reason");
        // Java refuses the heap bounds before the game runs, and its own words are the reason.
        QTest::newRow("minimum above the maximum")
            << "Game" << 8192 << 1024 << "-Dx=y"
            << "Error occurred during initialization of VM\n"
               "Initial heap size set to a larger value than the maximum heap size";
        // 1024 TiB: more than the address space of a process can hold.
        QTest::newRow("a maximum no machine can reserve")
            << "Game" << 32 << (1 << 30) << "-Dx=y"
            << "Error occurred during initialization of VM\n"
               "Could not reserve enough space for 1099511627776KB object heap";
        // Java does not know this option, so the JVM refuses to start.
        QTest::newRow("an option Java does not know")
            << "Game" << 32 << 256 << "-XX:+HollowmereNoSuchOption"
            << "Unrecognized VM option 'HollowmereNoSuchOption'\n"
               "Error: Could not create the Java Virtual Machine.\n"
               "Error: A fatal exception has occurred. Program will exit.";
        // With no report, the game's last lines are the reason, with the token masked and the
        // colour codes stripped.
        QTest::newRow("the game's last words")
            << "CrashingGame" << 32 << 256 << "-Dx=y"
            << "Setting user: Alex, session " + Loc::text("game.label.hiddenToken") + "\nStopping!";
        // The relative path the game prints is told as a path under the game directory.
        QTest::newRow("a crash report")
            << "CrashingGame" << 32 << 256 << "-Dcrash.said=report"
            << Loc::text("game.status.crashReport").arg("{DIR}/crash-reports/report.txt");
        // As early failures of loading mods are: told as a crash all the same.
        QTest::newRow("a crash report at code 0")
            << "CrashingGame" << 32 << 256 << "-Dcrash.said=report -Dexit.code=0"
            << Loc::text("game.status.crashReport").arg("{DIR}/crash-reports/report.txt");
        // The built-in server's absolute path is taken, and the lines after it are not part of the
        // reason.
        QTest::newRow("the built-in server's report, then Java's bare line")
            << "CrashingGame" << 32 << 256 << "-Dcrash.said=server -Dexit.code=0"
            << Loc::text("game.status.crashReport").arg("{DIR}/crash-reports/server.txt");
        // A report outside crash-reports and chat text that only looks like a report line do not
        // count, so with code 0 the end is a plain close.
        QTest::newRow("another player's chat line")
            << "CrashingGame" << 32 << 256 << "-Dcrash.said=chat -Dexit.code=0"
            << "";
        // A report older than the game and one that does not exist do not count either.
        QTest::newRow("an earlier game's report and one gone")
            << "CrashingGame" << 32 << 256 << "-Dcrash.said=old -Dexit.code=0"
            << "";
    }

    void errorEndToldWithItsReason()
    {
        QFETCH(QString, mainClass);
        QFETCH(int, minMemoryMb);
        QFETCH(int, maxMemoryMb);
        QFETCH(QString, jvmArgument);
        QFETCH(QString, reason);
        const QString gameDir = gameDirFor("ending");
        installVersion(
            gameDir, "ending",
            QJsonObject{{"mainClass", mainClass},
                        {"assetIndex", QJsonObject{{"id", "12"}}},
                        {"libraries", librariesJson()},
                        {"minecraftArguments", "${auth_player_name} ${auth_access_token}"}});
        LaunchOptions options = gameOptions(gameDir);
        options.minMemoryMb = minMemoryMb;
        options.maxMemoryMb = maxMemoryMb;
        // Split on spaces, since two system properties may share a row.
        options.extraJvmArgs = jvmArgument.split(' ');

        GameLauncher launcher;
        QSignalSpy finished(&launcher, &GameLauncher::gameFinished);
        QString error;
        QVERIFY2(launcher.launch(options, VersionLoader::load(gameDir, "ending"), &error),
                 qPrintable(error));
        QVERIFY(finished.wait(kGameWaitMs));
        // A crash report makes the end a crash, whatever its code.
        const int exitCode = jvmArgument.contains("-Dexit.code=0") ? 0 : 1;
        // The second value is true exactly in the rows that expect a crash report.
        QCOMPARE(finished.at(0).mid(0, 2), (QVariantList{exitCode, reason.contains("{DIR}")}));
        // Code 0 with a report has its own header without the code; other ends name the code.
        const QString end = exitCode == 0 ? Loc::text("game.status.crashedWithReport")
                                          : Loc::text("game.status.crashed").arg(exitCode);
        QCOMPARE(finished.at(0).at(2).toString(),
                 reason.isEmpty() ? Loc::text("game.status.closed")
                                  : end + '\n' + reason.replace("{DIR}", gameDir));
    }

    // A game below a folder named in other than ASCII letters starts whatever locale the
    // launcher runs under: Java is given a UTF-8 character type when that locale has none,
    // through the variable that decides it, and every other variable as it was.
    void gameStartsUnderAPlainLocale_data()
    {
        // LC_ALL, LC_CTYPE and LANG, as the launcher runs under them (empty: unset) and as
        // the game sees them.
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("seen");
        // With only LANG=C, LC_CTYPE is set to C.UTF-8 and LANG is kept.
        QTest::newRow("LANG=C") << QStringList{"", "", "C"} << QStringList{"", "C.UTF-8", "C"};
        QTest::newRow("unset") << QStringList{"", "", ""} << QStringList{"", "C.UTF-8", ""};
        // LC_ALL overrides the rest, so it is the one replaced.
        QTest::newRow("LC_ALL=POSIX over a UTF-8 LANG")
            << QStringList{"POSIX", "", "C.UTF-8"} << QStringList{"C.UTF-8", "", "C.UTF-8"};
        // LC_CTYPE=C decides the character type, so LC_CTYPE is replaced and LANG stays.
        QTest::newRow("LC_CTYPE=C over a UTF-8 LANG")
            << QStringList{"", "C", "C.UTF-8"} << QStringList{"", "C.UTF-8", "C.UTF-8"};
        // A UTF-8 name that is not installed counts as having no UTF-8 locale, so LC_ALL is set
        // and LANG is kept.
        QTest::newRow("a locale never generated")
            << QStringList{"", "", "xx_XX.UTF-8"} << QStringList{"C.UTF-8", "", "xx_XX.UTF-8"};
        // A working UTF-8 locale is passed on untouched.
        QTest::newRow("already UTF-8")
            << QStringList{"", "", "C.UTF-8"} << QStringList{"", "", "C.UTF-8"};
    }

    void gameStartsUnderAPlainLocale()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, seen);
        // Folder names with non-ASCII letters and a space, plus the first eight characters of the
        // row's tag, so each row gets its own folder.
        const QString gameDir = m_home->path() + QString::fromUtf8("/jürgen/Игры ") +
                                QString::fromLatin1(QTest::currentDataTag()).left(8);
        installVersion(gameDir, "locale",
                       QJsonObject{{"mainClass", "LocaleGame"},
                                   {"assetIndex", QJsonObject{{"id", "12"}}},
                                   {"libraries", librariesJson()}});
        const MinecraftVersion version = VersionLoader::load(gameDir, "locale");
        // The row's locale is in force while the launcher starts Java.
        const TestHelpers::ScopedLocale locale(given.at(0), given.at(1), given.at(2));
        GameLauncher launcher;
        QSignalSpy output(&launcher, &GameLauncher::output);
        QSignalSpy finished(&launcher, &GameLauncher::gameFinished);
        QString error;
        QVERIFY2(launcher.launch(gameOptions(gameDir), version, &error), qPrintable(error));
        QVERIFY(finished.wait(kGameWaitMs));
        // LocaleGame ends with 0 after printing.
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        // The game sees the expected variables and the home variable unchanged, and Java reads
        // file names as UTF-8.
        QCOMPARE(
            TestHelpers::firstArguments(output),
            (QStringList{"LC_ALL=" + seen.at(0), "LC_CTYPE=" + seen.at(1), "LANG=" + seen.at(2),
                         "HOLLOWMERE_HOME=" + m_home->path(), "names=UTF-8"}));
    }

    // A Java that answers the version probe but then cannot be executed.
    void failedStart()
    {
        const QString gameDir = gameDirFor("nostart");
        installVersion(gameDir, "modern",
                       QJsonObject{{"mainClass", "Game"},
                                   {"assetIndex", QJsonObject{{"id", "12"}}},
                                   {"libraries", librariesJson()}});
        const QString fakeJava = gameDir + "/fakejdk/bin/java";
        // The fake Java prints a version line to the error stream for the probe, then removes its
        // own execute permission, so the launch that follows cannot run it.
        QVERIFY(writeFile(fakeJava, "#!/bin/sh\necho 'openjdk version \"17.0.1\"' >&2\n"
                                    "chmod a-x \"$0\"\n"));
        QVERIFY(QFile::setPermissions(fakeJava,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        LaunchOptions options = gameOptions(gameDir);
        options.javaPath = fakeJava;

        GameLauncher launcher;
        QSignalSpy started(&launcher, &GameLauncher::gameStarted);
        QSignalSpy finished(&launcher, &GameLauncher::gameFinished);
        QString error;
        QVERIFY(!launcher.launch(options, VersionLoader::load(gameDir, "modern"), &error));
        // The error starts with the start-failure message for that path; the system's reason
        // follows and is not checked.
        QVERIFY2(error.startsWith(Loc::text("launch.error.startFailed").arg(fakeJava, QString())),
                 qPrintable(error));
        QVERIFY(!launcher.isRunning());
        // A short wait lets any late signals arrive before the check that none came.
        QTest::qWait(100);
        QVERIFY(started.isEmpty());
        QVERIFY(finished.isEmpty());
    }
};

QTEST_MAIN(TestGameLauncher)
#include "tst_gamelauncher.moc"
