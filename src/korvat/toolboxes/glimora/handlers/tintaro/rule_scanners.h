#pragma once
// Linear matchers for the highlighter's string and comment patterns, visible to its tests. Each finds
// exactly the matches that its pattern finds with a left-to-right search (see code_highlighter.cpp).

#include <QChar>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::tintaro::detail {

/// The (start, length) of each match in a line, left to right.
using Matches = std::vector<std::pair<qsizetype, qsizetype>>;

/// Appends the matches of the quoted-string pattern for `quote` (the quote, then any characters but
/// the quote and the backslash, or a backslash and any character but a line feed, then the quote).
void scan_quoted(QStringView text, QChar quote, Matches& out);

/// Appends the matches of `open`, the shortest text after it, and `close`.
void scan_delimited(QStringView text, QStringView open, QStringView close, Matches& out);

/// The first match of the triple-quoted string pattern (three double or three single quotes, the
/// shortest text, the same three quotes), if any.
std::optional<std::pair<qsizetype, qsizetype>> first_triple_quoted(QStringView text);

} // namespace korvat::toolboxes::glimora::handlers::tintaro::detail
