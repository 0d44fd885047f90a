// Time from exec to the first frame on screen and the resident memory once
// idle, for the built launcher and for a floor program of the same stack
// (startup_floor), in turns, on a virtual X display.
//
// The first frame is read from the scene graph's own render-loop log, which
// both programs write when QT_LOGGING_RULES asks for it: the first "frame
// rendered" whose pass did not skip rendering (the first pass often runs
// before the window has a surface). The launcher gets no option of its own.
//
// Usage: startup_bench [runs] [name=launcher ...]
// (re-runs itself under xvfb-run when no display). Without launchers it measures
// the one built beside it; given several (say the build of another revision as
// "before=/path/to/hollowmere" and this one as "after=build/src/hollowmere"),
// each round starts every launcher and the floor once, in an order that turns
// from round to round, and each launcher is compared with the floor both by
// medians and round by round ("paired": the median of its ratios within a round).
#include "testhelpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kIdleMs = 3000;

struct Sample {
    double firstFrameMs = -1;
    qint64 rssKb = -1;
    // Why no frame came: how the program ended and the lines it wrote but the
    // render loop's.
    QString failure;
};

QString statusField(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return QString::fromLatin1(line.mid(field.size() + 1)).trimmed();
    return QString();
}

// Resident memory of the process and every process below it (the web engine
// may start helpers).
qint64 treeRssKb(qint64 root)
{
    qint64 total = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        for (qint64 walk = pid; walk > 1;) {
            if (walk == root) {
                total += statusField(pid, "VmRSS").section(QLatin1Char(' '), 0, 0).toLongLong();
                break;
            }
            walk = statusField(walk, "PPid").toLongLong();
        }
    }
    return total;
}

Sample measure(const QString& program, const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOLLOWMERE_HOME"), home);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("qt.scenegraph.renderloop=true;"
                                      "qt.scenegraph.time.renderloop=true"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);

    Sample sample;
    QElapsedTimer clock;
    clock.start();
    // Neither program may reach the network; both start the same way.
    const QStringList command = TestHelpers::withoutNetwork(program);
    process.start(command.constFirst(), command.mid(1));
    if (!process.waitForStarted())
        return sample;
    bool skipped = false;
    QByteArray pending;
    const QDeadlineTimer deadline(60000);
    while (sample.firstFrameMs < 0 && !deadline.hasExpired() &&
           process.state() == QProcess::Running) {
        if (!process.waitForReadyRead(100))
            continue;
        pending += process.readAll();
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (!line.contains("qt.scenegraph"))
                sample.failure += QString::fromUtf8(line) + QLatin1Char('\n');
            if (line.contains("syncAndRender: start"))
                skipped = false;
            else if (line.contains("skipping render") || line.contains("render aborted"))
                skipped = true;
            else if ((line.contains("syncAndRender: frame rendered") && !skipped) ||
                     line.contains("Frame rendered with 'basic' renderloop")) {
                sample.firstFrameMs = clock.nsecsElapsed() / 1e6;
                break;
            }
        }
    }
    if (sample.firstFrameMs >= 0) {
        // Keep draining the log so the program never blocks on a full pipe.
        const QDeadlineTimer idle(kIdleMs);
        while (!idle.hasExpired())
            if (process.waitForReadyRead(50))
                process.readAll();
        sample.rssKb = treeRssKb(process.processId());
    }
    const bool ended = process.state() != QProcess::Running;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    if (sample.firstFrameMs >= 0)
        sample.failure.clear();
    else
        sample.failure = (ended ? QStringLiteral("ended with %1 (%2)\n")
                                      .arg(process.exitCode())
                                      .arg(process.exitStatus() == QProcess::CrashExit
                                               ? QStringLiteral("crashed")
                                               : QStringLiteral("exited"))
                                : QStringLiteral("no frame within the time\n")) +
                         sample.failure + QString::fromUtf8(pending + process.readAll());
    return sample;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

struct Program {
    QString name;
    QString path;
    QList<double> frames;
    QList<double> memory;
};

// The launchers named on the command line after the number of runs, each
// "name=path" or a bare path; the one built beside the bench when none is.
QList<Program> launchersFrom(const QStringList& arguments)
{
    QList<Program> launchers;
    for (const QString& argument : arguments.mid(2)) {
        const qsizetype split = argument.indexOf(QLatin1Char('='));
        const QString path = split < 0 ? argument : argument.mid(split + 1);
        launchers.append({split < 0 ? path : argument.left(split), path, {}, {}});
    }
    if (launchers.isEmpty())
        launchers.append({QStringLiteral("hollowmere"), QStringLiteral(HM_APP_BINARY), {}, {}});
    return launchers;
}

// The median of the ratios of a launcher's figures to the floor's in the same
// round, over the rounds in which both came up; NaN marks a round without a figure.
double pairedRatio(const QList<double>& launcher, const QList<double>& floor)
{
    QList<double> ratios;
    for (qsizetype round = 0; round < std::min(launcher.size(), floor.size()); ++round)
        if (!std::isnan(launcher.at(round)) && !std::isnan(floor.at(round)))
            ratios.append(launcher.at(round) / floor.at(round));
    return median(ratios);
}

QList<double> measured(const QList<double>& values)
{
    QList<double> kept;
    for (const double value : values)
        if (!std::isnan(value))
            kept.append(value);
    return kept;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QProcess::execute(
            QStringLiteral("xvfb-run"),
            QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                        QStringLiteral("-screen 0 1600x900x24 -nolisten tcp")} +
                application.arguments());

    const int runs = std::max(1, application.arguments().value(1, QStringLiteral("7")).toInt());
    QList<Program> programs = launchersFrom(application.arguments());
    programs.append({QStringLiteral("floor"), QStringLiteral(HM_FLOOR_BINARY), {}, {}});
    const qsizetype floor = programs.size() - 1;
    for (const Program& program : programs)
        out << QStringLiteral("%1: %2").arg(program.name, -10).arg(program.path) << Qt::endl;
    // One data directory for the whole run: the warm-up start is the
    // launcher's first start, the measured ones are ordinary starts.
    QTemporaryDir home;
    for (const Program& program : programs)
        measure(program.path, home.path());

    for (int run = 0; run < runs; ++run) {
        for (qsizetype turn = 0; turn < programs.size(); ++turn) {
            // Turn who goes first so no one always finds a warmer cache.
            Program& program = programs[(run + turn) % programs.size()];
            const Sample sample = measure(program.path, home.path());
            out << QStringLiteral("run %1 %2: first frame %3 ms, idle RSS %4 MB")
                       .arg(run + 1)
                       .arg(program.name, -10)
                       .arg(sample.firstFrameMs, 0, 'f', 1)
                       .arg(sample.rssKb / 1024.0, 0, 'f', 1)
                << Qt::endl
                << sample.failure;
            const bool shown = sample.firstFrameMs >= 0;
            program.frames.append(shown ? sample.firstFrameMs : qQNaN());
            program.memory.append(shown ? sample.rssKb / 1024.0 : qQNaN());
        }
    }
    for (const Program& program : programs)
        out << QStringLiteral("median %1: first frame %2 ms, idle RSS %3 MB (%4 runs)")
                   .arg(program.name, -10)
                   .arg(median(measured(program.frames)), 0, 'f', 1)
                   .arg(median(measured(program.memory)), 0, 'f', 1)
                   .arg(measured(program.frames).size())
            << Qt::endl;
    bool complete = !measured(programs.at(floor).frames).isEmpty();
    for (qsizetype which = 0; which < floor; ++which) {
        const Program& program = programs.at(which);
        const Program& base = programs.at(floor);
        complete = complete && !measured(program.frames).isEmpty();
        out << QStringLiteral("ratio %1 / floor: first frame %2 (paired %3), idle RSS %4 "
                              "(paired %5)")
                   .arg(program.name, -10)
                   .arg(median(measured(program.frames)) / median(measured(base.frames)), 0, 'f', 2)
                   .arg(pairedRatio(program.frames, base.frames), 0, 'f', 2)
                   .arg(median(measured(program.memory)) / median(measured(base.memory)), 0, 'f', 2)
                   .arg(pairedRatio(program.memory, base.memory), 0, 'f', 2)
            << Qt::endl;
    }
    return complete ? 0 : 1;
}
