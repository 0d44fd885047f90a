#include "earliergame.h"
#include "gamelock.h"
#include "launcherpaths.h"
#include "temphome.h"
#include "testhelpers.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <fcntl.h>

class TestEarlierGame : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(TestHelpers::loadEnglishCatalog()); }

    // The game its launcher left holding the lock is named and, on the player's word, killed;
    // a process that merely has the lock file open is neither. The end is noticed within a
    // second or so.
    void namesAndEndsOnlyTheGame()
    {
        TempHome home;
        QProcess game;
        {
            GameLock launcher;
            QCOMPARE(launcher.take(), InstanceLock::Outcome::Acquired);
            launcher.handTo(game);
            game.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY(game.waitForStarted());
        }
        const QByteArray lockFile = QFile::encodeName(LauncherPaths::gameLockFile());
        QProcess bystander;
        bystander.setChildProcessModifier([&lockFile] { ::open(lockFile.constData(), O_RDONLY); });
        bystander.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(bystander.waitForStarted());

        EarlierGame earlier;
        QSignalSpy ended(&earlier, &EarlierGame::ended);
        const QVariantMap named{{"pid", game.processId()}, {"name", "sleep"}};
        QCOMPARE(earlier.processes(), QVariantList{named});
        QVERIFY(!ended.wait(1000));

        earlier.end();
        QVERIFY(ended.wait(2000));
        QTRY_COMPARE(game.state(), QProcess::NotRunning);
        QCOMPARE(game.exitCode(), SIGKILL);
        QCOMPARE(earlier.error(), QString());
        QCOMPARE(bystander.state(), QProcess::Running);
        bystander.kill();
        bystander.waitForFinished();
    }
};

QTEST_MAIN(TestEarlierGame)
#include "tst_earliergame.moc"
