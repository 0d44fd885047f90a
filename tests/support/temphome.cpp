/*
 * Points the launcher's home variables at temporary folders for one test, saving the previous
 * values in the constructor and putting them back in the destructor.
 */
#include "temphome.h"

#include "testhelpers.h"

#include <QDir>
#include <QFile>

TempHome::TempHome()
    : m_previous(qgetenv("HOLLOWMERE_HOME")),
      m_hadPrevious(qEnvironmentVariableIsSet("HOLLOWMERE_HOME"))
{
    // m_dir is built before the body runs, so its folder exists here; m_hadPrevious tells an unset
    // variable from an empty one.
    qputenv("HOLLOWMERE_HOME", m_dir.path().toLocal8Bit());
}

TempHome::~TempHome()
{
    if (m_hadPrevious)
        qputenv("HOLLOWMERE_HOME", m_previous);
    else
        qunsetenv("HOLLOWMERE_HOME");
}

QString TempHome::dataDir() const
{
    return m_dir.path() + QStringLiteral("/Hollowmere");
}

bool TempHome::writeFile(const QString& relativePath, const QByteArray& content) const
{
    return TestHelpers::writeFile(m_dir.path() + QLatin1Char('/') + relativePath, content);
}

PlayerHome::PlayerHome()
    : m_previousHome(qgetenv("HOME")), m_previousOverride(qgetenv("HOLLOWMERE_HOME")),
      m_hadOverride(qEnvironmentVariableIsSet("HOLLOWMERE_HOME"))
{
    QDir().mkpath(path());
    qputenv("HOME", QFile::encodeName(path()));
    // Unset, so the data directory follows HOME: for example base/player/Hollowmere.
    qunsetenv("HOLLOWMERE_HOME");
}

PlayerHome::~PlayerHome()
{
    qputenv("HOME", m_previousHome);
    // Set again only when it had been set before; the constructor unset it.
    if (m_hadOverride)
        qputenv("HOLLOWMERE_HOME", m_previousOverride);
}

QString PlayerHome::path() const
{
    return m_base.path() + QStringLiteral("/player");
}

QString PlayerHome::dataDir() const
{
    return path() + QStringLiteral("/Hollowmere");
}

bool PlayerHome::writeFile(const QString& relativePath, const QByteArray& content) const
{
    return TestHelpers::writeFile(path() + QLatin1Char('/') + relativePath, content);
}
