/*
 * Lists the plain-named asset copies an installed older version would read but lacks.
 * missingCopies reads the asset index within kIndexLimit and asks readsPlainNames whether the
 * version reads copies at all. It then walks the pairs from plainCopies and keeps each destination
 * not found on disk, stopping at limit. isObjectHash and PathRules::isGameFilePath drop entries
 * whose hash or name is unusable before any path is built from them.
 */
#include "assetlayout.h"

#include "pathrules.h"
#include "regularfile.h"

#include <QFileInfo>

namespace AssetLayout {

bool isObjectHash(const QString& text)
{
    // Rejects any other length before looking at characters.
    if (text.size() != 40)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool hex =
            (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hex)
            return false;
    }
    return true;
}

QString objectPath(const QString& gameDir, const QString& hash)
{
    // For example, hash "ab3f…" gives <gameDir>/assets/objects/ab/ab3f…
    return gameDir + QLatin1String("/assets/objects/") + hash.left(2) + QLatin1Char('/') + hash;
}

bool readsPlainNames(const QString& assets, bool isVirtual, bool mapToResources)
{
    return isVirtual || mapToResources || assets == QLatin1String("legacy") ||
           assets == QLatin1String("pre-1.6");
}

QList<QPair<QString, QString>> plainCopies(const QString& gameDir, const QJsonObject& objects,
                                           bool mapToResources)
{
    const QString base = gameDir + (mapToResources ? QLatin1String("/resources/")
                                                   : QLatin1String("/assets/virtual/legacy/"));
    QList<QPair<QString, QString>> copies;
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        const QString hash = it.value().toObject().value(QLatin1String("hash")).toString();
        // An entry without a "hash" member yields an empty string, which fails the 40-digit check
        // and is skipped.
        if (isObjectHash(hash) && PathRules::isGameFilePath(it.key()))
            copies.append({objectPath(gameDir, hash), base + it.key()});
    }
    return copies;
}

QStringList missingCopies(const QString& gameDir, const QString& assets, const QString& indexPath,
                          int limit)
{
    // Returns nothing without reading the index when limit is zero or negative.
    if (limit <= 0)
        return {};
    // An index that cannot be read names no objects, and so no copies.
    const QJsonObject index = RegularFile::readObject(indexPath, kIndexLimit);
    const bool mapToResources = index.value(QLatin1String("map_to_resources")).toBool();
    if (!readsPlainNames(assets, index.value(QLatin1String("virtual")).toBool(), mapToResources))
        return {};
    QStringList missing;
    const QJsonObject objects = index.value(QLatin1String("objects")).toObject();
    for (const auto& copy : plainCopies(gameDir, objects, mapToResources)) {
        if (QFileInfo::exists(copy.second))
            continue;
        missing.append(PathRules::native(copy.second));
        // With limit 1, only the first missing copy in index order is returned.
        if (missing.size() >= limit)
            break;
    }
    return missing;
}

} // namespace AssetLayout
