#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary HOLLOWMERE_HOME for one test: set on construction, restored and
// removed on destruction.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // The data directory below the temporary home.
    QString dataDir() const;
    // Writes a file below the temporary home, creating its folders.
    bool writeFile(const QString& relativePath, const QByteArray& content) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// A temporary home folder of the player in the launcher's default layout: HOME names it and
// HOLLOWMERE_HOME is unset, so the data directory is its "Hollowmere" and the default game
// folder its ".minecraft". Both variables are restored on destruction. The home lies one
// level below a temporary folder of its own (base()), so that a folder above it can be named.
class PlayerHome {
public:
    PlayerHome();
    ~PlayerHome();
    PlayerHome(const PlayerHome&) = delete;
    PlayerHome& operator=(const PlayerHome&) = delete;

    bool isValid() const { return m_base.isValid(); }
    QString base() const { return m_base.path(); }
    QString path() const;
    QString dataDir() const;
    bool writeFile(const QString& relativePath, const QByteArray& content) const;

private:
    QTemporaryDir m_base;
    QByteArray m_previousHome;
    QByteArray m_previousOverride;
    bool m_hadOverride = false;
};
