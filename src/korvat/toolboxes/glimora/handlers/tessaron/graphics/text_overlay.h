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
    void set_text(const QString& text);
    QString text() const { return _text; }
    QColor color() const { return _color; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QRectF text_box() const;

    QColor _color;
    QPointF _anchor;
    QString _text;
    QFont _font;
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
