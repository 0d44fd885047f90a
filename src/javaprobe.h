#pragma once

#include "gameprocessgroup.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QProcess;

// Runs one Java executable with -version as a child process that the event loop waits for,
// at most the probe time-out, so that a Java that never answers holds up no window. The
// answer comes as ended, always after start returned; stop or deleting the probe abandons
// it. The Java runs in a process group of its own: whatever of it still runs then (a
// script named java and what it started) is killed and left to end on its own.
class JavaProbe : public QObject {
    Q_OBJECT

public:
    // Why a probe named no version.
    enum class Failure {
        None,
        // The system refused the program as made for another processor ("Exec format error").
        OtherProcessor,
        // It did not answer in the time it was given.
        NoAnswer,
        // It could not be started for another reason, or ended without naming a version.
        Other,
    };
    Q_ENUM(Failure)

    explicit JavaProbe(QObject* parent = nullptr);
    ~JavaProbe() override;

    // Abandons a probe still under way. The Java is given the probe time-out of a Java that
    // ran before, or timeoutMs.
    void start(const QString& javaPath);
    void start(const QString& javaPath, int timeoutMs);
    void stop();
    bool isRunning() const { return m_process != nullptr || m_answerPending; }

signals:
    // major: the version it named, 0 when it named none. failure: why it named none, in the
    // system's words where it could not be started (as "Exec format error" for a program
    // built for another processor), else what it said last or how it ended; empty with a
    // version. kind: the sort of that failure.
    void ended(int major, const QString& failure, JavaProbe::Failure kind);

private:
    void answer(int major, const QString& failure, Failure kind);
    void letProcessGo();

    QProcess* m_process = nullptr;
    GameProcessGroup m_group;
    QTimer m_timeout;
    int m_timeoutMs = 0;
    bool m_answerPending = false;
    // Tells an answer of an abandoned probe from the current one's.
    quint64 m_generation = 0;
};
