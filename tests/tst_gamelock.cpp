#include "filesystemanswers.h"
#include "gamelock.h"
#include "launcherpaths.h"
#include "mountedfolders.h"
#include "temphome.h"

#include <QTest>

#include <optional>

class TestGameLock : public QObject {
    Q_OBJECT

private slots:
    // A game holding the lock is seen whatever the file system answers and whoever may
    // write the lock file: here a read-only mount stands for a file of another account's
    // or a read-only export, the test's flock() for an NFS client.
    void earlierGameIsSeenOnEveryFileSystem_data()
    {
        QTest::addColumn<bool>("nfs");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("gameRuns");
        for (const bool nfs : {false, true}) {
            for (const bool readOnly : {false, true}) {
                for (const bool gameRuns : {false, true})
                    QTest::addRow("%s, %s, %s", nfs ? "NFS" : "local disk",
                                  readOnly ? "read-only file" : "writable file",
                                  gameRuns ? "game runs" : "no game")
                        << nfs << readOnly << gameRuns;
            }
        }
    }

    void earlierGameIsSeenOnEveryFileSystem()
    {
        QFETCH(bool, nfs);
        QFETCH(bool, readOnly);
        QFETCH(bool, gameRuns);
        TempHome home;
        GameLock game;
        QCOMPARE(game.take(), InstanceLock::Outcome::Acquired);
        if (!gameRuns)
            game.release();
        std::optional<ReadOnlyFolder> folder;
        if (readOnly) {
            folder.emplace(LauncherPaths::rootDir());
            if (folder->error() == 0)
                QSKIP("root writes past permissions here, and may not mount");
        }
        std::optional<FileSystemAnswers::Scope> client;
        if (nfs)
            client.emplace(FileSystemAnswers::setExclusiveLockNeedsWriting);

        QCOMPARE(GameLock::heldByAnEarlierGame(), gameRuns);
    }
};

QTEST_MAIN(TestGameLock)
#include "tst_gamelock.moc"
