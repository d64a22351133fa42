/*
 * Turns a metadata value into text, and a TIFF code into its name. _fmt branches on the type the
 * variant holds and calls itself for list elements; byte strings go through decode_utf8_replacing
 * and arrays through array_text. _tiff_enum_name first tries to read its value as an integer and
 * find it in one of two constant tables, then falls back to _fmt, so a code without a name still
 * shows as its value. The functions share no mutable state.
 */
#include "fmt.h"

#include <QStringList>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <type_traits>
#include <utility>

namespace korvat::toolboxes::glimora::handlers::tessaron {

namespace radmoor = utils::radmoor;

namespace {

// printf's "%g", except that a NaN is "nan" whatever its sign bit (glibc writes "-nan").
QString general_double(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return QString::fromLatin1(text);
}

// The shortest decimal that reads back to the same double, as a scalar's plain text: ".0" on whole
// numbers in fixed notation, exponent form below 1e-4 and from 1e16 up.
QString shortest_double(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    const double magnitude = std::fabs(value);
    // Zero is kept out of the exponent form although it is below 1e-4, so it is written as 0.0.
    // The upper bound limits fixed notation to 16 digits before the point, well within the buffer
    // below.
    const bool exponent = magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16);
    char text[64];
    const auto result = std::to_chars(std::begin(text), std::end(text), value,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    QString written = QString::fromLatin1(text, result.ptr - text);
    // In fixed notation to_chars writes a whole number without a point: 3.0 comes out as 3 and
    // gets its ".0" here, while 1e+16 is left alone.
    if (!exponent && !written.contains(QLatin1Char('.')))
        written += QStringLiteral(".0");
    return written;
}

// The number of dimensions picks the float format: a 0-d array holding 2.0 gives 2.0, a
// one-element 1-d array holding it gives 2. visit_dtype hands the lambda a tag naming the element
// type, so the memory is read as that type.
QString array_text(const radmoor::NdArray& array)
{
    if (array.ndim() == 0) {
        return radmoor::visit_dtype(array.dtype(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T element = *array.data<T>();
            if constexpr (std::is_floating_point_v<T>)
                return shortest_double(static_cast<double>(element));
            else
                return QString::number(element);
        });
    }
    QStringList parts;
    radmoor::visit_dtype(array.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        array.for_each<T>([&](const T& element) {
            if constexpr (std::is_floating_point_v<T>)
                parts << general_double(static_cast<double>(element));
            else
                parts << QString::number(element);
        });
    });
    return parts.join(QStringLiteral(", "));
}

struct EnumName {
    int code;
    const char* name;
};

constexpr std::array PHOTOMETRIC_NAMES{
    EnumName{0, "MINISWHITE"}, EnumName{1, "MINISBLACK"},     EnumName{2, "RGB"},     EnumName{3, "PALETTE"},
    EnumName{4, "MASK"},       EnumName{5, "SEPARATED"},      EnumName{6, "YCBCR"},   EnumName{8, "CIELAB"},
    EnumName{9, "ICCLAB"},     EnumName{10, "ITULAB"},        EnumName{32803, "CFA"}, EnumName{32844, "LOGL"},
    EnumName{32845, "LOGLUV"}, EnumName{34892, "LINEAR_RAW"},
};

constexpr std::array COMPRESSION_NAMES{
    EnumName{1, "NONE"},         EnumName{2, "CCITTRLE"},    EnumName{3, "CCITTFAX3"},  EnumName{4, "CCITTFAX4"},
    EnumName{5, "LZW"},          EnumName{6, "OJPEG"},       EnumName{7, "JPEG"},       EnumName{8, "ADOBE_DEFLATE"},
    EnumName{32773, "PACKBITS"}, EnumName{32946, "DEFLATE"}, EnumName{34712, "JP2000"}, EnumName{34887, "LERC"},
    EnumName{34925, "LZMA"},     EnumName{50000, "ZSTD"},    EnumName{50001, "WEBP"},
};

// The code as an integer, as Python's int() would take it; nothing when it is none.
std::optional<std::int64_t> as_integer(const FmtValue& code)
{
    if (const auto* number = std::get_if<std::int64_t>(&code.value))
        return *number;
    // Fractions are cut toward zero, so 7.9 is looked up as 7. The bound of 9e18 lies below the
    // 64-bit limit of about 9.22e18, past which the cast would be undefined.
    if (const auto* number = std::get_if<double>(&code.value)) {
        if (std::isfinite(*number) && std::fabs(*number) < 9e18)
            return static_cast<std::int64_t>(std::trunc(*number));
        return std::nullopt;
    }
    // Surrounding blanks are allowed, but the rest must be a whole decimal number: " 7 " gives 7,
    // while the text 7.0 gives nothing. The types not tested here, byte strings included, do not
    // count as a code.
    if (const auto* text = std::get_if<QString>(&code.value)) {
        bool ok = false;
        const qlonglong number = text->trimmed().toLongLong(&ok, 10);
        if (ok)
            return number;
    }
    return std::nullopt;
}

} // namespace

QString decode_utf8_replacing(QByteArrayView bytes)
{
    static constexpr char16_t REPLACEMENT = 0xFFFD;
    QString text;
    text.reserve(bytes.size());
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    while (i < n) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            text += QChar(lead);
            ++i;
            continue;
        }
        int length = 0;
        // Only the second byte has a range that depends on the lead. E0 and F0 raise its lower
        // bound to shut out overlong forms, ED lowers the upper bound to shut out surrogates, and
        // F4 lowers it to stop at U+10FFFF.
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            text += QChar(REPLACEMENT);
            ++i;
            continue;
        }
        // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
        // E2 82 AC the code point grows from 0x2 to 0x82 to 0x20AC.
        char32_t code_point = lead & (0xFF >> (length + 1));
        int taken = 1;
        for (; taken < length && i + taken < n; ++taken) {
            const unsigned char next = at(i + taken);
            const bool fits = taken == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            if (!fits)
                break;
            code_point = (code_point << 6) | (next & 0x3F);
        }
        if (taken == length)
            text += QString::fromUcs4(&code_point, 1);
        else
            text += QChar(REPLACEMENT); // one replacement for the whole maximal invalid subpart
        // A byte that did not fit is not consumed but read again as a lead: E2 82 41 gives U+FFFD
        // and then A. Since taken is at least 1, the loop always advances.
        i += taken;
    }
    return text;
}

QString _fmt(const FmtValue& value)
{
    // The last branch serves monostate alone. A type added to the variant would fall into it too
    // and read None until it gets a branch of its own.
    return std::visit(
        [](const auto& held) -> QString {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, QByteArray>)
                return decode_utf8_replacing(held);
            else if constexpr (std::is_same_v<T, double>)
                return general_double(held);
            else if constexpr (std::is_same_v<T, radmoor::NdArray>)
                return array_text(held);
            else if constexpr (std::is_same_v<T, FmtList>) {
                // Nested lists are flattened without brackets: {1, {2, 3}} reads 1, 2, 3.
                QStringList parts;
                for (const FmtValue& element : held)
                    parts << _fmt(element);
                return parts.join(QStringLiteral(", "));
            } else if constexpr (std::is_same_v<T, QString>)
                return held;
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return QString::number(held);
            else if constexpr (std::is_same_v<T, radmoor::DType>)
                return QString::fromLatin1(radmoor::dtype_name(held));
            else
                return QStringLiteral("None");
        },
        value.value);
}

QString _tiff_enum_name(const QString& name, const FmtValue& code)
{
    if (const auto number = as_integer(code)) {
        const auto find = [&](const auto& table) -> QString {
            for (const EnumName& entry : table) {
                if (entry.code == *number)
                    return QString::fromLatin1(entry.name);
            }
            return {};
        };
        // Any name other than PHOTOMETRIC selects the compression table, so code 2 is RGB under
        // PHOTOMETRIC and CCITTRLE otherwise.
        const QString found = name == QLatin1String("PHOTOMETRIC") ? find(PHOTOMETRIC_NAMES) : find(COMPRESSION_NAMES);
        if (!found.isEmpty())
            return found;
    }
    return _fmt(code);
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
