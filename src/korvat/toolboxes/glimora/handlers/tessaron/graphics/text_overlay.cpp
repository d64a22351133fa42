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
    , m_color(color)
    , m_anchor(anchor)
{
    setFlag(ItemIgnoresTransformations);
}

void TextOverlay::setText(const QString& text)
{
    if (text == m_text) {
        return;
    }
    prepareGeometryChange();
    m_text = text;
    update();
}

QRectF TextOverlay::textBox() const
{
    if (m_text.isEmpty()) {
        return {};
    }
    const QRectF box = QFontMetricsF(m_font).boundingRect(QRectF(), Qt::AlignHCenter | Qt::TextDontClip, m_text);
    return box.translated(-box.left() - m_anchor.x() * box.width(), -box.top() - m_anchor.y() * box.height());
}

QRectF TextOverlay::boundingRect() const
{
    const QRectF box = textBox();
    return box.isEmpty() ? box : box.adjusted(-PADDING, -PADDING, PADDING, PADDING);
}

void TextOverlay::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (m_text.isEmpty()) {
        return;
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 170));
    painter->drawRoundedRect(boundingRect(), 4.0, 4.0);
    painter->setFont(m_font);
    painter->setPen(m_color);
    painter->drawText(textBox(), Qt::AlignHCenter | Qt::AlignTop, m_text);
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
