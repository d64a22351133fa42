// Loading under the busy dialog, the level and slider ranges, navigation, info and properties.
#include "viewer_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTimer>

using namespace korvat;
using namespace korvat::test;

namespace {

// The lowest and highest value put into the slices, and the spin box limits expected from them as
// minimum and maximum.
struct RangeCase {
    const char* name;
    double lo;
    double hi;
    std::pair<int, int> l_range;
    std::pair<int, int> w_range;
};

TEST_F(ViewerTest, SpinRangesFollowTheSampledValueRange)
{
    // The level range reaches one whole number beyond the values on both sides, and the window may
    // be twice as wide as that range. For CT, -1025 to 3072 spans 4097, giving 8194; for the
    // fractions, 0.25 goes down to 0 and 0.75 up to 1, so -1 to 2 spans 3, giving 6. Limits are
    // clamped to what an int holds. With both ends clamped to the same number the span is 0, and
    // the window still keeps its minimum of 1.
    const RangeCase cases[] = {
        {"sampling fallback", 0.0, 255.0, {-1, 256}, {1, 514}},
        {"CT", -1024.0, 3071.0, {-1025, 3072}, {1, 8194}},
        {"fractions", 0.25, 0.75, {-1, 2}, {1, 6}},
        {"constant volume", 100.0, 100.0, {99, 101}, {1, 4}},
        {"beyond 32 bits", -1e12, 1e12, {-2147483647 - 1, 2147483647}, {1, 2147483647}},
        {"above 32 bits", 3e9, 4e9, {2147483647, 2147483647}, {1, 1}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        load(3, [&](std::int64_t) { return two_value_slice(c.lo, c.hi); });
        EXPECT_EQ(l_range(), c.l_range);
        EXPECT_EQ(w_range(), c.w_range);
    }
}

TEST_F(ViewerTest, AnUnreadableSampledSliceFallsBackToTheByteRangeWithoutFailingTheLoad)
{
    // Slice 1 is among the sampled slices and fails. The range found in the readable ones is
    // dropped as well: the limits below are those of 0 to 255, not of -1024 to 3071.
    load(3, [](std::int64_t) { return two_value_slice(-1024.0, 3071.0); }, {1});
    EXPECT_EQ(l_range(), (std::pair{-1, 256}));
    EXPECT_EQ(w_range(), (std::pair{1, 514}));
    ASSERT_TRUE(viewer->info());
    // Slice 0 can be read, so it is shown and its type is known in spite of the failed sampling.
    EXPECT_EQ(viewer->info()->dtype, "float64");
}

TEST_F(ViewerTest, TheBusyDialogCountsTheSampledSlices)
{
    struct Seen {
        QString label;
        int maximum;
        int value;
    };
    std::vector<Seen> seen;
    const auto record = [&] {
        const QProgressDialog* dialog = shown_progress(*viewer);
        // A missing dialog is recorded as an entry of its own, so it shows up as a failed
        // comparison below and not as a null pointer used here.
        seen.push_back(dialog ? Seen{dialog->labelText(), dialog->maximum(), dialog->value()} : Seen{"none", -1, -1});
    };
    // Only prepares the source; the load is started separately below, once the hook for its
    // creation is in place.
    serve(100, [&](std::int64_t i) {
        record();
        return ramp_slice(2, 2, static_cast<int>(i));
    });
    on_create = record; // while the source is created the dialog is the busy bar
    viewer->load_volume("/data/fake.vol");
    // Every third of the 100 slices is sampled, from 0 to 99, which makes 34. The slices are read
    // whole here, so slice 0 is read once more to be shown.
    ASSERT_EQ(seen.size(), 1u + 34u + 1u); // creation, 34 sampled slices, the first shown slice
    EXPECT_EQ(seen[0].label, "Opening volume…");
    // A maximum of 0 makes Qt draw a moving bar without a percentage, as the amount of work is not
    // known yet.
    EXPECT_EQ(seen[0].maximum, 0);
    for (int i = 1; i <= 34; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].label, "Reading 34 sample slices…");
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].maximum, 34);
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].value, i - 1); // advanced after each slice
    }
    EXPECT_EQ(log->reads.front(), 0);
    EXPECT_EQ(log->reads[1], 3); // step 100 div 32
    EXPECT_EQ(shown_progress(*viewer), nullptr);
    // No event loop runs in the test, so objects handed to deleteLater would stay alive. This call
    // deletes them now, and the next check can see that no dialog is left among the children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(viewer->findChildren<QProgressDialog*>().empty());
}

// The sampling reads slice 0 first; the load shows that slice rather than reading it again, unless
// the sampling had to read another slice whole beside it.
TEST_F(ViewerTest, TheFirstSliceIsReadOnceWhereTheSamplingCanKeepIt)
{
    struct Case {
        const char* name;
        std::int64_t n;
        bool in_pieces;
        std::vector<std::int64_t> reads, ranged;
    };
    // Slice 0 is read whole in each case. If the others give their range without an array, it can
    // be kept and shown; if they are read whole too, it is gone by then and has to be read again,
    // hence the second 0 in the case of three whole slices.
    const Case cases[] = {
        {"one slice", 1, false, {0}, {}},
        {"slices read whole", 3, false, {0, 1, 2, 0}, {}},
        {"slices read in pieces", 3, true, {0}, {1, 2}},
        {"100 slices read in pieces", 100, true, {0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the loads of this test, so each case starts with empty lists.
        log->reads.clear();
        log->ranged.clear();
        // Must be set before load_ramps, which loads the volume at once.
        in_pieces = c.in_pieces;
        load_ramps(c.n);
        EXPECT_EQ(log->reads, c.reads);
        // The long volume is checked by count only, the short ones index by index.
        if (c.n <= 3) {
            EXPECT_EQ(log->ranged, c.ranged);
        } else {
            EXPECT_EQ(log->ranged.size(), 33u); // 34 sampled slices, the first of them read whole
        }
        ASSERT_TRUE(viewer->shown_slice());
        EXPECT_EQ(*viewer->shown_slice(), ramp_slice(4, 6, 0));
        // The slice has 4 × 6 values counting up from 0, so the levels run from 0 to 23. They must
        // be right also when the slice was kept from the sampling.
        EXPECT_EQ(viewer->stored_levels(), (graphics::Levels{0.0, 23.0}));
    }
}

TEST_F(ViewerTest, ASingleSliceVolumeSamplesOneSlice)
{
    QString label;
    int maximum = -1;
    serve(1, [&](std::int64_t) {
        // If no dialog is up, the variables keep their starting values and the checks below fail.
        if (const QProgressDialog* dialog = shown_progress(*viewer)) {
            label = dialog->labelText();
            maximum = dialog->maximum();
        }
        return ramp_slice(2, 2, 0);
    });
    viewer->load_volume("/data/fake.vol");
    // The text has no singular form, so one slice reads like any other number.
    EXPECT_EQ(label, "Reading 1 sample slices…");
    EXPECT_EQ(maximum, 1);
    EXPECT_EQ(slider()->maximum(), 0);
    EXPECT_EQ(slice_label()->text(), "Slice 1 / 1");
}

TEST_F(ViewerTest, NavigationClampsToTheVolumeAndRedrawsOnlyOnChange)
{
    load_ramps(120);
    viewer->set_slice_index(-5);
    // The info counts slices from 1, so an index of -5 clamped to 0 is reported as 1, and 500
    // clamped to 119 as 120.
    EXPECT_EQ(viewer->info()->slice, 1);
    viewer->set_slice_index(500);
    EXPECT_EQ(viewer->info()->slice, 120);
    EXPECT_EQ(slice_label()->text(), "Slice 120 / 120");
    viewer->set_slice_index(114);
    // From 114, ten slices on would be 124, so the step stops at 119.
    press(*viewer, Qt::Key_PageDown);
    EXPECT_EQ(viewer->info()->slice, 120);
    viewer->set_slice_index(0);
    // Counted after the move to slice 0. Going back from there and setting the same index again
    // must neither read the source nor redraw the layer.
    const std::size_t reads = log->reads.size();
    const QSignalSpy redraws(layer(), &graphics::ImageLayer::image_changed);
    prev_button()->click();
    viewer->set_slice_index(0);
    EXPECT_EQ(log->reads.size(), reads);
    EXPECT_EQ(redraws.count(), 0);
    press(*viewer, Qt::Key_End);
    EXPECT_EQ(viewer->info()->slice, 120);
    // The log holds indices from 0, so the 120th slice appears as 119.
    EXPECT_EQ(log->reads.back(), 119);
}

TEST_F(ViewerTest, WithoutAVolumeNavigationAndPropertiesDoNothing)
{
    viewer->set_slice_index(3);
    next_button()->click();
    press(*viewer, Qt::Key_End);
    properties_button()->click(); // would block in exec() if it showed anything
    EXPECT_EQ(slice_label()->text(), "Slice 1 / 1");
    EXPECT_EQ(slider()->value(), 0);
    EXPECT_EQ(viewer->info(), std::nullopt);
    // Together with the click returning at all, this shows that no dialog was made.
    EXPECT_TRUE(viewer->findChildren<QDialog*>().empty());
}

TEST_F(ViewerTest, InfoDescribesTheDisplayedSlice)
{
    load(40, [](std::int64_t) { return ramp_slice(512, 256, 0); });
    viewer->set_slice_index(2);
    const auto info = viewer->info();
    ASSERT_TRUE(info);
    // Index 2 is reported as slice 3, and the shape puts the slice count before the rows and
    // columns.
    EXPECT_EQ(*info,
              (toolboxes::glimora::handlers::tessaron::VolumeViewerInfo{"/data/fake.vol", "Fake · 40 slices", 40, 3,
                                                                        "uint16", "40×512×256"}));
    viewer->rotate_90();
    // The shape describes the slice as displayed: the turn swaps rows and columns and leaves the
    // 40 alone.
    EXPECT_EQ(viewer->info()->shape, "40×256×512");
}

TEST_F(ViewerTest, AnUnsupportedPathFailsTheLoadAndLeavesTheViewerUsable)
{
    viewer->set_source_factory([](const QString&) { return nullptr; });
    try {
        viewer->load_volume("/data/x.nii");
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Unsupported volume format");
    }
    EXPECT_EQ(viewer->info(), std::nullopt);
    // The path is set even though the load failed, while info() stays empty because no source was
    // opened.
    EXPECT_EQ(viewer->file_path(), "/data/x.nii");
    EXPECT_EQ(shown_progress(*viewer), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the dialog was handed to deleteLater
    EXPECT_TRUE(viewer->findChildren<QProgressDialog*>().empty());

    load_ramps(3); // the load flag was cleared: this load runs
    EXPECT_TRUE(viewer->info());
}

TEST_F(ViewerTest, ASourceConstructorErrorReachesTheCallerAfterTheDialogCloses)
{
    viewer->set_source_factory(
        [](const QString&) -> std::unique_ptr<toolboxes::glimora::handlers::tessaron::VolumeSource> {
            throw std::runtime_error("not a TIFF file");
        });
    // The exception comes out with its own type, and the dialog is gone by the time the caller has
    // it.
    EXPECT_THROW(viewer->load_volume("/data/x.tif"), std::runtime_error);
    EXPECT_EQ(shown_progress(*viewer), nullptr);
    load_ramps(3); // the load flag was cleared: this load runs
    // The throwing factory does not count its calls, so the 1 belongs to the load that followed.
    EXPECT_EQ(factory_calls, 1);
    EXPECT_TRUE(viewer->info());
}

TEST_F(ViewerTest, ALoadStartedWhileOneRunsReturnsAtOnce)
{
    bool nested_returned = false;
    // A timer of 0 waits until events are processed, which first happens inside the load below.
    // That makes the second call arrive while the first is still running.
    QTimer::singleShot(0, viewer.get(), [&] {
        viewer->load_volume("/data/other.vol"); // runs inside the dialog's processEvents
        nested_returned = true;
    });
    load_ramps(5);
    EXPECT_TRUE(nested_returned);
    // Only one source was created and the path is still the first one, so the inner call returned
    // before changing anything.
    EXPECT_EQ(factory_calls, 1);
    EXPECT_EQ(viewer->file_path(), "/data/fake.vol");
}

TEST_F(ViewerTest, AViewerDeletedWhileItLoadsEndsTheLoadWithoutTouchingItself)
{
    // The timer empties the owning pointer during the load, so the call goes through a plain one.
    // After the load it points to a deleted object and must not be followed again.
    VolumeViewer* raw = viewer.get();
    QTimer::singleShot(0, raw, [&] { viewer.reset(); });
    serve(5, [](std::int64_t i) { return ramp_slice(2, 2, static_cast<int>(i)); });
    // The exception is how the load tells its caller that the viewer is gone; a normal return
    // would look like success.
    EXPECT_THROW(raw->load_volume("/data/fake.vol"), toolboxes::glimora::handlers::tessaron::ViewerClosed);
    EXPECT_EQ(viewer, nullptr);
    EXPECT_EQ(log->closes, 0); // the source was never created
}

TEST_F(ViewerTest, AViewerDeletedWhileItSamplesEndsTheLoadWithoutTouchingItself)
{
    VolumeViewer* raw = viewer.get();
    bool scheduled = false;
    serve(40, [&](std::int64_t i) {
        // Started from the first read, so that the deletion falls into the sampling and not before
        // the source exists. The flag keeps later reads from starting a second timer.
        if (!scheduled) {
            scheduled = true;
            QTimer::singleShot(0, raw, [&] { viewer.reset(); }); // runs in the progress update
        }
        return ramp_slice(2, 2, static_cast<int>(i));
    });
    EXPECT_THROW(raw->load_volume("/data/fake.vol"), toolboxes::glimora::handlers::tessaron::ViewerClosed);
    EXPECT_EQ(viewer, nullptr);
    // Of the 40 slices only the first was read: the load notices the deletion right after the
    // progress update and asks for no other slice.
    EXPECT_EQ(log->reads.size(), 1u); // sampling stopped at once
    EXPECT_EQ(log->closes, 1); // the deleted viewer closed its source
}

TEST_F(ViewerTest, AViewerCleanedUpWhileItSamplesEndsTheLoadWithoutReadingTheClosedSource)
{
    bool scheduled = false;
    serve(40, [&](std::int64_t i) {
        if (!scheduled) {
            scheduled = true;
            // Cleaning up closes the source but keeps the viewer, so unlike in the test before,
            // the viewer itself can be examined after the exception.
            QTimer::singleShot(0, viewer.get(), [&] { viewer->cleanup(); }); // runs in the progress update
        }
        return ramp_slice(2, 2, static_cast<int>(i));
    });
    EXPECT_THROW(viewer->load_volume("/data/fake.vol"), toolboxes::glimora::handlers::tessaron::ViewerClosed);
    EXPECT_EQ(log->reads.size(), 1u); // nothing read from the closed source
    EXPECT_EQ(log->closes, 1);
    // Neither the volume nor the dialog of the abandoned load remains, and the load that follows
    // can start from there.
    EXPECT_EQ(viewer->info(), std::nullopt);
    EXPECT_EQ(shown_progress(*viewer), nullptr);

    load_ramps(3); // the load flag was cleared: this load runs
    EXPECT_TRUE(viewer->info());
}

TEST_F(ViewerTest, ClearingReleasesTheSourceButLeavesThePicture)
{
    load_ramps(10);
    viewer->set_slice_index(4);
    viewer->flip_vertical();
    viewer->clear_volume();
    EXPECT_EQ(log->closes, 1);
    EXPECT_EQ(viewer->info(), std::nullopt);
    // The label, the slider and the picture stay as they were, so they no longer tell whether a
    // volume is loaded; info() does.
    EXPECT_EQ(slice_label()->text(), "Slice 5 / 10");
    EXPECT_EQ(slider()->value(), 4);
    EXPECT_TRUE(layer()->has_image());
    // The flip is forgotten along with the source, although the picture itself is still there.
    EXPECT_EQ(viewer->transform_state(), toolboxes::glimora::TransformState{});
}

TEST_F(ViewerTest, ALoadResetsTheTransformsAndShowsTheFirstSliceUpright)
{
    load_ramps(10);
    viewer->flip_horizontal();
    viewer->rotate_90();
    load_ramps(10);
    EXPECT_EQ(viewer->transform_state(), toolboxes::glimora::TransformState{});
    // In the upright ramp the second value of the first row is 1. A mirror left over from the
    // first load would put 4 there, as the row would then read 5, 4, 3, 2, 1, 0.
    EXPECT_EQ(viewer->shown_slice()->value(0, 1), 1.0);
    EXPECT_EQ(log->closes, 1); // the first source was closed by the second load
}

TEST_F(ViewerTest, PropertiesShowTheSourceTextUnwrappedInAModalDialog)
{
    load_ramps(2);
    QString title;
    QSize size;
    QString text;
    bool no_wrap = false;
    bool read_only = false;
    // The click below blocks until the dialog closes, so the checks have to run from a timer
    // inside the dialog's own event loop, and it must be started before the click.
    QTimer::singleShot(0, viewer.get(), [&] {
        const auto dialogs = viewer->findChildren<QDialog*>();
        ASSERT_EQ(dialogs.size(), 1);
        // Everything is copied into locals, because the dialog no longer exists when the values
        // are compared.
        title = dialogs[0]->windowTitle();
        size = dialogs[0]->size();
        const auto* edit = dialogs[0]->findChild<QPlainTextEdit*>();
        text = edit->toPlainText();
        no_wrap = edit->lineWrapMode() == QPlainTextEdit::NoWrap;
        read_only = edit->isReadOnly();
        // Ends the dialog's event loop, which lets click() return.
        dialogs[0]->reject();
    });
    properties_button()->click();
    EXPECT_EQ(title, "File Properties");
    EXPECT_EQ(size, QSize(660, 520));
    EXPECT_EQ(text, "Source: Fake · 2 slices\nFile: /data/fake.vol\nSlices: 2");
    EXPECT_TRUE(no_wrap);
    EXPECT_TRUE(read_only);
    // The dialog is deleted after it closes, so opening the properties again and again does not
    // pile up children in the viewer.
    EXPECT_TRUE(viewer->findChildren<QDialog*>().empty());
}

} // namespace
