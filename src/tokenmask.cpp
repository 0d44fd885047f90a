#include "tokenmask.h"

#include "localization.h"

#include <algorithm>
#include <utility>

namespace {

// No account service hands out a token this short, and no text holds a piece this long of
// one by chance.
constexpr qsizetype kShortestPiece = 16;
// Fewer characters than this of a token tell nothing of it, and a line holds them by chance.
constexpr qsizetype kShortestEdge = 6;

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
// text whose pieces all belong to the token, wherever it stands on the line, and the token's
// short edges where a line cuts it.
QString TokenMask::masked(const QString& text)
{
    if (m_secret.isEmpty())
        return text;
    const QString hidden = Loc::text("game.label.hiddenToken");
    QString whole = text;
    whole.replace(m_secret, hidden);
    QList<Run> runs = pieceRuns(whole);
    addEdges(whole, runs);
    if (runs.isEmpty())
        return whole;
    std::sort(runs.begin(), runs.end());
    QString result;
    qsizetype copied = 0;
    for (const auto& [start, end] : std::as_const(runs)) {
        if (end <= copied)
            continue;
        result += QStringView(whole).mid(copied, std::max<qsizetype>(start - copied, 0));
        if (start >= copied)
            result += hidden;
        copied = end;
    }
    result += QStringView(whole).mid(copied);
    return result;
}

QList<TokenMask::Run> TokenMask::pieceRuns(const QString& text) const
{
    QList<Run> runs;
    for (qsizetype at = 0; at + kShortestPiece <= text.size(); ++at) {
        // A view of the line, not a copy: long lines are looked through at every character.
        if (!m_pieces.contains(QString::fromRawData(text.constData() + at, kShortestPiece)))
            continue;
        if (!runs.isEmpty() && at <= runs.last().second)
            runs.last().second = at + kShortestPiece;
        else
            runs.append({at, at + kShortestPiece});
    }
    return runs;
}

// A line that ends inside the token leaves its rest to the next: a piece too short for the
// pieces to tell, at the start of the token where a line ends or at its end where the next
// goes on, is hidden all the same. Shorter than kShortestEdge it tells nothing of the token.
void TokenMask::addEdges(const QString& text, QList<Run>& runs)
{
    const bool endsInPieces = !runs.isEmpty() && runs.last().second == text.size();
    if (m_rest.size() >= kShortestEdge) {
        if (const qsizetype at = text.indexOf(m_rest); at >= 0)
            runs.append({at, at + m_rest.size()});
    }
    m_rest.clear();
    if (endsInPieces) {
        if (const qsizetype at = m_secret.indexOf(text.right(kShortestPiece)); at >= 0)
            m_rest = m_secret.mid(at + kShortestPiece);
    } else {
        for (qsizetype length = kShortestPiece - 1; length >= kShortestEdge; --length) {
            if (text.endsWith(QStringView(m_secret).left(length))) {
                runs.append({text.size() - length, text.size()});
                m_rest = m_secret.mid(length);
                break;
            }
        }
    }
    // What the pieces tell on the next line needs no carrying.
    if (m_rest.size() >= kShortestPiece)
        m_rest.clear();
}
