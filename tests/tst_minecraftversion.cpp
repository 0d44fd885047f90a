/*
 * Checks VersionLoader against version descriptions written into a fresh temporary home for every
 * test. Helper methods place JSON and jar files at the paths VersionLoader itself computes. Each
 * test then calls load, rulesAllow, installedVersions, dependentsOf, installedSize or remove, and
 * compares the resulting MinecraftVersion fields or error text. The CPU architecture override is
 * state held inside VersionLoader, so init and cleanup both pass it an empty value, and any test
 * that sets an architecture relies on that reset to keep it from reaching later tests. Data-driven
 * tests pair a _data method that defines columns and rows with a body that QFETCHes one row per
 * run.
 */
#include "minecraftversion.h"
#include "temphome.h"
#include "testhelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Addresses inside the raw-string descriptions below are written with JSON's
// escaped slashes: moc would read a plain "//" there as the start of a comment.
const QSet<QString> kNoFeatures;

// Keeps the libraries' order and any duplicates, so a whole merged list can be checked with a
// single QCOMPARE against an expected QStringList.
QStringList namesOf(const QList<MinecraftLibrary>& libraries)
{
    QStringList names;
    for (const MinecraftLibrary& library : libraries)
        names.append(library.name);
    return names;
}

// Linear search by exact name, classifier included. The pointer refers into the given version, so
// it is usable only while that object lives. Calls such as QVERIFY(findLibrary(load(...), ...))
// only test it for null within the same expression.
const MinecraftLibrary* findLibrary(const MinecraftVersion& version, const QString& name)
{
    for (const MinecraftLibrary& library : version.libraries) {
        if (library.name == name)
            return &library;
    }
    return nullptr;
}

} // namespace

// Each test runs against its own TempHome, created in init and dropped in cleanup, so files
// written by one test never reach another.
class TestMinecraftVersion : public QObject {
    Q_OBJECT

private:
    // Recreated before every test function and reset after it. Every helper dereferences it, so
    // they may only be called between init and cleanup.
    std::unique_ptr<TempHome> m_home;
    // The game directory sits at ".minecraft" inside the temporary home. Nothing creates it up
    // front: the writes below bring its folders into being on demand.
    QString m_gameDir;

    bool writeFile(const QString& path, const QByteArray& content)
    {
        // TempHome::writeFile takes a path relative to the home, so the absolute paths from
        // VersionLoader are converted first. Callers must therefore pass paths that lie inside the
        // home.
        return m_home->writeFile(QDir(m_home->path()).relativeFilePath(path), content);
    }

    void writeVersion(const QString& id, const QByteArray& json)
    {
        // A failed QVERIFY inside a void helper returns only from the helper. The failure is still
        // recorded, but the calling test keeps running.
        QVERIFY(writeFile(VersionLoader::versionJsonPath(m_gameDir, id), json));
    }

    void writeJar(const QString& id)
    {
        // The two bytes only make the jar non-empty. clientJarFallsBackThroughTheChain shows that
        // an empty jar counts as no client, so any non-empty content works here.
        QVERIFY(writeFile(VersionLoader::versionJarPath(m_gameDir, id), "PK"));
    }

    void installFixture(const QString& id)
    {
        // HM_TEST_SOURCE_DIR is joined to the literal at compile time, so fixtures are read
        // straight from the source tree. They are then copied into the temporary game directory
        // under their own id.
        QFile fixture(QStringLiteral(HM_TEST_SOURCE_DIR "/fixtures/versions/") + id +
                      QStringLiteral(".json"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        writeVersion(id, fixture.readAll());
    }

    // The error pointer defaults to null and the feature set to empty, matching a caller that
    // wants neither a message nor any optional feature.
    MinecraftVersion load(const QString& id, QString* error = nullptr,
                          const QSet<QString>& features = {})
    {
        return VersionLoader::load(m_gameDir, id, features, error);
    }

    QString nativePathOf(const QString& id)
    {
        // Loader messages name files with native separators, so expected strings built from this
        // helper match on any platform.
        return QDir::toNativeSeparators(VersionLoader::versionJsonPath(m_gameDir, id));
    }

private slots:
    // Error messages are compared as literal English text, so the English catalog must be in place
    // before any test runs.
    void initTestCase() { QVERIFY(TestHelpers::loadEnglishCatalog()); }

    void init()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        m_gameDir = m_home->path() + QStringLiteral("/.minecraft");
        // Passing an empty value clears any architecture override, so rows that depend on the CPU
        // always set one explicitly.
        VersionLoader::setCpuArchitectureForTesting({});
    }

    void cleanup()
    {
        // Cleared again here because a failing check can leave a test early, before it restores
        // the architecture itself.
        VersionLoader::setCpuArchitectureForTesting({});
        m_home.reset();
    }

    // The rows show the mapping. Both 32-bit names report "x86". arm64 gets its own native
    // classifier. riscv64 keeps its name as arch but falls back to the plain "natives-linux"
    // classifier.
    void platformKeys_data()
    {
        QTest::addColumn<QString>("cpu");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("classifier");
        QTest::newRow("x86_64") << "x86_64"
                                << "x86_64"
                                << "natives-linux";
        QTest::newRow("i386") << "i386"
                              << "x86"
                              << "natives-linux";
        QTest::newRow("i686") << "i686"
                              << "x86"
                              << "natives-linux";
        QTest::newRow("arm64") << "arm64"
                               << "arm64"
                               << "natives-linux-arm64";
        QTest::newRow("riscv64") << "riscv64"
                                 << "riscv64"
                                 << "natives-linux";
    }

    void platformKeys()
    {
        QFETCH(QString, cpu);
        QFETCH(QString, arch);
        QFETCH(QString, classifier);
        VersionLoader::setCpuArchitectureForTesting(cpu);
        // The OS key is expected to be "linux" in every row; only the arch and classifier follow
        // the override.
        QCOMPARE(VersionLoader::osName(), QStringLiteral("linux"));
        QCOMPARE(VersionLoader::osArch(), arch);
        QCOMPARE(VersionLoader::nativeClassifier(), classifier);
    }

    // Together these rows pin down how rulesAllow works. An empty array allows. Otherwise the
    // result starts as not allowed, and each applying rule sets it from its action, so the last
    // applying rule wins. Only the exact action "disallow" forbids.
    void rules_data()
    {
        QTest::addColumn<QString>("cpu");
        QTest::addColumn<bool>("resolution");
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<bool>("allowed");

        // Builds a rule that matches only the running system's version string. The string is
        // escaped so its dots and other characters match literally, and it is anchored at both
        // ends, so the row holds on any release.
        const QJsonObject thisRelease{
            {"action", "allow"},
            {"os",
             QJsonObject{
                 {"version", "^" + QRegularExpression::escape(QSysInfo::productVersion()) + "$"}}}};
        const QByteArray thisSystem =
            QJsonDocument(QJsonArray{thisRelease}).toJson(QJsonDocument::Compact);

        // The empty array is the one case where no rule at all still yields true.
        QTest::newRow("empty allows") << "x86_64" << false << QByteArray("[]") << true;
        // The only rule targets another OS, so no rule applies and the starting value, not
        // allowed, stands.
        QTest::newRow("nothing applies")
            << "x86_64" << false << QByteArray(R"([{"action":"allow","os":{"name":"osx"}}])")
            << false;
        QTest::newRow("later disallow wins")
            << "x86_64" << false
            << QByteArray(R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])")
            << false;
        QTest::newRow("later allow wins")
            << "x86_64" << false
            << QByteArray(R"([{"action":"disallow","os":{"name":"linux"}},{"action":"allow"}])")
            << true;
        QTest::newRow("x86 rule on x86_64")
            << "x86_64" << false << QByteArray(R"([{"action":"allow","os":{"arch":"x86"}}])")
            << false;
        QTest::newRow("x86 rule on i686")
            << "i686" << false << QByteArray(R"([{"action":"allow","os":{"arch":"x86"}}])") << true;
        QTest::newRow("name is case-sensitive")
            << "x86_64" << false << QByteArray(R"([{"action":"allow","os":{"name":"Linux"}}])")
            << false;
        QTest::newRow("os version matches") << "x86_64" << false << thisSystem << true;
        QTest::newRow("os version differs")
            << "x86_64" << false
            << QByteArray(R"([{"action":"allow","os":{"version":"^no-such-release$"}}])") << false;
        // "([" is not a valid pattern, so the disallow rule never applies and the earlier
        // unconditional allow decides. If an invalid pattern matched everything, this row would
        // flip to false.
        QTest::newRow("invalid os version never applies")
            << "x86_64" << false
            << QByteArray("[{\"action\":\"allow\"},"
                          "{\"action\":\"disallow\",\"os\":{\"version\":\"([\"}}]")
            << true;
        // An "os" object with no keys puts no condition on the system, so the rule applies like
        // one with no "os" at all.
        QTest::newRow("empty os object applies")
            << "x86_64" << false << QByteArray(R"([{"action":"allow","os":{}}])") << true;
        // A rule applies only when every named feature's wanted value equals whether that feature
        // is enabled. The next three rows cover the other true/false pairings.
        QTest::newRow("feature wanted and enabled")
            << "x86_64" << true
            << QByteArray(R"([{"action":"allow","features":{"has_custom_resolution":true}}])")
            << true;
        QTest::newRow("feature wanted, not enabled")
            << "x86_64" << false
            << QByteArray(R"([{"action":"allow","features":{"has_custom_resolution":true}}])")
            << false;
        QTest::newRow("feature false, not enabled")
            << "x86_64" << false
            << QByteArray(R"([{"action":"allow","features":{"has_custom_resolution":false}}])")
            << true;
        QTest::newRow("feature false, enabled")
            << "x86_64" << true
            << QByteArray(R"([{"action":"allow","features":{"has_custom_resolution":false}}])")
            << false;
        // A non-boolean wanted value is read as false. With the feature off, false equals false,
        // so the allow rule applies.
        QTest::newRow("non-boolean feature value counts as false")
            << "x86_64" << false
            << QByteArray(R"([{"action":"allow","features":{"has_custom_resolution":"yes"}}])")
            << true;
        // A rule without "action" counts as allow, so a bare object opens the gate.
        QTest::newRow("missing action allows")
            << "x86_64" << false << QByteArray(R"([{}])") << true;
        // Matching is case-sensitive, so "Disallow" is not "disallow" and the rule acts as an
        // allow.
        QTest::newRow("unknown action allows")
            << "x86_64" << false << QByteArray(R"([{"action":"Disallow"}])") << true;
        // The number 7 is not an object, yet it applies as an allow rule. Being last, it overrides
        // the disallow before it.
        QTest::newRow("non-object rule applies")
            << "x86_64" << false << QByteArray(R"([{"action":"disallow"}, 7])") << true;
    }

    void rules()
    {
        QFETCH(QString, cpu);
        QFETCH(bool, resolution);
        QFETCH(QByteArray, rules);
        QFETCH(bool, allowed);
        VersionLoader::setCpuArchitectureForTesting(cpu);
        // fromJson returns a null document on a parse error, and array() on it yields an empty
        // array.
        const QJsonArray array = QJsonDocument::fromJson(rules).array();
        // Guards against a typo in a row's JSON. A broken literal would parse to an empty array,
        // which rulesAllow reports as allowed, and that could make a row pass by accident. The
        // "[]" row starts with "[]" and so is exempt.
        QVERIFY(!rules.startsWith("[{") || !array.isEmpty());
        const QSet<QString> features =
            resolution ? QSet<QString>{QStringLiteral("has_custom_resolution")} : kNoFeatures;
        QCOMPARE(VersionLoader::rulesAllow(array, features), allowed);
    }

    void cyclesAreReported()
    {
        writeVersion("self", R"({"inheritsFrom":"self","mainClass":"M"})");
        writeVersion("A", R"({"inheritsFrom":"B","mainClass":"M"})");
        // A and B form a two-step cycle, beside the one-step self reference above.
        writeVersion("B", R"({"inheritsFrom":"A"})");

        QString error;
        // A failed load returns a record with an empty id. The message names the version that was
        // asked for, not the one where the cycle closed.
        QVERIFY(load("self", &error).id.isEmpty());
        QCOMPARE(error, QStringLiteral("Circular inheritsFrom dependency in version \"self\""));
        // The error string is reused without clearing; QCOMPARE checks that the second failure
        // overwrote it.
        QVERIFY(load("A", &error).id.isEmpty());
        QCOMPARE(error, QStringLiteral("Circular inheritsFrom dependency in version \"A\""));
    }

    void chainLengthIsLimitedToTenFiles()
    {
        // v1 -> v2 -> ... -> v10, the root giving the main class.
        for (int i = 1; i <= 10; ++i) {
            QJsonObject description{{"type", "release"}};
            if (i < 10)
                description.insert("inheritsFrom", QStringLiteral("v%1").arg(i + 1));
            else
                description.insert("mainClass", "Root");
            writeVersion(QStringLiteral("v%1").arg(i), QJsonDocument(description).toJson());
        }
        // The sentinel proves that a successful load writes nothing to the error.
        QString error = QStringLiteral("untouched");
        const MinecraftVersion ten = load("v1", &error);
        QCOMPARE(ten.id, QStringLiteral("v1"));
        // The main class comes from the tenth file, the root, so all ten files were read and
        // merged.
        QCOMPARE(ten.mainClass, QStringLiteral("Root"));
        QCOMPARE(error, QStringLiteral("untouched"));

        // v0 makes eleven; the eleventh is refused before it is opened, so a
        // missing v11 is never noticed.
        writeVersion("v0", R"({"inheritsFrom":"v1"})");
        // v10 now points on to a v11 that is never written. If the loader opened it, the message
        // would be "not found" rather than the length error checked below.
        writeVersion("v10", R"({"inheritsFrom":"v11","mainClass":"Root"})");
        QVERIFY(load("v0", &error).id.isEmpty());
        // As with cycles, the message names the id that was requested, v0.
        QCOMPARE(error, QStringLiteral("The inheritsFrom chain for version \"v0\" is too long"));
    }

    // Only a description that is not there reads as missing; any other failure to read one
    // is told by what stood in the way.
    void unreadableDescriptionTellsWhy_data()
    {
        // Each row names how the parent description is replaced, and the message expected for it,
        // with %1 standing for the parent's native path.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fifo") << "fifo"
                              << "Could not read %1: not a regular file";
        QTest::newRow("folder") << "folder"
                                << "Could not read %1: not a regular file";
        QTest::newRow("too large") << "large"
                                   << "Could not read %1: the file is too large";
        QTest::newRow("link to nothing") << "dangling"
                                         << "Version file not found: %1";
    }

    void unreadableDescriptionTellsWhy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        // The child is valid, so any failure must come from reading its parent.
        writeVersion("child", R"({"inheritsFrom":"parent","mainClass":"M"})");
        const QString path = VersionLoader::versionJsonPath(m_gameDir, "parent");
        // Creates versions/parent, so each kind below can be placed at the exact path of
        // parent.json.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QByteArray name = QFile::encodeName(path);
        if (kind == "fifo") {
            // On Linux, opening a FIFO for reading blocks until a writer appears. The expected
            // "not a regular file" message shows the loader rejects it without waiting on it.
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (kind == "folder") {
            // A folder named like the JSON file; it exists but is not a regular file.
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "large") {
            QFile file(path);
            // Sets the length to 64 MiB without writing content. The row expects this to exceed
            // the loader's size limit.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(64 * 1024 * 1024));
        } else {
            // Makes a symlink at the description's path pointing at a name that is never created,
            // so the path exists only as a dangling link.
            QVERIFY(QFile::link(path + ".gone", path));
        }
        QString error;
        QVERIFY(load("child", &error).id.isEmpty());
        // The message names the parent's file, the one that failed, not the child that was
        // requested.
        QCOMPARE(error, expected.arg(nativePathOf("parent")));
    }

    void brokenFilesFailTheWholeChain()
    {
        writeVersion("child", R"({"inheritsFrom":"parent","mainClass":"M"})");
        QString error;
        // The child itself is fine, but a missing parent fails the whole load.
        QVERIFY(load("child", &error).id.isEmpty());
        QCOMPARE(error, "Version file not found: " + nativePathOf("parent"));

        const QByteArray broken = R"({"mainClass": )";
        writeVersion("parent", broken);
        // The expected detail text is taken from Qt's own parser on the same bytes, so the test
        // does not hard-code it.
        QJsonParseError parseError;
        QJsonDocument::fromJson(broken, &parseError);
        QVERIFY(load("child", &error).id.isEmpty());
        QCOMPARE(error, QStringLiteral("Version file %1 is corrupted: %2")
                            .arg(nativePathOf("parent"), parseError.errorString()));

        // Valid JSON that is not an object also counts as corrupted. Only the prefix is checked
        // because the detail here is the loader's own text.
        writeVersion("parent", "[1, 2]");
        QVERIFY(load("child", &error).id.isEmpty());
        QVERIFY2(error.startsWith("Version file " + nativePathOf("parent") + " is corrupted: "),
                 qPrintable(error));

        // No message is asked for, and none is needed to fail.
        QVERIFY(load("child").id.isEmpty());
    }

    // A parent named by an empty string or by a non-string value ends the chain, as if
    // inheritsFrom were absent, and the load succeeds.
    void emptyInheritsFromEndsTheChain()
    {
        writeVersion("solo", R"({"inheritsFrom":"","mainClass":"M"})");
        writeVersion("odd", R"({"inheritsFrom":42,"mainClass":"M"})");
        QString error = QStringLiteral("untouched");
        QCOMPARE(load("solo", &error).id, QStringLiteral("solo"));
        QCOMPARE(load("odd", &error).id, QStringLiteral("odd"));
        QCOMPARE(error, QStringLiteral("untouched"));
    }

    // Every id here could escape or misname a folder under "versions"; ".hidden" is refused purely
    // for its leading dot.
    void unsafeIdsNeverLeaveTheVersionsFolder_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot-dot") << "..";
        QTest::newRow("slash") << "../outside";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("hidden") << ".hidden";
    }

    void unsafeIdsNeverLeaveTheVersionsFolder()
    {
        QFETCH(QString, id);
        // A readable description just outside "versions": "../outside" would
        // reach it through versions/../outside/../outside.json.
        QVERIFY(writeFile(m_gameDir + "/outside/marker", ""));
        // outside.json is readable and valid, so a loader that built a path from "../outside"
        // would succeed instead of failing.
        QVERIFY(writeFile(m_gameDir + "/outside.json", R"({"mainClass":"Elsewhere"})"));
        // A real, readable ".hidden" description exists. Its rejection therefore comes from the id
        // itself, not from a missing file.
        writeVersion(".hidden", R"({"mainClass":"Hidden"})");

        QString error;
        QVERIFY(load(id, &error).id.isEmpty());
        QCOMPARE(error, QStringLiteral("invalid version id"));

        // Encodes the id as a JSON string by wrapping it in a one-element array and cutting off
        // the brackets. This keeps quotes and backslashes escaped; for example, the a-backslash-b
        // id comes out as "a\\b" in the JSON.
        writeVersion(
            "child",
            "{\"inheritsFrom\":" +
                QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
                ",\"mainClass\":\"M\"}");
        // Successful loads leave the error untouched, so it is cleared to make the empty-id branch
        // meaningful.
        error.clear();
        const MinecraftVersion child = load("child", &error);
        // An empty inheritsFrom means no parent, as in emptyInheritsFromEndsTheChain. Every other
        // unsafe parent id fails the whole chain with the same message as asking for that id
        // directly.
        if (id.isEmpty()) {
            QCOMPARE(child.id, QStringLiteral("child"));
            QVERIFY(error.isEmpty());
        } else {
            QVERIFY(child.id.isEmpty());
            QCOMPARE(error, QStringLiteral("invalid version id"));
        }
    }

    // Because success leaves the error as it was, a caller reusing one string across loads must
    // clear it first.
    void successLeavesTheErrorUntouched()
    {
        writeVersion("ok", R"({"mainClass":"M"})");
        QString error = QStringLiteral("earlier message");
        QCOMPARE(load("ok", &error).mainClass, QStringLiteral("M"));
        QCOMPARE(error, QStringLiteral("earlier message"));
    }

    // A missing main class sets the error but still returns a filled record with the requested id.
    // An empty id is therefore not the only failure sign, and callers must check the error too.
    void missingMainClassStillFillsTheRecord()
    {
        writeVersion("parent", R"({"assetIndex":{"id":"5"},"javaVersion":{"majorVersion":21},
            "arguments":{"game":["--demo"]},
            "libraries":[{"name":"g:a:1.0"}]})");
        writeVersion("child", R"({"inheritsFrom":"parent","type":"snapshot"})");
        QString error;
        const MinecraftVersion version = load("child", &error);
        QCOMPARE(error, QStringLiteral("Version file \"child\" does not specify a mainClass"));
        QCOMPARE(version.id, QStringLiteral("child"));
        QVERIFY(version.mainClass.isEmpty());
        QCOMPARE(version.type, QStringLiteral("snapshot"));
        QCOMPARE(version.assets, QStringLiteral("5"));
        QCOMPARE(version.javaMajor, 21);
        QCOMPARE(version.gameArgs, QStringList{"--demo"});
        QCOMPARE(version.libraries.size(), 1);
        // No jar was written anywhere, so the client jar falls back to the root's path, as in
        // clientJarFallsBackThroughTheChain.
        QCOMPARE(version.clientJar, VersionLoader::versionJarPath(m_gameDir, "parent"));
    }

    // minecraftArguments replaces the inherited game arguments instead of adding to them. JVM
    // arguments are still inherited, with defaults added because no class path flag is present.
    void legacyArgumentsReplaceInheritedGameArguments()
    {
        writeVersion("parent", R"({"mainClass":"M","arguments":{
            "jvm":["-Xparent"],"game":["--parent","${x}"]}})");
        writeVersion("child", R"({"inheritsFrom":"parent",
            "minecraftArguments":"  --user ${auth_player_name}\t--tweak\n T  "})");
        writeVersion("both", R"({"inheritsFrom":"parent","minecraftArguments":"--legacy",
            "arguments":{"game":["--modern"]}})");

        const MinecraftVersion child = load("child");
        // The string is split on any whitespace, including tab and newline, and empty pieces from
        // leading, trailing or doubled whitespace are dropped.
        QCOMPARE(child.gameArgs, (QStringList{"--user", "${auth_player_name}", "--tweak", "T"}));
        // The parent's "-Xparent" comes first, then the five defaults that every chain without
        // "-cp" or "-classpath" receives.
        QCOMPARE(child.jvmArgs, (QStringList{"-Xparent", "-Djava.library.path=${natives_directory}",
                                             "-Dminecraft.launcher.brand=${launcher_name}",
                                             "-Dminecraft.launcher.version=${launcher_version}",
                                             "-cp", "${classpath}"}));
        // With both forms present, the legacy pieces come first and the array-form game arguments
        // follow.
        QCOMPARE(load("both").gameArgs, (QStringList{"--legacy", "--modern"}));
    }

    // The five default JVM arguments are added only when the merged JVM arguments hold no exact
    // "-cp" or "-classpath".
    void defaultJvmArgumentsOnlyWithoutAClassPath()
    {
        writeVersion("legacy", R"({"mainClass":"M","minecraftArguments":"--a b"})");
        writeVersion("cp",
                     R"({"mainClass":"M","arguments":{"jvm":["-Xss1M","-cp","${classpath}"]}})");
        writeVersion("classpath", R"({"mainClass":"M","arguments":{"jvm":["-classpath","x"]}})");
        writeVersion("upper", R"({"mainClass":"M","arguments":{"jvm":["-CP","x"]}})");
        writeVersion("child", R"({"inheritsFrom":"cp","arguments":{"jvm":["-Dchild"]}})");

        QCOMPARE(load("legacy").jvmArgs,
                 (QStringList{"-Djava.library.path=${natives_directory}",
                              "-Dminecraft.launcher.brand=${launcher_name}",
                              "-Dminecraft.launcher.version=${launcher_version}", "-cp",
                              "${classpath}"}));
        QCOMPARE(load("cp").jvmArgs, (QStringList{"-Xss1M", "-cp", "${classpath}"}));
        QCOMPARE(load("classpath").jvmArgs, (QStringList{"-classpath", "x"}));
        // The flag match is case-sensitive, so "-CP" does not count: 2 given arguments plus 5
        // defaults make 7.
        QCOMPARE(load("upper").jvmArgs.size(), 7);
        // The child inherits "-cp" from its parent, so no defaults are added; the parent's
        // arguments come before the child's own.
        QCOMPARE(load("child").jvmArgs, (QStringList{"-Xss1M", "-cp", "${classpath}", "-Dchild"}));
    }

    void conditionalArgumentsAndTheirFlags()
    {
        writeVersion("parent", R"({"mainClass":"M","arguments":{"game":[
            "--plain",
            {"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],
             "value":["--width","${resolution_width}"]},
            {"rules":[{"action":"allow","features":{"is_quick_play_multiplayer":true}}],
             "value":["--quickPlayMultiplayer","${quickPlayMultiplayer}"]},
            {"value":"--always"},
            {"rules":[{"action":"allow","os":{"name":"osx"}}],"value":"--mac"},
            {"value":["a",1,"b"]}
        ]}})");
        writeVersion("child", R"({"inheritsFrom":"parent","arguments":{"game":["--child"]}})");

        const MinecraftVersion plain = load("child");
        // Trace: "--plain" is kept. Both feature-gated entries are dropped because no feature is
        // enabled. "--always" has no rules. "--mac" is dropped on Linux. The array value gives
        // "a", an empty string for the non-string 1, and "b". The child's "--child" comes last.
        QCOMPARE(plain.gameArgs, (QStringList{"--plain", "--always", "a", "", "b", "--child"}));
        // Both flags are set for this chain even though the arguments that carry those conditions
        // were dropped. The bare version below, which has no such entries, leaves both false.
        QVERIFY(plain.hasQuickPlayMultiplayer);
        QVERIFY(plain.hasResolutionArgs);

        // Enabling has_custom_resolution keeps the width pair, which sits right after "--plain" in
        // description order.
        const MinecraftVersion sized =
            load("child", nullptr, {QStringLiteral("has_custom_resolution")});
        QCOMPARE(sized.gameArgs.mid(0, 3),
                 (QStringList{"--plain", "--width", "${resolution_width}"}));

        writeVersion("bare", R"({"mainClass":"M","arguments":{"game":["--x"]}})");
        QVERIFY(!load("bare").hasQuickPlayMultiplayer);
        QVERIFY(!load("bare").hasResolutionArgs);
    }

    // The client jar is taken from the requested version's own jar if it is non-empty, otherwise
    // from the nearest ancestor that has one. With none at all, it is the root's path.
    void clientJarFallsBackThroughTheChain()
    {
        writeVersion("root", R"({"mainClass":"M"})");
        writeVersion("mid", R"({"inheritsFrom":"root"})");
        writeVersion("loader", R"({"inheritsFrom":"mid"})");

        // No jar exists yet, so loader resolves to root's path even though no file is there.
        QCOMPARE(load("loader").clientJar, VersionLoader::versionJarPath(m_gameDir, "root"));
        writeJar("mid");
        QCOMPARE(load("loader").clientJar, VersionLoader::versionJarPath(m_gameDir, "mid"));
        writeJar("loader");
        QCOMPARE(load("loader").clientJar, VersionLoader::versionJarPath(m_gameDir, "loader"));
        // The empty jar a loader's installer left stands for no client.
        QVERIFY(writeFile(VersionLoader::versionJarPath(m_gameDir, "loader"), {}));
        // Emptying loader's jar sends the lookup back to mid, the next ancestor with a non-empty
        // jar.
        QCOMPARE(load("loader").clientJar, VersionLoader::versionJarPath(m_gameDir, "mid"));
        writeVersion("pack", R"({"mainClass":"M","jar":"mid"})"); // a pack's borrowed client
        QCOMPARE(load("pack").clientJar, VersionLoader::versionJarPath(m_gameDir, "mid"));
    }

    // assets and assetIndex fill each other when only one is given, type defaults to "release",
    // and javaMajor inherits, overrides or falls back to 8.
    void assetsTypeAndJavaVersion()
    {
        writeVersion("index", R"({"mainClass":"M","assetIndex":{"id":"1.12"}})");
        writeVersion("assets", R"({"mainClass":"M","assets":"legacy"})");
        writeVersion("both", R"({"mainClass":"M","assets":"a","assetIndex":{"id":"b"}})");
        writeVersion("java17", R"({"mainClass":"M","javaVersion":{"majorVersion":17}})");
        writeVersion("noMajor", R"({"inheritsFrom":"java17","javaVersion":{"component":"x"}})");
        writeVersion("fraction",
                     R"({"inheritsFrom":"java17","javaVersion":{"majorVersion":21.5}})");
        writeVersion("java21", R"({"inheritsFrom":"java17","javaVersion":{"majorVersion":21},
            "type":"old_beta"})");
        writeVersion("bare", R"({"mainClass":"M","javaVersion":{}})");

        const MinecraftVersion index = load("index");
        // Only assetIndex is given, so its id fills both fields.
        QCOMPARE(index.assets, QStringLiteral("1.12"));
        QCOMPARE(index.assetIndex, QStringLiteral("1.12"));
        QCOMPARE(index.type, QStringLiteral("release"));
        const MinecraftVersion assets = load("assets");
        QCOMPARE(assets.assetIndex, QStringLiteral("legacy"));
        QCOMPARE(assets.assets, QStringLiteral("legacy"));
        // When both are given, each keeps its own value.
        QCOMPARE(load("both").assets, QStringLiteral("a"));
        QCOMPARE(load("both").assetIndex, QStringLiteral("b"));

        // A javaVersion object without majorVersion does not override, so the parent's 17 stays.
        QCOMPARE(load("noMajor").javaMajor, 17);
        // A fractional major version is ignored, so 17 is inherited rather than truncated to 21.
        QCOMPARE(load("fraction").javaMajor, 17);
        QCOMPARE(load("java21").javaMajor, 21);
        QCOMPARE(load("java21").type, QStringLiteral("old_beta"));
        // With no chain value at all, the major version defaults to 8.
        QCOMPARE(load("bare").javaMajor, 8);
    }

    // Logging comes from logging.client. The argument and the config file are inherited
    // separately, and the file id becomes a path under assets/log_configs.
    void loggingIsInherited()
    {
        writeVersion("parent", R"({"mainClass":"M","logging":{"client":{
            "argument":"-Dlog4j.configurationFile=${path}",
            "file":{"id":"client-1.12.xml"},"type":"log4j2-xml"}}})");
        writeVersion("silent", R"({"inheritsFrom":"parent","logging":{"client":{"type":"x"}}})");
        writeVersion("empty", R"({"inheritsFrom":"parent","logging":{}})");
        writeVersion("own", R"({"inheritsFrom":"parent","logging":{"client":{
            "argument":"-Dlog=${path}","file":{"id":"other.xml"}}}})");

        const QString parentConfig = m_gameDir + "/assets/log_configs/client-1.12.xml";
        const MinecraftVersion parent = load("parent");
        QCOMPARE(parent.loggingArgument, QStringLiteral("-Dlog4j.configurationFile=${path}"));
        QCOMPARE(parent.loggingConfigPath, parentConfig);

        // A client entry without "argument" clears the inherited argument, while the missing
        // "file" keeps the parent's config path.
        const MinecraftVersion silent = load("silent");
        QVERIFY(silent.loggingArgument.isEmpty());
        QCOMPARE(silent.loggingConfigPath, parentConfig);

        // An empty logging object has no client entry, so everything is inherited unchanged.
        QCOMPARE(load("empty").loggingArgument, parent.loggingArgument);
        QCOMPARE(load("own").loggingArgument, QStringLiteral("-Dlog=${path}"));
        QCOMPARE(load("own").loggingConfigPath, m_gameDir + "/assets/log_configs/other.xml");
    }

    // Merging puts the child's libraries first, in their order, then the parent's that are not
    // already present. Identity includes the classifier, and within the child the first occurrence
    // wins.
    void childLibrariesOverrideTheirParents()
    {
        writeVersion("parent", R"({"mainClass":"M","libraries":[
            {"name":"org.ex:shared:1.0"},
            {"name":"org.ex:parentOnly:2.0"},
            {"name":"org.ex:variant:1.0"}
        ]})");
        writeVersion("child", R"({"inheritsFrom":"parent","libraries":[
            {"name":"org.ex:variant:1.0:extra"},
            {"name":"org.ex:shared:1.1"},
            {"name":"org.ex:shared:0.9"}
        ]})");

        const MinecraftVersion version = load("child");
        // "shared:1.0" from the parent and "shared:0.9" from the child both drop behind
        // "shared:1.1". The parent's "variant:1.0" stays because its classifier differs from the
        // child's "variant:1.0:extra".
        QCOMPARE(namesOf(version.libraries),
                 (QStringList{"org.ex:variant:1.0:extra", "org.ex:shared:1.1",
                              "org.ex:parentOnly:2.0", "org.ex:variant:1.0"}));
        // The path is built from the coordinate: group dots become slashes, then artifact,
        // version, and "artifact-version.jar".
        QCOMPARE(version.libraries[1].path, QStringLiteral("org/ex/shared/1.1/shared-1.1.jar"));
    }

    // Each entry exercises one way a library description is turned into a MinecraftLibrary, or
    // rejected.
    void libraryEntries()
    {
        writeVersion("libs", R"({"mainClass":"M","libraries":[
            {"name":"org.ex.deep:packed:1.0:data@zip"},
            {"name":"org.ex:twoParts"},
            {"name":"org.ex:given","downloads":{"artifact":{"path":"custom/given.jar",
                "url":"https:\/\/repo.example/custom/given.jar","sha1":"abc","size":1900.7}}},
            {"name":"org.ex:slash:1","url":"https:\/\/maven.example/"},
            {"name":"org.ex:noslash:1","url":"https:\/\/maven.example/repo"},
            {"name":"org.ex:nowhere:1"},
            {"downloads":{"artifact":{"path":"a/b.jar"}}},
            {"name":"org.ex:mac:1","rules":[{"action":"allow","os":{"name":"osx"}}]},
            {"name":"org.ex:onlyClassifiers:1","downloads":{"classifiers":{"sources":{}}}}
        ]})");

        const MinecraftVersion version = load("libs");
        // Dropped entries: "twoParts" has no version, the unnamed entry has no coordinate, "mac"
        // fails its rule on Linux, and "onlyClassifiers" has download classifiers but no natives
        // map.
        QCOMPARE(namesOf(version.libraries),
                 (QStringList{"org.ex.deep:packed:1.0:data@zip", "org.ex:given", "org.ex:slash:1",
                              "org.ex:noslash:1", "org.ex:nowhere:1"}));
        // The classifier "data" and the "@zip" extension shape the filename: packed-1.0-data.zip
        // in the group's folder.
        QCOMPARE(version.libraries[0].path,
                 QStringLiteral("org/ex/deep/packed/1.0/packed-1.0-data.zip"));
        QVERIFY(!version.libraries[0].native);

        const MinecraftLibrary& given = version.libraries[1];
        QCOMPARE(given.path, QStringLiteral("custom/given.jar"));
        QCOMPARE(given.url, QStringLiteral("https://repo.example/custom/given.jar"));
        QCOMPARE(given.sha1, QStringLiteral("abc"));
        // The given download's path, url and hash are kept as written; the fractional size is cut
        // to 1900.
        QCOMPARE(given.size, qint64(1900));

        // A repository url ending in "/" is joined directly to the coordinate path.
        QCOMPARE(version.libraries[2].url,
                 QStringLiteral("https://maven.example/org/ex/slash/1/slash-1.jar"));
        // Without a trailing slash, one is inserted between the repository url and the path.
        QCOMPARE(version.libraries[3].url,
                 QStringLiteral("https://maven.example/repo/org/ex/noslash/1/noslash-1.jar"));
        // With neither a download nor a repository, the library has a path but no url, and its
        // size reads 0.
        QVERIFY(version.libraries[4].url.isEmpty());
        QCOMPARE(version.libraries[4].size, qint64(0));
    }

    // A size past any file, or below nothing, is no size at all.
    void librarySizeFitsOrReadsAsZero_data()
    {
        // Each row inserts its text as a raw JSON number, and the loader must turn it into a
        // qint64.
        QTest::addColumn<QByteArray>("size");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("fraction") << QByteArray("1900.7") << qint64(1900);
        QTest::newRow("-1") << QByteArray("-1") << qint64(0);
        // 1e300 is far beyond qint64's range, so the size reads 0 rather than saturating.
        QTest::newRow("1e300") << QByteArray("1e300") << qint64(0);
        QTest::newRow("-1e300") << QByteArray("-1e300") << qint64(0);
    }

    void librarySizeFitsOrReadsAsZero()
    {
        QFETCH(QByteArray, size);
        QFETCH(qint64, expected);
        // The size text is spliced in unquoted, so JSON parses it as a number, exactly as written
        // in the row.
        writeVersion("sized", R"({"mainClass":"M","libraries":[{"name":"org.ex:sized:1",
            "downloads":{"artifact":{"path":"org/ex/sized.jar","url":"https:\/\/r/s.jar",
            "size":)" + size + "}}}]}");
        const MinecraftVersion version = load("sized");
        QCOMPARE(version.libraries.size(), 1);
        QCOMPARE(version.libraries[0].size, expected);
    }

    // A library with a natives map for this OS yields two entries: its artifact, and a native
    // entry named with ":classifier" appended.
    void nativesMapsGiveASecondEntry()
    {
        writeVersion("natives", R"({"mainClass":"M","libraries":[
            {"name":"org.ex:platform:2.9",
             "downloads":{
                "artifact":{"path":"org/ex/platform/2.9/platform-2.9.jar","url":"https:\/\/r/p.jar"},
                "classifiers":{"natives-linux":{"path":"org/ex/platform/2.9/platform-2.9-natives-linux.jar",
                                                "url":"https:\/\/r/pl.jar","sha1":"f00","size":12}}},
             "natives":{"linux":"natives-linux","windows":"natives-windows"},
             "extract":{"exclude":["META-INF/"]}},
            {"name":"org.ex:arch:1","natives":{"linux":"natives-linux-${arch}"}},
            {"name":"org.ex:winOnly:1","natives":{"windows":"natives-windows"},
             "downloads":{"classifiers":{"natives-windows":{"path":"w.jar"}}}}
        ]})");

        const MinecraftVersion version = load("natives");
        // "winOnly" has a natives map without a "linux" key, and neither of its entries appears.
        QCOMPARE(namesOf(version.libraries),
                 (QStringList{"org.ex:platform:2.9", "org.ex:platform:2.9:natives-linux",
                              "org.ex:arch:1", "org.ex:arch:1:natives-linux-64"}));
        const MinecraftLibrary& artifact = version.libraries[0];
        QVERIFY(!artifact.native);
        // The extract exclusions are copied to both entries of the library.
        QCOMPARE(artifact.extractExclude, QStringList{"META-INF/"});
        const MinecraftLibrary& native = version.libraries[1];
        QVERIFY(native.native);
        // The native entry's url, hash and size come from the matching classifier download.
        QCOMPARE(native.url, QStringLiteral("https://r/pl.jar"));
        QCOMPARE(native.sha1, QStringLiteral("f00"));
        QCOMPARE(native.size, qint64(12));
        QCOMPARE(native.extractExclude, QStringList{"META-INF/"});

        // Without a classifier download the path comes from the coordinate and
        // there is nowhere to fetch it from.
        const MinecraftLibrary& arch = version.libraries[3];
        // "${arch}" in the classifier became "64" on x86_64, giving natives-linux-64 here.
        QCOMPARE(arch.path, QStringLiteral("org/ex/arch/1/arch-1-natives-linux-64.jar"));
        QVERIFY(arch.url.isEmpty());
        QVERIFY(arch.native);

        // The placeholder follows the bitness: i686 gives 32, and arm64 still gives 64.
        VersionLoader::setCpuArchitectureForTesting("i686");
        QVERIFY(findLibrary(load("natives"), "org.ex:arch:1:natives-linux-32"));
        VersionLoader::setCpuArchitectureForTesting("arm64");
        QVERIFY(findLibrary(load("natives"), "org.ex:arch:1:natives-linux-64"));
    }

    // Only the native classifier for the running platform survives. Plain entries and non-native
    // classifiers are kept as they are.
    void oneNativeClassifierPerLibrary_data()
    {
        QTest::addColumn<QString>("cpu");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("x86_64") << "x86_64"
                                << QStringList{"org.lwjgl:lwjgl:3.3.2",
                                               "org.lwjgl:lwjgl:3.3.2:natives-linux",
                                               "org.ex:foreign:1:natives-macos",
                                               "org.ex:plain:1:sources"};
        QTest::newRow("arm64") << "arm64"
                               << QStringList{"org.lwjgl:lwjgl:3.3.2",
                                              "org.lwjgl:lwjgl:3.3.2:natives-linux-arm64",
                                              "org.ex:foreign:1:natives-macos",
                                              "org.ex:plain:1:sources"};
    }

    void oneNativeClassifierPerLibrary()
    {
        QFETCH(QString, cpu);
        QFETCH(QStringList, kept);
        writeVersion("v", R"({"mainClass":"M","libraries":[
            {"name":"org.lwjgl:lwjgl:3.3.2"},
            {"name":"org.lwjgl:lwjgl:3.3.2:natives-linux-x86"},
            {"name":"org.lwjgl:lwjgl:3.3.2:natives-linux"},
            {"name":"org.lwjgl:lwjgl:3.3.2:natives-linux-arm64"},
            {"name":"org.ex:foreign:1:natives-macos"},
            {"name":"org.ex:foreign:1:natives-windows"},
            {"name":"org.ex:plain:1:sources"}
        ]})");
        VersionLoader::setCpuArchitectureForTesting(cpu);
        // For lwjgl, the classifier matching nativeClassifier() wins over the others, whatever
        // their order. For foreign, where neither is this platform's, only natives-macos, the
        // first listed, is kept.
        QCOMPARE(namesOf(load("v").libraries), kept);
    }

    // Loads a full release fixture and a loader fixture built on it, and checks the merged
    // results.
    void modernReleaseAndLoader()
    {
        installFixture("1.20.4");
        installFixture("fabric-loader-0.15.7-1.20.4");
        // Writing the release's jar makes it the client jar for both the release and the loader.
        writeJar("1.20.4");

        QString error;
        const MinecraftVersion release = load("1.20.4", &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(release.mainClass, QStringLiteral("net.minecraft.client.main.Main"));
        QCOMPARE(release.type, QStringLiteral("release"));
        QCOMPARE(release.assetIndex, QStringLiteral("12"));
        QCOMPARE(release.javaMajor, 17);
        QCOMPARE(release.clientJar, VersionLoader::versionJarPath(m_gameDir, "1.20.4"));
        QCOMPARE(release.loggingConfigPath, m_gameDir + "/assets/log_configs/client-1.12.xml");
        QVERIFY(release.hasQuickPlayMultiplayer);
        QVERIFY(release.hasResolutionArgs);
        // Only the platform-neutral JVM arguments survive their rules, and the
        // description already names the class path.
        QCOMPARE(release.jvmArgs,
                 (QStringList{"-Djava.library.path=${natives_directory}",
                              "-Djna.tmpdir=${natives_directory}",
                              "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives_directory}",
                              "-Dio.netty.native.workdir=${natives_directory}",
                              "-Dminecraft.launcher.brand=${launcher_name}",
                              "-Dminecraft.launcher.version=${launcher_version}", "-cp",
                              "${classpath}"}));
        // 22 game arguments survive the rules; the release's list ends with the "${version_type}"
        // placeholder.
        QCOMPARE(release.gameArgs.size(), 22);
        QCOMPARE(release.gameArgs.last(), QStringLiteral("${version_type}"));

        // 104 entries: 55 for Linux on x86-64, one native classifier per module.
        QCOMPARE(release.libraries.size(), 55);
        int natives = 0;
        for (const MinecraftLibrary& library : release.libraries) {
            QVERIFY2(!library.path.isEmpty() && library.url.startsWith("https://"),
                     qPrintable(library.name));
            // 40 is the length of a hex-encoded SHA-1 digest.
            QCOMPARE(library.sha1.size(), 40);
            if (library.native) {
                ++natives;
                QVERIFY2(library.name.endsWith(":natives-linux"), qPrintable(library.name));
            }
        }
        // 8 native entries, each the plain Linux classifier on x86_64.
        QCOMPARE(natives, 8);
        QVERIFY(!findLibrary(release, "ca.weblite:java-objc-bridge:1.1"));
        // A classifier that only names the platform, without the natives map, is a plain library
        // and is not flagged native.
        const MinecraftLibrary* epoll =
            findLibrary(release, "io.netty:netty-transport-native-epoll:4.1.97.Final:linux-x86_64");
        QVERIFY(epoll && !epoll->native);

        const MinecraftVersion fabric = load("fabric-loader-0.15.7-1.20.4", &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(fabric.id, QStringLiteral("fabric-loader-0.15.7-1.20.4"));
        QCOMPARE(fabric.mainClass,
                 QStringLiteral("net.fabricmc.loader.impl.launch.knot.KnotClient"));
        QCOMPARE(fabric.clientJar, release.clientJar);
        QCOMPARE(fabric.javaMajor, 17);
        QCOMPARE(fabric.assetIndex, QStringLiteral("12"));
        // The loader adds one JVM argument after the inherited ones, kept whole with its spaces.
        QCOMPARE(fabric.jvmArgs,
                 release.jvmArgs + QStringList{"-DFabricMcEmu= net.minecraft.client.main.Main "});
        QCOMPARE(fabric.gameArgs, release.gameArgs);
        // 8 loader libraries come first, then all 55 of the release's. The release's first library
        // therefore sits at index 8.
        QCOMPARE(fabric.libraries.size(), 8 + 55);
        const MinecraftLibrary& mixin = fabric.libraries.first();
        QCOMPARE(mixin.name, QStringLiteral("net.fabricmc:sponge-mixin:0.12.5+mixin.0.8.5"));
        QCOMPARE(mixin.url,
                 QStringLiteral("https://maven.fabricmc.net/net/fabricmc/sponge-mixin/"
                                "0.12.5+mixin.0.8.5/sponge-mixin-0.12.5+mixin.0.8.5.jar"));
        QCOMPARE(fabric.libraries[8].name, release.libraries.first().name);

        // On arm64 the count stays the same: each native entry is swapped for its arm64
        // classifier, not added beside it.
        VersionLoader::setCpuArchitectureForTesting("arm64");
        const MinecraftVersion onArm = load("fabric-loader-0.15.7-1.20.4");
        QCOMPARE(onArm.libraries.size(), 8 + 55);
        QVERIFY(findLibrary(onArm, "org.lwjgl:lwjgl-glfw:3.3.2:natives-linux-arm64"));
        QVERIFY(!findLibrary(onArm, "org.lwjgl:lwjgl-glfw:3.3.2:natives-linux"));
    }

    // Loads an older release whose arguments come from the legacy string, and a legacy loader that
    // overrides part of its libraries.
    void oldReleaseAndLegacyLoader()
    {
        installFixture("1.12.2");
        installFixture("1.12.2-forge-14.23.5.2860");
        writeJar("1.12.2");

        QString error;
        const MinecraftVersion release = load("1.12.2", &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(release.javaMajor, 8);
        QCOMPARE(release.assets, QStringLiteral("1.12"));
        QCOMPARE(release.gameArgs.size(), 18);
        // Only the five defaults, since the legacy form gives no JVM arguments of its own.
        QCOMPARE(release.jvmArgs.size(), 5);
        QVERIFY(!release.hasResolutionArgs);
        // 35 libraries remain for this platform.
        QCOMPARE(release.libraries.size(), 35);

        QStringList nativeNames;
        for (const MinecraftLibrary& library : release.libraries) {
            if (library.native) {
                nativeNames.append(library.name);
                QCOMPARE(library.extractExclude, QStringList{"META-INF/"});
            }
        }
        QCOMPARE(nativeNames,
                 (QStringList{"org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209:natives-linux",
                              "net.java.jinput:jinput-platform:2.0.5:natives-linux",
                              "com.mojang:text2speech:1.10.3:natives-linux",
                              "tv.twitch:twitch-platform:6.5:natives-linux"}));
        const MinecraftLibrary* lwjgl = findLibrary(
            release, "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209:natives-linux");
        QCOMPARE(lwjgl->path,
                 QStringLiteral("org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                                "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar"));
        QVERIFY(lwjgl->url.startsWith("https://libraries.minecraft.net/"));
        // For this library only the native entry is expected, with no plain artifact beside it.
        QVERIFY(!findLibrary(release, "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209"));
        QVERIFY(!findLibrary(release, "org.lwjgl.lwjgl:lwjgl:2.9.2-nightly-20140822"));

        const MinecraftVersion forge = load("1.12.2-forge-14.23.5.2860", &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(forge.mainClass, QStringLiteral("net.minecraft.launchwrapper.Launch"));
        QCOMPARE(forge.clientJar, release.clientJar);
        QCOMPARE(forge.loggingArgument, release.loggingArgument);
        QVERIFY(forge.gameArgs.contains("net.minecraftforge.fml.common.launcher.FMLTweaker"));
        QCOMPARE(forge.gameArgs.last(), QStringLiteral("Forge"));
        // The loader's own legacy string replaces the release's game arguments, so "--username"
        // appears once instead of twice.
        QCOMPARE(forge.gameArgs.count("--username"), 1);
        QCOMPARE(forge.jvmArgs, release.jvmArgs);
        // 22 loader libraries plus 35 from the release, minus 3 release entries already covered by
        // the loader's, such as log4j-core.
        QCOMPARE(forge.libraries.size(), 22 + 35 - 3);
        QVERIFY(findLibrary(forge, "org.apache.logging.log4j:log4j-core:2.15.0"));
        QVERIFY(!findLibrary(forge, "org.apache.logging.log4j:log4j-core:2.8.1"));
        const MinecraftLibrary* forgeJar =
            findLibrary(forge, "net.minecraftforge:forge:1.12.2-14.23.5.2860");
        // This library has no download and no repository url, so its url is empty.
        QVERIFY(forgeJar && forgeJar->url.isEmpty());
        QCOMPARE(findLibrary(forge, "org.apache.maven:maven-artifact:3.5.3")->url,
                 QStringLiteral("https://repo.maven.apache.org/maven2/org/apache/maven/"
                                "maven-artifact/3.5.3/maven-artifact-3.5.3.jar"));
    }

    // installedVersions lists folders under "versions" that hold a description with the folder's
    // own name. dependentsOf returns the direct children of a version.
    void installedVersionsAndDependents()
    {
        QCOMPARE(VersionLoader::installedVersions(m_gameDir), QStringList());

        writeVersion("base", R"({"mainClass":"M"})");
        writeVersion("Zeta", R"({"inheritsFrom":"base"})");
        writeVersion("mid", R"({"inheritsFrom":"base"})");
        writeVersion("top", R"({"inheritsFrom":"mid"})");
        writeVersion("self", R"({"inheritsFrom":"self"})");
        writeVersion("broken", "{");
        writeVersion(".hidden", R"({"inheritsFrom":"base"})");
        QVERIFY(QDir().mkpath(m_gameDir + "/versions/empty"));
        QVERIFY(writeFile(m_gameDir + "/versions/other/base.json", R"({"inheritsFrom":"base"})"));

        // The "empty" folder, "other" (which holds base.json rather than other.json) and ".hidden"
        // are left out. "broken" and "self" are listed without being parsed. "Zeta" sorts before
        // "base", so the order is case-sensitive.
        QCOMPARE(VersionLoader::installedVersions(m_gameDir),
                 (QStringList{"Zeta", "base", "broken", "mid", "self", "top"}));
        // Only direct children are returned, so "top" is not listed under "base". "broken" and
        // ".hidden" are skipped as well.
        QCOMPARE(VersionLoader::dependentsOf(m_gameDir, "base"), (QStringList{"Zeta", "mid"}));
        QCOMPARE(VersionLoader::dependentsOf(m_gameDir, "mid"), QStringList{"top"});
        // A version that inherits from itself is not counted as its own dependent.
        QCOMPARE(VersionLoader::dependentsOf(m_gameDir, "self"), QStringList());
        QCOMPARE(VersionLoader::dependentsOf(m_gameDir, ""), QStringList());
    }

    // installedSize adds up the regular files under the version folder, including hidden
    // subfolders, and does not follow symlinks.
    void installedSizeCountsFilesOnly()
    {
        writeVersion("v", QByteArray(100, ' '));
        QVERIFY(writeFile(m_gameDir + "/versions/v/v.jar", QByteArray(1000, 'x')));
        QVERIFY(writeFile(m_gameDir + "/versions/v/natives/.hidden/lib.so", QByteArray(10, 'x')));
        QVERIFY(writeFile(m_gameDir + "/big.bin", QByteArray(5000, 'x')));
        QVERIFY(QFile::link(m_gameDir + "/big.bin", m_gameDir + "/versions/v/link.bin"));
        QVERIFY(QFile::link(m_gameDir, m_gameDir + "/versions/v/loop"));

        // 100 bytes of JSON, 1000 of jar and 10 of the hidden library make 1110. The 5000-byte
        // linked file and the looping link are not counted.
        QCOMPARE(VersionLoader::installedSize(m_gameDir, "v"), qint64(1110));
        QCOMPARE(VersionLoader::installedSize(m_gameDir, "missing"), qint64(0));
        // Refused ids report 0 as well. "v/natives" names a real folder, but the slash is enough
        // to refuse it.
        const QStringList unsafeIds = {"", ".", "..", "v/natives", "a\\b", ".hidden"};
        for (const QString& unsafe : unsafeIds)
            QCOMPARE(VersionLoader::installedSize(m_gameDir, unsafe), qint64(0));
    }

    // "GAME" is replaced with the real game directory in the test body. The first row instead
    // leaves the game directory empty.
    void removeRefusesUnsafeIds_data()
    {
        QTest::addColumn<QString>("gameDir");
        QTest::addColumn<QString>("id");
        QTest::newRow("empty game directory") << ""
                                              << "v";
        QTest::newRow("empty id") << "GAME"
                                  << "";
        QTest::newRow("dot-dot") << "GAME"
                                 << "..";
        QTest::newRow("slash") << "GAME"
                               << "v/../v";
        QTest::newRow("backslash") << "GAME"
                                   << "v\\x";
        QTest::newRow("leading dot") << "GAME"
                                     << ".v";
    }

    void removeRefusesUnsafeIds()
    {
        QFETCH(QString, gameDir);
        QFETCH(QString, id);
        writeVersion("v", "{}");
        writeVersion(".v", "{}");
        QString error;
        // replace changes the fetched copy in place and returns it, so the substituted directory
        // is what reaches remove.
        QVERIFY(!VersionLoader::remove(gameDir.replace("GAME", m_gameDir), id, &error));
        QCOMPARE(error, QStringLiteral("invalid version id"));
        // Both descriptions are still there, so a refusal deletes nothing, not even the
        // neighbouring ".v".
        QVERIFY(QFileInfo::exists(VersionLoader::versionJsonPath(m_gameDir, "v")));
        QVERIFY(QFileInfo::exists(VersionLoader::versionJsonPath(m_gameDir, ".v")));
    }

    // Each suffix still names the same game directory once resolved.
    void removeAcceptsUncleanGameDirectories_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("clean") << "";
        QTest::newRow("trailing slash") << "/";
        QTest::newRow("dot-dot") << "/../.minecraft";
        QTest::newRow("doubled slash") << "//.";
    }

    void removeAcceptsUncleanGameDirectories()
    {
        QFETCH(QString, suffix);
        writeVersion("v", "{}");
        writeVersion("keep", "{}");
        QString error = QStringLiteral("untouched");
        // Success leaves the error untouched, just as load does.
        QVERIFY(VersionLoader::remove(m_gameDir + suffix, "v", &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(!QFileInfo::exists(m_gameDir + "/versions/v"));
        QCOMPARE(VersionLoader::installedVersions(m_gameDir), QStringList{"keep"});

        // Already gone is not a failure.
        QVERIFY(VersionLoader::remove(m_gameDir + suffix, "v", &error));
        QCOMPARE(error, QStringLiteral("untouched"));
    }

    // Removing a version folder that is a symlink drops the link itself and leaves the folder it
    // points to intact.
    void removeOfALinkedFolderKeepsItsTarget()
    {
        const QString shared = m_home->path() + "/shared/1.20.4";
        QVERIFY(writeFile(shared + "/1.20.4.json", "{}"));
        QVERIFY(QDir().mkpath(m_gameDir + "/versions"));
        QVERIFY(QFile::link(shared, m_gameDir + "/versions/1.20.4"));
        QCOMPARE(VersionLoader::installedVersions(m_gameDir), QStringList{"1.20.4"});

        // The error pointer is optional here as well.
        QVERIFY(VersionLoader::remove(m_gameDir, "1.20.4"));
        // The link itself is gone, not just emptied through it.
        QVERIFY(!QFileInfo(m_gameDir + "/versions/1.20.4").isSymLink());
        QVERIFY(QFileInfo::exists(shared + "/1.20.4.json"));
    }

    // Makes the version folder impossible to empty and checks that remove reports the failure with
    // the folder's path.
    void removeReportsAFailedDeletion()
    {
        // Root ignores the folder's missing write permission, so the deletion would succeed and
        // the test could not fail it.
        if (geteuid() == 0)
            QSKIP("root deletes from read-only folders");
        writeVersion("v", "{}");
        const QString folder = m_gameDir + "/versions/v";
        // Without write permission on the folder, the files inside it cannot be unlinked.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        QString error;
        const bool removed = VersionLoader::remove(m_gameDir, "v", &error);
        // Permissions are restored before any check can return early, so TempHome can still delete
        // the folder at cleanup.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!removed);
        // The message names the version folder, with native separators.
        QCOMPARE(error, "could not delete " + QDir::toNativeSeparators(folder));
    }
};

// Runs the tests with a QCoreApplication, with no GUI. The moc output must be included because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMinecraftVersion)
#include "tst_minecraftversion.moc"
