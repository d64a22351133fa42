/*
 * Turns text into an optional int64 by two routes. Both trim the text, step over one sign and give
 * nothing when no digit follows. The first checks the characters and leaves the conversion to Qt;
 * the second builds the value digit by digit under the caller's limit.
 */
#include <korvat/utils/whole_numbers.h>

#include <QChar>
#include <QList>
#include <QString>
#include <QtNumeric>

#include <limits>

namespace korvat::utils {

std::optional<std::int64_t> ascii_whole_number(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    qsizetype i = 0;
    const bool negative = i < trimmed.size() && trimmed[i] == u'-';
    if (i < trimmed.size() && (trimmed[i] == u'+' || trimmed[i] == u'-'))
        ++i;
    if (i == trimmed.size())
        return std::nullopt;
    // Once only ASCII digits remain after the sign, the conversion below can fail on range alone,
    // so a failure there can be read as overflow.
    for (qsizetype j = i; j < trimmed.size(); ++j) {
        if (trimmed[j] < u'0' || trimmed[j] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong number = trimmed.toLongLong(&ok);
    if (!ok) // all digits, but beyond 64 bits: saturate like a number of that size
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return number;
}

std::optional<std::int64_t> written_whole_number(QStringView text, std::int64_t limit)
{
    const QList<uint> code_points = text.trimmed().toUcs4();
    qsizetype i = 0;
    bool negative = false;
    if (i < code_points.size() && (code_points[i] == u'+' || code_points[i] == u'-'))
        negative = code_points[i++] == u'-';
    if (i == code_points.size())
        return std::nullopt;
    std::int64_t value = 0;
    bool after_digit = false;
    for (; i < code_points.size(); ++i) {
        const char32_t c = code_points[i];
        if (c == u'_') {
            if (!after_digit || i + 1 == code_points.size())
                return std::nullopt;
            after_digit = false;
            continue;
        }
        if (QChar::category(c) != QChar::Number_DecimalDigit)
            return std::nullopt;
        std::int64_t next = 0;
        // With limit 100, "1234" goes 1, 12, 100, 100. The loop keeps checking after the limit is
        // reached, so "1234x" still yields nothing.
        if (qMulOverflow(value, std::int64_t{10}, &next) ||
            qAddOverflow(next, std::int64_t{QChar::digitValue(c)}, &next) || next > limit)
            next = limit;
        value = next;
        after_digit = true;
    }
    return negative ? -value : value;
}

} // namespace korvat::utils
