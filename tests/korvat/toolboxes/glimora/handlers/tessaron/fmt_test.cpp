/*
 * Checks how metadata values are turned into display text. `_fmt` takes numbers, text, bytes,
 * element types, arrays and nested lists through one value type and joins the items of lists and
 * arrays with ", ". `_tiff_enum_name` looks a numeric code up in one of two tables and falls back
 * to the same text form when the code has no name there.
 */
#include <korvat/toolboxes/glimora/handlers/tessaron/fmt.h>

#include <support/qt_printers.h>
#include <support/temp_files.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvat::toolboxes::glimora::handlers::tessaron;

namespace {

using korvat::utils::radmoor::DType;
using korvat::utils::radmoor::NdArray;

struct FmtCase {
    const char* label;
    // Built by implicit conversion from the C++ value in the row, so the type written there
    // decides which formatting rule is tested: 2.0 is a double, 512 an integer.
    FmtValue value;
    QString expected;
};

TEST(FmtTest, WritesEachKindOfValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The same number can read differently. A double, or an item of a list or a one-dimensional
    // array, follows %g with six digits: 0.48828125 gives 0.488281, 2.0 gives 2, and 1e6 turns to
    // an exponent. A zero-dimensional float array is written in the shortest form that keeps its
    // value: 0.48828125 stays whole, 2.0 keeps its ".0", and the exponent starts only at 1e16.
    // Both switch to an exponent below 1e-4.
    const FmtCase cases[] = {
        {"missing value", FmtValue{}, QStringLiteral("None")},
        {"double, six digits", 0.48828125, QStringLiteral("0.488281")},
        {"double pi", 3.14159265, QStringLiteral("3.14159")},
        {"whole double", 2.0, QStringLiteral("2")},
        {"small double fixed", 0.0001, QStringLiteral("0.0001")},
        {"smaller double exponent", 0.00001, QStringLiteral("1e-05")},
        {"large double exponent", 1e6, QStringLiteral("1e+06")},
        {"nan", nan, QStringLiteral("nan")},
        {"negative nan", -nan, QStringLiteral("nan")},
        {"inf", inf, QStringLiteral("inf")},
        {"-inf", -inf, QStringLiteral("-inf")},
        {"integer", 512, QStringLiteral("512")},
        {"negative integer", std::int64_t{-7}, QStringLiteral("-7")},
        {"text unchanged", QStringLiteral("MR"), QStringLiteral("MR")},
        {"pair", FmtList{512, 512}, QStringLiteral("512, 512")},
        {"nested list", FmtList{FmtList{1, 2}, FmtList{3, 4}}, QStringLiteral("1, 2, 3, 4")},
        {"mixed list", FmtList{0.48828125, 0.5, 2.0}, QStringLiteral("0.488281, 0.5, 2")},
        {"empty list", FmtList{}, QString()},
        {"units pair", FmtList{"mm", "s"}, QStringLiteral("mm, s")},
        {"element type", DType::Float32, QStringLiteral("float32")},
        {"2x2 integer array", NdArray::from_values<std::int16_t>({2, 2}, {1, 2, 3, 4}), QStringLiteral("1, 2, 3, 4")},
        {"float array by %g", NdArray::from_values<double>({2}, {0.48828125, 2.0}), QStringLiteral("0.488281, 2")},
        {"0-d integer array", NdArray::scalar<std::int32_t>(1), QStringLiteral("1")},
        {"0-d whole float array", NdArray::scalar<double>(2.0), QStringLiteral("2.0")},
        {"0-d float array, shortest", NdArray::scalar<double>(0.48828125), QStringLiteral("0.48828125")},
        {"0-d float below 1e-4", NdArray::scalar<double>(0.00001), QStringLiteral("1e-05")},
        {"0-d float at 1e-4", NdArray::scalar<double>(0.0001), QStringLiteral("0.0001")},
        {"0-d float from 1e16", NdArray::scalar<double>(1e16), QStringLiteral("1e+16")},
        {"0-d float below 1e16", NdArray::scalar<double>(1e15), QStringLiteral("1000000000000000.0")},
        {"0-d nan", NdArray::scalar<double>(nan), QStringLiteral("nan")},
        {"bytes as UTF-8", QByteArray("caf\xc3\xa9"), QStringLiteral("café")},
        {"invalid byte",
         QByteArray("a\xff"
                    "b"),
         QStringLiteral("a\uFFFDb")},
        {"truncated sequence is one replacement", QByteArray("\xe2\x82"), QStringLiteral("\uFFFD")},
        {"truncated sequence then ASCII", QByteArray("\xe2\x82x"), QStringLiteral("\uFFFDx")},
        {"surrogate encoding refused byte by byte", QByteArray("\xed\xa0\x80"), QStringLiteral("\uFFFD\uFFFD\uFFFD")},
        {"overlong form refused", QByteArray("\xc0\xaf"), QStringLiteral("\uFFFD\uFFFD")},
        {"four-byte character", QByteArray("\xf0\x9f\x98\x80"), QString::fromUtf8("\xf0\x9f\x98\x80")},
    };
    // In the byte rows, E2 82 is the start of a valid sequence and becomes one replacement
    // character, while ED can never be followed by A0, so each of those three bytes is replaced
    // separately.
    for (const FmtCase& c : cases)
        EXPECT_EQ(_fmt(c.value), c.expected) << c.label;
}

TEST(FmtTest, NeverShortensText)
{
    const QString long_text(10000, QLatin1Char('x'));
    EXPECT_EQ(_fmt(long_text), long_text);
}

TEST(FmtTest, NamesTiffCodesOrFallsBackToTheValue)
{
    // Code 1 is MINISBLACK here and NONE as a compression, so the tag name must pick the right
    // table.
    EXPECT_EQ(_tiff_enum_name(QStringLiteral("PHOTOMETRIC"), 1), QStringLiteral("MINISBLACK"));
    EXPECT_EQ(_tiff_enum_name(QStringLiteral("PHOTOMETRIC"), 2), QStringLiteral("RGB"));
    EXPECT_EQ(_tiff_enum_name(QStringLiteral("COMPRESSION"), 5), QStringLiteral("LZW"));
    EXPECT_EQ(_tiff_enum_name(QStringLiteral("COMPRESSION"), 8), QStringLiteral("ADOBE_DEFLATE"));
    EXPECT_EQ(_tiff_enum_name(QStringLiteral("COMPRESSION"), 1), QStringLiteral("NONE"));
    // Any name other than "PHOTOMETRIC" selects the compression table.
    EXPECT_EQ(_tiff_enum_name(QStringLiteral("other"), 7), QStringLiteral("JPEG"));
    EXPECT_EQ(_tiff_enum_name(QStringLiteral("COMPRESSION"), 4242), QStringLiteral("4242"));
    // 7 is a known compression, JPEG, but has no photometric name. The lookup does not stray into
    // the other table and gives the number.
    EXPECT_EQ(_tiff_enum_name(QStringLiteral("PHOTOMETRIC"), 7), QStringLiteral("7"));
    EXPECT_EQ(_tiff_enum_name(QStringLiteral("COMPRESSION"), QString()), QString());
    // A missing value is written as "None", whereas the empty text above stays empty.
    EXPECT_EQ(_tiff_enum_name(QStringLiteral("COMPRESSION"), FmtValue{}), QStringLiteral("None"));
}

} // namespace
