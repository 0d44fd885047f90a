#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

// A game that holds the data directory's game lock (GameLock) for no launcher: one an earlier
// launcher started, as a new start waits for it, or a program the launcher's own game started
// that outlives the game, as the launcher's window waits for it. It tells when the lock is
// free, asking twice a second rather than waiting on the lock: an NFS client grants a waiting
// lock only when it next asks the server, up to half a minute later. It names the processes
// that hold the lock, and ends them when the player asks, at once, as the launcher ends a game
// of its own.
class EarlierGame : public QObject {
    Q_OBJECT
    // One map per process holding the lock: "pid" (a number) and "name" (its command
    // name). Empty when none can be seen, as that of another account cannot.
    Q_PROPERTY(QVariantList processes READ processes NOTIFY processesChanged)
    // Why the last end the player asked for failed, translated; empty otherwise.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit EarlierGame(QObject* parent = nullptr);

    QVariantList processes() const;
    QString error() const { return m_error; }
    // The processes as a message names them, "name (pid 42)" each; empty when none can be seen.
    QString names() const;
    // Looks for the processes that hold the lock anew.
    void findProcesses();

    // Kills every process that holds the lock now; ended follows once the lock is free.
    Q_INVOKABLE void end();

signals:
    void processesChanged();
    void errorChanged();
    // Nothing holds the game lock any more; emitted once, after which nothing is asked.
    void ended();

private:
    struct Process {
        qint64 pid = 0;
        QString name;
        bool operator==(const Process&) const = default;
    };

    void askWhetherItRuns();
    void setError(const QString& error);

    QTimer m_poll;
    QList<Process> m_processes;
    QString m_error;
};
