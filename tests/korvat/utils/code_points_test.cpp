/*
 * Checks that text is counted and cut in code points rather than UTF-16 units, so a cut keeps
 * surrogate pairs whole and a count of zero or less gives an empty string.
 */
#include <korvat/utils/code_points.h>

#include <gtest/gtest.h>

using korvat::utils::code_point_count;
using korvat::utils::left_code_points;

namespace {

TEST(CodePoints, CutsNeverSplitASurrogatePair)
{
    // The emoji takes two UTF-16 units, so 700 copies are 1400 units and 600 code points are 1200.
    const QString emoji = QString::fromUtf8("😀");
    QString text;
    for (int i = 0; i < 700; ++i)
        text += emoji;
    const QString cut = left_code_points(text, 600);
    EXPECT_EQ(code_point_count(cut), 600);
    EXPECT_EQ(cut.size(), 1200);
    EXPECT_EQ(left_code_points(QStringLiteral("ab") + emoji + QStringLiteral("c"), 3), QStringLiteral("ab") + emoji);
}

TEST(CodePoints, EdgeCounts)
{
    EXPECT_EQ(left_code_points(QStringLiteral("abc"), 0), QString());
    EXPECT_EQ(left_code_points(QStringLiteral("abc"), -1), QString());
    EXPECT_EQ(left_code_points(QStringLiteral("abc"), 10), QStringLiteral("abc"));
    // An unpaired surrogate counts as one code point and is kept as it is.
    const QString lone = QString(QChar(0xD800)) + QStringLiteral("x");
    EXPECT_EQ(code_point_count(lone), 2);
    EXPECT_EQ(left_code_points(lone, 1), QString(QChar(0xD800)));
}

} // namespace
