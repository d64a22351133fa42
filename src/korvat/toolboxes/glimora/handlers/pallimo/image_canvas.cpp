#include "image_canvas.h"

#include <QPaintEvent>
#include <QPainter>

namespace korvat::toolboxes::glimora::handlers::pallimo {

ImageCanvas::ImageCanvas(QWidget* parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void ImageCanvas::show_picture(const QPixmap& picture, QSize display)
{
    QLabel::clear();
    m_picture = picture;
    const bool reduced = display.width() <= picture.width() && display.height() <= picture.height();
    m_reduced = !reduced            ? QPixmap()
        : display == picture.size() ? picture
                                    : picture.scaled(display, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    resize(display);
    update();
}

void ImageCanvas::clear_picture()
{
    m_picture = QPixmap();
    m_reduced = QPixmap();
    update();
}

void ImageCanvas::paintEvent(QPaintEvent* event)
{
    if (m_picture.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect exposed = event->rect() & rect();
    if (!m_reduced.isNull()) {
        painter.drawPixmap(exposed, m_reduced, exposed);
        return;
    }
    // Enlarged: the exposed rectangle maps back to a part of the picture, drawn scaled.
    const double sx = double(m_picture.width()) / width();
    const double sy = double(m_picture.height()) / height();
    const QRectF source(exposed.x() * sx, exposed.y() * sy, exposed.width() * sx, exposed.height() * sy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRectF(exposed), m_picture, source);
}

} // namespace korvat::toolboxes::glimora::handlers::pallimo
