#include "image_layer.h"

#include <QPainter>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

ImageLayer::ImageLayer(QGraphicsItem* parent)
    : QGraphicsObject(parent)
{
}

void ImageLayer::set_image(const Pixels& pixels)
{
    std::optional<Levels> levels = finite_range(pixels);
    if (levels && !(levels->second > levels->first)) {
        // A flat picture gives nothing to level by. Its own pair would be a step at that value, which
        // draws the picture white and every later picture shown through it black and white.
        levels.reset();
    }
    show(pixels, levels);
}

void ImageLayer::set_image(const Pixels& pixels, double low, double high)
{
    show(pixels, Levels{low, high});
}

void ImageLayer::clear()
{
    show(Pixels{}, _levels);
}

void ImageLayer::show(const Pixels& pixels, std::optional<Levels> levels)
{
    const QRectF after = pixels.empty()
        ? QRectF()
        : QRectF(0.0, 0.0, static_cast<double>(pixels.cols), static_cast<double>(pixels.rows));
    if (after != image_rect()) {
        prepareGeometryChange();
    }
    _pixels = pixels;
    _levels = levels;
    remap();
    Q_EMIT image_changed();
    Q_EMIT levels_changed();
}

void ImageLayer::set_levels(double low, double high)
{
    _levels = Levels{low, high};
    remap();
    Q_EMIT levels_changed();
}

Pixels ImageLayer::drawn_pixels() const
{
    // Every step-th row and column of a picture wider or taller than MAX_DRAWN_SIDE, as a strided view
    // of the same memory: the image drawn, and each re-map while levels are dragged, stay bounded
    // however large the picture; no copy is made of it.
    const auto step_for = [](std::int64_t length) { return (length + MAX_DRAWN_SIDE - 1) / MAX_DRAWN_SIDE; };
    const std::int64_t row_step = step_for(_pixels.rows);
    const std::int64_t col_step = step_for(_pixels.cols);
    Pixels drawn = _pixels;
    drawn.rows = (_pixels.rows + row_step - 1) / row_step;
    drawn.cols = (_pixels.cols + col_step - 1) / col_step;
    drawn.row_stride = _pixels.row_stride * row_step;
    drawn.col_stride = _pixels.col_stride * col_step;
    return drawn;
}

void ImageLayer::remap()
{
    if (!has_image()) {
        _image = QImage();
        update();
        return;
    }
    const Pixels drawn = drawn_pixels();
    _image = _levels ? map_to_image(drawn, *_levels) : QImage();
    if (_image.isNull()) {
        // No finite level: the picture is drawn black.
        _image = QImage(static_cast<int>(drawn.cols), static_cast<int>(drawn.rows), QImage::Format_Grayscale8);
        _image.fill(Qt::black);
    }
    update();
}

QRectF ImageLayer::image_rect() const
{
    if (!has_image()) {
        return {};
    }
    return {0.0, 0.0, static_cast<double>(_pixels.cols), static_cast<double>(_pixels.rows)};
}

QRectF ImageLayer::boundingRect() const
{
    return image_rect();
}

void ImageLayer::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!_image.isNull()) {
        painter->drawImage(image_rect(), _image);
    }
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
