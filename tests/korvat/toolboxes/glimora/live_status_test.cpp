// A real window with the real image view: the status line follows a scale the view changes by itself.
#include "glimora_fixture.h"

#include <korvat/toolboxes/glimora/elided_status_label.h>

#include <korvat/toolboxes/glimora/handlers/pallimo/image_viewer.h>

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWheelEvent>

using namespace korvat::toolboxes::glimora;
using namespace korvat::test;
using korvat::toolboxes::glimora::handlers::pallimo::ImageViewer;

namespace {

/// The scale part of the image handler's status line ("800×400  ·  50%" gives "50%").
QString scale_part(const QString& status)
{
    const QStringList parts = status.split(QStringLiteral("  ·  "));
    return parts.size() >= 2 ? parts.at(1) : QString();
}

void ctrl_wheel(QWidget* target, int delta)
{
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

} // namespace

TEST(GlimoraLiveStatus, TheStatusFollowsTheImageViewsOwnFitsAndWheelZooms)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("wide.png"));
    QImage picture(1600, 800, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(path));

    auto* window = new TestGlimora();
    window->resize(1000, 700);
    window->show();
    window->open_file(path);
    auto* view = qobject_cast<ImageViewer*>(window->_tabs->currentWidget());
    ASSERT_NE(view, nullptr);
    const auto status = [&] { return window->_info_label->full_text(); };
    const auto shown_scale = [&] { return QStringLiteral("%1%").arg(view->info().scale); };
    EXPECT_EQ(scale_part(status()), shown_scale());

    QSignalSpy changed(view, &ImageViewer::view_state_changed);

    // A smaller window refits the picture; the status line says so at once.
    const QString before = status();
    window->resize(500, 400);
    QCoreApplication::processEvents();
    EXPECT_GE(changed.count(), 1);
    EXPECT_NE(status(), before);
    EXPECT_EQ(scale_part(status()), shown_scale());

    // Ctrl with the wheel zooms without the toolbar: the status line follows too.
    for (const int delta : {120, 120, -120}) {
        SCOPED_TRACE(delta);
        changed.clear();
        const QString previous = status();
        ctrl_wheel(view->scroll_area()->viewport(), delta);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_NE(status(), previous);
        EXPECT_EQ(scale_part(status()), shown_scale());
    }

    // A second image tab: the first view's signals no longer reach the status line.
    const QString other = dir.filePath(QStringLiteral("small.png"));
    ASSERT_TRUE(QImage(40, 20, QImage::Format_RGB32).save(other));
    window->open_file(other);
    ASSERT_NE(window->_tabs->currentWidget(), view);
    const QString other_status = status();
    ctrl_wheel(view->scroll_area()->viewport(), 120);
    EXPECT_EQ(status(), other_status);

    EXPECT_TRUE(window->close());
    flush_deferred_deletes();
}
