// Volumes opened through the preview window with the real handler registry.
#include "glimora_fixture.h"

#include <korvat/toolboxes/glimora/elided_status_label.h>

#include <korvat/toolboxes/glimora/handlers/tessaron/viewer/volume_viewer.h>

#include <support/tiff_writer.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGraphicsView>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>

using namespace korvat;
using namespace korvat::test;

using toolboxes::glimora::TabRecord;
using toolboxes::glimora::TransformState;
using toolboxes::glimora::handlers::tessaron::VolumeViewer;

namespace {

TEST(VolumeWindow, AStackOpensWithItsStatusAndFollowsTheTransformActions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("stack.tif");
    // Three slices of 4 rows and 6 columns give the 3×4×6 in the status below.
    write_tiff(
        path,
        {pattern<std::uint16_t>({4, 6}, 0), pattern<std::uint16_t>({4, 6}, 50), pattern<std::uint16_t>({4, 6}, 100)});

    // No delete is needed: closing the window schedules its deletion, and the flush at the end
    // carries it out.
    auto* window = new TestGlimora();
    window->open_file(path);
    QWidget* page = window->_find_tab_by_path(path);
    ASSERT_NE(page, nullptr);
    const TabRecord* record = window->_tab_meta.find(page);
    ASSERT_NE(record, nullptr);
    // The checks up to here stop the test on failure, because the lines below use these pointers.
    ASSERT_NE(record->handler, nullptr);
    EXPECT_EQ(record->handler->name, "volume");
    EXPECT_EQ(window->_info_label->full_text(), "TIFF stack · 3 slices  ·  3×4×6  ·  uint16");
    EXPECT_TRUE(window->_zoom_in_action->isEnabled());
    EXPECT_TRUE(window->_flip_v_action->isEnabled());

    window->_rotate_90_action->trigger();
    window->_flip_h_action->trigger();
    // Both actions add up in one state: the flip does not reset the rotation, which is kept as
    // degrees.
    EXPECT_EQ(record->handler->transform_state(page), (TransformState{false, true, false, 90}));
    EXPECT_TRUE(window->_flip_h_action->isChecked());
    // The quarter turn swaps rows and columns, so 4×6 becomes 6×4. The flip does not change the
    // shape, and the slice count stays in front.
    EXPECT_EQ(window->_info_label->full_text(), "TIFF stack · 3 slices  ·  3×6×4  ·  uint16");

    EXPECT_TRUE(window->close());
    flush_deferred_deletes();
}

// The viewer's own slice changes (its buttons, keys and wheel) are no window action: the view tells the
// window, which shows the new slice's shape and type while its tab is current.
TEST(VolumeWindow, TheStatusFollowsTheSlicesTheViewerStepsToByItself)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mixed.tif");
    // The slices differ in shape, and the middle one also in type, so the status alone tells which
    // slice is shown.
    write_tiff(
        path, {pattern<std::uint16_t>({4, 6}, 0), pattern<std::uint8_t>({8, 3}, 1), pattern<std::uint16_t>({5, 2}, 2)});
    const QString other = dir.filePath("other.tif");
    write_tiff(other, {pattern<std::uint16_t>({2, 2}, 0), pattern<std::uint16_t>({2, 2}, 1)});

    auto* window = new TestGlimora();
    window->resize(900, 600);
    // The window is shown at a fixed size so that the viewport is laid out before the wheel event
    // is sent to it.
    window->show();
    window->open_file(path);
    auto* view = qobject_cast<VolumeViewer*>(window->_tabs->currentWidget());
    ASSERT_NE(view, nullptr);
    const auto status = [&] { return window->_info_label->full_text(); };
    EXPECT_EQ(status(), "TIFF stack · 3 slices  ·  3×4×6  ·  uint16");
    // The spy starts after the opening, so signals sent during the load are not in its count.
    const QSignalSpy changed(view, &VolumeViewer::view_state_changed);

    // The buttons are taken by their order among the view's children, back at 0 and forward at 1.
    // Another tool button placed before them would shift these indices.
    view->findChildren<QToolButton*>().at(1)->click(); // ▶
    EXPECT_EQ(changed.count(), 1);
    // The leading 3 is still the number of slices. The other two numbers and the type follow the
    // slice shown.
    EXPECT_EQ(status(), "TIFF stack · 3 slices  ·  3×8×3  ·  uint8");

    QWidget* viewport = view->findChild<QGraphicsView*>()->viewport();
    const QPointF at(10, 10);
    // An angle of 120 is one notch of a usual wheel in Qt, and the negative turn steps forward,
    // here from the second slice to the third.
    QWheelEvent turn(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    // The event goes straight to the viewport, because a graphics view receives its wheel events
    // there.
    QApplication::sendEvent(viewport, &turn);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(status(), "TIFF stack · 3 slices  ·  3×5×2  ·  uint16");

    // Another tab is current: the first view's steps leave its status alone.
    window->open_file(other);
    ASSERT_NE(window->_tabs->currentWidget(), view);
    const QString other_status = status();
    view->findChildren<QToolButton*>().at(0)->click(); // ◀
    // The signal is still sent for the step from the third slice back to the second, so it is the
    // window that ignores a view whose tab is not current.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(status(), other_status);

    EXPECT_TRUE(window->close());
    flush_deferred_deletes();
}

TEST(VolumeWindow, ADamagedDicomFileEndsInAMessageTab)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged.dcm");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The 128-byte preamble and the "DICM" mark after it are what a DICOM file starts with. The 40
    // bytes that follow are no valid data, so the file is taken by the handler and fails in its
    // load.
    file.write(QByteArray(128, '\0') + "DICM" + QByteArray(40, '\x7f'));
    file.close();

    LogCapture log;
    auto* window = new TestGlimora();
    window->open_file(path);
    // The tab of the failed view is gone and the message tab is the one left.
    EXPECT_EQ(window->_tabs->count(), 1);
    const auto* title = window->_tabs->currentWidget()->findChild<QLabel*>(QStringLiteral("glimoraMessageTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Could not preview this file");
    const QStringList failures = log.messages(QtCriticalMsg);
    ASSERT_EQ(failures.size(), 1);
    // The log names the volume handler, which shows that the file got as far as its load. A file
    // without a handler gets a different message.
    EXPECT_TRUE(failures[0].startsWith("Failed to preview " + path + " with volume")) << failures[0].toStdString();
    // The message tab has no view to clean up, so the window closes as usual.
    EXPECT_TRUE(window->close());
    flush_deferred_deletes();
}

} // namespace
