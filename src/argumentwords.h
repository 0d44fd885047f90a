#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A line of program arguments, as the player types it in the settings, read into words as a
// shell reads them: white space separates words; double or single quotes group a value that
// holds white space and are removed; a backslash before a quote, outside single quotes, makes
// that quote part of the word. No other character is special, so a line without quotes
// splits at its white space alone.
class ArgumentWords {
public:
    // The words; nullopt when a quote is never closed, since where its value ends is unclear.
    static std::optional<QStringList> split(const QString& line);
    // Why the line cannot be read into words, translated, naming the quote left open; empty
    // when it can.
    static QString refusal(const QString& line);
};
