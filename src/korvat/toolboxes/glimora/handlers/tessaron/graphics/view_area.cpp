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
    , m_canvas(new Canvas(this))
{
    setFlag(ItemClipsChildrenToShape);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ViewArea::setAspectLocked(bool locked, double ratio)
{
    m_aspectLocked = locked;
    m_ratio = ratio > 0 ? ratio : 1.0;
    updateTransform();
}

void ViewArea::enableAutoRange(bool x, bool y)
{
    m_autoX = x;
    m_autoY = y;
    if (autoRangeEnabled()) {
        onDataChanged();
    }
}

void ViewArea::addItem(QGraphicsItem* item)
{
    item->setParentItem(m_canvas);
    if (auto* layer = dynamic_cast<ImageLayer*>(item)) {
        connect(layer, &ImageLayer::imageChanged, this, &ViewArea::onDataChanged);
    }
    onDataChanged();
}

QRectF ViewArea::dataBounds() const
{
    QRectF bounds;
    for (const QGraphicsItem* child : m_canvas->childItems()) {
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

void ViewArea::onDataChanged()
{
    if (!autoRangeEnabled()) {
        return;
    }
    const QRectF bounds = dataBounds();
    if (bounds.isEmpty()) {
        return;
    }
    QRectF target = m_target;
    if (m_autoX) {
        target.setLeft(bounds.left());
        target.setWidth(bounds.width());
    }
    if (m_autoY) {
        target.setTop(bounds.top());
        target.setHeight(bounds.height());
    }
    setTarget(target);
}

void ViewArea::autoRange()
{
    m_autoX = m_autoY = false;
    const QRectF bounds = dataBounds();
    if (!bounds.isEmpty()) {
        setTarget(bounds);
    }
}

void ViewArea::scaleBy(double sx, double sy)
{
    scaleBy(sx, sy, viewRect().center());
}

void ViewArea::scaleBy(double sx, double sy, QPointF center)
{
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) {
        return;
    }
    m_autoX = m_autoY = false;
    const QRectF view = viewRect();
    const QPointF topLeft(center.x() + (view.left() - center.x()) * sx, center.y() + (view.top() - center.y()) * sy);
    setTarget(QRectF(topLeft, QSizeF(view.width() * sx, view.height() * sy)));
}

void ViewArea::translateBy(double dx, double dy)
{
    m_autoX = m_autoY = false;
    setTarget(viewRect().translated(dx, dy));
}

QRectF ViewArea::viewRect() const
{
    const QSizeF area = size();
    if (!m_aspectLocked || area.width() <= 0 || area.height() <= 0 || m_target.isEmpty()) {
        return m_target;
    }
    // Pixels per data unit on each axis; the axis that would be drawn larger gives way.
    const double scale = std::min(area.width() / (m_target.width() * m_ratio), area.height() / m_target.height());
    const QSizeF shown(area.width() / (scale * m_ratio), area.height() / scale);
    QRectF rect(QPointF(), shown);
    rect.moveCenter(m_target.center());
    return rect;
}

QPointF ViewArea::mapToData(QPointF point) const
{
    return m_canvas->mapFromParent(point);
}

void ViewArea::setTarget(const QRectF& target)
{
    if (!target.isValid() || target.isEmpty() || !std::isfinite(target.width()) || !std::isfinite(target.height())) {
        return;
    }
    m_target = target;
    updateTransform();
}

void ViewArea::updateTransform()
{
    const QRectF view = viewRect();
    const QSizeF area = size();
    if (view.isEmpty() || area.isEmpty()) {
        return;
    }
    QTransform transform;
    transform.scale(area.width() / view.width(), area.height() / view.height());
    transform.translate(-view.left(), -view.top());
    m_canvas->setTransform(transform);
    Q_EMIT rangeChanged();
}

void ViewArea::resizeEvent(QGraphicsSceneResizeEvent* event)
{
    QGraphicsWidget::resizeEvent(event);
    updateTransform();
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
        const QPointF delta = mapToData(event->lastPos()) - mapToData(event->pos());
        translateBy(delta.x(), delta.y());
        event->accept();
    }
}

void ViewArea::wheelEvent(QGraphicsSceneWheelEvent* event)
{
    if (event->orientation() != Qt::Vertical || event->delta() == 0) {
        event->ignore();
        return;
    }
    const double factor = std::pow(WHEEL_ZOOM, -event->delta() / 120.0);
    scaleBy(factor, factor, mapToData(event->pos()));
    event->accept();
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
