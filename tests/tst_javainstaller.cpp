/*
 * Runs JavaInstaller from start to end against a local TestServer inside a temporary home. It
 * downloads a tar.gz, a zip, or a file-list manifest (archive kind "mojang"), checks the checksum,
 * unpacks or assembles the runtime under JavaRuntimeStore, probes its java with JavaLocator, and
 * records it. Failure, cancel and destruction must leave no runtime and no record behind. Outcome
 * watches one installer's four signals, and run() starts one job and waits for exactly one end.
 * init gives each test a fresh TempHome and work folder and clears the shared server. cleanup puts
 * back the transfer time-out and PATH, which some tests change. Archives are built as the tests
 * run, with the system tar or with ZipWriter.
 */
#include "httprequest.h"
#include "javainstaller.h"
#include "javalocator.h"
#include "launcherpaths.h"
#include "localization.h"
#include "temphome.h"
#include "testhelpers.h"
#include "testserver.h"
#include "zipwriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <limits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// expectInstalled requires all three bits on the installed java, not just the owner's.
constexpr QFileDevice::Permissions kExecuteBits =
    QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// A shell script standing in for java. Like java -version, it prints its version line on stderr.
// The version is built from major: javaScript(17) prints "17.0.1", which matches makeEntry's
// version for major 17.
QByteArray javaScript(int major)
{
    return "#!/bin/sh\necho 'openjdk version \"" + QByteArray::number(major) +
           ".0.1\" 2024-01-16' >&2\n";
}

// The start of a program built for 64-bit ARM: no x86-64 system runs it.
QByteArray armExecutable()
{
    QByteArray header("\x7f"
                      "ELF\x02\x01\x01",
                      7);
    header.append(9, '\0');
    header.append("\x02\x00\xb7\x00\x01\x00\x00\x00", 8); // executable, AArch64, version 1
    header.append(48, '\0');
    return header;
}

using TestHelpers::hex;
using TestHelpers::native;
using TestHelpers::readFile;

// Unlike TestHelpers::writeFile, this one also sets the mode. The default gives the owner read and
// write only, so a script that must run needs kExecuteBits passed in.
bool writeFile(const QString& path, const QByteArray& content,
               QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                      QFileDevice::WriteOwner)
{
    return TestHelpers::writeFile(path, content) && QFile::setPermissions(path, permissions);
}

// readlink writes no terminating NUL, so the returned length cuts the buffer. An error, such as a
// missing path or a path that is not a link, gives an empty string.
QString linkText(const QString& path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return length < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(length)));
}

// Only the archive kind "mojang" marks a Java runtime; every other kind is a JDK. The version is
// "<major>.0.1", so the default major 17 gives the "17.0.1" that the progress and error texts
// below expect.
JavaRuntimeEntry makeEntry(const QString& id, const QString& archive, const QUrl& url,
                           const QString& checksum = {}, qint64 size = 0, int major = 17)
{
    JavaRuntimeEntry entry;
    entry.id = id;
    entry.kind = archive == QLatin1String("mojang") ? JavaRuntimeKind::Java : JavaRuntimeKind::Jdk;
    entry.major = major;
    entry.version = QStringLiteral("%1.0.1").arg(major);
    entry.url = url;
    entry.checksum = checksum;
    entry.size = size;
    entry.archive = archive;
    return entry;
}

// The first argument that started, failed and canceled are expected to carry for a job that really
// began.
QString labelOf(const JavaRuntimeEntry& entry)
{
    return Loc::text("java.status.nameAndVersion").arg(javaKindTitle(entry.kind), entry.version);
}

// Builds one manifest entry of type "file". Its downloads.raw holds the url, the size and an
// upper-case SHA-1 of the content. Passing withSha1 false leaves the hash out, as for "release" in
// installsFileManifest.
QJsonObject fileItem(const QString& url, const QByteArray& content, bool executable = false,
                     bool withSha1 = true)
{
    QJsonObject raw{{"url", url}, {"size", double(content.size())}};
    if (withSha1)
        raw.insert("sha1", hex(content, QCryptographicHash::Sha1).toUpper());
    return QJsonObject{
        {"type", "file"}, {"executable", executable}, {"downloads", QJsonObject{{"raw", raw}}}};
}

QJsonObject directoryItem()
{
    return QJsonObject{{"type", "directory"}};
}

QJsonObject linkItem(const QString& target)
{
    return QJsonObject{{"type", "link"}, {"target", target}};
}

// The manifest maps each path relative to the runtime folder to its item, all under "files".
QByteArray manifest(const QJsonObject& files)
{
    return QJsonDocument(QJsonObject{{"files", files}}).toJson();
}

// Records what one job reported.
struct Outcome {
    // The spies only see signals sent after they exist, so an Outcome must be made before install
    // is called.
    explicit Outcome(JavaInstaller& installer)
        : started(&installer, &JavaInstaller::started),
          finished(&installer, &JavaInstaller::finished),
          failed(&installer, &JavaInstaller::failed), canceled(&installer, &JavaInstaller::canceled)
    {
    }
    // Counts only the three signals that end a job. run() waits for exactly one, and tests wait a
    // little more to show no second end follows.
    int ends() const { return int(finished.size() + failed.size() + canceled.size()); }
    QString failure() const
    {
        // Empty when nothing failed, so QCOMPARE(failure(), QString()) asserts that no failure
        // happened. Otherwise it is the second argument of the latest failed signal.
        return failed.isEmpty() ? QString() : failed.last().at(1).toString();
    }

    QSignalSpy started;
    QSignalSpy finished;
    QSignalSpy failed;
    QSignalSpy canceled;
};
} // namespace

class TestJavaInstaller : public QObject {
    Q_OBJECT

private:
    // Shared by every test. init clears its routes, request log and concurrency high-water mark,
    // so counts start from zero.
    TestServer m_server;
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<QTemporaryDir> m_work;
    // The system tar found at the start. It builds the test archives, and
    // cancelDuringTarExtraction's fake tar hands calls on to it.
    QString m_tar;
    // PATH as the run found it. cleanup restores it after tests that point PATH at a fake tar or
    // at an empty folder.
    QByteArray m_path;

    QString work(const QString& relative) const { return m_work->filePath(relative); }

    // A runtime tree below the work folder, as a vendor archive holds it.
    void makeTree(const QString& top, int major)
    {
        QVERIFY(writeFile(work("tree/" + top + "/bin/java"), javaScript(major)));
        // 4096 bytes, so installsTarGzArchive can check by size that the file came out whole.
        QVERIFY(writeFile(work("tree/" + top + "/lib/modules"), QByteArray(4096, 'm')));
        QVERIFY(writeFile(work("tree/" + top + "/release"),
                          "JAVA_VERSION=\"" + QByteArray::number(major) + "\"\n"));
    }

    // The extra arguments go before -C, so options like --owner or --transform apply to the
    // members. If tar fails, the whole run is aborted, since no archive test could go on.
    QByteArray tarGz(const QStringList& extraArguments, const QString& member)
    {
        const QString out = work("out.tar.gz");
        // Removed first, so tar writes a new archive instead of touching an earlier one.
        QFile::remove(out);
        QStringList arguments = {"-czf", out};
        arguments << extraArguments << "-C" << work("tree") << member;
        if (QProcess::execute(m_tar, arguments) != 0)
            qFatal("cannot build the test archive");
        return readFile(out);
    }

    // Besides java, the zip holds a 0600 file, a 0666 file and a symlink that leaves the tree,
    // which installsZipArchive checks. fillerEntries adds small files that make the download and
    // the extraction longer for the progress and cancel tests.
    QByteArray zipWithJava(const QByteArray& top, int major, int fillerEntries = 0)
    {
        ZipWriter zip;
        zip.addDirectory(top + "/");
        zip.addDirectory(top + "/bin/");
        // Stored without execute bits: the installer must add them.
        zip.addFile(top + "/bin/java", javaScript(major), 0644);
        zip.addFile(top + "/lib/private", "secret", 0600);
        zip.addFile(top + "/lib/loose", "zipped with loose modes", 0666);
        zip.addSymlink(top + "/lib/outside", "/etc/hostname");
        for (int i = 0; i < fillerEntries; ++i)
            zip.addFile(top + "/filler/" + QByteArray::number(i), QByteArray::number(i));
        return zip.toByteArray();
    }

    QString runtimeDir(const QString& id) const { return JavaRuntimeStore::dirFor(id); }
    // Hidden entries count as well, so a dot-named partial download would also make this false.
    bool downloadDirIsEmpty() const
    {
        return QDir(LauncherPaths::javaDownloadDir())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
            .isEmpty();
    }

    // Both the folder and the store's record must be gone. Either one left over would count as an
    // install.
    void expectGone(const QString& id)
    {
        QVERIFY(!QFileInfo::exists(runtimeDir(id)));
        QVERIFY(!JavaRuntimeStore::find(id));
    }

    // Runs one job to its end.
    void run(JavaInstaller& installer, const JavaRuntimeEntry& entry, Outcome& outcome)
    {
        installer.install(entry);
        // Up to 15 s for exactly one end. A second end arriving in the same instant would also
        // fail the compare.
        QTRY_COMPARE_WITH_TIMEOUT(outcome.ends(), 1, 15000);
        // Once a job has ended, the installer is idle again and has dropped the runtime id.
        QVERIFY(!installer.isBusy());
        QVERIFY(installer.runtimeId().isEmpty());
    }

    void expectInstalled(const Outcome& outcome, const JavaRuntimeEntry& entry,
                         const QString& javaPath, qint64 recordedSize)
    {
        QCOMPARE(outcome.failure(), QString());
        QCOMPARE(outcome.started.size(), 1);
        QCOMPARE(outcome.started.first().at(0).toString(), labelOf(entry));
        QCOMPARE(outcome.finished.size(), 1);
        QCOMPARE(outcome.finished.first().at(0).toString(), entry.id);
        QCOMPARE(outcome.finished.first().at(1).toString(), javaPath);
        // All execute bits, even where the archive stored none (zipWithJava stores java as 0644).
        QVERIFY((QFile::permissions(javaPath) & kExecuteBits) == kExecuteBits);
        const std::optional<InstalledJavaRuntime> runtime = JavaRuntimeStore::find(entry.id);
        QVERIFY(runtime);
        QCOMPARE(runtime->javaPath, javaPath);
        QCOMPARE(runtime->kind, javaKindKey(entry.kind));
        QCOMPARE(runtime->major, entry.major);
        // The recorded size is the catalog's figure, not one measured on disk:
        // installsTarGzArchive passes 190000000 for an archive far smaller.
        QCOMPARE(runtime->size, recordedSize);
        QVERIFY(downloadDirIsEmpty());
        // The launcher's own lookup finds the new runtime and can run it.
        QVERIFY(JavaLocator::findAll(QString()).contains(javaPath));
        QCOMPARE(JavaLocator::majorVersion(javaPath), entry.major);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Localization::instance()->load());
        QVERIFY(m_server.isListening());
        ::umask(022); // as on most desktops
        m_tar = QStandardPaths::findExecutable("tar");
        QVERIFY(!m_tar.isEmpty());
        m_path = qgetenv("PATH");
    }

    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_work = std::make_unique<QTemporaryDir>();
        m_server.clearRoutes();
        m_server.clearLog();
        m_server.resetMaxConcurrent();
    }

    void cleanup()
    {
        // retriesFiles shortens the transfer time-out, so it is set back to 0 before the next
        // test.
        HttpRequest::setTransferTimeoutForTesting(0);
        qputenv("PATH", m_path);
        // The work folder and the home are removed after each test, so no runtime or download
        // carries over.
        m_work.reset();
        m_home.reset();
    }

    void installsTarGzArchive()
    {
        makeTree("jdk-17.0.1+12", 17);
        // Owned by somebody else in the archive: extraction must not hand files to them.
        const QByteArray archive = tarGz({"--owner=4321", "--group=4321"}, "jdk-17.0.1+12");
        // Served whole at once. The checksum is upper-case SHA-256 hex of the exact bytes served.
        m_server.route("/temurin/OpenJDK17U-jdk_x64.tar.gz", TestReply::ok(archive));
        const JavaRuntimeEntry entry =
            makeEntry("temurin-jdk-17.0.1_12-x64", "tar.gz",
                      m_server.url("/temurin/OpenJDK17U-jdk_x64.tar.gz"),
                      hex(archive, QCryptographicHash::Sha256).toUpper(), 190000000);

        JavaInstaller installer;
        Outcome outcome(installer);
        QStringList stages;
        QList<double> extractingFractions;
        // Collects each distinct stage text once, in the order first seen, and every fraction
        // reported while the stage is extracting.
        connect(&installer, &JavaInstaller::progressChanged, this, [&] {
            if (!installer.status().stage.isEmpty() && !stages.contains(installer.status().stage))
                stages.append(installer.status().stage);
            if (installer.status().stage ==
                Loc::text("java.progress.extracting").arg(entry.version))
                extractingFractions.append(installer.status().fraction);
        });
        // Checked at the moment started is sent: the id and label are already set. The install
        // made from inside this handler is refused because a job is running.
        connect(&installer, &JavaInstaller::started, this, [&] {
            QCOMPARE(installer.runtimeId(), entry.id);
            QCOMPARE(installer.status().label, labelOf(entry));
            // Ignored while busy.
            installer.install(makeEntry("other", "zip", m_server.url("/other.zip")));
        });
        run(installer, entry, outcome);

        const QString javaPath = runtimeDir(entry.id) + "/jdk-17.0.1+12/bin/java";
        expectInstalled(outcome, entry, javaPath, 190000000);
        // One request in all: the refused "other" entry fetched nothing.
        QCOMPARE(m_server.requestCount(), 1);
        // A tar.gz job goes through download, extraction and verification, in this order.
        QCOMPARE(stages, (QStringList{Loc::text("java.progress.downloadingBuild").arg("17.0.1"),
                                      Loc::text("java.progress.extracting").arg("17.0.1"),
                                      Loc::text("java.progress.verifying")}));
        QVERIFY(!extractingFractions.isEmpty());
        // Every extraction update has fraction -1, the value
        // sizesPastSixtyFourBitsLeaveNoByteTotal also accepts as "no fraction".
        for (const double fraction : std::as_const(extractingFractions))
            QCOMPARE(fraction, -1.0);
        // The archive names uid 4321 as owner, yet the extracted java belongs to the user running
        // the installer.
        QCOMPARE(QFileInfo(javaPath).ownerId(), uint(geteuid()));
        QCOMPARE(readFile(runtimeDir(entry.id) + "/jdk-17.0.1+12/lib/modules").size(), 4096);
    }

    void installsZipArchive()
    {
        const QByteArray archive = zipWithJava("jdk-21.0.2+13", 21);
        m_server.route("/temurin/OpenJDK21U-jdk_x64.zip", TestReply::ok(archive));
        const JavaRuntimeEntry entry =
            makeEntry("temurin-jdk-21.0.2_13-x64", "zip",
                      m_server.url("/temurin/OpenJDK21U-jdk_x64.zip"), QString(), 0, 21);

        JavaInstaller installer;
        Outcome outcome(installer);
        run(installer, entry, outcome);

        const QString top = runtimeDir(entry.id) + "/jdk-21.0.2+13";
        // No size in the catalog: the record says 0.
        expectInstalled(outcome, entry, top + "/bin/java", 0);
        // 0600 stays owner read and write only. Qt reports the same bits again as User flags
        // because the test's user owns the file.
        QCOMPARE(QFile::permissions(top + "/lib/private") & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser);
        // Of the stored 0666, group and others keep read only.
        QCOMPARE(QFile::permissions(top + "/lib/loose") & 0x0077,
                 QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // exists() follows links, and /etc/hostname may exist, so isSymLink is what shows the
        // outward link was not made at all.
        QVERIFY(!QFileInfo(top + "/lib/outside").exists());
        QVERIFY(!QFileInfo(top + "/lib/outside").isSymLink());
    }

    void wrongChecksumFailsAndRemovesEarlierInstall()
    {
        // The first install uses lower-case hex and succeeds, so the checksum compare does not
        // depend on letter case.
        const QByteArray archive = zipWithJava("jdk", 17);
        m_server.route("/jdk.zip", TestReply::ok(archive));
        JavaRuntimeEntry entry = makeEntry("jdk-17", "zip", m_server.url("/jdk.zip"),
                                           hex(archive, QCryptographicHash::Sha256));
        {
            JavaInstaller installer;
            Outcome outcome(installer);
            run(installer, entry, outcome);
            QCOMPARE(outcome.finished.size(), 1);
        }
        // Same id, wrong checksum: the failed second job must also remove the runtime the first
        // job installed.
        entry.checksum = hex("something else", QCryptographicHash::Sha256);
        JavaInstaller installer;
        Outcome outcome(installer);
        run(installer, entry, outcome);
        QCOMPARE(outcome.started.size(), 1);
        QCOMPARE(outcome.failed.size(), 1);
        QCOMPARE(outcome.failed.first().at(0).toString(), labelOf(entry));
        QCOMPARE(outcome.failure(), Loc::text("java.error.archiveChecksum"));
        expectGone(entry.id);
        QVERIFY(downloadDirIsEmpty());
    }

    void refusesUnsafeArchives_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("member");
        QTest::newRow("zip climbing out") << "zip"
                                          << "../evil";
        // A member that, once resolved, names the runtime folder itself is refused like one that
        // climbs out.
        QTest::newRow("zip naming the runtime folder") << "zip"
                                                       << "jdk/..";
        QTest::newRow("tar absolute member") << "tar.gz"
                                             << "/jdk/bin/java";
        QTest::newRow("tar climbing member") << "tar.gz"
                                             << "../jdk/bin/java";
    }

    void refusesUnsafeArchives()
    {
        QFETCH(QString, archive);
        QFETCH(QString, member);
        QByteArray bytes;
        if (archive == "zip") {
            ZipWriter zip;
            zip.addFile("jdk/bin/java", javaScript(17), 0755);
            zip.addFile(member.toUtf8(), "evil");
            bytes = zip.toByteArray();
        } else {
            makeTree("jdk", 17);
            // The member names are rewritten while the archive is made.
            const QString prefix = member.section("jdk", 0, 0);
            bytes = tarGz({"-P", "--transform", "s,^," + prefix + ","}, "jdk/bin/java");
        }
        m_server.route("/archive", TestReply::ok(bytes));
        const JavaRuntimeEntry entry = makeEntry("unsafe", archive, m_server.url("/archive"));

        JavaInstaller installer;
        Outcome outcome(installer);
        run(installer, entry, outcome);
        // The message quotes the member name as the archive stores it.
        QCOMPARE(outcome.failure(), Loc::text("java.error.archiveBadPath").arg(member));
        expectGone(entry.id);
        // Neither row's file may have reached disk anywhere outside the runtime folder, the
        // absolute /jdk path included.
        QVERIFY(!QFileInfo::exists(LauncherPaths::javaDir() + "/evil"));
        QVERIFY(!QFileInfo::exists(LauncherPaths::javaDir() + "/jdk"));
        QVERIFY(!QFileInfo::exists("/jdk/bin/java"));
        QVERIFY(downloadDirIsEmpty());
    }

    void zipBombIsRefusedBeforeExtraction()
    {
        const QString bombPath = m_home->path() + "/bomb.zip";
        // A small zip whose modules entry unpacks to 16 MiB, next to a working java.
        QVERIFY(TestHelpers::writeZipBomb(bombPath, "jdk/lib/modules", 16 * 1024 * 1024,
                                          {{"jdk/bin/java", javaScript(17)}}));
        m_server.route("/bomb.zip", TestReply::ok(readFile(bombPath)));
        const JavaRuntimeEntry entry = makeEntry("bomb", "zip", m_server.url("/bomb.zip"));
        // Leaves 8 MiB free, less than the 16 MiB the entry would take, so the space check must
        // refuse before anything is unpacked.
        const TestHelpers::ScopedFreeSpace space(8 * 1024 * 1024);

        JavaInstaller installer;
        Outcome outcome(installer);
        run(installer, entry, outcome);
        QCOMPARE(outcome.failure(),
                 Loc::text("storage.error.notEnoughSpaceToExtract")
                     .arg(native(LauncherPaths::javaDownloadDir() + "/bomb.zip"), "80"));
        expectGone(entry.id);
    }

    void archiveNameFallsBackToId_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fileName");
        // A path ending in a usable file name keeps it.
        QTest::newRow("plain name") << "/dl/OpenJDK.zip"
                                    << "OpenJDK.zip";
        // No last segment, and in the next row only a parent reference: both fall back to
        // "<id>.archive", here "odd-id.archive".
        QTest::newRow("folder") << "/dl/"
                                << "odd-id.archive";
        QTest::newRow("encoded parent") << "/dl/%2e%2e"
                                        << "odd-id.archive";
        // An encoded separator still separates: the name never carries one.
        QTest::newRow("encoded separator") << "/dl/a%2Fb.zip"
                                           << "b.zip";
    }

    void archiveNameFallsBackToId()
    {
        QFETCH(QString, path);
        QFETCH(QString, fileName);
        // Not a zip: reading it fails, and the message names where it was saved.
        m_server.routePrefix("/", TestReply::ok("not a zip archive"));
        const JavaRuntimeEntry entry =
            makeEntry("odd-id", "zip", QUrl(m_server.origin() + path, QUrl::TolerantMode));
        JavaInstaller installer;
        Outcome outcome(installer);
        run(installer, entry, outcome);
        QCOMPARE(outcome.failure(),
                 Loc::text("java.error.archiveReadFailed")
                     .arg(native(LauncherPaths::javaDownloadDir() + "/" + fileName)));
        // The unreadable download is removed, not kept for a later attempt.
        QVERIFY(downloadDirIsEmpty());
    }

    void refusesUnusableEntries()
    {
        JavaInstaller installer;
        Outcome outcome(installer);
        const QUrl url = m_server.url("/x.tar.gz");

        // Empty id, major 0 and empty URL are each refused the same way, with no job started.
        JavaRuntimeEntry noId = makeEntry("", "tar.gz", url);
        JavaRuntimeEntry noMajor = makeEntry("jdk", "tar.gz", url, {}, 0, 0);
        JavaRuntimeEntry noUrl = makeEntry("jdk", "tar.gz", QUrl());
        for (const JavaRuntimeEntry& entry : {noId, noMajor, noUrl}) {
            installer.install(entry);
            // With no job started, the first argument is the bare version, not labelOf.
            QCOMPARE(outcome.failed.last().at(0).toString(), entry.version);
            QCOMPARE(outcome.failure(), Loc::text("java.error.buildUnavailable"));
        }
        // An id made only of dots cannot name a runtime folder.
        installer.install(makeEntry("...", "tar.gz", url));
        QCOMPARE(outcome.failure(), Loc::text("java.error.invalidBuildId"));
        QCOMPARE(outcome.started.size(), 0);
        QVERIFY(!installer.isBusy());

        // The archive kind is exact.
        const JavaRuntimeEntry upper = makeEntry("jdk", "TAR.GZ", url);
        installer.install(upper);
        QCOMPARE(outcome.started.size(), 1);
        QCOMPARE(outcome.failure(), Loc::text("java.error.unknownArchiveFormat").arg("TAR.GZ"));
        expectGone("jdk");
        QCOMPARE(m_server.requestCount(), 0);

        // A data folder that cannot be made.
        QVERIFY(QDir(m_home->dataDir()).removeRecursively());
        QVERIFY(writeFile(m_home->dataDir(), "a file where the folder belongs"));
        installer.install(makeEntry("jdk", "tar.gz", url));
        QCOMPARE(outcome.failed.last().at(0).toString(), QStringLiteral("17.0.1"));
        // The message begins with the fixed text and adds a reason after it. Only the prefix is
        // compared.
        QVERIFY(outcome.failure().startsWith(
            Loc::text("java.error.launcherDirUnavailable").arg(QString())));
        // Still one start: refused before starting, like the checks at the top.
        QCOMPARE(outcome.started.size(), 1);
    }

    void refusesJavaThatDoesNotRun_data()
    {
        QTest::addColumn<QByteArray>("java");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("reason");
        // The system refuses to run the header, and the message names the processor.
        QTest::newRow("built for another processor")
            << armExecutable() << QByteArray("java.error.runtimeDoesNotRun") << "Exec format error";
        // Runs, then exits 1. Its stderr line is the reason that must be passed on.
        QTest::newRow("failing") << QByteArray("#!/bin/sh\necho 'needs a newer libc' >&2\nexit 1\n")
                                 << QByteArray("java.error.runtimeFails") << "needs a newer libc";
        // Runs and answers, but with major 11 where the catalog says 17.
        QTest::newRow("another major")
            << javaScript(11) << QByteArray("java.error.runtimeOtherMajor") << "11";
        // Its first start from a cold disk takes longer than a probe of a known Java may.
        QTest::newRow("a Java slow to answer installed")
            << javaScript(17).replace("\necho", "\nsleep 6\necho") << QByteArray() << QString();
        // Never answers. Its background sleep writes its pid into the home, so the test can check
        // that the child ended along with the java that was given up on.
        QTest::newRow("a Java that never answers, with a child of its own")
            << QByteArray("#!/bin/sh\nsleep 600 &\necho $! >\"$HOLLOWMERE_HOME/child\"\nwait\n")
            << QByteArray("java.error.runtimeNoAnswer") << "did not answer within 2 s";
    }

    // A java that cannot run here, or names another major than the catalog's, is not
    // recorded: what was unpacked goes, and the reason is told. Only the system's refusal
    // of a program built for another processor names the processor.
    void refusesJavaThatDoesNotRun()
    {
        QFETCH(QByteArray, java);
        QFETCH(QByteArray, key);
        QFETCH(QString, reason);
        // A 2 s probe time-out only for the row that never answers, so that row ends quickly;
        // every other row gets 0.
        JavaLocator::setFirstRunTimeoutForTesting(key == "java.error.runtimeNoAnswer" ? 2000 : 0);
        ZipWriter zip;
        zip.addFile("jdk/bin/java", java, 0755);
        m_server.route("/jdk.zip", TestReply::ok(zip.toByteArray()));
        const JavaRuntimeEntry entry = makeEntry("jdk-17", "zip", m_server.url("/jdk.zip"));
        JavaInstaller installer;
        Outcome outcome(installer);
        run(installer, entry, outcome);
        // Reset before the checks, because a failing check returns early and would leave the short
        // time-out set for the next rows.
        JavaLocator::setFirstRunTimeoutForTesting(0);
        QCOMPARE(outcome.finished.size(), key.isEmpty() ? 1 : 0);
        if (key.isEmpty())
            return;
        // The text up to its %2, with the version put in, must start the message, and the row's
        // reason must appear in it.
        QVERIFY2(outcome.failure().startsWith(
                     Loc::text(key.constData()).section("%2", 0, 0).arg("17.0.1")) &&
                     outcome.failure().contains(reason),
                 qPrintable(outcome.failure()));
        // Only the "does not run" message names this machine's processor.
        QCOMPARE(outcome.failure().contains(QSysInfo::currentCpuArchitecture()),
                 key == "java.error.runtimeDoesNotRun");
        expectGone(entry.id);
        QVERIFY(downloadDirIsEmpty());
        // What a Java given up on started ends with it: gone, or ended and not reaped yet.
        if (key == "java.error.runtimeNoAnswer") {
            const QString child = readFile(m_home->path() + "/child").trimmed();
            QVERIFY(!child.isEmpty());
            // /proc/<pid>/cmdline reads empty both for a process that is gone and for one ended
            // but not reaped, the two outcomes the comment above allows.
            QTRY_VERIFY(readFile("/proc/" + child + "/cmdline").isEmpty());
        }
    }

    void progressIsCoalesced()
    {
        const QByteArray archive = zipWithJava("jdk", 17, 100);
        // Sent in 256-byte pieces, so the download takes many reads. The catalog gives the size,
        // so fractions can be computed.
        m_server.route("/slow.zip", TestReply::ok(archive).slow(256, 15));
        const JavaRuntimeEntry entry =
            makeEntry("slow", "zip", m_server.url("/slow.zip"), {}, archive.size());

        JavaInstaller installer;
        Outcome outcome(installer);
        int notifications = 0;
        QList<double> fractions;
        connect(&installer, &JavaInstaller::progressChanged, this, [&] {
            if (installer.status().stage ==
                Loc::text("java.progress.downloadingBuild").arg("17.0.1")) {
                ++notifications;
                fractions.append(installer.status().fraction);
            }
        });
        QElapsedTimer clock;
        clock.start();
        run(installer, entry, outcome);
        QCOMPARE(outcome.finished.size(), 1);
        // The number of pieces, rounded up: a 5,000-byte archive gives (5000 + 255) / 256 = 20.
        const qint64 chunks = (archive.size() + 255) / 256;
        QVERIFY2(chunks > 20, "the download should arrive in many pieces");
        // One notification for the stage, then at most one per 100 ms.
        QVERIFY2(notifications <= 2 + clock.elapsed() / 100,
                 qPrintable(QString::number(notifications)));
        QVERIFY(notifications < chunks / 2);
        bool partial = false;
        for (const double fraction : std::as_const(fractions)) {
            QVERIFY(fraction <= 1.0);
            // At least one notice must fall strictly between 0 and 1, so progress really moved
            // during the download.
            partial = partial || (fraction > 0 && fraction < 1);
        }
        QVERIFY(partial);
    }

    void cancelDuringSlowDownload()
    {
        const QByteArray archive = zipWithJava("jdk", 17, 300);
        m_server.route("/slow.zip", TestReply::ok(archive).slow(512, 20));
        const JavaRuntimeEntry entry =
            makeEntry("slow", "zip", m_server.url("/slow.zip"), {}, archive.size());
        JavaInstaller installer;
        Outcome outcome(installer);
        // Cancels on the first notice with bytes received. Later notices may call cancel again,
        // and one end must still be all that follows.
        connect(&installer, &JavaInstaller::progressChanged, this, [&] {
            if (installer.status().bytesDone > 0)
                installer.cancel();
        });
        run(installer, entry, outcome);
        QCOMPARE(outcome.canceled.size(), 1);
        QCOMPARE(outcome.canceled.first().at(0).toString(), labelOf(entry));
        QCOMPARE(outcome.ends(), 1);
        expectGone(entry.id);
        // The partial download is discarded with its save-file.
        QVERIFY(downloadDirIsEmpty());
        // The server sees its connection closed, so the download stopped and was not just ignored.
        QTRY_COMPARE(m_server.inFlight(), 0);
        // A short wait shows no late second end arrives.
        QTest::qWait(100);
        QCOMPARE(outcome.ends(), 1);
    }

    // The job's own caller hears its end after the notice; a caller refused because another
    // job runs hears so at once, and nobody else does.
    void callersHearTheirOwnJobsEnd()
    {
        const QByteArray archive = zipWithJava("jdk", 17);
        // Delayed, so the second install is made while the first job is surely still running.
        m_server.route("/java.zip", TestReply::ok(archive).delayed(200));
        const JavaRuntimeEntry entry = makeEntry("own", "zip", m_server.url("/java.zip"));
        JavaInstaller installer;
        Outcome outcome(installer);
        QStringList heard;
        const auto caller = [&](const QString& name) {
            // Records name:kind:message:result together with how many signals had ended the job at
            // the moment the callback ran.
            return [&heard, &outcome, name](const JobOutcome& end) {
                heard.append(QStringList{name, QString::number(end.kind), end.message, end.result,
                                         QString::number(outcome.ends())}
                                 .join(QLatin1Char(':')));
            };
        };
        installer.install(entry, caller("own"));
        installer.install(makeEntry("other", "zip", m_server.url("/other.zip")), caller("other"));
        const QString busy = Loc::text("java.error.installBusy").arg(labelOf(entry));
        // The refused caller hears at once, while the call is still running: kind 1, the busy
        // text, no result, and no job ended yet.
        QCOMPARE(heard, QStringList({"other:1:" + busy + "::0"}));
        QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 2, 15000);
        QCOMPARE(outcome.failure(), QString());
        // Kind 0, no message, the java path as result, and the finished signal already counted:
        // the notice comes before the caller's callback.
        QCOMPARE(heard.last(), "own:0::" + runtimeDir(entry.id) + "/jdk/bin/java:1");
        QCOMPARE(outcome.started.size(), 1);
    }

    void destroyedDuringJobReportsNothing()
    {
        m_server.route("/slow.zip", TestReply::ok(zipWithJava("jdk", 17, 300)).slow(512, 20));
        auto installer = std::make_unique<JavaInstaller>();
        Outcome outcome(*installer);
        installer->install(makeEntry("gone", "zip", m_server.url("/slow.zip")));
        // Waits until bytes have arrived, so the installer is destroyed in the middle of a
        // download.
        QTRY_VERIFY(installer->status().bytesDone > 0);
        installer.reset();
        QTest::qWait(100);
        // After destruction, no ending signal reaches the spies.
        QCOMPARE(outcome.ends(), 0);
        // Nothing half-written is left behind in the download folder.
        QVERIFY(downloadDirIsEmpty());
    }

    void cancelDuringZipExtraction()
    {
        const QByteArray archive = zipWithJava("jdk", 17, 300);
        m_server.route("/big.zip", TestReply::ok(archive));
        const JavaRuntimeEntry entry = makeEntry("big", "zip", m_server.url("/big.zip"));
        JavaInstaller installer;
        Outcome outcome(installer);
        connect(&installer, &JavaInstaller::progressChanged, this, [&] {
            if (installer.status().stage == Loc::text("java.progress.extracting").arg("17.0.1"))
                QTimer::singleShot(0, &installer, &JavaInstaller::cancel);
        });
        run(installer, entry, outcome);
        QCOMPARE(outcome.canceled.size(), 1);
        expectGone(entry.id);
        // A complete download stays for a later attempt.
        QCOMPARE(readFile(LauncherPaths::javaDownloadDir() + "/big.zip"), archive);
    }

    void cancelDuringTarExtraction()
    {
        makeTree("jdk", 17);
        const QByteArray archive = tarGz({}, "jdk");
        m_server.route("/jdk.tar.gz", TestReply::ok(archive));
        // A tar that lists at once but takes its time to extract.
        const QString fakeBin = work("fakebin");
        // The fake tar sleeps 30 s when its first argument starts with -x and passes any other
        // call to the real tar, so listing is quick and extraction hangs.
        QVERIFY(writeFile(fakeBin + "/tar",
                          "#!/bin/sh\ncase \"$1\" in -x*) exec /bin/sleep 30;; esac\nexec " +
                              m_tar.toLocal8Bit() + " \"$@\"\n",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | kExecuteBits));
        // Put in front of PATH, so the installer finds the fake tar before the real one.
        qputenv("PATH", fakeBin.toLocal8Bit() + ':' + m_path);

        const JavaRuntimeEntry entry = makeEntry("tarred", "tar.gz", m_server.url("/jdk.tar.gz"));
        JavaInstaller installer;
        Outcome outcome(installer);
        bool scheduled = false;
        connect(&installer, &JavaInstaller::progressChanged, this, [&] {
            // Scheduled only once, and 500 ms later, so the cancel lands while the slow extraction
            // is running.
            if (!scheduled &&
                installer.status().stage == Loc::text("java.progress.extracting").arg("17.0.1")) {
                scheduled = true;
                QTimer::singleShot(500, &installer, &JavaInstaller::cancel);
            }
        });
        QElapsedTimer clock;
        clock.start();
        run(installer, entry, outcome);
        // Well under the fake tar's 30 s, so cancel ended the sleeping tar instead of waiting for
        // it.
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(outcome.failure(), QString());
        QCOMPARE(outcome.canceled.size(), 1);
        QCOMPARE(outcome.ends(), 1);
        expectGone(entry.id);
        QCOMPARE(readFile(LauncherPaths::javaDownloadDir() + "/jdk.tar.gz"), archive);
    }

    void tarMissingFromSearchPath()
    {
        makeTree("jdk", 17);
        m_server.route("/jdk.tar.gz", TestReply::ok(tarGz({}, "jdk")));
        QVERIFY(QDir().mkpath(work("empty")));
        // PATH holds only an empty folder, so no tar can be found.
        qputenv("PATH", work("empty").toLocal8Bit());
        const JavaRuntimeEntry entry = makeEntry("tarless", "tar.gz", m_server.url("/jdk.tar.gz"));
        JavaInstaller installer;
        Outcome outcome(installer);
        run(installer, entry, outcome);
        QVERIFY2(outcome.failure().startsWith(Loc::text("java.error.extractFailed").arg(QString())),
                 qPrintable(outcome.failure()));
        // The reason after the fixed text must not be empty.
        QVERIFY(outcome.failure().size() > Loc::text("java.error.extractFailed").arg("").size());
        expectGone(entry.id);
        QVERIFY(downloadDirIsEmpty());
    }

    void installsFileManifest()
    {
        const QByteArray java = javaScript(17);
        const QByteArray library = QByteArray(3000, 'l');
        const QByteArray license = "license text";
        const QByteArray release = "JAVA_VERSION=\"17\"";
        m_server.route("/files/java", TestReply::ok(java));
        m_server.route("/files/libjli.so", TestReply::ok(library));
        m_server.route("/files/LICENSE", TestReply::ok(license));
        m_server.route("/files/release", TestReply::ok(release));
        // Folders, executable and plain files, a relative link, a file without a hash, and an item
        // of type "socket" that must be skipped.
        const QByteArray document = manifest(QJsonObject{
            {"bin", directoryItem()},
            {"bin/java", fileItem(m_server.url("/files/java").toString(), java, true)},
            {"lib/libjli.so", fileItem(m_server.url("/files/libjli.so").toString(), library)},
            {"lib/server", directoryItem()},
            {"legal/java.base/LICENSE",
             fileItem(m_server.url("/files/LICENSE").toString(), license)},
            {"legal/java.desktop/LICENSE", linkItem("../java.base/LICENSE")},
            {"release", fileItem(m_server.url("/files/release").toString(), release, false, false)},
            {"ignored", QJsonObject{{"type", "socket"}}},
        });
        m_server.route("/manifest.json", TestReply::json(document));
        const JavaRuntimeEntry entry =
            makeEntry("mojang-java-runtime-gamma", "mojang", m_server.url("/manifest.json"),
                      hex(document, QCryptographicHash::Sha1));

        JavaInstaller installer;
        Outcome outcome(installer);
        QStringList stages;
        connect(&installer, &JavaInstaller::progressChanged, this, [&] {
            if (!installer.status().stage.isEmpty() && !stages.contains(installer.status().stage))
                stages.append(installer.status().stage);
        });
        run(installer, entry, outcome);

        const QString root = runtimeDir(entry.id);
        // Only file sizes count; folders and links add nothing.
        const qint64 declared = java.size() + library.size() + license.size() + release.size();
        expectInstalled(outcome, entry, root + "/bin/java", declared);
        // A manifest job lists files and then downloads them. No extraction stage comes between.
        QCOMPARE(stages, (QStringList{Loc::text("java.progress.fileList").arg("17.0.1"),
                                      Loc::text("java.progress.downloadingBuild").arg("17.0.1"),
                                      Loc::text("java.progress.verifying")}));
        QCOMPARE(readFile(root + "/lib/libjli.so"), library);
        // Not marked executable in the manifest, so it gets no execute bit.
        QCOMPARE(QFile::permissions(root + "/lib/libjli.so") & kExecuteBits,
                 QFileDevice::Permissions());
        QVERIFY(QFileInfo(root + "/lib/server").isDir());
        // The link keeps its relative text, and reading through it gives the LICENSE file it
        // points to.
        QCOMPARE(linkText(root + "/legal/java.desktop/LICENSE"),
                 QStringLiteral("../java.base/LICENSE"));
        QCOMPARE(readFile(root + "/legal/java.desktop/LICENSE"), license);
        QVERIFY(!QFileInfo::exists(root + "/ignored"));
        // Five requests: the manifest and its four files. The link and the socket fetch nothing.
        QCOMPARE(m_server.requestCount(), 5);
    }

    // A runtime removed by the player and installed again by the same installer gets
    // every folder its files need, also those no manifest entry names.
    void reinstallsRemovedFileManifest()
    {
        const QByteArray java = javaScript(17);
        const QByteArray library = QByteArray(3000, 'l');
        m_server.route("/files/java", TestReply::ok(java));
        m_server.route("/files/libjli.so", TestReply::ok(library));
        m_server.route(
            "/manifest.json",
            TestReply::json(manifest(QJsonObject{
                {"bin/java", fileItem(m_server.url("/files/java").toString(), java, true)},
                {"lib/libjli.so", fileItem(m_server.url("/files/libjli.so").toString(), library)},
            })));
        const JavaRuntimeEntry entry =
            makeEntry("mojang-java-runtime-delta", "mojang", m_server.url("/manifest.json"));
        JavaInstaller installer;
        const QString root = runtimeDir(entry.id);
        // The same installer twice. The second round runs after remove, so no folder from the
        // first round is left to rely on.
        for (int round = 0; round < 2; ++round) {
            Outcome outcome(installer);
            run(installer, entry, outcome);
            expectInstalled(outcome, entry, root + "/bin/java", java.size() + library.size());
            QCOMPARE(readFile(root + "/lib/libjli.so"), library);
            QVERIFY(JavaRuntimeStore::remove(entry.id));
            expectGone(entry.id);
        }
    }

    // Sizes a file list gives may sum past 64 bits: the bytes then have no total, and the
    // progress goes by the files done instead of by a wrapped sum.
    void sizesPastSixtyFourBitsLeaveNoByteTotal()
    {
        // Serves "abc" with its real hash but declares another size. The 300 ms delay makes room
        // for progress notices during the download.
        const auto sized = [this](const char* name, qint64 size) {
            const QString path = QStringLiteral("/files/") + QLatin1String(name);
            m_server.route(path, TestReply::ok("abc").delayed(300));
            QJsonObject item = fileItem(m_server.url(path).toString(), "abc");
            QJsonObject downloads = item.value("downloads").toObject();
            QJsonObject raw = downloads.value("raw").toObject();
            raw.insert("size", size);
            downloads.insert("raw", raw);
            item.insert("downloads", downloads);
            return item;
        };
        // Two files of the largest qint64 size: their sum would wrap past 64 bits.
        const qint64 huge = std::numeric_limits<qint64>::max();
        const QByteArray document = manifest(QJsonObject{{"bin/java", sized("java", huge)},
                                                         {"lib/big", sized("big", huge)},
                                                         {"lib/small", sized("small", 3)}});
        m_server.route("/manifest.json", TestReply::json(document));
        const JavaRuntimeEntry entry = makeEntry("huge", "mojang", m_server.url("/manifest.json"),
                                                 hex(document, QCryptographicHash::Sha1));

        JavaInstaller installer;
        Outcome outcome(installer);
        QList<InstallerStatus> seen;
        connect(&installer, &JavaInstaller::progressChanged, this,
                [&] { seen.append(installer.status()); });
        run(installer, entry, outcome);
        QVERIFY(!seen.isEmpty());
        for (const InstallerStatus& status : std::as_const(seen)) {
            // With no total, bytesTotal stays 0 and every fraction is either -1 or within 0 to 1.
            QCOMPARE(status.bytesTotal, 0);
            QVERIFY(status.fraction == -1.0 || (status.fraction >= 0 && status.fraction <= 1));
        }
    }

    void linksOnlyManifestNeedsNoDownload()
    {
        // Only folders and links: nothing to download, the links are made at once.
        const QByteArray document = manifest(QJsonObject{
            {"bin", directoryItem()},
            {"bin/java", linkItem("java-real")},
        });
        m_server.route("/manifest.json", TestReply::json(document));
        const JavaRuntimeEntry entry =
            makeEntry("links-only", "mojang", m_server.url("/manifest.json"));
        JavaInstaller installer;
        Outcome outcome(installer);
        run(installer, entry, outcome);
        // The link leads nowhere, so no java is found.
        QCOMPARE(outcome.failure(), Loc::text("java.error.noExecutable"));
        // Only the manifest was fetched.
        QCOMPARE(m_server.requestCount(), 1);
        expectGone(entry.id);
    }

    void refusesUnsafeManifests_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<QString>("messageKey");
        QTest::addColumn<bool>("downloadsFirst");
        // Link targets that climb out or are absolute are refused, and so are item paths that
        // climb.
        QTest::newRow("escaping link")
            << "legal/x" << linkItem("../../../outside") << "java.error.manifestBadPath" << false;
        QTest::newRow("absolute link")
            << "legal/x" << linkItem("/etc/passwd") << "java.error.manifestBadPath" << false;
        QTest::newRow("climbing directory")
            << "../escape" << directoryItem() << "java.error.manifestBadPath" << false;
        QTest::newRow("climbing file")
            << "bin/../../evil" << fileItem("https://127.0.0.1:1/evil", "evil")
            << "java.error.manifestBadPath" << false;
        // A plain http URL is refused for being insecure, before any connection to it is tried.
        QTest::newRow("plain http file")
            << "lib/plain" << fileItem("http://127.0.0.1:1/plain", "plain")
            << "java.error.manifestInsecureUrl" << false;
        // "up" leads back to the runtime folder, so "up/x" -> ".." leaves it on the disk.
        QTest::newRow("link through a link")
            << "up/x" << linkItem("..") << "java.error.manifestBadPath" << true;
    }

    void refusesUnsafeManifests()
    {
        QFETCH(QString, key);
        QFETCH(QJsonObject, item);
        QFETCH(QString, messageKey);
        QFETCH(bool, downloadsFirst);
        const QByteArray java = javaScript(17);
        m_server.route("/files/java", TestReply::ok(java));
        // Every row gets the "up" -> "." link, which the last row goes through.
        QJsonObject files{
            {"bin/java", fileItem(m_server.url("/files/java").toString(), java, true)},
            {"up", linkItem(".")},
        };
        files.insert(key, item);
        m_server.route("/manifest.json", TestReply::json(manifest(files)));
        const JavaRuntimeEntry entry =
            makeEntry("unsafe", "mojang", m_server.url("/manifest.json"));

        JavaInstaller installer;
        Outcome outcome(installer);
        run(installer, entry, outcome);
        // The message names the offending manifest key.
        QCOMPARE(outcome.failure(), Loc::text(messageKey.toLatin1().constData()).arg(key));
        QCOMPARE(m_server.requestCount("/files/java"), downloadsFirst ? 1 : 0);
        expectGone(entry.id);
        QVERIFY(!QFileInfo::exists(LauncherPaths::javaDir() + "/escape"));
        QVERIFY(!QFileInfo::exists(LauncherPaths::javaDir() + "/evil"));
    }

    void refusesUnusableManifests_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("wrongChecksum");
        QTest::addColumn<QString>("messageKey");
        QTest::newRow("not json") << QByteArray("<html>") << false
                                  << "java.error.manifestUnparsable";
        // Valid JSON with an empty file map is as unusable as a document that is not JSON.
        QTest::newRow("no files") << QByteArray(R"({"files":{}})") << false
                                  << "java.error.manifestUnparsable";
        QTest::newRow("checksum differs") << QByteArray(R"({"files":{"bin":{"type":"directory"}}})")
                                          << true << "java.error.manifestChecksum";
    }

    void refusesUnusableManifests()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, wrongChecksum);
        QFETCH(QString, messageKey);
        m_server.route("/manifest.json", TestReply::json(document));
        const JavaRuntimeEntry entry = makeEntry(
            "bad", "mojang", m_server.url("/manifest.json"),
            wrongChecksum ? hex("another document", QCryptographicHash::Sha1) : QString());
        JavaInstaller installer;
        Outcome outcome(installer);
        run(installer, entry, outcome);
        QCOMPARE(outcome.failure(), Loc::text(messageKey.toLatin1().constData()));
        expectGone(entry.id);
    }

    void retriesFiles_data()
    {
        // 0 stands for a reply that stalls until the transfer time-out.
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("corrupt");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("installs");
        QTest::newRow("503, 503, 200") << QList<int>{503, 503, 200} << false << 3 << true;
        QTest::newRow("503 three times") << QList<int>{503, 503, 503} << false << 3 << false;
        QTest::newRow("time-out, then 200") << QList<int>{0, 200} << false << 2 << true;
        QTest::newRow("404 at once") << QList<int>{404, 200} << false << 1 << false;
        QTest::newRow("corrupt three times") << QList<int>{200} << true << 3 << false;
    }

    void retriesFiles()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(bool, corrupt);
        QFETCH(int, requests);
        QFETCH(bool, installs);
        // 400 ms, so the stalled reply in the time-out row ends quickly.
        HttpRequest::setTransferTimeoutForTesting(400);
        const QByteArray java = javaScript(17);
        QList<TestReply> script;
        // One scripted reply per request, in order. A 0 becomes a reply that stalls after 10
        // bytes.
        for (const int status : std::as_const(statuses))
            script.append(status == 200 ? TestReply::ok(corrupt ? "tampered" : java)
                          : status == 0 ? TestReply::ok(java).stalledAfter(10)
                                        : TestReply::status(status));
        m_server.route("/files/java", script);
        m_server.route(
            "/manifest.json",
            TestReply::json(manifest(QJsonObject{
                {"bin/java", fileItem(m_server.url("/files/java").toString(), java, true)},
            })));
        const JavaRuntimeEntry entry =
            makeEntry("retried", "mojang", m_server.url("/manifest.json"));
        JavaInstaller installer;
        Outcome outcome(installer);
        run(installer, entry, outcome);
        // Two retries at most, so three requests in all. 404 is given up on at once, and a bad
        // checksum is retried like a failed transfer.
        QCOMPARE(m_server.requestCount("/files/java"), requests);
        if (installs) {
            expectInstalled(outcome, entry, runtimeDir(entry.id) + "/bin/java", java.size());
            return;
        }
        const QString failure = Loc::text("common.error.downloadFailed");
        // The checksum failure gives its exact reason. Other failures are compared by their prefix
        // only, since the transfer's own reason text varies.
        if (corrupt)
            QCOMPARE(outcome.failure(),
                     failure.arg("bin/java", Loc::text("common.error.checksumMismatch")));
        else
            QVERIFY2(outcome.failure().startsWith(failure.arg("bin/java", QString())),
                     qPrintable(outcome.failure()));
        expectGone(entry.id);
    }

    void downloadsAtMostFourFilesAtOnce()
    {
        QJsonObject files;
        qint64 declared = 0;
        for (int i = 0; i < 8; ++i) {
            const QByteArray content = i == 0 ? javaScript(17) : QByteArray(1000 + i, 'x');
            const QString path = QStringLiteral("/files/%1").arg(i);
            // Each file is held 200 ms, so downloads overlap and the concurrency limit can be
            // measured.
            m_server.route(path, TestReply::ok(content).delayed(200));
            files.insert(i == 0 ? QStringLiteral("bin/java") : QStringLiteral("lib/f%1").arg(i),
                         fileItem(m_server.url(path).toString(), content, i == 0));
            declared += content.size();
        }
        m_server.route("/manifest.json", TestReply::json(manifest(files)));
        const JavaRuntimeEntry entry =
            makeEntry("parallel", "mojang", m_server.url("/manifest.json"));
        JavaInstaller installer;
        Outcome outcome(installer);
        run(installer, entry, outcome);
        expectInstalled(outcome, entry, runtimeDir(entry.id) + "/bin/java", declared);
        // Exactly four: with eight slow files the limit is both reached and never passed.
        QCOMPARE(m_server.maxConcurrent(), 4);
        // Nine requests: the manifest and its eight files.
        QCOMPARE(m_server.requestCount(), 9);
    }

    void failedJobStopsItsDownloads()
    {
        const QByteArray java = javaScript(17);
        // java fails with 404 after 200 ms, while the three other files stall and hold their
        // connections open.
        m_server.route("/files/missing", TestReply::notFound().delayed(200));
        QJsonObject files{{"bin/java", fileItem(m_server.url("/files/missing").toString(), java)}};
        for (int i = 0; i < 3; ++i) {
            const QString path = QStringLiteral("/files/stalled%1").arg(i);
            m_server.route(path, TestReply::ok(QByteArray(4096, 's')).stalledAfter(100));
            files.insert(QStringLiteral("lib/s%1").arg(i),
                         fileItem(m_server.url(path).toString(), QByteArray(4096, 's')));
        }
        m_server.route("/manifest.json", TestReply::json(manifest(files)));
        const QByteArray archive = zipWithJava("jdk", 17);
        m_server.route("/next.zip", TestReply::ok(archive));

        JavaInstaller installer;
        Outcome outcome(installer);
        const JavaRuntimeEntry first = makeEntry("first", "mojang", m_server.url("/manifest.json"));
        const JavaRuntimeEntry next = makeEntry("next", "zip", m_server.url("/next.zip"));
        // The next job starts straight from the failure, while the stalled replies still exist.
        connect(&installer, &JavaInstaller::failed, this, [&] { installer.install(next); });
        installer.install(first);
        // Waits for the next job to finish. The first job's failure comes before it.
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finished.size(), 1, 15000);
        QCOMPARE(outcome.failed.size(), 1);
        QVERIFY(outcome.failure().startsWith(
            Loc::text("common.error.downloadFailed").arg("bin/java", QString())));
        QCOMPARE(outcome.finished.first().at(0).toString(), QStringLiteral("next"));
        // The stalled downloads were given up, not left to run into the next job.
        QTRY_COMPARE(m_server.inFlight(), 0);
        QTest::qWait(100);
        // Two ends in all: the failure and the next job's finish. The stalled replies add nothing
        // later.
        QCOMPARE(outcome.ends(), 2);
        expectGone(first.id);
        QVERIFY(JavaRuntimeStore::find(next.id));
    }

    void cancelDuringFileDownloads()
    {
        QJsonObject files;
        for (int i = 0; i < 6; ++i) {
            const QString path = QStringLiteral("/files/stalled%1").arg(i);
            // Late enough that the client reports the bytes it got.
            m_server.route(path,
                           TestReply::ok(QByteArray(4096, 's')).delayed(200).stalledAfter(100));
            files.insert(QStringLiteral("lib/s%1").arg(i),
                         fileItem(m_server.url(path).toString(), QByteArray(4096, 's')));
        }
        m_server.route("/manifest.json", TestReply::json(manifest(files)));
        const JavaRuntimeEntry entry =
            makeEntry("stalled", "mojang", m_server.url("/manifest.json"));
        JavaInstaller installer;
        Outcome outcome(installer);
        installer.install(entry);
        // Four of the six files are in flight at once, the same limit
        // downloadsAtMostFourFilesAtOnce measures.
        QTRY_COMPARE(m_server.inFlight(), 4);
        // At least 100 bytes from each of the four files in flight.
        QTRY_VERIFY2(installer.status().bytesDone >= 400,
                     qPrintable(QString::number(installer.status().bytesDone)));
        QVERIFY(installer.status().fraction > 0 && installer.status().fraction < 1);
        installer.cancel();
        QTRY_COMPARE(outcome.ends(), 1);
        QCOMPARE(outcome.canceled.size(), 1);
        QVERIFY(!installer.isBusy());
        QTRY_COMPARE(m_server.inFlight(), 0);
        // The manifest and the four begun files. The last two are never requested after the
        // cancel.
        QCOMPARE(m_server.requestCount(), 5);
        expectGone(entry.id);
    }
};

// No windows are needed, only an event loop for the network and the processes.
QTEST_GUILESS_MAIN(TestJavaInstaller)
#include "tst_javainstaller.moc"
