#include "tokenmask.h"

#include "localization.h"

#include <QList>

#include <utility>

namespace {

// No account service hands out a token this short, and no text holds a piece this long of
// one by chance.
constexpr qsizetype kShortestPiece = 16;

} // namespace

TokenMask::TokenMask(const QString& secret)
{
    if (secret.size() < kShortestPiece)
        return;
    m_secret = secret;
    for (qsizetype at = 0; at + kShortestPiece <= secret.size(); ++at)
        m_pieces.insert(secret.mid(at, kShortestPiece));
}

// The whole token first, so that two of them side by side stay two; then every run of the
// text whose pieces all belong to the token, wherever it stands on the line.
QString TokenMask::masked(const QString& text) const
{
    if (m_secret.isEmpty() || text.size() < kShortestPiece)
        return text;
    const QString hidden = Loc::text("game.label.hiddenToken");
    QString whole = text;
    whole.replace(m_secret, hidden);
    QList<std::pair<qsizetype, qsizetype>> runs;
    for (qsizetype at = 0; at + kShortestPiece <= whole.size(); ++at) {
        // A view of the line, not a copy: long lines are looked through at every character.
        if (!m_pieces.contains(QString::fromRawData(whole.constData() + at, kShortestPiece)))
            continue;
        if (!runs.isEmpty() && at <= runs.last().second)
            runs.last().second = at + kShortestPiece;
        else
            runs.append({at, at + kShortestPiece});
    }
    if (runs.isEmpty())
        return whole;
    QString result;
    qsizetype copied = 0;
    for (const auto& [start, end] : std::as_const(runs)) {
        result += QStringView(whole).mid(copied, start - copied);
        result += hidden;
        copied = end;
    }
    result += QStringView(whole).mid(copied);
    return result;
}
