/*
 * Runs the same texts through two parsers of whole numbers and compares the results side by side.
 * Both take a sign and surrounding blanks, and give no value for empty text, a lone sign,
 * fractions or exponents. The written form also accepts single underscores between digits and
 * digits of other scripts. Numbers too large are clamped, not rejected: one parser to the 64-bit
 * range, the other to a limit given by the caller.
 */
#include <korvat/utils/whole_numbers.h>

#include <QString>

#include <gtest/gtest.h>

#include <limits>

using korvat::utils::ascii_whole_number;
using korvat::utils::written_whole_number;

namespace {

constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t HIGHEST = std::numeric_limits<std::int64_t>::max();

struct Case {
    const char* text;
    std::optional<std::int64_t> ascii; ///< ascii_whole_number
    std::optional<std::int64_t> written; ///< written_whole_number with a limit of 1000
};

} // namespace

TEST(WholeNumbers, TheTwoRuleSets)
{
    const Case cases[] = {
        {"42", 42, 42},
        {" -7\t", -7, -7},
        {"+5", 5, 5},
        {"", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"2.9", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"1_000", std::nullopt, 1000},
        {"1__0", std::nullopt, std::nullopt},
        {"_1", std::nullopt, std::nullopt},
        {"1_", std::nullopt, std::nullopt},
        {"\xd9\xa4\xd9\xa2", std::nullopt, 42}, // Arabic-Indic digits
        {"9223372036854775807", HIGHEST, 1000},
        {"-9223372036854775808", LOWEST, -1000},
        {"99999999999999999999", HIGHEST, 1000},
        {"-99999999999999999999", LOWEST, -1000},
        {"1001", 1001, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(ascii_whole_number(text), c.ascii);
        // The limit holds on both sides of zero: 1001 becomes 1000, and the lowest 64-bit number
        // becomes -1000.
        EXPECT_EQ(written_whole_number(text, 1000), c.written);
    }
}

TEST(WholeNumbers, AWrittenNumberNeverOverflowsWhateverTheLimit)
{
    // With the limit at the top of the type there is no room above it, so the clamp must act
    // before the value overflows.
    EXPECT_EQ(written_whole_number(QStringLiteral("99999999999999999999"), HIGHEST), HIGHEST);
    EXPECT_EQ(written_whole_number(QStringLiteral("9"), 5), 5);
    EXPECT_EQ(written_whole_number(QStringLiteral("12"), 0), 0);
}
