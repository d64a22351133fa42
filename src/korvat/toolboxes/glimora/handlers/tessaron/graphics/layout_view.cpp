/*
 * Builds a scene with one root widget whose grid layout holds the items, and on each resize fits
 * both scene and widget to the viewport. The scene rectangle then has the viewport's exact size,
 * so there is nothing to scroll to.
 */
#include "layout_view.h"

#include "view_area.h"

#include <QGraphicsGridLayout>
#include <QGraphicsScene>
#include <QGraphicsWidget>
#include <QResizeEvent>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

LayoutView::LayoutView(QWidget* parent)
    : QGraphicsView(parent)
    , _root(new QGraphicsWidget)
    , _grid(new QGraphicsGridLayout)
{
    auto* scene = new QGraphicsScene(this);
    setScene(scene);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setBackgroundBrush(Qt::black);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    _grid->setContentsMargins(2, 2, 2, 2);
    _grid->setSpacing(2);
    _root->setLayout(_grid);
    scene->addItem(_root);
}

ViewArea* LayoutView::add_view_area(int row, int column)
{
    auto* area = new ViewArea;
    add_item(area, row, column);
    // Only cells filled here get a stretch factor. A column or row holding nothing but items from
    // add_item keeps the default of 0, so spare room goes to the viewing areas.
    _grid->setColumnStretchFactor(column, 1);
    _grid->setRowStretchFactor(row, 1);
    return area;
}

void LayoutView::add_item(QGraphicsLayoutItem* item, int row, int column)
{
    _grid->addItem(item, row, column);
}

void LayoutView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    const QRectF rect(QPointF(0, 0), QSizeF(viewport()->size()));
    scene()->setSceneRect(rect);
    _root->setGeometry(rect);
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
