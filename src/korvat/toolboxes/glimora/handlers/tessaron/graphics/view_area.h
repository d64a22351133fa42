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
    void setAspectLocked(bool locked, double ratio = 1.0);
    /// While automatic ranging is on, the visible range follows the extent of the data each time an image
    /// layer of this area shows new data. A zoom, a pan or a fit switches it off.
    void enableAutoRange(bool x = true, bool y = true);
    bool autoRangeEnabled() const { return m_autoX || m_autoY; }

    /// Draws `item` in this area's coordinates; image layers added here drive automatic ranging.
    void addItem(QGraphicsItem* item);

    /// Scales the visible range by (sx, sy) about its centre: factors below 1 show less, so larger.
    void scaleBy(double sx, double sy);
    /// Scales the visible range by (sx, sy) keeping `center` (in data coordinates) where it is.
    void scaleBy(double sx, double sy, QPointF center);
    /// Moves the visible range by (dx, dy) data units.
    void translateBy(double dx, double dy);
    /// Fits the visible range once to the data of the items added here.
    void autoRange();

    /// The range of data coordinates shown, as the area's current size makes it.
    QRectF viewRect() const;
    /// The extent of the data of the items added here (items drawn at screen scale excluded).
    QRectF dataBounds() const;
    /// Maps a point of the area (its own coordinates) to data coordinates.
    QPointF mapToData(QPointF point) const;

Q_SIGNALS:
    void rangeChanged();

protected:
    void resizeEvent(QGraphicsSceneResizeEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;

private:
    void onDataChanged();
    void setTarget(const QRectF& target);
    void updateTransform();

    QGraphicsItem* m_canvas;
    QRectF m_target{0.0, 0.0, 1.0, 1.0};
    bool m_aspectLocked = false;
    double m_ratio = 1.0;
    bool m_autoX = false;
    bool m_autoY = false;
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
