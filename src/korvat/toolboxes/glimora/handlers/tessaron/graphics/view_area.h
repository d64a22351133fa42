#pragma once
// The part of the image view that shows a range of the picture's coordinates (x to the right, y
// downward): fitting, automatic ranging, zoom about a point and panning by dragging.

#include <QGraphicsWidget>
#include <QRectF>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

class ImageLayer;

class ViewArea : public QGraphicsWidget {
    Q_OBJECT
public:
    explicit ViewArea(QGraphicsItem* parent = nullptr);

    /// With the aspect locked, one unit of x is drawn `ratio` times as long as one unit of y (1: square
    /// pixels); the visible range then grows on one axis to fill the area.
    void set_aspect_locked(bool locked, double ratio = 1.0);
    /// While automatic ranging is on, the visible range follows the extent of the data each time an image
    /// layer of this area shows new data; switching it on fits the data at once. A zoom, a pan or a
    /// one-off fit (auto_range) switches it off.
    void enable_auto_range(bool x = true, bool y = true);
    bool auto_range_enabled() const { return _auto_x || _auto_y; }

    /// Draws `item` in this area's coordinates; image layers added here drive automatic ranging.
    void add_item(QGraphicsItem* item);

    /// Scales the visible range by (sx, sy) about its centre: factors below 1 show less, so larger.
    void scale_by(double sx, double sy);
    /// Scales the visible range by (sx, sy) keeping `center` (in data coordinates) where it is.
    void scale_by(double sx, double sy, QPointF center);
    /// Moves the visible range by (dx, dy) data units.
    void translate_by(double dx, double dy);
    /// Fits the visible range once to the data of the items added here.
    void auto_range();

    /// The range of data coordinates shown, as the area's current size makes it.
    QRectF view_rect() const;
    /// The extent of the data of the items added here (items drawn at screen scale excluded).
    QRectF data_bounds() const;
    /// Maps a point of the area (its own coordinates) to data coordinates.
    QPointF map_to_data(QPointF point) const;

Q_SIGNALS:
    void range_changed();

protected:
    void resizeEvent(QGraphicsSceneResizeEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;

private:
    void on_data_changed();
    void set_target(const QRectF& target);
    void update_transform();

    QGraphicsItem* _canvas;
    QRectF _target{0.0, 0.0, 1.0, 1.0};
    bool _aspect_locked = false;
    double _ratio = 1.0;
    bool _auto_x = false;
    bool _auto_y = false;
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
