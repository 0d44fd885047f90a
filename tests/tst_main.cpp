#include "accessibleitem.h"
#include "appsession.h"
#include "backendfixture.h"
#include "gamedirfixture.h"
#include "javatools.h"
#include "launcherbackend.h"
#include "launcherupdates.h"
#include "localization.h"
#include "qmlprobe.h"
#include "quickdriver.h"
#include "remoteaddresses.h"
#include "temphome.h"
#include "testhelpers.h"
#include "testserver.h"
#include "ziparchive.h"
#include "zipwriter.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QtQuick/private/qquickaccessibleattached_p.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>

namespace {
const QString kLogLine = QStringLiteral("HOLLOWMERE_HOME: данные лаунчера в ");

const char kLocProbe[] = R"(
import QtQml
import Hollowmere

QtObject {
    property string cancel: Loc.t.common.button.cancel
    property var authTypes: Loc.t.profile.authTypes
    property bool authTypesIsArray: Array.isArray(Loc.t.profile.authTypes)
    property bool missingIsUndefined: Loc.t.common.button.noSuchButton === undefined
    property string language: Loc.language
}
)";

// The settings dialog's top border (green, blended into the row it straddles) at
// x 640, where the dialog's height puts it; 360 when none is drawn above that.
int settingsTopIn(const QImage& shot)
{
    const auto border = [](const QColor& drawn) {
        return drawn.green() - drawn.blue() > 60 && drawn.red() - drawn.blue() > 40;
    };
    int top = 0;
    while (top < 360 && !border(shot.pixelColor(640, top)))
        ++top;
    return top;
}

// The box around what is drawn in the error toast's red; empty when nothing is.
QRect errorToastIn(const QImage& shot)
{
    QRect box;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor drawn = shot.pixelColor(x, y);
            if (drawn.red() > 180 && drawn.green() < 70 && drawn.blue() < 70)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// Starts the launcher at 1280 x 720 over these settings, opens the settings from their
// button, types folder into the game folder field and saves with Return. The picture
// the Save leaves, with the window's id and the dialog's top before the Save; a null
// picture when any step failed.
QImage savedGameFolder(AppSession& session, const QJsonObject& settings, const QString& folder,
                       QString* window, int* top)
{
    if (!session.writeDataFile(QStringLiteral("settings.json"), QJsonDocument(settings).toJson()) ||
        !session.start())
        return {};
    *window = session.waitForWindow(QStringLiteral("Hollowmere"));
    const QImage opened =
        session.settledAfter(*window, [&] { return session.click(*window, 678, 518); });
    // The game folder field lies 160 px below the dialog's top.
    *top = settingsTopIn(opened);
    if (window->isEmpty() || *top >= 360 || !session.click(*window, 640, *top + 160) ||
        !session.xdotool({QStringLiteral("type"), folder}))
        return {};
    return session.settledAfter(*window, [&] { return session.key(QStringLiteral("Return")); });
}

QStringList dataFiles(const QString& dataDir)
{
    return QDir(dataDir).entryList(QDir::Files, QDir::Name);
}

// Starts the launcher in English over these builds, the first one active, and
// opens the builds dialog from the build button. The window's id; empty when
// the launcher did not come up.
QString startWithBuildsDialog(AppSession& session, const QJsonArray& builds)
{
    const QJsonObject settings{{"language", "en"}, {"activeBuildId", 1}};
    if (!session.writeDataFile(QStringLiteral("settings.json"), QJsonDocument(settings).toJson()) ||
        !session.writeDataFile(QStringLiteral("customBuilds.json"),
                               QJsonDocument(builds).toJson()) ||
        !session.start())
        return {};
    const QString window = session.waitForWindow(QStringLiteral("Hollowmere"));
    if (window.isEmpty() ||
        session.settledAfter(window, [&] { return session.click(window, 716, 472); }).isNull())
        return {};
    return window;
}

const QString kMainTitle = QStringLiteral("Hollowmere");

// The launcher in a real window over an offline profile and the fake game, with Play
// pressed and the game up; the game plays until the file quitFile() names appears. The
// game never outlives the test.
class PlayingSession {
public:
    PlayingSession() = default;
    ~PlayingSession() { quitGame(); }
    PlayingSession(const PlayingSession&) = delete;
    PlayingSession& operator=(const PlayingSession&) = delete;

    // Starts the launcher with these further arguments of the game's and presses Play; false,
    // with what went wrong in error, when the game did not come up.
    bool play(const QString& gameArguments, QString* error, const QString& java = {})
    {
        BackendFixture::LaunchTools tools;
        if (!tools.compile(error))
            return false;
        const QJsonObject profile{{"id", 1}, {"name", "Main"}, {"login", "Steve"}};
        const QString jvmArgs =
            QStringLiteral("-Dfake.quitWhen=%1 %2").arg(quitFile(), gameArguments);
        QJsonObject settings{{"activeBuildId", 1}, {"jvmArgs", jvmArgs.trimmed()}};
        if (!java.isEmpty())
            settings.insert("javaPath", java);
        if (!tools.prepareHome(session.homeDir(), QJsonArray{profile},
                               QJsonArray{BackendFixture::fakeBuild(1, "Fake")}, settings) ||
            !session.start({}, QString(), error))
            return false;
        window = session.waitForWindow(kMainTitle);
        static const QRegularExpression playing(QStringLiteral("playing pid=(\\d+)"));
        if (window.isEmpty() || !session.click(window, 640, 360) ||
            !QTest::qWaitFor([&] { return playing.match(session.output()).hasMatch(); },
                             BackendFixture::kGameWaitMs)) {
            *error = session.output();
            return false;
        }
        gamePid = pid_t(playing.match(session.output()).captured(1).toLongLong());
        return true;
    }

    // Closes the window as a window manager does, and waits until it is hidden.
    bool closeWindow(const QString& shown)
    {
        return session.closeWindow(shown) &&
               QTest::qWaitFor([&] { return !session.hasVisibleWindow(kMainTitle); }, 10000);
    }

    // A game that outlived its launcher and ended may stay a zombie, unreaped.
    bool gameRuns() const
    {
        const QByteArray status =
            TestHelpers::readFile(QStringLiteral("/proc/%1/stat").arg(gamePid));
        return gamePid > 0 && !status.isEmpty() &&
               status.mid(status.lastIndexOf(')') + 2, 1) != "Z";
    }

    // Asks the game to end, and waits until it has.
    bool quitGame()
    {
        if (!gameRuns())
            return true;
        TestHelpers::writeFile(quitFile(), "quit");
        return QTest::qWaitFor([this] { return !gameRuns(); }, 10000);
    }

    QString file(const QString& name) const { return m_files.filePath(name); }
    QString quitFile() const { return file(QStringLiteral("quit")); }

    AppSession session;
    QString window;
    pid_t gamePid = 0;

private:
    QTemporaryDir m_files;
};

// Kills the program as a task manager does, and waits until it is gone.
bool killProgram(AppSession& session)
{
    return ::kill(pid_t(session.programPid()), SIGKILL) == 0 &&
           QTest::qWaitFor([&session] { return !session.isRunning(); }, 20000) && session.stop();
}

// Presses the button that ends the game, left of the message's close button in its lower
// right corner, once it is drawn.
bool pressEndGame(const AppSession& session, const QString& message)
{
    const QSize size = session.windowSize(message);
    const QPoint button(size.width() - 202, size.height() - 42);
    const QPoint face = button - QPoint(60, 0);
    const QColor endFace(QStringLiteral("#663333"));
    return size.isValid() &&
           QTest::qWaitFor([&] { return session.screenshot(message).pixelColor(face) == endFace; },
                           20000) &&
           session.click(message, button.x(), button.y());
}

// Offscreen no screen reader switches Qt's accessibility on, which gives every item its
// accessible properties: they are made here for each item under item, as the reader's
// arrival would make them.
void makeAccessible(QQuickItem* item, QQmlAttachedPropertiesFunc attach)
{
    qmlAttachedPropertiesObject(item, attach, true);
    for (QQuickItem* child : item->childItems())
        makeAccessible(child, attach);
}

// The shown controls under node that a screen reader would read without a name (a button
// or an option without one reads its text; a field and a combo box need one of their own,
// which names their purpose, a box telling its value as its description), by type and name.
QStringList namelessControls(QAccessibleInterface* node)
{
    if (!node || node->state().invisible)
        return {};
    QStringList nameless;
    const QAccessible::Role role = node->role();
    const QList<QAccessible::Role> controls{QAccessible::Button, QAccessible::ComboBox,
                                            QAccessible::EditableText, QAccessible::CheckBox,
                                            QAccessible::ListItem};
    const QObject* object = node->object();
    const QString own = node->text(QAccessible::Name);
    const QString shown = object->property("displayText").toString();
    const bool told = node->text(QAccessible::Description) == shown;
    const bool named = role == QAccessible::EditableText ? !own.isEmpty()
                       : role == QAccessible::ComboBox
                           ? !own.isEmpty() && own != shown && told
                           : !(own + object->property("text").toString()).trimmed().isEmpty();
    if (controls.contains(role) && !named)
        nameless << QString::fromLatin1(object->metaObject()->className()) + QLatin1Char(' ') +
                        object->objectName();
    for (int i = 0; i < node->childCount(); ++i)
        nameless += namelessControls(node->child(i));
    return nameless;
}

// What a screen reader reads under node as text and as list rows, by their names.
QStringList readTexts(QAccessibleInterface* node)
{
    if (!node || node->state().invisible)
        return {};
    QStringList read;
    if (node->role() == QAccessible::StaticText || node->role() == QAccessible::ListItem)
        read << node->text(QAccessible::Name);
    for (int i = 0; i < node->childCount(); ++i)
        read += readTexts(node->child(i));
    return read;
}

// How many pixels of the picture have exactly this colour.
int pixelsOf(const QImage& picture, const QColor& color)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            count += picture.pixelColor(x, y) == color ? 1 : 0;
    }
    return count;
}
} // namespace

class TestMain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(
            m_home.writeFile(QStringLiteral("Hollowmere/settings.json"), R"({"language":"en"})"));
        QVERIFY(Localization::instance()->load());
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        AccessibleItem::install();
    }

    // The program itself: it comes up, reports an overridden data directory and
    // lets the backend create the data directory with its three files.
    void programStartsAndCreatesItsData_data()
    {
        QTest::addColumn<bool>("absoluteOverride");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("override") << true << QStringList();
        QTest::newRow("unknown arguments") << true << QStringList{"--no-such-option", "extra"};
        QTest::newRow("relative override ignored") << false << QStringList();
    }

    void programStartsAndCreatesItsData()
    {
        QFETCH(bool, absoluteOverride);
        QFETCH(QStringList, arguments);
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("HOLLOWMERE_HOME"),
                           absoluteOverride ? home.filePath(QStringLiteral("data"))
                                            : QStringLiteral("relative/data"));
        const QString dataDir = absoluteOverride ? home.filePath(QStringLiteral("data/Hollowmere"))
                                                 : home.filePath(QStringLiteral("Hollowmere"));

        QProcess program;
        program.setProcessEnvironment(environment);
        const QStringList command = TestHelpers::withoutNetwork(QStringLiteral(HM_APP_BINARY));
        program.start(command.constFirst(), command.mid(1) + arguments);
        QVERIFY(program.waitForStarted());
        const QStringList expected = {"customBuilds.json", "profiles.json", "settings.json"};
        QTRY_COMPARE_WITH_TIMEOUT(dataFiles(dataDir), expected, 30000);
        // Past the window's creation it keeps running until it is ended.
        QTest::qWait(300);
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));

        const QString log = QString::fromLocal8Bit(program.readAllStandardError());
        const QString line = kLogLine + QDir::toNativeSeparators(dataDir);
        if (absoluteOverride)
            QCOMPARE(log.count(kLogLine), 1);
        QCOMPARE(log.split(QLatin1Char('\n')).contains(line), absoluteOverride);
        QVERIFY2(!log.contains(kLogLine) || absoluteOverride, qPrintable(log));
        // The interface loaded without script errors.
        QVERIFY2(!log.contains(QStringLiteral("qrc:/qt/qml/Hollowmere/")), qPrintable(log));
    }

    void moduleDefinition()
    {
        QFile qmldir(QStringLiteral(":/qt/qml/Hollowmere/qmldir"));
        QVERIFY(qmldir.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(qmldir.readAll()).split(QLatin1Char('\n'));
        for (const char* line :
             {"module Hollowmere", "typeinfo Hollowmere.qmltypes", "prefer :/qt/qml/Hollowmere/",
              "Main 254.0 Main.qml", "DarkCombo 254.0 DarkCombo.qml",
              "LabelledField 254.0 LabelledField.qml", "ProgressPanel 254.0 ProgressPanel.qml",
              "depends QtQuick"})
            QVERIFY2(lines.contains(QLatin1String(line)), line);
        QVERIFY(QFile::exists(QStringLiteral(":/qt/qml/Hollowmere/i18n/translations.json")));
    }

    void iconSetIsComplete()
    {
        const QList<std::pair<QString, int>> files = {
            {"icon_16x16.png", 16},        {"icon_24x24.png", 24},
            {"icon_32x32.png", 32},        {"icon_48x48.png", 48},
            {"icon_64x64.png", 64},        {"icon_128x128.png", 128},
            {"icon_256x256.png", 256},     {"icon_512x512.png", 512},
            {"icon_16x16@2x.png", 32},     {"icon_32x32@2x.png", 64},
            {"icon_128x128@2x.png", 256},  {"icon_256x256@2x.png", 512},
            {"icon_512x512@2x.png", 1024},
        };
        for (const auto& [name, pixels] : files) {
            const QImage image(QStringLiteral(":/icons/") + name);
            QVERIFY2(!image.isNull(), qPrintable(name));
            QCOMPARE(image.size(), QSize(pixels, pixels));
        }
    }

    void locTreeFollowsTheLanguage()
    {
        Localization* catalog = Localization::instance();
        QCOMPARE(catalog->language(), QStringLiteral("en"));
        QQmlEngine engine;
        QString error;
        const std::unique_ptr<QObject> probe = QmlProbe::create(engine, kLocProbe, &error);
        QVERIFY2(probe, qPrintable(error));

        QCOMPARE(probe->property("cancel").toString(), QStringLiteral("Cancel"));
        QVERIFY(probe->property("authTypesIsArray").toBool());
        QCOMPARE(probe->property("authTypes").toStringList().size(), 3);
        QVERIFY(probe->property("missingIsUndefined").toBool());

        QSignalSpy changed(catalog, &Localization::languageChanged);
        catalog->setLanguage(QStringLiteral("ru"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(probe->property("cancel").toString(), QStringLiteral("Отмена"));
        QCOMPARE(probe->property("authTypes").toStringList(),
                 Localization::instance()->listFor("profile.authTypes"));
        QCOMPARE(probe->property("language").toString(), QStringLiteral("ru"));

        catalog->setLanguage(QStringLiteral("ru"));
        QCOMPARE(changed.size(), 1);

        catalog->setLanguage(QStringLiteral("en"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(probe->property("cancel").toString(), QStringLiteral("Cancel"));
    }

    // The catalog belongs to the process: it keeps working once an engine that
    // asked for it is gone.
    void languageSwitchOutlivesTheEngine()
    {
        {
            QQmlEngine engine;
            QString error;
            const std::unique_ptr<QObject> probe = QmlProbe::create(engine, kLocProbe, &error);
            QVERIFY2(probe, qPrintable(error));
        }
        Localization* catalog = Localization::instance();
        QSignalSpy changed(catalog, &Localization::languageChanged);
        catalog->setLanguage(QStringLiteral("ru"));
        catalog->setLanguage(QStringLiteral("en"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(Loc::text("common.button.cancel"), QStringLiteral("Cancel"));
    }

    void mainWindowHoldsOneBackendAndOneUpdateModel()
    {
        TempHome home;
        // The window asks for the launcher's releases; the feed knows none.
        TestServer feed;
        feed.routePrefix(QStringLiteral("/"), TestReply::json("[]"));
        RemoteAddresses::setAllOriginsForTesting(feed.origin());
        QQmlApplicationEngine engine;
        bool failed = false;
        connect(&engine, &QQmlApplicationEngine::objectCreationFailed, this,
                [&failed] { failed = true; });
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Hollowmere/Main.qml")));
        QVERIFY(!failed);
        QCOMPARE(engine.rootObjects().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("Hollowmere"));
        QCOMPARE(window->findChildren<LauncherBackend*>().size(), 1);
        QCOMPARE(window->findChildren<LauncherUpdates*>().size(), 1);
        // The backend made the data directory when the window created it.
        QVERIFY(QFile::exists(home.dataDir() + QStringLiteral("/settings.json")));

        // A screen reader hears a name for every control of the window and of the settings.
        // Some item has its accessible properties from the start: their type is taken there.
        const QList<QObject*> objects = window->findChildren<QObject*>();
        const auto attached = std::find_if(objects.begin(), objects.end(), [](QObject* object) {
            return qstrcmp(object->metaObject()->className(), "QQuickAccessibleAttached") == 0;
        });
        QVERIFY(attached != objects.end());
        const auto attach = qmlAttachedPropertiesFunction(nullptr, (*attached)->metaObject());
        QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(window);
        const auto nameless = [&] {
            makeAccessible(window->contentItem(), attach);
            return namelessControls(tree);
        };
        QCOMPARE(nameless(), QStringList());
        QVariant dialogs;
        QVERIFY(QMetaObject::invokeMethod(window, "dialogs", Q_RETURN_ARG(QVariant, dialogs)));
        QObject* host = dialogs.value<QObject*>();
        auto* backend = window->findChild<LauncherBackend*>();
        backend->addProfile("Alex", "alex", "secret", "elyby");
        backend->addCustomBuild("Autumn", "play.example.org:99999", "");
        QVERIFY(QMetaObject::invokeMethod(window, "openBuilds"));
        QObject* builds = window->property("buildsDialog").value<QObject*>();
        // Every dialog open at once: its controls named, its sentences and rows read.
        const QList<std::tuple<QObject*, const char*, QVariant>> openings{
            {host->property("settings").value<QObject*>(), "load", {}},
            {host->property("addProfile").value<QObject*>(), "open", {}},
            {host->property("editProfile").value<QObject*>(), "openFor", 0},
            {host->property("twoFactor").value<QObject*>(), "ask", "Alex"},
            {QuickDriver::find(window, "profileBox")->property("popup").value<QObject*>(),
             "open",
             {}},
            {QuickDriver::find(window, "versionPicker"), "openFor", ""},
            {QuickDriver::find(window, "pfAuth")->property("popup").value<QObject*>(), "open", {}},
            {builds, "askRemove", 0}};
        for (const auto& [dialog, method, argument] : openings) {
            QVERIFY(argument.isValid()
                        ? QMetaObject::invokeMethod(dialog, method, Q_ARG(QVariant, argument))
                        : QMetaObject::invokeMethod(dialog, method));
            QTRY_VERIFY(dialog->property("opened").toBool());
        }
        QTRY_COMPARE(nameless(), QStringList());
        QString status = QuickDriver::find(builds, "bdStatus")->property("text").toString();
        status.remove(QRegularExpression("[\u200B\u2060]")); // read without the wrap marks
        const QStringList read = readTexts(tree);
        for (const QString& text : {Loc::text("auth.ely.hint.enterCode").arg("Alex"),
                                    QStringLiteral("Alex"), QStringLiteral("Autumn"), status,
                                    Loc::text("build.hint.removeIrreversible").arg("Autumn"),
                                    backend->serverAddressRefusal("play.example.org:99999")})
            QVERIFY2(!text.isEmpty() && read.contains(text), qPrintable(text));
        RemoteAddresses::resetForTesting();
    }

    // Down in the picker's search field lights a row, told with its state as the field's
    // description; rail and footer are read, Select is disabled until a row is chosen.
    void pickerRowLitByKeysIsTold()
    {
        TempHome home;
        QVERIFY(home.writeFile(QStringLiteral(".minecraft/versions/1.19/1.19.json"), "{}"));
        TestServer feed;
        feed.routePrefix(QStringLiteral("/"), TestReply::json("[]"));
        RemoteAddresses::setAllOriginsForTesting(feed.origin());
        QQmlApplicationEngine engine;
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Hollowmere/Main.qml")));
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        QVERIFY(window && QMetaObject::invokeMethod(window, "openBuilds"));
        window->requestActivate();
        QObject* picker = QuickDriver::find(window, "versionPicker");
        QVERIFY(QMetaObject::invokeMethod(picker, "openFor", Q_ARG(QVariant, QString())));
        // A version the remote list lacks is listed under Other.
        QVERIFY(QMetaObject::invokeMethod(picker, "stepCategory", Q_ARG(QVariant, 4)));
        QTRY_VERIFY(picker->property("opened").toBool() && window->isActive());
        makeAccessible(
            window->contentItem(),
            qmlAttachedPropertiesFunction(nullptr, &QQuickAccessibleAttached::staticMetaObject));
        const auto node = [picker](const char* name) {
            return QAccessible::queryAccessibleInterface(QuickDriver::find(picker, name));
        };
        QVERIFY(node("selectButton")->state().disabled);
        // Each change of the description is posted on the bus.
        QSignalSpy described(
            QQuickAccessibleAttached::attachedProperties(node("searchField")->object()),
            &QQuickAccessibleAttached::descriptionChanged);
        QTest::keyClick(window, Qt::Key_Down);
        const QString told = Loc::text("version.status.installedRow").arg("1.19");
        QCOMPARE(node("searchField")->text(QAccessible::Description), told);
        QVERIFY(node("searchField")->state().focused && described.size() == 1);
        QVERIFY(!node("selectButton")->state().disabled &&
                !node("selectionLine")->state().focusable);
        RemoteAddresses::resetForTesting();
        QCOMPARE(node("selectionLine")->text(QAccessible::Name), QStringLiteral("1.19"));
        QCOMPARE(node("category_release")->text(QAccessible::Name),
                 Loc::text("version.filter.releases"));
    }

    // With a screen reader listening: the account service's password field is named by its
    // purpose, and the profile list's bin that the keys light is the reader's focus, named,
    // before Space acts on it.
    void readerHearsThePasswordFieldAndTheLitBin()
    {
        TempHome home;
        TestServer feed;
        feed.routePrefix(QStringLiteral("/"), TestReply::json("[]"));
        RemoteAddresses::setAllOriginsForTesting(feed.origin());
        const auto quiet = qScopeGuard([] {
            QAccessible::setActive(false);
            RemoteAddresses::resetForTesting();
        });
        // Loaded as the walk above is: the toast warns of a binding loop here as the window starts.
        QQmlApplicationEngine engine(QUrl(QStringLiteral("qrc:/qt/qml/Hollowmere/Main.qml")));
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        QVERIFY(window && QMetaObject::invokeMethod(window, "dialogs"));
        // The reader comes once the window is up, as Qt's own bridge to it does.
        QAccessible::setActive(true);
        window->findChild<LauncherBackend*>()->addProfile("Alex", "alex", "secret", "elyby");
        QObject* edit = QuickDriver::find(window, "editProfileDialog");
        QVERIFY(QMetaObject::invokeMethod(edit, "openFor", Q_ARG(QVariant, 0)));
        QAccessibleInterface* field =
            QAccessible::queryAccessibleInterface(QuickDriver::find(edit, "epPassword"));
        QCOMPARE(field->text(QAccessible::Name), Loc::text("profile.placeholder.elyPassword"));
        QVERIFY(field->state().passwordEdit);
        // Its stored password is never told, only the mask the field shows.
        QVERIFY(!field->textInterface() && field->text(QAccessible::Value) != "secret");
        QVERIFY(QMetaObject::invokeMethod(edit, "close"));
        QTRY_VERIFY(!edit->property("visible").toBool());
        QuickDriver::findItem(window, "profileBox")->forceActiveFocus(Qt::TabFocusReason);
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Down, Qt::Key_Right, Qt::Key_Right})
            QTest::keyClick(window, key);
        QAccessibleInterface* bin = QAccessible::queryAccessibleInterface(
            QuickDriver::find(QuickDriver::find(window, "profileItemList"), "removeIcon"));
        QCOMPARE(bin->text(QAccessible::Name), Loc::text("profile.button.removeNamed").arg("Alex"));
        QVERIFY(bin->state().focused);
    }

    // The program in a real X window with an offline profile and an installed
    // build: the play button's face is drawn where it belongs, and a click on it
    // runs the game as the profile's player while the launcher stays up.
    void playStartsTheGame()
    {
        BackendFixture::LaunchTools tools;
        QString error;
        QVERIFY2(tools.compile(&error), qPrintable(error));
        AppSession session;
        const QJsonObject profile{{"id", 1},
                                  {"name", "Main"},
                                  {"login", "Steve"},
                                  {"authType", "offline"},
                                  {"clientToken", "client-1"}};
        QVERIFY(tools.prepareHome(session.homeDir(), QJsonArray{profile},
                                  QJsonArray{BackendFixture::fakeBuild(1, "Fake")},
                                  QJsonObject{{"activeBuildId", 1}}));
        // The game's output reaches the launcher's log at debug level.
        session.setEnvironmentValue(QStringLiteral("QT_LOGGING_RULES"),
                                    QStringLiteral("qml.debug=true"));
        QVERIFY2(session.start({}, QString(), &error), qPrintable(error));
        const QString window = session.waitForWindow(QStringLiteral("Hollowmere"));
        QVERIFY2(!window.isEmpty(), qPrintable(session.output()));
        QCOMPARE(session.windowSize(window), QSize(1280, 720));
        // The icon follows the first frame.
        QTRY_VERIFY_WITH_TIMEOUT(session.windowProperty(window, QStringLiteral("_NET_WM_ICON"))
                                     .contains(QStringLiteral("Icon (16 x 16)")),
                                 10000);

        // The face spans x 472.5 to 807.5 and y 275 to 445: its plate just inside
        // each edge, the background just outside.
        const QImage shot = session.settledScreenshot(window);
        QCOMPARE(shot.size(), QSize(1280, 720));
        const QColor plate(QStringLiteral("#637a10"));
        for (const QPoint inside :
             {QPoint(483, 360), QPoint(797, 360), QPoint(640, 285), QPoint(640, 435)})
            QVERIFY2(shot.pixelColor(inside) == plate,
                     qPrintable(QStringLiteral("%1,%2").arg(inside.x()).arg(inside.y())));
        for (const QPoint outside :
             {QPoint(466, 360), QPoint(814, 360), QPoint(640, 269), QPoint(640, 448)})
            QVERIFY(shot.pixelColor(outside) != plate);
        // The background, decoded ahead of the window, fills it.
        const QImage background =
            QImage(QStringLiteral(":/qt/qml/Hollowmere/images/launcherBackground.png"))
                .scaled(shot.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (const QPoint point : {QPoint(300, 100), QPoint(1000, 600), QPoint(100, 700)}) {
            const QColor drawn = shot.pixelColor(point);
            const QColor expected = background.pixelColor(point);
            QVERIFY2(std::abs(drawn.red() - expected.red()) +
                             std::abs(drawn.green() - expected.green()) +
                             std::abs(drawn.blue() - expected.blue()) <=
                         12,
                     qPrintable(QStringLiteral("%1,%2: %3 for %4")
                                    .arg(point.x())
                                    .arg(point.y())
                                    .arg(drawn.name(), expected.name())));
        }

        QVERIFY(session.click(window, 640, 360));
        QTRY_VERIFY2_WITH_TIMEOUT(session.output().contains(QStringLiteral("player=Steve")),
                                  qPrintable(session.output()), BackendFixture::kGameWaitMs);
        // The game has ended by now; the launcher has not.
        QTRY_VERIFY_WITH_TIMEOUT(session.output().contains(QStringLiteral("marks=")), 10000);
        QTest::qWait(1000);
        QVERIFY(session.isRunning());
        QVERIFY(session.stop());
        QVERIFY2(!session.output().contains(QStringLiteral("qrc:/qt/qml/Hollowmere/")),
                 qPrintable(session.output()));
    }

    // Closing the launcher's window, as a player does once the game is up, never ends the
    // game: the window hides, a second start shows it again and starts nothing else, and
    // the launcher ends by itself once the game has ended and saved on its way out.
    void closedWindowLeavesTheGameRunning()
    {
        QString error;
        PlayingSession playing;
        const QString savedFile = playing.file(QStringLiteral("saved"));
        QVERIFY2(playing.play("-Dfake.saveTo=" + savedFile, &error), qPrintable(error));
        AppSession& session = playing.session;
        const QString& title = kMainTitle;
        const auto gameRuns = [&playing] { return playing.gameRuns(); };

        QVERIFY(playing.closeWindow(playing.window));
        QTest::qWait(3000);
        QVERIFY2(gameRuns(), qPrintable(session.output()));
        QVERIFY(session.isRunning());
        QVERIFY(!QFile::exists(savedFile));

        // A second start shows the waiting window, in its state, and ends.
        QString secondOutput;
        QCOMPARE(session.runAgain(&secondOutput), 0);
        const QString shown = session.waitForWindow(title, 10000);
        QVERIFY2(!shown.isEmpty(), qPrintable(secondOutput));
        QCOMPARE(session.output().count(QStringLiteral("player=Steve")), 1);
        QVERIFY(gameRuns());
        QVERIFY(session.isRunning());

        QVERIFY(playing.closeWindow(shown));
        QVERIFY(TestHelpers::writeFile(playing.quitFile(), "quit"));
        QTRY_VERIFY_WITH_TIMEOUT(!gameRuns(), 10000);
        QCOMPARE(TestHelpers::readFile(savedFile), QByteArray("saved"));
        QTRY_VERIFY2_WITH_TIMEOUT(!session.isRunning(), qPrintable(session.output()), 10000);
        QCOMPARE(session.exitCode(), 0);
        QVERIFY2(!session.output().contains(QStringLiteral("qrc:/qt/qml/Hollowmere/")),
                 qPrintable(session.output()));
    }

    // A game that ends badly while the window is hidden, here killed, brings the window back
    // with the red toast the open window shows for that end, and the launcher stays until
    // the window is closed.
    void gameEndingBadlyBringsTheWindowBack()
    {
        QString error;
        PlayingSession playing;
        QVERIFY2(playing.play(QString(), &error), qPrintable(error));
        AppSession& session = playing.session;
        QVERIFY(playing.closeWindow(playing.window));

        QCOMPARE(::kill(playing.gamePid, SIGKILL), 0);
        const QString shown = session.waitForWindow(kMainTitle, 10000);
        QVERIFY2(!shown.isEmpty(), qPrintable(session.output()));
        // The toast lies in the window's bottom band, for 4 s from the game's end.
        const QRect band(0, 560, 1280, 140);
        const QColor face(QStringLiteral("#cc3333"));
        QVERIFY(QTest::qWaitFor(
            [&] { return pixelsOf(session.screenshot(shown).copy(band), face) > 2000; }, 4000));
        QTest::qWait(1000);
        QVERIFY(session.isRunning());

        QVERIFY(session.closeWindow(shown));
        QTRY_VERIFY2_WITH_TIMEOUT(!session.isRunning(), qPrintable(session.output()), 10000);
        QCOMPARE(session.exitCode(), 0);
        QVERIFY2(!session.output().contains(QStringLiteral("qrc:/qt/qml/Hollowmere/")),
                 qPrintable(session.output()));
    }

    // A helper the game's script started outlives the game and keeps the game's lock: the
    // window shows it above Play with the button that ends it, and then Play starts anew.
    void helperOutlivingTheGameEndedFromTheWindow()
    {
        QString error;
        PlayingSession playing;
        const QByteArray once = QFile::encodeName(playing.file(QStringLiteral("helped")));
        const QString java = playing.file(QStringLiteral("java"));
        QVERIFY(TestHelpers::writeFile(
                    java, "#!/bin/sh\ncase \"$*\" in *quitWhen*) [ -e " + once + " ] || { >" +
                              once + "; sleep 60 & } ;; esac\nexec " +
                              QFile::encodeName(JavaTools::javaExecutable()) + " \"$@\"\n") &&
                QFile::setPermissions(java, QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY2(playing.play(QString(), &error, java), qPrintable(error));
        AppSession& session = playing.session;
        QVERIFY(playing.quitGame());
        const QPoint end(768, 229);
        const auto offered = [&] {
            return session.screenshot(playing.window).pixelColor(end - QPoint(60, 0)) ==
                   QColor(QStringLiteral("#663333"));
        };
        QVERIFY2(QTest::qWaitFor(offered, 20000), qPrintable(session.output()));
        QVERIFY(session.click(playing.window, end.x(), end.y()));
        QVERIFY(QTest::qWaitFor([&] { return !offered(); }, 10000));
        QVERIFY(session.click(playing.window, 640, 360));
        QTRY_COMPARE_WITH_TIMEOUT(session.output().count("playing pid="), 2,
                                  BackendFixture::kGameWaitMs);
    }

    // The unseen launcher ended (as from a task manager) while its game plays on: a new start
    // says that the game started earlier still runs, touches no file and starts no second
    // game, and a start killed meanwhile leaves the next one waiting all the same. Once the
    // game has ended, by itself or ended from that message, the waiting start goes on by
    // itself into the launcher's window, where Play starts the game anew.
    void startWaitsForTheGameOfAGoneLauncher_data()
    {
        QTest::addColumn<bool>("playerEndsIt");
        QTest::newRow("game ends") << false;
        QTest::newRow("player ends the game") << true;
    }

    void startWaitsForTheGameOfAGoneLauncher()
    {
        QFETCH(bool, playerEndsIt);
        QString error;
        PlayingSession playing;
        const QString startsFile = playing.file(QStringLiteral("starts"));
        const auto starts = [&startsFile] { return TestHelpers::readFile(startsFile).count('\n'); };
        QVERIFY2(playing.play("-Dfake.startsTo=" + startsFile, &error), qPrintable(error));
        AppSession& session = playing.session;
        QVERIFY(playing.closeWindow(playing.window));
        QVERIFY(killProgram(session));
        QVERIFY(playing.gameRuns());
        const QString gameDir = BackendFixture::gameDirOf(session.homeDir());
        const GameDirFixture::Fingerprint data = GameDirFixture::fingerprintTree(session.dataDir());
        const GameDirFixture::Fingerprint game = GameDirFixture::fingerprintTree(gameDir);
        const QString waitingTitle = Loc::text("app.error.gameStillRunning");

        QVERIFY2(session.start({}, QString(), &error), qPrintable(error));
        QVERIFY2(!session.waitForWindow(waitingTitle).isEmpty(), qPrintable(session.output()));
        QVERIFY(killProgram(session));
        QVERIFY2(session.start({}, QString(), &error), qPrintable(error));
        const QString message = session.waitForWindow(waitingTitle);
        QVERIFY2(!message.isEmpty(), qPrintable(session.output()));
        QTest::qWait(1500);
        QVERIFY(!session.hasVisibleWindow(kMainTitle));
        QCOMPARE(GameDirFixture::fingerprintTree(session.dataDir()), data);
        QCOMPARE(GameDirFixture::fingerprintTree(gameDir), game);
        QVERIFY(playing.gameRuns());
        QCOMPARE(starts(), 1);

        if (playerEndsIt)
            QVERIFY(pressEndGame(session, message));
        else
            QVERIFY(playing.quitGame());
        QTRY_VERIFY_WITH_TIMEOUT(!playing.gameRuns(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!session.hasVisibleWindow(waitingTitle), 5000);
        const QString window = session.waitForWindow(kMainTitle);
        QVERIFY2(!window.isEmpty(), qPrintable(session.output()));
        QVERIFY(session.click(window, 640, 360));
        QTRY_COMPARE_WITH_TIMEOUT(starts(), 2, BackendFixture::kGameWaitMs);
        QVERIFY(TestHelpers::writeFile(playing.quitFile(), "quit"));
        QVERIFY(session.stop());
        QVERIFY2(!session.output().contains(QStringLiteral("qrc:/qt/qml/Hollowmere/")),
                 qPrintable(session.output()));
    }

    // The seasonal builds dialog with the real backend and a loopback catalog:
    // Install on the selected pack runs the whole pipeline, the pack's files land
    // in the game folder and the window ends on the ready toast.
    void seasonalInstallEndsWithTheReadyToast()
    {
        BackendFixture::LaunchTools tools;
        QString error;
        QVERIFY2(tools.compile(&error), qPrintable(error));
        TempHome home;
        TestServer server;
        server.routePrefix(QStringLiteral("/api/"), TestReply::json("[]"));
        ZipWriter pack;
        pack.addFile("mods/autumn.jar", GameDirFixture::noise(32 * 1024, 7));
        pack.addFile("options.txt", "fov:90");
        const QByteArray packBytes = pack.toByteArray();
        server.route(QStringLiteral("/seasons/autumn.zip"), TestReply::ok(packBytes));
        const QJsonObject entry{
            {"id", "autumn"},
            {"name", "Autumn"},
            {"revision", 1},
            {"minecraftVersion", BackendFixture::kFakeVersion},
            {"archive",
             QJsonObject{{"url", server.url(QStringLiteral("/seasons/autumn.zip")).toString()},
                         {"size", packBytes.size()},
                         {"sha256", TestHelpers::hex(packBytes, QCryptographicHash::Sha256)}}}};
        server.route(QStringLiteral("/seasons/index.json"),
                     TestReply::json(QJsonDocument(QJsonObject{{"formatVersion", 1},
                                                               {"builds", QJsonArray{entry}}})
                                         .toJson()));
        RemoteAddresses::setAllOriginsForTesting(server.origin());
        QVERIFY(tools.prepareHome(
            home, {}, QJsonArray{BackendFixture::fakeBuild(1, "Other")},
            QJsonObject{{"activeBuildId", 1},
                        {"seasonalBaseUrl", server.url(QStringLiteral("/seasons")).toString()}}));

        QQmlApplicationEngine engine;
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Hollowmere/Main.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(QMetaObject::invokeMethod(window, "openSeasonal"));
        auto* dialog = window->property("seasonalDialog").value<QObject*>();
        QVERIFY(dialog);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->property("entries").toList().size(), 1, 10000);
        dialog->setProperty("selectedId", QStringLiteral("autumn"));
        auto* install = dialog->findChild<QQuickItem*>(QStringLiteral("installButton"));
        QVERIFY(install);
        QTRY_VERIFY(install->isEnabled() && install->isVisible());
        // Past the opening transition the button stays where it is clicked.
        QTRY_VERIFY(dialog->property("opened").toBool());
        const QPointF centre = install->mapToScene({install->width() / 2, install->height() / 2});
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());

        auto* toast = window->findChild<QObject*>(QStringLiteral("toastLabel"));
        QVERIFY(toast);
        QTRY_COMPARE_WITH_TIMEOUT(toast->property("text").toString(),
                                  Loc::text("seasonal.status.readyToLaunch").arg("Autumn"), 30000);
        const QString gameDir = BackendFixture::gameDirOf(home);
        QCOMPARE(TestHelpers::readFile(gameDir + QStringLiteral("/options.txt")),
                 QByteArray("fov:90"));
        QVERIFY(QFile::exists(gameDir + QStringLiteral("/mods/autumn.jar")));
        auto* backend = window->findChild<LauncherBackend*>();
        QCOMPARE(backend->activeBuildName(), QStringLiteral("Autumn"));
        QCOMPARE(backend->seasonalCatalog().constFirst().toMap().value("installed").toBool(), true);
        RemoteAddresses::resetForTesting();
    }

    // The builds dialog in a real window: choosing the other build and making it
    // active runs a real switch, shown in the switch panel, and the left build's
    // files end up in its archive.
    void buildsDialogSwitchesBuilds()
    {
        AppSession session(QSize(1280, 720));
        const QJsonArray builds{
            QJsonObject{{"id", 1}, {"name", "Alpha"}, {"minecraftVersion", "1.21"}},
            QJsonObject{{"id", 2}, {"name", "Beta"}, {"minecraftVersion", "1.21"}}};
        const QString gameDir = BackendFixture::gameDirOf(session.homeDir());
        QVERIFY(TestHelpers::writeFile(gameDir + QStringLiteral("/marker.txt"), "alpha"));
        QVERIFY(TestHelpers::writeFile(gameDir + QStringLiteral("/saves/world/level.dat"), "w"));
        // Enough incompressible bytes that the switch lasts for a few pictures.
        for (int i = 0; i < 8; ++i)
            QVERIFY(TestHelpers::writeFile(gameDir + QStringLiteral("/saves/world/r.%1.mca").arg(i),
                                           GameDirFixture::noise(24 << 20, quint32(i))));

        const QString window = startWithBuildsDialog(session, builds);
        QVERIFY2(!window.isEmpty(), qPrintable(session.output()));
        // The switch panel lies left of the dialog; until the switch it shows nothing.
        const QRect panel(24, 624, 170, 72);
        const QImage before =
            session.settledAfter(window, [&] { return session.click(window, 300, 182); })
                .copy(panel);
        QVERIFY(!before.isNull());
        QVERIFY(session.click(window, 782, 630));
        bool panelSeen = false;
        for (QDeadlineTimer deadline(20000); !panelSeen && !deadline.hasExpired();)
            panelSeen = session.screenshot(window).copy(panel) != before;
        QVERIFY2(panelSeen, qPrintable(session.output()));

        const auto activeBuildId = [&session] {
            return QJsonDocument::fromJson(
                       TestHelpers::readFile(session.dataDir() + "/settings.json"))
                .object()
                .value(QStringLiteral("activeBuildId"))
                .toInt();
        };
        QTRY_COMPARE_WITH_TIMEOUT(activeBuildId(), 2, 30000);
        QVERIFY(!QFile::exists(gameDir + QStringLiteral("/marker.txt")));
        QStringList archived;
        for (QDirIterator it(session.dataDir() + QStringLiteral("/builds"),
                             {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            ZipArchive archive;
            QVERIFY(archive.open(it.next()));
            for (const ZipEntryInfo& entry : archive.entries())
                archived.append(entry.name);
        }
        QVERIFY2(archived.contains(QStringLiteral("marker.txt")), qPrintable(archived.join(',')));
        // The panel goes with the switch.
        QTRY_VERIFY_WITH_TIMEOUT(session.screenshot(window).copy(panel) == before, 10000);
        QVERIFY(session.stop());
        QVERIFY2(!session.output().contains(QStringLiteral("qrc:/qt/qml/Hollowmere/")),
                 qPrintable(session.output()));
    }

    // A refusal raised inside the open builds dialog (Install on a build without
    // a game version) shows as a toast drawn as it is over the bare window: clear of the
    // dialog's buttons, above it, but with as many pixels of its face colour.
    void refusalToastOverTheBuildsDialogIsUndimmed()
    {
        AppSession session(QSize(1280, 720));
        const QString window =
            startWithBuildsDialog(session, QJsonArray{QJsonObject{{"id", 1}, {"name", "Empty"}}});
        QVERIFY2(!window.isEmpty(), qPrintable(session.output()));
        const QImage overDialog =
            session.settledAfter(window, [&] { return session.click(window, 615, 630); });
        const QImage bare =
            session.settledAfter(window, [&] { return session.key(QStringLiteral("Escape")); });
        const auto facePixels = [](const QImage& shot) {
            const QColor face(QStringLiteral("#cc3333"));
            int count = 0;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x)
                    count += shot.pixelColor(x, y) == face;
            }
            return count;
        };
        QVERIFY2(facePixels(bare) > 2000, qPrintable(QString::number(facePixels(bare))));
        QCOMPARE(facePixels(overDialog), facePixels(bare));
        QVERIFY(session.stop());
        QVERIFY2(!session.output().contains(QStringLiteral("qrc:/qt/qml/Hollowmere/")),
                 qPrintable(session.output()));
    }

    // With no builds, "+ New build" in the builds dialog adds "Build 1", the active
    // build: the build button names it at once, as a restarted launcher does.
    void firstBuildNamesTheBuildButton()
    {
        AppSession session(QSize(1280, 720));
        QVERIFY(session.writeDataFile(QStringLiteral("settings.json"), R"({"language":"en"})"));
        QVERIFY(session.writeDataFile(QStringLiteral("customBuilds.json"), "[]"));
        const QRect buildButton(600, 440, 240, 64);
        const auto buttonFace = [&session, &buildButton](const QString& window) {
            // Away from the button, so no hover or tool tip shows.
            session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                             QStringLiteral("--window"), window, QStringLiteral("5"),
                             QStringLiteral("5")});
            return session.settledScreenshot(window).copy(buildButton);
        };
        QVERIFY(session.start());
        QString window = session.waitForWindow(QStringLiteral("Hollowmere"));
        QVERIFY2(!window.isEmpty(), qPrintable(session.output()));
        const QImage noBuild = buttonFace(window);

        QVERIFY(!session.settledAfter(window, [&] { return session.click(window, 716, 472); })
                     .isNull());
        QVERIFY(session.click(window, 330, 575));
        QTRY_COMPARE_WITH_TIMEOUT(
            QJsonDocument::fromJson(TestHelpers::readFile(session.dataDir() + "/customBuilds.json"))
                .array()
                .size(),
            1, 10000);
        QVERIFY(!session.settledAfter(window, [&] { return session.key(QStringLiteral("Escape")); })
                     .isNull());
        const QImage added = buttonFace(window);
        QVERIFY(session.stop());

        QVERIFY(session.start());
        window = session.waitForWindow(QStringLiteral("Hollowmere"));
        QVERIFY2(!window.isEmpty(), qPrintable(session.output()));
        const QImage restarted = buttonFace(window);
        QVERIFY(restarted != noBuild);
        QVERIFY(added == restarted);
        QVERIFY(session.stop());
    }

    // The keyboard alone in a real window, on a screen smaller than the window's usual size:
    // the window opens within the screen, Tab comes to the play button and rings it in the
    // accent colour, and keys alone add the first profile and start the game as its player;
    // the play button rings again once the game has ended.
    void keyboardShowsItsPlaceAndSubmits()
    {
        BackendFixture::LaunchTools tools;
        QString error;
        QVERIFY2(tools.compile(&error), qPrintable(error));
        AppSession session(QSize(1100, 640));
        QVERIFY(tools.prepareHome(session.homeDir(), QJsonArray{},
                                  QJsonArray{BackendFixture::fakeBuild(1, "Fake")},
                                  QJsonObject{{"activeBuildId", 1}}));
        QVERIFY2(session.start({}, QString(), &error), qPrintable(error));
        const QString window = session.waitForWindow(kMainTitle);
        QVERIFY2(!window.isEmpty(), qPrintable(session.output()));
        QCOMPARE(session.windowSize(window), QSize(1100, 640));
        // The play button's face, outline included, starts at x 382: its ring lies just
        // left of it, where the background shows while it has no focus.
        const auto ringed = [](const QImage& shot) {
            const QColor accent(QStringLiteral("#91B315"));
            for (int x = 372; x < 382; ++x) {
                const QColor drawn = shot.pixelColor(x, 320);
                if (std::abs(drawn.red() - accent.red()) +
                        std::abs(drawn.green() - accent.green()) +
                        std::abs(drawn.blue() - accent.blue()) <=
                    6)
                    return true;
            }
            return false;
        };
        // A click on the background gives the window the keyboard (there is no
        // window manager to do it).
        QVERIFY(session.click(window, 100, 300));
        QVERIFY(!ringed(session.settledScreenshot(window)));
        bool reached = false;
        for (int tab = 0; tab < 8 && !reached; ++tab) {
            const QImage shot =
                session.settledAfter(window, [&] { return session.key(QStringLiteral("Tab")); });
            QVERIFY(!shot.isNull());
            reached = ringed(shot);
        }
        QVERIFY(reached);

        // On to the profile selector, whose list opens on its add row, and the new-profile
        // form; its Return adds the profile and gives the focus back to the selector, from
        // where the play button lies one Shift+Tab back.
        for (const char* key : {"Tab", "space", "Return"})
            QVERIFY(!session.settledAfter(window, [&] { return session.key(QLatin1String(key)); })
                         .isNull());
        QVERIFY(session.xdotool({QStringLiteral("type"), QStringLiteral("Keyboard")}));
        QVERIFY(session.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(
            TestHelpers::readFile(session.dataDir() + "/profiles.json").contains("\"Keyboard\""),
            10000);
        QVERIFY(session.key(QStringLiteral("shift+Tab")));
        QVERIFY(session.key(QStringLiteral("Return")));
        QTRY_VERIFY2_WITH_TIMEOUT(session.output().contains(QStringLiteral("player=Keyboard")),
                                  qPrintable(session.output()), BackendFixture::kGameWaitMs);
        // Once the game has ended the play button has the keys back, and shows it.
        QTRY_VERIFY_WITH_TIMEOUT(ringed(session.screenshot(window)), 10000);
        QVERIFY(session.stop());
        QVERIFY2(!session.output().contains(QStringLiteral("qrc:/qt/qml/Hollowmere/")),
                 qPrintable(session.output()));
    }

    // A launch held up by a Java slow to answer, in a real window: a click on its line keeps
    // the line with its cross, and Escape calls the launch off before any game starts.
    void clickOnTheLaunchLineKeepsItsCross()
    {
        BackendFixture::LaunchTools tools;
        QString error;
        QVERIFY2(tools.compile(&error), qPrintable(error));
        AppSession session;
        const QString slowJava = session.homeDir() + QStringLiteral("/slow-java");
        QVERIFY(TestHelpers::writeFile(slowJava, "#!/bin/sh\nsleep 4\nexec " +
                                                     JavaTools::javaExecutable().toUtf8() +
                                                     " \"$@\""));
        QVERIFY(QFile::setPermissions(slowJava, QFile::ReadOwner | QFile::ExeOwner) &&
                tools.prepareHome(session.homeDir(), {QJsonObject{{"id", 1}, {"name", "Main"}}},
                                  {BackendFixture::fakeBuild(1, "Fake")},
                                  {{"activeBuildId", 1}, {"javaPath", slowJava}}));
        QVERIFY2(session.start({}, QString(), &error), qPrintable(error));
        const QString window = session.waitForWindow(kMainTitle);
        QVERIFY2(!window.isEmpty(), qPrintable(session.output()));
        // The line stands in the window's bottom band, centred: a click left of its text.
        const QRect band(0, 560, 1280, 140);
        const auto shown = [&](const char* color) {
            return pixelsOf(session.screenshot(window).copy(band), QColor(color)) > 1000;
        };
        QVERIFY(session.click(window, 640, 360));
        QVERIFY(QTest::qWaitFor([&] { return shown("#3a5a8c"); }, 3000));
        QVERIFY(session.click(window, 560, 661));
        QTest::qWait(700);
        QVERIFY(shown("#3a5a8c"));
        QVERIFY(session.key(QStringLiteral("Escape")));
        QVERIFY(QTest::qWaitFor([&] { return shown("#555555"); }, 3000));
        QTest::qWait(5000);
        QVERIFY2(!session.output().contains("player=") && session.stop(),
                 qPrintable(session.output()));
    }

    // A Save refused in a real window: the settings stay open with the reason under the
    // form, and the folder refused is not stored.
    void refusedSaveKeepsTheSettingsOpen()
    {
        AppSession session(QSize(1280, 720));
        QString window;
        int top = 0;
        const QImage answered =
            savedGameFolder(session, {{"language", "en"}}, QStringLiteral("/"), &window, &top);
        QVERIFY2(!answered.isNull(), qPrintable(session.output()));
        // Still open, grown by the reason drawn in the warning colour above its footer.
        const int grownTop = settingsTopIn(answered);
        QVERIFY2(grownTop < top, qPrintable(QString::number(grownTop)));
        int reasonPixels = 0;
        for (int y = top + 160; y < 720 - grownTop - 60; ++y) {
            for (int x = 420; x < 860; ++x) {
                const QColor drawn = answered.pixelColor(x, y);
                reasonPixels += drawn.red() - drawn.green() > 50 &&
                                std::abs(drawn.green() - drawn.blue()) < 12 && drawn.green() > 60;
            }
        }
        QVERIFY2(reasonPixels > 50, qPrintable(QString::number(reasonPixels)));
        const QJsonObject stored =
            QJsonDocument::fromJson(TestHelpers::readFile(session.dataDir() + "/settings.json"))
                .object();
        QVERIFY(stored.value("gameDir").toString() != QStringLiteral("/"));
        QVERIFY(session.stop());
    }

    // A toast over a refused Save in a real window takes the click that lands on it: it
    // goes, and the settings stay open with what was typed, the button beneath unpressed.
    void clickOnTheToastOverARefusedSave()
    {
        AppSession session(QSize(1280, 720));
        QString window;
        int top = 0;
        // A pair of memory limits every Save refuses, and a folder stored that no game
        // starts from: told by a toast while the form stays open with the memory refused.
        const QImage answered = savedGameFolder(
            session, {{"language", "en"}, {"minMemoryMb", 4096}, {"maxMemoryMb", 1024}},
            QStringLiteral("/tmp/games:1"), &window, &top);
        QVERIFY2(!answered.isNull(), qPrintable(session.output()));
        // The form's refusal may settle on screen a frame or two before the toast comes, on
        // a slow build.
        QImage shown = answered;
        for (const QDeadlineTimer deadline(10000);
             errorToastIn(shown).isEmpty() && !deadline.hasExpired();)
            shown = session.settledScreenshot(window);
        const QRect toast = errorToastIn(shown);
        QVERIFY2(!toast.isEmpty(), qPrintable(session.output()));
        QVERIFY(settingsTopIn(answered) < 360);
        const QImage clicked = session.settledAfter(window, shown, [&] {
            return session.click(window, toast.center().x(), toast.center().y());
        });
        // The toast is gone, and below it nothing changed but the field's blinking cursor:
        // the settings are open as they were, no button pressed.
        QVERIFY(errorToastIn(clicked).isEmpty());
        int changed = 0;
        for (int y = toast.bottom() + 1; y < 720; ++y) {
            for (int x = 0; x < 1280; ++x)
                changed += clicked.pixel(x, y) != shown.pixel(x, y);
        }
        QVERIFY2(changed < 100, qPrintable(QString::number(changed)));
        const QJsonObject stored =
            QJsonDocument::fromJson(TestHelpers::readFile(session.dataDir() + "/settings.json"))
                .object();
        QCOMPARE(stored.value("gameDir").toString(), QStringLiteral("/tmp/games:1"));
        QCOMPARE(stored.value("minMemoryMb").toInt(), 4096);
        QVERIFY(session.stop());
    }

private:
    TempHome m_home;
};

QTEST_MAIN(TestMain)
#include "tst_main.moc"
