// The value helpers behind the nodes' rules for provider-shaped values: truth values, whole numbers,
// quoting and code points.
#include "support.h"

#include <korvat/langgraph/nodes/internal.h>

#include <QJsonArray>
#include <gtest/gtest.h>

#include <array>
#include <limits>

using namespace korvat::langgraph::detail;

// Text and containers are judged by their length and not by what they hold, so the text "0" and a
// list holding a zero are not empty, while the number 0 is. A negative number is not empty either.
TEST(ProviderValues, FalsyCoversAbsentNoValueEmptyZeroAndFalse)
{
    for (const QJsonValue& value :
         {QJsonValue(QJsonValue::Undefined), QJsonValue(), QJsonValue(false), QJsonValue(0), QJsonValue(0.0),
          QJsonValue(QString()), QJsonValue(QJsonArray()), QJsonValue(QJsonObject())})
        EXPECT_TRUE(is_empty_value(value)) << display_text(value).toStdString();
    for (const QJsonValue& value : {QJsonValue(true), QJsonValue(-1), QJsonValue(QStringLiteral("0")),
                                    QJsonValue(QJsonArray{0}), QJsonValue(QJsonObject{{"a", 0}})})
        EXPECT_FALSE(is_empty_value(value)) << display_text(value).toStdString();
}

TEST(ProviderValues, WholeNumberConversion)
{
    struct Case {
        const char* name;
        QJsonValue value;
        std::optional<std::int64_t> expected;
    };
    // The two kinds of overflow end at different limits. A huge number is clamped to the largest
    // double below 2^63; doubles of that size are 1024 apart, so this is 2^63 - 1024, or max() -
    // 1023. Digits in text saturate at the 64-bit limits themselves.
    const Case cases[] = {
        {"integer", 7, 7},
        {"negative", -3, -3},
        {"fraction truncates toward zero", 2.9, 2},
        {"negative fraction truncates toward zero", -2.9, -2},
        {"true", true, 1},
        {"text with blanks", QStringLiteral(" 12 "), 12},
        {"signed text", QStringLiteral("+5"), 5},
        {"fractional text", QStringLiteral("2.9"), std::nullopt},
        {"words", QStringLiteral("twelve"), std::nullopt},
        {"blank text", QStringLiteral("  "), std::nullopt},
        {"list", QJsonArray{1}, std::nullopt},
        {"no value", QJsonValue(), std::nullopt},
        {"huge number is clamped", 1e300, std::numeric_limits<std::int64_t>::max() - 1023},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {"infinity", std::numeric_limits<double>::infinity(), std::nullopt},
        {"negative infinity", -std::numeric_limits<double>::infinity(), std::nullopt},
        {"digits beyond 64 bits saturate", QStringLiteral(" 99999999999999999999 "),
         std::numeric_limits<std::int64_t>::max()},
        {"negative digits beyond 64 bits saturate", QStringLiteral("-99999999999999999999"),
         std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(whole_number(c.value), c.expected) << c.name;
}

TEST(ProviderValues, SaturatingAdd)
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Each row is a, b and the expected sum. Sums past a limit stay at that limit instead of
    // overflowing. Values of opposite sign cannot overflow, so max plus min is the exact -1.
    const std::array<std::int64_t, 3> cases[] = {
        {2, 3, 5}, {-2, -3, -5}, {max, 1, max}, {max, max, max}, {min, -1, min}, {max, min, -1},
    };
    for (const auto& [a, b, sum] : cases)
        EXPECT_EQ(saturating_add(a, b), sum) << a << " + " << b;
}

// A whole number prints without a fraction, a truth value with a capital letter, and a list as
// compact JSON.
TEST(ProviderValues, PrintedForms)
{
    EXPECT_EQ(display_text(5), "5");
    EXPECT_EQ(display_text(2.5), "2.5");
    EXPECT_EQ(display_text(true), "True");
    EXPECT_EQ(display_text(QJsonArray{1, "a"}), R"([1,"a"])");
}

// Single quotes are the default. Text with a single quote but no double one switches to double
// quotes; with both kinds it stays in single quotes and the inner single quote gets a backslash.
TEST(ProviderValues, ReprQuotesLikeTheToolLists)
{
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("read_file"), QStringLiteral("'read_file'")},
        {QStringLiteral("it's"), QStringLiteral("\"it's\"")},
        {QStringLiteral("both ' and \""), QStringLiteral("'both \\' and \"'")},
        {QStringLiteral("back\\slash"), QStringLiteral("'back\\\\slash'")},
        {QStringLiteral("tab\tnew\nret\r"), QStringLiteral("'tab\\tnew\\nret\\r'")},
        {QStringLiteral("bell\x07"), QStringLiteral("'bell\\x07'")},
        {QString::fromUtf8("nbsp\u00a0"), QStringLiteral("'nbsp\\xa0'")},
        {QString::fromUtf8("line\u2028sep"), QStringLiteral("'line\\u2028sep'")},
        {QString::fromUtf8("caf\u00e9 \U0001F600"), QString::fromUtf8("'caf\u00e9 \U0001F600'")},
        {QString(QChar(0xD800)), QStringLiteral("'\\ud800'")},
        {QString(), QStringLiteral("''")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quoted_name(c.text), c.expected) << c.text.toStdString();
}

TEST(TextHelpers, CodePointsCountSurrogatePairsOnce)
{
    const QString text = QString::fromUtf8("a\U0001F600b");
    // QString counts UTF-16 units and the emoji takes two, so the size is 4 for three code points.
    // Keeping the first two code points therefore keeps three units; cutting after two units would
    // split the pair.
    EXPECT_EQ(text.size(), 4);
    EXPECT_EQ(code_point_count(text), 3);
    EXPECT_EQ(left_code_points(text, 2), QString::fromUtf8("a\U0001F600"));
    EXPECT_EQ(left_code_points(text, 1), QStringLiteral("a"));
    // Asking for more code points than there are returns the whole text.
    EXPECT_EQ(left_code_points(text, 10), text);
}

TEST(FailureText, TraceNamesTheTypeAndMessage)
{
    const std::runtime_error failure("boom");
    // The expected type is the readable, qualified C++ name, and the trace puts it before the
    // message with a colon between.
    EXPECT_EQ(failure_type(failure), "std::runtime_error");
    EXPECT_EQ(failure_trace(failure), "std::runtime_error: boom");
}
