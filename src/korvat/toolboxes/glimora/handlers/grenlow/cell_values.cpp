/*
 * Reads number, date and format texts from cells and writes values back as normalised text,
 * keeping nothing between calls but compiled patterns. Both number parsers take the sign, collect
 * digits through scan_digits and require the whole text to be consumed, so trailing characters
 * give no value instead of a partial one. For numeric dates, builtin_number_kind or
 * format_code_kind supplies the kind that serial_text takes. ISO text has its own parser, which
 * shares the date and padding helpers so that both paths give the same forms.
 */
#include <korvat/toolboxes/glimora/handlers/grenlow/cell_values.h>

#include <QDate>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace korvat::toolboxes::glimora::handlers::grenlow {

namespace {

bool is_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Digits with single underscores between two digits, starting at `pos`; appends the digits to `out`
// and returns the position after them, or -1 for a misplaced underscore. No digits: returns `pos`.
qsizetype scan_digits(QStringView text, qsizetype pos, std::string& out)
{
    const qsizetype start = pos;
    while (pos < text.size()) {
        const QChar c = text[pos];
        if (is_digit(c)) {
            out += char(c.unicode());
            ++pos;
        } else if (c == u'_') {
            // An underscore needs a digit on both sides: "1_000" yields 1000, while "_1", "1_" and
            // "1__0" fail. The start test also keeps text[pos - 1] from being read before the
            // text.
            if (pos == start || !is_digit(text[pos - 1]) || pos + 1 >= text.size() || !is_digit(text[pos + 1]))
                return -1;
            ++pos;
        } else {
            break;
        }
    }
    return pos;
}

// An optional leading sign at `pos`, which moves past it; true for a minus.
bool take_sign(QStringView text, qsizetype& pos)
{
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-'))
        return text[pos++] == u'-';
    return false;
}

// Appends `value` with at least `width` digits (zero-padded); values are never negative here.
void put_digits(QString& out, std::int64_t value, int width)
{
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    for (int pad = width - int(end - buffer); pad > 0; --pad)
        out += u'0';
    out += QLatin1StringView(buffer, end);
}

QString two(int value)
{
    QString out;
    put_digits(out, value, 2);
    return out;
}

QString clock_text(std::int64_t ms_of_day, bool pad_hours)
{
    QString out;
    out.reserve(15);
    put_digits(out, ms_of_day / 3600000, pad_hours ? 2 : 1);
    out += u':';
    put_digits(out, ms_of_day / 60000 % 60, 2);
    out += u':';
    put_digits(out, ms_of_day / 1000 % 60, 2);
    // The input is in milliseconds, so the six digits end in 000: 1500 without padded hours gives
    // "0:00:01.500000".
    if (const std::int64_t micros = ms_of_day % 1000 * 1000; micros != 0) {
        out += u'.';
        put_digits(out, micros, 6);
    }
    return out;
}

QString date_text(const QDate& date)
{
    QString out;
    out.reserve(26);
    put_digits(out, date.year(), 4);
    out += u'-';
    put_digits(out, date.month(), 2);
    out += u'-';
    put_digits(out, date.day(), 2);
    return out;
}

constexpr std::int64_t MS_PER_DAY = 86400000;

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    // Division truncates towards zero, so an inexact negative quotient is lowered by one: -1 over
    // MS_PER_DAY gives -1, not 0. The remainder the callers derive is then never negative, as
    // clock_text needs.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

std::optional<double> parse_float(QStringView text)
{
    text = text.trimmed();
    qsizetype pos = 0;
    const bool negative = take_sign(text, pos);
    const QStringView body = text.sliced(pos);
    // The sign is kept apart because std::from_chars refuses a leading plus; negating at the end
    // also preserves -0.0.
    const auto sign = [negative](double v) { return negative ? -v : v; };
    if (body.compare(u"inf", Qt::CaseInsensitive) == 0 || body.compare(u"infinity", Qt::CaseInsensitive) == 0)
        return sign(std::numeric_limits<double>::infinity());
    if (body.compare(u"nan", Qt::CaseInsensitive) == 0)
        return sign(std::numeric_limits<double>::quiet_NaN());

    std::string integer;
    std::string fraction;
    pos = scan_digits(text, pos, integer);
    if (pos < 0)
        return std::nullopt;
    if (pos < text.size() && text[pos] == u'.') {
        pos = scan_digits(text, pos + 1, fraction);
        if (pos < 0)
            return std::nullopt;
    }
    if (integer.empty() && fraction.empty())
        return std::nullopt;
    std::string exponent;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == u'e' || text[pos] == u'E')) {
        ++pos;
        exponent_negative = take_sign(text, pos);
        pos = scan_digits(text, pos, exponent);
        if (pos < 0 || exponent.empty())
            return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;

    std::string literal = integer + '.' + fraction;
    if (!exponent.empty())
        literal += (exponent_negative ? "e-" : "e+") + exponent;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // Overflow and underflow both end here with value untouched, so they are told apart by hand.
    // "1e400" gives 1 - 0 + 400 = 401, an infinity; "0.001e-400" gives 1 - 3 - 400 = -402, zero.
    if (ec == std::errc::result_out_of_range) {
        // The magnitude decides: the position of the first significant digit plus the exponent.
        const std::string digits = integer + fraction;
        const auto first = digits.find_first_not_of('0');
        if (first == std::string::npos) {
            value = 0.0;
        } else {
            // An exponent of more than six digits is replaced by a million, which keeps std::stoll
            // from throwing on a huge one.
            const bool big_exponent = exponent.size() > 6;
            const std::int64_t exp = big_exponent ? 1000000 : std::stoll(exponent.empty() ? "0" : exponent);
            const std::int64_t magnitude =
                std::int64_t(integer.size()) - std::int64_t(first) + (exponent_negative ? -exp : exp);
            value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return sign(value);
}

std::optional<QString> integer_text(QStringView text)
{
    text = text.trimmed();
    qsizetype pos = 0;
    const bool negative = take_sign(text, pos);
    std::string digits;
    pos = scan_digits(text, pos, digits);
    if (pos < 0 || digits.empty() || pos != text.size())
        return std::nullopt;
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return QStringLiteral("0");
    return QString::fromLatin1(negative ? "-" : "") + QString::fromLatin1(digits.substr(first));
}

QString float_repr(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back exactly, such as
    // "1.2345e+03". The rest of the function only moves the point within those digits.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, end);
    const auto e_at = scientific.find('e');
    const int exponent = std::stoi(scientific.substr(e_at + 1));
    if (exponent < -4 || exponent >= 16)
        return QString::fromStdString(scientific);

    std::string mantissa = scientific.substr(0, e_at);
    const bool negative = mantissa[0] == '-';
    std::string digits;
    for (char c : mantissa) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    std::string out = negative ? "-" : "";
    if (exponent >= 0) {
        // "1.2345e+03" has an int_len of 4 and becomes "1234.5"; "1e+02" has one digit for an
        // int_len of 3, so two zeros are filled in: "100.0".
        const std::size_t int_len = std::size_t(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, int_len) + '.' + digits.substr(int_len);
        }
    } else {
        // "2.5e-04" needs 4 - 1 = 3 zeros after the point: "0.00025".
        out += "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    }
    return QString::fromStdString(out);
}

NumberKind builtin_number_kind(int format_id)
{
    if (format_id == 46)
        return NumberKind::Duration;
    if ((format_id >= 14 && format_id <= 22) || format_id == 45 || format_id == 47)
        return NumberKind::DateTime;
    return NumberKind::Number;
}

NumberKind format_code_kind(const QString& code)
{
    const QString first = code.section(u';', 0, 0);
    // Tested before bracketed sections are removed, since that removal would take "[h]" with it.
    static const QRegularExpression elapsed(QStringLiteral(R"(\[(?:hh?|mm?|ss?)\])"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (elapsed.match(first).hasMatch())
        return NumberKind::Duration;
    // Letters in literals and brackets must not count: "[Red]0.00" would otherwise be a date
    // because of its d.
    static const QRegularExpression skipped(QStringLiteral(R"("[^"]*"|\\.|\[[^\]]*\])"));
    QString stripped = first;
    stripped.remove(skipped);
    static const QRegularExpression letters(QStringLiteral(R"((?<![_\\])[dmyhs])"),
                                            QRegularExpression::CaseInsensitiveOption);
    return letters.match(stripped).hasMatch() ? NumberKind::DateTime : NumberKind::Number;
}

std::optional<QString> serial_text(double serial, bool date1904, NumberKind kind)
{
    // Beyond these bounds no date of years 1 to 9999 can result, and the arithmetic stays exact.
    if (!std::isfinite(serial) || std::fabs(serial) > 4.0e6)
        return std::nullopt;
    if (kind == NumberKind::Duration) {
        // The bound on the serial keeps this product below 3.5e14, where a double still holds
        // every integer. For -0.25, total is -21600000, days is -1 and rest is 64800000: "-1 day,
        // 18:00:00".
        const auto total = std::int64_t(std::nearbyint(serial * double(MS_PER_DAY)));
        const std::int64_t days = floor_div(total, MS_PER_DAY);
        const std::int64_t rest = total - days * MS_PER_DAY;
        QString out;
        if (days != 0)
            out =
                QString::number(days) + (std::llabs(days) == 1 ? QStringLiteral(" day, ") : QStringLiteral(" days, "));
        return out + clock_text(rest, false);
    }
    // Every kind but Duration is treated as a date from here. Floor instead of truncation keeps
    // the day fraction non-negative: -0.5 is day -1 plus 43200000 ms, noon on 1899-12-29 in the
    // 1900 system.
    const double day_floor = std::floor(serial);
    std::int64_t day = std::int64_t(day_floor);
    std::int64_t ms = std::int64_t(std::nearbyint((serial - day_floor) * double(MS_PER_DAY)));
    // Rounding can fill the whole day: 0.9999999999 gives 86400000 ms, which is no time of day, so
    // it falls through and becomes a date.
    if (serial >= 0 && serial < 1 && ms < MS_PER_DAY)
        return clock_text(ms, true);
    // Serial 1 becomes day 2 after the epoch, 1900-01-01. Serial 59 moves to day 60 and so shares
    // 1900-02-28 with serial 60; from 61 on the plain count is right.
    if (!date1904 && serial > 0 && serial < 60)
        day += 1;
    // Carries a fraction that rounded up to a full day into the date. The day must be raised
    // before ms is reduced, because both steps compute the carry from ms.
    day += floor_div(ms, MS_PER_DAY);
    ms -= floor_div(ms, MS_PER_DAY) * MS_PER_DAY;
    const QDate epoch = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    const QDate date = epoch.addDays(day);
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return std::nullopt;
    return date_text(date) + u' ' + clock_text(ms, true);
}

std::optional<QString> iso_date_text(QStringView text)
{
    // A time must start the text or follow a T, and a final Z is dropped without shifting the
    // time. Every part is optional, so empty text and a lone "Z" match too and are refused below.
    // Fraction digits past the sixth are cut, not rounded.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(?:(\d{4})-(\d{2})-(\d{2}))?(?:(?:^|T)(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,6})\d*)?)?)?Z?$)"));
    const QString trimmed = text.trimmed().toString();
    const auto match = pattern.match(trimmed);
    if (!match.hasMatch() || trimmed.isEmpty())
        return std::nullopt;
    const bool has_date = match.hasCaptured(1);
    const bool has_time = match.hasCaptured(4);
    if (!has_date && !has_time)
        return std::nullopt;
    QString out;
    if (has_date) {
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        if (!date.isValid())
            return std::nullopt;
        out = date_text(date);
    }
    if (has_time) {
        const int h = match.captured(4).toInt();
        const int m = match.captured(5).toInt();
        const int s = match.hasCaptured(6) ? match.captured(6).toInt() : 0;
        if (h > 23 || m > 59 || s > 59)
            return std::nullopt;
        // Padding goes on the right because these are decimal places: "5" means 500000
        // microseconds. With no fraction this gives six zeros, which the test below leaves out.
        const QString micros = match.captured(7).leftJustified(6, u'0');
        QString clock = two(h) + u':' + two(m) + u':' + two(s);
        if (!micros.isEmpty() && micros.toInt() != 0)
            clock += u'.' + micros;
        out = out.isEmpty() ? clock : out + u' ' + clock;
    } else {
        out += QStringLiteral(" 00:00:00");
    }
    return out;
}

QString unescape_workbook_text(const QString& text)
{
    if (!text.contains(QStringLiteral("_x")))
        return text;
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype last = 0;
    auto it = escape.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        // Matches come from the source text, so a replacement is never scanned again:
        // "_x005F_x0041_" gives "_x0041_", not "A".
        out += QStringView(text).sliced(last, match.capturedStart() - last);
        out += QChar(char16_t(match.captured(1).toUInt(nullptr, 16)));
        last = match.capturedEnd();
    }
    out += QStringView(text).sliced(last);
    return out;
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
