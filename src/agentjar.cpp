#include "agentjar.h"

#include "ziparchive.h"

#include <QByteArray>

namespace {

const QString kManifestEntry = QStringLiteral("META-INF/MANIFEST.MF");
// Attribute names of a manifest are compared without regard to case.
const QByteArray kPremainAttribute = QByteArrayLiteral("premain-class");
constexpr qint64 kLongestManifest = 1024 * 1024;

// The value of Premain-Class in the manifest's main section (up to its first empty line),
// or empty. A line that begins with a space continues the one before.
QByteArray premainClassOf(QByteArray manifest)
{
    manifest.replace("\r\n", "\n").replace('\r', '\n').replace("\n ", "");
    for (const QByteArray& line : manifest.split('\n')) {
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == kPremainAttribute)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

namespace AgentJar {

bool isAgent(const QString& path)
{
    ZipArchive jar;
    if (!jar.open(path))
        return false;
    const qint64 manifest = jar.indexOf(kManifestEntry);
    if (manifest < 0)
        return false;
    const QByteArray premainClass =
        premainClassOf(jar.readEntry(manifest, nullptr, kLongestManifest));
    if (premainClass.isEmpty())
        return false;
    const QString classEntry =
        QString::fromUtf8(premainClass).replace(QLatin1Char('.'), QLatin1Char('/')) +
        QStringLiteral(".class");
    return jar.indexOf(classEntry) >= 0;
}

} // namespace AgentJar
