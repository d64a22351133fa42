#include <korvat/toolboxes/glimora/handlers/tintaro/rule_scanners.h>

namespace korvat::toolboxes::glimora::handlers::tintaro::detail {

// The matches of a quoted-string pattern: a quote, then characters other than the quote and the
// backslash or a backslash and any character but a line feed, then the quote.
void scan_quoted(QStringView text, QChar quote, Matches& out)
{
    const qsizetype n = text.size();
    for (qsizetype open = text.indexOf(quote); open >= 0;) {
        qsizetype i = open + 1;
        while (i < n && text[i] != quote) {
            if (text[i] == u'\\') {
                if (i + 1 >= n || text[i + 1] == u'\n')
                    break;
                ++i;
            }
            ++i;
        }
        if (i < n && text[i] == quote) {
            out.emplace_back(open, i + 1 - open);
            open = text.indexOf(quote, i + 1);
            continue;
        }
        // No match from this quote, and none from a later quote before i either: the search from such a
        // quote would read the same characters to the same dead end.
        if (i >= n)
            return;
        open = text.indexOf(quote, i + 1);
    }
}

// The matches of "open, then the shortest text up to close".
void scan_delimited(QStringView text, QStringView open, QStringView close, Matches& out)
{
    for (qsizetype start = text.indexOf(open); start >= 0;) {
        const qsizetype end = text.indexOf(close, start + open.size());
        if (end < 0)
            return; // a later opening has no closing after it either
        out.emplace_back(start, end + close.size() - start);
        start = text.indexOf(open, end + close.size());
    }
}

// The first match of the triple-quoted string pattern: the leftmost of its two alternatives.
std::optional<std::pair<qsizetype, qsizetype>> first_triple_quoted(QStringView text)
{
    std::optional<std::pair<qsizetype, qsizetype>> first;
    for (const QStringView delimiter : {u"\"\"\"", u"'''"}) {
        const qsizetype start = text.indexOf(delimiter);
        if (start < 0 || (first && first->first < start))
            continue;
        const qsizetype end = text.indexOf(delimiter, start + 3);
        if (end >= 0)
            first = std::pair{start, end + 3 - start};
    }
    return first;
}

} // namespace korvat::toolboxes::glimora::handlers::tintaro::detail
