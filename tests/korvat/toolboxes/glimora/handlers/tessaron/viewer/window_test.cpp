// Volumes opened through the preview window with the real handler registry.
#include "fake_source.h"
#include <support/tiff_writer.h>

#include <korvat/toolboxes/glimora/elided_status_label.h>
#include <korvat/toolboxes/glimora/glimora_fixture.h>

#include <QAction>
#include <QLabel>
#include <QTabWidget>

namespace korvat::test {
namespace {

using toolboxes::glimora::testing::flush_deferred_deletes;
using toolboxes::glimora::testing::TestGlimora;

TEST(VolumeWindow, AStackOpensWithItsStatusAndFollowsTheTransformActions)
{
    // The directory is removed with its contents when this object goes out of scope, so it must
    // outlive the window's use of the file.
    QTemporaryDir dir;
    const QString path = dir.filePath("stack.tif");
    write_tiff(path, {ramp_slice(4, 6, 0), ramp_slice(4, 6, 50), ramp_slice(4, 6, 100)});

    auto* window = new TestGlimora();
    window->open_file(path);
    QWidget* page = window->_find_tab_by_path(path);
    ASSERT_NE(page, nullptr);
    // The cast checks that the registry chose the volume viewer for a .tif file, and not merely
    // that some tab opened.
    auto* viewer = qobject_cast<toolboxes::glimora::handlers::tessaron::VolumeViewer*>(page);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(window->_info_label->full_text(), "TIFF stack · 3 slices  ·  3×4×6  ·  uint16");
    EXPECT_TRUE(window->_zoom_in_action->isEnabled());
    EXPECT_TRUE(window->_flip_v_action->isEnabled());

    window->_rotate_90_action->trigger();
    window->_flip_h_action->trigger();
    EXPECT_EQ(viewer->transform_state(), (toolboxes::glimora::TransformState{false, true, false, 90}));
    EXPECT_TRUE(window->_flip_h_action->isChecked());
    // The quarter turn swaps 4×6 to 6×4 in the status text; the mirror leaves the shape alone.
    EXPECT_EQ(window->_info_label->full_text(), "TIFF stack · 3 slices  ·  3×6×4  ·  uint16");

    EXPECT_TRUE(window->close());
    // Objects given to deleteLater go only when their events are handled, and the test body runs
    // no event loop of its own.
    flush_deferred_deletes();
}

TEST(VolumeWindow, ADamagedDicomFileEndsInAMessageTab)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged.dcm");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The 128-byte preamble and the DICM mark make a valid start; the 40 bytes after them are
    // filler.
    file.write(QByteArray(128, '\0') + "DICM" + QByteArray(40, '\x7f'));
    // Closing writes out the buffered bytes before the window reads the file.
    file.close();

    LogCapture log;
    auto* window = new TestGlimora();
    window->open_file(path);
    EXPECT_EQ(window->_tabs->count(), 1);
    const auto* title = window->_tabs->currentWidget()->findChild<QLabel*>(QStringLiteral("glimoraMessageTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Could not preview this file");
    const QStringList failures = log.messages(QtCriticalMsg);
    // This must stop the test on a mismatch, because the next check indexes the first message.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("Failed to preview " + path + " with volume")) << failures[0].toStdString();
    EXPECT_TRUE(window->close());
    flush_deferred_deletes();
}

} // namespace
} // namespace korvat::test
