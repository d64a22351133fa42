#include "image_layer.h"

#include <QPainter>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

ImageLayer::ImageLayer(QGraphicsItem* parent)
    : QGraphicsObject(parent)
{
}

void ImageLayer::setImage(const Pixels& pixels)
{
    std::optional<Levels> levels = finite_range(pixels);
    if (levels && !(levels->second > levels->first)) {
        // A flat picture gives nothing to level by. Its own pair would be a step at that value, which
        // draws the picture white and every later picture shown through it black and white.
        levels.reset();
    }
    show(pixels, levels);
}

void ImageLayer::setImage(const Pixels& pixels, double low, double high)
{
    show(pixels, Levels{low, high});
}

void ImageLayer::clear()
{
    show(Pixels{}, m_levels);
}

void ImageLayer::show(const Pixels& pixels, std::optional<Levels> levels)
{
    const QRectF after = pixels.empty()
        ? QRectF()
        : QRectF(0.0, 0.0, static_cast<double>(pixels.cols), static_cast<double>(pixels.rows));
    if (after != imageRect()) {
        prepareGeometryChange();
    }
    m_pixels = pixels;
    m_levels = levels;
    remap();
    Q_EMIT imageChanged();
    Q_EMIT levelsChanged();
}

void ImageLayer::setLevels(double low, double high)
{
    m_levels = Levels{low, high};
    remap();
    Q_EMIT levelsChanged();
}

void ImageLayer::remap()
{
    m_image = m_levels && hasImage() ? map_to_image(m_pixels, *m_levels) : QImage();
    if (hasImage() && m_image.isNull()) {
        // No finite level: the picture is drawn black at its size.
        m_image = QImage(static_cast<int>(m_pixels.cols), static_cast<int>(m_pixels.rows), QImage::Format_Grayscale8);
        m_image.fill(Qt::black);
    }
    update();
}

QRectF ImageLayer::imageRect() const
{
    if (!hasImage()) {
        return {};
    }
    return {0.0, 0.0, static_cast<double>(m_pixels.cols), static_cast<double>(m_pixels.rows)};
}

QRectF ImageLayer::boundingRect() const
{
    return imageRect();
}

void ImageLayer::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!m_image.isNull()) {
        painter->drawImage(imageRect(), m_image);
    }
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
