#pragma once
// Numbers and dates as the table preview reads and writes them.

#include <QString>
#include <QStringView>

#include <optional>

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// The value of a floating-point literal with optional white space around it: an optional sign, then
/// digits with at most one decimal point (at least one digit in all) and an optional exponent, single
/// underscores allowed between two digits; or inf, infinity or nan in any letter case. ASCII digits
/// only. Values beyond the double range become an infinity or zero, as a correctly rounded parse
/// would give.
std::optional<double> parse_float(QStringView text);

/// The decimal text of an integer literal (optional white space around, optional sign, digits with
/// single underscores between them), of any length, normalised: no sign for zero or positive values,
/// no leading zeros ("+007" gives "7", "-0" gives "0"). No value when the text is no integer literal.
std::optional<QString> integer_text(QStringView text);

/// The shortest text that reads back as `value`, with ".0" on whole numbers and the exponent form
/// (at least two exponent digits) when the decimal exponent is below -4 or at least 16: "3.0", "2.5",
/// "1e+16", "1e-05", "0.30000000000000004", "inf", "nan".
QString float_repr(double value);

/// How a cell's number format shows its number.
enum class NumberKind {
    Number, ///< as a number
    DateTime, ///< as a date, a date with a time, or a time of day
    Duration, ///< as an elapsed time ("[h]:mm:ss")
};

/// The kind of a built-in number format (14 to 22 and 45 to 47 are dates and times, 46 a duration).
NumberKind builtin_number_kind(int format_id);
/// The kind of a custom format code: only the part before the first ';' counts; quoted text,
/// backslash escapes and bracketed sections other than elapsed-time ones are skipped; any of the
/// letters d, m, y, h, s that remain (not after '_' or '\\') make it a date; an elapsed-time section
/// ([h], [mm], [ss] and so on) makes it a duration.
NumberKind format_code_kind(const QString& code);

/// The text of a spreadsheet date serial shown with a date or duration format:
/// - DateTime: "YYYY-MM-DD HH:MM:SS" with ".ffffff" when there are fractions of a second (the day
///   fraction rounds to milliseconds); a serial from 0 up to but excluding 1 is a time of day alone
///   ("HH:MM:SS"); in the 1900 system, serials above 0 and below 60 gain a day for the fictitious
///   29 February 1900. Epochs: 1899-12-30, or 1904-01-01 in the 1904 system.
/// - Duration: "H:MM:SS", "1 day, H:MM:SS" or "-1 day, H:MM:SS" (days counted, hours below 24),
///   with ".ffffff" when there are fractions of a second (rounded to milliseconds).
/// No value when the result falls outside the years 1 to 9999 or the serial is not finite: the caller
/// then shows the number itself.
std::optional<QString> serial_text(double serial, bool date1904, NumberKind kind);

/// The text of an ISO 8601 cell value ("2024-01-15T10:20:30.5", "2024-01-15", "10:20:30"), in the
/// same forms as `serial_text`; no value when the text is not of those forms.
std::optional<QString> iso_date_text(QStringView text);

/// Replaces the "_xHHHH_" escapes of workbook strings with the UTF-16 unit they stand for.
QString unescape_workbook_text(const QString& text);

} // namespace korvat::toolboxes::glimora::handlers::grenlow
