#include "backendcrash.h"

#include "backendfixture.h"
#include "buildindex.h"
#include "buildswitcher.h"
#include "gamedirfixture.h"
#include "gamefolder.h"
#include "launcherbackend.h"
#include "launcherpaths.h"
#include "localization.h"
#include "remoteaddresses.h"
#include "testhelpers.h"
#include "testserver.h"
#include "zipwriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include <dlfcn.h>

using GameDirFixture::Detail;
using GameDirFixture::Fingerprint;
using TestHelpers::writeFile;

namespace BackendCrash {

namespace {

const QString kNowhere = QStringLiteral("https://127.0.0.1:9");
constexpr int kSettleMs = 60000 * HM_SLOWDOWN;
const QStringList kBuilds = {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")};
const QString kSeasonal = QStringLiteral("Autumn");
// Steps of a spread besides the last few.
constexpr int kSpread = 5;
constexpr int kLastFew = 3;

QByteArray content(int build, int salt)
{
    return GameDirFixture::noise(1500 + 700 * salt, quint32(build * 10 + salt));
}

// What build n holds: options, a world, a mod and its configuration.
QMap<QString, QByteArray> buildFiles(int n)
{
    return {{QStringLiteral("options.txt"), "fov:" + QByteArray::number(70 + n)},
            {QStringLiteral("saves/World %1/level.dat").arg(n), content(n, 1)},
            {QStringLiteral("saves/World %1/region/r.0.0.mca").arg(n), content(n, 2)},
            {QStringLiteral("mods/mod-%1.jar").arg(n), content(n, 3)},
            {QStringLiteral("config/mod-%1.toml").arg(n), content(n, 4)}};
}

QMap<QString, QByteArray> packFiles()
{
    return {{QStringLiteral("mods/autumn.jar"), content(9, 1)},
            {QStringLiteral("config/autumn.toml"), content(9, 2)},
            {QStringLiteral("options.txt"), "fov:99"}};
}

QByteArray packArchive()
{
    ZipWriter zip;
    const QMap<QString, QByteArray> files = packFiles();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        zip.addFile(it.key().toUtf8(), it.value());
    return zip.toByteArray();
}

bool writeFiles(const QString& folder, const QMap<QString, QByteArray>& files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(folder + QLatin1Char('/') + it.key(), it.value()))
            return false;
    }
    return true;
}

// Build n as it stands in the game folder: its files, a link within it and one out of
// it, an empty folder, a private file and an executable one.
bool writeBuild(const QString& folder, int n)
{
    const QString tag = QString::number(n);
    return writeFiles(folder, buildFiles(n)) &&
           QFile::link(QStringLiteral("mod-") + tag + QStringLiteral(".toml"),
                       folder + QStringLiteral("/config/current.toml")) &&
           QFile::link(QStringLiteral("../../outside-") + tag,
                       folder + QStringLiteral("/saves/out")) &&
           QDir().mkpath(folder + QStringLiteral("/resourcepacks/pack-") + tag) &&
           QFile::setPermissions(folder + QStringLiteral("/config/mod-") + tag +
                                     QStringLiteral(".toml"),
                                 QFile::ReadOwner | QFile::WriteOwner) &&
           QFile::setPermissions(
               folder + QStringLiteral("/mods/mod-") + tag + QStringLiteral(".jar"),
               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// What writing puts into an empty folder, links, empty folders and modes included.
template <typename Write> Fingerprint printOf(const Write& write)
{
    QTemporaryDir scratch;
    return write(scratch.path())
               ? GameDirFixture::fingerprintTree(scratch.path(), {}, Detail::Whole)
               : Fingerprint();
}

// The shared entries a folder holds but the mark, which markOf tells.
Fingerprint sharedOf(const QString& folder)
{
    const QStringList shared = {QStringLiteral("versions"), QStringLiteral("libraries"),
                                QStringLiteral("assets")};
    Fingerprint print = GameDirFixture::fingerprintTree(folder, {}, Detail::Whole);
    print.removeIf(
        [&](auto entry) { return !shared.contains(entry.key().section(QLatin1Char('/'), 0, 0)); });
    return print;
}

// What the folder's mark says: its id and generation.
QString markOf(const QString& folder)
{
    const GameFolder::Mark mark = GameFolder::readMark(folder);
    return mark.present ? mark.id + QLatin1Char(' ') + QString::number(mark.generation)
                        : QStringLiteral("none");
}

// Why the game folder's mark is not the one the record names: another id, or a generation
// neither the record's nor one ahead (a cut between the two writes). Empty when it is, or
// while the record names no folder.
QString markMismatch(const QString& gameDir)
{
    const BuildIndex index = BuildIndex::read();
    const GameFolder::Mark mark = GameFolder::readMark(gameDir);
    if (!index.knowsFolder() || index.isUnfinished() || index.folderMark().isEmpty() ||
        (mark.id == index.folderMark() && mark.generation >= index.folderGeneration() &&
         mark.generation <= index.folderGeneration() + 1))
        return {};
    return QStringLiteral("the game folder's mark is %1, the record names %2 %3")
        .arg(markOf(gameDir), index.folderMark(), QString::number(index.folderGeneration()));
}

bool idle(const LauncherBackend& backend)
{
    return !backend.switching() && !backend.busy() && !backend.seasonalInstalling();
}

// Lets the backend's start-up and the operation asked for run to their end.
bool settle(LauncherBackend& backend)
{
    QTest::qWait(20);
    return QTest::qWaitFor([&] { return idle(backend); }, kSettleMs);
}

bool pick(LauncherBackend& backend, int index)
{
    backend.setActiveBuildIndex(index);
    return settle(backend) && backend.activeBuildIndex() == index;
}

// The seasonal catalog with one entry, "Autumn", and its pack.
void publish(TestServer& server)
{
    const QByteArray pack = packArchive();
    server.route(QStringLiteral("/seasons/autumn.zip"), TestReply::ok(pack));
    const QJsonObject archive{{"url", server.url("/seasons/autumn.zip").toString()},
                              {"size", pack.size()},
                              {"sha256", TestHelpers::hex(pack, QCryptographicHash::Sha256)}};
    const QJsonObject entry{{"id", "autumn"},
                            {"name", kSeasonal},
                            {"revision", 1},
                            {"minecraftVersion", BackendFixture::kFakeVersion},
                            {"archive", archive}};
    server.route(QStringLiteral("/seasons/index.json"),
                 TestReply::json(
                     QJsonDocument(QJsonObject{{"formatVersion", 1}, {"builds", QJsonArray{entry}}})
                         .toJson()));
}

void arm(bool on)
{
    using Arm = void (*)(int);
    if (const auto armed = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "hm_fault_arm")))
        armed(on ? 1 : 0);
}

// One run's folders: the data folder, the game folder, the test's own root the counted
// calls lie below.
struct Scene {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/hm-backend-crash-XXXXXX")};
    QString home() const { return root.path() + QStringLiteral("/home"); }
    QString game() const { return root.path() + QStringLiteral("/game"); }
    QString elsewhere() const { return root.path() + QStringLiteral("/elsewhere"); }
    QString named() const { return root.path() + QStringLiteral("/named"); }
    QString log() const { return root.path() + QStringLiteral("/calls.log"); }
};

struct Child {
    QString operation;
    QStringList arguments;
    long step = 0;
    QString action{};
};

// The program the children run.
QString g_driver;

// Runs the driver under the counting library; false when it did not end in time.
bool runChild(const Scene& scene, const Child& child, QString* output)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOLLOWMERE_HOME"), scene.home());
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(HM_FSFAULT_LIBRARY));
    environment.insert(QStringLiteral("HM_FAULT_ROOT"), scene.root.path());
    environment.insert(QStringLiteral("HM_FAULT_LOG"), scene.log());
    environment.insert(QStringLiteral("HM_FAULT_STEP"), QString::number(child.step));
    environment.insert(QStringLiteral("HM_FAULT_ACTION"), child.action);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A sanitized child has its runtime first among its libraries but for this one.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                           QStringLiteral("verify_asan_link_order=0"));
    process.setProcessEnvironment(environment);
    QFile::remove(scene.log());
    process.start(g_driver, QStringList{kDriverArgument, child.operation} + child.arguments);
    const bool ended = process.waitForFinished(kSettleMs * 2);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    *output = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return ended;
}

QStringList loggedCalls(const Scene& scene)
{
    QFile file(scene.log());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Builds One, Two and Three, One live in the game folder, the others in their archives,
// switched there by the backend itself; the fake game version installed, for the pack.
bool prepare(const Scene& scene)
{
    qputenv("HOLLOWMERE_HOME", scene.home().toLocal8Bit());
    QJsonArray builds;
    for (int i = 0; i < kBuilds.size(); ++i)
        builds.append(QJsonObject{{"id", i + 1},
                                  {"name", kBuilds.at(i)},
                                  {"minecraftVersion", BackendFixture::kFakeVersion}});
    const QString versions = scene.game() + QStringLiteral("/versions/") +
                             BackendFixture::kFakeVersion + QLatin1Char('/') +
                             BackendFixture::kFakeVersion;
    const QJsonObject settings{{"language", "en"}, {"gameDir", scene.game()}, {"activeBuildId", 3}};
    if (!writeFile(scene.home() + QStringLiteral("/Hollowmere/settings.json"),
                   QJsonDocument(settings).toJson()) ||
        !writeFile(scene.home() + QStringLiteral("/Hollowmere/customBuilds.json"),
                   QJsonDocument(builds).toJson()) ||
        !writeFile(versions + QStringLiteral(".json"),
                   BackendFixture::fakeVersionJson(BackendFixture::kFakeVersion)) ||
        !writeFile(versions + QStringLiteral(".jar"), "game") ||
        !writeFile(scene.game() + QStringLiteral("/libraries/org/lib.jar"), "library") ||
        !writeFile(scene.game() + QStringLiteral("/assets/indexes/empty.json"),
                   "{\"objects\": {}}") ||
        !QDir().mkpath(scene.game() + QStringLiteral("/assets/objects")) ||
        !writeBuild(scene.game(), 3))
        return false;
    LauncherBackend backend;
    if (!settle(backend) || !pick(backend, 1) || !writeBuild(scene.game(), 2) || !pick(backend, 0))
        return false;
    return writeBuild(scene.game(), 1);
}

// The state the way out starts from: a switch from One to Two cut in its clear, in a game
// folder that is then away (its disk unplugged).
bool leaveSwitchUnreachable(const Scene& scene, long clearStep)
{
    QString output;
    runChild(scene,
             {QStringLiteral("switch"), {QStringLiteral("1")}, clearStep, QStringLiteral("kill")},
             &output);
    return QDir().rename(scene.game(), scene.game() + QStringLiteral("-away"));
}

// One and Two switched once more, the data folder copied with One live, Two picked, and the
// copy put back in the data folder's place: the game folder holds Two, the record One.
bool putDataFolderBack(const Scene& scene)
{
    const QString data = scene.home() + QStringLiteral("/Hollowmere");
    const QString copy = scene.root.path() + QStringLiteral("/data-copy");
    for (const QList<int>& picks : {QList<int>{1, 0}, QList<int>{1}}) {
        if (picks.size() == 1 &&
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), data, copy}) != 0)
            return false;
        LauncherBackend backend;
        if (!settle(backend) || !std::all_of(picks.cbegin(), picks.cend(),
                                             [&](int index) { return pick(backend, index); }))
            return false;
    }
    return QDir(data).removeRecursively() && QDir().rename(copy, data);
}

Child operationChild(Operation operation)
{
    switch (operation) {
    case Operation::Switch:
        return {QStringLiteral("switch"), {QStringLiteral("1")}};
    case Operation::DataFolderPutBack:
        return {QStringLiteral("switch"), {QStringLiteral("0")}};
    case Operation::Removal:
        return {QStringLiteral("removal"), {}};
    case Operation::WayOut:
        return {QStringLiteral("wayout"), {QStringLiteral("1")}};
    case Operation::Pack:
        return {QStringLiteral("pack"), {}};
    case Operation::NewFolder:
    case Operation::EmptyFolder:
    case Operation::MovedFolder:
        return {QStringLiteral("folder"), {}};
    }
    return {};
}

// The game folder as it stands before the operation.
QString heldFolder(const Scene& scene, Operation operation)
{
    return operation == Operation::MovedFolder ? scene.named() : scene.game();
}

bool changesFolder(Operation operation)
{
    return operation == Operation::NewFolder || operation == Operation::EmptyFolder ||
           operation == Operation::MovedFolder;
}

// What the folder the operation started in holds beside a build: its shared entries, and
// its mark.
struct Held {
    Fingerprint shared;
    QString mark;
};

Held heldBy(const QString& folder)
{
    return {sharedOf(folder), markOf(folder)};
}

struct Verdict {
    bool lockedOut = false;
    QString lost;
};

// The way on the player found after the cut.
enum class WayOn { None, FirstPick, Again, OtherBuild, OtherFolder };

// Picks the first build but the active one; when that fails, what a player would try
// next: the same again, every other build, then another game folder. The build the way
// led to goes to picked.
WayOn nextPick(LauncherBackend& backend, const Scene& scene, Operation operation, QString* picked)
{
    const int first = backend.activeBuildIndex() == 0 ? 1 : 0;
    *picked = backend.customBuildNames().value(first);
    if (pick(backend, first))
        return WayOn::FirstPick;
    if (pick(backend, first))
        return WayOn::Again;
    for (int i = 0; i < backend.customBuildNames().size(); ++i) {
        *picked = backend.customBuildNames().at(i);
        if (i != backend.activeBuildIndex() && pick(backend, i))
            return WayOn::OtherBuild;
    }
    // A player who moved the folder names it again; another names a new one.
    backend.updateSettings({{"gameDir", operation == Operation::MovedFolder
                                            ? scene.named()
                                            : scene.elsewhere() + QStringLiteral("-2")}});
    const int other = backend.activeBuildIndex() == 0 ? 1 : 0;
    *picked = backend.customBuildNames().value(other);
    return settle(backend) && pick(backend, other) ? WayOn::OtherFolder : WayOn::None;
}

// Whether what the launcher said names the way that led on (its English texts).
bool namesTheWay(WayOn way, const QString& said, const QString& picked)
{
    switch (way) {
    case WayOn::None:
        return false;
    case WayOn::FirstPick:
        return true;
    case WayOn::Again:
        return said.contains(QLatin1String(" again"));
    case WayOn::OtherBuild:
        return said.contains(QLatin1Char('"') + picked + QLatin1Char('"')) ||
               said.contains(QLatin1String("another one")) ||
               said.contains(QLatin1String("select a build"));
    case WayOn::OtherFolder:
        return said.contains(QLatin1String("another game folder"));
    }
    return false;
}

int idOf(const QString& name)
{
    const QJsonArray builds =
        TestHelpers::readJson(LauncherPaths::rootDir() + QStringLiteral("/customBuilds.json"))
            .array();
    for (const QJsonValue& build : builds) {
        if (build[QStringLiteral("name")].toString() == name)
            return build[QStringLiteral("id")].toInt(-1);
    }
    return -1;
}

bool holdsOnly(const Fingerprint& got, const Fingerprint& allowed)
{
    for (auto it = got.cbegin(); it != got.cend(); ++it) {
        if (allowed.value(it.key()) != it.value())
            return false;
    }
    return true;
}

// A new backend on the same data folder, its start-up, the player's next pick; then every
// build where the launcher says it is.
Verdict judge(const Scene& scene, Operation operation, const Held& held, bool verbose)
{
    Verdict verdict;
    qputenv("HOLLOWMERE_HOME", scene.home().toLocal8Bit());
    LauncherBackend backend;
    QSignalSpy errors(&backend, &LauncherBackend::launchError);
    QSignalSpy progress(&backend, &LauncherBackend::launchProgress);
    const auto tell = qScopeGuard([&] {
        if (verbose)
            std::fprintf(stderr, "the next start said:\n%s\n",
                         qPrintable((TestHelpers::firstArguments(progress) +
                                     TestHelpers::firstArguments(errors))
                                        .join(QLatin1Char('\n'))));
    });
    settle(backend);
    QString picked;
    const WayOn way = nextPick(backend, scene, operation, &picked);
    const QString said = TestHelpers::firstArguments(errors).join(QStringLiteral(" | "));
    if (!namesTheWay(way, said, picked)) {
        verdict.lockedOut = true;
        verdict.lost =
            (way == WayOn::None ? QStringLiteral("no pick leads on; told: ")
                                : QStringLiteral("nothing told names the way on; told: ")) +
            said;
        return verdict;
    }
    const QStringList names = backend.customBuildNames();
    const QString active = backend.activeBuildName();
    const QString gameDir = backend.settings().value(QStringLiteral("resolvedGameDir")).toString();
    const BuildSwitcher* switcher = backend.findChild<BuildSwitcher*>();
    QStringList lost;
    for (int i = 0; i < kBuilds.size(); ++i) {
        if (!names.contains(kBuilds.at(i)) && !(operation == Operation::Removal && i == 0))
            lost.append(kBuilds.at(i) + QStringLiteral(" is gone"));
    }
    for (const QString& name : names) {
        const bool seasonal = name == kSeasonal;
        const Fingerprint want = printOf([&](const QString& folder) {
            return seasonal ? writeFiles(folder, packFiles())
                            : writeBuild(folder, kBuilds.indexOf(name) + 1);
        });
        const QString archive = switcher->archivePathOf(idOf(name));
        const Fingerprint got =
            name == active ? GameDirFixture::fingerprintTree(
                                 gameDir, BuildSwitcher::sharedTopLevel(), Detail::Whole)
            : archive.isEmpty() ? Fingerprint()
                                : GameDirFixture::fingerprintArchive(archive, Detail::Whole);
        // A pack cut before it was applied whole is rolled forward or not yet there; it
        // never holds another build's files.
        if (seasonal ? !holdsOnly(got, want) : got != want)
            lost.append(name +
                        (name == active ? QStringLiteral(" in the game folder")
                                        : QStringLiteral(" in its archive")) +
                        QStringLiteral(" holds ") + QStringList(got.keys()).join(QLatin1Char(',')));
    }
    // The folder left keeps what it held.
    const QString left = heldFolder(scene, operation);
    if (changesFolder(operation) && QDir(left).canonicalPath() != QDir(gameDir).canonicalPath() &&
        GameDirFixture::fingerprintTree(left, BuildSwitcher::sharedTopLevel(), Detail::Whole) !=
            printOf([](const QString& folder) { return writeBuild(folder, 1); }))
        lost.append(QStringLiteral("the folder left no longer holds One"));
    // The shared entries stay in the folder that held them, named or left; a folder left
    // keeps its mark as it was (the folder moved is the game folder itself, whatever the
    // settings say once cut), and the game folder's is the one the record names.
    if (sharedOf(left) != held.shared)
        lost.append(QStringLiteral("the shared entries changed: ") +
                    QStringList(sharedOf(left).keys()).join(QLatin1Char(',')));
    if (changesFolder(operation) && operation != Operation::MovedFolder &&
        QDir(left).canonicalPath() != QDir(gameDir).canonicalPath() && markOf(left) != held.mark)
        lost.append(QStringLiteral("the folder left's mark changed: ") + markOf(left));
    if (const QString mismatch = markMismatch(gameDir); !mismatch.isEmpty())
        lost.append(mismatch);
    verdict.lost = lost.join(QStringLiteral("; "));
    return verdict;
}

QList<long> chosenSteps(long total, Steps steps)
{
    QList<long> chosen;
    for (long step = 1; step <= total; ++step) {
        const bool spread = step > total - kLastFew ||
                            (step * (kSpread + 1)) / total != ((step - 1) * (kSpread + 1)) / total;
        if (steps == Steps::All || spread)
            chosen.append(step);
    }
    return chosen;
}

// The step at which a switch from One to Two first deletes in the game folder: its clear.
long clearStepOfASwitch()
{
    static long step = -1;
    if (step >= 0)
        return step;
    Scene scene;
    QString output;
    if (!prepare(scene) || !runChild(scene, operationChild(Operation::Switch), &output))
        return step = 0;
    for (const QString& line : loggedCalls(scene)) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.value(1).startsWith(QLatin1String("unlink")) &&
            parts.value(2).startsWith(scene.game() + QLatin1Char('/')))
            return step = parts.value(0).toLong();
    }
    return step = 0;
}

// Sets the scene up for the operation; false when it could not be.
bool setUp(const Scene& scene, Operation operation)
{
    const long clearStep = operation == Operation::WayOut ? clearStepOfASwitch() : 0;
    if (!prepare(scene))
        return false;
    if (operation == Operation::EmptyFolder)
        return QDir().mkpath(scene.named());
    if (operation == Operation::MovedFolder)
        return QDir().rename(scene.game(), scene.named());
    if (operation == Operation::DataFolderPutBack)
        return putDataFolderBack(scene);
    return operation != Operation::WayOut ||
           (clearStep > 0 && leaveSwitchUnreachable(scene, clearStep));
}

} // namespace

QString nameOf(Operation operation)
{
    switch (operation) {
    case Operation::Switch:
        return QStringLiteral("switch");
    case Operation::Removal:
        return QStringLiteral("removal of the active build");
    case Operation::WayOut:
        return QStringLiteral("way out to another folder");
    case Operation::Pack:
        return QStringLiteral("pack application");
    case Operation::NewFolder:
        return QStringLiteral("change to a new game folder");
    case Operation::EmptyFolder:
        return QStringLiteral("change to an empty game folder");
    case Operation::MovedFolder:
        return QStringLiteral("change to the game folder moved");
    case Operation::DataFolderPutBack:
        return QStringLiteral("switch, the data folder put back from before the last one");
    }
    return {};
}

Tally run(Operation operation, Steps steps, long only, const QString& driver)
{
    g_driver = driver.isEmpty() ? QCoreApplication::applicationFilePath() : driver;
    Tally tally;
    QString output;
    const bool verbose = qEnvironmentVariableIsSet("HM_CRASH_VERBOSE");
    {
        Scene scene;
        const bool ready = setUp(scene, operation);
        const Held held = heldBy(heldFolder(scene, operation));
        if (!ready || !runChild(scene, operationChild(operation), &output)) {
            ++tally.notSetUp;
            tally.findings.append(nameOf(operation) + QStringLiteral(": could not set up: ") +
                                  output);
            return tally;
        }
        tally.steps = int(loggedCalls(scene).size());
        if (!loggedCalls(scene).join(QLatin1Char('\n')).contains(QLatin1String(" fdatasync ")))
            tally.findings.append(nameOf(operation) +
                                  QStringLiteral(": no flush was counted; does the driver define "
                                                 "its own?"));
        if (verbose)
            std::fprintf(stderr, "%s, uncut:\n%s\n", qPrintable(nameOf(operation)),
                         qPrintable(loggedCalls(scene).join(QLatin1Char('\n'))));
        // Uncut, the operation itself keeps every build whole.
        if (const Verdict uncut = judge(scene, operation, held, false);
            uncut.lockedOut || !uncut.lost.isEmpty())
            tally.findings.append(nameOf(operation) + QStringLiteral(", uncut: ") + uncut.lost);
    }
    for (const long step : only > 0 ? QList<long>{only} : chosenSteps(tally.steps, steps)) {
        for (const QString& action : {QStringLiteral("kill"), QStringLiteral("eio")}) {
            Scene scene;
            if (!setUp(scene, operation)) {
                ++tally.notSetUp;
                tally.findings.append(QStringLiteral("%1, step %2, %3: could not set up")
                                          .arg(nameOf(operation))
                                          .arg(step)
                                          .arg(action));
                continue;
            }
            const Held held = heldBy(heldFolder(scene, operation));
            Child child = operationChild(operation);
            child.step = step;
            child.action = action;
            const bool ended = runChild(scene, child, &output);
            const QString call = loggedCalls(scene)
                                     .value(int(step) - 1)
                                     .section(QLatin1Char(' '), 1)
                                     .replace(scene.root.path(), QStringLiteral("…"));
            if (verbose)
                std::fprintf(stderr, "step %ld %s, the child said:\n%s\n", step, qPrintable(action),
                             qPrintable(output));
            const Verdict verdict = judge(scene, operation, held, verbose);
            ++tally.runs;
            const QString where = QStringLiteral("%1, step %2 of %3 (%4), %5: ")
                                      .arg(nameOf(operation))
                                      .arg(step)
                                      .arg(tally.steps)
                                      .arg(call, action);
            if (!ended)
                tally.findings.append(where + QStringLiteral("the child hung"));
            if (verdict.lockedOut) {
                ++tally.lockedOut;
                tally.findings.append(where + QStringLiteral("locked out: ") + verdict.lost);
            } else if (!verdict.lost.isEmpty()) {
                ++tally.lost;
                tally.findings.append(where + QStringLiteral("lost: ") + verdict.lost);
            } else {
                ++tally.whole;
            }
            if (verdict.lockedOut || !verdict.lost.isEmpty())
                std::fprintf(stderr, "%s\n", qPrintable(tally.findings.constLast()));
        }
    }
    return tally;
}

bool isDriver(int argc, char** argv)
{
    return argc > 2 && qstrcmp(argv[1], kDriverArgument) == 0;
}

int runDriver(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    RemoteAddresses::setAllOriginsForTesting(kNowhere);
    const QString operation = QString::fromUtf8(argv[2]);
    const int target = argc > 3 ? QByteArray(argv[3]).toInt() : 0;
    std::unique_ptr<TestServer> server;
    if (operation == QLatin1String("pack")) {
        server = std::make_unique<TestServer>();
        publish(*server);
    }
    Localization::instance()->load();
    LauncherBackend backend;
    QObject::connect(&backend, &LauncherBackend::launchError, [](const QString& message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    if (!settle(backend))
        return 3;
    if (server)
        backend.updateSettings({{"seasonalBaseUrl", server->url("/seasons").toString()}});
    arm(true);
    if (operation == QLatin1String("switch")) {
        backend.setActiveBuildIndex(target);
    } else if (operation == QLatin1String("removal")) {
        backend.removeCustomBuild(backend.activeBuildIndex());
    } else if (operation == QLatin1String("wayout")) {
        backend.updateSettings(
            {{"gameDir", qEnvironmentVariable("HM_FAULT_ROOT") + QStringLiteral("/elsewhere")}});
        if (backend.activeBuildIndex() != target)
            backend.setActiveBuildIndex(target);
    } else if (operation == QLatin1String("folder")) {
        backend.updateSettings(
            {{"gameDir", qEnvironmentVariable("HM_FAULT_ROOT") + QStringLiteral("/named")}});
    } else {
        backend.refreshSeasonalCatalog(true);
        if (!QTest::qWaitFor([&] { return !backend.seasonalCatalogLoading(); }, kSettleMs))
            return 5;
        backend.installSeasonalBuild(QStringLiteral("autumn"));
    }
    const bool settled = settle(backend);
    arm(false);
    return settled ? 0 : 4;
}

} // namespace BackendCrash
