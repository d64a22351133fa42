/*
 * Shows a range of data coordinates by scaling and shifting one child item that parents everything
 * added. Fitting, zooming and panning each propose a new target range; set_target stores it if
 * usable and update_transform turns it into the child's transform. The target is what was asked
 * for, while view_rect derives what is really shown from it, the current size and the aspect lock,
 * so a resize needs only a new transform. Image layers signal new data, which refits the axes
 * still in automatic mode.
 */
#include "view_area.h"

#include "image_layer.h"

#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QPainter>

#include <cmath>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

namespace {

/// The item that carries the data-to-area transform; it draws nothing itself.
class Canvas : public QGraphicsItem {
public:
    using QGraphicsItem::QGraphicsItem;
    QRectF boundingRect() const override { return {}; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override { }
};

/// One wheel notch zooms by this factor.
constexpr double WHEEL_ZOOM = 1.25;

} // namespace

ViewArea::ViewArea(QGraphicsItem* parent)
    : QGraphicsWidget(parent)
    , _canvas(new Canvas(this))
{
    // The scaled canvas can reach far beyond the area when zoomed in, so its children are cut off
    // at the edge.
    setFlag(ItemClipsChildrenToShape);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ViewArea::set_aspect_locked(bool locked, double ratio)
{
    _aspect_locked = locked;
    _ratio = ratio > 0 ? ratio : 1.0;
    update_transform();
}

void ViewArea::enable_auto_range(bool x, bool y)
{
    _auto_x = x;
    _auto_y = y;
    if (auto_range_enabled()) {
        on_data_changed();
    }
}

void ViewArea::add_item(QGraphicsItem* item)
{
    item->setParentItem(_canvas);
    if (auto* layer = dynamic_cast<ImageLayer*>(item)) {
        connect(layer, &ImageLayer::image_changed, this, &ViewArea::on_data_changed);
    }
    on_data_changed();
}

QRectF ViewArea::data_bounds() const
{
    QRectF bounds;
    for (const QGraphicsItem* child : _canvas->childItems()) {
        // Such items measure their bounds in screen pixels, which would distort an extent in data
        // units.
        if (child->flags() & ItemIgnoresTransformations) {
            continue;
        }
        const QRectF rect = child->mapRectToParent(child->boundingRect());
        if (!rect.isEmpty()) {
            bounds = bounds.isNull() ? rect : bounds.united(rect);
        }
    }
    return bounds;
}

void ViewArea::on_data_changed()
{
    if (!auto_range_enabled()) {
        return;
    }
    const QRectF bounds = data_bounds();
    if (bounds.isEmpty()) {
        return;
    }
    // Starting from the old target keeps an axis that is not automatic. setLeft leaves the right
    // edge in place and so changes the width, which is why setWidth follows.
    QRectF target = _target;
    if (_auto_x) {
        target.setLeft(bounds.left());
        target.setWidth(bounds.width());
    }
    if (_auto_y) {
        target.setTop(bounds.top());
        target.setHeight(bounds.height());
    }
    set_target(target);
}

void ViewArea::auto_range()
{
    _auto_x = _auto_y = false;
    const QRectF bounds = data_bounds();
    if (!bounds.isEmpty()) {
        set_target(bounds);
    }
}

void ViewArea::scale_by(double sx, double sy)
{
    scale_by(sx, sy, view_rect().center());
}

void ViewArea::scale_by(double sx, double sy, QPointF center)
{
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) {
        return;
    }
    _auto_x = _auto_y = false;
    const QRectF view = view_rect();
    // Each edge keeps its scaled distance from the centre. For a view of 0 to 10, centre 4 and
    // factor 0.5, left becomes 2 and width 5, so 4 stays at 40 percent of the width.
    const QPointF top_left(center.x() + (view.left() - center.x()) * sx, center.y() + (view.top() - center.y()) * sy);
    set_target(QRectF(top_left, QSizeF(view.width() * sx, view.height() * sy)));
}

void ViewArea::translate_by(double dx, double dy)
{
    _auto_x = _auto_y = false;
    set_target(view_rect().translated(dx, dy));
}

QRectF ViewArea::view_rect() const
{
    const QSizeF area = size();
    if (!_aspect_locked || area.width() <= 0 || area.height() <= 0 || _target.isEmpty()) {
        return _target;
    }
    // Pixels per data unit on each axis; the axis that would be drawn larger gives way.
    const double scale = std::min(area.width() / (_target.width() * _ratio), area.height() / _target.height());
    // A 200 by 100 area with a 10 by 10 target and ratio 1 has scale min(20, 10) = 10, so 20 by 10
    // units are shown around the target's centre.
    const QSizeF shown(area.width() / (scale * _ratio), area.height() / scale);
    QRectF rect(QPointF(), shown);
    rect.moveCenter(_target.center());
    return rect;
}

QPointF ViewArea::map_to_data(QPointF point) const
{
    return _canvas->mapFromParent(point);
}

void ViewArea::set_target(const QRectF& target)
{
    // An unusable range is dropped and the previous target stays, so update_transform does not
    // divide by a zero or non-finite extent.
    if (!target.isValid() || target.isEmpty() || !std::isfinite(target.width()) || !std::isfinite(target.height())) {
        return;
    }
    _target = target;
    update_transform();
}

void ViewArea::update_transform()
{
    const QRectF view = view_rect();
    const QSizeF area = size();
    if (view.isEmpty() || area.isEmpty()) {
        return;
    }
    QTransform transform;
    // QTransform applies the later call to points first: the view's top left moves to the origin,
    // then gets scaled.
    transform.scale(area.width() / view.width(), area.height() / view.height());
    transform.translate(-view.left(), -view.top());
    _canvas->setTransform(transform);
    Q_EMIT range_changed();
}

void ViewArea::resizeEvent(QGraphicsSceneResizeEvent* event)
{
    QGraphicsWidget::resizeEvent(event);
    update_transform();
}

void ViewArea::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QGraphicsWidget::mousePressEvent(event);
}

void ViewArea::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        // Previous minus current, so dragging right moves the range left and the picture follows
        // the pointer.
        const QPointF delta = map_to_data(event->lastPos()) - map_to_data(event->pos());
        translate_by(delta.x(), delta.y());
        event->accept();
    }
}

void ViewArea::wheelEvent(QGraphicsSceneWheelEvent* event)
{
    if (event->orientation() != Qt::Vertical || event->delta() == 0) {
        event->ignore();
        return;
    }
    // One notch forward is a delta of 120, giving 1.25 to the power -1 = 0.8: a smaller range,
    // hence a larger picture.
    const double factor = std::pow(WHEEL_ZOOM, -event->delta() / 120.0);
    scale_by(factor, factor, map_to_data(event->pos()));
    event->accept();
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
