#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Where a game folder keeps a version's asset objects, and the plain-named copies of them
// that versions older than 1.7.3 read instead: their sounds and language files are found
// by name under assets/virtual/legacy/ or resources/, never under their hashes.
namespace AssetLayout {

// The most an asset index may hold: real ones, listing every sound and language file of
// a version, take well under a megabyte.
inline constexpr qint64 kIndexLimit = 64 * 1024 * 1024;

// 40 hexadecimal digits, either case: the SHA-1 an asset index names an object by.
bool isObjectHash(const QString& text);
// <gameDir>/assets/objects/<first two digits>/<hash>; the hash keeps its case.
QString objectPath(const QString& gameDir, const QString& hash);

// Whether the version reads plain-named copies: its asset index says "virtual" or
// "map_to_resources", or its asset set is "legacy" or "pre-1.6".
bool readsPlainNames(const QString& assets, bool isVirtual, bool mapToResources);
// (object, copy) for every object of the index with a usable hash and a safe name, in
// the index's order: the copies go to resources/ where the index maps to it, else to
// assets/virtual/legacy/.
QList<QPair<QString, QString>> plainCopies(const QString& gameDir, const QJsonObject& objects,
                                           bool mapToResources);
// The plain-named copies an installed version reads and does not find, judged from its
// asset index at indexPath, at most limit of them, in native separators; none for a
// version that reads no copies or an index that cannot be read.
QStringList missingCopies(const QString& gameDir, const QString& assets, const QString& indexPath,
                          int limit);

} // namespace AssetLayout
