// Painted toolbar glyphs and the toolbox icon.
#include "glimora_fixture.h"
#include "recording_paint_device.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QToolBar>

#include <cmath>

using namespace korvat::toolboxes::glimora;
using namespace korvat::test;

namespace {

// Glyphs and icons are checked in two ways. Geometry tests run a drawing function on a recording
// device and compare the strokes it issued, in order, with expected coordinates; image tests
// render an icon and look at the colour and transparency of its pixels. Two things outlive a
// single test: the application palette, which is saved and put back, and the cached toolbox icon,
// whose state on entry is not assumed.
constexpr double tolerance = 1e-3;

template <typename Draw>
std::vector<Stroke> record(Draw&& draw, int side = ICON_SIZE)
{
    RecordingPaintDevice device(side);
    QPainter painter(&device);
    draw(painter);
    // The painting is ended before the strokes are read, so the recording is complete.
    painter.end();
    return device.strokes();
}

// Compares each axis by itself and strictly, so a difference equal to eps already fails.
bool near(const QPointF& a, const QPointF& b, double eps = tolerance)
{
    return std::abs(a.x() - b.x()) < eps && std::abs(a.y() - b.y()) < eps;
}

// Two opposite corners fix both the position and the size.
bool near(const QRectF& a, const QRectF& b, double eps = tolerance)
{
    return near(a.topLeft(), b.topLeft(), eps) && near(a.bottomRight(), b.bottomRight(), eps);
}

::testing::AssertionResult is_line(const Stroke& s, QPointF from, QPointF to, double eps = tolerance)
{
    // The direction counts too: a line drawn from its end to its start fails below.
    if (s.kind != Stroke::Line)
        return ::testing::AssertionFailure() << "not a line";
    if (!near(s.line.p1(), from, eps) || !near(s.line.p2(), to, eps))
        return ::testing::AssertionFailure()
            << "line (" << s.line.x1() << "," << s.line.y1() << ")-(" << s.line.x2() << "," << s.line.y2() << ")";
    return ::testing::AssertionSuccess();
}

// The three strokes of an arrow: shaft, then the two head strokes.
void expect_arrow(const std::vector<Stroke>& s, size_t at, QPointF from, QPointF to)
{
    // A failed ASSERT leaves only this helper, not the calling test, but it does keep the indexing
    // below in range.
    ASSERT_GE(s.size(), at + 3);
    EXPECT_TRUE(is_line(s[at], from, to));
    const double heading = std::atan2(to.y() - from.y(), to.x() - from.x());
    for (int i = 0; i < 2; ++i) {
        // The head strokes are 3 long and turned 150 degrees either way from the heading, so they
        // point back along the shaft. For a shaft from (10.5, 5.8) down to (10.5, 8.8) the heading
        // is 90 degrees; 240 degrees then gives the end (9.0, 6.202) and -60 degrees gives (12.0,
        // 6.202).
        const double a = heading + (i == 0 ? 1 : -1) * 150.0 * M_PI / 180.0;
        EXPECT_TRUE(is_line(s[at + 1 + i], to, to + QPointF(3.0 * std::cos(a), 3.0 * std::sin(a))));
    }
}

QImage image_of(const QIcon& icon, QIcon::Mode mode = QIcon::Normal)
{
    // One fixed pixel format lets the tests read colours and alpha the same way for every icon.
    return icon.pixmap(QSize(ICON_SIZE, ICON_SIZE), mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The colour of the most opaque pixel: a point well inside a stroke.
QColor stroke_colour(const QImage& image)
{
    // Starts at alpha 0, so a fully transparent image returns transparent. Among equally opaque
    // pixels the first one found stays.
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
    return best;
}

// Leaves a little room for rounding in each channel and ignores alpha.
void expect_colour_near(const QColor& actual, const QColor& expected)
{
    EXPECT_NEAR(actual.red(), expected.red(), 3);
    EXPECT_NEAR(actual.green(), expected.green(), 3);
    EXPECT_NEAR(actual.blue(), expected.blue(), 3);
}

} // namespace

TEST(GlimoraGlyphs, TheZoomGlyphDrawsAVerticalBarOnlyForAPlus)
{
    const auto plus = record([](QPainter& p) { TestGlimora::_draw_zoom(p, "+"); });
    // Circle, handle, vertical bar and horizontal bar, in that order. The assertion also guards
    // the indexing below.
    ASSERT_EQ(plus.size(), 4u);
    EXPECT_EQ(plus[0].kind, Stroke::Ellipse);
    EXPECT_TRUE(near(plus[0].rect, QRectF(2.5, 2.5, 13.0, 13.0)));
    EXPECT_TRUE(is_line(plus[1], {13.4, 13.4}, {17.8, 17.8}));
    EXPECT_TRUE(is_line(plus[2], {9.0, 5.8}, {9.0, 12.2}));
    EXPECT_TRUE(is_line(plus[3], {5.8, 9.0}, {12.2, 9.0}));

    // Only the exact text "+" adds the vertical bar; a leading space or a longer word does not.
    // The horizontal bar then moves from index 3 to index 2.
    for (const char* glyph : {"-", " +", "", "plus"}) {
        const auto strokes = record([glyph](QPainter& p) { TestGlimora::_draw_zoom(p, glyph); });
        ASSERT_EQ(strokes.size(), 3u) << glyph;
        EXPECT_TRUE(is_line(strokes[2], {5.8, 9.0}, {12.2, 9.0})) << glyph;
    }
}

TEST(GlimoraGlyphs, TransformGlyphsMirrorOrCrossInsideASquare)
{
    const auto flip_v = record([](QPainter& p) { TestGlimora::_draw_transform(p, "flip_v"); });
    // The square, the mirror axis and two arrows of three strokes each, which is why the arrows
    // start at indexes 2 and 5.
    ASSERT_EQ(flip_v.size(), 8u);
    EXPECT_EQ(flip_v[0].kind, Stroke::Rect);
    EXPECT_TRUE(near(flip_v[0].rect, QRectF(4.0, 4.0, 13.0, 13.0)));
    EXPECT_TRUE(is_line(flip_v[1], {4.5, 10.5}, {16.5, 10.5}));
    expect_arrow(flip_v, 2, {10.5, 5.8}, {10.5, 8.8});
    // The second arrow runs upwards, so both point at the axis at 10.5 and stop 1.7 short of it:
    // at 8.8 and at 12.2.
    expect_arrow(flip_v, 5, {10.5, 15.2}, {10.5, 12.2});

    const auto flip_h = record([](QPainter& p) { TestGlimora::_draw_transform(p, "flip_h"); });
    ASSERT_EQ(flip_h.size(), 8u);
    EXPECT_TRUE(near(flip_h[0].rect, QRectF(4.0, 4.0, 13.0, 13.0)));
    EXPECT_TRUE(is_line(flip_h[1], {10.5, 4.5}, {10.5, 16.5}));
    expect_arrow(flip_h, 2, {5.8, 10.5}, {8.8, 10.5});
    expect_arrow(flip_h, 5, {15.2, 10.5}, {12.2, 10.5});

    // Any of these gets the crossed arrows: the comparison respects case, and the empty text has
    // no special treatment.
    for (const char* kind : {"transpose", "FLIP_V", ""}) {
        const auto strokes = record([kind](QPainter& p) { TestGlimora::_draw_transform(p, kind); });
        // There is no axis here: one square and two arrows make seven strokes.
        ASSERT_EQ(strokes.size(), 7u) << kind;
        EXPECT_TRUE(near(strokes[0].rect, QRectF(4.5, 4.5, 12.0, 12.0))) << kind;
        expect_arrow(strokes, 1, {6.5, 6.5}, {14.5, 14.5});
        // The two diagonals cross in the middle of the square, at (10.5, 10.5).
        expect_arrow(strokes, 4, {14.5, 6.5}, {6.5, 14.5});
    }
}

TEST(GlimoraGlyphs, ArrowHeadsOpenThirtyDegreesEitherSideOfTheReversedShaft)
{
    const auto down = record([](QPainter& p) { _arrow_segment(p, 10.5, 5.8, 10.5, 8.8); });
    ASSERT_EQ(down.size(), 3u);
    EXPECT_TRUE(is_line(down[1], {10.5, 8.8}, {9.0, 6.20192}));
    EXPECT_TRUE(is_line(down[2], {10.5, 8.8}, {12.0, 6.20192}));

    // A zero-length arrow takes heading 0.
    const auto point = record([](QPainter& p) { _arrow_segment(p, 5.0, 5.0, 5.0, 5.0); });
    ASSERT_EQ(point.size(), 3u);
    // With heading 0 the head strokes lie at plus and minus 150 degrees: 3 times the cosine is
    // -2.59808, and 3 times the sine is 1.5 up or down from 5.0.
    EXPECT_TRUE(is_line(point[1], {5.0, 5.0}, {5.0 - 2.59808, 6.5}));
    EXPECT_TRUE(is_line(point[2], {5.0, 5.0}, {5.0 - 2.59808, 3.5}));
}

TEST(GlimoraGlyphs, TheResetGlyphIsAnOpenCircleClosedByAnArrow)
{
    const auto strokes = record([](QPainter& p) { TestGlimora::_draw_reset(p); });
    // The arc is drawn as 28 short lines, and the closing arrow adds three strokes.
    ASSERT_EQ(strokes.size(), 28u + 3u);
    // The arc has radius 6.2 around (10.5, 10.5). At 120 degrees that is 10.5 - 3.1 = 7.4 across
    // and 10.5 + 5.369 = 15.869 down, since y grows downwards.
    const QPointF first(10.5 + 6.2 * std::cos(120 * M_PI / 180), 10.5 + 6.2 * std::sin(120 * M_PI / 180));
    EXPECT_TRUE(near(strokes[0].line.p1(), first));
    EXPECT_TRUE(near(first, {7.4, 15.869}, 1e-3));
    // Each line must begin where the previous one ended, or the arc would have gaps.
    for (size_t i = 1; i < 28; ++i)
        EXPECT_TRUE(near(strokes[i].line.p1(), strokes[i - 1].line.p2()));
    const QPointF last = strokes[27].line.p2();
    // The leftmost point of the circle: 10.5 - 6.2 = 4.3.
    EXPECT_TRUE(near(last, {4.3, 10.5}));
    EXPECT_TRUE(is_line(strokes[28], last, first));
    // The expected points are rounded to two decimals, hence the wider tolerance.
    EXPECT_TRUE(is_line(strokes[29], first, {4.80, 14.37}, 5e-3));
    EXPECT_TRUE(is_line(strokes[30], first, {7.40, 12.87}, 5e-3));
}

TEST(GlimoraGlyphs, FolderAndRotateGlyphsAreClosedOutlines)
{
    const auto folder = record([](QPainter& p) { TestGlimora::_draw_folder(p); });
    ASSERT_EQ(folder.size(), 1u);
    EXPECT_EQ(folder[0].kind, Stroke::Polygon);
    // The corners are compared in drawing order, so the same outline begun at another corner would
    // fail.
    EXPECT_EQ(folder[0].polygon,
              QPolygonF({{3.0, 6.5}, {8.0, 6.5}, {10.0, 9.0}, {17.5, 9.0}, {15.5, 16.5}, {3.0, 16.5}}));

    const auto rotate = record([](QPainter& p) { TestGlimora::_draw_rotate(p); });
    ASSERT_EQ(rotate.size(), 1u);
    EXPECT_EQ(rotate[0].polygon, QPolygonF({{10.5, 3.5}, {17.0, 10.5}, {10.5, 17.5}, {4.0, 10.5}}));
}

TEST(GlimoraGlyphs, APaintedIconHoldsANormalAndADisabledPixmapPaintedWithOnePen)
{
    int runs = 0;
    const QIcon icon = _painted_icon(
        [&](QPainter& p) {
            ++runs;
            // Every icon is drawn with the same set-up.
            EXPECT_EQ(p.pen().widthF(), 1.6);
            EXPECT_EQ(p.pen().capStyle(), Qt::RoundCap);
            EXPECT_EQ(p.pen().style(), Qt::SolidLine);
            EXPECT_EQ(p.brush().style(), Qt::NoBrush);
            EXPECT_TRUE(p.testRenderHint(QPainter::Antialiasing));
            TestGlimora::_draw_rotate(p);
        },
        QColor(Qt::red), QColor(Qt::blue));
    // The drawing function runs once for each of the two pixmaps.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(icon.availableSizes(QIcon::Normal), QList<QSize>{QSize(21, 21)});
    EXPECT_EQ(icon.availableSizes(QIcon::Disabled), QList<QSize>{QSize(21, 21)});

    const QImage normal = image_of(icon, QIcon::Normal);
    const QImage disabled = image_of(icon, QIcon::Disabled);
    // Besides the corners, the centre must be clear as well: the rotate glyph is an outline, and
    // with no brush set nothing fills it.
    for (const QPoint corner : {QPoint(0, 0), QPoint(20, 0), QPoint(0, 20), QPoint(20, 20), QPoint(10, 10)}) {
        EXPECT_EQ(normal.pixelColor(corner).alpha(), 0);
        EXPECT_EQ(disabled.pixelColor(corner).alpha(), 0);
    }
    expect_colour_near(stroke_colour(normal), Qt::red);
    // Our own disabled pixmap, not a greyed copy of the normal one.
    expect_colour_near(stroke_colour(disabled), Qt::blue);
}

TEST(GlimoraGlyphs, ToolbarIconsFollowALightOrADarkPalette)
{
    // The palette belongs to the whole application, so it is put back at the end for the tests
    // that follow.
    const QPalette saved = QApplication::palette();
    struct Case {
        const char* name;
        QColor text;
        QColor disabled_text;
    };
    for (const Case& c : {Case{"light", QColor(20, 20, 20), QColor(150, 150, 150)},
                          Case{"dark", QColor(235, 235, 235), QColor(90, 90, 90)}}) {
        SCOPED_TRACE(c.name);
        QPalette palette = saved;
        palette.setColor(QPalette::Active, QPalette::Text, c.text);
        // Active and inactive get the same colour, so the result does not depend on whether a
        // window has the focus.
        palette.setColor(QPalette::Inactive, QPalette::Text, c.text);
        palette.setColor(QPalette::Disabled, QPalette::Text, c.disabled_text);
        QApplication::setPalette(palette);
        {
            // Built only after the palette is set, so that its icons are made under these colours.
            auto* window = new TestGlimora();
            for (QAction* action : window->_toolbar->actions()) {
                // Separators are actions as well, but they have no glyph to check.
                if (action->isSeparator())
                    continue;
                SCOPED_TRACE(qPrintable(action->text()));
                expect_colour_near(stroke_colour(image_of(action->icon(), QIcon::Normal)), c.text);
                expect_colour_near(stroke_colour(image_of(action->icon(), QIcon::Disabled)), c.disabled_text);
            }
            delete window;
        }
    }
    QApplication::setPalette(saved);
}

TEST(GlimoraToolboxIcon, OtherNamesGiveAnEmptyIconAndLeaveTheCacheAlone)
{
    // An earlier test may already have filled the cache, so the test compares with the state it
    // finds instead of expecting an empty one.
    const bool cached = _preview_icon_cached();
    for (const char* name : {"WindowIcon", "", "toolbox ", "icon"}) {
        EXPECT_TRUE(Glimora::getIcon(name).isNull()) << name;
        EXPECT_EQ(_preview_icon_cached(), cached) << name;
    }
}

TEST(GlimoraToolboxIcon, IsPaintedOnceInThreeSizes)
{
    const QIcon window_icon = Glimora::getIcon("windowIcon");
    EXPECT_TRUE(_preview_icon_cached());
    const QIcon toolbox_icon = Glimora::getIcon("toolbox");
    // Equal cache keys mean that both names hand out the same icon, not two that look alike.
    EXPECT_EQ(window_icon.cacheKey(), toolbox_icon.cacheKey());
    EXPECT_EQ(window_icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(24, 24), QSize(32, 32)}));

    // Outlines only: the document's inside and the lens's centre stay transparent.
    const QImage image = window_icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    // The points below are chosen for a 32 pixel image and would mean nothing at another size.
    ASSERT_EQ(image.size(), QSize(32, 32));
    // This point lies inside the document, between the text lines at 13.5 and 17.5.
    EXPECT_EQ(image.pixelColor(11, 15).alpha(), 0);
    // This one is close to the lens centre at (18.75, 20.75).
    EXPECT_EQ(image.pixelColor(18, 20).alpha(), 0);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(31, 31).alpha(), 0);
    expect_colour_near(stroke_colour(image), QColor("#5aa0e8"));
}

TEST(GlimoraToolboxIcon, ShapesScaleWithTheSideAndThePenKeepsAMinimumWidth)
{
    struct Case {
        int side;
        double pen;
    };
    // The pen is a twentieth of the side: 1.2 for 24 and 1.6 for 32. For 16 that would be 0.8, so
    // the minimum of 1.1 applies.
    for (const Case c : {Case{16, 1.1}, Case{24, 1.2}, Case{32, 1.6}}) {
        SCOPED_TRACE(c.side);
        // The shapes are laid out on a grid of 32. At side 16 the factor is 0.5, and the
        // document's rectangle becomes (1.5, 2, 8.5, 11).
        const double k = c.side / 32.0;
        const auto strokes = record([&](QPainter& p) { _draw_preview_icon(p, c.side); }, c.side);
        // Document outline, three text lines, lens and handle.
        ASSERT_EQ(strokes.size(), 6u);
        for (const Stroke& s : strokes) {
            EXPECT_NEAR(s.pen.widthF(), c.pen, 1e-9);
            EXPECT_EQ(s.pen.capStyle(), Qt::RoundCap);
            EXPECT_EQ(s.pen.color(), QColor("#5aa0e8"));
            EXPECT_EQ(s.brush.style(), Qt::NoBrush);
        }
        EXPECT_EQ(strokes[0].kind, Stroke::Path);
        EXPECT_TRUE(near(strokes[0].rect, QRectF(3 * k, 4 * k, 17 * k, 22 * k)));
        EXPECT_TRUE(is_line(strokes[1], {6 * k, 9.5 * k}, {16.5 * k, 9.5 * k}));
        EXPECT_TRUE(is_line(strokes[2], {6 * k, 13.5 * k}, {16.5 * k, 13.5 * k}));
        EXPECT_TRUE(is_line(strokes[3], {6 * k, 17.5 * k}, {13 * k, 17.5 * k}));
        EXPECT_EQ(strokes[4].kind, Stroke::Ellipse);
        EXPECT_TRUE(near(strokes[4].rect, QRectF(14 * k, 16 * k, 9.5 * k, 9.5 * k)));
        EXPECT_TRUE(is_line(strokes[5], {21.5 * k, 23.5 * k}, {27 * k, 29 * k}));
    }
}
