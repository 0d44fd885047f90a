/*
 * Checks that WholeFile::write and WholeFile::copy either leave the target holding every new byte
 * or leave the old file as it was, with nothing else left in its folder. Each row of the first
 * test picks how the content arrives (a byte array, a QBuffer that is copied, or a source that
 * fails part way), an owner-only mode, a folder sitting on the target path, and whether StagedFile
 * uses hidden names. A replacement fchmod records the mode bits files had before each mode change.
 * The full-disk test makes the same calls inside FullDisk::whileFull and expects a refusal with a
 * reason.
 */
#include "fulldisk.h"
#include "stagedfile.h"
#include "testhelpers.h"
#include "wholefile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using TestHelpers::readFile;

namespace {

// The permission bits of every file whose mode was set, as they were until then: anyone
// could open the file meanwhile.
unsigned int g_modesBeforeSet = 0;

// Hands out its bytes, then fails before its end.
class FailingSource : public QIODevice {
public:
    // Opening in the constructor lets a reader call read straight away, without opening the device
    // itself.
    explicit FailingSource(qint64 before) : m_left(before) { open(QIODevice::ReadOnly); }
    // Being sequential and never at its end means a reader cannot learn the size in advance and
    // must read until read reports an error.
    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }

protected:
    // Hands out the smaller of the request and what is left, then returns -1 (an error, not end of
    // stream); with before = 300 * 1024, all reads together yield 307200 bytes and the next one
    // fails.
    qint64 readData(char* data, qint64 size) override
    {
        const qint64 count = qMin(size, m_left);
        if (count == 0)
            return -1;
        // Only count bytes are filled, never the whole requested size.
        memset(data, 'x', size_t(count));
        m_left -= count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_left;
};

enum class Content { Bytes, Copied, FailingSource };

} // namespace

class TestWholeFile : public QObject {
    Q_OBJECT

private slots:
    // As on most desktops: the usual modes let everyone read.
    void initTestCase() { ::umask(022); }
    // Resetting here keeps a row that turned hidden names on from affecting the rows and tests
    // after it.
    void cleanup() { StagedFile::useHiddenNamesForTesting(false); }
    void replacesWholeOrKeepsTheOld_data();
    void replacesWholeOrKeepsTheOld();
    void fullDiskKeepsTheOld_data();
    void fullDiskKeepsTheOld();
};

void TestWholeFile::replacesWholeOrKeepsTheOld_data()
{
    QTest::addColumn<Content>("content");
    QTest::addColumn<bool>("ownerOnly");
    QTest::addColumn<bool>("folderInTheWay");
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("noUnnamedFiles"); // as on NFS, FUSE or exFAT
    QTest::newRow("bytes") << Content::Bytes << false << false << true << false;
    QTest::newRow("bytes, owner only") << Content::Bytes << true << false << true << false;
    QTest::newRow("bytes, folder in the way") << Content::Bytes << false << true << false << false;
    QTest::newRow("copied in chunks, owner only")
        << Content::Copied << true << false << true << false;
    QTest::newRow("copied, folder in the way")
        << Content::Copied << false << true << false << false;
    QTest::newRow("source fails part way")
        << Content::FailingSource << false << false << false << false;
    QTest::newRow("owner only, no unnamed files")
        << Content::Bytes << true << false << true << true;
}

void TestWholeFile::replacesWholeOrKeepsTheOld()
{
    QFETCH(Content, content);
    QFETCH(bool, ownerOnly);
    QFETCH(bool, folderInTheWay);
    QFETCH(bool, written);
    QFETCH(bool, noUnnamedFiles);
    StagedFile::useHiddenNamesForTesting(noUnnamedFiles);
    QTemporaryDir folder;
    const QString path = folder.filePath("state.json");
    if (folderInTheWay)
        QVERIFY(QDir().mkpath(path));
    else
        QVERIFY(TestHelpers::writeFile(path, "old"));
    const QByteArray bytes(700 * 1024, 'n');

    WholeFile::Options options;
    if (ownerOnly)
        options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QString reason;
    bool ok = false;
    // Cleared before each call so the check below sees only mode changes made during this row.
    g_modesBeforeSet = 0;
    if (content == Content::Bytes) {
        ok = WholeFile::write(path, bytes, &reason, options);
    } else if (content == Content::Copied) {
        QBuffer source;
        source.setData(bytes);
        QVERIFY(source.open(QIODevice::ReadOnly));
        ok = WholeFile::copy(source, path, &reason, options);
    } else {
        FailingSource source(300 * 1024);
        ok = WholeFile::copy(source, path, &reason, options);
    }

    QCOMPARE(ok, written);
    // A reason is expected exactly when the write or copy fails, and none when it succeeds.
    QCOMPARE(reason.isEmpty(), written);
    // Only the target may remain, whether the call succeeded or failed, so no staged or hidden
    // file may be left behind.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"state.json"});
    if (folderInTheWay) {
        // The directory in the way must still be there, and there is no file content to compare.
        QVERIFY(QFileInfo(path).isDir());
        return;
    }
    QCOMPARE(readFile(path), written ? bytes : QByteArray("old"));
    if (ownerOnly)
        QCOMPARE(g_modesBeforeSet & 077, 0u);
    if (ownerOnly)
        QCOMPARE(QFileInfo(path).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadUser | QFileDevice::WriteUser);
}

void TestWholeFile::fullDiskKeepsTheOld_data()
{
    QTest::addColumn<Content>("content");
    QTest::addColumn<int>("size");
    QTest::newRow("a few bytes") << Content::Bytes << 40;
    QTest::newRow("more than a cache holds") << Content::Bytes << 700 * 1024;
    QTest::newRow("copied") << Content::Copied << 40;
}

void TestWholeFile::fullDiskKeepsTheOld()
{
    QFETCH(Content, content);
    QFETCH(int, size);
    QTemporaryDir folder;
    FullDisk disk(folder.path());
    const QString path = folder.filePath("state.json");
    // Old content that is not trivial means an emptied or truncated file would fail the comparison
    // below.
    const QByteArray old = "{\"profiles\": [1, 2, 3]}";
    QVERIFY(TestHelpers::writeFile(path, old));
    const QByteArray bytes(size, 'n');

    const bool refused = disk.whileFull([&] {
        QString reason;
        bool ok = false;
        if (content == Content::Bytes) {
            ok = WholeFile::write(path, bytes, &reason);
        } else {
            QBuffer source;
            source.setData(bytes);
            // A buffer that fails to open counts as a failed copy, and it still needs a reason to
            // count as refused.
            ok = source.open(QIODevice::ReadOnly) && WholeFile::copy(source, path, &reason);
        }
        return !ok && !reason.isEmpty();
    });

    QVERIFY(refused);
    QCOMPARE(readFile(path), old);
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"state.json"});
}

// Replaces the C library's fchmod in this test binary: for regular files only, it adds the mode
// bits held before the change to g_modesBeforeSet, then calls the kernel directly through syscall
// so it does not call itself.
extern "C" int fchmod(int fd, mode_t mode) __THROW
{
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        g_modesBeforeSet |= status.st_mode & 07777;
    return int(::syscall(SYS_fchmod, fd, mode));
}

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_wholefile.moc"
