#include "javaprobe.h"

#include "javalocator.h"
#include "localization.h"

#include <QProcess>

#include <cerrno>
#include <utility>

namespace {

constexpr qsizetype kLongestShownLine = 300;

// The last thing a Java that named no version said, as the reason it named none.
QString lastLine(const QString& banner)
{
    const QStringList lines = banner.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString shown = line->trimmed();
        if (!shown.isEmpty())
            return shown.left(kLongestShownLine);
    }
    return {};
}

// Only the system's refusal to run a program built for another processor names the
// processor: a Java that cannot find a library or was killed is another matter.
JavaProbe::Failure kindOfStartFailure(const QProcess& process)
{
    return process.errorString().contains(qt_error_string(ENOEXEC))
               ? JavaProbe::Failure::OtherProcessor
               : JavaProbe::Failure::Other;
}

QString failureOf(QProcess& process, int exitCode, QProcess::ExitStatus status,
                  const QString& banner)
{
    if (status != QProcess::NormalExit)
        return process.errorString();
    if (const QString said = lastLine(banner); !said.isEmpty())
        return said;
    return Loc::text("java.error.probeExitCode").arg(exitCode);
}

} // namespace

JavaProbe::JavaProbe(QObject* parent) : QObject(parent)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        letProcessGo();
        const int seconds = (m_timeoutMs + 999) / 1000;
        answer(0, Loc::text("java.error.probeTimedOut").arg(seconds), Failure::NoAnswer);
    });
}

JavaProbe::~JavaProbe()
{
    letProcessGo();
}

void JavaProbe::start(const QString& javaPath)
{
    start(javaPath, JavaLocator::probeTimeoutMs());
}

void JavaProbe::start(const QString& javaPath, int timeoutMs)
{
    stop();
    auto* process = new QProcess(this);
    m_process = process;
    m_timeoutMs = timeoutMs;
    process->setChildProcessModifier(&GameProcessGroup::enterOwnGroup);
    connect(process, &QProcess::started, this,
            [this, process] { m_group.follow(process->processId()); });
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                const QString banner = QString::fromLocal8Bit(process->readAllStandardError()) +
                                       QString::fromLocal8Bit(process->readAllStandardOutput());
                const int major = JavaLocator::majorFromBanner(banner);
                const QString failure =
                    major > 0 ? QString() : failureOf(*process, exitCode, status, banner);
                letProcessGo();
                answer(major, failure, major > 0 ? Failure::None : Failure::Other);
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        const QString failure = process->errorString();
        const Failure kind = kindOfStartFailure(*process);
        letProcessGo();
        answer(0, failure, kind);
    });
    m_timeout.start(timeoutMs);
    process->start(javaPath, {QStringLiteral("-version")});
}

void JavaProbe::stop()
{
    letProcessGo();
    m_answerPending = false;
    ++m_generation;
}

// Told at the next turn: the process that ended may still be inside its own signal, and a
// listener may delete the probe.
void JavaProbe::answer(int major, const QString& failure, Failure kind)
{
    m_answerPending = true;
    QTimer::singleShot(0, this, [this, major, failure, kind, generation = m_generation] {
        if (generation != m_generation || !m_answerPending)
            return;
        m_answerPending = false;
        emit ended(major, failure, kind);
    });
}

// Destroying a running process waits for its end, which a Java stuck on a vanished
// network share may never reach: it is killed and goes once it has ended. What it started
// goes with it, also after it ended itself: nothing of a probe outlives its answer.
void JavaProbe::letProcessGo()
{
    m_timeout.stop();
    m_group.kill();
    m_group = GameProcessGroup();
    QProcess* process = std::exchange(m_process, nullptr);
    if (!process)
        return;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    process->setParent(nullptr);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // One let go while still starting may turn out unable to start, and then never finishes.
    connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->kill();
}
