// The environment every suite runs in: the shared main's offscreen application, with real fonts.
#include <QApplication>
#include <QFontMetrics>
#include <gtest/gtest.h>

// Fonts matter: elision and gutter widths are measured with real font metrics.
TEST(TestEnvironment, OffscreenApplicationHasFonts)
{
    ASSERT_NE(qApp, nullptr);
    QFontMetrics fm(QApplication::font());
    EXPECT_GT(fm.horizontalAdvance(QStringLiteral("MMMM")), 0);
    EXPECT_GT(fm.height(), 0);
}
