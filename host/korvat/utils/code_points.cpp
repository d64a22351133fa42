/*
 * Steps through UTF-16 text one code point at a time, so that cuts do not split a surrogate pair
 * and counts take a pair as one.
 */
#include <korvat/utils/code_points.h>

namespace korvat::utils {

namespace {

// Index just after the code point that starts at `i`.
qsizetype next_code_point(const QString& text, qsizetype i)
{
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return i + 2;
    return i + 1;
}

} // namespace

QString left_code_points(const QString& text, qsizetype count)
{
    qsizetype end = 0;
    // For "a", a surrogate pair and "b", a count of 2 moves `end` from 0 to 1 to 3.
    for (qsizetype kept = 0; kept < count && end < text.size(); ++kept)
        end = next_code_point(text, end);
    return text.left(end);
}

qsizetype code_point_count(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); i = next_code_point(text, i))
        ++count;
    return count;
}

} // namespace korvat::utils
