// Picture mapping through levels, automatic levels and the bounded histogram.
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/pixels.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

using namespace korvat::toolboxes::glimora::handlers::tessaron::graphics;

namespace {

template <class T>
Pixels row_of(std::vector<T> values, std::int64_t channels = 1)
{
    // The column count is taken first, because the next line moves the vector away. The length
    // must be a multiple of channels: 8 values at 4 channels make 2 columns, and a remainder would
    // be dropped.
    const auto cols = static_cast<std::int64_t>(values.size()) / channels;
    return Pixels::from_vector<T>(1, cols, channels, std::make_shared<const std::vector<T>>(std::move(values)));
}

// Reads row 0 alone. A grey pixel has three equal channels, for which qGray returns the stored
// level itself.
std::vector<int> grey_row(const QImage& image)
{
    std::vector<int> out;
    for (int x = 0; x < image.width(); ++x) {
        out.push_back(qGray(image.pixel(x, 0)));
    }
    return out;
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

TEST(MapToImage, LevelsMapLowToBlackAndHighToWhiteForEveryType)
{
    // The width is 102, so 151 lies exactly halfway, while 50 and 250 lie outside and clamp to 0
    // and 255. The five values also fit a uint8_t, which lets one row serve the narrowest type.
    const Levels levels{100.0, 202.0};
    const std::vector<int> expected{0, 0, 128, 255, 255}; // 151 gives 127.5, which rounds to even
    EXPECT_EQ(grey_row(map_to_image(row_of<std::uint16_t>({50, 100, 151, 202, 250}), levels)), expected);
    EXPECT_EQ(grey_row(map_to_image(row_of<std::int16_t>({50, 100, 151, 202, 250}), levels)), expected);
    EXPECT_EQ(grey_row(map_to_image(row_of<std::uint8_t>({50, 100, 151, 202, 250}), levels)), expected);
    EXPECT_EQ(grey_row(map_to_image(row_of<float>({50, 100, 151, 202, 250}), levels)), expected);
    EXPECT_EQ(grey_row(map_to_image(row_of<std::int64_t>({50, 100, 151, 202, 250}), levels)), expected);
}

TEST(MapToImage, LookupTableAgreesWithDirectMappingOverTheWholeInt16Range)
{
    std::vector<std::int16_t> ints;
    std::vector<double> doubles;
    for (int v = -32768; v <= 32767; v += 7) {
        ints.push_back(static_cast<std::int16_t>(v));
        doubles.push_back(v);
    }
    const Levels levels{-1000.5, 3071.25};
    EXPECT_EQ(map_to_image(row_of(ints), levels), map_to_image(row_of(doubles), levels));
}

TEST(MapToImage, NanIsBlackAndFlatLevelsAreAStepAtLow)
{
    EXPECT_EQ(grey_row(map_to_image(row_of<double>({NaN, Inf, -Inf, 5.0}), {0.0, 10.0})),
              (std::vector<int>{0, 255, 0, 128}));
    // With equal levels there is no width to divide by: 6 is below 7 and black, 7 and 8 reach it
    // and are white.
    EXPECT_EQ(grey_row(map_to_image(row_of<double>({6.0, 7.0, 8.0, NaN}), {7.0, 7.0})),
              (std::vector<int>{0, 255, 255, 0}));
    // Reversed levels also act as a step, placed at the first of the pair: 7 is above 6 but below
    // 8, so it stays black.
    EXPECT_EQ(grey_row(map_to_image(row_of<double>({6.0, 7.0, 8.0}), {8.0, 6.0})), (std::vector<int>{0, 0, 255}));
}

TEST(MapToImage, LevelsAsFarApartAsTheDoublesAllowStayLinear)
{
    // The width of these pairs overflows a double, which once made every value between them black.
    const Levels huge{-1e308, 1e308};
    // A quarter of the way is 63.75 and gives 64, halfway is 127.5 and gives 128, three quarters
    // is 191.25 and gives 191.
    EXPECT_EQ(grey_row(map_to_image(row_of<double>({-1e308, -5e307, 0.0, 5e307, 1e308}), huge)),
              (std::vector<int>{0, 64, 128, 191, 255}));
    EXPECT_EQ(grey_row(map_to_image(row_of<double>({0.0, 1.0}), {-Inf, Inf})), (std::vector<int>{0, 0}));
    EXPECT_EQ(grey_row(map_to_image(row_of<double>({0.0, 1.0}), {0.0, Inf})), (std::vector<int>{0, 0}));
}

TEST(MapToImage, ColourChannelsShareOnePairAndAFourthChannelIsIgnored)
{
    // Eight values at four channels are two pixels; the first is (0, 500, 1000) with a 9 in the
    // ignored fourth place.
    const QImage rgb = map_to_image(row_of<std::uint16_t>({0, 500, 1000, 9, 9, 9, 9, 9}, 4), {0.0, 1000.0});
    ASSERT_EQ(rgb.format(), QImage::Format_RGB888);
    ASSERT_EQ(rgb.width(), 2);
    EXPECT_EQ(rgb.pixel(0, 0), qRgb(0, 128, 255));
}

TEST(MapToImage, NegativeStridesShowAFlippedView)
{
    auto values = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 255, 10, 20});
    Pixels flipped = Pixels::from_vector<std::uint8_t>(2, 2, 1, values);
    flipped.data += 3; // element [1][1] first, walking backwards on both axes
    // The strides count elements: -2 steps to the previous row, -1 to the previous column, so the
    // rows {0, 255} and {10, 20} show as {20, 10} and {255, 0}.
    flipped.row_stride = -2;
    flipped.col_stride = -1;
    const QImage image = map_to_image(flipped, {0.0, 255.0});
    EXPECT_EQ(qGray(image.pixel(0, 0)), 20);
    EXPECT_EQ(qGray(image.pixel(1, 0)), 10);
    EXPECT_EQ(qGray(image.pixel(0, 1)), 255);
    EXPECT_EQ(qGray(image.pixel(1, 1)), 0);
}

TEST(FiniteRange, SkipsNonFiniteValuesAndIsNoneWithoutAny)
{
    EXPECT_EQ(finite_range(row_of<double>({NaN, 3.0, Inf, -2.0, -Inf})), (Levels{-2.0, 3.0}));
    EXPECT_EQ(finite_range(row_of<float>({7.0f, 7.0f})), (Levels{7.0, 7.0}));
    EXPECT_EQ(finite_range(row_of<double>({NaN, Inf})), std::nullopt);
    EXPECT_EQ(finite_range(Pixels{}), std::nullopt);
}

TEST(FiniteRange, IntegersComeFromEveryShownSampleOfAnyLayout)
{
    auto grey = std::make_shared<const std::vector<std::int16_t>>(std::vector<std::int16_t>{4, -7, 9, 2, 30, -1});
    Pixels flipped = Pixels::from_vector<std::int16_t>(2, 3, 1, grey);
    // The pointer moves in bytes while the strides count elements, hence the sizeof here and the
    // plain -3 and -1 below.
    flipped.data += 5 * sizeof(std::int16_t); // element [1][2] first, walking backwards on both axes
    flipped.row_stride = -3;
    flipped.col_stride = -1;
    // The skipped middle column holds -7 and 30, the extremes of the buffer, so reading it by
    // mistake would widen the range beyond (-1, 9).
    Pixels every_other = Pixels::from_vector<std::int16_t>(2, 2, 1, grey); // columns 0 and 2 of rows of 3
    every_other.row_stride = 3;
    every_other.col_stride = 2;
    // In the RGBA case the fourth channel holds 0 and 255, so counting it would show. The int64
    // maximum has no exact double; it and the expected literal both round to 2^63.
    const struct {
        const char* label;
        Pixels pixels;
        Levels expected;
    } cases[] = {
        {"contiguous bytes", row_of<std::uint8_t>({5, 0, 255, 3}), {0.0, 255.0}},
        {"a flipped view", flipped, {-7.0, 30.0}},
        {"a strided view", every_other, {-1.0, 9.0}},
        {"RGBA: the fourth channel is not shown",
         row_of<std::uint8_t>({10, 20, 30, 0, 40, 50, 60, 255}, 4),
         {10.0, 60.0}},
        {"64-bit extremes",
         row_of<std::int64_t>({std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}),
         {-9223372036854775808.0, 9223372036854775807.0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(finite_range(c.pixels), c.expected) << c.label;
}

TEST(Histogram, CountsEveryValueOfASmallPictureInItsBin)
{
    // Each bin is 0.75 wide. 3 equals the upper end and belongs to the last bin instead of falling
    // past it.
    const auto counts = histogram(row_of<std::uint8_t>({0, 0, 1, 2, 3, 3, 3}), {0.0, 3.0}, 4, 1000);
    EXPECT_EQ(counts, (std::vector<std::int64_t>{2, 1, 1, 3}));
    // NaN, -1 and 9 are dropped rather than clamped into the end bins; 0.5 sits on the border and
    // counts in the upper bin.
    const auto skipped = histogram(row_of<double>({NaN, -1.0, 0.5, 9.0}), {0.0, 1.0}, 2, 1000);
    EXPECT_EQ(skipped, (std::vector<std::int64_t>{0, 1}));
}

TEST(Histogram, ARangeWiderThanTheDoublesCanSpanStillFillsItsBins)
{
    EXPECT_EQ(histogram(row_of<double>({-1.5e308, -1e308, 0.0, 1e308, 1.5e308}), {-1.5e308, 1.5e308}, 3, 1000),
              (std::vector<std::int64_t>{2, 1, 2}));
}

TEST(Histogram, ALargePictureIsSampledWithinTheBoundAcrossAllColumns)
{
    const std::int64_t side = 2048;
    std::vector<std::uint16_t> values(static_cast<std::size_t>(side * side));
    for (std::int64_t r = 0; r < side; ++r) {
        for (std::int64_t c = 0; c < side; ++c) {
            // The value is the column number, so 256 bins of eight columns each show whether the
            // sampling skipped part of the width.
            values[static_cast<std::size_t>(r * side + c)] = static_cast<std::uint16_t>(c);
        }
    }
    const Pixels big = Pixels::from_vector<std::uint16_t>(
        side, side, 1, std::make_shared<const std::vector<std::uint16_t>>(std::move(values)));
    // The picture has 4194304 values against a bound of 250000, so at most about one in 17 may be
    // counted. The lower limit below catches sampling that is far too thin.
    const auto counts = histogram(big, {0.0, 2047.0}, 256, 250000);
    const auto total = std::accumulate(counts.begin(), counts.end(), std::int64_t{0});
    EXPECT_GT(total, 100000);
    EXPECT_LE(total, 250000);
    // Columns are sampled evenly, so no bin is empty.
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 0), 0);
}

} // namespace
