#pragma once

#include "gameendreport.h"
#include "gamelock.h"
#include "gameprocessgroup.h"
#include "tokenmask.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>

class EarlierGame;
class QProcess;
struct MinecraftVersion;

// Everything a game launch is run with: the game directory, the player's identity and
// tokens, Java and its memory, the window, the server to join and the sign-in agent.
// The file checks read only gameDir.
struct LaunchOptions {
    LaunchOptions();

    QString gameDir;
    QString versionId;
    QString playerName;
    QString uuid;
    QString accessToken; // never shown: the reported command line hides it
    QString userType;
    QString clientId;
    QString xuid;
    // A java executable or a Java home folder; empty selects one automatically.
    QString javaPath;
    int minMemoryMb = 512;    // 0 or less: no -Xms
    int maxMemoryMb = 4096;   // 0 or less: no -Xmx
    QStringList extraJvmArgs; // the player's own, passed unchanged
    int width = 0;            // 0 or less: unset
    int height = 0;
    bool fullscreen = false;
    // "host" or "host:port".
    QString server;
    // The authlib-injector agent jar; empty starts the game without it.
    QString injectorJar;
    // The account service the agent is pointed at.
    QString injectorServer;
    QString launcherName;
    QString launcherVersion;
};

// Runs the game for one resolved version: checks its files, unpacks its native
// libraries, picks a Java new enough, assembles the command line and starts the game in
// the game directory. At most one game process exists per launcher. Output lines, the
// start (with the command line, access token hidden) and the end come back as signals.
class GameLauncher : public QObject {
    Q_OBJECT

public:
    explicit GameLauncher(QObject* parent = nullptr);
    // Leaves a running game running.
    ~GameLauncher() override;

    // True once the game process has started; otherwise false with the translated
    // reason in error. Blocks while the process starts, 15 s at most.
    bool launch(const LaunchOptions& options, const MinecraftVersion& version,
                QString* error = nullptr);
    // True from the start until the end is told: also while what the game started is still
    // on its way out or holds the game's lock after the game's first process has ended.
    bool isRunning() const;
    // Kills a running game at once, with every process of its group; its end is reported as
    // a crash once they are gone. The one way the launcher ends a game.
    void terminate();
    // The processes that hold the game's lock for no game of this launcher, named for the
    // player to end them (an EarlierGame): found when something the game started outlives it,
    // or when a launch is refused for them. Null while none is known.
    QObject* lockHolders() const;

    // Why Java cannot be handed a sign-in agent from this folder; empty when it can. Java
    // takes what follows the first "=" of the agent's argument as the agent's options, so
    // an agent whose path holds one is never found.
    static QString unusableAgentFolder(const QString& folder);
    // The files a launch needs and does not find, at most limit of them, in native
    // separators: the client (an empty jar counts as none), libraries, asset index and objects
    // folder, and the plain-named asset copies an old version reads. A missing game directory is
    // the only entry then.
    static QStringList missingFiles(const LaunchOptions& options, const MinecraftVersion& version,
                                    int limit);
    // Why Java could not load the version's native libraries from their folder: the drive
    // it lies on does not let programs run. Empty when it can.
    static QString nativesFolderRefusal(const QString& gameDir, const MinecraftVersion& version);
    // Unpacks the shared libraries of the version's native jars flat into nativesDir.
    // A file already there with the entry's size is kept as it is.
    static bool extractNatives(const LaunchOptions& options, const MinecraftVersion& version,
                               const QString& nativesDir, QString* error = nullptr);
    // The Java process's arguments: everything after the program path.
    static QStringList buildArguments(const LaunchOptions& options, const MinecraftVersion& version,
                                      const QString& nativesDir);

signals:
    // Also told when something the game started outlives it and holds the game's lock.
    void progress(const QString& message);
    // Each line the game writes, its access token hidden.
    void output(const QString& line);
    void gameStarted(const QString& commandLine);
    // crashed: ended by a signal, or after the game said it saved a crash report. message: the
    // end as the player reads it, with the reason the game gave for an error.
    void gameFinished(int exitCode, bool crashed, const QString& message);
    void holdersChanged();

private:
    bool takeGameLock(QString* error);
    bool start(const QString& program, const QStringList& arguments,
               const QStringList& shownArguments, const QString& workingDir, QString* error);
    void relayOutput(QProcess* source);
    QStringList takeCompleteLines();
    void noteLines(const QStringList& lines);
    void emitLines(const QStringList& lines);
    void handleFinished(QProcess* source, int exitCode, bool crashed);
    void tellTheEndOnceFree();
    void lookAgainLater();
    QString nameLockHolders();
    void forgetLockHolders();
    void lockFreed();
    static void letGo(QProcess* process);

    QProcess* m_process = nullptr;
    // Held while m_process runs; the game holds it too, and keeps it when the launcher goes.
    GameLock m_gameLock;
    // Decoded output of the current process not yet ended by a newline. The decoder
    // keeps a multi-byte character split between two reads until it is whole.
    QStringDecoder m_decoder;
    QString m_pendingOutput;
    // Gathers the current game's reason for an error end from its output.
    GameEndReport m_endReport;
    // Hides the current game's access token in every line passed on.
    TokenMask m_tokenMask;
    bool m_endedByPlayer = false;
    // The game's process group; ended whole when the player ends the game.
    GameProcessGroup m_group;
    // Between the end of the game's first process and the end told: that end, waiting for
    // the group the player ended to be gone and for the game's lock to be free.
    bool m_ending = false;
    int m_exitCode = 0;
    bool m_crashed = false;
    bool m_holderTold = false;
    QTimer m_endWait;
    // Since the looks of the current wait for the end began, or the player last ended the game.
    QElapsedTimer m_endWaitSince;
    EarlierGame* m_lockHolders = nullptr;
};
