// A self-update as the player makes it: the launcher's window over a loopback
// release feed, the versions dialog opened from its button, a release picked
// and installed over a stand-in for the running image.
#include "launcherupdates.h"
#include "localization.h"
#include "quickdriver.h"
#include "remoteaddresses.h"
#include "temphome.h"
#include "testhelpers.h"
#include "testserver.h"

#include <QDesktopServices>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <sys/stat.h>

#include <memory>

namespace {

const QByteArray kOldImage = "the running image";

// Builds the release asset from a multiplicative pattern, so a truncated or shifted copy never
// compares equal to it; for example, byte 1 is the low eight bits of 7919 >> 3 = 989, which is
// 221. The size is 700 * 1024 + 3 = 716803 bytes.
QByteArray newImage()
{
    // Not a multiple of any buffer size.
    QByteArray bytes(700 * 1024 + 3, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((quint32(i) * 7919u) >> 3);
    return bytes;
}

// Returns only the permission bits, because 07777 masks off the file type. It returns -1 when stat
// fails, so a missing file matches neither 0600 nor 0755.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Stands in for the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Every URL handed to QDesktopServices for http or https, in the order it was opened.
    QList<QUrl> opened;

public slots:
    void openUrl(const QUrl& url) { opened.append(url); }
};

} // namespace

// Drives the real main window against a loopback server. URLs that the window opens land in
// m_browser instead of a browser.
class TestLauncherVersionsDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(TestHelpers::loadEnglishCatalog());
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // The handler method is named by string, so openUrl must stay a slot. Because of this, the
        // change notes button never starts a real browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "openUrl");
    }

    void cleanupTestCase()
    {
        // Removes both handlers before the test object, and m_browser with it, is destroyed.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    // A QML warning after the window has loaded fails the test that is running, as one
    // while it loads does.
    void aWarningAfterLoadingFailsTheTest()
    {
        TestServer server;
        // Every path answers with an empty list, so the window loads with no releases to show.
        server.routePrefix(QStringLiteral("/"), TestReply::json("[]"));
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        // Resets the origins on every exit from the test, including an early return from a failed
        // check.
        const auto resetOrigins = qScopeGuard([] { RemoteAddresses::resetForTesting(); });
        QQmlApplicationEngine engine;
        QString error;
        QVERIFY2(QuickDriver::loadMainWindow(engine, &error), qPrintable(error));

        QQmlComponent warns(&engine);
        warns.setData("import QtQuick\nItem { width: deliberatelyUndefined.width }",
                      QUrl(QStringLiteral("qrc:/warns.qml")));
        // If the warning did not fail the test, this expected failure would go unmet and QtTest
        // would report an unexpected pass.
        QEXPECT_FAIL("", "the warning fails the test", Continue);
        // create() runs the binding on the undefined name, which emits the warning; the created
        // item is owned here.
        const std::unique_ptr<QObject> item(warns.create());
        QVERIFY(item);
    }

    // A short download fails and leaves the image and the dialog as they were;
    // installing again with the whole asset replaces the image and quits.
    void installReplacesTheImage()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString image = work.filePath(QStringLiteral("Hollowmere.AppImage"));
        QVERIFY(TestHelpers::writeFile(image, kOldImage));
        QVERIFY(QFile::setPermissions(image, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QString tmp = work.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        // APPIMAGE names the image to replace. TMPDIR points at a private folder, so the test can
        // check afterwards that the download left nothing there.
        qputenv("APPIMAGE", QFile::encodeName(image));
        qputenv("APPDIR", QFile::encodeName(QCoreApplication::applicationDirPath()));
        qputenv("TMPDIR", QFile::encodeName(tmp));

        TestServer server;
        const QByteArray asset = newImage();
        // The feed advertises the full asset size, which is what lets the short copy be detected.
        serveFeed(server, asset.size());
        const QString assetPath = repositoryPath() + "/releases/download/v1.2.0/" + assetName();
        // Replies follow the list in order. The first request gets 716703 bytes (100 short) and
        // the second gets all 716803; the request count checked at the end confirms both were
        // used.
        server.route(assetPath, QList<TestReply>{TestReply::ok(asset.left(asset.size() - 100)),
                                                 TestReply::ok(asset)});
        RemoteAddresses::setAllOriginsForTesting(server.origin());

        QQmlApplicationEngine engine;
        QString error;
        QQuickWindow* window = QuickDriver::loadMainWindow(engine, &error);
        QVERIFY2(window, qPrintable(error));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* updates = window->findChild<LauncherUpdates*>();
        QVERIFY(updates);
        int quits = 0;
        // Replaces quitting with a counter, so a successful install does not end the test process.
        updates->setQuitHandlerForTesting([&quits] { ++quits; });
        QSignalSpy failed(updates, &LauncherUpdates::installationFailed);

        QVERIFY(QuickDriver::click(QuickDriver::findItem(window, "launcherVersion")));
        QObject* dialog = QuickDriver::find(window, QStringLiteral("launcherVersions"));
        QVERIFY(dialog);
        // The dialog opens through a transition, so the check is retried until it reports opened.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QQuickItem* row = nullptr;
        // The release row appears only after the feed has been fetched asynchronously.
        QTRY_VERIFY((row = QuickDriver::findItem(dialog, "release_1.2.0")) != nullptr);
        QTRY_VERIFY(QuickDriver::click(row));
        QCOMPARE(dialog->property("selectedVersion").toString(), QStringLiteral("1.2.0"));

        // The change notes open in the browser at the repository's address.
        QVERIFY(QuickDriver::click(QuickDriver::findItem(row, "changesButton")));
        // Comparing the whole list also proves the browser was asked exactly once.
        QCOMPARE(m_browser.opened, QList<QUrl>{QUrl(server.origin() + repositoryPath() +
                                                    "/src/tag/v1.2.0/CHANGELOG.md")});

        QQuickItem* install = QuickDriver::findItem(dialog, "installButton");
        QQuickItem* list = QuickDriver::findItem(dialog, "releaseList");
        QVERIFY(install && list);
        // Registered before the click, because the warning comes from the asynchronous failure; if
        // the warning never comes, the test fails.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Hollowmere update failed: ")));
        QVERIFY(QuickDriver::click(install));
        // While the install runs, both the button and the list are disabled so nothing else can be
        // picked.
        QVERIFY(updates->installing());
        QVERIFY(!install->isEnabled());
        QVERIFY(!list->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        // A short download leaves the old content and its 0600 mode untouched.
        QCOMPARE(TestHelpers::readFile(image), kOldImage);
        QCOMPARE(modeOf(image), 0600);
        QTRY_VERIFY(install->isEnabled());
        QVERIFY(list->isEnabled());
        QCOMPARE(dialog->property("selectedVersion").toString(), QStringLiteral("1.2.0"));
        // The reason is nested inside the general message; here its two numbers are 716703
        // received and 716803 expected.
        QCOMPARE(QuickDriver::find(window, QStringLiteral("toastLabel"))->property("text"),
                 QVariant(Loc::text("app.error.launcherInstallWhy")
                              .arg(Loc::text("app.error.launcherDownloadShort")
                                       .arg(asset.size() - 100)
                                       .arg(asset.size()))));

        // The second attempt gets the full asset, installs it and calls the quit handler once.
        QVERIFY(QuickDriver::click(install));
        QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 20000);
        // Still one failure: the successful install raised no new one.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(TestHelpers::readFile(image), asset);
        QCOMPARE(modeOf(image), 0755);
        QCOMPARE(server.requestCount(assetPath), 2);
        // Nothing of the download is left behind.
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

        RemoteAddresses::resetForTesting();
        qunsetenv("APPIMAGE");
        qunsetenv("APPDIR");
        qunsetenv("TMPDIR");
    }

private:
    // Leading slash, so the result can be appended directly to the server's origin.
    static QString repositoryPath()
    {
        return QLatin1Char('/') + RemoteAddresses::releaseRepository();
    }

    static QString assetName() { return QStringLiteral("Hollowmere-1.2.0-x86_64.AppImage"); }

    // One release with its image on the first page of the feed; nothing after it.
    static void serveFeed(TestServer& server, qint64 assetSize)
    {
        // The download URL points back at this loopback server, so the install fetches the asset
        // routed in the test.
        const QString origin = server.origin();
        const QJsonArray releases{QJsonObject{
            {"tag_name", "v1.2.0"},
            {"draft", false},
            {"prerelease", false},
            {"published_at", "2026-11-05T10:20:30Z"},
            {"assets", QJsonArray{QJsonObject{{"name", assetName()},
                                              {"size", assetSize},
                                              {"browser_download_url",
                                               origin + repositoryPath() +
                                                   "/releases/download/v1.2.0/" + assetName()}}}}}};
        const QByteArray firstPage = QJsonDocument(releases).toJson();
        // Page 1 gets the release and any other page, or no page query at all, gets an empty
        // array; a client reading page after page therefore finds nothing after the first.
        server.route(QStringLiteral("/api/v1/repos") + repositoryPath() + "/releases",
                     [firstPage](const TestRequest& request) {
                         const bool first =
                             QUrlQuery(request.query).queryItemValue("page") == QLatin1String("1");
                         return TestReply::json(first ? firstPage : QByteArray("[]"));
                     });
    }

    // Receives the URLs registered with QDesktopServices in initTestCase.
    UrlCatcher m_browser;
    TempHome m_home;
};

// QTEST_MAIN creates a full GUI application, which the Quick window needs.
QTEST_MAIN(TestLauncherVersionsDialog)
#include "tst_launcherversionsdialog.moc"
