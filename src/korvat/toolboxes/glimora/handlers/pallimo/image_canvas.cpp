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
    _picture = picture;
    const bool reduced = display.width() <= picture.width() && display.height() <= picture.height();
    _reduced = !reduced             ? QPixmap()
        : display == picture.size() ? picture
                                    : picture.scaled(display, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    resize(display);
    update();
}

void ImageCanvas::clear_picture()
{
    _picture = QPixmap();
    _reduced = QPixmap();
    update();
}

void ImageCanvas::paintEvent(QPaintEvent* event)
{
    if (_picture.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect exposed = event->rect() & rect();
    if (!_reduced.isNull()) {
        painter.drawPixmap(exposed, _reduced, exposed);
        return;
    }
    // Enlarged: the exposed rectangle maps back to a part of the picture, drawn scaled.
    const double sx = double(_picture.width()) / width();
    const double sy = double(_picture.height()) / height();
    const QRectF source(exposed.x() * sx, exposed.y() * sy, exposed.width() * sx, exposed.height() * sy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRectF(exposed), _picture, source);
}

} // namespace korvat::toolboxes::glimora::handlers::pallimo
