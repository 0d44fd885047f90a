/*
 * Tests how JavaLocator finds Java executables, reads their major version from the `-version`
 * banner, and picks one for a required major, with the error text it reports otherwise. Each test
 * builds fake `java` shell scripts inside a fresh TempHome. `init` then points PATH at a private
 * folder, clears JAVA_HOME, and replaces the locator's system roots and probe timeout, so only
 * those scripts can be found. `cleanup` restores the saved environment and the locator defaults.
 * `initTestCase` must run before any `init`, because it captures the real PATH and JAVA_HOME that
 * `init` overwrites.
 */
#include "javalocator.h"
#include "javaruntime.h"
#include "launcherpaths.h"
#include "localization.h"
#include "temphome.h"
#include "testhelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/types.h>

namespace {
// Probe timeout that `init` hands to the locator for every test; the tests that expect a hang
// lower it so they finish quickly.
constexpr int kTestProbeTimeoutMs = 2000;
// Owner read/write/execute, and read/execute for group and others, so the locator treats each
// script as runnable; tests that need a file it cannot run strip these bits again.
constexpr QFileDevice::Permissions kExecutable =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// Creates missing parent folders, truncates any file already there so a script can be rewritten in
// place, prepends the shebang and marks the file executable. A failed open aborts the whole run,
// since every test depends on these files.
QString writeScript(const QString& path, const QByteArray& body)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(kExecutable);
    return path;
}

// A fake java that prints a -version banner the way the real one does: on stderr.
QString fakeJava(const QString& path, const QByteArray& banner)
{
    // The banner is wrapped in single quotes and printed verbatim by printf, so it must not itself
    // contain a single quote.
    return writeScript(path, "printf '%s\\n' '" + banner + "' >&2\n");
}

// For example, banner("17.0.8") yields openjdk version "17.0.8" followed by the date, the shape
// the probe parses.
QByteArray banner(const QByteArray& version)
{
    return "openjdk version \"" + version + "\" 2024-01-16";
}

// When a pid file is given, the shell writes its own pid and then exec replaces itself with sleep,
// so the recorded pid is the very process the probe has to kill.
QString hangingJava(const QString& path, const QString& pidFile = QString())
{
    QByteArray body;
    if (!pidFile.isEmpty())
        body += "echo $$ > '" + pidFile.toLocal8Bit() + "'\n";
    return writeScript(path, body + "exec /bin/sleep 30\n");
}

// Prints an error and a stray line, then exits 1, with no quoted version anywhere, so a probe of
// it yields 0.
QString garbageJava(const QString& path)
{
    return writeScript(path,
                       "echo 'Error: could not find libjvm.so' >&2\necho 'garbage'\nexit 1\n");
}

// Puts a fake java under LauncherPaths::javaDir()/<id>/bin/java with banner "<major>.0.1" and
// records it through JavaRuntimeStore::writeMeta, which makes it a managed runtime; the returned
// path is what findAll and select are expected to report.
QString installManagedRuntime(const QString& id, int major)
{
    const QString javaPath =
        fakeJava(LauncherPaths::javaDir() + QLatin1Char('/') + id + QStringLiteral("/bin/java"),
                 banner(QByteArray::number(major) + ".0.1"));
    const InstalledJavaRuntime runtime{
        id, QStringLiteral("jre"), major, QString::number(major), javaPath, 0};
    if (!JavaRuntimeStore::writeMeta(runtime))
        qFatal("cannot record the managed runtime %s", qPrintable(id));
    return javaPath;
}

using TestHelpers::native;
} // namespace

class TestJavaLocator : public QObject {
    Q_OBJECT

private:
    // Recreated in `init` and destroyed in `cleanup`, so every test, and every data row, starts
    // from an empty home.
    std::unique_ptr<TempHome> m_home;
    QByteArray m_path;
    QByteArray m_javaHome;
    // Kept apart from m_javaHome so `cleanup` can tell an unset JAVA_HOME from one set to an empty
    // value and restore it exactly.
    bool m_hadJavaHome = false;

    QString home(const QString& relative) const
    {
        return m_home->path() + QLatin1Char('/') + relative;
    }
    QString gameDir() const { return home(QStringLiteral(".minecraft")); }
    // The search path holds only this test's folder, so nothing of the machine leaks in.
    QString pathDir() const { return home(QStringLiteral("path")); }
    // The only system root the locator scans during these tests, which keeps the machine's
    // installed JDKs out of the results.
    QString systemRoot() const { return home(QStringLiteral("jvm")); }
    void setJavaHome(const QString& dir) { qputenv("JAVA_HOME", dir.toLocal8Bit()); }

private slots:
    void initTestCase()
    {
        // The error tests compare against Loc::text, which needs the loaded strings.
        QVERIFY(Localization::instance()->load());
        m_path = qgetenv("PATH");
        m_hadJavaHome = qEnvironmentVariableIsSet("JAVA_HOME");
        m_javaHome = qgetenv("JAVA_HOME");
    }

    void init()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(QDir().mkpath(pathDir()));
        QVERIFY(QDir().mkpath(gameDir()));
        // PATH holds nothing but pathDir, so a java is found on the search path only if a test
        // puts one there.
        qputenv("PATH", pathDir().toLocal8Bit());
        qunsetenv("JAVA_HOME");
        JavaLocator::setSystemRootsForTesting(QStringList{systemRoot()});
        JavaLocator::setProbeTimeoutForTesting(kTestProbeTimeoutMs);
    }

    void cleanup()
    {
        qputenv("PATH", m_path);
        if (m_hadJavaHome)
            qputenv("JAVA_HOME", m_javaHome);
        else
            qunsetenv("JAVA_HOME");
        // nullopt and 0 hand the roots and the timeout back to the locator's defaults, the same
        // values `realJavaIsFoundAndProbed` sets to reach the real machine.
        JavaLocator::setSystemRootsForTesting(std::nullopt);
        JavaLocator::setProbeTimeoutForTesting(0);
        m_home.reset();
    }

    // Expected order: managed runtimes, the game's runtime folder, JAVA_HOME, the search path,
    // then the system roots. Dropped along the way are the upper-case JAVA, the hidden folder, the
    // non-executable c-jdk, a-jdk/jre (already listed through the path link) and b-alias (the same
    // folder as b-jdk).
    void candidatesInOrderOfPreference()
    {
        const QString managed = installManagedRuntime(QStringLiteral("jre-21"), 21);
        const QString kept =
            fakeJava(gameDir() + QStringLiteral("/runtime/java-runtime-gamma/linux/bin/java"),
                     banner("17.0.8"));
        fakeJava(gameDir() + QStringLiteral("/runtime/upper/bin/JAVA"), banner("17.0.8"));
        const QString systemB =
            fakeJava(systemRoot() + QStringLiteral("/b-jdk/bin/java"), banner("11.0.2"));
        const QString macStyle = fakeJava(
            systemRoot() + QStringLiteral("/a-jdk/Contents/Home/bin/java"), banner("17.0.1"));
        const QString nestedJre =
            fakeJava(systemRoot() + QStringLiteral("/a-jdk/jre/bin/java"), banner("1.8.0_392"));
        fakeJava(systemRoot() + QStringLiteral("/.hidden/bin/java"), banner("21"));
        const QString notExecutable =
            fakeJava(systemRoot() + QStringLiteral("/c-jdk/bin/java"), banner("21"));
        QVERIFY(
            QFile::setPermissions(notExecutable, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // The search path reaches the nested JRE through a link: listed once, by the first name.
        QVERIFY(QFile::link(nestedJre, pathDir() + QStringLiteral("/java")));
        // JAVA_HOME names b-jdk with a trailing separator, b-alias links it: listed once.
        setJavaHome(systemRoot() + QStringLiteral("/b-jdk/"));
        QVERIFY(QFile::link(systemRoot() + QStringLiteral("/b-jdk"),
                            systemRoot() + QStringLiteral("/b-alias")));

        const QStringList expected = {managed, kept, systemB, pathDir() + QStringLiteral("/java"),
                                      macStyle};
        // Five candidates: b-jdk appears once, at the JAVA_HOME position, even though it also sits
        // under the system root.
        QCOMPARE(JavaLocator::findAll(gameDir()), expected);

        // Without a game directory its runtime folder is not looked for.
        QCOMPARE(JavaLocator::findAll(QString()).size(), expected.size() - 1);
    }

    // A JAVA_HOME that points at a missing folder adds nothing to the list.
    void emptyWhenNothingIsInstalled()
    {
        QVERIFY(JavaLocator::findAll(gameDir()).isEmpty());
        setJavaHome(home(QStringLiteral("no-such-jdk")));
        QVERIFY(JavaLocator::findAll(gameDir()).isEmpty());
    }

    // Each row is a script body and the major expected from it. Legacy "1.x" numbering maps to x,
    // while a bare "1" gives 0. The first quoted version found wins, and stderr is read before
    // stdout. A version that is unquoted or overflows, or no version at all, gives 0. A failing
    // exit code still lets the banner be read.
    void probeReadsBanners_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("major");
        auto onStderr = [](const QByteArray& text) {
            return "printf '%s\\n' '" + text + "' >&2\n";
        };
        QTest::newRow("legacy numbering") << onStderr(banner("1.8.0_392")) << 8;
        QTest::newRow("bare major") << onStderr(banner("21")) << 21;
        QTest::newRow("three numbers") << onStderr("java version \"17.0.9\" 2023-10-17 LTS") << 17;
        QTest::newRow("tab before quote") << onStderr("openjdk version\t\"16.0.2\"") << 16;
        QTest::newRow("old 1.x without minor") << onStderr("java version \"1\"") << 0;
        // Three lines on stderr: the first holds no quoted version, the second gives 11, and the
        // later "17" is ignored.
        QTest::newRow("first match wins")
            << onStderr("Picked up JAVA_TOOL_OPTIONS\nopenjdk version \"11.0.21\"\nversion \"17\"")
            << 11;
        QTest::newRow("on standard output")
            << QByteArray("echo 'openjdk version \"22.0.1\"'\n") << 22;
        // Stdout says 8 and stderr says 21; the expected 21 shows stderr is consulted first even
        // though stdout is written first.
        QTest::newRow("stderr read first")
            << QByteArray("echo 'version \"8\"'\necho 'version \"21\"' >&2\n") << 21;
        QTest::newRow("unquoted") << onStderr("openjdk version 17.0.9") << 0;
        QTest::newRow("garbage") << onStderr("Error: could not find libjvm.so") << 0;
        QTest::newRow("too large") << onStderr("version \"99999999999\"") << 0;
        QTest::newRow("failing exit") << QByteArray("echo 'version \"17\"' >&2\nexit 3\n") << 17;
    }

    void probeReadsBanners()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, major);
        const QString java = writeScript(home(QStringLiteral("probe/bin/java")), body);
        // Each row writes its script to the same relative path inside that row's fresh home.
        QCOMPARE(JavaLocator::majorVersion(java), major);
    }

    // A missing file, a file without execute permission and an empty path all give 0 instead of an
    // error.
    void probeOfWhatCannotRun()
    {
        QCOMPARE(JavaLocator::majorVersion(home(QStringLiteral("missing/bin/java"))), 0);
        const QString plain = fakeJava(home(QStringLiteral("plain/java")), banner("17"));
        QVERIFY(QFile::setPermissions(plain, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(JavaLocator::majorVersion(plain), 0);
        QCOMPARE(JavaLocator::majorVersion(QString()), 0);
    }

    void probeResultIsKeptForTheProcess()
    {
        const QString java = fakeJava(home(QStringLiteral("kept/bin/java")), banner("17.0.2"));
        QCOMPARE(JavaLocator::majorVersion(java), 17);
        // Rewriting the script to report 21 has no effect on the next call, because the first
        // answer for this path string is reused.
        fakeJava(java, banner("21"));
        QCOMPARE(JavaLocator::majorVersion(java), 17);
        // The cache is keyed by the text passed in, not by the file it reaches.
        QCOMPARE(JavaLocator::majorVersion(home(QStringLiteral("kept/bin/../bin/java"))), 21);
    }

    // The first call waits at least the timeout and returns 0, and the process it started must be
    // gone afterwards. A second call, even with a now-valid script, returns at once with the
    // remembered 0. Finally, a script that forks a background sleep checks that the probe's
    // children end too.
    void hangingProbeIsKilledOnceAndRemembered()
    {
        constexpr int kTimeout = 300;
        JavaLocator::setProbeTimeoutForTesting(kTimeout);
        const QString pidFile = home(QStringLiteral("hang.pid"));
        const QString java = hangingJava(home(QStringLiteral("hang/bin/java")), pidFile);

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(JavaLocator::majorVersion(java), 0);
        QVERIFY(timer.elapsed() >= kTimeout);
        // The upper bound catches a probe that waited out the script's 30-second sleep instead of
        // killing it.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));

        QFile pidText(pidFile);
        QVERIFY(pidText.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(pidText.readAll().trimmed().toInt());
        QVERIFY(pid > 0);
        // Signal 0 only checks whether the pid exists, so a non-zero result means the sleeping
        // process is gone.
        QVERIFY2(::kill(pid, 0) != 0, "the hanging probe is still running");

        fakeJava(java, banner("17"));
        timer.restart();
        QCOMPARE(JavaLocator::majorVersion(java), 0);
        QVERIFY(timer.elapsed() < kTimeout);

        // What it started ends with it: gone, or ended and not reaped yet.
        JavaLocator::setProbeTimeoutForTesting(1000);
        const QString wrapper =
            writeScript(home(QStringLiteral("wrap/bin/java")),
                        "/bin/sleep 30 &\necho $! > '" + pidFile.toLocal8Bit() + "'\nwait\n");
        QCOMPARE(JavaLocator::majorVersion(wrapper), 0);
        const QByteArray child = TestHelpers::readFile(pidFile).trimmed();
        // The wrapper overwrote the pid file; a different pid shows the background child's pid was
        // read, not the stale one.
        QVERIFY(child.toInt() != pid);
        // QTRY_VERIFY polls until the check holds; an empty cmdline covers both a vanished process
        // and a zombie that is not reaped yet.
        QTRY_VERIFY(TestHelpers::readFile("/proc/" + child + "/cmdline").isEmpty());
    }

    // A preferred path that does not exist is an error, even though a Java 21 on the search path
    // would qualify; no fallback happens.
    void preferredPathMustExist()
    {
        fakeJava(pathDir() + QStringLiteral("/java"), banner("21"));
        const QString missing = home(QStringLiteral("nowhere/java"));
        QString error;
        QCOMPARE(JavaLocator::select(gameDir(), 17, missing, &error), QString());
        QCOMPARE(error, Loc::text("java.error.notAtPath").arg(native(missing)));

        // A bin folder itself is not a Java home: bin/bin/java is what would be looked for.
        const QString binDir =
            QFileInfo(fakeJava(home(QStringLiteral("mine/bin/java")), banner("11"))).path();
        error.clear();
        QCOMPARE(JavaLocator::select(gameDir(), 8, binDir, &error), QString());
        QCOMPARE(error, Loc::text("java.error.notAtPath").arg(native(binDir)));
    }

    void preferredJavaHomeComesFirst()
    {
        fakeJava(pathDir() + QStringLiteral("/java"), banner("21"));
        const QString mine = fakeJava(home(QStringLiteral("mine/bin/java")), banner("17.0.3"));
        QString error;
        // The preferred path may name a Java home, with a trailing separator, or the java file
        // itself; both resolve to the same executable.
        QCOMPARE(JavaLocator::select(gameDir(), 17, home(QStringLiteral("mine/")), &error), mine);
        QCOMPARE(JavaLocator::select(gameDir(), 17, mine, &error), mine);
        QVERIFY(error.isEmpty());
        // Too old: the discovered Java takes over.
        QCOMPARE(JavaLocator::select(gameDir(), 21, mine, &error),
                 pathDir() + QStringLiteral("/java"));
        QVERIFY(error.isEmpty());
    }

    // A preferred file that exists but cannot be run is passed over silently, unlike a missing
    // one: select falls back to the search path and leaves the error empty.
    void preferredFileThatCannotRunFallsThrough()
    {
        const QString onPath = fakeJava(pathDir() + QStringLiteral("/java"), banner("17.0.9"));
        const QString notExecutable = fakeJava(home(QStringLiteral("copied/java")), banner("21"));
        QVERIFY(
            QFile::setPermissions(notExecutable, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QString error;
        QCOMPARE(JavaLocator::select(gameDir(), 17, notExecutable, &error), onPath);
        QVERIFY(error.isEmpty());
    }

    // The path script creates a marker file when run. Its absence after the first select shows the
    // managed Java 17 satisfied the request before the search path was probed.
    void firstQualifyingCandidateWinsAndLaterOnesAreNotRun()
    {
        const QString managed = installManagedRuntime(QStringLiteral("jdk-17"), 17);
        const QString marker = home(QStringLiteral("ran"));
        writeScript(pathDir() + QStringLiteral("/java"),
                    ": > '" + marker.toLocal8Bit() + "'\nprintf '%s\\n' 'version \"21\"' >&2\n");
        QString error;
        QCOMPARE(JavaLocator::select(gameDir(), 17, QString(), &error), managed);
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(JavaLocator::select(gameDir(), 21, QString(), &error),
                 pathDir() + QStringLiteral("/java"));
        QVERIFY(QFileInfo::exists(marker));
    }

    // A version made for one Java gets that major where one is found, else the lowest above
    // it, whatever order its folders are listed in; the player's own Java still goes first
    // when it is new enough. Runtimes: "name:major", the runtime folder's created in order.
    void versionGetsTheMajorItAsksFor_data()
    {
        QTest::addColumn<QStringList>("managed");
        QTest::addColumn<QStringList>("runtimeFolder");
        QTest::addColumn<int>("preferredMajor");
        QTest::addColumn<int>("required");
        QTest::addColumn<QString>("picked");
        const QStringList vendors = {"java-runtime-alpha:16", "java-runtime-gamma:17",
                                     "jre-legacy:8"};
        // The same vendor list in reverse, to show the choice does not depend on the order the
        // folders are created in.
        const QStringList reversed(vendors.crbegin(), vendors.crend());
        QTest::newRow("runtime folder as the vendor leaves it")
            << QStringList() << vendors << 0 << 8 << "runtime/jre-legacy";
        QTest::newRow("runtime folder listed otherwise")
            << QStringList() << reversed << 0 << 8 << "runtime/jre-legacy";
        QTest::newRow("managed runtimes, none of the major")
            << QStringList{"jre-21:21", "jre-17:17", "jre-11:11"} << reversed << 0 << 12
            << "runtime/java-runtime-alpha";
        // Both jre-8 and the runtime folder's jre-legacy have major 8; the managed runtime is
        // picked.
        QTest::newRow("managed runtime of the major")
            << QStringList{"jre-21:21", "jre-8:8", "jre-17:17"} << vendors << 0 << 8 << "jre-8";
        // The player's Java 17 meets the required 8, so it is taken over the exact-major jre-8.
        QTest::newRow("the player's Java, new enough")
            << QStringList{"jre-8:8"} << vendors << 17 << 8 << "mine";
    }

    void versionGetsTheMajorItAsksFor()
    {
        QFETCH(QStringList, managed);
        QFETCH(QStringList, runtimeFolder);
        QFETCH(int, preferredMajor);
        QFETCH(int, required);
        QFETCH(QString, picked);
        QHash<QString, QString> paths;
        for (const QString& runtime : std::as_const(managed)) {
            // section splits a "name:major" entry such as "jre-21:21" into the id "jre-21" and the
            // major 21.
            const QString id = runtime.section(':', 0, 0);
            paths.insert(id, installManagedRuntime(id, runtime.section(':', 1).toInt()));
        }
        for (const QString& runtime : std::as_const(runtimeFolder)) {
            const QString name = "runtime/" + runtime.section(':', 0, 0);
            paths.insert(name, fakeJava(gameDir() + '/' + name + "/bin/java",
                                        banner(runtime.section(':', 1).toLatin1() + ".0.2")));
        }
        paths.insert("mine",
                     fakeJava(home("mine/bin/java"), banner(QByteArray::number(preferredMajor))));
        // A preferred major of 0 means no preferred path is passed. The "mine" script still
        // exists, but it lies outside every place the locator searches.
        const QString preferred = preferredMajor > 0 ? paths.value("mine") : QString();

        QString error;
        QCOMPARE(JavaLocator::select(gameDir(), required, preferred, &error), paths.value(picked));
        QVERIFY(error.isEmpty());
    }

    // Candidates give 8 (JAVA_HOME), 11 (search path) and 11 (system root). The error names the
    // required 17, the best major found (11), and the first path that has it, which is the search
    // path's.
    void tooOldNamesTheBestCandidate()
    {
        setJavaHome(home(QStringLiteral("jdk8")));
        fakeJava(home(QStringLiteral("jdk8/bin/java")), banner("1.8.0_392"));
        const QString firstEleven =
            fakeJava(pathDir() + QStringLiteral("/java"), banner("11.0.21"));
        fakeJava(systemRoot() + QStringLiteral("/jdk-11/bin/java"), banner("11.0.22"));
        QString error;
        QCOMPARE(JavaLocator::select(gameDir(), 17, QString(), &error), QString());
        QCOMPARE(error, Loc::text("java.error.tooOld")
                            .arg(QStringLiteral("17"), QStringLiteral("11"), native(firstEleven)));
    }

    // JAVA_HOME's java hangs until the timeout and the search path's java prints garbage, so both
    // probes give 0 and the error is versionUnknown rather than tooOld.
    void unknownWhenNoProbeAnswers()
    {
        JavaLocator::setProbeTimeoutForTesting(300);
        setJavaHome(home(QStringLiteral("broken")));
        hangingJava(home(QStringLiteral("broken/bin/java")));
        const QString garbage = garbageJava(pathDir() + QStringLiteral("/java"));
        QString error;
        QCOMPARE(JavaLocator::select(gameDir(), 17, QString(), &error), QString());
        QCOMPARE(error, Loc::text("java.error.versionUnknown").arg(17));

        // Nothing required: the first candidate is taken whatever it answered.
        error.clear();
        // With required 0, the preferred garbage script is returned even though its probe gave 0.
        QCOMPARE(JavaLocator::select(gameDir(), 0, garbage, &error), garbage);
        QVERIFY(error.isEmpty());
    }

    void notFoundWithoutCandidates()
    {
        QString error;
        QCOMPARE(JavaLocator::select(gameDir(), 21, QString(), &error), QString());
        QCOMPARE(error, Loc::text("java.error.notFound").arg(21));
        // A null error pointer is accepted and the result is still empty.
        QCOMPARE(JavaLocator::select(gameDir(), 21, QString(), nullptr), QString());
    }

    // Runs against the machine's own PATH, roots and timeout, and is skipped when no java is
    // installed; where one is, it has to be at least Java 17 for the checks to pass.
    void realJavaIsFoundAndProbed()
    {
        qputenv("PATH", m_path);
        JavaLocator::setSystemRootsForTesting(std::nullopt);
        JavaLocator::setProbeTimeoutForTesting(0);
        const QString onPath = QStandardPaths::findExecutable(QStringLiteral("java"));
        if (onPath.isEmpty())
            QSKIP("no java on the search path");
        // Absolute and cleaned, the form in which findAll is expected to report the search-path
        // entry.
        const QString expected = QDir::cleanPath(QFileInfo(onPath).absoluteFilePath());

        QVERIFY(JavaLocator::findAll(gameDir()).contains(expected));
        QVERIFY(JavaLocator::majorVersion(expected) >= 17);
        QString error;
        const QString selected = JavaLocator::select(gameDir(), 17, expected, &error);
        QCOMPARE(selected, expected);
        QVERIFY(error.isEmpty());
        // On this platform the windowless variant of a real java is the same path.
        QCOMPARE(JavaLocator::windowlessVariant(selected), expected);
    }

    void windowlessVariant()
    {
        const QString java = fakeJava(home(QStringLiteral("jdk/bin/java")), banner("17"));
        // An existing java given with "bin/../bin" comes back as the cleaned absolute path.
        QCOMPARE(JavaLocator::windowlessVariant(home(QStringLiteral("jdk/bin/../bin/java"))), java);
        QCOMPARE(JavaLocator::windowlessVariant(QStringLiteral("/opt/x/bin/javac")),
                 QStringLiteral("/opt/x/bin/javac"));
        const QString missing = home(QStringLiteral("gone/./bin/java"));
        // A path to a missing file comes back unchanged, including its "./".
        QCOMPARE(JavaLocator::windowlessVariant(missing), missing);

        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(home(QStringLiteral("jdk/bin"))));
        const QString relative = JavaLocator::windowlessVariant(QStringLiteral("java"));
        // The working directory is restored before the comparison, so a failing QCOMPARE cannot
        // leave later tests running in the wrong folder.
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(relative, java);
    }
};

// Runs without a GUI application object; the moc include is required because a Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestJavaLocator)
#include "tst_javalocator.moc"
