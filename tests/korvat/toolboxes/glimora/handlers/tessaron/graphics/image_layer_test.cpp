// The image layer and the histogram bound to it: one level pair, changes reported synchronously.
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/image_layer.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/level_histogram.h>

#include <QGraphicsSceneMouseEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvat::toolboxes::glimora::handlers::tessaron::graphics;

namespace {

Pixels ramp(std::int64_t rows, std::int64_t cols, double first, double step)
{
    std::vector<float> values;
    for (std::int64_t i = 0; i < rows * cols; ++i) {
        values.push_back(static_cast<float>(first + step * static_cast<double>(i)));
    }
    return Pixels::from_vector<float>(rows, cols, 1, std::make_shared<const std::vector<float>>(std::move(values)));
}

struct LayerAndHistogram : ::testing::Test {
    ImageLayer layer;
    LevelHistogram hist{&layer};
    std::vector<std::string> events;
    std::vector<Levels> seen;

    void SetUp() override
    {
        QObject::connect(&layer, &ImageLayer::image_changed, [this] { events.push_back("image"); });
        QObject::connect(&hist, &LevelHistogram::levels_changed, [this] {
            events.push_back("levels");
            seen.push_back(hist.get_levels());
        });
    }
};

TEST_F(LayerAndHistogram, AutomaticLevelsAreTheFiniteRangeAndReachTheHistogramAtOnce)
{
    layer.set_image(ramp(2, 3, 10.0, 2.0));
    EXPECT_EQ(layer.levels(), (Levels{10.0, 20.0}));
    EXPECT_EQ(events, (std::vector<std::string>{"image", "levels"}));
    EXPECT_EQ(seen, (std::vector<Levels>{{10.0, 20.0}}));
    EXPECT_EQ(hist.data_range(), (Levels{10.0, 20.0}));
    EXPECT_EQ(layer.image_rect(), QRectF(0, 0, 3, 2));
    EXPECT_EQ(qGray(layer.image().pixel(0, 0)), 0);
    EXPECT_EQ(qGray(layer.image().pixel(2, 1)), 255);
}

TEST_F(LayerAndHistogram, FixedLevelsAndLevelsSetFromCodeAreAdoptedAndReported)
{
    layer.set_image(ramp(1, 4, 0.0, 1.0), 1.0, 2.0);
    EXPECT_EQ(hist.get_levels(), (Levels{1.0, 2.0}));
    hist.set_levels(0.0, 3.0);
    EXPECT_EQ(layer.levels(), (Levels{0.0, 3.0}));
    EXPECT_EQ(qGray(layer.image().pixel(3, 0)), 255);
    EXPECT_EQ(qGray(layer.image().pixel(1, 0)), 85);
    EXPECT_EQ(seen, (std::vector<Levels>{{1.0, 2.0}, {0.0, 3.0}}));
}

TEST_F(LayerAndHistogram, APictureWithoutFiniteValuesHasNoLevelsAndDrawsBlack)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    layer.set_image(
        Pixels::from_vector<float>(1, 2, 1, std::make_shared<const std::vector<float>>(std::vector<float>{nan, nan})));
    EXPECT_EQ(layer.levels(), std::nullopt);
    EXPECT_EQ(hist.get_levels(), (Levels{0.0, 1.0}));
    EXPECT_EQ(layer.image().size(), QSize(2, 1));
    EXPECT_EQ(qGray(layer.image().pixel(1, 0)), 0);
}

TEST_F(LayerAndHistogram, AFlatPictureHasNoAutomaticLevelsAndDrawsBlack)
{
    layer.set_image(Pixels::from_vector<std::int16_t>(
        2, 2, 1,
        std::make_shared<const std::vector<std::int16_t>>(std::vector<std::int16_t>{-1024, -1024, -1024, -1024})));
    EXPECT_EQ(layer.levels(), std::nullopt);
    EXPECT_EQ(hist.data_range(), (Levels{-1024.0, -1024.0}));
    EXPECT_EQ(qGray(layer.image().pixel(1, 1)), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"image", "levels"}));
}

TEST_F(LayerAndHistogram, LevelsCanBeSetWithoutAPicture)
{
    hist.set_levels(39.5, 40.5);
    EXPECT_EQ(layer.levels(), (Levels{39.5, 40.5}));
    EXPECT_FALSE(layer.has_image());
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LayerAndHistogram, TheLevelAxisSpansValuesTooFarApartForTheirDifference)
{
    hist.resize(110, 212); // a 200-pixel plot from y 6 to y 206
    layer.set_image(Pixels::from_vector<double>(
        1, 2, 1, std::make_shared<const std::vector<double>>(std::vector<double>{-1e308, 1e308})));
    EXPECT_DOUBLE_EQ(hist.y_of(0.0), 106.0);
    EXPECT_DOUBLE_EQ(hist.y_of(1e308), 6.0);
    EXPECT_DOUBLE_EQ(hist.value_at(106.0), 0.0);
    EXPECT_DOUBLE_EQ(hist.value_at(56.0), 5e307);
}

// The drag handlers are called directly (their member pointers name the protected handlers): the plot geometry, not the scene's event routing, is under test.
struct DragAccess : LevelHistogram {
    using LevelHistogram::mouseMoveEvent;
    using LevelHistogram::mousePressEvent;
    using LevelHistogram::mouseReleaseEvent;
};

TEST_F(LayerAndHistogram, DraggingTheLevelRegionReportsEveryMove)
{
    hist.resize(110, 212); // a 200-pixel plot between 6-pixel margins
    layer.set_image(ramp(1, 101, 0.0, 1.0)); // levels (0, 100): two pixels per unit
    const auto mouse = [&](void (LevelHistogram::*handler)(QGraphicsSceneMouseEvent*), QEvent::Type type, double y) {
        QGraphicsSceneMouseEvent event(type);
        event.setButton(Qt::LeftButton);
        event.setButtons(Qt::LeftButton);
        event.setPos(QPointF(50, y));
        event.setAccepted(false);
        (hist.*handler)(&event);
        return event.isAccepted();
    };
    const double middle = hist.y_of(50.0);

    seen.clear();
    ASSERT_TRUE(mouse(&DragAccess::mousePressEvent, QEvent::GraphicsSceneMousePress, middle));
    mouse(&DragAccess::mouseMoveEvent, QEvent::GraphicsSceneMouseMove, middle - 20);
    mouse(&DragAccess::mouseMoveEvent, QEvent::GraphicsSceneMouseMove, middle - 40);
    mouse(&DragAccess::mouseReleaseEvent, QEvent::GraphicsSceneMouseRelease, middle - 40);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NEAR(seen[0].first, 10.0, 1e-9);
    EXPECT_NEAR(seen[0].second, 110.0, 1e-9);
    EXPECT_NEAR(seen[1].first, 20.0, 1e-9);
    EXPECT_NEAR(seen[1].second, 120.0, 1e-9);

    // The upper edge moves the high level alone; a press outside the region is left to others.
    seen.clear();
    ASSERT_TRUE(mouse(&DragAccess::mousePressEvent, QEvent::GraphicsSceneMousePress, hist.y_of(120.0) + 1));
    mouse(&DragAccess::mouseMoveEvent, QEvent::GraphicsSceneMouseMove, hist.y_of(120.0) + 11);
    mouse(&DragAccess::mouseReleaseEvent, QEvent::GraphicsSceneMouseRelease, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_DOUBLE_EQ(seen[0].first, 20.0);
    EXPECT_LT(seen[0].second, 120.0);
    EXPECT_FALSE(mouse(&DragAccess::mousePressEvent, QEvent::GraphicsSceneMousePress, hist.y_of(5.0)));
}

/// A rows × cols picture of one byte everywhere, over a single byte of memory (zero strides).
Pixels one_value(std::int64_t rows, std::int64_t cols, std::uint8_t value)
{
    auto storage = std::make_shared<const std::vector<std::uint8_t>>(1, value);
    Pixels p = Pixels::from_vector<std::uint8_t>(1, 1, 1, storage);
    p.rows = rows;
    p.cols = cols;
    p.row_stride = 0;
    p.col_stride = 0;
    return p;
}

TEST(ImageLayer, AHugePictureIsDrawnFromABoundedImage)
{
    ImageLayer layer;
    // 100,000 × 30,000: three billion values, which a full-size image would hold byte for byte.
    layer.set_image(one_value(100000, 30000, 200), 0.0, 255.0);
    EXPECT_EQ(layer.image_rect(), QRectF(0, 0, 30000, 100000)); // still covers the whole picture
    EXPECT_EQ(layer.image().size(), QSize(3750, 4000)); // every 8th column and every 25th row
    EXPECT_EQ(qGray(layer.image().pixel(3749, 3999)), 200);
    layer.set_levels(0.0, 400.0); // a level drag re-maps only what is drawn
    EXPECT_EQ(layer.image().size(), QSize(3750, 4000));
    EXPECT_EQ(qGray(layer.image().pixel(0, 0)), 127);

    // A picture with no finite value is drawn black, at the bounded size too.
    std::vector<float> nan(20000 * 5, std::numeric_limits<float>::quiet_NaN());
    layer.set_image(Pixels::from_vector<float>(20000, 5, 1, std::make_shared<const std::vector<float>>(nan)));
    EXPECT_EQ(layer.levels(), std::nullopt);
    EXPECT_EQ(layer.image().size(), QSize(5, 4000));
    EXPECT_EQ(qGray(layer.image().pixel(4, 3999)), 0);
}

TEST(ImageLayer, ABoundedImageShowsEveryNthRowOfThePicture)
{
    // One column of 8,193 rows whose value is the row number: drawn from every third row.
    std::vector<std::uint16_t> rows(8193);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        rows[r] = static_cast<std::uint16_t>(r);
    }
    const Pixels pixels =
        Pixels::from_vector<std::uint16_t>(8193, 1, 1, std::make_shared<const std::vector<std::uint16_t>>(rows));
    ImageLayer layer;
    layer.set_image(pixels, 0.0, 8192.0);
    ASSERT_EQ(layer.image().size(), QSize(1, 2731));
    for (const int k : {0, 1, 1000, 2730}) {
        const std::vector<std::uint16_t> one{static_cast<std::uint16_t>(3 * k)};
        const QImage expected = map_to_image(
            Pixels::from_vector<std::uint16_t>(1, 1, 1, std::make_shared<const std::vector<std::uint16_t>>(one)),
            {0.0, 8192.0});
        EXPECT_EQ(layer.image().pixel(0, k), expected.pixel(0, 0)) << k;
    }
    // Up to the bound nothing is left out.
    layer.set_image(one_value(4096, 2, 9), 0.0, 255.0);
    EXPECT_EQ(layer.image().size(), QSize(2, 4096));
    layer.set_image(one_value(2, 4096, 9), 0.0, 255.0);
    EXPECT_EQ(layer.image().size(), QSize(4096, 2));
    layer.set_image(one_value(2, 4097, 9), 0.0, 255.0);
    EXPECT_EQ(layer.image().size(), QSize(2049, 2));
}

} // namespace
