#pragma once
// Counting and cutting text by Unicode code points. QString counts UTF-16 units, so size() counts a
// character outside the Basic Multilingual Plane twice and left() may keep half of a surrogate pair.
// Every character cap and count of these modules goes through here. An unpaired surrogate counts as
// one code point.

#include <QString>
#include <QStringView>

namespace korvat::utils {

/// How many UTF-16 units the first `count` code points of `text` take (all of it when shorter,
/// none for a count <= 0); never ends inside a surrogate pair.
inline qsizetype code_point_prefix_length(QStringView text, qsizetype count)
{
    qsizetype units = 0;
    for (; units < text.size() && count > 0; --count) {
        const bool pair = text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return units;
}

/// The UTF-16 index where the last `count` code points of `text` begin.
inline qsizetype code_point_suffix_start(QStringView text, qsizetype count)
{
    qsizetype start = text.size();
    for (; start > 0 && count > 0; --count) {
        const bool pair = text[start - 1].isLowSurrogate() && start >= 2 && text[start - 2].isHighSurrogate();
        start -= pair ? 2 : 1;
    }
    return start;
}

/// The number of code points in `text`.
inline qsizetype code_point_count(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()))
            ++count;
    }
    return count;
}

/// The first `count` code points of `text`.
inline QString left_code_points(const QString& text, qsizetype count)
{
    return text.left(code_point_prefix_length(text, count));
}

} // namespace korvat::utils
