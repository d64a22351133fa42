#include "layout_view.h"

#include "view_area.h"

#include <QGraphicsGridLayout>
#include <QGraphicsScene>
#include <QGraphicsWidget>
#include <QResizeEvent>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

LayoutView::LayoutView(QWidget* parent)
    : QGraphicsView(parent)
    , m_root(new QGraphicsWidget)
    , m_grid(new QGraphicsGridLayout)
{
    auto* scene = new QGraphicsScene(this);
    setScene(scene);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setBackgroundBrush(Qt::black);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    m_grid->setContentsMargins(2, 2, 2, 2);
    m_grid->setSpacing(2);
    m_root->setLayout(m_grid);
    scene->addItem(m_root);
}

ViewArea* LayoutView::addViewArea(int row, int column)
{
    auto* area = new ViewArea;
    addItem(area, row, column);
    m_grid->setColumnStretchFactor(column, 1);
    m_grid->setRowStretchFactor(row, 1);
    return area;
}

void LayoutView::addItem(QGraphicsLayoutItem* item, int row, int column)
{
    m_grid->addItem(item, row, column);
}

void LayoutView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    const QRectF rect(QPointF(0, 0), QSizeF(viewport()->size()));
    scene()->setSceneRect(rect);
    m_root->setGeometry(rect);
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
