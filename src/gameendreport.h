#pragma once

#include "tokenmask.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// How a game's end reads to the player. A game that ends with an error is told with the
// reason it gave, gathered from its output as it is relayed: the crash report it said it
// saved, else the error report Java wrote, else the Java exception it ended on (its own line,
// then its top frames), else its last lines (Java writes why it refuses to start there too),
// cut to what a notice shows whole, as plain text, and never with the access token it was
// started with.
class GameEndReport {
public:
    GameEndReport() = default;
    // Begun as the game starts: a report older than that is an earlier game's. secret is
    // hidden wherever the game printed it; a relative report path is taken from workingDir,
    // where the game runs.
    GameEndReport(const QString& secret, const QString& workingDir);

    void addLine(const QString& line);
    // Whether the game announced a crash report it wrote while it ran: early failures (a mod
    // that does not load) are reported so and end the game with code 0 all the same. Anyone
    // on a server can write "crash report saved to:" into the chat, so a line is believed
    // only in the game's own words and for a report the game wrote where it writes them.
    bool crashReported() const { return !m_crashReport.isEmpty(); }
    // The end told: closed, ended by a signal, with an error code or with a crash report, with
    // the reason for an end the player did not ask for.
    QString message(int exitCode, bool crashed, bool endedByPlayer) const;

private:
    QString reportWrittenSince(const QString& path, const QString& folder) const;
    void noteStackLine(const QString& text, bool isFrame);
    QString reason() const;

    TokenMask m_mask;
    QString m_workingDir;
    QDateTime m_startedAt;
    QStringList m_lastLines;
    // Absolute paths. What a later line says never takes back the game's own report.
    QString m_crashReport;
    QString m_javaReport;
    // Java names its own error report on the line after its announcement.
    bool m_reportFollows = false;
    // The latest Java exception: its own line, then its top frames as room allows.
    QStringList m_exception;
    QString m_lineBeforeFrames;
    bool m_inFrames = false;
    // Lines since the exception's last frame; the exception is the reason while it is
    // among the last lines.
    qsizetype m_linesAfterFrames = 0;
};
