// The header heuristic, the number test and the value texts of workbook cells.
#include <support/qt_printers.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/cell_values.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/table_reading.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvat::toolboxes::glimora::handlers::grenlow;

namespace {

// Wraps each list with TableRow::from_list and keeps the order, so cases can be written as plain
// lists of texts.
std::vector<TableRow> rows_of(const std::vector<QStringList>& lists)
{
    std::vector<TableRow> rows;
    for (const QStringList& list : lists)
        rows.push_back(TableRow::from_list(list));
    return rows;
}

} // namespace

TEST(IsNumber, AcceptsFloatLiteralsAfterRemovingCommas)
{
    // Surrounding white space is trimmed and commas are dropped wherever they stand, so "1,2,3" is
    // read as 123. An underscore needs a digit on both sides, and nan and inf count as numbers in
    // any case.
    for (const char* text : {"1,234.5", "1,2,3", " 42 ", "\t7\n", "1e5", "-.5", "+7", "5.", "1_000", "1e1_0", "NaN",
                             "inf", "-Infinity", "1E-3", "0", "007"}) {
        EXPECT_TRUE(_is_number(QString::fromUtf8(text))) << text;
    }
    // "," is empty once its comma is gone, and "1,2.3.4" becomes "12.3.4" with two points.
    // Hexadecimal, a unit or a percent sign after the digits, and an exponent without digits are
    // texts.
    for (const char* text :
         {"",      ",",     " ",  "12%", "0x1F", "1__0", "_1", "1_",     "1_.5",    "1._5", "1 0",
          "1.2.3", "12 kg", "e5", "1e",  "1e+",  ".",    "+",  "nan(1)", "infinit", "$5",   "1,2.3.4"}) {
        EXPECT_FALSE(_is_number(QString::fromUtf8(text))) << text;
    }
}

TEST(ParseFloat, GivesTheValueIncludingOutOfRangeOnes)
{
    // An underscore between digits is skipped by the parser itself. Commas are not tried here:
    // callers such as plain_item in the view tests remove them first.
    EXPECT_EQ(parse_float(u"1_000.5"), 1000.5);
    EXPECT_EQ(parse_float(u"-2.5e-3"), -0.0025);
    // A value beyond the range of double is still a number: it becomes infinity with its sign,
    // while a value too small becomes 0.0.
    EXPECT_EQ(parse_float(u"1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_float(u"-1e400"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_float(u"1e-400"), 0.0);
    // The exponent alone exceeds a 64-bit integer here, so it must not wrap while being read. With
    // a mantissa of zero the result stays zero, whatever the exponent says.
    EXPECT_EQ(parse_float(u"1e99999999999999999999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_float(u"0e99999999999999999999"), 0.0);
    EXPECT_EQ(parse_float(QString("1") + QString(400, u'0')), std::numeric_limits<double>::infinity());
    // NaN is unequal even to itself, so isnan is asked instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*parse_float(u"-nan")));
}

TEST(SplitHeader, TakesTheFirstRowWhenItHoldsText)
{
    struct Case {
        const char* name;
        std::vector<QStringList> rows;
        std::optional<QStringList> header;
        std::size_t data_rows;
    };
    // The first row becomes the header when another row follows it and at least one of its cells
    // is neither blank nor a number. So {"1", "x"} is a header because of "x", while {"nan",
    // "INF"} is data.
    const std::vector<Case> cases = {
        {"text header", {{"name", "age"}, {"a", "1"}}, QStringList{"name", "age"}, 1},
        {"single row never a header", {{"name", "age"}}, std::nullopt, 1},
        {"numbers only", {{"1", "2,000"}, {"a", "b"}}, std::nullopt, 2},
        {"blanks only", {{" ", ""}, {"a", "b"}}, std::nullopt, 2},
        {"nan and inf are numbers", {{"nan", "INF"}, {"a", "b"}}, std::nullopt, 2},
        {"one text cell is enough", {{"1", "x"}, {"2", "3"}}, QStringList{"1", "x"}, 1},
        {"header cells are trimmed", {{" id ", " name\t"}, {" 1 ", " a "}}, QStringList{"id", "name"}, 1},
        {"no rows", {}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const HeaderSplit split = _split_header(rows_of(c.rows));
        // Ends the test on a mismatch, so the header is not dereferenced below when it is empty.
        ASSERT_EQ(split.header.has_value(), c.header.has_value()) << c.name;
        if (c.header) {
            EXPECT_EQ(split.header->to_list(), *c.header) << c.name;
        }
        EXPECT_EQ(split.data_rows.size(), c.data_rows) << c.name;
    }
    // Data cells keep their spaces.
    const HeaderSplit split = _split_header(rows_of({{" id "}, {" 1 "}}));
    EXPECT_EQ(split.data_rows[0].to_list(), QStringList{" 1 "});
}

TEST(FloatRepr, WritesTheShortestRoundTripText)
{
    struct Case {
        double value;
        const char* text;
    };
    // Values from 0.0001 up to but not including 1e16 are written without an exponent, whole ones
    // with ".0": 1e15 gives "1000000000000000.0" and 1e16 gives "1e+16". Exponents have a sign and
    // at least two digits, as in "-1.5e-07".
    const std::vector<Case> cases = {
        {3.0, "3.0"},
        {2.5, "2.5"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {-1.5e-7, "-1.5e-07"},
        {1e100, "1e+100"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
        {45306.25, "45306.25"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(float_repr(c.value), c.text) << c.text;
}

TEST(IntegerText, NormalisesIntegerLiterals)
{
    EXPECT_EQ(integer_text(u"+7"), "7");
    // Leading zeros and a plus sign go, and a zero loses its minus sign.
    EXPECT_EQ(integer_text(u"007"), "7");
    EXPECT_EQ(integer_text(u"-0"), "0");
    EXPECT_EQ(integer_text(u" -12 "), "-12");
    EXPECT_EQ(integer_text(u"1_000"), "1000");
    // Thirty digits do not fit a 64-bit integer, so the text has to be normalised without passing
    // through one.
    EXPECT_EQ(integer_text(u"123456789012345678901234567890"), "123456789012345678901234567890");
    for (const char16_t* bad : {u"", u"1.0", u"1e3", u"nan", u"1__0", u"--1", u"0x10"})
        EXPECT_FALSE(integer_text(bad).has_value()) << QString::fromUtf16(bad).toStdString();
}

TEST(NumberFormats, TellDatesAndDurations)
{
    // 45 and 47 are dates while 46 between them is a duration, so a plain range test from 45 to 47
    // would be wrong.
    for (int id : {14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 47})
        EXPECT_EQ(builtin_number_kind(id), NumberKind::DateTime) << id;
    EXPECT_EQ(builtin_number_kind(46), NumberKind::Duration);
    // 13, 23, 44 and 48 stand right beside the date ids and check the edges of both groups.
    for (int id : {0, 1, 2, 10, 13, 23, 44, 48, 49, 164})
        EXPECT_EQ(builtin_number_kind(id), NumberKind::Number) << id;

    struct Case {
        const char* code;
        NumberKind kind;
    };
    // Date letters count only where they are part of the pattern: not in quotes, not after a
    // backslash or an underscore, and not in a section after the first semicolon. Brackets such as
    // [Red] are passed over, but [h] and [mm] make a duration.
    const std::vector<Case> cases = {
        {"yyyy-mm-dd", NumberKind::DateTime},  {"d/m/yy h:mm", NumberKind::DateTime},
        {"HH:MM:SS", NumberKind::DateTime},    {"[$-409]mmmm d, yyyy", NumberKind::DateTime},
        {"General", NumberKind::Number},       {"0.00", NumberKind::Number},
        {"\"days\" 0", NumberKind::Number},    {"0\\d", NumberKind::Number},
        {"[Red]0.0", NumberKind::Number},      {"0_m", NumberKind::Number},
        {"0.0;[Red]yyyy", NumberKind::Number}, {"[h]:mm:ss", NumberKind::Duration},
        {"[mm]:ss", NumberKind::Duration},     {"#,##0", NumberKind::Number},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_code_kind(QString::fromUtf8(c.code)), c.kind) << c.code;
}

TEST(SerialText, WritesDatesTimesAndDurations)
{
    struct Case {
        double serial;
        bool date1904;
        NumberKind kind;
        std::optional<QString> text;
    };
    // Serials count days from 1899-12-30, but those from 1 to 59 come out one day later: 59 is 28
    // February 1900 and 61 is 1 March. With date1904 the count starts at 1904-01-01, so 43844 and
    // 45306 name the same day, 1462 apart. A serial from 0 to below 1 is a time alone, yet
    // 0.99999999999 rounds up to a whole day and gives a date. The negative duration -0.25 is
    // written as -1 day plus 18 hours.
    const std::vector<Case> cases = {
        {45306, false, NumberKind::DateTime, "2024-01-15 00:00:00"},
        {45306.5, false, NumberKind::DateTime, "2024-01-15 12:00:00"},
        {45306.0000057870, false, NumberKind::DateTime, "2024-01-15 00:00:00.500000"},
        {0.75, false, NumberKind::DateTime, "18:00:00"},
        {0, false, NumberKind::DateTime, "00:00:00"},
        {1, false, NumberKind::DateTime, "1900-01-01 00:00:00"},
        {59, false, NumberKind::DateTime, "1900-02-28 00:00:00"},
        {61, false, NumberKind::DateTime, "1900-03-01 00:00:00"},
        {0.99999999999, false, NumberKind::DateTime, "1900-01-01 00:00:00"},
        {43844, true, NumberKind::DateTime, "2024-01-15 00:00:00"},
        {1.5, true, NumberKind::DateTime, "1904-01-02 12:00:00"},
        {-1, false, NumberKind::DateTime, "1899-12-29 00:00:00"},
        {2958465, false, NumberKind::DateTime, "9999-12-31 00:00:00"},
        {2958466, false, NumberKind::DateTime, std::nullopt},
        {-700000, false, NumberKind::DateTime, std::nullopt},
        {1e300, false, NumberKind::DateTime, std::nullopt},
        {std::nan(""), false, NumberKind::DateTime, std::nullopt},
        {1.5, false, NumberKind::Duration, "1 day, 12:00:00"},
        {2.25, false, NumberKind::Duration, "2 days, 6:00:00"},
        {0.5, false, NumberKind::Duration, "12:00:00"},
        {-0.25, false, NumberKind::Duration, "-1 day, 18:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serial_text(c.serial, c.date1904, c.kind), c.text) << c.serial;
}

TEST(IsoDateText, ReadsDateCells)
{
    // A date without a time gets midnight, and a time without a date stays alone. The Z is dropped
    // without a shift, and a fraction is filled up to six digits.
    EXPECT_EQ(iso_date_text(u"2024-01-15T10:20:30"), "2024-01-15 10:20:30");
    EXPECT_EQ(iso_date_text(u"2024-01-15T10:20:30.5Z"), "2024-01-15 10:20:30.500000");
    EXPECT_EQ(iso_date_text(u"2024-01-15"), "2024-01-15 00:00:00");
    EXPECT_EQ(iso_date_text(u"10:20:30"), "10:20:30");
    for (const char16_t* bad : {u"", u"2024-13-01", u"yesterday", u"25:00:00"})
        EXPECT_FALSE(iso_date_text(bad).has_value()) << QString::fromUtf16(bad).toStdString();
}

TEST(UnescapeWorkbookText, ReplacesEscapes)
{
    // An escape is _x, four hexadecimal digits and _. "_x00_" has too few digits and "_xZZZZ_" has
    // none, so both stay as they are.
    EXPECT_EQ(unescape_workbook_text("a_x000D_b_x0041_"), "a\rbA");
    EXPECT_EQ(unescape_workbook_text("_x00_ _xZZZZ_"), "_x00_ _xZZZZ_");
}
