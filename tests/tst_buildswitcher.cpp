/*
 * Drives BuildSwitcher, which moves a game folder between builds: it archives the build that is
 * leaving into build storage, clears it, restores the target's archive or applies a pack, and
 * keeps an index.json record so an interrupted switch can be warned about and resumed by the next
 * switcher. Most slots start an operation through await, which spins the event loop until finished
 * or failed, and then compare fingerprints of the folder, the archives and the index. Each slot
 * gets a fresh TempHome from init holding the shared entries, and cleanup removes it with
 * SystemPath and clears the static space probe. Killing mid-stage and running as another user use
 * the same binary as a switch child, which main recognizes before setting up any test.
 */
#include "buildswitcher.h"
#include "gamedirfixture.h"
#include "gamefolder.h"
#include "javatools.h"
#include "launcherpaths.h"
#include "localization.h"
#include "systempath.h"
#include "temphome.h"
#include "ziparchive.h"
#include "ziparchivewriter.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace GameDirFixture;
using TestHelpers::readFile;

namespace {

// Reading of one awaited operation. done stays false only when the wait timed out.
struct Outcome {
    bool done = false;
    bool ok = false;
    // Starts at -2, a value neither a build id nor the -1 that switchTo takes as having no build
    // to save, so an unfilled outcome is told apart.
    int buildId = -2;
    QString message;
    // Set from failed's third argument; on success it is set true.
    bool intact = false;
};

// Waits for the end of the operation that the call starts.
template <typename Start> Outcome await(BuildSwitcher& switcher, Start start, int timeoutMs = 30000)
{
    // Both spies exist before start, so a refusal emitted synchronously inside start is caught
    // too.
    QSignalSpy finished(&switcher, &BuildSwitcher::finished);
    QSignalSpy failed(&switcher, &BuildSwitcher::failed);
    start();
    // qWaitFor spins the event loop so signals from work on other threads get delivered; on
    // timeout the default Outcome comes back with done false.
    if (!QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, timeoutMs))
        return Outcome();
    Outcome outcome;
    // finished wins if both fired, and only the first of each signal is read.
    if (!finished.isEmpty()) {
        outcome = {true, true, finished.first().at(0).toInt(), QString(), true};
    } else if (!failed.isEmpty()) {
        // failed carries (target id, message, intact).
        outcome = {true, false, failed.first().at(0).toInt(), failed.first().at(1).toString(),
                   failed.first().at(2).toBool()};
    }
    return outcome;
}

QString indexPath()
{
    // The index lives directly in build storage; tests read and forge it through these helpers.
    return LauncherPaths::buildStorageDir() + "/index.json";
}

QJsonObject readIndex()
{
    return TestHelpers::readJson(indexPath()).object();
}

void writeIndex(const QJsonObject& index)
{
    // The storage folder is made first because some tests write the index before any switch has
    // created it.
    QDir().mkpath(LauncherPaths::buildStorageDir());
    writeFile(indexPath(), QJsonDocument(index).toJson());
}

QString todayArchiveName(const QString& base)
{
    // Today's archive of build One is yyyy-MM-dd_One.zip, the form a switch commits.
    return QDate::currentDate().toString("yyyy-MM-dd") + "_" + base + ".zip";
}

// Writes a zip with the given entries; a name ending in "/" is a folder, a value starting
// with "->" a symbolic link.
bool writeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    // The zip's folder is made first, since build folders may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    ZipArchive zip;
    if (!zip.create(path))
        return false;
    // Stops at the first entry that cannot be added and returns false, leaving a partial zip at
    // path.
    for (const auto& [name, data] : entries) {
        bool added = false;
        if (name.endsWith('/'))
            added = zip.addDirectory(name);
        else if (data.startsWith("->"))
            added = zip.addSymlink(name, QString::fromUtf8(data.mid(2)));
        else
            added = zip.addData(name, data);
        if (!added)
            return false;
    }
    return zip.close();
}

// What a restore broken off halfway leaves: the archive's first file, written as a restore
// writes it.
bool restoreFirstFile(const QString& archive, const QString& gameDir)
{
    ZipArchive zip;
    if (!zip.open(archive))
        return false;
    // Folders and links are skipped; the first regular file is extracted and the function returns
    // at once, and a zip with no regular file gives false.
    for (const ZipEntryInfo& entry : zip.entries()) {
        if (entry.isDirectory || entry.isSymlink)
            continue;
        const QString path = gameDir + '/' + entry.name;
        // The parent folders are made before extracting, as the entry may sit deep in the tree.
        return QDir().mkpath(QFileInfo(path).path()) &&
               zip.extractEntry(entry.index, path, nullptr, {}, true);
    }
    return false;
}

// Maps each name to the SHA-1 of its data: the form compared with fingerprintTree and
// fingerprintArchive results, without writing the expected files to disk.
Fingerprint fingerprintOf(const QList<QPair<QString, QByteArray>>& entries)
{
    Fingerprint result;
    for (const auto& [name, data] : entries)
        result.insert(name, QCryptographicHash::hash(data, QCryptographicHash::Sha1));
    return result;
}

// Every regular file below dir with its content, by the bytes of its relative path: two
// names that read alike as text stay two. Links are neither listed nor followed, nor the
// launcher's mark, which every switch writes anew.
QMap<QByteArray, QByteArray> filesByBytes(const QString& dir)
{
    namespace fs = std::filesystem;
    // Keyed by the raw bytes of each relative path, so two names that decode to the same text stay
    // two keys.
    QMap<QByteArray, QByteArray> files;
    std::error_code code;
    const fs::path root = QFile::encodeName(dir).toStdString();
    // The error_code overloads keep the walk from throwing; any error ends the loop and returns
    // what was gathered so far.
    for (auto it = fs::recursive_directory_iterator(root, code);
         !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
        // is_symlink comes first because is_regular_file follows links; only the mark directly at
        // the root is skipped, not one deeper down.
        if (it->is_symlink(code) || !it->is_regular_file(code) ||
            it->path() == root / GameFolder::markName().toStdString())
            continue;
        std::ifstream file(it->path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
        // std::filesystem paths hold native bytes here, so a name that is not UTF-8 keeps every
        // byte in its key.
        files.insert(QByteArray::fromStdString(it->path().lexically_relative(root).string()),
                     QByteArray::fromStdString(content));
    }
    return files;
}

// The top-level names of dir as bytes, sorted, links included.
QByteArrayList topNamesByBytes(const QString& dir)
{
    namespace fs = std::filesystem;
    // directory_iterator lists links as entries without following them; an error leaves the list
    // partial or empty.
    QByteArrayList names;
    std::error_code code;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(QFile::encodeName(dir).toStdString(), code))
        names.append(QByteArray::fromStdString(entry.path().filename().string()));
    // Sorted so the result compares equal to a fixed sorted list whatever order the directory
    // yields.
    std::sort(names.begin(), names.end());
    return names;
}

// The same number serves as the uid and the gid the switch child drops to, and as the owner that
// ownAll gives the home tree.
constexpr uid_t kOrdinaryUser = 65534;

// Gives everything below path to the user, as a player's own files are.
bool ownAll(const QString& path, uid_t user)
{
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::path root = QFile::encodeName(path).toStdString();
    // lchown changes links themselves, not what they point to, so targets outside the tree keep
    // their owner. The root is changed before the walk, and the first failure returns false.
    if (::lchown(root.c_str(), user, user) != 0)
        return false;
    for (auto it = fs::recursive_directory_iterator(root, code);
         !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
        if (::lchown(it->path().c_str(), user, user) != 0)
            return false;
    }
    // A walk error that ended the loop early also counts as failure.
    return !code;
}

// Runs one switch (fromId fromName toId toName gameDir) in a child process that has become
// an ordinary user, whom a folder's mode stops, unlike root; its exit code, its messages in
// errors. The child runs a copy of this program in folder, which that user may run
// wherever the build lies.
int runSwitchAsOrdinaryUser(const QString& folder, const QStringList& arguments, QByteArray* errors)
{
    const QString program = folder + "/switch-child";
    // The copy is made once per folder and then reused; mode 0755 lets the dropped user run it,
    // and a failed copy or chmod returns -1 before anything starts.
    if (!QFileInfo::exists(program) &&
        (!QFile::copy(QCoreApplication::applicationFilePath(), program) ||
         ::chmod(QFile::encodeName(program).constData(), 0755) != 0))
        return -1;
    QProcess child;
    // Runs in the child before exec: supplementary groups go first, then the group, then the user,
    // since after setuid the process could no longer change its group. Any failure exits with 126,
    // so the switch never runs with the parent's rights.
    child.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryUser) != 0 ||
            ::setuid(kOrdinaryUser) != 0)
            ::_exit(126);
    });
    // The marker argument makes main route the child to runSwitchChild instead of the test runner.
    child.start(program, QStringList{kSwitchChildArgument} + arguments);
    // A child still running after 60 s gives -1 without reading its errors.
    if (!child.waitForFinished(60000))
        return -1;
    *errors = child.readAllStandardError();
    // A crash or kill gives -1, apart from every exit code the child chooses, such as the 2 that
    // the unlistable-folder test expects for a refusal.
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

// Holds a world's session.lock as the game does, through FileChannel, until its input ends.
const QString kHoldWorldSource = QStringLiteral(R"(
import java.io.RandomAccessFile;
import java.nio.channels.FileLock;

public class HoldWorld {
    public static void main(String[] args) throws Exception {
        RandomAccessFile file = new RandomAccessFile(args[0], "rw");
        FileLock lock = file.getChannel().lock();
        System.out.println("locked");
        System.out.flush();
        System.in.read();
        lock.release();
    }
}
)");

} // namespace

// Each slot runs against a fresh home with the shared entries already in the game folder, so every
// check can also confirm that those entries survive.
class TestBuildSwitcher : public QObject {
    Q_OBJECT

private:
    // Made in init and destroyed in cleanup after its tree is removed, so no slot sees another's
    // builds or index.
    std::unique_ptr<TempHome> m_home;
    QString m_gameDir;
    // A folder beside the game folder that writeBuildContent's links point into; a clear must
    // never reach it.
    QString m_outside;

    QString buildDir(int id) const { return LauncherPaths::buildDir(id); }
    // The build's own files: everything in the game folder except the shared top-level names.
    Fingerprint gameContent() const
    {
        return fingerprintTree(m_gameDir, BuildSwitcher::sharedTopLevel());
    }
    // All files minus the build's own, which leaves what lies under the shared names.
    Fingerprint sharedContent() const
    {
        Fingerprint all = fingerprintTree(m_gameDir);
        const Fingerprint own = gameContent();
        for (auto it = own.begin(); it != own.end(); ++it)
            all.remove(it.key());
        // The mark is written anew by every switch.
        all.remove(GameFolder::markName());
        return all;
    }
    // Leaves build `active` live in the game directory with content seed `active` and
    // build `archived` stored with content seed `archived`.
    void prepareTwoBuilds(BuildSwitcher& switcher, int active, int archived)
    {
        // The archived build's content is written first and switched away from, archiving it under
        // its id; then the active build's content fills the cleared folder. Builds are named by
        // their id as text.
        writeBuildContent(m_gameDir, archived, m_outside);
        const Outcome out = await(switcher, [&] {
            switcher.switchTo(archived, QString::number(archived), active, QString::number(active),
                              m_gameDir);
        });
        QVERIFY(out.ok);
        writeBuildContent(m_gameDir, active, m_outside);
    }

private slots:
    // Loads the English strings once; the literal messages compared below depend on them.
    void initTestCase()
    {
        TempHome home;
        home.writeFile("Hollowmere/settings.json", R"({"language":"en"})");
        QVERIFY(Localization::instance()->load());
    }

    // Each slot gets its own temporary home, so build storage and the index start empty.
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_gameDir = m_home->path() + "/.minecraft";
        m_outside = m_home->path() + "/outside";
        // The shared entries are present from the start, so every switch is also checked for
        // keeping them.
        writeSharedEntries(m_gameDir);
    }

    void cleanup()
    {
        // The probe is static, so a probe one slot installs would fake free space for every later
        // slot if left in place.
        BuildSwitcher::setAvailableSpaceProbeForTesting({});
        // Qt's own removal misses names that are not UTF-8 or begin with U+FEFF.
        SystemPath::remove(m_home->path());
        // Deleting the TempHome after the tree is gone ends the slot's home.
        m_home.reset();
    }

    void switchesAwayAndBackByteForByte()
    {
        // Build 1's content includes hidden files and links into the outside folder; the link's
        // target file is not part of the build's fingerprint.
        writeBuildContent(m_gameDir, 1, m_outside);
        const Fingerprint first = gameContent();
        const Fingerprint shared = sharedContent();
        QVERIFY(first.contains(".hidden-note"));
        QVERIFY(first.contains(".config/tool/.settings"));
        QVERIFY(!first.contains("linked-file.txt"));

        BuildSwitcher switcher;
        QStringList statesWhileClearing;
        // Records the index state on each progress report while clearing, showing the record says
        // switching before anything is deleted and never idle then.
        connect(&switcher, &BuildSwitcher::progressChanged, this, [&] {
            if (switcher.stage() == BuildSwitcher::Clearing)
                statesWhileClearing.append(readIndex().value("state").toString());
        });
        // -1 is the fraction shown while nothing runs; it is -1 again once the switch ends.
        QCOMPARE(switcher.fraction(), -1.0);

        // The arguments are the id and name of the build leaving, then of the target, then the
        // game folder.
        Outcome out = await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); });
        QVERIFY(out.ok);
        QCOMPARE(out.buildId, 2);
        QVERIFY(!statesWhileClearing.isEmpty());
        QVERIFY(!statesWhileClearing.contains("idle"));
        QCOMPARE(statesWhileClearing.first(), QString("switching"));

        // Only the shared names and the mark remain after the switch away, and their content is
        // unchanged.
        QCOMPARE(topLevelNames(m_gameDir),
                 QStringList({".hollowmere-game-folder", "assets", "launcher_profiles.json",
                              "libraries", "runtime", "versions"}));
        QCOMPARE(sharedContent(), shared);
        QVERIFY(QFile::exists(m_outside + "/target-file.txt"));
        QVERIFY(QFile::exists(m_outside + "/target-dir/inside.txt"));

        // The committed archive carries today's date and the leaving build's name, and holds
        // exactly its files.
        const QString archive = switcher.archivePathOf(1);
        QCOMPARE(QFileInfo(archive).fileName(), todayArchiveName("One"));
        QCOMPARE(fingerprintArchive(archive), first);

        // Once done, the index is idle with the target active and no from or to; the left build's
        // record names its archive and name and a save time ending in Z.
        QJsonObject index = readIndex();
        QCOMPARE(index.value("state").toString(), QString("idle"));
        QCOMPARE(index.value("active").toInt(), 2);
        QVERIFY(!index.contains("from") && !index.contains("to"));
        const QJsonObject record = index.value("builds").toObject().value("1").toObject();
        QCOMPARE(record.value("archive").toString(), todayArchiveName("One"));
        QCOMPARE(record.value("name").toString(), QString("One"));
        QVERIFY(record.value("savedAt").toString().endsWith('Z'));
        QCOMPARE(switcher.fraction(), -1.0);
        QVERIFY(switcher.stageText().isEmpty());

        // Build 2 gets its own content; switching back restores build 1 exactly while archiving
        // build 2.
        writeBuildContent(m_gameDir, 2, m_outside);
        const Fingerprint second = gameContent();
        out = await(switcher, [&] { switcher.switchTo(2, "Two", 1, "One", m_gameDir); });
        QVERIFY(out.ok);
        QCOMPARE(gameContent(), first);
        QCOMPARE(sharedContent(), shared);
        QCOMPARE(fingerprintArchive(switcher.archivePathOf(2)), second);
        QCOMPARE(readIndex().value("active").toInt(), 1);
    }

    // After the commit only the new archive and the pack file remain: the 2020 archive and the
    // same-day file of the same name, which the new archive replaces, are gone.
    void commitKeepsOneArchivePerBuild()
    {
        writeBuildContent(m_gameDir, 1, m_outside);
        const Fingerprint first = gameContent();
        // Its time is set to 2020 too, so the file looks old by date as well as by name.
        const QString older = buildDir(1) + "/2020-01-01_One.zip";
        writeFile(older, "old");
        QFile(older).setFileTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0)),
                                 QFileDevice::FileModificationTime);
        writeFile(buildDir(1) + "/" + todayArchiveName("One"), "same day, earlier");
        // Pack files are hidden .pack- names and survive the commit.
        writeFile(buildDir(1) + "/.pack-r3.zip", "pack");

        BuildSwitcher switcher;
        QVERIFY(await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); }).ok);
        QStringList left = QDir(buildDir(1)).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QCOMPARE(left, QStringList({".pack-r3.zip", todayArchiveName("One")}));
        QCOMPARE(fingerprintArchive(switcher.archivePathOf(1)), first);

        // A build folder holding only pack and temporary zips has no archive; a build with no
        // folder gives an empty path as well.
        writeFile(buildDir(5) + "/.pack-r1.zip", "pack");
        writeFile(buildDir(5) + "/.tmp-0123.zip", "temp");
        QVERIFY(switcher.archivePathOf(5).isEmpty());
        QVERIFY(switcher.archivePathOf(6).isEmpty());
    }

    // Constructing a switcher is enough to sweep .tmp- leftovers, even one with a suffix after
    // .zip, while the pack file stays.
    void leftoverTemporaryArchivesAreSwept()
    {
        writeFile(buildDir(3) + "/.tmp-abc.zip", "x");
        writeFile(buildDir(3) + "/.tmp-abc.zip.Xy12Ab", "x");
        writeFile(buildDir(3) + "/.pack-r1.zip", "pack");
        BuildSwitcher switcher;
        QCOMPARE(QDir(buildDir(3)).entryList(QDir::Files | QDir::Hidden),
                 QStringList({".pack-r1.zip"}));
    }

    void refusesWhileBusyAndTheRunningSwitchCompletes()
    {
        writeBuildContent(m_gameDir, 1, m_outside);
        BuildSwitcher switcher;
        QSignalSpy failed(&switcher, &BuildSwitcher::failed);
        // switchTo returns with busy true; the second switchTo and the applyPack are each refused
        // at once, carrying the requested target and intact true.
        const Outcome out = await(switcher, [&] {
            switcher.switchTo(1, "One", 2, "Two", m_gameDir);
            QVERIFY(switcher.busy());
            switcher.switchTo(1, "One", 3, "Three", m_gameDir);
            writeFile(buildDir(3) + "/.pack-r1.zip", "pack");
            switcher.applyPack(3, "Three", buildDir(3) + "/.pack-r1.zip", {}, {}, m_gameDir);
        });
        // await returns as soon as the first refusal lands, so out is that refusal; QTRY_VERIFY
        // then waits for the running switch itself.
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.at(0).at(0).toInt(), 3);
        QCOMPARE(failed.at(0).at(1).toString(), QString("A build switch is already running"));
        QVERIFY(failed.at(0).at(2).toBool());
        QCOMPARE(failed.at(1).at(1).toString(), QString("A build operation is already running"));
        // The first switch still completes, leaving build 2 active.
        QTRY_VERIFY(!switcher.busy());
        QVERIFY(out.done);
        QCOMPARE(readIndex().value("active").toInt(), 2);
    }

    // With -1 as the leaving build nothing is archived, so the stray file is cleared unsaved.
    void switchesWithoutSavingFromNoBuildOrNoGameDir()
    {
        const QList<QPair<QString, QByteArray>> target = {{"mods/t.jar", "jar"},
                                                          {".hidden/x", "hidden"}};
        QVERIFY(writeZip(buildDir(2) + "/2026-01-01_Two.zip", target));
        // Not a build's file: switching from -1 drops it without saving.
        writeFile(m_gameDir + "/stray.txt", "not a build's");

        BuildSwitcher switcher;
        // Only build 2's storage folder exists afterwards; no folder is made for the -1 build.
        Outcome out = await(switcher, [&] { switcher.switchTo(-1, "", 2, "Two", m_gameDir); });
        QVERIFY(out.ok);
        QCOMPARE(gameContent(), fingerprintOf(target));
        QCOMPARE(
            QDir(LauncherPaths::buildStorageDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
            QStringList({"2"}));

        // A game folder that does not exist yet is created and filled, and nothing is archived for
        // build 1 since there was nothing to save.
        const QString missing = m_home->path() + "/not-yet/.minecraft";
        out = await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", missing); });
        QVERIFY(out.ok);
        QCOMPARE(fingerprintTree(missing, BuildSwitcher::sharedTopLevel()), fingerprintOf(target));
        QVERIFY(switcher.archivePathOf(1).isEmpty());

        // Seven has no archive, so it starts empty; after removeDuplicates the preparing text is
        // the only stage text seen.
        QStringList stageTexts;
        connect(&switcher, &BuildSwitcher::progressChanged, this, [&] {
            if (!switcher.stageText().isEmpty())
                stageTexts.append(switcher.stageText());
        });
        out = await(switcher, [&] { switcher.switchTo(-1, "", 7, "Seven", m_gameDir); });
        QVERIFY2(out.ok, qPrintable(out.message));
        QCOMPARE(out.buildId, 7);
        QVERIFY(gameContent().isEmpty());
        stageTexts.removeDuplicates();
        // The stage text names the target build in quotes.
        QCOMPARE(stageTexts, QStringList({"Preparing build \"Seven\""}));
        QCOMPARE(readIndex().value("state").toString(), QString("idle"));
    }

    // need is the build's file sizes plus a 256 MiB reserve. The probe answers one byte short, so
    // the switch fails intact before any progress, index or archive, with need rounded down to
    // whole MiB in the message.
    void refusesWhenTheDiskIsTooFull()
    {
        writeBuildContent(m_gameDir, 1, m_outside);
        const Fingerprint before = gameContent();
        qint64 size = 0;
        for (const QString& name : before.keys())
            size += QFileInfo(m_gameDir + "/" + name).size();
        // The sizes come from the build's own files only; the shared entries are not counted.
        const qint64 need = size + 256 * 1024 * 1024;
        QString probedPath;
        // The probe records which path it was asked about.
        BuildSwitcher::setAvailableSpaceProbeForTesting([&](const QString& path) {
            probedPath = path;
            return need - 1;
        });

        BuildSwitcher switcher;
        QSignalSpy progress(&switcher, &BuildSwitcher::progressChanged);
        Outcome out = await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); });
        QVERIFY(!out.ok);
        QVERIFY(out.intact);
        QCOMPARE(out.message, QString("Not enough space for the archive of build \"One\": about "
                                      "%1 MB is needed")
                                  .arg(need / 1048576));
        // Space is measured where the archive will be written, in build storage.
        QCOMPARE(probedPath, LauncherPaths::buildStorageDir());
        QCOMPARE(progress.size(), 0);
        QCOMPARE(gameContent(), before);
        QVERIFY(switcher.archivePathOf(1).isEmpty());
        QVERIFY(!QFile::exists(indexPath()));

        // Exactly need bytes is enough, so the switch goes through.
        BuildSwitcher::setAvailableSpaceProbeForTesting([&](const QString&) { return need; });
        QVERIFY(await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); }).ok);

        // Only shared entries: the reserve alone is needed.
        BuildSwitcher::setAvailableSpaceProbeForTesting(
            [&](const QString&) { return qint64(256) * 1024 * 1024 - 1; });
        // One byte under 256 MiB is refused, the message still reading about 256 MB after rounding
        // down.
        out = await(switcher, [&] { switcher.switchTo(2, "Two", 1, "One", m_gameDir); });
        QVERIFY(out.message.contains("about 256 MB"));
    }

    // A folder at the index's path makes writing it fail. A normal switch, a switch from no build
    // and a pack application must each fail intact with the game folder unchanged, as the record
    // comes before any clear.
    void unwritableIndexStopsBeforeAnythingIsCleared()
    {
        writeBuildContent(m_gameDir, 1, m_outside);
        const Fingerprint before = gameContent();
        QVERIFY(QDir().mkpath(indexPath())); // a folder where the index file belongs
        writeFile(buildDir(4) + "/.pack-r1.zip", "pack");

        // Nothing has been archived or cleared, so the game folder's fingerprint is unchanged.
        BuildSwitcher switcher;
        Outcome out = await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); });
        QVERIFY(!out.ok);
        QVERIFY(out.intact);
        QVERIFY(out.message.contains("index.json"));
        QCOMPARE(gameContent(), before);
        QVERIFY(!switcher.busy());

        // Even with nothing to save, the record must be written before clearing.
        out = await(switcher, [&] { switcher.switchTo(-1, "", 2, "Two", m_gameDir); });
        QVERIFY(!out.ok);
        QVERIFY(out.intact);
        QCOMPARE(gameContent(), before);

        // The pack application writes its record first too.
        out = await(switcher, [&] {
            switcher.applyPack(4, "Four", buildDir(4) + "/.pack-r1.zip", {}, {}, m_gameDir);
        });
        QVERIFY(!out.ok);
        QVERIFY(out.intact);
        QCOMPARE(gameContent(), before);
    }

    void unfinishedSwitchIsNeverArchivedOverTheLeftBuild()
    {
        BuildSwitcher switcher;
        // Build 1 live, build 2 archived.
        prepareTwoBuilds(switcher, 1, 2);
        const Fingerprint first = gameContent();
        const Fingerprint second = fingerprintArchive(switcher.archivePathOf(2));
        // Build 1 is archived properly, then a switch to 2 breaks off half-way.
        QVERIFY(await(switcher, [&] { switcher.switchTo(1, "One", 3, "Three", m_gameDir); }).ok);
        const QString firstArchive = switcher.archivePathOf(1);
        QCOMPARE(fingerprintArchive(firstArchive), first);
        // Forges what a crash mid-restore leaves: the record of a switch from 1 to 2, with build
        // 2's first file already in the folder.
        QJsonObject index = readIndex();
        index.insert("state", "switching");
        index.insert("from", 1);
        index.insert("to", 2);
        writeIndex(index);
        // The forged record and this half-restored file are what hasUnfinishedSwitch detects.
        QVERIFY(restoreFirstFile(switcher.archivePathOf(2), m_gameDir));
        QVERIFY(switcher.hasUnfinishedSwitch());

        // A pack application is refused while a switch is unfinished, and the switching record
        // stays.
        writeFile(buildDir(2) + "/.pack-r1.zip", "pack");
        Outcome out = await(switcher, [&] {
            switcher.applyPack(2, "Two", buildDir(2) + "/.pack-r1.zip", {}, {}, m_gameDir);
        });
        QVERIFY(!out.ok);
        QVERIFY(out.intact);
        QCOMPARE(readIndex().value("state").toString(), QString("switching"));

        // Another target: the mix is thrown away, build 1's archive stays as it was.
        out = await(switcher, [&] { switcher.switchTo(1, "One", 3, "Three", m_gameDir); });
        // Build 3 has no archive, so after the mix is discarded the folder holds no build files.
        QVERIFY(out.ok);
        QCOMPARE(switcher.archivePathOf(1), firstArchive);
        QCOMPARE(fingerprintArchive(firstArchive), first);
        QVERIFY(gameContent().isEmpty());
        QVERIFY(!switcher.hasUnfinishedSwitch());

        // The recorded target: the switch is resumed.
        index = readIndex();
        index.insert("state", "switching");
        index.insert("from", 1);
        index.insert("to", 2);
        writeIndex(index);
        QVERIFY(restoreFirstFile(switcher.archivePathOf(2), m_gameDir));
        // Build 1's archive is untouched by the resumed switch.
        out = await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); });
        QVERIFY(out.ok);
        QCOMPARE(out.buildId, 2);
        QCOMPARE(gameContent(), second);
        QCOMPARE(fingerprintArchive(switcher.archivePathOf(1)), first);
        QCOMPARE(readIndex().value("state").toString(), QString("idle"));
        QCOMPARE(readIndex().value("active").toInt(), 2);
    }

    // A colon in a folder name and a backslash in a file name must come back as part of the name;
    // packs, by contrast, refuse a backslash.
    void namesWithColonsAndBackslashesSurviveASwitch()
    {
        writeBuildContent(m_gameDir, 1, m_outside);
        writeFile(m_gameDir + "/saves/World/minecraft:overworld/region/r.0.0.mca", "region");
        writeFile(m_gameDir + "/config/a\\b.cfg", "backslash");
        const Fingerprint first = gameContent();

        BuildSwitcher switcher;
        QVERIFY(await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); }).ok);
        QVERIFY(!QFileInfo::exists(m_gameDir + "/saves"));
        QVERIFY(await(switcher, [&] { switcher.switchTo(2, "Two", 1, "One", m_gameDir); }).ok);
        QCOMPARE(gameContent(), first);
    }

    void namesThatAreNotUtf8SurviveASwitchUnderTheirOwnBytes()
    {
        writeBuildContent(m_gameDir, 1, m_outside);
        // As archives made on Windows and folders copied from elsewhere leave them: a CP1251
        // schematic, a CP866 folder, a world file with a stray byte.
        const QList<QByteArray> foreign = {"schematics/\xCF\xF0\xE8\xE2\xE5\xF2.schem",
                                           "\x8C\xA8\xE0/level.dat",
                                           "saves/World 1/region/r.0.\xFF.mca"};
        // The files are made through std::filesystem from raw bytes, since a QString path would
        // need valid text; each holds its own name, so two names swapped would show.
        const QByteArray root = QFile::encodeName(m_gameDir) + '/';
        for (const QByteArray& name : foreign) {
            std::filesystem::create_directories(
                std::filesystem::path((root + name).toStdString()).parent_path());
            // ofstream takes the bytes as given, with no conversion.
            std::ofstream(std::string(root + name), std::ios::binary) << name.toStdString();
        }
        const Fingerprint first = gameContent();

        BuildSwitcher switcher;
        const Outcome away =
            await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); });
        QVERIFY2(away.ok, qPrintable(away.message));
        // Every foreign name is cleared with the rest.
        QCOMPARE(topLevelNames(m_gameDir),
                 QStringList({".hollowmere-game-folder", "assets", "launcher_profiles.json",
                              "libraries", "runtime", "versions"}));
        // The archive holds them under names whose fingerprint matches the folder's.
        QCOMPARE(fingerprintArchive(switcher.archivePathOf(1)), first);

        QVERIFY(await(switcher, [&] { switcher.switchTo(2, "Two", 1, "One", m_gameDir); }).ok);
        QCOMPARE(gameContent(), first);
        // Each file is read back by its exact bytes and must hold its own name.
        for (const QByteArray& name : foreign) {
            std::ifstream file(std::string(root + name), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
            QCOMPARE(QByteArray::fromStdString(content), name);
        }
    }

    // Text made of a name with Qt's UTF-8 decoding loses a U+FEFF at its start; the name
    // must still be its own bytes, beside the same name without it as well.
    void byteOrderMarksInNamesSurviveASwitch_data()
    {
        QTest::addColumn<QByteArrayList>("files");
        // A top-level symbolic link by this name to the outside entry, none when empty.
        QTest::addColumn<QByteArray>("link");
        QTest::addColumn<QString>("linkTarget");
        // A name with a leading mark beside the same name without one.
        QTest::newRow("mark beside the same name")
            << QByteArrayList{"\xEF\xBB\xBFnotes.txt", "notes.txt"} << QByteArray() << QString();
        QTest::newRow("file named only the mark")
            << QByteArrayList{"\xEF\xBB\xBF"} << QByteArray() << QString();
        // Rows with a link leave files empty; linkTarget is resolved inside the outside folder.
        QTest::newRow("link to a folder named only the mark")
            << QByteArrayList() << QByteArray("\xEF\xBB\xBF") << QString("target-dir");
        QTest::newRow("link to a file named only the mark")
            << QByteArrayList() << QByteArray("\xEF\xBB\xBF") << QString("target-file.txt");
        QTest::newRow("mark beside a byte that is not utf-8")
            << QByteArrayList{"saves/\xEF\xBB\xBF\xFF.dat", "saves/\xFF.dat"} << QByteArray()
            << QString();
        QTest::newRow("mark inside a folder name")
            << QByteArrayList{"screen\xEF\xBB\xBFshots/shot.png", "screenshots/shot.png"}
            << QByteArray() << QString();
        QTest::newRow("mark leading a nested folder name")
            << QByteArrayList{"saves/\xEF\xBB\xBFWorld/level.dat", "saves/World/level.dat"}
            << QByteArray() << QString();
    }

    // Writes each row's files by raw bytes, each holding "bytes " plus its name, and the optional
    // top-level link; then compares byte-keyed maps before and after a switch away and back.
    void byteOrderMarksInNamesSurviveASwitch()
    {
        QFETCH(QByteArrayList, files);
        QFETCH(QByteArray, link);
        QFETCH(QString, linkTarget);
        writeBuildContent(m_gameDir, 1, m_outside);
        // Paths are built as bytes from the encoded root so a name is never decoded.
        const QByteArray root = QFile::encodeName(m_gameDir) + '/';
        for (const QByteArray& name : files) {
            std::filesystem::create_directories(
                std::filesystem::path((root + name).toStdString()).parent_path());
            std::ofstream(std::string(root + name), std::ios::binary)
                << "bytes " << name.toStdString();
        }
        // symlink is called on bytes for the same reason; its target is the outside entry.
        if (!link.isEmpty())
            QCOMPARE(::symlink(QFile::encodeName(m_outside + "/" + linkTarget).constData(),
                               (root + link).constData()),
                     0);
        // Every written name must appear under its own bytes before the switch, or the comparison
        // below would prove nothing.
        const QMap<QByteArray, QByteArray> before = filesByBytes(m_gameDir);
        for (const QByteArray& name : files)
            QVERIFY2(before.contains(name), name.constData());
        // The shared names as bytes, compared with topNamesByBytes below.
        const QByteArrayList sharedTop = {".hollowmere-game-folder",
                                          "assets",
                                          "launcher_profiles.json",
                                          "libraries",
                                          "runtime",
                                          "versions"};
        // Files whose first path part is shared; after the switch away nothing else may remain.
        QMap<QByteArray, QByteArray> shared;
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (sharedTop.contains(it.key().split('/').first()))
                shared.insert(it.key(), it.value());
        }
        const QMap<QByteArray, QByteArray> outside = filesByBytes(m_outside);

        BuildSwitcher switcher;
        const Outcome away =
            await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); });
        QVERIFY2(away.ok, qPrintable(away.message));
        // Links go as every entry at the top goes, their targets untouched.
        QCOMPARE(topNamesByBytes(m_gameDir), sharedTop);
        // Keys are compared first, so a renamed or lost name shows before contents do.
        QCOMPARE(filesByBytes(m_gameDir).keys(), shared.keys());
        QVERIFY(filesByBytes(m_gameDir) == shared);
        // The outside tree, reached only through the link, is untouched.
        QVERIFY(filesByBytes(m_outside) == outside);

        const Outcome back =
            await(switcher, [&] { switcher.switchTo(2, "Two", 1, "One", m_gameDir); });
        QVERIFY2(back.ok, qPrintable(back.message));
        QCOMPARE(filesByBytes(m_gameDir).keys(), before.keys());
        QVERIFY(filesByBytes(m_gameDir) == before);
        QVERIFY(filesByBytes(m_outside) == outside);
        // Links come back as they were, pointing where they pointed.
        if (!link.isEmpty())
            QCOMPARE(SystemPath::linkTarget(SystemPath::decode(root + link)),
                     std::optional<QString>(m_outside + "/" + linkTarget));
    }

    void forgettingTheTargetOfAnUnfinishedSwitchReturnsToTheLeftBuild()
    {
        BuildSwitcher switcher;
        prepareTwoBuilds(switcher, 1, 2);
        const Fingerprint first = gameContent();
        // Build 1 is archived, then restoring build 2 breaks off.
        {
            // Dated in 2100 and holding an entry that climbs out of the folder, it makes restoring
            // build 2 fail once build 1 has been archived and cleared.
            ZipArchive broken;
            QVERIFY(broken.create(buildDir(2) + "/2100-01-01_Two.zip"));
            QVERIFY(broken.addData("../escape.txt", "bad"));
            QVERIFY(broken.close());
        }
        Outcome out = await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); });
        QVERIFY(!out.ok);
        // intact is false: the folder was already cleared when the restore failed.
        QVERIFY(!out.intact);
        QVERIFY(switcher.hasUnfinishedSwitch());
        const QString firstArchive = switcher.archivePathOf(1);
        QCOMPARE(fingerprintArchive(firstArchive), first);

        // The player deletes the broken target; the next start finishes the recorded work.
        QVERIFY(switcher.forgetBuild(2));
        // A new switcher stands for the next start; with target 2 gone it warns and resumes back
        // to build 1 from its archive.
        BuildSwitcher next;
        QVERIFY(!next.interruptedSwitchWarning(m_gameDir).isEmpty());
        out = await(next, [&] { next.resumeInterrupted(m_gameDir); });
        QVERIFY(out.ok);
        QCOMPARE(out.buildId, 1);
        QCOMPARE(gameContent(), first);
        QCOMPARE(readIndex().value("active").toInt(), 1);
        QCOMPARE(fingerprintArchive(next.archivePathOf(1)), first);

        // Without a build to go back to the record stays, so nothing half-switched is ever
        // archived, and nothing is resumed towards a deleted build.
        writeIndex(QJsonObject{{"state", "switching"}, {"from", -1}, {"to", 2}});
        // With from -1 there is no build to go back to: forgetting 2 removes only the to key, and
        // resuming starts nothing.
        QVERIFY(next.forgetBuild(2));
        QVERIFY(next.hasUnfinishedSwitch());
        QVERIFY(!readIndex().contains("to"));
        next.resumeInterrupted(m_gameDir);
        QVERIFY(!next.busy());
        // Forgetting both the left and the target build still keeps the record, without its
        // target.
        writeIndex(QJsonObject{{"state", "switching"}, {"from", 1}, {"to", 2}});
        QVERIFY(next.forgetBuild(1));
        QVERIFY(next.forgetBuild(2));
        QVERIFY(next.hasUnfinishedSwitch());
        QVERIFY(!readIndex().contains("to"));
    }

    // The way back after a failed restore, the build left picked again, cut off in its own
    // clear or restore: the next start finishes it, the files the restores wrote counting as
    // their archives' own, and the build left comes back whole.
    void wayBackCutOffComesBackWhole_data()
    {
        // The stage values are passed to the child as the stage to be killed in.
        QTest::addColumn<int>("stage");
        QTest::newRow("cut off in its clear") << int(BuildSwitcher::Clearing);
        QTest::newRow("cut off in its restore") << int(BuildSwitcher::Restoring);
    }

    void wayBackCutOffComesBackWhole()
    {
        QFETCH(int, stage);
        BuildSwitcher switcher;
        prepareTwoBuilds(switcher, 1, 2);
        // 300 jars of 64 KiB keep the clear and restore of the way back long enough to be killed
        // inside.
        for (int i = 0; i < 300; ++i)
            writeFile(m_gameDir + QString("/mods/bulk%1.jar").arg(i), noise(64 * 1024, i));
        const Fingerprint first = gameContent();
        // Restoring build 2 writes a file, then breaks off.
        QVERIFY(writeZip(buildDir(2) + "/2100-01-01_Two.zip",
                         {{"config/two.txt", "two"}, {"config/two.txt/more.txt", "more"}}));
        // config/two.txt is written first; more.txt then needs two.txt to be a folder, so the
        // restore fails with two.txt already on disk.
        QVERIFY(!await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); }).ok);
        QVERIFY(QFile::exists(m_gameDir + "/config/two.txt"));

        // The child switches from 1 to 1, the way back to the build left, in its own process so it
        // can be killed mid-stage.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {kSwitchChildArgument, "1", "One", "1", "One", m_gameDir});
        QVERIFY(child.waitForStarted());
        // Output is read until the child prints this stage's line or exits.
        const QByteArray stopAt = "stage " + QByteArray::number(stage);
        QByteArray output;
        while (!output.contains(stopAt) && child.state() == QProcess::Running) {
            child.waitForReadyRead(20);
            output += child.readAllStandardOutput();
        }
        // The short sleep lets the restore write some files before the kill.
        if (stage == BuildSwitcher::Restoring)
            QTest::qSleep(20);
        child.kill();
        child.waitForFinished();
        // The kill leaves the record switching towards build 1.
        QCOMPARE(readIndex().value("state").toString(), QString("switching"));
        QCOMPARE(readIndex().value("to").toInt(), 1);

        // The next start resumes; files written by the restores count as their archives' own, and
        // build 1 comes back whole.
        BuildSwitcher next;
        const Outcome out = await(next, [&] { next.resumeInterrupted(m_gameDir); });
        QVERIFY2(out.ok, qPrintable(out.message));
        QCOMPARE(gameContent(), first);
        QCOMPARE(fingerprintArchive(next.archivePathOf(1)), first);
    }

    // Choosing another target while a switch is unfinished does not discharge the build
    // that switch left: its archive is still the only copy of its files.
    void retargetedUnfinishedSwitchKeepsTheLeftBuild()
    {
        // Build 1 live, build 2 archived; both later targets are unusable.
        BuildSwitcher switcher;
        prepareTwoBuilds(switcher, 1, 2);
        const Fingerprint first = gameContent();
        // Each archive holds only an entry that climbs out, so restoring 3 or 4 fails.
        for (const int target : {3, 4})
            QVERIFY(
                writeZip(buildDir(target) + "/2100-01-01_Broken.zip", {{"../escape.txt", "bad"}}));
        // The second failed switch, to 4, moves the recorded target but keeps from at 1.
        QVERIFY(!await(switcher, [&] { switcher.switchTo(1, "One", 3, "Three", m_gameDir); }).ok);
        QVERIFY(!await(switcher, [&] { switcher.switchTo(1, "One", 4, "Four", m_gameDir); }).ok);
        QCOMPARE(readIndex().value("from").toInt(), 1);
        QCOMPARE(readIndex().value("to").toInt(), 4);

        // Forgetting target 4 lets the resume go back to build 1.
        QVERIFY(switcher.forgetBuild(4));
        const Outcome out = await(switcher, [&] { switcher.resumeInterrupted(m_gameDir); });
        QVERIFY(out.ok);
        QCOMPARE(out.buildId, 1);
        QCOMPARE(gameContent(), first);
    }

    // A missing, idle, unknown or unparsable index gives no warning. A switching record names the
    // target from builds when known and uses its own gameDir, else the folder passed in; an
    // applying record uses packName.
    void warnsAboutInterruptedWork_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<QString>("warning");
        QTest::newRow("none") << QByteArray() << QString();
        QTest::newRow("idle") << QByteArray(R"({"state":"idle"})") << QString();
        QTest::newRow("unknown") << QByteArray(R"({"state":"weird","to":5})") << QString();
        QTest::newRow("corrupt") << QByteArray("{\"state\":\"switching\"") << QString();
        // builds 5 gives the name quoted in the warning.
        QTest::newRow("switch named")
            << QByteArray(R"({"state":"switching","to":5,"builds":{"5":{"name":"Vanilla"}}})")
            << "The previous build switch to \"Vanilla\" did not finish — restoring the "
               "contents of the game folder /games/mc.";
        QTest::newRow("switch unnamed")
            << QByteArray(R"({"state":"switching","to":5})")
            << "The previous build switch did not finish — restoring the contents of the game "
               "folder /games/mc.";
        // The recorded gameDir, not the one passed in, appears in the text.
        QTest::newRow("switch left in another folder")
            << QByteArray(R"({"state":"switching","to":5,"gameDir":"/srv/mc"})")
            << "The previous build switch did not finish — restoring the contents of the game "
               "folder /srv/mc.";
        // Applying warnings carry no folder.
        QTest::newRow("apply named")
            << QByteArray(R"({"state":"applying","to":4,"packName":"Season"})")
            << "Installing the build \"Season\" did not finish — rolling its files forward.";
        QTest::newRow("apply unnamed")
            << QByteArray(R"({"state":"applying","to":4})")
            << "Installing the build did not finish — rolling its files forward.";
    }

    // An empty row writes no index, so the warning comes from a missing file.
    void warnsAboutInterruptedWork()
    {
        QFETCH(QByteArray, index);
        QFETCH(QString, warning);
        if (!index.isEmpty())
            writeFile(indexPath(), index);
        BuildSwitcher switcher;
        QCOMPARE(switcher.interruptedSwitchWarning("/games/mc"), warning);
    }

    void resumesInterruptedWorkFromTheIndex()
    {
        BuildSwitcher switcher;
        QSignalSpy finished(&switcher, &BuildSwitcher::finished);
        QSignalSpy failed(&switcher, &BuildSwitcher::failed);

        // A switching record with no target cannot be resumed: nothing starts and the index is
        // left as it was.
        const QByteArray withoutTarget = R"({"state":"switching","from":1})";
        writeFile(indexPath(), withoutTarget);
        switcher.resumeInterrupted(m_gameDir);
        QVERIFY(!switcher.busy());
        QCOMPARE(readIndex(), QJsonDocument::fromJson(withoutTarget).object());

        const QList<QPair<QString, QByteArray>> five = {{"saves/w/level.dat", "five"},
                                                        {".five", "hidden"}};
        // Build 5's archive has a hidden file besides its world file.
        QVERIFY(writeZip(buildDir(5) + "/2026-02-02_Five.zip", five));
        // Cleared halfway: what is left of build 1 is in its archive.
        writeFile(m_gameDir + "/saves/w/partial.dat", "left over");
        QVERIFY(saveAsArchived(buildDir(1) + "/2026-02-01_One.zip", m_gameDir,
                               {"saves/w/partial.dat"}));
        // Build 1's record names the archive that already holds what is left, and build 5 only has
        // a name.
        writeIndex(QJsonObject{
            {"state", "switching"},
            {"from", 1},
            {"to", 5},
            {"builds", QJsonObject{{"1", QJsonObject{{"archive", "2026-02-01_One.zip"}}},
                                   {"5", QJsonObject{{"name", "Five"}}}}}});
        // The resume clears the remains of build 1 and restores build 5.
        QVERIFY(await(switcher, [&] { switcher.resumeInterrupted(m_gameDir); }).ok);
        QCOMPARE(gameContent(), fingerprintOf(five));
        QJsonObject index = readIndex();
        QCOMPARE(index.value("state").toString(), QString("idle"));
        QCOMPARE(index.value("active").toInt(), 5);
        QVERIFY(!index.contains("from") && !index.contains("to"));
        QVERIFY(index.value("builds").toObject().contains("5"));

        // A pack application whose pack file is gone is forgotten without a signal.
        finished.clear();
        // An applying record whose pack file is gone is reset to idle synchronously with no
        // signal; the pack keys and to are dropped, while active and from stay.
        writeIndex(QJsonObject{{"state", "applying"},
                               {"active", 5},
                               {"from", 9},
                               {"to", 4},
                               {"pack", ".pack-r2.zip"},
                               {"packName", "Season"},
                               {"packRemove", QJsonArray{"a"}},
                               {"packNote", QJsonObject{{"revision", 2}}}});
        switcher.resumeInterrupted(m_gameDir);
        QVERIFY(!switcher.busy());
        index = readIndex();
        QCOMPARE(index.value("state").toString(), QString("idle"));
        for (const char* key : {"pack", "packName", "packRemove", "packNote", "to"})
            QVERIFY2(!index.contains(key), key);
        QCOMPARE(index.value("active").toInt(), 5);
        QCOMPARE(index.value("from").toInt(), 9);

        // With its pack file it runs again, removing what the previous pack wrote.
        QVERIFY(writeZip(buildDir(4) + "/.pack-r1.zip", {{"mods/old.jar", "previous pack"}}));
        // A first application of pack r1 writes mods/old.jar, which the later record asks to
        // remove.
        QVERIFY(await(switcher, [&] {
                    switcher.applyPack(4, "Season", buildDir(4) + "/.pack-r1.zip", {}, {},
                                       m_gameDir);
                }).ok);
        const QList<QPair<QString, QByteArray>> pack = {{"mods/season.jar", "season"}};
        QVERIFY(writeZip(buildDir(4) + "/.pack-r2.zip", pack));
        const QJsonObject note{{"seasonalId", "winter"}, {"revision", 2}, {"sha256", "ab"}};
        // packRemove may hold a non-string, here 7, without stopping the resume.
        writeIndex(QJsonObject{{"state", "applying"},
                               {"to", 4},
                               {"pack", ".pack-r2.zip"},
                               {"packName", "Season"},
                               {"packRemove", QJsonArray{"mods/old.jar", 7}},
                               {"packNote", note}});
        // Resuming reruns pack r2 with its note: the new file is written, the old one removed and
        // the pack file deleted, with no failure reported.
        const Outcome out = await(switcher, [&] { switcher.resumeInterrupted(m_gameDir); });
        QVERIFY(out.ok);
        QCOMPARE(out.buildId, 4);
        QCOMPARE(switcher.appliedPackNote(), note);
        QCOMPARE(switcher.packEntries(), QStringList({"mods/season.jar"}));
        QVERIFY(!QFile::exists(m_gameDir + "/mods/old.jar"));
        QVERIFY(!QFile::exists(buildDir(4) + "/.pack-r2.zip"));
        QCOMPARE(failed.size(), 0);
    }

    // An unfinished switch is finished at the next start also in a folder no game can run
    // from, so that it holds one build whole again; never in a folder the launcher does not
    // clear, where it stays recorded and nothing is deleted. A new switch into either is
    // refused before anything is archived.
    void unfinishedSwitchIsFinishedOnlyWhereItMayClear_data()
    {
        // An empty folder makes the game folder the home itself, which holds the data folder.
        QTest::addColumn<QString>("folder"); // below the test's home
        QTest::addColumn<bool>("resumes");
        QTest::newRow("a folder no game runs from") << "/Games: Minecraft" << true;
        QTest::newRow("the folder holding the launcher's data") << "" << false;
    }

    // Only where clearing is allowed is the switch finished; elsewhere the partial file and the
    // record stay. Either way a new switch is refused intact with no build 6 folder.
    void unfinishedSwitchIsFinishedOnlyWhereItMayClear()
    {
        QFETCH(QString, folder);
        QFETCH(bool, resumes);
        const QString gameDir = m_home->path() + folder;
        writeFile(gameDir + "/saves/w/partial.dat", "left over");
        QVERIFY(
            saveAsArchived(buildDir(1) + "/2026-02-01_One.zip", gameDir, {"saves/w/partial.dat"}));
        const QList<QPair<QString, QByteArray>> five = {{"saves/w/level.dat", "five"}};
        QVERIFY(writeZip(buildDir(5) + "/2026-02-02_Five.zip", five));
        // The same record as in the resume test: from build 1 to build 5.
        const QJsonObject recorded{
            {"state", "switching"},
            {"from", 1},
            {"to", 5},
            {"builds", QJsonObject{{"1", QJsonObject{{"archive", "2026-02-01_One.zip"}}},
                                   {"5", QJsonObject{{"name", "Five"}}}}}};
        writeIndex(recorded);
        BuildSwitcher switcher;

        // Refused or not, the resume ends with a signal, so await returns.
        const Outcome out = await(switcher, [&] { switcher.resumeInterrupted(gameDir); });
        QCOMPARE(out.ok, resumes);
        if (resumes) {
            QCOMPARE(fingerprintTree(gameDir, BuildSwitcher::sharedTopLevel()),
                     fingerprintOf(five));
            QCOMPARE(readIndex().value("state").toString(), QString("idle"));
        } else {
            QVERIFY2(out.message.contains("launcher's own folder"), qPrintable(out.message));
            QVERIFY(QFile::exists(gameDir + "/saves/w/partial.dat"));
            QCOMPARE(readIndex(), recorded);
        }
        // The tree is fingerprinted whole, shared entries included, so the refusal must change
        // nothing at all.
        const Fingerprint before = fingerprintTree(gameDir);
        const Outcome refused =
            await(switcher, [&] { switcher.switchTo(5, "Five", 6, "Six", gameDir); });
        QVERIFY(!refused.ok);
        QVERIFY(refused.intact);
        QVERIFY(!switcher.busy());
        QCOMPARE(fingerprintTree(gameDir), before);
        QVERIFY(!QFileInfo::exists(buildDir(6)));
    }

    // Pack application removes the listed paths it may reach, installs only regular files and
    // deletes the pack file once done.
    void appliesPackWithRemovals()
    {
        BuildSwitcher switcher;
        const QString earlierPack = buildDir(4) + "/.pack-r1.zip";
        // A first application puts the files that the removals below name into place.
        QVERIFY(writeZip(earlierPack, {{"mods/old/x.jar", "x"}, {"mods/b.jar", "b"}}));
        QVERIFY(await(switcher, [&] {
                    switcher.applyPack(4, "Season", earlierPack, {}, {}, m_gameDir);
                }).ok);
        writeFile(m_gameDir + "/config/keep.txt", "keep");
        writeFile(m_gameDir + "/libraries/x.jar", "shared");
        writeFile(m_home->path() + "/outside.txt", "outside");
        // The pack mixes an empty folder, a link to an absolute path, a hidden file and a doubled
        // slash; only the regular files are installed and listed.
        const QList<QPair<QString, QByteArray>> pack = {
            {"mods/new.jar", "new"},   {"emptydir/", {}},          {"config/pack.cfg", "cfg"},
            {"link", "->/etc/passwd"}, {".hidden/pack", "hidden"}, {"a//b.txt", "doubled"}};
        const QString packPath = buildDir(4) + "/.pack-r2.zip";
        QVERIFY(writeZip(packPath, pack));
        // Among the removals are a shared file, a path climbing out and a missing one; only the
        // two mod paths are deleted, and the rest are skipped without failing.
        const QStringList removals = {"mods/old/x.jar", "mods/b.jar", "libraries/x.jar",
                                      "../outside.txt", "missing/file.txt"};
        const QJsonObject note{{"seasonalId", "winter"}, {"revision", 2}};

        QStringList indexStates;
        // Reads the index on each progress report; the first must already say applying.
        connect(&switcher, &BuildSwitcher::progressChanged, this,
                [&] { indexStates.append(readIndex().value("state").toString()); });
        const Outcome out = await(switcher, [&] {
            switcher.applyPack(4, "Season", packPath, removals, note, m_gameDir);
        });
        QVERIFY2(out.ok, qPrintable(out.message));
        QCOMPARE(indexStates.first(), QString("applying"));
        // packEntries keeps the pack's own spelling, so a//b.txt keeps its doubled slash.
        QCOMPARE(switcher.packEntries(),
                 QStringList({"mods/new.jar", "config/pack.cfg", ".hidden/pack", "a//b.txt"}));
        QCOMPARE(switcher.appliedPackNote(), note);
        QVERIFY(!QFile::exists(m_gameDir + "/mods/old"));
        QVERIFY(!QFile::exists(m_gameDir + "/mods/b.jar"));
        QVERIFY(QFile::exists(m_gameDir + "/mods/new.jar"));
        QVERIFY(QFile::exists(m_gameDir + "/config/keep.txt"));
        QVERIFY(QFile::exists(m_gameDir + "/libraries/x.jar"));
        QVERIFY(QFile::exists(m_home->path() + "/outside.txt"));
        // The empty folder entry is not created, and the link entry does not become a link.
        QVERIFY(!QFile::exists(m_gameDir + "/emptydir"));
        QVERIFY(!QFileInfo(m_gameDir + "/link").isSymLink());
        // The doubled slash resolves to a/b.txt.
        QCOMPARE(fingerprintTree(m_gameDir + "/a"), fingerprintOf({{"b.txt", "doubled"}}));
        QVERIFY(!QFile::exists(packPath));
        const QJsonObject index = readIndex();
        QCOMPARE(index.value("state").toString(), QString("idle"));
        QCOMPARE(index.value("active").toInt(), 4);
        for (const char* key : {"pack", "packName", "packRemove", "packNote", "to", "from"})
            QVERIFY2(!index.contains(key), key);

        // A later plain switch carries no pack note.
        QVERIFY(await(switcher, [&] { switcher.switchTo(4, "Season", 5, "Five", m_gameDir); }).ok);
        // A switch clears the note of the last pack applied.
        QVERIFY(switcher.appliedPackNote().isEmpty());
    }

    void refusesUnsafePacks_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("message");
        // The refused name is quoted as written in the pack.
        const QString bad = "The pack is corrupted: invalid path \"%1\"";
        const QString shared = "The pack tries to modify the launcher's shared files: "
                               "\"%1\"";
        // Parent steps, an absolute path, a drive letter, a backslash, a leading dot segment and a
        // bare parent step.
        for (const char* name : {"mods/../x.jar", "/etc/x", "D:/x", "a\\b.txt", "./a", ".."})
            QTest::newRow(name) << QString(name) << bad.arg(name);
        // Entries under the shared names get their own message.
        for (const char* name : {"versions/1.20.1/1.20.1.json", "launcher_profiles.json",
                                 "assets/objects/ab/x", "runtime/java"})
            QTest::newRow(name) << QString(name) << shared.arg(name);
    }

    // One bad entry refuses the whole pack: the valid entry is not installed, the removal is not
    // done and the pack file stays, while the index is left applying.
    void refusesUnsafePacks()
    {
        QFETCH(QString, entry);
        QFETCH(QString, message);
        writeFile(m_gameDir + "/mods/b.jar", "b");
        const QString packPath = buildDir(4) + "/.pack-r1.zip";
        // The valid entry comes first in the zip, so the check covers every entry before any file
        // is written.
        QVERIFY(writeZip(packPath, {{"mods/fine.jar", "fine"}, {entry, "evil"}}));
        BuildSwitcher switcher;
        const Outcome out = await(switcher, [&] {
            switcher.applyPack(4, "Season", packPath, {"mods/b.jar"}, {}, m_gameDir);
        });
        QVERIFY(!out.ok);
        QVERIFY(out.intact);
        QCOMPARE(out.message, message);
        QVERIFY(QFile::exists(m_gameDir + "/mods/b.jar"));
        QVERIFY(!QFile::exists(m_gameDir + "/mods/fine.jar"));
        QVERIFY(QFile::exists(packPath));
        QCOMPARE(readIndex().value("state").toString(), QString("applying"));
    }

    // Removals through a linked folder are skipped, writes through it fail naming the path, and a
    // missing pack fails intact.
    void packsDoNotReachThroughLinks()
    {
        QDir().mkpath(m_outside);
        writeFile(m_outside + "/victim.jar", "victim");
        QVERIFY(QFile::link(m_outside, m_gameDir + "/mods"));
        const QString packPath = buildDir(4) + "/.pack-r1.zip";

        BuildSwitcher switcher;
        QVERIFY(writeZip(packPath, {{"config/a.cfg", "a"}}));
        // mods/victim.jar lies through the link, so its removal is skipped and the pack still
        // succeeds.
        Outcome out = await(switcher, [&] {
            switcher.applyPack(4, "Season", packPath, {"mods/victim.jar"}, {}, m_gameDir);
        });
        QVERIFY(out.ok);
        QVERIFY(QFile::exists(m_outside + "/victim.jar"));

        // The same pack path is rewritten with an entry that would land through the link.
        QVERIFY(writeZip(packPath, {{"mods/evil.jar", "evil"}}));
        out =
            await(switcher, [&] { switcher.applyPack(4, "Season", packPath, {}, {}, m_gameDir); });
        QVERIFY(!out.ok);
        QCOMPARE(out.message, QString("The pack is corrupted: path \"mods/evil.jar\" "
                                      "leads outside the game folder"));
        QVERIFY(!QFile::exists(m_outside + "/evil.jar"));

        // No .pack-r9.zip exists, so this fails before anything starts.
        const Outcome missing = await(switcher, [&] {
            switcher.applyPack(4, "Season", buildDir(4) + "/.pack-r9.zip", {}, {}, m_gameDir);
        });
        QVERIFY(!missing.ok);
        QVERIFY(missing.intact);
        QVERIFY(missing.message.startsWith("Build archive not found: "));
    }

    // A restore meets the climbing entry after the folder is cleared, so it fails not intact, and
    // only the first line of its message is compared.
    void restoreRefusesHostileArchives()
    {
        QVERIFY(writeZip(buildDir(2) + "/2026-01-01_Two.zip",
                         {{"fine.txt", "fine"}, {"../evil.txt", "evil"}}));
        BuildSwitcher switcher;
        Outcome out = await(switcher, [&] { switcher.switchTo(-1, "", 2, "Two", m_gameDir); });
        QVERIFY(!out.ok);
        QVERIFY(!out.intact);
        QCOMPARE(out.message.section('\n', 0, 0),
                 QString("The archive is corrupted: invalid path \"../evil.txt\""));
        QVERIFY(!QFile::exists(m_home->path() + "/evil.txt"));

        // A shared entry that links elsewhere is not a way out either.
        QDir(m_gameDir + "/assets").removeRecursively();
        QDir().mkpath(m_outside);
        // The shared assets becomes a link to outside, and an entry below it must fail rather than
        // land there.
        QVERIFY(QFile::link(m_outside, m_gameDir + "/assets"));
        QVERIFY(writeZip(buildDir(3) + "/2026-01-01_Three.zip", {{"assets/evil.txt", "evil"}}));
        out = await(switcher, [&] { switcher.switchTo(-1, "", 3, "Three", m_gameDir); });
        QVERIFY(!out.ok);
        QVERIFY(!QFile::exists(m_outside + "/evil.txt"));
    }

    // A FIFO is left out of the archive, so the archive matches the fingerprint taken before it
    // existed.
    void archivingSkipsSpecialFiles()
    {
        writeBuildContent(m_gameDir, 1, m_outside);
        const Fingerprint before = gameContent();
        // Made after the fingerprint, so it is not part of what the archive must match.
        QCOMPARE(::mkfifo(QFile::encodeName(m_gameDir + "/config/pipe").constData(), 0600), 0);
        BuildSwitcher switcher;
        QVERIFY(await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); }).ok);
        QCOMPARE(fingerprintArchive(switcher.archivePathOf(1)), before);
    }

    // -1 is accepted without changing the index. Forgetting the active build removes its folder,
    // its record and active; an unknown id succeeds too; the builds object stays, even when empty.
    void forgetsBuilds()
    {
        writeIndex(QJsonObject{{"state", "idle"},
                               {"active", 3},
                               {"builds", QJsonObject{{"3", QJsonObject{{"name", "Three"}}},
                                                      {"4", QJsonObject{{"name", "Four"}}}}}});
        writeFile(buildDir(3) + "/2026-01-01_Three.zip", "zip");
        BuildSwitcher switcher;
        const QJsonObject before = readIndex();
        QVERIFY(switcher.forgetBuild(-1));
        QCOMPARE(readIndex(), before);
        // Build 3 is active and has an archive on disk.
        QVERIFY(switcher.forgetBuild(3));
        QVERIFY(!QFile::exists(buildDir(3)));
        QJsonObject index = readIndex();
        QVERIFY(!index.contains("active"));
        QCOMPARE(index.value("builds").toObject().keys(), QStringList({"4"}));
        // Build 8 has neither a folder nor a record.
        QVERIFY(switcher.forgetBuild(8));
        QVERIFY(switcher.forgetBuild(4));
        QVERIFY(readIndex().contains("builds"));
        QVERIFY(readIndex().value("builds").toObject().isEmpty());
    }

    // A switcher destroyed mid-switch, with 24 MiB of noise still to archive, leaves no warning,
    // the game folder as it was and no file at all, temporary or not, in build 1's folder.
    void destructionMidSwitchLeavesRecoverableState()
    {
        writeBuildContent(m_gameDir, 1, m_outside);
        writeFile(m_gameDir + "/saves/big.dat", noise(24 * 1024 * 1024, 5));
        const Fingerprint before = gameContent();
        {
            // switchTo returns at once with busy true; the scope's end destroys the switcher while
            // it is working.
            BuildSwitcher switcher;
            switcher.switchTo(1, "One", 2, "Two", m_gameDir);
            QVERIFY(switcher.busy());
        }
        // A new switcher finds nothing to resume.
        BuildSwitcher next;
        QVERIFY(next.interruptedSwitchWarning(m_gameDir).isEmpty());
        QCOMPARE(gameContent(), before);
        QCOMPARE(QDir(buildDir(1)).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // The player's links (worlds on another disk, a folder shared with another launcher, a
    // single world, a file below a folder) come back after a switch there and back,
    // pointing where they pointed; what they point to is neither archived nor touched.
    void playersLinksComeBackAsTheyWere()
    {
        writeBuildContent(m_gameDir, 1, m_outside);
        const QString disk2 = m_home->path() + "/disk2";
        writeFile(disk2 + "/worlds/Kept/level.dat", "a world on another disk");
        writeFile(disk2 + "/shared-mods/a.jar", "shared");
        writeFile(disk2 + "/one-world/level.dat", "one world");
        QDir().mkpath(m_gameDir + "/screenshots");
        writeFile(m_gameDir + "/screenshots/2024-01-01.png", "shot");
        // An absolute target, a relative one, a file pointing to a sibling and a dangling one.
        const QMap<QString, QString> links = {
            {"saves", disk2 + "/worlds"},
            {"mods", "../disk2/shared-mods"},
            {"screenshots/latest.png", "2024-01-01.png"},
            {"resourcepacks", disk2 + "/gone"},
        };
        // The player put links where folders stood.
        for (auto it = links.begin(); it != links.end(); ++it) {
            // What stood at each name is removed first so the link can take its place.
            SystemPath::remove(m_gameDir + '/' + it.key());
            QVERIFY(SystemPath::makeLink(it.value(), m_gameDir + '/' + it.key()));
        }
        // writeBuildContent's linked-dir is replaced by a link to a folder on disk2.
        QVERIFY(QFile::remove(m_gameDir + "/config/linked-dir"));
        QVERIFY(SystemPath::makeLink(disk2 + "/one-world", m_gameDir + "/config/linked-dir"));
        const Fingerprint first = gameContent();
        const Fingerprint onDisk2 = fingerprintTree(disk2);

        BuildSwitcher switcher;
        QVERIFY(await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); }).ok);
        // After the switch away none of the names is a link any more.
        for (auto it = links.begin(); it != links.end(); ++it)
            QVERIFY2(!QFileInfo(m_gameDir + '/' + it.key()).isSymLink(), qPrintable(it.key()));
        // disk2 is neither archived nor touched.
        QCOMPARE(fingerprintTree(disk2), onDisk2);
        QCOMPARE(fingerprintArchive(switcher.archivePathOf(1)), first);

        // Switching back makes each link again with its own target, relative ones included.
        QVERIFY(await(switcher, [&] { switcher.switchTo(2, "Two", 1, "One", m_gameDir); }).ok);
        for (auto it = links.begin(); it != links.end(); ++it)
            QCOMPARE(SystemPath::linkTarget(m_gameDir + '/' + it.key()),
                     std::optional<QString>(it.value()));
        // The nested link also points where it did.
        QCOMPARE(SystemPath::linkTarget(m_gameDir + "/config/linked-dir"),
                 std::optional<QString>(disk2 + "/one-world"));
        // Reading through the restored saves link reaches the world on disk2.
        QCOMPARE(readFile(m_gameDir + "/saves/Kept/level.dat"), "a world on another disk");
        QCOMPARE(gameContent(), first);
        QCOMPARE(fingerprintTree(disk2), onDisk2);
    }

    // A folder the switch cannot list (left to root by a run with sudo) is refused as an
    // unreadable file is, before anything is saved or cleared, naming it; once its owner is
    // fixed the switch goes through, and back, with nothing lost. The switch runs as an
    // ordinary user, whom the folder's mode stops.
    void folderThatCannotBeListedIsRefusedBeforeAnythingChanges_data()
    {
        // The folder made unlistable, below a world or at the top.
        QTest::addColumn<QString>("folder");
        QTest::newRow("below a world") << "saves/World/DIM-1";
        QTest::newRow("at the top") << "crash-reports";
    }

    // Only the ordinary user's child runs the refused switch; the final switch back runs in this
    // process.
    void folderThatCannotBeListedIsRefusedBeforeAnythingChanges()
    {
        QFETCH(QString, folder);
        {
            // The switcher lives in its own scope so it is gone before the child runs.
            BuildSwitcher switcher;
            prepareTwoBuilds(switcher, 1, 2);
        }
        writeFile(m_gameDir + "/saves/World/level.dat", "overworld");
        writeFile(m_gameDir + "/saves/World/region/r.0.0.mca", "overworld region");
        writeFile(m_gameDir + '/' + folder + "/region/r.0.0.mca", "hidden away");
        const Fingerprint before = gameContent();
        const QJsonObject indexBefore = readIndex();
        QVERIFY(QDir().mkpath(m_outside));
        // The home tree is given to the ordinary user, then the folder's mode goes to 0, which
        // stops that user.
        QVERIFY(ownAll(m_home->path(), kOrdinaryUser));
        const QByteArray locked = QFile::encodeName(m_gameDir + '/' + folder);
        QCOMPARE(::chmod(locked.constData(), 0), 0);

        QByteArray errors;
        // The child exits with 2, naming the folder and the system's permission message on its
        // error output, and neither files nor index change.
        QCOMPARE(runSwitchAsOrdinaryUser(m_outside, {"1", "One", "2", "Two", m_gameDir}, &errors),
                 2);
        QVERIFY2(errors.contains(QFile::encodeName(QDir::toNativeSeparators(folder))), errors);
        QVERIFY2(errors.contains("Permission denied"), errors);
        QCOMPARE(gameContent(), before);
        QCOMPARE(readIndex(), indexBefore);

        // Once listable again, the same child switch succeeds, and a switch back here restores
        // everything.
        QCOMPARE(::chmod(locked.constData(), 0755), 0);
        QCOMPARE(runSwitchAsOrdinaryUser(m_outside, {"1", "One", "2", "Two", m_gameDir}, &errors),
                 0);
        BuildSwitcher switcher;
        QVERIFY(await(switcher, [&] { switcher.switchTo(2, "Two", 1, "One", m_gameDir); }).ok);
        QCOMPARE(gameContent(), before);
    }

    // An empty folder comes back with its build; a FIFO or a socket, which no archive can
    // hold, is left where it is, with the folder holding it.
    void entriesWithoutDataSurviveASwitchThereAndBack_data()
    {
        // Two empty folders, a FIFO and a socket, each under a build's own name.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::newRow("empty world folder") << "saves/New World"
                                            << "folder";
        QTest::newRow("resourcepacks before the first pack") << "resourcepacks"
                                                             << "folder";
        QTest::newRow("FIFO") << "config/sync.fifo"
                              << "fifo";
        QTest::newRow("socket") << "mods/.agent.sock"
                                << "socket";
    }

    void entriesWithoutDataSurviveASwitchThereAndBack()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        BuildSwitcher switcher;
        prepareTwoBuilds(switcher, 1, 2);
        const QByteArray full = QFile::encodeName(m_gameDir + '/' + path);
        // Each kind is made under the build's own files after prepareTwoBuilds.
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(full));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(full.constData(), 0600), 0);
        } else {
            // A socket file is made by binding a Unix socket to the path; closing it leaves the
            // file behind.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The path is copied into the fixed-size field; qstrncpy always ends it with a zero.
            qstrncpy(address.sun_path, full.constData(), sizeof address.sun_path);
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        }
        // The file type bits from lstat, or 0 when nothing is at the path.
        const auto typeAt = [&] {
            struct stat info {};
            return ::lstat(full.constData(), &info) == 0 ? info.st_mode & S_IFMT : 0;
        };
        const auto type = typeAt();
        const Fingerprint before = gameContent();

        Outcome out = await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); });
        QVERIFY2(out.ok, qPrintable(out.message));
        // After the switch away a folder is gone, while a FIFO or socket stays with its type.
        QCOMPARE(typeAt(), kind == "folder" ? 0 : type);
        out = await(switcher, [&] { switcher.switchTo(2, "Two", 1, "One", m_gameDir); });
        QVERIFY2(out.ok, qPrintable(out.message));
        // After the switch back, every kind is there with its type again.
        QCOMPARE(typeAt(), type);
        QCOMPARE(gameContent(), before);
    }

    // A file another program changes while the switch saves it (a log written to, a
    // settings file rewritten by a sync program) is never given back cut or torn: the
    // switch is refused before anything is cleared, naming it; so it is when the file
    // changes once it is saved, before the clear, even to its old size within the same
    // second, and when the clear is that of the switch finished at the next start.
    void fileChangedWhileSavedIsNeverCleared_data()
    {
        // The file to change and how; the names are matched in changeFile.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("change");
        QTest::newRow("appended while read") << "logs/latest.log"
                                             << "append";
        QTest::newRow("rewritten while read") << "options.txt"
                                              << "rewrite";
        QTest::newRow("appended once saved") << "logs/latest.log"
                                             << "after";
        // As a sync program that keeps the times it copies leaves it.
        QTest::newRow("rewritten once saved, size and time kept") << "options.txt"
                                                                  << "same size";
        QTest::newRow("so rewritten, the switch finished at start") << "options.txt"
                                                                    << "same size, resumed";
    }

    void fileChangedWhileSavedIsNeverCleared()
    {
        QFETCH(QString, file);
        QFETCH(QString, change);
        {
            BuildSwitcher switcher;
            prepareTwoBuilds(switcher, 1, 2);
        }
        // 20000 log lines make latest.log big enough for a change during its read to land
        // mid-file.
        QByteArray log;
        for (int line = 0; line < 20000; ++line)
            log += "[12:00:00] [Server thread/INFO]: line " + QByteArray::number(line) + '\n';
        writeFile(m_gameDir + "/logs/latest.log", log);
        writeFile(m_gameDir + "/options.txt", "fov:0.5\nrenderDistance:12\n");
        Fingerprint before = gameContent();
        const QString path = m_gameDir + '/' + file;
        // Three changes: same size rewrites the 26 bytes of options.txt with 26 other bytes and
        // puts back the old time; rewrite truncates to a shorter text; the rest append one line.
        const auto changeFile = [path, change] {
            QFile target(path);
            if (change.startsWith("same size")) {
                const QDateTime time = QFileInfo(path).lastModified();
                target.open(QIODevice::WriteOnly | QIODevice::Truncate);
                target.write("fov:0.9\nrenderDistance:32\n");
                target.flush();
                target.setFileTime(time, QFileDevice::FileModificationTime);
            } else if (change == "rewrite") {
                target.open(QIODevice::WriteOnly | QIODevice::Truncate);
                target.write("fov:0.9\n");
            } else {
                target.open(QIODevice::Append);
                target.write("[12:00:01] [Server thread/INFO]: one more\n");
            }
        };
        // Changes during the read come through the writer's hook when the file is opened; changes
        // once saved come at each progress report of the clear stage.
        const bool onceSaved = change == "after" || change.startsWith("same size");
        if (!onceSaved) {
            // The hook fires for every source file; only the chosen one is changed.
            ZipArchiveWriter::setSourceOpenedHookForTesting([&](const QString& source) {
                if (source.endsWith(file))
                    changeFile();
            });
        }
        // The static hook is removed when the slot ends, even after a failed check.
        const auto noHook =
            qScopeGuard([] { ZipArchiveWriter::setSourceOpenedHookForTesting({}); });
        BuildSwitcher switcher;
        connect(&switcher, &BuildSwitcher::progressChanged, this, [&] {
            if (onceSaved && switcher.stage() == BuildSwitcher::Clearing)
                changeFile();
        });

        Outcome out = await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); });
        // For the resumed row the first switch has ended; a forged record then makes the next
        // switcher's resume hit the change.
        const bool resumed = change.endsWith("resumed");
        if (resumed) {
            // As a crash just before the clear leaves the record, the archive committed.
            QJsonObject index = readIndex();
            // The archive stays committed; only the record says the switch is unfinished.
            index.insert("state", "switching");
            index.insert("from", 1);
            index.insert("to", 2);
            writeIndex(index);
            BuildSwitcher next;
            out = await(next, [&] { next.resumeInterrupted(m_gameDir); });
        }
        QVERIFY(!out.ok);
        // A direct switch is refused intact; after the forged record the folder counts as
        // mid-switch, so intact is false and the record stays switching.
        QCOMPARE(out.intact, !resumed);
        QVERIFY2(out.message.contains(QDir::toNativeSeparators(file)), qPrintable(out.message));
        QVERIFY2(out.message.contains("another program"), qPrintable(out.message));
        // Every file is where it was, the changed one as the other program left it.
        Fingerprint now = gameContent();
        // The changed file is taken out of both fingerprints, which must then match.
        QVERIFY(now.remove(file) == 1 && before.contains(file));
        before.remove(file);
        QCOMPARE(now, before);
        // Appended rows keep the new line; rewritten rows keep the new text.
        QVERIFY(readFile(path).contains(
            change.endsWith("after") || change.endsWith("append") ? "one more" : "fov:0.9"));
        // Build 1 is still active; the record stays switching only in the resumed row.
        QCOMPARE(readIndex().value("state").toString(), QString(resumed ? "switching" : "idle"));
        QCOMPARE(readIndex().value("active").toInt(), 1);
        QCOMPARE(switcher.hasUnfinishedSwitch(), resumed);
    }

    // A world open in a running game, another launcher's or a server's run from the
    // folder, is never taken from under it: the game marks it by locking its session.lock,
    // as a small Java program does here, and every switch and pack application is refused
    // while it does, naming the world.
    void worldOpenInARunningGameStaysInPlace_data()
    {
        // A world under saves or at the top, and whether a pack application is tried instead of a
        // switch.
        QTest::addColumn<QString>("world");
        QTest::addColumn<bool>("pack");
        QTest::newRow("a world of saves, switch") << "saves/Survival" << false;
        QTest::newRow("a server's world, switch") << "world" << false;
        QTest::newRow("a world of saves, pack") << "saves/Survival" << true;
    }

    void worldOpenInARunningGameStaysInPlace()
    {
        QFETCH(QString, world);
        QFETCH(bool, pack);
        {
            BuildSwitcher switcher;
            prepareTwoBuilds(switcher, 1, 2);
        }
        writeFile(m_gameDir + '/' + world + "/level.dat", "in play");
        writeFile(m_gameDir + '/' + world + "/session.lock", "");
        // The program is compiled to a jar, then run against the world's session.lock; it prints
        // locked once it holds the lock.
        const QString jar = m_home->path() + "/hold.jar";
        QString error;
        QVERIFY2(JavaTools::compileMainJar("HoldWorld", kHoldWorldSource, jar, &error),
                 qPrintable(error));
        QProcess game;
        game.start(JavaTools::javaExecutable(),
                   {"-jar", jar, m_gameDir + '/' + world + "/session.lock"});
        // The lock is held until the process is killed.
        QVERIFY(game.waitForStarted());
        const auto endGame = [&] {
            game.kill();
            game.waitForFinished();
        };
        // The guard kills the program even when a check fails first.
        const auto ended = qScopeGuard(endGame);
        QByteArray output;
        // Waits up to 20 s for locked, or for the program to exit.
        QTRY_VERIFY_WITH_TIMEOUT((output += game.readAllStandardOutput()).contains("locked") ||
                                     game.state() != QProcess::Running,
                                 20000);
        QVERIFY(game.state() == QProcess::Running);
        const Fingerprint before = gameContent();

        BuildSwitcher switcher;
        QVERIFY(writeZip(buildDir(1) + "/.pack-r1.zip", {{"mods/pack.jar", "pack"}}));
        const Outcome out = await(switcher, [&] {
            if (pack)
                switcher.applyPack(1, "One", buildDir(1) + "/.pack-r1.zip", {}, {}, m_gameDir);
            else
                switcher.switchTo(1, "One", 2, "Two", m_gameDir);
        });
        QVERIFY(!out.ok);
        QVERIFY(out.intact);
        // The refusal names the world's native path and the process id that holds the lock.
        QVERIFY2(out.message.contains(QDir::toNativeSeparators(m_gameDir + '/' + world)),
                 qPrintable(out.message));
        // The id must match the program started above.
        QVERIFY2(out.message.contains(QString::number(game.processId())), qPrintable(out.message));
        QCOMPARE(gameContent(), before);
        QCOMPARE(readFile(m_gameDir + '/' + world + "/level.dat"), "in play");

        // Once the game has let the world go, the switch goes through.
        endGame();
        // With the lock released the same switch succeeds.
        QVERIFY(await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); }).ok);
    }

    // A restored file has the modification time it had when it was saved, to the second in
    // UTC (not the zip's local two-second time), so that a backup program does not copy
    // every world again after each switch.
    void filesComeBackWithTheirTimes()
    {
        writeBuildContent(m_gameDir, 1, m_outside);
        writeFile(m_gameDir + "/saves/Old/level.dat", "June 2023");
        writeFile(m_gameDir + "/mods/big.jar", noise(3 * 1024 * 1024, 4));
        // Each time has an odd second, which a two-second zip time could not hold.
        const QMap<QString, QDateTime> times = {
            {"saves/Old/level.dat", QDateTime({2023, 6, 14}, {9, 41, 7}, Qt::UTC)},
            {"mods/big.jar", QDateTime({2019, 12, 31}, {23, 59, 59}, Qt::UTC)},
            {".hidden-note", QDateTime({2024, 3, 31}, {1, 30, 1}, Qt::UTC)},
        };
        for (auto it = times.begin(); it != times.end(); ++it) {
            QFile file(m_gameDir + '/' + it.key());
            // setFileTime needs an open file, so each is opened read-write without changing its
            // content.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(it.value(), QFileDevice::FileModificationTime));
        }
        const Fingerprint first = gameContent();

        BuildSwitcher switcher;
        QVERIFY(await(switcher, [&] { switcher.switchTo(1, "One", 2, "Two", m_gameDir); }).ok);
        QVERIFY(await(switcher, [&] { switcher.switchTo(2, "Two", 1, "One", m_gameDir); }).ok);
        QCOMPARE(gameContent(), first);
        for (auto it = times.begin(); it != times.end(); ++it)
            QCOMPARE(QFileInfo(m_gameDir + '/' + it.key()).lastModified().toUTC(), it.value());
    }

    // Each round a child switch is killed at a stage and a fresh switcher resumes it; the folder
    // must then hold one build whole, and the other build's archive its content.
    void killedSwitchResumesWithNothingLost()
    {
        // Build 2 archived with content 2, build 1 live with content 1 and some bulk so
        // that every stage lasts long enough to be hit.
        {
            BuildSwitcher switcher;
            prepareTwoBuilds(switcher, 1, 2);
        }
        writeFile(m_gameDir + "/mods/bulk.jar", noise(6 * 1024 * 1024, 9));
        writeFile(m_gameDir + "/saves/bulk.dat", QByteArray(6 * 1024 * 1024, 'z'));
        // Indexed by build id, with slot 0 unused.
        Fingerprint content[3] = {{}, gameContent(), {}};
        {
            BuildSwitcher switcher;
            // Build 2's content is read from its archive.
            content[2] = fingerprintArchive(switcher.archivePathOf(2));
        }
        QVERIFY(!content[2].isEmpty());

        // live tracks which build the folder holds; the child always switches from live to the
        // other.
        int live = 1;
        for (int round = 0; round < 4; ++round) {
            // With builds 1 and 2, 3 - live is the other one.
            const int other = 3 - live;
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {kSwitchChildArgument, QString::number(live), QString::number(live),
                         QString::number(other), QString::number(other), m_gameDir});
            QVERIFY(child.waitForStarted());
            // Stages 1, 2, 3, then 1 again across the four rounds.
            const QByteArray stopAt = "stage " + QByteArray::number(1 + round % 3);
            QByteArray output;
            while (!output.contains(stopAt) && child.state() == QProcess::Running) {
                child.waitForReadyRead(50);
                output += child.readAllStandardOutput();
            }
            // A random delay under 30 ms varies the point of the kill within the stage.
            QTest::qSleep(QRandomGenerator::global()->bounded(30));
            child.kill();
            child.waitForFinished();

            // Only resumes when the kill left unfinished work.
            BuildSwitcher switcher;
            if (!switcher.interruptedSwitchWarning(m_gameDir).isEmpty())
                QVERIFY(await(switcher, [&] { switcher.resumeInterrupted(m_gameDir); }).ok);
            const Fingerprint now = gameContent();
            // Either build whole is fine; anything in between fails.
            QVERIFY2(now == content[live] || now == content[other],
                     qPrintable(QString("round %1").arg(round)));
            if (now == content[other])
                live = other;
            // The build not live must have an archive with exactly its content.
            QCOMPARE(fingerprintArchive(switcher.archivePathOf(3 - live)), content[3 - live]);
            // No temporary archive may be left in build 1's folder after any round.
            QVERIFY(QDir(buildDir(1)).entryList({".tmp-*"}, QDir::Files | QDir::Hidden).isEmpty());
        }
    }
};

int main(int argc, char** argv)
{
    // When the arguments mark a switch child, the binary runs one switch and exits with its code
    // before any test setup.
    if (isSwitchChild(argc, argv))
        return runSwitchChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestBuildSwitcher test;
    // Lets QtTest find source-relative data for this main.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_buildswitcher.moc"
