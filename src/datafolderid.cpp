#include "datafolderid.h"

#include "launcherpaths.h"
#include "pathrules.h"
#include "regularfile.h"
#include "systempath.h"
#include "wholefile.h"

#include <QDir>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// More than an id ever takes: a larger file is no id of ours.
constexpr qint64 kMaxIdBytes = 256;

// The id the file at path holds; empty where it holds no single id or cannot be read.
QString idIn(const QString& path)
{
    const std::optional<QByteArray> bytes = RegularFile::read(path, kMaxIdBytes);
    const QByteArray id = bytes.value_or(QByteArray()).trimmed();
    const bool oneId = std::all_of(id.cbegin(), id.cend(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
    return oneId ? QString::fromLatin1(id) : QString();
}

// The id file of the data folder at location.
QString idFileAt(const QString& location)
{
    const QString own = LauncherPaths::dataFolderIdFile();
    return location + own.mid(LauncherPaths::rootDir().size());
}

} // namespace

namespace DataFolderId {

QString own()
{
    return idIn(LauncherPaths::dataFolderIdFile());
}

QString location()
{
    return PathRules::realLocation(LauncherPaths::rootDir());
}

bool standsAt(const QString& id, const QString& location)
{
    if (location.isEmpty() || !QDir::isAbsolutePath(location))
        return true;
    const QString file = idFileAt(location);
    struct stat info {};
    if (::stat(SystemPath::encode(file).constData(), &info) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    // Unreadable, it may be that data folder's still: another user's.
    if (::access(SystemPath::encode(file).constData(), R_OK) != 0)
        return true;
    const QString found = idIn(file);
    return found.isEmpty() || found == id;
}

QString ensure()
{
    if (const QString id = own(); !id.isEmpty())
        return id;
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    if (!LauncherPaths::ensureRootExists() ||
        !WholeFile::write(LauncherPaths::dataFolderIdFile(), id + '\n'))
        return {};
    return QString::fromLatin1(id);
}

} // namespace DataFolderId
