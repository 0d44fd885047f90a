#include "folderidentity.h"

#include "systempath.h"

#include <sys/stat.h>

namespace FolderIdentity {

QString of(const QString& path)
{
    struct stat info {};
    if (::stat(SystemPath::encode(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return QStringLiteral("%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
}

} // namespace FolderIdentity
