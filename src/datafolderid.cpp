#include "datafolderid.h"

#include "launcherpaths.h"
#include "regularfile.h"
#include "wholefile.h"

#include <QUuid>

namespace {

// More than an id ever takes: a larger file is no id of ours.
constexpr qint64 kMaxIdBytes = 256;

} // namespace

namespace DataFolderId {

QString own()
{
    const std::optional<QByteArray> bytes =
        RegularFile::read(LauncherPaths::dataFolderIdFile(), kMaxIdBytes);
    return bytes ? QString::fromLatin1(bytes->trimmed()) : QString();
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
