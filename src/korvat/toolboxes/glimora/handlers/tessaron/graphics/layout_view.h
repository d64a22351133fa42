#pragma once
// The image view's widget: one graphics view whose scene holds a grid of items filling its viewport.

#include <QGraphicsView>

class QGraphicsGridLayout;
class QGraphicsLayoutItem;
class QGraphicsWidget;

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

class ViewArea;

class LayoutView : public QGraphicsView {
    Q_OBJECT
public:
    explicit LayoutView(QWidget* parent = nullptr);

    /// A new viewing area in grid cell (row, column); it takes the room the other cells leave.
    ViewArea* add_view_area(int row, int column);
    /// Places `item` in grid cell (row, column); the layout owns it from then on.
    void add_item(QGraphicsLayoutItem* item, int row, int column);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QGraphicsWidget* _root;
    QGraphicsGridLayout* _grid;
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
