#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The player's own files that a pack application is about to replace, kept first in a
// folder of the build's own in the data directory, one folder an application: the file
// itself where both lie on one file system (a second name of it, which the pack's new
// file, taking the first name, leaves alone), a copy elsewhere; a link is kept as the
// link. Each is on the disk, with the folders leading to it, before keep() returns, so a
// kill at any moment after it leaves the player's bytes there. Keeping again what the
// folder holds already does nothing, so an application that finishes one stopped midway
// keeps each file once; a file of the same name holding other bytes is kept beside it,
// never over it.
//
// Used on the build switcher's worker thread, one object an application.
class KeptFiles {
public:
    // root: the build's folder of kept files; folder: the application's own in it, a plain
    // name (the one an unfinished application chose), or empty for a new one named after
    // the time now.
    KeptFiles(const QString& root, const QString& folder);

    // The name of the application's folder; it is made by the first keep().
    const QString& folder() const { return m_folder; }
    QString path() const;
    // Keeps what stands at `name` below gameRoot ("/"-terminated): nothing to do where
    // nothing or a folder stands. False, with error, when it is not kept whole and on the
    // disk: the file must not be replaced then.
    bool keep(const QString& gameRoot, const QString& name, QString* error);
    // Every file the application's folder holds, relative to it, in name order.
    QStringList kept() const;

private:
    bool flushFoldersOf(const QString& file, QString* reason);

    const QString m_root;
    const QString m_folder;
    // Folders whose own entry, in the folder above, is on the disk.
    QSet<QString> m_flushed;
};
