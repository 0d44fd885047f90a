#include "appsession.h"
#include "testhelpers.h"

#include <QTemporaryDir>
#include <QTest>

// What the window tests' session leaves behind it.
class TestAppSession : public QObject {
    Q_OBJECT

private slots:
    // Whatever the program started goes with the session, as a game that outlives its
    // launcher does, however the test ends.
    void sessionEndsWhatItsProgramStarted()
    {
        QTemporaryDir folder;
        const QString pidFile = folder.filePath(QStringLiteral("pid"));
        {
            AppSession session;
            QString error;
            QVERIFY2(session.start({QStringLiteral("-c"),
                                    QStringLiteral("sleep 600 & echo $! > \"$0\"; wait"), pidFile},
                                   QStringLiteral("/bin/sh"), &error),
                     qPrintable(error));
            QTRY_VERIFY(!TestHelpers::readFile(pidFile).isEmpty());
        }
        const QByteArray pid = TestHelpers::readFile(pidFile).trimmed();
        const QByteArray stat =
            TestHelpers::readFile(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
        QVERIFY2(stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z", stat.constData());
    }
};

QTEST_MAIN(TestAppSession)
#include "tst_appsession.moc"
