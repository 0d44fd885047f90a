#include "javaselection.h"

#include "javalocator.h"
#include "javaprobe.h"

JavaSelection::JavaSelection(QObject* parent) : QObject(parent), m_probe(new JavaProbe(this))
{
    connect(m_probe, &JavaProbe::ended, this, &JavaSelection::endProbe);
}

JavaSelection::~JavaSelection() = default;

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
        m_probedPath = choice.toProbe;
        m_probe->start(choice.toProbe);
        return;
    }
    emit finished(choice.javaPath, choice.error);
}

// The probe answers at a turn of its own; the walk goes on at once.
void JavaSelection::endProbe(int major)
{
    JavaLocator::rememberMajorVersion(m_probedPath, major);
    next();
}
