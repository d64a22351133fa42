#pragma once
// Text drawn over the picture at a point of the picture's coordinates, at the screen's scale whatever
// the zoom: the anchor point of the text's box (0..1 on each axis) sits on the item's position. A
// translucent dark box behind the text keeps light text readable over a bright picture.

#include <QColor>
#include <QFont>
#include <QGraphicsItem>
#include <QPointF>
#include <QString>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

class TextOverlay : public QGraphicsItem {
public:
    TextOverlay(const QColor& color, QPointF anchor, QGraphicsItem* parent = nullptr);

    /// Several lines are drawn one below the other, each centred in the text's box.
    void setText(const QString& text);
    QString text() const { return m_text; }
    QColor color() const { return m_color; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QRectF textBox() const;

    QColor m_color;
    QPointF m_anchor;
    QString m_text;
    QFont m_font;
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
