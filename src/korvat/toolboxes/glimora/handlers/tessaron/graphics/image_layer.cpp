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

void ImageLayer::remap()
{
    _image = _levels && has_image() ? map_to_image(_pixels, *_levels) : QImage();
    if (has_image() && _image.isNull()) {
        // No finite level: the picture is drawn black at its size.
        _image = QImage(static_cast<int>(_pixels.cols), static_cast<int>(_pixels.rows), QImage::Format_Grayscale8);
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
