// Volumes opened through the preview window with the real handler registry.
#include "glimora_fixture.h"

#include <korvat/toolboxes/glimora/elided_status_label.h>

#include <support/tiff_writer.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>

using namespace korvat;
using namespace korvat::test;

using toolboxes::glimora::TabRecord;
using toolboxes::glimora::TransformState;

namespace {

TEST(VolumeWindow, AStackOpensWithItsStatusAndFollowsTheTransformActions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("stack.tif");
    write_tiff(
        path,
        {pattern<std::uint16_t>({4, 6}, 0), pattern<std::uint16_t>({4, 6}, 50), pattern<std::uint16_t>({4, 6}, 100)});

    auto* window = new TestGlimora();
    window->open_file(path);
    QWidget* page = window->_find_tab_by_path(path);
    ASSERT_NE(page, nullptr);
    const TabRecord* record = window->_tab_meta.find(page);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->handler, nullptr);
    EXPECT_EQ(record->handler->name, "volume");
    EXPECT_EQ(window->_info_label->full_text(), "TIFF stack · 3 slices  ·  3×4×6  ·  uint16");
    EXPECT_TRUE(window->_zoom_in_action->isEnabled());
    EXPECT_TRUE(window->_flip_v_action->isEnabled());

    window->_rotate_90_action->trigger();
    window->_flip_h_action->trigger();
    EXPECT_EQ(record->handler->transform_state(page), (TransformState{false, true, false, 90}));
    EXPECT_TRUE(window->_flip_h_action->isChecked());
    EXPECT_EQ(window->_info_label->full_text(), "TIFF stack · 3 slices  ·  3×6×4  ·  uint16");

    EXPECT_TRUE(window->close());
    flush_deferred_deletes();
}

TEST(VolumeWindow, ADamagedDicomFileEndsInAMessageTab)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged.dcm");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(128, '\0') + "DICM" + QByteArray(40, '\x7f'));
    file.close();

    LogCapture log;
    auto* window = new TestGlimora();
    window->open_file(path);
    EXPECT_EQ(window->_tabs->count(), 1);
    const auto* title = window->_tabs->currentWidget()->findChild<QLabel*>(QStringLiteral("glimoraMessageTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Could not preview this file");
    const QStringList failures = log.messages(QtCriticalMsg);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("Failed to preview " + path + " with volume")) << failures[0].toStdString();
    EXPECT_TRUE(window->close());
    flush_deferred_deletes();
}

} // namespace
