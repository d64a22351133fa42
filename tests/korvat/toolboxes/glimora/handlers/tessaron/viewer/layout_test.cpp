// The viewer's widgets, its keyboard shortcuts, the wheel filter and zooming.
#include "viewer_fixture.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/layout_view.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <functional>

using namespace korvat;
using namespace korvat::test;

namespace {

TEST_F(ViewerTest, ANewViewerIsEmptyWithTheDefaultRanges)
{
    // The label counts from 1 and reads 1 / 1 even with no volume loaded.
    EXPECT_EQ(slice_label()->text(), "Slice 1 / 1");
    EXPECT_EQ(slice_label()->minimumWidth(), 110);
    EXPECT_EQ(slider()->minimum(), 0);
    EXPECT_EQ(slider()->maximum(), 0);
    // Without focus of its own the slider cannot take the keyboard away from the image view; the
    // key test below depends on this.
    EXPECT_EQ(slider()->focusPolicy(), Qt::NoFocus);
    // The window width starts at 1, so a width of zero cannot be entered, while the level may be
    // 0.
    EXPECT_EQ(w_range(), (std::pair{1, 255}));
    EXPECT_EQ(l_range(), (std::pair{0, 255}));
    // With tracking off, a spin box reports a typed number when the entry is finished and not at
    // each digit.
    EXPECT_FALSE(w_spin()->keyboardTracking());
    EXPECT_FALSE(l_spin()->keyboardTracking());
    EXPECT_EQ(prev_button()->text(), "◀");
    EXPECT_EQ(prev_button()->toolTip(), "Previous slice");
    EXPECT_EQ(next_button()->text(), "▶");
    EXPECT_EQ(next_button()->toolTip(), "Next slice");
    EXPECT_EQ(auto_button()->text(), "Auto Levels");
    EXPECT_EQ(auto_button()->toolTip(), "Reset window/level to auto range");
    EXPECT_EQ(properties_button()->text(), "Properties");
    EXPECT_EQ(properties_button()->toolTip(), "Show the file and data properties");
    // No slot ran while building: the histogram has no levels and nothing is stored.
    EXPECT_EQ(layer()->levels(), std::nullopt);
    EXPECT_EQ(viewer->stored_levels(), std::nullopt);
    EXPECT_FALSE(layer()->has_image());
    EXPECT_EQ(viewer->info(), std::nullopt);
}

TEST_F(ViewerTest, TheButtonsStepThroughTheSlices)
{
    load_ramps(5);
    next_button()->click();
    next_button()->click();
    EXPECT_EQ(index(), 2);
    prev_button()->click();
    // Two steps forward and one back end at index 1, which the label shows as slice 2.
    EXPECT_EQ(slice_label()->text(), "Slice 2 / 5");
}

// One key press: the index set before it and the index expected after it, both counted from 0.
struct KeyCase {
    const char* name;
    std::int64_t from;
    Qt::Key key;
    std::int64_t to;
};

TEST_F(ViewerTest, KeysMoveThroughTheSlicesWhileTheFocusIsInside)
{
    load_ramps(100);
    viewer->show();
    viewer->activateWindow();
    // Keyboard focus needs an active window. Without this wait focusWidget() below could still be
    // null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer.get()));
    graphics_view()->setFocus();
    const KeyCase cases[] = {
        {"page down", 0, Qt::Key_PageDown, 10},
        {"page down at the end", 95, Qt::Key_PageDown, 99},
        {"page up", 50, Qt::Key_PageUp, 40},
        {"page up at the start", 0, Qt::Key_PageUp, 0},
        {"home", 50, Qt::Key_Home, 0},
        {"end", 50, Qt::Key_End, 99},
        {"up", 50, Qt::Key_Up, 49},
        {"left", 50, Qt::Key_Left, 49},
        {"down", 50, Qt::Key_Down, 51},
        {"right", 50, Qt::Key_Right, 51},
        {"down at the end", 99, Qt::Key_Down, 99},
        {"up at the start", 0, Qt::Key_Up, 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the start afresh, so a case does not depend on where the one before it ended. A
        // page is 10 slices, cut off at the ends: from 95, Page Down would reach 105 and stops at
        // 99.
        viewer->set_slice_index(c.from);
        // The key goes to whichever widget has the focus and not straight to the viewer, which is
        // the way a real key press arrives.
        QTest::keyClick(QApplication::focusWidget(), c.key);
        EXPECT_EQ(index(), c.to);
    }
    // A click on the slider leaves the focus where it was, so the keys go on working.
    QTest::mouseClick(slider(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), graphics_view());
}

TEST_F(ViewerTest, ZoomKeysScaleTheVisibleRangeAndZeroFits)
{
    load(1, [](std::int64_t) { return ramp_slice(30, 40, 0); });
    viewer->resize(600, 400);
    viewer->show();
    viewer->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer.get()));
    viewer->fit_to_window();
    graphics_view()->setFocus();
    const QRectF fitted = area()->view_rect();

    QTest::keyClick(graphics_view(), Qt::Key_Plus);
    // One zoom step shows 0.8 of the range before it. The equals key does the same as plus, so the
    // second step gives 0.8 × 0.8 = 0.64 of the fitted width, around an unchanged centre.
    EXPECT_NEAR(area()->view_rect().width(), fitted.width() * 0.8, 1e-9);
    QTest::keyClick(graphics_view(), Qt::Key_Equal);
    EXPECT_NEAR(area()->view_rect().width(), fitted.width() * 0.64, 1e-9);
    EXPECT_NEAR(area()->view_rect().center().x(), fitted.center().x(), 1e-9);
    // One step out by key and one by method undo the two steps in: 0.64 / 0.8 = 0.8, then 0.8 /
    // 0.8 = 1. The comparison allows for rounding in these products.
    QTest::keyClick(graphics_view(), Qt::Key_Minus);
    viewer->zoom_out();
    EXPECT_NEAR(area()->view_rect().width(), fitted.width(), 1e-9);
    EXPECT_NEAR(area()->view_rect().height(), fitted.height(), 1e-9);

    viewer->zoom_in();
    QTest::keyClick(graphics_view(), Qt::Key_0);
    // Fitting works the range out anew and does not scale it back, so an exact comparison holds
    // here.
    EXPECT_EQ(area()->view_rect(), fitted);
    viewer->zoom_in();
    viewer->reset_view();
    EXPECT_EQ(area()->view_rect(), fitted);
    // Columns run along x and rows along y: a slice of 30 rows and 40 columns covers a rectangle
    // 40 wide and 30 high.
    EXPECT_TRUE(area()->view_rect().contains(QRectF(0, 0, 40, 30)));
}

TEST_F(ViewerTest, AZoomSurvivesSteppingToASliceOfTheSameSize)
{
    load(3, [](std::int64_t) { return ramp_slice(30, 40, 0); });
    viewer->zoom_in();
    // Taken after the zoom, so a new fit on the step to the next slice would show up as a
    // different rectangle.
    const QRectF zoomed = area()->view_rect();
    next_button()->click();
    EXPECT_EQ(area()->view_rect(), zoomed);
}

TEST_F(ViewerTest, TheViewFollowsATurnedPictureUntilTheUserZoomsOrPans)
{
    viewer->resize(600, 400);
    viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
    // Pointers to the two methods that swap rows and columns, so both go through the same steps.
    const std::pair<const char*, void (VolumeViewer::*)()> turns[] = {
        {"rotate", &VolumeViewer::rotate_90},
        {"transpose", &VolumeViewer::transpose},
    };
    for (const auto& [name, turn] : turns) {
        SCOPED_TRACE(name);
        // A fresh load clears the turns and fits the view again, which lets the second pass start
        // like the first.
        load(1, [](std::int64_t) { return ramp_slice(100, 400, 0); });
        ASSERT_TRUE(area()->view_rect().contains(QRectF(0, 0, 400, 100)));
        (viewer.get()->*turn)(); // 400 rows of 100 now
        // Checked with contains and not for equality, because the fitted range may be larger than
        // the picture where the window has other proportions.
        EXPECT_TRUE(area()->view_rect().contains(QRectF(0, 0, 100, 400)));
        (viewer.get()->*turn)();
        EXPECT_TRUE(area()->view_rect().contains(QRectF(0, 0, 400, 100)));

        // A zoom is the user's own range: a turn keeps it.
        viewer->zoom_in();
        const QRectF zoomed = area()->view_rect();
        (viewer.get()->*turn)();
        // The picture is 100 wide and 400 high by now, yet the range is the one the user chose
        // while it lay flat.
        EXPECT_EQ(area()->view_rect(), zoomed);
        // "0" fits again, and the view follows once more.
        press(*viewer, Qt::Key_0);
        EXPECT_TRUE(area()->view_rect().contains(QRectF(0, 0, 100, 400)));
        (viewer.get()->*turn)();
        // One more turn after the fit shows that following is switched on again, and not just that
        // the range was fitted once.
        EXPECT_TRUE(area()->view_rect().contains(QRectF(0, 0, 400, 100)));
    }
}

TEST_F(ViewerTest, APanEndsTheFollowing)
{
    viewer->resize(600, 400);
    viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
    load(1, [](std::int64_t) { return ramp_slice(100, 400, 0); });
    QWidget* viewport = graphics_view()->viewport();
    const QPoint from = viewport->rect().center();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
    // The move has no button of its own but reports the left one as held, which is how Qt
    // describes a move during a drag.
    QMouseEvent move(QEvent::MouseMove, from + QPoint(30, 10), viewport->mapToGlobal(from + QPoint(30, 10)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, from + QPoint(30, 10));
    const QRectF panned = area()->view_rect();
    ASSERT_FALSE(panned.contains(QRectF(0, 0, 400, 100))); // the drag moved the range
    viewer->rotate_90();
    // The range stays as it was dragged although the turn changed the picture's proportions: a pan
    // counts as the user's own range, just like a zoom.
    EXPECT_EQ(area()->view_rect(), panned);
}

/// Sends a wheel event over the image view; true when the viewer consumed it.
bool wheel(VolumeViewer& viewer, int dy, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int dx = 0)
{
    // The filter is called directly, because its return value tells whether the turn was consumed.
    // The pixel delta stays empty and only the angle delta is filled; 120 is one notch of a common
    // wheel.
    QWidget* viewport = viewer.findChild<graphics::LayoutView*>()->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(dx, dy), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    return viewer.eventFilter(viewport, &event);
}

TEST_F(ViewerTest, EachWheelTurnStepsOneSlice)
{
    load_ramps(10);
    viewer->set_slice_index(5);
    EXPECT_TRUE(wheel(*viewer, 120));
    EXPECT_EQ(index(), 4);
    EXPECT_TRUE(wheel(*viewer, -120));
    // Six notches in one event still move a single slice. From 4, the turn of -120 leads to 5 and
    // this one to 6.
    EXPECT_TRUE(wheel(*viewer, -720));
    EXPECT_EQ(index(), 6);
    // An eighth of a notch is a full step too: the sign of the delta decides, not its size.
    EXPECT_TRUE(wheel(*viewer, 15));
    EXPECT_EQ(index(), 5);
    // Turns with Ctrl and purely sideways turns are not consumed, so the event goes on to the
    // view, and the index stays at 5.
    EXPECT_FALSE(wheel(*viewer, 120, Qt::ControlModifier));
    EXPECT_FALSE(wheel(*viewer, 0, Qt::NoModifier, 120));
    EXPECT_EQ(index(), 5);
    viewer->set_slice_index(0);
    // At the first slice the turn is consumed although there is nowhere to go.
    EXPECT_TRUE(wheel(*viewer, 120));
    EXPECT_EQ(index(), 0);
}

// The window refreshes its status line after its own actions; the viewer tells it of the slice changes
// it makes by itself, since the status names the shown slice's shape and type. Zooms and fits change
// nothing the status shows, and a load is the window's own call.
TEST_F(ViewerTest, ItsOwnSliceChangesAreSignalledToTheWindow)
{
    // The spy is attached before the load, so the count of 0 below also covers any signal the load
    // itself might send.
    const QSignalSpy changed(viewer.get(), &VolumeViewer::view_state_changed);
    load_ramps(10);
    EXPECT_EQ(changed.count(), 0);
    struct Step {
        const char* name;
        std::function<void()> act;
        int signals;
        std::int64_t index;
    };
    // The steps run as a chain, each starting where the last one ended. Page Down from 2 would
    // reach 12 and stops at 9, the last of 10 slices, so End then changes nothing and sends no
    // signal. A step that does move sends one signal, however far it goes.
    const Step steps[] = {
        {"▶", [&] { next_button()->click(); }, 1, 1},
        {"wheel", [&] { wheel(*viewer, -120); }, 1, 2},
        {"Page Down", [&] { press(*viewer, Qt::Key_PageDown); }, 1, 9},
        {"End on the last slice", [&] { press(*viewer, Qt::Key_End); }, 0, 9},
        {"Home", [&] { press(*viewer, Qt::Key_Home); }, 1, 0},
        {"◀ on the first slice", [&] { prev_button()->click(); }, 0, 0},
        {"slider", [&] { slider()->setValue(4); }, 1, 4},
        {"+, - and 0",
         [&] {
             // Four keys in one step, with 0 signals expected from all of them together.
             for (const Qt::Key key : {Qt::Key_Plus, Qt::Key_Minus, Qt::Key_Equal, Qt::Key_0})
                 press(*viewer, key);
         },
         0, 4},
        {"Ctrl with the wheel", [&] { wheel(*viewer, 120, Qt::ControlModifier); }, 0, 4},
    };
    int before = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // The spy adds up over the whole test, so the count before the step is taken off.
        EXPECT_EQ(changed.count() - before, step.signals);
        EXPECT_EQ(index(), step.index);
        before = changed.count();
    }
}

TEST_F(ViewerTest, APlainWheelTurnIsConsumedEvenWithoutAVolume)
{
    // The answer does not depend on a loaded volume: the viewer takes the turn and the index stays
    // at 0.
    EXPECT_TRUE(wheel(*viewer, -120));
    EXPECT_EQ(index(), 0);
}

TEST_F(ViewerTest, AWheelTurnThroughTheViewportReachesTheFilter)
{
    load_ramps(10);
    viewer->resize(400, 300);
    viewer->show();
    QWidget* viewport = graphics_view()->viewport();
    const QPointF at(10, 10);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Sent through Qt and not by a direct call to eventFilter as in wheel(), so this passes only
    // if the viewer has installed its filter on the viewport.
    QApplication::sendEvent(viewport, &event);
    EXPECT_EQ(index(), 1);
}

} // namespace
