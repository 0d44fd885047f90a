/*
 * Splits an argument line into words at whitespace, with quotes grouping and a backslash escaping
 * a quote; split() gives the words and refusal() a message naming an unclosed quote and its
 * column.
 */
#include "argumentwords.h"

#include "localization.h"

namespace {

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

struct Reading {
    QStringList words;
    // Where the quote that is never closed stands; -1 when every quote closes.
    qsizetype openQuoteAt = -1;
};

Reading read(const QString& line)
{
    Reading reading;
    QString word;
    bool inWord = false;
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Inside single quotes a backslash stays literal, so 'a\' closes after the backslash;
        // elsewhere \" puts the quote itself into the word.
        const bool quoteEscaped = c == QLatin1Char('\\') && i + 1 < line.size() &&
                                  isQuote(line.at(i + 1)) && quote != QLatin1Char('\'');
        if (quoteEscaped) {
            word += line.at(++i);
            inWord = true;
        } else if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                word += c;
        } else if (isQuote(c)) {
            quote = c;
            // Marking the word started keeps an empty pair such as "" as an empty word.
            reading.openQuoteAt = i;
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                reading.words.append(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (!quote.isNull())
        return reading;
    reading.openQuoteAt = -1;
    if (inWord)
        reading.words.append(word);
    return reading;
}

} // namespace

std::optional<QStringList> ArgumentWords::split(const QString& line)
{
    Reading reading = read(line);
    if (reading.openQuoteAt >= 0)
        return std::nullopt;
    return std::move(reading.words);
}

QString ArgumentWords::refusal(const QString& line)
{
    const qsizetype at = read(line).openQuoteAt;
    if (at < 0)
        return {};
    // The column counts from one, so an unclosed quote at index 4 is reported as column 5.
    return Loc::text("settings.error.jvmArgsOpenQuote").arg(line.at(at)).arg(at + 1);
}
