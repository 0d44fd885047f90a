#include "gameendreport.h"

#include "localization.h"
#include "pathrules.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// A reason of more lines, or of longer ones, would not fit a notice.
constexpr qsizetype kReasonLines = 3;
constexpr qsizetype kReasonLineLength = 160;
const QString kEllipsis = QStringLiteral("…");

// "#@!@# Game crashed! Crash report saved to: #@!@# <path>" from the game itself, "This
// crash report has been saved to: <path>" from its built-in server.
const QRegularExpression& crashReportLine()
{
    static const QRegularExpression re(
        QStringLiteral("[Cc]rash report (?:has been )?saved to:?\\s*(?:#@!@#\\s*)?(\\S.*)$"));
    return re;
}

// Java's own, after a fatal error of the virtual machine: the path follows on the next line,
// after a "#".
const QString kJavaErrorReportLine =
    QStringLiteral("error report file with more information is saved as:");

} // namespace

GameEndReport::GameEndReport(const QString& secret, const QString& maskedAs,
                             const QString& workingDir)
    : m_secret(secret), m_maskedAs(maskedAs), m_workingDir(workingDir)
{
}

void GameEndReport::addLine(const QString& line)
{
    const QString text = plain(line);
    if (text.isEmpty())
        return;
    if (m_reportFollows) {
        m_reportFollows = false;
        if (text.startsWith(QLatin1Char('#')))
            m_crashReport = text.mid(1).trimmed();
    }
    if (const QRegularExpressionMatch match = crashReportLine().match(text); match.hasMatch())
        m_crashReport = match.captured(1).trimmed();
    m_reportFollows = text.endsWith(kJavaErrorReportLine);
    m_lastLines.append(text.size() > kReasonLineLength
                           ? text.left(kReasonLineLength - kEllipsis.size()) + kEllipsis
                           : text);
    if (m_lastLines.size() > kReasonLines)
        m_lastLines.removeFirst();
}

// No escape sequence, control character or token reaches the notice.
QString GameEndReport::plain(const QString& line) const
{
    static const QRegularExpression escapes(QStringLiteral("\\x1B\\[[0-9;?]*[ -/]*[@-~]"));
    static const QRegularExpression controls(QStringLiteral("[\\x00-\\x1F\\x7F]"));
    QString text = line;
    text.remove(escapes);
    text.replace(controls, QStringLiteral(" "));
    if (!m_secret.isEmpty())
        text.replace(m_secret, m_maskedAs);
    return text.trimmed();
}

QString GameEndReport::reason() const
{
    if (m_crashReport.isEmpty())
        return m_lastLines.join(QLatin1Char('\n'));
    const QString path = QDir(m_workingDir).absoluteFilePath(m_crashReport);
    return Loc::text("game.status.crashReport").arg(PathRules::native(QDir::cleanPath(path)));
}

QString GameEndReport::message(int exitCode, bool crashed, bool endedByPlayer) const
{
    if (!crashed && exitCode == 0)
        return Loc::text("game.status.closed");
    const QString end = crashed ? Loc::text("game.status.killedBySignal").arg(exitCode)
                                : Loc::text("game.status.crashed").arg(exitCode);
    const QString why = endedByPlayer ? QString() : reason();
    return why.isEmpty() ? end : end + QLatin1Char('\n') + why;
}
