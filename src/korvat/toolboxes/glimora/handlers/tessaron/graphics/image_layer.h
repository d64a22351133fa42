#pragma once
// The picture of the image view: a picture shown through a level pair, one image pixel per unit square
// with element [r][c] covering (c, r) to (c + 1, r + 1) and y running downward.

#include "pixels.h"

#include <QGraphicsObject>
#include <QImage>

#include <cstdint>
#include <optional>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

class ImageLayer : public QGraphicsObject {
    Q_OBJECT
public:
    /// The longest side of the image the layer draws: a larger picture is drawn from every n-th row
    /// and column, stretched over its whole rectangle.
    static constexpr std::int64_t MAX_DRAWN_SIDE = 4096;

    explicit ImageLayer(QGraphicsItem* parent = nullptr);

    /// Shows `pixels` with levels derived from its own values: its finite minimum and maximum; none when it
    /// holds no finite value or a single one (an empty slice), which draws it black.
    void set_image(const Pixels& pixels);
    /// Shows `pixels` through exactly the pair (low, high).
    void set_image(const Pixels& pixels, double low, double high);
    /// Forgets the picture; the levels stay.
    void clear();

    const Pixels& pixels() const { return _pixels; }
    bool has_image() const { return !_pixels.empty(); }
    std::optional<Levels> levels() const { return _levels; }
    /// Re-maps the picture through a new pair without reading anything again; works without a picture.
    void set_levels(double low, double high);

    /// The rectangle the picture covers, empty without one.
    QRectF image_rect() const;
    /// The mapped picture as drawn, at most MAX_DRAWN_SIDE on a side (for tests and benchmarks).
    const QImage& image() const { return _image; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    /// A new picture (or none) is shown; emitted before levels_changed for the same call.
    void image_changed();
    /// The level pair changed; delivered synchronously, from inside the call that changed it.
    void levels_changed();

private:
    void show(const Pixels& pixels, std::optional<Levels> levels);
    /// The part of the picture the layer draws: all of it up to MAX_DRAWN_SIDE on a side.
    Pixels drawn_pixels() const;
    void remap();

    Pixels _pixels;
    std::optional<Levels> _levels;
    QImage _image;
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
