#include "image_canvas.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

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
    // Enlarged: the exposed rectangle maps back to a part of the picture, drawn scaled. The filter
    // clamps at the edges of the part it is given, so the part is widened by the filter's reach and
    // aligned to whole pixels, and drawn with the same mapping as the whole picture, clipped to the
    // exposed area: a partial paint then gives the pixels of a whole one.
    const double sx = double(_picture.width()) / width();
    const double sy = double(_picture.height()) / height();
    constexpr int REACH = 2;
    const int left = std::max(0, int(std::floor(exposed.left() * sx)) - REACH);
    const int top = std::max(0, int(std::floor(exposed.top() * sy)) - REACH);
    const int right = std::min(_picture.width(), int(std::ceil((exposed.right() + 1) * sx)) + REACH);
    const int bottom = std::min(_picture.height(), int(std::ceil((exposed.bottom() + 1) * sy)) + REACH);
    painter.setClipRect(exposed);
    // One scaling for every paint, the part placed at whole picture pixels: the filter then samples
    // exactly as it does for the whole picture.
    painter.scale(1.0 / sx, 1.0 / sy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QPoint(left, top), _picture, QRect(left, top, right - left, bottom - top));
}

} // namespace korvat::toolboxes::glimora::handlers::pallimo
