#pragma once

#include "ziparchive.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

// The file work of a build switch and of a pack installation: zips the game
// directory into a build archive, empties it down to the shared entries, extracts a
// build archive into it and installs a pack archive. Lives on the build switcher's
// worker thread; every request reports per-file progress and ends with exactly one
// finished(). Hostile archive contents (absolute names, parent steps, links, writes into
// the shared entries or out of the game directory, more data than the disk holds) are
// refused on their exact stored names before anything is written; pack archives are
// also refused drive letters and backslashes (PathRules).
class BuildArchiveWorker : public QObject {
    Q_OBJECT

public:
    explicit BuildArchiveWorker(QObject* parent = nullptr);

    // The one datum shared with the owning thread; read between files.
    void raiseCancel() { m_cancel.store(true, std::memory_order_relaxed); }
    void lowerCancel() { m_cancel.store(false, std::memory_order_relaxed); }
    bool isCancelRaised() const { return m_cancel.load(std::memory_order_relaxed); }

    // One entry that an archive of the game folder holds: a regular file or a symbolic
    // link, by its relative path ("/"-separated).
    struct Item {
        QString path;
        bool link = false;
        qint64 size = 0;
        // Whole seconds since the epoch.
        qint64 modified = 0;
        // As SystemPath::Entry holds them, for files.
        quint64 inode = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
    };
    // What an archive of the game folder holds.
    struct Content {
        QList<Item> items;
        // Every folder, each before the folders below it.
        QStringList folders;
        // The sizes of the regular files.
        qint64 bytes = 0;
        QStringList files() const;
        // The folders no item lies below: empty ones, or ones holding only what an archive
        // cannot hold. The archive keeps them as folder entries.
        QStringList bareFolders() const;
    };
    // Every regular file, symbolic link and folder below gameDir, hidden ones included, links
    // neither followed nor entered, top-level entries named in excludeTop skipped; other
    // entries (FIFOs, sockets, devices) are left out. Names are as SystemPath reads them,
    // so a name that is not UTF-8 still leads back to its entry. A folder that cannot be
    // listed, or holds a name that cannot be its entry's own ("", "." or ".."), ends the
    // walk: nothing is returned, and error says which folder and why.
    static std::optional<Content> collect(const QString& gameDir, const QStringList& excludeTop,
                                          QString* error = nullptr);
    // The name endings of files whose data is compressed already; their entries are
    // stored as they are. Compared without regard to case.
    static const QStringList& storedSuffixes();
    // Whether a pack may write its file entry `name` into the game folder: a pack path
    // outside the top-level entries in forbiddenTop. When not, refusal tells why.
    static bool packMayWrite(const QString& name, const QStringList& forbiddenTop,
                             QString* refusal = nullptr);
    // Whether entries of this name are stored without recompressing.
    static bool isAlreadyCompressed(const QString& path);
    // Flushes everything written to the file system that holds path.
    static void syncFileSystem(const QString& path);

public slots:
    void archive(const QString& gameDir, const QString& tempZipPath, const QStringList& excludeTop);
    // With savedIn (the archives that hold the folder's content, as a switch saved it) the
    // clear deletes nothing unless each file and link it would delete is in one of them, or
    // among the leftovers (entries of archives deleted since), as it stands now, and of the
    // folders it deletes those they hold once emptied; without, the content goes unsaved, as
    // the player asked. What no archive can hold (a FIFO, a socket, a device) stays where it
    // is, with the folders holding it.
    // Archives made here (archive()) keep each file's stamp: the file must be that very one,
    // unchanged since, to the nanosecond. restoredFrom names an archive that may have been
    // partly extracted into the folder, whose files count by their size and time, as the
    // leftovers do.
    void clear(const QString& gameDir, const QStringList& keepTop,
               const std::optional<QStringList>& savedIn = std::nullopt,
               const QString& restoredFrom = QString(), const QList<ZipEntryInfo>& leftovers = {});
    void restore(const QString& zipPath, const QString& gameDir);
    // With a ledger (PackLedger) the files it names are removed as well, it is kept of
    // every file written, and a removal deletes only a file that still holds what the pack
    // wrote: any other is left in place, the player's. With keptRoot too, whatever stands
    // at a name the pack writes is kept there first (KeptFiles). Either way packKept tells
    // of them before the request ends.
    void applyPack(const QString& zipPath, const QString& gameDir,
                   const QStringList& removeRelative, const QStringList& forbiddenTop,
                   const QString& ledgerPath = QString(), const QString& recordPath = QString(),
                   const QString& keptRoot = QString());

signals:
    void progress(int done, int total, const QString& currentPath);
    void packEntries(const QStringList& entries);
    // The player's files a pack application with a ledger met: those it left in place
    // rather than remove, every file kept in keptFolder (relative to it) before the pack
    // replaced it, and the pack's files left out because the player turned them off (a
    // file of their name with ".disabled" added stands there).
    void packKept(const QStringList& leftInPlace, const QString& keptFolder,
                  const QStringList& kept, const QStringList& turnedOff);
    void finished(bool ok, const QString& error);

private:
    bool cancelled() const { return isCancelRaised(); }
    void succeed() { emit finished(true, QString()); }
    void fail(const QString& message) { emit finished(false, message); }

    std::atomic<bool> m_cancel{false};
};
