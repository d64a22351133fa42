/*
 * Measures centred, possibly multi-line text with its font and shifts the box so the anchor lands
 * on the item's origin; bounds and painting both derive from that same box.
 */
#include "text_overlay.h"

#include <QFontMetricsF>
#include <QPainter>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

namespace {

/// Room around the text inside its backing box, in screen pixels.
constexpr double PADDING = 6.0;

} // namespace

TextOverlay::TextOverlay(const QColor& color, QPointF anchor, QGraphicsItem* parent)
    : QGraphicsItem(parent)
    , _color(color)
    , _anchor(anchor)
{
    setFlag(ItemIgnoresTransformations);
}

void TextOverlay::set_text(const QString& text)
{
    if (text == _text) {
        return;
    }
    // Must come before _text changes, because boundingRect is computed from _text and the scene
    // has to drop the old area first.
    prepareGeometryChange();
    _text = text;
    update();
}

QRectF TextOverlay::text_box() const
{
    if (_text.isEmpty()) {
        return {};
    }
    const QRectF box = QFontMetricsF(_font).boundingRect(QRectF(), Qt::AlignHCenter | Qt::TextDontClip, _text);
    // With anchor (0.5, 1) and an 80 by 20 box this gives left -40 and top -20, so the item's
    // position is the bottom centre.
    return box.translated(-box.left() - _anchor.x() * box.width(), -box.top() - _anchor.y() * box.height());
}

QRectF TextOverlay::boundingRect() const
{
    const QRectF box = text_box();
    return box.isEmpty() ? box : box.adjusted(-PADDING, -PADDING, PADDING, PADDING);
}

void TextOverlay::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (_text.isEmpty()) {
        return;
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 170));
    painter->drawRoundedRect(boundingRect(), 4.0, 4.0);
    painter->setFont(_font);
    painter->setPen(_color);
    painter->drawText(text_box(), Qt::AlignHCenter | Qt::AlignTop, _text);
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
