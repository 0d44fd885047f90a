/*
 * Lays out game-directory content for build-switch tests and reduces trees and zip archives to
 * maps from relative path to SHA-1. Whole detail adds mode bits, link targets and empty folders to
 * those maps. fingerprintTree() and fingerprintArchive() produce keys and values in the same form,
 * so a tree before a switch can be compared with the archive or tree after it. saveAsArchived()
 * builds such an archive from named files. runSwitchChild() runs one BuildSwitcher switch in its
 * own process, reporting stages on stdout and failure text on stderr, so a parent can end it at a
 * chosen stage.
 */
#include "gamedirfixture.h"

#include "buildswitcher.h"
#include "gamefolder.h"
#include "localization.h"
#include "systempath.h"
#include "ziparchive.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace GameDirFixture {

QByteArray noise(qint64 size, quint32 seed)
{
    // Fills whole 32-bit words in one call, then each trailing byte from its own generator value.
    // Size 3000 gives 750 words and no tail; size 10 gives 2 words and 2 tail bytes. The same seed
    // always gives the same bytes.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    const qint64 words = size / qint64(sizeof(quint32));
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), words);
    for (qint64 i = words * qint64(sizeof(quint32)); i < size; ++i)
        data[i] = char(generator.generate());
    return data;
}

void writeBuildContent(const QString& gameDir, int seed, const QString& outsideDir)
{
    // The seed enters texts, names and noise seeds, so builds with different seeds differ in every
    // file except empty-file, the links and the outside targets.
    const QString tag = QString::number(seed);
    writeFile(gameDir + "/options.txt", "fov:70\nseed:" + tag.toUtf8() + "\n");
    writeFile(gameDir + "/.hidden-note", "hidden " + tag.toUtf8());
    writeFile(gameDir + "/.config/tool/.settings", "nested hidden " + tag.toUtf8());
    writeFile(gameDir + "/config/deep/er/still/mod.toml", "key = " + tag.toUtf8());
    writeFile(gameDir + "/mods/mod-" + tag + ".jar", noise(200 * 1024, quint32(seed)));
    writeFile(gameDir + "/saves/World " + tag + "/region/r.0.0.mca",
              noise(1536 * 1024, quint32(seed) + 7));
    // 'a' + seed picks the filler byte: seed 2 fills level.dat with 'c'.
    writeFile(gameDir + "/saves/World " + tag + "/level.dat", QByteArray(4096, char('a' + seed)));
    writeFile(gameDir + "/screenshots/shot.png", noise(3000, quint32(seed) + 11));
    writeFile(gameDir + "/empty-file", QByteArray());
    writeFile(outsideDir + "/target-file.txt", "outside file must survive");
    QDir().mkpath(outsideDir + "/target-dir");
    writeFile(outsideDir + "/target-dir/inside.txt", "outside folder must survive");
    // Both links point outside the game directory, so a test can check afterwards that the target
    // texts are still as written.
    QFile::link(outsideDir + "/target-file.txt", gameDir + "/linked-file.txt");
    QFile::link(outsideDir + "/target-dir", gameDir + "/config/linked-dir");
}

void writeSharedEntries(const QString& gameDir)
{
    writeFile(gameDir + "/versions/1.20.1/1.20.1.json", "{\"id\":\"1.20.1\"}");
    writeFile(gameDir + "/libraries/org/lib/1.0/lib-1.0.jar", noise(1000, 3));
    writeFile(gameDir + "/assets/indexes/5.json", "{}");
    writeFile(gameDir + "/launcher_profiles.json", "{\"profiles\":{}}");
    writeFile(gameDir + "/runtime/marker", "runtime");
    writeFile(gameDir + "/" + GameFolder::markName(), "the launcher's mark");
}

namespace {

QByteArray withMode(const QByteArray& hash, quint32 mode, Detail detail)
{
    // Whole appends the permission bits in octal, so mode 0100644 adds " 644"; masking with 0777
    // drops the type bits.
    return detail == Detail::Whole ? hash + ' ' + QByteArray::number(mode & 0777, 8) : hash;
}

QByteArray linkPrint(const QByteArray& target)
{
    return "-> " + target;
}

} // namespace

Fingerprint fingerprintTree(const QString& dir, const QStringList& excludeTop, Detail detail)
{
    namespace fs = std::filesystem;
    Fingerprint result;
    std::error_code code;
    const fs::path root = QFile::encodeName(dir).toStdString();
    // code is shared by every call in the body, so any error there ends the loop at the next
    // check, leaving a partial fingerprint.
    for (auto it = fs::recursive_directory_iterator(root, code);
         !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
        // Keyed by the names' own bytes, those that are not UTF-8 included.
        const QString relative =
            SystemPath::decode(QByteArray::fromStdString(it->path().lexically_relative(root)));
        const QString top = relative.section(QLatin1Char('/'), 0, 0);
        if (excludeTop.contains(top)) {
            // An excluded folder is not descended into; an excluded link is just skipped, since
            // the iterator does not follow links.
            if (it->is_directory(code) && !it->is_symlink(code))
                it.disable_recursion_pending();
            continue;
        }
        const bool whole = detail == Detail::Whole;
        // In Whole, links are keyed by their target text and empty folders by a trailing slash.
        // Links and non-regular entries then stop at the check below, so a link never gets a
        // content hash.
        if (whole && it->is_symlink(code))
            result.insert(relative, linkPrint(QByteArray::fromStdString(
                                        fs::read_symlink(it->path(), code).native())));
        else if (whole && it->is_directory(code) && fs::is_empty(it->path(), code))
            result.insert(relative + QLatin1Char('/'), {});
        if (it->is_symlink(code) || !it->is_regular_file(code))
            continue;
        std::ifstream file(it->path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
        result.insert(relative,
                      withMode(QCryptographicHash::hash(QByteArray::fromStdString(content),
                                                        QCryptographicHash::Sha1),
                               quint32(it->symlink_status(code).permissions()), detail));
    }
    return result;
}

Fingerprint fingerprintArchive(const QString& zipPath, Detail detail)
{
    Fingerprint result;
    ZipArchive zip;
    if (!zip.open(zipPath))
        return result;
    QStringList folders;
    for (const ZipEntryInfo& entry : zip.entries()) {
        const QString name = SystemPath::decode(entry.rawName);
        // Folders are only collected here; once every entry is in, Whole adds those with nothing
        // below them.
        if (entry.isDirectory)
            folders.append(name.endsWith(QLatin1Char('/')) ? name : name + QLatin1Char('/'));
        // In Contents, links are dropped, as fingerprintTree() never hashes one. In Whole, a
        // link's stored data is its target text and becomes "-> target", like a tree's link.
        if (entry.isDirectory || (entry.isSymlink && detail == Detail::Contents))
            continue;
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        // One unreadable entry empties the result, so a damaged archive gives the same empty map
        // as one that cannot be opened.
        if (!zip.extractEntry(entry.index, &buffer))
            return {};
        result.insert(name, entry.isSymlink
                                ? linkPrint(data)
                                : withMode(QCryptographicHash::hash(data, QCryptographicHash::Sha1),
                                           entry.unixMode, detail));
    }
    // A folder counts as empty when no file and no other folder lies under its slash-ended name.
    // With entries a/ and a/b/ only, a/b/ is added and a/ is not.
    for (const QString& folder : detail == Detail::Whole ? folders : QStringList()) {
        const auto within = [&](const QString& name) {
            return name != folder && name.startsWith(folder);
        };
        if (std::none_of(result.keyBegin(), result.keyEnd(), within) &&
            std::none_of(folders.cbegin(), folders.cend(), within))
            result.insert(folder, {});
    }
    return result;
}

QStringList topLevelNames(const QString& dir)
{
    QStringList names =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

bool saveAsArchived(const QString& archive, const QString& gameDir, const QStringList& files)
{
    QDir().mkpath(QFileInfo(archive).path());
    ZipArchive zip;
    if (!zip.create(archive))
        return false;
    for (const QString& file : files) {
        // The first file that cannot be added returns false at once, before close() is reached.
        if (!zip.addFile(file, gameDir + '/' + file))
            return false;
    }
    return zip.close();
}

bool isSwitchChild(int argc, char** argv)
{
    // Only the first argument decides; the switch's own arguments follow in argv[2] to argv[6].
    return argc > 1 && qstrcmp(argv[1], kSwitchChildArgument) == 0;
}

int runSwitchChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Five switch arguments are needed after the mode argument. With fewer, the child exits 3, a
    // code apart from the 2 of a failed switch.
    if (argc < 7)
        return 3;
    // Its refusals are read by the test that started it.
    Localization::instance()->load();
    BuildSwitcher switcher;
    int lastStage = -1;
    QObject::connect(&switcher, &BuildSwitcher::progressChanged, [&] {
        // Only stage changes are printed, so several progress signals in one stage give a single
        // line. stdout is flushed each time, so a reading parent sees the stage at once.
        if (switcher.stage() != lastStage) {
            lastStage = switcher.stage();
            std::printf("stage %d\n", lastStage);
            std::fflush(stdout);
        }
    });
    QObject::connect(&switcher, &BuildSwitcher::finished, [&](int) { app.exit(0); });
    QObject::connect(&switcher, &BuildSwitcher::failed, [&](int, const QString& message, bool) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        app.exit(2);
    });
    // switchTo() runs in the event loop's first turn, so the signals it emits reach these handlers
    // while app.exec() runs and app.exit() can end it. toInt() turns an id that is not a number
    // into 0.
    QTimer::singleShot(0, &switcher, [&] {
        switcher.switchTo(QByteArray(argv[2]).toInt(), QString::fromUtf8(argv[3]),
                          QByteArray(argv[4]).toInt(), QString::fromUtf8(argv[5]),
                          QString::fromUtf8(argv[6]));
    });
    return app.exec();
}

} // namespace GameDirFixture
