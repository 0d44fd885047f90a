#include "javaselection.h"

#include "javalocator.h"

#include <QProcess>

#include <utility>

JavaSelection::JavaSelection(QObject* parent) : QObject(parent)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        letProbeGo();
        endProbe(0);
    });
}

JavaSelection::~JavaSelection()
{
    letProbeGo();
}

void JavaSelection::start(const QString& root, int requiredMajor, const QString& preferredPath)
{
    m_root = root;
    m_requiredMajor = requiredMajor;
    m_preferredPath = preferredPath;
    QTimer::singleShot(0, this, &JavaSelection::next);
}

// Nothing is touched after finished: a listener may delete the selection.
void JavaSelection::next()
{
    const JavaLocator::Choice choice =
        JavaLocator::chooseFromKnown(m_root, m_requiredMajor, m_preferredPath);
    if (!choice.toProbe.isEmpty()) {
        probe(choice.toProbe);
        return;
    }
    emit finished(choice.javaPath, choice.error);
}

void JavaSelection::probe(const QString& javaPath)
{
    auto* process = new QProcess(this);
    m_probe = process;
    m_probedPath = javaPath;
    connect(process, &QProcess::finished, this,
            [this, process] { endProbe(JavaLocator::majorFromProbe(*process)); });
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            endProbe(0);
    });
    m_timeout.start(JavaLocator::probeTimeoutMs());
    process->start(javaPath, {QStringLiteral("-version")});
}

// Called from inside the probe's or the timer's own signal: the walk goes on at the next
// turn, since a listener of finished may delete the selection and with it both, and the
// process still has work of its own to do once its signal returns.
void JavaSelection::endProbe(int major)
{
    m_timeout.stop();
    if (QProcess* process = std::exchange(m_probe, nullptr)) {
        process->disconnect(this);
        process->deleteLater();
    }
    JavaLocator::rememberMajorVersion(m_probedPath, major);
    QTimer::singleShot(0, this, &JavaSelection::next);
}

// Destroying a running process waits for its end, which a Java stuck on a vanished
// network share may never reach: it is killed and goes once it has ended.
void JavaSelection::letProbeGo()
{
    QProcess* process = std::exchange(m_probe, nullptr);
    if (!process)
        return;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    process->setParent(nullptr);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}
