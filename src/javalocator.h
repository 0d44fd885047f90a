#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QProcess;

// Finds Java executables, tells their major version by running them once with
// -version, and picks one that is new enough.
namespace JavaLocator {

// Every candidate executable in order of preference, each executable once (under the first
// path that reached it, links and all): managed runtimes, runtimes under root/runtime,
// JAVA_HOME, the search path, the usual system folders. Nothing is run.
QStringList findAll(const QString& root);

// The major version of the Java at this path; 0 when it cannot be told. Each path is
// run at most once per process; the answer, 0 included, is kept.
int majorVersion(const QString& javaPath);

// A non-empty preferredPath (a java executable or a folder holding bin/java) must exist
// and is taken when its major version is at least requiredMajor. Otherwise, of the
// candidates, the first of exactly requiredMajor, else the first of the lowest major
// above it. Empty with the translated reason in error when nothing fits.
QString select(const QString& root, int requiredMajor, const QString& preferredPath,
               QString* error = nullptr);

// What select would answer from the major versions probed so far, running nothing: the
// chosen executable, or the reason none fits, or the candidate to probe before it can tell.
struct Choice {
    QString javaPath;
    QString error;
    QString toProbe;
};
Choice chooseFromKnown(const QString& root, int requiredMajor, const QString& preferredPath);

// The major version a probe of this path found, without running anything; nullopt when it
// was never probed. rememberMajorVersion keeps what a probe run elsewhere found.
std::optional<int> knownMajorVersion(const QString& javaPath);
void rememberMajorVersion(const QString& javaPath, int major);
// The major version a finished "java -version" named: "1.8.0_392" is 8, "17.0.9" is 17; 0
// when it named none.
int majorFromProbe(QProcess& probe);
// The same from what it wrote: its standard error, then its standard output.
int majorFromBanner(const QString& banner);
// How long a probe may run before it counts as failed.
int probeTimeoutMs();
// How long the first run of a Java just installed may take to answer: far longer, as it
// reads its module image and class data from a disk that has never cached them.
int firstRunTimeoutMs();

// The executable to start for a program without a console window: on this platform
// an existing executable named java comes back absolute and cleaned.
QString windowlessVariant(const QString& javaPath);

// Test seams: how long a probe may run (5000 ms by default; a non-positive value
// restores it), the same for a first run, and the system installation folders scanned
// last (nullopt restores the usual ones).
void setProbeTimeoutForTesting(int milliseconds);
void setFirstRunTimeoutForTesting(int milliseconds);
void setSystemRootsForTesting(const std::optional<QStringList>& roots);

} // namespace JavaLocator
