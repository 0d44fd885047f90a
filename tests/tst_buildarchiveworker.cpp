/*
 * Drives each of BuildArchiveWorker's four requests (archive, restore, applyPack and clear)
 * synchronously through the run helper, which spies on the worker's progress and finished signals
 * and folds them into a Result. Each slot builds a throwaway tree under a TempHome, calls one or
 * more requests on a single worker, then checks the progress reports, the error text and what is
 * left on disk, often reopening the written zip with ZipArchive. The cancel flag set by
 * raiseCancel stays on the worker across requests until lowerCancel, so slots that reuse a worker
 * depend on the order of those calls. initTestCase loads the English strings that the literal
 * error comparisons rely on.
 */
#include "buildarchiveworker.h"
#include "fifowatchdog.h"
#include "gamedirfixture.h"
#include "gamefolder.h"
#include "localization.h"
#include "temphome.h"
#include "ziparchive.h"
#include "zipwriter.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace GameDirFixture;
using TestHelpers::native;
using TestHelpers::readFile;
using TestHelpers::writeZipBomb;

namespace {

// Outcome of one request. ok and error are read only when exactly one finished signal arrived, so
// zero or several leave ok false and error empty.
struct Result {
    bool ok = false;
    QString error;
    // Each report's arguments in arrival order, read by index as done count, total and relative
    // name: {0, 8, ""} opens an archive of eight files.
    QList<QList<QVariant>> progress;
};

// Runs one request synchronously (the worker's signals are direct here) and collects it.
template <typename Call> Result run(BuildArchiveWorker& worker, Call call)
{
    // Both spies exist before the call, so every signal the call emits directly is caught; nothing
    // here waits, so a signal delivered later through the event loop would be missed.
    QSignalSpy progress(&worker, &BuildArchiveWorker::progress);
    QSignalSpy finished(&worker, &BuildArchiveWorker::finished);
    call();
    Result result;
    // finished.first() holds (ok, error) in that order; a request that never finished leaves the
    // default Result.
    if (finished.size() == 1) {
        result.ok = finished.first().at(0).toBool();
        result.error = finished.first().at(1).toString();
    }
    // Reports are copied in arrival order, so the tests can index them by position.
    for (const QList<QVariant>& report : progress)
        result.progress.append(report);
    return result;
}

// The top-level names that archive skips and clear keeps; the mark's name is taken from
// GameFolder, so the list follows that class rather than a spelled-out string.
const QStringList kShared = {"assets",  "libraries",           "versions", "launcher_profiles.json",
                             "runtime", GameFolder::markName()};

} // namespace

class TestBuildArchiveWorker : public QObject {
    Q_OBJECT

private slots:
    // The TempHome only lives for this slot: Localization reads the English setting from it once,
    // and the loaded strings outlast it for every comparison below.
    void initTestCase()
    {
        TempHome home;
        home.writeFile("Hollowmere/settings.json", R"({"language":"en"})");
        // The umask is set here, once for all slots, so the permission checks in the restore and
        // pack tests see group and other write bits cleared by 022.
        QVERIFY(Localization::instance()->load());
        ::umask(022); // as on most desktops
    }

    // Shared entries are skipped, leaving three plain files plus five named as compressed: 8
    // files, so one opening report {0, 8, ""} and one report per file, 9 in all.
    void archiveReportsEveryFileAndStoresCompressedOnes()
    {
        TempHome home;
        const QString game = home.path() + "/game";
        writeSharedEntries(game);
        writeFile(game + "/mods/a.jar", noise(50000, 1));
        writeFile(game + "/shot.PNG", noise(5000, 2));
        writeFile(game + "/config/big.txt", QByteArray(200000, 'x'));
        // Compressed data by its name, whatever the bytes: stored even when they would
        // deflate well.
        const QStringList compressedByName = {"saves/w/region/r.0.0.mca", "saves/w/r.0.0.mcr",
                                              "saves/w/level.DAT", "structures/house.nbt",
                                              "logs/old.log.gz"};
        // Each of these is 30000 zero bytes, which deflate would shrink to almost nothing, so
        // storing them proves the choice is by name alone.
        for (const QString& name : compressedByName)
            writeFile(game + "/" + name, QByteArray(30000, '\0'));
        BuildArchiveWorker worker;
        const QString zipPath = home.path() + "/out.zip";
        const Result result = run(worker, [&] { worker.archive(game, zipPath, kShared); });
        QVERIFY2(result.ok, qPrintable(result.error));
        // Nine reports: the opening one at 0 of 8, then one per file, the last with done equal to
        // 8.
        QCOMPARE(result.progress.size(), 9);
        QCOMPARE(result.progress.first(), QList<QVariant>({0, 8, QString()}));
        QCOMPARE(result.progress.last().at(0).toInt(), 8);
        // Reports 1 to 8 carry the file names; the order in which files are handled is not fixed,
        // so both lists are sorted before comparing.
        QStringList reported;
        for (int i = 1; i < 9; ++i)
            reported.append(result.progress.at(i).at(2).toString());
        reported.sort();
        QStringList expected =
            QStringList({"config/big.txt", "mods/a.jar", "shot.PNG"}) + compressedByName;
        expected.sort();
        QCOMPARE(reported, expected);

        ZipArchive zip;
        QVERIFY(zip.open(zipPath));
        // Only config/big.txt is deflated: its 200000 repeated bytes must fall under 20000. Every
        // other entry, including the incompressible noise, is stored with compressedSize equal to
        // size.
        for (const ZipEntryInfo& entry : zip.entries()) {
            QCOMPARE(BuildArchiveWorker::isAlreadyCompressed(entry.name),
                     entry.name != "config/big.txt");
            if (BuildArchiveWorker::isAlreadyCompressed(entry.name))
                QCOMPARE(entry.compressedSize, entry.size);
            else
                QVERIFY(entry.compressedSize < entry.size / 10);
        }
    }

    // A missing folder fails before a zip exists, while a folder holding only shared entries
    // yields a valid empty zip, and restoring that zip still creates the target folder.
    void archiveOfAnEmptyOrMissingDirectory()
    {
        TempHome home;
        BuildArchiveWorker worker;
        const QString zipPath = home.path() + "/out.zip";
        // An empty shared list is enough here, since the folder check comes first.
        Result result = run(worker, [&] { worker.archive(home.path() + "/none", zipPath, {}); });
        QVERIFY(!result.ok);
        QVERIFY(result.error.startsWith("Game folder not found: "));
        QVERIFY(!QFile::exists(zipPath));

        // versions is one of the shared names, so the folder exists but contributes no entry.
        QDir().mkpath(home.path() + "/empty/versions");
        result = run(worker, [&] { worker.archive(home.path() + "/empty", zipPath, kShared); });
        QVERIFY(result.ok);
        ZipArchive zip;
        QVERIFY(zip.open(zipPath));
        QCOMPARE(zip.entryCount(), 0);

        const QString restored = home.path() + "/restored";
        // With no entries the restore reports only the opening {0, 0, ""}.
        result = run(worker, [&] { worker.restore(zipPath, restored); });
        QVERIFY(result.ok);
        QCOMPARE(result.progress, QList<QList<QVariant>>({{0, 0, QString()}}));
        QVERIFY(QFileInfo(restored).isDir());
    }

    // A cancelled request fails with its own message and, for archive, leaves no partial zip
    // behind; clear is the one request that ignores the flag.
    void cancellationStopsBetweenFiles()
    {
        TempHome home;
        const QString game = home.path() + "/game";
        writeFile(game + "/a.txt", "a");
        writeFile(game + "/b.txt", "b");
        BuildArchiveWorker worker;
        // Raised before the call, so the worker stops before handling the first file.
        worker.raiseCancel();
        const QString zipPath = home.path() + "/out.zip";
        Result result = run(worker, [&] { worker.archive(game, zipPath, kShared); });
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("Archiving cancelled"));
        QVERIFY(!QFile::exists(zipPath));

        // Lowered only for the archive that the restore and pack calls below read; the flag is
        // raised again before them.
        worker.lowerCancel();
        QVERIFY(run(worker, [&] { worker.archive(game, zipPath, kShared); }).ok);
        worker.raiseCancel();
        result = run(worker, [&] { worker.restore(zipPath, home.path() + "/r"); });
        QCOMPARE(result.error, QStringLiteral("Extraction cancelled"));
        result = run(worker, [&] { worker.applyPack(zipPath, home.path() + "/r", {}, kShared); });
        QCOMPARE(result.error, QStringLiteral("Build installation cancelled"));

        // Clearing does not look at the flag.
        result = run(worker, [&] { worker.clear(game, kShared); });
        // With the flag still up, clear removes a.txt and b.txt; no shared entries were written,
        // so the folder ends empty.
        QVERIFY(result.ok);
        QCOMPARE(topLevelNames(game), QStringList());
    }

    // The files are listed before the first report and opened after it: a FIFO put in
    // the place of one in between is refused, not waited on.
    void fileSwappedForAFifoIsRefusedWithoutWaiting()
    {
        TempHome home;
        const QString game = home.path() + "/game";
        const QString swapped = game + "/config/options.txt";
        writeFile(swapped, "regular when listed");
        BuildArchiveWorker worker;
        std::unique_ptr<FifoWatchdog> watchdog;
        // Fires at the opening report (done == 0), after the listing and before any file is
        // opened, replacing the listed regular file with a FIFO and starting a watchdog on it.
        connect(&worker, &BuildArchiveWorker::progress, this, [&](int done) {
            if (done != 0)
                return;
            QVERIFY(QFile::remove(swapped));
            QCOMPARE(::mkfifo(QFile::encodeName(swapped).constData(), 0600), 0);
            watchdog = std::make_unique<FifoWatchdog>(swapped);
        });
        const QString zipPath = home.path() + "/out.zip";
        const Result result = run(worker, [&] { worker.archive(game, zipPath, kShared); });
        // A non-null watchdog proves the swap ran; rescues() staying at 0 is what this test takes
        // as the worker never blocking on the FIFO.
        QVERIFY(watchdog);
        QCOMPARE(watchdog->rescues(), 0);
        QVERIFY(!result.ok);
        QVERIFY2(result.error.contains(Loc::text("storage.error.notRegularFile")),
                 qPrintable(result.error));
        QVERIFY(!QFile::exists(zipPath));
    }

    // 600 hidden files in 13 folders. Every third file, i divisible by 3, is i * 50 copies of one
    // byte, so file 0 is empty; the rest are noise of i * 97 bytes.
    void restoresLargeArchivesCompletely()
    {
        TempHome home;
        const QString game = home.path() + "/game";
        for (int i = 0; i < 600; ++i)
            writeFile(game + QStringLiteral("/d%1/.f%2.bin").arg(i % 13).arg(i),
                      i % 3 ? noise(i * 97, i) : QByteArray(i * 50, char(i)));
        // The player's own modes come back whatever the umask.
        QCOMPARE(::chmod(QFile::encodeName(game + "/d0/.f0.bin").constData(), 0664), 0);
        // Taken after the chmod, so the fingerprint covers the tree exactly as archived.
        const Fingerprint original = fingerprintTree(game);
        BuildArchiveWorker worker;
        const QString zipPath = home.path() + "/out.zip";
        QVERIFY(run(worker, [&] { worker.archive(game, zipPath, kShared); }).ok);

        const QString restored = home.path() + "/restored";
        Result result = run(worker, [&] { worker.restore(zipPath, restored); });
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(fingerprintTree(restored), original);
        // 0x0077 keeps only Qt's group and other flags. Group write surviving shows the saved 0664
        // wins over the 022 umask, which would have left 0644.
        QCOMPARE(QFile::permissions(restored + "/d0/.f0.bin") & 0x0077,
                 QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther);
        // 600 files give 601 reports, and done must climb 0, 1, 2 … 600 with no gap or repeat
        // however the extracting threads interleave.
        QCOMPARE(result.progress.size(), 601);
        for (int i = 0; i <= 600; ++i)
            QCOMPARE(result.progress.at(i).at(0).toInt(), i);

        // A failure met by any of the extracting threads ends the request once.
        QDir(restored).removeRecursively();
        // The restore target is recreated empty so that a link can be placed inside it before
        // restoring.
        QDir().mkpath(restored);
        QDir().mkpath(home.path() + "/elsewhere");
        // With d7 a link to a folder elsewhere, every d7/ entry resolves outside the target and is
        // refused as an invalid path.
        QVERIFY(QFile::link(home.path() + "/elsewhere", restored + "/d7"));
        // A separate spy counts finished directly, because run only reads it when it fired exactly
        // once and would hide a second signal.
        QSignalSpy finished(&worker, &BuildArchiveWorker::finished);
        result = run(worker, [&] { worker.restore(zipPath, restored); });
        QCOMPARE(finished.size(), 1);
        QVERIFY(!result.ok);
        QVERIFY2(result.error.startsWith("The archive is corrupted: invalid path \"d7/"),
                 qPrintable(result.error));
        // Nothing reached the link's target, so the refusal comes before any d7 file is written.
        QVERIFY(QDir(home.path() + "/elsewhere").isEmpty());
    }

    // clear removes every top-level entry not in the shared list, and removes links without
    // following them.
    void clearKeepsSharedEntriesAndLinkTargets()
    {
        TempHome home;
        const QString game = home.path() + "/game";
        const QString outside = home.path() + "/outside";
        writeSharedEntries(game);
        writeBuildContent(game, 1, outside);
        // A top-level link into outside; clear must delete the link and leave target-dir and its
        // file.
        QVERIFY(QFile::link(outside + "/target-dir", game + "/top-link"));
        BuildArchiveWorker worker;
        const Result result = run(worker, [&] { worker.clear(game, kShared); });
        QVERIFY(result.ok);
        QCOMPARE(topLevelNames(game),
                 QStringList({".hollowmere-game-folder", "assets", "launcher_profiles.json",
                              "libraries", "runtime", "versions"}));
        // The opening report's total equals the number of reports after it, one per removed entry.
        QCOMPARE(result.progress.first().at(1).toInt(), result.progress.size() - 1);
        QVERIFY(QFile::exists(outside + "/target-dir/inside.txt"));
        QVERIFY(QFile::exists(outside + "/target-file.txt"));
        // Clearing a folder that does not exist counts as success.
        QVERIFY(run(worker, [&] { worker.clear(home.path() + "/none", kShared); }).ok);
    }

    // However the clear is asked for, it never deletes the player's home or the launcher's
    // data: a folder that is one or holds one is refused before anything goes.
    void clearNeverTakesTheHomeOrTheLaunchersData_data()
    {
        // {PLAYER} and {CONTAINER} are tokens replaced in the test body by the temporary HOME and
        // the TempHome root, which only exist once the slot runs; why is a piece the refusal
        // message must contain.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("why");
        QTest::newRow("the home folder") << "{PLAYER}"
                                         << "your home folder";
        QTest::newRow("the folder holding the data folder") << "{CONTAINER}"
                                                            << "launcher's own folder";
        QTest::newRow("the data folder") << "{CONTAINER}/Hollowmere"
                                         << "launcher's own folder";
        QTest::newRow("a link to the data folder") << "{CONTAINER}/data-link"
                                                   << "launcher's own folder";
    }

    // HOME is pointed at a fresh temporary folder and put back by a scope guard even when a check
    // fails early. Both trees are fingerprinted before the clear and must match after, and no
    // progress may be reported.
    void clearNeverTakesTheHomeOrTheLaunchersData()
    {
        QFETCH(QString, folder);
        QFETCH(QString, why);
        TempHome home;
        QTemporaryDir player;
        // Kept as bytes so the guard restores exactly the previous value.
        const QByteArray previousHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(player.path()));
        const auto restore = qScopeGuard([&] { qputenv("HOME", previousHome); });
        QVERIFY(TestHelpers::writeFile(player.path() + "/Documents/thesis.txt", "chapter one"));
        QVERIFY(home.writeFile("Hollowmere/profiles.json", "[]"));
        QVERIFY(home.writeFile("Hollowmere/builds/1/2026-01-01_One.zip", "archive"));
        QVERIFY(home.writeFile("notes.txt", "beside the data"));
        QVERIFY(QFile::link(home.dataDir(), home.path() + "/data-link"));
        // Each row's folder becomes a real path only here; replace works in place on the fetched
        // copy.
        folder.replace("{PLAYER}", player.path()).replace("{CONTAINER}", home.path());
        const Fingerprint playerFiles = fingerprintTree(player.path());
        const Fingerprint launcherFiles = fingerprintTree(home.path());

        BuildArchiveWorker worker;
        const Result result = run(worker, [&] { worker.clear(folder, kShared); });
        QVERIFY(!result.ok);
        QVERIFY2(result.error.contains(why), qPrintable(result.error));
        // No report at all: the refusal comes before the listing that the opening report would
        // announce.
        QVERIFY(result.progress.isEmpty());
        QCOMPARE(fingerprintTree(player.path()), playerFiles);
        QCOMPARE(fingerprintTree(home.path()), launcherFiles);
        // The link into the data folder must survive as a link, not merely have its target kept.
        QVERIFY(QFileInfo(home.path() + "/data-link").isSymLink());
    }

    // The pack adds one entry; three removals and that entry make the total of 4.
    void packRemovalsAndPruning()
    {
        TempHome home;
        const QString game = home.path() + "/game";
        writeFile(game + "/mods/a/x.jar", "x");
        writeFile(game + "/mods/b.jar", "b");
        writeFile(game + "/keep/c.txt", "c");
        // Left by a kill while a file took its place; the other name is a player's.
        writeFile(game + "/keep/.hm-part-x1", "half");
        writeFile(game + "/keep/.hm-parts", "mine");
        QDir().mkpath(game + "/config/sub");
        // The pack holds a single file written with permissions 0666.
        ZipArchive zip;
        const QString packPath = home.path() + "/pack.zip";
        QVERIFY(zip.create(packPath));
        // Zipped where modes are loose: the umask, not the pack, says who else may write.
        ZipEntryOptions loose;
        loose.permissions = 0666;
        QVERIFY(zip.addData("keep/new.txt", "new", nullptr, loose));
        QVERIFY(zip.close());

        BuildArchiveWorker worker;
        Result result = run(worker, [&] {
            worker.applyPack(packPath, game, {"mods/a/x.jar", "mods/b.jar", "gone/y.txt"}, kShared);
        });
        QVERIFY2(result.ok, qPrintable(result.error));
        // Removing x.jar and b.jar empties mods/a and then mods, and both emptied folders are
        // pruned.
        QVERIFY(!QFile::exists(game + "/mods"));
        QVERIFY(QFile::exists(game + "/keep/c.txt"));
        // Only the name of the part-file form is swept; .hm-parts merely starts alike and stays.
        QVERIFY(!QFile::exists(game + "/keep/.hm-part-x1"));
        QVERIFY(QFile::exists(game + "/keep/.hm-parts"));
        // 0666 from the pack under umask 022 becomes 0644: group and other may read, not write.
        QCOMPARE(QFile::permissions(game + "/keep/new.txt") & 0x0077,
                 QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // The opening report is {0, 4, ""}; report 3 names the third removal, so removals are
        // reported first in the given order, and one that does not exist still counts.
        QCOMPARE(result.progress.first(), QList<QVariant>({0, 4, QString()}));
        QCOMPARE(result.progress.at(3), QList<QVariant>({3, 4, QString("gone/y.txt")}));

        // A removal naming a folder fails, even an empty one, with the native path of what could
        // not be deleted.
        result = run(worker, [&] { worker.applyPack(packPath, game, {"config/sub"}, kShared); });
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("Could not delete %1")
                                   .arg(QDir::toNativeSeparators(game + "/config/sub")));

        result =
            run(worker, [&] { worker.applyPack(home.path() + "/none.zip", game, {}, kShared); });
        // A missing pack file fails with the open error before any removal.
        QVERIFY(result.error.startsWith("Could not open archive "));

        // A folder reached through a linked parent lies elsewhere and is never pruned.
        const QString shared = home.path() + "/shared-mods";
        QDir().mkpath(shared + "/sub");
        // mods is now a link to shared-mods, whose sub folder would be pruned if the link were
        // followed.
        QVERIFY(QFile::link(shared, game + "/mods"));
        // mods/sub/x.jar does not exist; its parents are only reachable through the linked mods,
        // so neither the link nor shared/sub may go.
        result =
            run(worker, [&] { worker.applyPack(packPath, game, {"mods/sub/x.jar"}, kShared); });
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(QFileInfo(shared + "/sub").isDir());
        QVERIFY(QFileInfo(game + "/mods").isSymLink());
    }

    // Duplicates side by side are taken by different extracting threads at once.
    void duplicateNamesRestoreTheLastEntryWhole()
    {
        TempHome home;
        ZipWriter zip;
        // 300 small entries first, so the four duplicates land among many others in the zip.
        for (int i = 0; i < 300; ++i)
            zip.addFile(QByteArray("config/f") + QByteArray::number(i), "x");
        // Three identical names and one with a doubled slash that resolves to the same file.
        const QList<QByteArray> names = {"mods/dup.jar", "mods/dup.jar", "mods/dup.jar",
                                         "mods//dup.jar"};
        for (int i = 0; i < names.size(); ++i)
            zip.addFile(names.at(i), noise(1024 * 1024, quint32(i + 1)));
        // The fourth entry's content, seed 4, written under mods//dup.jar, must be what remains.
        const QByteArray last = noise(1024 * 1024, quint32(names.size()));
        const QString zipPath = home.path() + "/dup.zip";
        QVERIFY(zip.write(zipPath));

        const QString game = home.path() + "/game";
        BuildArchiveWorker worker;
        // Run 50 times because which thread writes last can change from run to run; the last entry
        // must win every time.
        for (int run50 = 0; run50 < 50; ++run50) {
            QDir(game).removeRecursively();
            const Result result = run(worker, [&] { worker.restore(zipPath, game); });
            QVERIFY2(result.ok, qPrintable(result.error));
            QVERIFY2(readFile(game + "/mods/dup.jar") == last, qPrintable(QString::number(run50)));
        }
        // packEntries reports names as the pack spells them; only the last duplicate's spelling is
        // listed.
        QSignalSpy entries(&worker, &BuildArchiveWorker::packEntries);
        QVERIFY(run(worker, [&] { worker.applyPack(zipPath, game, {}, kShared); }).ok);
        QCOMPARE(readFile(game + "/mods/dup.jar"), last);
        QCOMPARE(entries.first().first().toStringList().filter("dup.jar"),
                 QStringList{"mods//dup.jar"});
    }

    // The game's mods is a link to a folder outside. A deeper entry would need new folders made
    // through it, so restore and applyPack must both fail and leave that folder empty.
    void nothingIsCreatedBeyondALinkedFolder()
    {
        TempHome home;
        const QString game = home.path() + "/game";
        const QString outside = home.path() + "/other-disk";
        QDir().mkpath(outside);
        QDir().mkpath(game);
        QVERIFY(QFile::link(outside, game + "/mods"));
        const QString zipPath = home.path() + "/deep.zip";
        ZipWriter zip;
        zip.addFile("mods/new/deeper/x.jar", "x");
        QVERIFY(zip.write(zipPath));

        BuildArchiveWorker worker;
        Result result = run(worker, [&] { worker.restore(zipPath, game); });
        QCOMPARE(result.error, QString("The archive is corrupted: invalid path "
                                       "\"mods/new/deeper/x.jar\""));
        // AllEntries with Hidden counts hidden entries too, so nothing at all may have been made
        // there.
        QVERIFY(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        result = run(worker, [&] { worker.applyPack(zipPath, game, {}, kShared); });
        QVERIFY(!result.ok);
        QVERIFY(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // A small zip declares 16 MiB of content while free space is faked at 8 MiB; the check uses
    // the declared sizes and fails before the game folder exists.
    void zipBombsAreRefusedBeforeExtraction()
    {
        TempHome home;
        const QString zipPath = home.path() + "/bomb.zip";
        QVERIFY(writeZipBomb(zipPath, "saves/bomb.dat", 16 * 1024 * 1024));
        // Under 64 KiB on disk, so only the declared sizes, not the file's size, show how much
        // room is needed.
        QVERIFY(QFileInfo(zipPath).size() < 64 * 1024);
        const QString game = home.path() + "/game";
        const QString expected =
            Loc::text("storage.error.notEnoughSpaceToExtract").arg(native(zipPath), "80");
        // ScopedFreeSpace fakes the free space for as long as it lives, covering both requests
        // below.
        const TestHelpers::ScopedFreeSpace space(8 * 1024 * 1024);

        BuildArchiveWorker worker;
        // The margin gives the 19: 16 MiB plus an eighth of it (2 MiB) plus 1 MiB.
        Result result = run(worker, [&] { worker.restore(zipPath, game); });
        // A build's restore keeps a margin in proportion to it: an eighth and a mebibyte.
        QCOMPARE(result.error,
                 Loc::text("storage.error.notEnoughSpaceToExtract").arg(native(zipPath), "19"));
        QVERIFY(!QFileInfo::exists(game));
        // applyPack reports a different need for the same zip, given in expected.
        result = run(worker, [&] { worker.applyPack(zipPath, game, {}, kShared); });
        QCOMPARE(result.error, expected);
        QVERIFY(!QFileInfo::exists(game));
    }
};

// Runs the slots without a GUI application; the moc include below supplies the metadata for this
// Q_OBJECT class defined in a source file.
QTEST_GUILESS_MAIN(TestBuildArchiveWorker)
#include "tst_buildarchiveworker.moc"
