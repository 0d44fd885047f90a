#include "accessibleitem.h"
#include "earliergame.h"
#include "gamelock.h"
#include "gamewaiter.h"
#include "instancelock.h"
#include "launcherbackend.h"
#include "launcherpaths.h"
#include "localization.h"
#include "msaauthservice.h"
#include "pathrules.h"
#include "preloadedimageprovider.h"
#include "remoteaddresses.h"
#include "webengineproxy.h"

#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <memory>
#include <optional>

namespace {
// The root component of the interface module, taken from the embedded resources.
const QUrl kMainComponent(QStringLiteral("qrc:/qt/qml/Hollowmere/Main.qml"));
const QUrl kAlreadyRunningComponent(QStringLiteral("qrc:/qt/qml/Hollowmere/AlreadyRunning.qml"));
const QString kBackground = QStringLiteral("images/launcherBackground.png");

// The sizes a window icon is drawn at. X11 takes the whole set, scaled to the screen, in
// one request: the larger pictures of the set would pass its limit at a scale of 2 and
// leave the window without an icon.
QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/icons/icon_%1x%1.png").arg(size));
    return icon;
}

// The window opens at 1280 x 720, or no larger than the screen's free area where that is
// smaller (a small or scaled screen), down to the window's smallest size of 800 x 500.
QSize openingSize()
{
    const QSize usual(1280, 720);
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? usual.boundedTo(screen->availableSize()).expandedTo(QSize(800, 500)) : usual;
}

// The icon set is decoded whole when it is made, and the window system is handed
// every size of it, which takes longer than drawing the window: the icon follows
// the first frame.
QQuickWindow* mainWindow(const QQmlApplicationEngine& engine)
{
    const QList<QObject*> roots = engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.constFirst());
}

void setIconAfterFirstFrame(QQuickWindow* window)
{
    if (!window) {
        QGuiApplication::setWindowIcon(applicationIcon());
        return;
    }
    QObject::connect(
        window, &QQuickWindow::frameSwapped, qApp,
        [] { QGuiApplication::setWindowIcon(applicationIcon()); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

// False when another launcher holds the data directory. Two launchers on one
// directory would each rewrite the state files whole from what they read at start,
// and both would move the files of the one game folder. A lock that cannot be taken
// at all (a data directory that cannot be written, a file system without locks)
// does not keep the launcher from opening: the backend reports what it cannot write.
bool lockDataDirectory(InstanceLock& lock)
{
    QString error;
    const InstanceLock::Outcome outcome = lock.acquire(LauncherPaths::instanceLockFile(), &error);
    if (outcome == InstanceLock::Outcome::Unavailable)
        qWarning().noquote() << error;
    return outcome != InstanceLock::Outcome::HeldElsewhere;
}

// Tells the player, in the interface's language, what keeps the launcher out of its data
// directory, with the hint's %1 naming that directory; the program ends when the message is
// closed. A game that keeps it out is shown with its processes, which the player may end.
int tellInUse(const char* headingKey, const char* hintKey, EarlierGame* earlierGame = nullptr)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    engine.setInitialProperties(
        {{QStringLiteral("heading"), Loc::text(headingKey)},
         {QStringLiteral("detail"),
          Loc::text(hintKey).arg(PathRules::native(LauncherPaths::rootDir()))},
         {QStringLiteral("earlierGame"), QVariant::fromValue<QObject*>(earlierGame)}});
    engine.load(kAlreadyRunningComponent);
    return engine.rootObjects().isEmpty() ? -1 : QGuiApplication::exec();
}

int tellAlreadyRunning()
{
    return tellInUse("app.error.alreadyRunning", "app.hint.alreadyRunning");
}

// A game whose launcher has gone still plays from the game folder: a launcher opened now
// would start a second game into that folder, or switch builds under the first, and its
// start alone may resume an interrupted switch. Nothing is read or written until that game
// has ended, which the message waits for. The one-launcher lock is let go meanwhile, so that
// a further start tells the same rather than that a launcher runs. Nothing once the game has
// ended, and the start goes on; the program's exit code when the player closed the message.
std::optional<int> waitForEarlierGame(InstanceLock& instanceLock)
{
    instanceLock.release();
    EarlierGame game;
    bool ended = false;
    QObject::connect(&game, &EarlierGame::ended, qApp, [&ended] {
        ended = true;
        QCoreApplication::exit(0);
    });
    const int exitCode =
        tellInUse("app.error.gameStillRunning", "app.hint.gameStillRunning", &game);
    return ended ? std::nullopt : std::optional<int>(exitCode);
}
} // namespace

int main(int argc, char* argv[])
{
    // The sign-in page goes the way the launcher's own requests go, which the engine is told
    // before it starts. The web engine must be set up before the application object exists.
    WebEngineProxy::followTheLaunchersRequestTo(MsaAuthService::authorizationUrl());
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    // Decoding the background takes longer than building the rest of the window. It
    // starts first, beside the rest of the start and the interface's loading, and the
    // window is handed it scaled to the window's size. Not sooner: a decode before the
    // application object would have the image format plugins looked for before the
    // application's own folder is known, and never there. A start that ends before
    // the window exists lets the decode finish on its way out.
    auto images = std::make_unique<PreloadedImageProvider>(QStringList{kBackground});
    QGuiApplication::setApplicationName(QStringLiteral("Hollowmere"));
    QGuiApplication::setApplicationVersion(QStringLiteral(HM_APP_VERSION));
    QGuiApplication::setOrganizationName(QStringLiteral("CorvaneDev"));
    QGuiApplication::setOrganizationDomain(RemoteAddresses::organisationDomain());
    QGuiApplication::setDesktopFileName(QStringLiteral("hollowmere"));
    // Before any window, so that a screen reader hears every item's state as it stands.
    AccessibleItem::install();

    if (!LauncherPaths::homeOverride().isEmpty())
        qWarning().noquote() << "HOLLOWMERE_HOME: данные лаунчера в"
                             << PathRules::native(LauncherPaths::rootDir());

    if (!Localization::instance()->load())
        return -1;
    // Taken before anything writes into the data directory, and held until the process
    // ends. A game that an earlier launcher left running there is looked for next, before
    // anything else reads or writes the directory; once it has ended, the lock is taken
    // afresh, as another start may have come first.
    InstanceLock instanceLock;
    for (;;) {
        if (!lockDataDirectory(instanceLock))
            return GameWaiter::showWaitingWindow() ? 0 : tellAlreadyRunning();
        if (!GameLock::heldByAnEarlierGame())
            break;
        if (const std::optional<int> closed = waitForEarlierGame(instanceLock))
            return *closed;
    }

    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    engine.addImageProvider(PreloadedImageProvider::name(), images.release());
    const QSize size = openingSize();
    engine.setInitialProperties(
        {{QStringLiteral("backgroundSource"), PreloadedImageProvider::address(kBackground)},
         {QStringLiteral("width"), size.width()},
         {QStringLiteral("height"), size.height()}});
    // Queued: a failure during load() takes effect once the event loop runs.
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(-1); }, Qt::QueuedConnection);
    engine.load(kMainComponent);
    QQuickWindow* window = mainWindow(engine);
    setIconAfterFirstFrame(window);
    auto* backend = window ? window->findChild<LauncherBackend*>() : nullptr;
    std::unique_ptr<GameWaiter> gameWaiter;
    if (backend)
        gameWaiter = std::make_unique<GameWaiter>(window, backend);
    return QGuiApplication::exec();
}
