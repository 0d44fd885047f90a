#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QProcess;

// Runs one Java executable with -version as a child process that the event loop waits for,
// at most the probe time-out, so that a Java that never answers holds up no window. The
// answer comes as ended, always after start returned; stop or deleting the probe abandons
// it, and a process still running is killed and left to end on its own.
class JavaProbe : public QObject {
    Q_OBJECT

public:
    explicit JavaProbe(QObject* parent = nullptr);
    ~JavaProbe() override;

    // Abandons a probe still under way.
    void start(const QString& javaPath);
    void stop();
    bool isRunning() const { return m_process != nullptr || m_answerPending; }

signals:
    // major: the version it named, 0 when it named none. failure: why it named none, in the
    // system's words where it could not be started (as "Exec format error" for a program
    // built for another processor), else what it said last or how it ended; empty with a
    // version.
    void ended(int major, const QString& failure);

private:
    void answer(int major, const QString& failure);
    void letProcessGo();

    QProcess* m_process = nullptr;
    QTimer m_timeout;
    bool m_answerPending = false;
    // Tells an answer of an abandoned probe from the current one's.
    quint64 m_generation = 0;
};
