#pragma once
// Writing one metadata value for a properties text, and naming TIFF enumeration codes.

#include <korvat/utils/radmoor/nd_array.h>

#include <QByteArray>
#include <QString>

#include <concepts>
#include <cstdint>
#include <variant>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::tessaron {

struct FmtValue;
/// An ordered list of values: a shape, a pair of unit names, a multi-valued DICOM element.
using FmtList = std::vector<FmtValue>;

/// One value as the readers hand it over: nothing, a byte string, a double, an integer, a text, a
/// list, an array or an element type.
struct FmtValue {
    using Variant = std::variant<std::monostate, QByteArray, double, std::int64_t, QString, FmtList,
                                 utils::radmoor::NdArray, utils::radmoor::DType>;
    Variant value;

    FmtValue() = default;
    FmtValue(std::monostate) { }
    FmtValue(QByteArray bytes)
        : value(std::move(bytes))
    {
    }
    FmtValue(QString text)
        : value(std::move(text))
    {
    }
    FmtValue(const char* text)
        : value(QString::fromUtf8(text))
    {
    }
    FmtValue(FmtList list)
        : value(std::move(list))
    {
    }
    FmtValue(utils::radmoor::NdArray array)
        : value(std::move(array))
    {
    }
    FmtValue(utils::radmoor::DType dtype)
        : value(dtype)
    {
    }
    template <std::floating_point T>
    FmtValue(T number)
        : value(static_cast<double>(number))
    {
    }
    template <std::integral T>
    requires(!std::same_as<T, bool>) FmtValue(T number)
        : value(static_cast<std::int64_t>(number))
    {
    }
};

/// One value as text, by the first rule that fits:
/// 1. bytes: UTF-8, each invalid sequence (maximal invalid subpart) replaced by one U+FFFD;
/// 2. a double: printf's "%g" (six significant digits), with "nan", "inf" and "-inf";
/// 3. an array: its elements in row-major order joined by ", " (floats by rule 2, integers in
///    decimal); a 0-d array as its plain value, a float in shortest round-trip form with ".0" on
///    whole numbers and exponent form below 1e-4 and from 1e16 up;
/// 4. a list: each element by these rules, joined by ", " ("" when empty);
/// 5. otherwise the plain text: text unchanged, an integer in decimal, an element type by its
///    name, nothing as "None".
/// No rule shortens the result. Never throws.
QString _fmt(const FmtValue& value);

/// The name of a TIFF code: the photometric-interpretation table when `name` is "PHOTOMETRIC",
/// otherwise the compression table; `_fmt(code)` when the code is no integer or has no name there.
QString _tiff_enum_name(const QString& name, const FmtValue& code);

/// Bytes decoded as UTF-8, each maximal invalid subpart replaced by one U+FFFD (rule 1 above).
QString decode_utf8_replacing(QByteArrayView bytes);

} // namespace korvat::toolboxes::glimora::handlers::tessaron
