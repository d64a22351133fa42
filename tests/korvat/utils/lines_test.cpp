/*
 * Checks where split_lines breaks text: CR LF counts once, a boundary at the end adds no empty
 * last line, and U+001F is no boundary.
 */
#include <korvat/utils/lines.h>

#include <gtest/gtest.h>

using korvat::utils::split_lines;

TEST(Lines, SplitAtEveryLineBoundary)
{
    const QString text = QString::fromUtf8("a\nb\rc\r\nd\ve\ff\x1cg\x1dh\x1ei\u0085j\u2028k\u2029l\x1fm");
    EXPECT_EQ(split_lines(text), QStringList({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l\x1fm"}));
    EXPECT_EQ(split_lines(QStringLiteral("x\n\ny\n")), QStringList({"x", "", "y"}));
    EXPECT_EQ(split_lines(QStringLiteral("\r\n\r")), QStringList({"", ""})) << "CR LF is one boundary";
    EXPECT_TRUE(split_lines(QString()).isEmpty());
}
