// The shown slice: stored and automatic levels, the W/L coupling, the overlay and the transforms.
#include "viewer_fixture.h"

#include <support/log_capture.h>

#include <QSignalSpy>

using namespace korvat;
using namespace korvat::test;

namespace {

using graphics_levels = std::pair<double, double>;

// Slice 3 holds 300 to 323, wholly above the 0 to 23 taken from slice 0, so levels worked out
// afresh for each slice would differ here. The value at (0, 0) shows that the slice did change
// while the levels stayed.
TEST_F(ViewerTest, TheFirstSliceFixesTheLevelsForTheWholeVolume)
{
    load_ramps(10);
    EXPECT_EQ(viewer->stored_levels(), (graphics_levels{0.0, 23.0}));
    EXPECT_EQ(spins(), (std::pair{23, 12})); // 11.5 rounds to even
    viewer->set_slice_index(3);
    EXPECT_EQ(layer()->levels(), (graphics_levels{0.0, 23.0}));
    EXPECT_EQ(viewer->shown_slice()->value(0, 0), 300.0);
}

/// A rows × cols uint16 slice holding `value` everywhere.
NdArray flat_slice(std::int64_t rows, std::int64_t cols, std::uint16_t value)
{
    // The parentheses choose the constructor that takes a count and a value; braces would be read
    // as a list of two elements.
    return NdArray::from_values<std::uint16_t>({rows, cols}, std::vector<std::uint16_t>(rows * cols, value));
}

// `stored` is the exact pair and `spins` its width and centre as whole numbers: 0 to 2023 goes
// with 2023 and with 1011.5 rounded to 1012.
struct FlatFirstSliceCase {
    const char* name;
    FakeSource::Maker make;
    std::set<std::int64_t> unreadable;
    graphics_levels stored;
    std::pair<int, int> spins;
};

TEST_F(ViewerTest, AFlatFirstSliceShowsTheVolumeThroughItsSampledRange)
{
    // Zero padding before a 16-bit volume: its first slice gives no levels of its own.
    const auto padded = [](std::int64_t i) { return i == 0 ? flat_slice(4, 6, 0) : ramp_slice(4, 6, 1000 * i); };
    // Slices 1 and 2 of the padded volume reach 1023 and 2023, hence the sampled range 0 to 2023.
    // When slice 2 throws, the slices that can be read do not supply a narrower range; the pair
    // falls back to 0 to 255.
    const FlatFirstSliceCase cases[] = {
        {"padded volume", padded, {}, {0.0, 2023.0}, {2023, 1012}},
        {"flat volume: a window of 1 around its value",
         [](std::int64_t) { return flat_slice(4, 6, 7); },
         {},
         {6.5, 7.5},
         {1, 7}},
        {"failed sampling: the byte range", padded, {2}, {0.0, 255.0}, {255, 128}},
    };
    for (const FlatFirstSliceCase& c : cases) {
        // The same whether the first slice is read again to be shown or kept from the sampling.
        for (const bool pieces : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pieces ? ", kept from the sampling" : ""));
            // The factory copies this flag into the source while `load` runs, so it has to be set
            // first.
            in_pieces = pieces;
            load(3, c.make, c.unreadable);
            EXPECT_EQ(viewer->stored_levels(), c.stored);
            EXPECT_EQ(layer()->levels(), c.stored);
            EXPECT_EQ(spins(), c.spins); // the boxes show the stored pair
        }
    }
}

// A window of 1 around the zeros of slice 0 would run from -0.5 to 0.5 and clip slice 1, which
// starts at 1000. The stored pair must already span the later slices when the button is clicked.
TEST_F(ViewerTest, TheSlicesBehindAFlatFirstSliceKeepTheirContrast)
{
    load(3, [](std::int64_t i) { return i == 0 ? flat_slice(4, 6, 0) : ramp_slice(4, 6, 1000 * i); });
    next_button()->click();
    EXPECT_EQ(layer()->levels(), (graphics_levels{0.0, 2023.0}));
    EXPECT_EQ(qGray(layer()->image().pixel(0, 0)), 126); // 1000 of 2023: grey, not white
    EXPECT_EQ(spins(), (std::pair{2023, 1012}));
}

// Slice 0 is not flat here, so the load stores its 0 to 23, and the change to 0 to 2023 comes from
// the automatic button alone.
TEST_F(ViewerTest, AutoLevelsOnAFlatSliceTakesTheSampledRange)
{
    load(3, [](std::int64_t i) { return i == 1 ? flat_slice(4, 6, 500) : ramp_slice(4, 6, 1000 * i); });
    next_button()->click();
    auto_button()->click();
    EXPECT_EQ(viewer->stored_levels(), (graphics_levels{0.0, 2023.0}));
    EXPECT_EQ(spins(), (std::pair{2023, 1012}));
}

TEST_F(ViewerTest, AutomaticLevelsShowAsWidthAndCentreRoundedHalfToEven)
{
    // The pair 0 to 0.4 has a width that rounds to 0, but the width box shows 1; its centre 0.2
    // shows as 0.
    const std::pair<graphics_levels, std::pair<int, int>> cases[] = {
        {{10.0, 20.0}, {10, 15}},
        {{0.0, 0.4}, {1, 0}},
        {{0.0, 255.0}, {255, 128}},
        {{-1.0, 4.0}, {5, 2}}, // 1.5 rounds to 2
    };
    for (const auto& [levels, expected] : cases) {
        const graphics_levels pair = levels; // clang 14 cannot capture a structured binding
        load(2, [pair](std::int64_t) { return two_value_slice(pair.first, pair.second); });
        EXPECT_EQ(spins(), expected) << levels.first << ", " << levels.second;
        // The spin boxes show the pair but do not change it.
        EXPECT_EQ(viewer->stored_levels(), levels);
        // Levels rebuilt from the boxes would lose their fractions: 0 to 0.4 shows as width 1 and
        // centre 0, which would come back as -0.5 to 0.5.
        EXPECT_EQ(histogram()->get_levels(), levels);
    }
}

TEST_F(ViewerTest, EditingWidthOrLevelSetsAndStoresTheHistogramLevels)
{
    load(2, [](std::int64_t) { return two_value_slice(0.0, 255.0); });
    w_spin()->setValue(1);
    l_spin()->setValue(40);
    EXPECT_EQ(histogram()->get_levels(), (graphics_levels{39.5, 40.5}));
    EXPECT_EQ(viewer->stored_levels(), (graphics_levels{39.5, 40.5}));
    // The boxes read 255 and 128 after the load too, when the stored pair was 0 to 255. Typing the
    // same numbers gives 0.5 to 255.5, because an edit starts from the rounded centre.
    w_spin()->setValue(255);
    l_spin()->setValue(128);
    EXPECT_EQ(viewer->stored_levels(), (graphics_levels{0.5, 255.5}));
}

TEST_F(ViewerTest, ADraggedLevelIsNotStoredSoTheNextSliceShowsTheStoredPair)
{
    load_ramps(10);
    viewer->set_slice_index(5);
    const QSignalSpy level_changes(histogram(), &graphics::LevelHistogram::levels_changed);
    histogram()->set_levels(100.0, 200.0); // what a drag of the level region does
    // Exactly one signal: updating the boxes to 100 and 150 must not set the levels a second time.
    EXPECT_EQ(level_changes.count(), 1);
    EXPECT_EQ(spins(), (std::pair{100, 150}));
    EXPECT_EQ(viewer->stored_levels(), (graphics_levels{0.0, 23.0}));
    next_button()->click();
    EXPECT_EQ(layer()->levels(), (graphics_levels{0.0, 23.0}));
    EXPECT_EQ(spins(), (std::pair{23, 12}));
}

// Slice 2 holds 200 to 223; its centre 211.5 rounds to the even 212. Unlike a drag, the button
// replaces the stored pair.
TEST_F(ViewerTest, AutoLevelsTakesTheShownSlicesOwnRange)
{
    load_ramps(10);
    viewer->set_slice_index(2);
    auto_button()->click();
    EXPECT_EQ(viewer->stored_levels(), (graphics_levels{200.0, 223.0}));
    EXPECT_EQ(spins(), (std::pair{23, 212}));
}

// A QSpinBox holds an int, so a number beyond that range cannot be shown. Width and centre are
// judged separately: one box may follow the histogram while the other keeps its old number.
TEST_F(ViewerTest, LevelsOutsideThe32BitRangeLeaveTheSpinBoxesAlone)
{
    load(2, [](std::int64_t) { return two_value_slice(0.0, 10.0); });
    histogram()->set_levels(0.0, 1e12);
    EXPECT_EQ(spins(), (std::pair{10, 5}));
    histogram()->set_levels(1e12, 1e12 + 4); // the width fits, the centre does not
    EXPECT_EQ(spins(), (std::pair{4, 5}));
    histogram()->set_levels(1e12, -1e12); // a width of at least 1 fits, and so does the centre
    EXPECT_EQ(spins(), (std::pair{1, 0}));
    w_spin()->setValue(6); // the coupling was left switched on
    EXPECT_EQ(histogram()->get_levels().second - histogram()->get_levels().first, 6.0);
}

// The coupling runs one way before a load: a width of 10 around 0 moves the histogram to -5 to 5,
// but new histogram levels leave the boxes at 10 and 0. Nothing is stored either way.
TEST_F(ViewerTest, WithoutAVolumeOnlyTheSpinBoxesDriveTheHistogram)
{
    w_spin()->setValue(10);
    EXPECT_EQ(histogram()->get_levels(), (graphics_levels{-5.0, 5.0}));
    EXPECT_EQ(viewer->stored_levels(), std::nullopt);
    histogram()->set_levels(0.0, 100.0);
    EXPECT_EQ(spins(), (std::pair{10, 0}));
}

TEST_F(ViewerTest, AnUnreadableFirstSliceShowsTheMessageAndNoPicture)
{
    // The capture has to exist before the load, since the warning is logged while slice 0 is read.
    LogCapture capture;
    load_ramps(3, {0});
    EXPECT_EQ(capture.messages(QtWarningMsg, "korvat.toolboxes.glimora.handlers.tessaron"),
              QStringList{"Failed to load slice 0: broken slice"});
    EXPECT_EQ(overlay_text(), "Pixel data could not be decoded.\nbroken slice");
    EXPECT_FALSE(layer()->has_image());
    EXPECT_EQ(viewer->info()->dtype, "");
    EXPECT_EQ(viewer->info()->shape, "3×0×0");

    // With no slice to draw, the flip is still recorded in the state.
    viewer->flip_vertical();
    EXPECT_TRUE(viewer->transform_state().flip_v);
    EXPECT_FALSE(layer()->has_image());
    auto_button()->click();
    EXPECT_EQ(viewer->stored_levels(), std::nullopt);
    // The width box still drives the histogram, but without a slice the edit is not stored. A pair
    // stored here would take the place of the automatic levels that slice 1 brings below.
    w_spin()->setValue(7);
    EXPECT_EQ(histogram()->get_levels().second - histogram()->get_levels().first, 7.0);
    EXPECT_EQ(viewer->stored_levels(), std::nullopt);

    next_button()->click();
    EXPECT_EQ(overlay_text(), "");
    EXPECT_EQ(viewer->stored_levels(), (graphics_levels{100.0, 123.0})); // automatic, then stored
    EXPECT_TRUE(layer()->has_image());
}

TEST_F(ViewerTest, AnUnreadableSliceKeepsThePreviousPictureUnderTheMessage)
{
    load_ramps(3, {1});
    next_button()->click();
    EXPECT_EQ(viewer->shown_slice()->value(0, 0), 0.0);
    EXPECT_FALSE(overlay_text().isEmpty());
    viewer->flip_horizontal();
    EXPECT_EQ(viewer->shown_slice()->value(0, 0), 5.0); // slice 0 again, mirrored
    EXPECT_FALSE(overlay_text().isEmpty());
    // The failed step did move the index to 1, so this click reaches slice 2. Had the index stayed
    // at 0, slice 1 would fail again and the message would remain.
    next_button()->click();
    EXPECT_EQ(overlay_text(), "");
}

// The limit applies to the error text, not to the heading line above it, and the ellipsis comes on
// top of the 240. Runs of white space become one blank and the ends are trimmed.
TEST_F(ViewerTest, TheMessageIsOneLineOfAtMost240Characters)
{
    const std::pair<std::string, QString> cases[] = {
        {std::string(300, 'x'), QString(240, 'x') + "…"},
        {std::string(240, 'y'), QString(240, 'y')},
        {"line one\n\tline  two \r\n", "line one line two"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) {
        slice_error = text;
        load_ramps(1, {0});
        EXPECT_EQ(overlay_text(), "Pixel data could not be decoded.\n" + shown);
    }
    // Characters outside the Basic Multilingual Plane count once.
    slice_error = QString::fromUtf8("😀").repeated(241).toStdString();
    // Each emoji takes two UTF-16 units, so a cut at 240 units would leave only 120 of them.
    load_ramps(1, {0});
    EXPECT_EQ(overlay_text(), "Pixel data could not be decoded.\n" + QString::fromUtf8("😀").repeated(240) + "…");
}

TEST_F(ViewerTest, TheMessageIsCentredOnThePictureOrTheVisibleRange)
{
    viewer->resize(500, 400);
    // The slice has 40 rows and 100 columns, so the picture's centre is x 50, y 20; transposing
    // swaps the two.
    load(3, [](std::int64_t) { return ramp_slice(40, 100, 0); }, {1});
    next_button()->click();
    EXPECT_EQ(overlay()->pos(), QPointF(50, 20));
    viewer->transpose();
    EXPECT_EQ(overlay()->pos(), QPointF(20, 50));

    // The fixture's accessors search the current viewer at each call, so they follow this
    // replacement.
    viewer = std::make_unique<VolumeViewer>();
    load_ramps(1, {0}); // no picture yet
    EXPECT_EQ(overlay()->pos(), area()->view_rect().center());
}

TEST_F(ViewerTest, TransformsComposeFromTheKeptSliceWithoutReadingAgain)
{
    load(1, [](std::int64_t) { return NdArray::from_values<std::uint8_t>({2, 3}, {1, 2, 3, 4, 5, 6}); });
    // Counted after the load, so that a read caused by a transform would show as a difference at
    // the end.
    const std::size_t reads = log->reads.size();
    const NdArray upright = *viewer->shown_slice();
    viewer->rotate_90();
    EXPECT_EQ(viewer->shown_slice()->shape(), (utils::radmoor::Shape{3, 2}));
    EXPECT_EQ(viewer->shown_slice()->value(0, 0), 4.0); // clockwise: the bottom-left comes to the top-left
    viewer->rotate_90();
    viewer->rotate_90();
    viewer->rotate_90();
    EXPECT_EQ(viewer->transform_state().rot, 0);
    EXPECT_EQ(*viewer->shown_slice(), upright);
    viewer->flip_vertical();
    EXPECT_EQ(viewer->shown_slice()->value(0, 0), 4.0);
    viewer->transpose();
    EXPECT_EQ(viewer->shown_slice()->shape(), (utils::radmoor::Shape{3, 2}));
    EXPECT_EQ(log->reads.size(), reads);
    EXPECT_EQ(layer()->levels(), (graphics_levels{1.0, 6.0})); // the stored pair is kept
}

// Had the edits reached the viewer, a mirror and a half turn together would put 18, the start of
// the last row, at the top left.
TEST_F(ViewerTest, TheHandedOutTransformRecordIsACopy)
{
    load_ramps(1);
    auto state = viewer->transform_state();
    state.flip_h = true;
    state.rot = 180;
    EXPECT_NE(state, viewer->transform_state());
    EXPECT_EQ(viewer->transform_state(), toolboxes::glimora::TransformState{});
    EXPECT_EQ(viewer->shown_slice()->value(0, 0), 0.0);
}

TEST_F(ViewerTest, ColourSlicesAreShownAsRedGreenBlue)
{
    // The first axis holds the channels, so the two pixels are (255, 0, 20) and (0, 10, 30); the
    // shown slice has that axis moved to the end.
    load(1, [](std::int64_t) {
        return NdArray::from_values<std::uint8_t>({3, 1, 2}, {255, 0, 0, 10, 20, 30}); // channels first
    });
    EXPECT_EQ(viewer->shown_slice()->shape(), (utils::radmoor::Shape{1, 2, 3}));
    EXPECT_EQ(layer()->image().format(), QImage::Format_RGB888);
}

} // namespace
