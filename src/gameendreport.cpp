#include "gameendreport.h"

#include "localization.h"
#include "pathrules.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// A reason of more lines, or of longer ones, would not fit a notice.
constexpr qsizetype kReasonLines = 3;
constexpr qsizetype kReasonLineLength = 160;
const QString kEllipsis = QStringLiteral("…");
// File times come from the kernel's coarse clock, which may stand a tick behind the one the
// start was read from; a report of an earlier game is older by far more.
constexpr qint64 kClockSlackMs = 1000;

// Escape sequences as a terminal reads them, in their 7-bit and 8-bit forms: control
// sequences ("ESC[31m"), strings up to their terminator or the end of the line (a window
// title, "ESC]0;title BEL"), and the other escapes, a lone ESC included.
const QRegularExpression& escapeSequence()
{
    static const QRegularExpression re(QStringLiteral(
        R"((?:\x1B\[|\x{9B})[0-?]*[ -/]*[@-~])"
        R"(|(?:\x1B[P\]X^_]|[\x{90}\x{98}\x{9D}-\x{9F}])[^\x07\x1B\x{9C}]*(?:\x07|\x1B\\|\x{9C})?)"
        R"(|\x1B[ -/]*[0-~]?)"));
    return re;
}

// A frame of a Java stack trace, as Java and the game's log print it.
bool isStackFrame(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^(?:at \S|\.\.\. \d+ (?:more|common frames omitted)))"));
    return re.match(text).hasMatch();
}

QString cutToNotice(const QString& text)
{
    return text.size() > kReasonLineLength
               ? text.left(kReasonLineLength - kEllipsis.size()) + kEllipsis
               : text;
}

// Text a terminal would act on, or that turns or hides what follows it (a right-to-left
// override), is no part of what the game said.
QString plainText(const QString& line)
{
    static const QRegularExpression formatCharacters(QStringLiteral("\\p{Cf}"));
    static const QRegularExpression controls(
        QStringLiteral("[\\x00-\\x1F\\x7F-\\x{9F}\\x{2028}\\x{2029}]"));
    QString text = line;
    text.remove(escapeSequence());
    text.remove(formatCharacters);
    text.replace(controls, QStringLiteral(" "));
    return text;
}

// The game's own announcements, on a line of their own or after a logger's prefix ("...]: "):
// "#@!@# Game crashed! Crash report saved to: #@!@# <path>" from the client, "This crash
// report has been saved to: <path>" from its built-in server. A player's chat line carries
// the sender's name before the words.
const QRegularExpression& crashReportLine()
{
    static const QRegularExpression re(
        QStringLiteral("(?:^|\\]: )(?:#@!@# Game crashed! Crash report saved to: #@!@#"
                       "|This crash report has been saved to:)\\s*(\\S.*)$"));
    return re;
}

// Where the client and its built-in server write their crash reports, in the game directory.
const QString kReportFolder = QStringLiteral("crash-reports");

// Java's own, after a fatal error of the virtual machine: the path follows on the next line,
// after a "#".
const QString kJavaErrorReportLine =
    QStringLiteral("error report file with more information is saved as:");

} // namespace

GameEndReport::GameEndReport(const QString& secret, const QString& workingDir)
    : m_mask(secret), m_workingDir(workingDir), m_startedAt(QDateTime::currentDateTimeUtc())
{
}

// The absolute path of a report written since the game started, in folder when one is given;
// empty for one named that is not there or was there before. The game writes its own reports
// into its crash report folder only, while it writes its log, and its options, anew as it runs.
QString GameEndReport::reportWrittenSince(const QString& path, const QString& folder) const
{
    if (path.isEmpty())
        return {};
    const QDir workingDir(m_workingDir);
    const QFileInfo report(QDir::cleanPath(workingDir.absoluteFilePath(path)));
    if (!report.isFile() || report.lastModified() < m_startedAt.addMSecs(-kClockSlackMs))
        return {};
    if (!folder.isEmpty() &&
        report.canonicalPath() != QFileInfo(workingDir.filePath(folder)).canonicalFilePath())
        return {};
    return report.filePath();
}

void GameEndReport::addLine(const QString& line)
{
    const QString text = m_mask.masked(plainText(line).trimmed());
    if (text.isEmpty())
        return;
    if (m_reportFollows && text.startsWith(QLatin1Char('#'))) {
        if (const QString report = reportWrittenSince(text.mid(1).trimmed(), {}); !report.isEmpty())
            m_javaReport = report;
    }
    if (const QRegularExpressionMatch match = crashReportLine().match(text); match.hasMatch()) {
        if (const QString report = reportWrittenSince(match.captured(1).trimmed(), kReportFolder);
            !report.isEmpty())
            m_crashReport = report;
    }
    m_reportFollows = text.endsWith(kJavaErrorReportLine);
    const QString shown = cutToNotice(text);
    noteStackLine(shown, isStackFrame(text));
    m_lastLines.append(shown);
    if (m_lastLines.size() > kReasonLines)
        m_lastLines.removeFirst();
}

// The line before a run of frames names the exception and why it was thrown; the frames
// under it say where, the top ones most.
void GameEndReport::noteStackLine(const QString& text, bool isFrame)
{
    if (!isFrame) {
        m_inFrames = false;
        m_lineBeforeFrames = text;
        ++m_linesAfterFrames;
        return;
    }
    if (!m_inFrames) {
        m_inFrames = true;
        m_exception.clear();
        if (!m_lineBeforeFrames.isEmpty())
            m_exception.append(m_lineBeforeFrames);
    }
    if (m_exception.size() < kReasonLines)
        m_exception.append(text);
    m_linesAfterFrames = 0;
}

QString GameEndReport::reason() const
{
    const QString report = m_crashReport.isEmpty() ? m_javaReport : m_crashReport;
    if (report.isEmpty() && !m_exception.isEmpty() && m_linesAfterFrames < kReasonLines)
        return m_exception.join(QLatin1Char('\n'));
    if (report.isEmpty())
        return m_lastLines.join(QLatin1Char('\n'));
    return Loc::text("game.status.crashReport").arg(PathRules::native(report));
}

QString GameEndReport::message(int exitCode, bool crashed, bool endedByPlayer) const
{
    QString end;
    if (crashed)
        end = Loc::text("game.status.killedBySignal").arg(exitCode);
    else if (exitCode != 0)
        end = Loc::text("game.status.crashed").arg(exitCode);
    else if (crashReported())
        end = Loc::text("game.status.crashedWithReport");
    else
        return Loc::text("game.status.closed");
    const QString why = endedByPlayer ? QString() : reason();
    return why.isEmpty() ? end : end + QLatin1Char('\n') + why;
}
