// The viewing area inside its graphics view: fitting, automatic ranging, zoom, pan and the text overlay.
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/image_layer.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/layout_view.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/level_histogram.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/text_overlay.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/view_area.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <gtest/gtest.h>

using namespace korvat::toolboxes::glimora::handlers::tessaron::graphics;

namespace {

Pixels zeros(std::int64_t rows, std::int64_t cols)
{
    return Pixels::from_vector<std::uint8_t>(
        rows, cols, 1, std::make_shared<const std::vector<std::uint8_t>>(static_cast<std::size_t>(rows * cols), 0));
}

// Compares with a tolerance because zooming multiplies by factors such as 0.8, which a double
// cannot hold exactly.
void expect_rect_near(const QRectF& a, const QRectF& b)
{
    EXPECT_NEAR(a.left(), b.left(), 1e-9);
    EXPECT_NEAR(a.top(), b.top(), 1e-9);
    EXPECT_NEAR(a.width(), b.width(), 1e-9);
    EXPECT_NEAR(a.height(), b.height(), 1e-9);
}

// A shown view with the image area in column 0 and its histogram in column 1. Members initialise
// in declaration order, which matters here: area comes from view, and hist is bound to layer.
struct ImageView : ::testing::Test {
    LayoutView view;
    ViewArea* area = view.add_view_area(0, 0);
    ImageLayer* layer = new ImageLayer;
    LevelHistogram* hist = new LevelHistogram(layer);

    void SetUp() override
    {
        area->set_aspect_locked(true);
        area->add_item(layer);
        view.add_item(hist, 0, 1);
        area->enable_auto_range();
        view.resize(400, 300);
        view.show();
        QApplication::processEvents(); // the layout gives the area its size
        // The expected proportions are taken from this size, so a test whose area was not laid out
        // stops here.
        ASSERT_GT(area->size().width(), 100);
    }
};

TEST_F(ImageView, TheHistogramSitsRightOfTheArea)
{
    EXPECT_GT(hist->geometry().left(), area->geometry().right() - 1);
    EXPECT_EQ(hist->size().width(), 110);
}

TEST_F(ImageView, AutomaticRangingFollowsTheDataWithSquarePixels)
{
    layer->set_image(zeros(10, 20));
    const QRectF shown = area->view_rect();
    EXPECT_TRUE(shown.contains(QRectF(0, 0, 20, 10)));
    // Square pixels mean that the shown range has the proportions of the area, so it can be larger
    // than the 20 by 10 picture along one axis, which stays centred on (10, 5).
    EXPECT_NEAR(shown.width() / shown.height(), area->size().width() / area->size().height(), 1e-9);
    EXPECT_EQ(shown.center(), QPointF(10, 5));

    layer->set_image(zeros(40, 8)); // still automatic: the range follows the new extent
    EXPECT_TRUE(area->view_rect().contains(QRectF(0, 0, 8, 40)));
    // The picture is now 8 wide and 40 tall, so its height decides the fit and is filled exactly,
    // without a margin.
    EXPECT_NEAR(area->view_rect().height(), 40.0, 1e-9);
}

TEST_F(ImageView, ZoomSurvivesNewDataOfTheSameSizeAndReciprocalZoomsRestoreTheRange)
{
    layer->set_image(zeros(10, 20));
    const QRectF fitted = area->view_rect();
    area->scale_by(0.8, 0.8);
    area->scale_by(0.8, 0.8);
    const QRectF zoomed = area->view_rect();
    // Two zooms leave 0.8 * 0.8 = 0.64 of each side. The centre stays put, so the corner lies half
    // of that, 0.32 of a side, away from it.
    expect_rect_near(zoomed,
                     QRectF(QPointF(), fitted.size() * 0.64)
                         .translated(fitted.center() - QPointF(fitted.width() * 0.32, fitted.height() * 0.32)));
    layer->set_image(zeros(10, 20));
    expect_rect_near(area->view_rect(), zoomed);
    area->scale_by(1.25, 1.25);
    area->scale_by(1.25, 1.25);
    expect_rect_near(area->view_rect(), fitted);
}

TEST_F(ImageView, AFitShowsTheWholeImageAgainAfterAPan)
{
    layer->set_image(zeros(10, 20));
    const QRectF fitted = area->view_rect();
    area->translate_by(7, -3);
    // The shift is in picture units, not screen pixels.
    EXPECT_EQ(area->view_rect().center(), fitted.center() + QPointF(7, -3));
    area->auto_range();
    expect_rect_near(area->view_rect(), fitted);
    // The call above is a single fit: automatic ranging ends up off, although SetUp turned it on.
    EXPECT_FALSE(area->auto_range_enabled());
}

TEST_F(ImageView, AnOverlayIsDrawnAtScreenScaleAndCentredOnItsPosition)
{
    auto* overlay = new TextOverlay(QColor(235, 235, 235), QPointF(0.5, 0.5));
    area->add_item(overlay);
    layer->set_image(zeros(10, 20));
    overlay->setPos(10, 5);
    overlay->set_text("Pixel data could not be decoded.\nsecond line");
    const QRectF box = overlay->boundingRect();
    // The box is in the overlay's own coordinates, whose origin is its position, so the anchor
    // (0.5, 0.5) puts the middle of the box at zero.
    EXPECT_NEAR(box.center().x(), 0.0, 0.5);
    EXPECT_NEAR(box.center().y(), 0.0, 0.5);
    EXPECT_GT(box.height(), 1.5 * QFontMetricsF(QFont()).height()); // two lines
    // Zooming does not scale the text, and the overlay takes no part in ranging.
    const auto on_screen = [&] { return overlay->deviceTransform(view.viewportTransform()).mapRect(box); };
    // Taken before the zoom, because the lambda maps through whatever transform the view has when
    // it is called.
    const QRectF before = on_screen();
    area->scale_by(0.5, 0.5);
    EXPECT_NEAR(on_screen().width(), before.width(), 1e-6);
    EXPECT_NEAR(on_screen().width(), box.width(), 1e-6);
    area->auto_range();
    expect_rect_near(area->data_bounds(), QRectF(0, 0, 20, 10));
    overlay->set_text("");
    EXPECT_TRUE(overlay->boundingRect().isEmpty());
}

TEST(TextOverlay, LightTextStaysReadableOverAWhitePicture)
{
    TextOverlay overlay(QColor(235, 235, 235), QPointF(0.5, 0.5));
    overlay.set_text("Pixel data could not be decoded.\nbroken slice");
    const QRectF box = overlay.boundingRect();
    // The box is painted from (1, 1) into a picture two pixels larger, which leaves a border for
    // the last check.
    QImage picture(box.size().toSize() + QSize(2, 2), QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        // The block ends the painter's life before the picture is read.
        QPainter painter(&picture);
        painter.translate(-box.topLeft() + QPointF(1, 1));
        overlay.paint(&painter, nullptr, nullptr);
    }
    // Between the lines of text, and beside them, the picture is darkened behind the text.
    const int x = picture.width() / 2;
    // The text is light and the picture white, so a dark pixel in the middle column has to come
    // from the backing behind the text.
    int darkest = 255;
    for (int y = 0; y < picture.height(); ++y) {
        darkest = std::min(darkest, qGray(picture.pixel(x, y)));
    }
    EXPECT_LT(darkest, 128);
    EXPECT_LT(qGray(picture.pixel(4, picture.height() / 2)), 128);
    EXPECT_EQ(qGray(picture.pixel(0, 0)), 255); // nothing drawn outside the bounding box
}

} // namespace
