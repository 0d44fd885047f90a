#include "javalocator.h"

#include "gameprocessgroup.h"
#include "javaruntime.h"
#include "localization.h"
#include "pathrules.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <functional>

namespace {
const QString kJavaName = QStringLiteral("java");
constexpr int kProbeTimeoutMs = 5000;
// A Java's first start maps its module image and class-data archive, some hundred
// megabytes, from a disk that has never cached them: on a network home, a slow disk or a
// busy machine that takes tens of seconds. A minute covers it with room; the installer
// waits for it without holding up the window, after a download that took longer, and a
// Java given up on here costs the player the whole runtime.
constexpr int kFirstRunTimeoutMs = 60000;
const QStringList kSystemRoots = {QStringLiteral("/usr/lib/jvm"), QStringLiteral("/usr/java"),
                                  QStringLiteral("/opt/java"), QStringLiteral("/opt/jdk")};
// Where a Java installation keeps its executable below its own folder.
const QStringList kInstallationBinDirs = {
    QStringLiteral("/bin"), QStringLiteral("/Contents/Home/bin"), QStringLiteral("/jre/bin")};

int& probeTimeout()
{
    static int milliseconds = kProbeTimeoutMs;
    return milliseconds;
}

int& firstRunTimeout()
{
    static int milliseconds = kFirstRunTimeoutMs;
    return milliseconds;
}

std::optional<QStringList>& systemRootsOverride()
{
    static std::optional<QStringList> roots;
    return roots;
}

// Where a path leads once every link is followed; the path itself where it leads nowhere.
QString realPathOf(const QString& path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? path : real;
}

// One executable is listed once, under the first name it was found by: a distribution links
// one Java into several folders and into the search path, and each row would cost a probe.
void appendOnce(QStringList& candidates, const QString& path)
{
    const QString real = realPathOf(path);
    const bool listed =
        std::any_of(candidates.cbegin(), candidates.cend(), [&](const QString& candidate) {
            return candidate == path || realPathOf(candidate) == real;
        });
    if (!listed)
        candidates.append(path);
}

// A folder counts when it holds an executable file named java.
void addCandidateDirectory(QStringList& candidates, const QString& dir)
{
    const QFileInfo file(dir + QLatin1Char('/') + kJavaName);
    if (!file.isFile() || !file.isExecutable())
        return;
    appendOnce(candidates, QDir::cleanPath(file.absoluteFilePath()));
}

void addManagedRuntimes(QStringList& candidates)
{
    const QList<InstalledJavaRuntime> runtimes = JavaRuntimeStore::installed();
    for (const InstalledJavaRuntime& runtime : runtimes)
        appendOnce(candidates, runtime.javaPath);
}

// Runtimes kept in the game directory's runtime folder, shared by every build.
void addGameDirRuntimes(QStringList& candidates, const QString& root)
{
    if (root.isEmpty())
        return;
    const QString dir = root + QStringLiteral("/runtime");
    if (!QFileInfo(dir).isDir())
        return;
    QDirIterator walk(dir, {kJavaName}, QDir::Files | QDir::Executable,
                      QDirIterator::Subdirectories);
    QStringList found;
    while (walk.hasNext())
        addCandidateDirectory(found, QFileInfo(walk.next()).absolutePath());
    // The file system lists in an order of its own, which must not choose among runtimes
    // of one major version.
    std::sort(found.begin(), found.end());
    for (const QString& path : std::as_const(found))
        appendOnce(candidates, path);
}

void addEnvironment(QStringList& candidates)
{
    const QString javaHome = qEnvironmentVariable("JAVA_HOME");
    if (!javaHome.isEmpty())
        addCandidateDirectory(candidates, javaHome + QStringLiteral("/bin"));
    const QString onSearchPath = QStandardPaths::findExecutable(kJavaName);
    if (!onSearchPath.isEmpty())
        addCandidateDirectory(candidates, QFileInfo(onSearchPath).absolutePath());
}

void addSystemInstallations(QStringList& candidates)
{
    const QStringList roots = systemRootsOverride().value_or(kSystemRoots);
    for (const QString& root : roots) {
        if (!QFileInfo(root).isDir())
            continue;
        QStringList installations =
            QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
        std::sort(installations.begin(), installations.end());
        for (const QString& installation : std::as_const(installations)) {
            for (const QString& binDir : kInstallationBinDirs)
                addCandidateDirectory(candidates, root + QLatin1Char('/') + installation + binDir);
        }
    }
}

// A java executable, or a Java home folder holding bin/java; empty when it names neither.
QString preferredCandidate(const QString& preferredPath)
{
    const QFileInfo preferred(preferredPath);
    QStringList found;
    if (preferred.isDir())
        addCandidateDirectory(found, preferred.absoluteFilePath() + QStringLiteral("/bin"));
    else if (preferred.isFile())
        found.append(preferred.absoluteFilePath());
    return found.value(0);
}

struct Probed {
    QString path;
    int major = 0;
};

int capturedNumber(const QRegularExpressionMatch& match, int group)
{
    bool ok = false;
    const int value = match.captured(group).toInt(&ok);
    return ok ? value : 0;
}

// The Java runs in a process group of its own, which ends with the probe: a script named
// java leaves nothing it started behind.
int runVersionProbe(const QString& javaPath)
{
    QProcess process;
    process.setChildProcessModifier(&GameProcessGroup::enterOwnGroup);
    process.start(javaPath, {QStringLiteral("-version")});
    GameProcessGroup group;
    group.follow(process.processId());
    const bool answered = process.waitForFinished(probeTimeout());
    group.kill();
    if (!answered) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        return 0;
    }
    return JavaLocator::majorFromProbe(process);
}

// Failures are kept too: a broken or hanging Java costs its time-out only once.
QHash<QString, int>& probeCache()
{
    static QHash<QString, int> cache;
    return cache;
}

using MajorOf = std::function<std::optional<int>(const QString&)>;

JavaLocator::Choice chosen(const QString& javaPath)
{
    return {javaPath, {}, {}};
}

JavaLocator::Choice refused(const QString& error)
{
    return {{}, error, {}};
}

JavaLocator::Choice probeFirst(const QString& javaPath)
{
    return {{}, {}, javaPath};
}

// The choice select makes, with the major versions majorOf tells; the first candidate
// whose version it cannot tell ends the walk, to be probed before it goes on.
JavaLocator::Choice choose(const QString& root, int requiredMajor, const QString& preferredPath,
                           const MajorOf& majorOf)
{
    QStringList candidates;
    if (!preferredPath.isEmpty()) {
        const QString preferred = preferredCandidate(preferredPath);
        if (preferred.isEmpty())
            return refused(Loc::text("java.error.notAtPath").arg(PathRules::native(preferredPath)));
        // The player's own choice goes first whenever it is new enough.
        if (requiredMajor <= 0)
            return chosen(preferred);
        const std::optional<int> major = majorOf(preferred);
        if (!major)
            return probeFirst(preferred);
        if (*major >= requiredMajor)
            return chosen(preferred);
        candidates.append(preferred);
    }
    candidates += JavaLocator::findAll(root);
    if (candidates.isEmpty())
        return refused(Loc::text("java.error.notFound").arg(requiredMajor));
    if (requiredMajor <= 0)
        return chosen(candidates.first());

    // A game or an installer made for one Java may fail on a later one (old loaders end
    // at once on Java 9 or newer): the major asked for is taken where there is one, else
    // the nearest above it, the earliest candidate of that major.
    Probed nearest;
    Probed best;
    for (const QString& candidate : std::as_const(candidates)) {
        const std::optional<int> known = majorOf(candidate);
        if (!known)
            return probeFirst(candidate);
        const int major = *known;
        if (major == requiredMajor)
            return chosen(candidate);
        if (major > requiredMajor && (nearest.major == 0 || major < nearest.major))
            nearest = {candidate, major};
        if (major > best.major)
            best = {candidate, major};
    }
    if (nearest.major > 0)
        return chosen(nearest.path);
    return refused(best.path.isEmpty()
                       ? Loc::text("java.error.versionUnknown").arg(requiredMajor)
                       : Loc::text("java.error.tooOld")
                             .arg(QString::number(requiredMajor), QString::number(best.major),
                                  PathRules::native(best.path)));
}
} // namespace

namespace JavaLocator {

QStringList findAll(const QString& root)
{
    QStringList candidates;
    addManagedRuntimes(candidates);
    addGameDirRuntimes(candidates, root);
    addEnvironment(candidates);
    addSystemInstallations(candidates);
    return candidates;
}

int majorVersion(const QString& javaPath)
{
    if (const std::optional<int> known = knownMajorVersion(javaPath))
        return *known;
    const int major = runVersionProbe(javaPath);
    rememberMajorVersion(javaPath, major);
    return major;
}

std::optional<int> knownMajorVersion(const QString& javaPath)
{
    const auto known = probeCache().constFind(javaPath);
    if (known == probeCache().cend())
        return std::nullopt;
    return *known;
}

void rememberMajorVersion(const QString& javaPath, int major)
{
    probeCache().insert(javaPath, major);
}

int majorFromProbe(QProcess& probe)
{
    return majorFromBanner(QString::fromLocal8Bit(probe.readAllStandardError()) +
                           QString::fromLocal8Bit(probe.readAllStandardOutput()));
}

int majorFromBanner(const QString& banner)
{
    static const QRegularExpression re(QStringLiteral("version\\s+\"(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = re.match(banner);
    if (!match.hasMatch())
        return 0;
    const int first = capturedNumber(match, 1);
    return first == 1 ? capturedNumber(match, 2) : first;
}

int probeTimeoutMs()
{
    return probeTimeout();
}

int firstRunTimeoutMs()
{
    return firstRunTimeout();
}

QString select(const QString& root, int requiredMajor, const QString& preferredPath, QString* error)
{
    const Choice choice = choose(root, requiredMajor, preferredPath, [](const QString& path) {
        return std::optional(majorVersion(path));
    });
    if (choice.javaPath.isEmpty() && error)
        *error = choice.error;
    return choice.javaPath;
}

Choice chooseFromKnown(const QString& root, int requiredMajor, const QString& preferredPath)
{
    return choose(root, requiredMajor, preferredPath, knownMajorVersion);
}

QString windowlessVariant(const QString& javaPath)
{
    const QFileInfo given(javaPath);
    if (given.fileName() != kJavaName)
        return javaPath;
    // There is no separate windowless launcher here: it is java itself.
    const QFileInfo windowless(given.dir(), kJavaName);
    if (!windowless.isFile())
        return javaPath;
    return QDir::cleanPath(windowless.absoluteFilePath());
}

void setProbeTimeoutForTesting(int milliseconds)
{
    probeTimeout() = milliseconds > 0 ? milliseconds : kProbeTimeoutMs;
}

void setFirstRunTimeoutForTesting(int milliseconds)
{
    firstRunTimeout() = milliseconds > 0 ? milliseconds : kFirstRunTimeoutMs;
}

void setSystemRootsForTesting(const std::optional<QStringList>& roots)
{
    systemRootsOverride() = roots;
}

} // namespace JavaLocator
