// Icons painted in code, so no image file ships with the window: the toolbar glyphs in the palette's
// text colour, and the toolbox icon in one blue.
#include <korvat/toolboxes/glimora/glimora.h>

#include <korvat/toolboxes/glimora/internal.h>

#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace korvat::toolboxes::glimora {

namespace {

constexpr double degrees_to_radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

// Hands draw a ready painter: antialiased, with a round-capped pen 1.6 wide in base_color and no
// brush, so closed shapes stay outlines. A draw function that sets no pen of its own can therefore
// be painted in any colour.
QPixmap _render(const std::function<void(QPainter&)>& draw, const QColor& base_color)
{
    QPixmap pixmap(ICON_SIZE, ICON_SIZE);
    // A new pixmap starts with undefined pixels, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(base_color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    draw(painter);
    // The painter has to let go of the pixmap before the pixmap is handed out.
    painter.end();
    return pixmap;
}

// Leaked on purpose: a static icon destroyed after the application would free pixmaps too late.
QIcon* PREVIEW_ICON = nullptr;

} // namespace

void _arrow_segment(QPainter& painter, qreal x1, qreal y1, qreal x2, qreal y2, qreal head)
{
    painter.drawLine(QLineF(x1, y1, x2, y2));
    const double angle = std::atan2(y2 - y1, x2 - x1);
    for (const int sign : {+1, -1}) {
        // Each head stroke runs back from the tip at 150 degrees to the line's direction, so 30
        // degrees off the shaft on either side. For a line from (5.8, 10.5) to (8.8, 10.5) with
        // head 3, the strokes end near (6.2, 12.0) and (6.2, 9.0).
        const double a = angle + sign * degrees_to_radians(150.0);
        painter.drawLine(QLineF(x2, y2, x2 + head * std::cos(a), y2 + head * std::sin(a)));
    }
}

// The callable runs twice before this returns, once per colour, so it must paint the same shapes
// each time, and what it captures need not outlive the call.
QIcon _painted_icon(const std::function<void(QPainter&)>& draw, const QColor& color, const QColor& disabled_color)
{
    QIcon icon;
    icon.addPixmap(_render(draw, color), QIcon::Normal, QIcon::Off);
    icon.addPixmap(_render(draw, disabled_color), QIcon::Disabled, QIcon::Off);
    return icon;
}

namespace {

// Every toolbar icon is painted in the palette's colours of the moment it is built.
QIcon palette_icon(const QWidget& window, const std::function<void(QPainter&)>& draw)
{
    const QColor color = window.palette().color(QPalette::Text);
    const QColor disabled_color = window.palette().color(QPalette::Disabled, QPalette::Text);
    return _painted_icon(draw, color, disabled_color);
}

} // namespace

QIcon Glimora::_zoom_icon(const QString& glyph) const
{
    return palette_icon(*this, [glyph](QPainter& p) { _draw_zoom(p, glyph); });
}

QIcon Glimora::_transform_icon(const QString& kind) const
{
    return palette_icon(*this, [kind](QPainter& p) { _draw_transform(p, kind); });
}

QIcon Glimora::_folder_icon() const
{
    return palette_icon(*this, &Glimora::_draw_folder);
}

QIcon Glimora::_reset_icon() const
{
    return palette_icon(*this, &Glimora::_draw_reset);
}

QIcon Glimora::_rotate_icon() const
{
    return palette_icon(*this, &Glimora::_draw_rotate);
}

void Glimora::_draw_zoom(QPainter& p, const QString& glyph)
{
    // The lens has its centre at (9, 9) and radius 6.5, so its edge at 45 degrees lies near 13.6.
    // The handle starts at 13.4 and overlaps the ring without a gap.
    p.drawEllipse(QRectF(2.5, 2.5, 13.0, 13.0));
    p.drawLine(QLineF(13.4, 13.4, 17.8, 17.8));
    // Only "+" gets the upright stroke; any other glyph ends up as a minus.
    if (glyph == QLatin1String("+"))
        p.drawLine(QLineF(9.0, 5.8, 9.0, 12.2));
    p.drawLine(QLineF(5.8, 9.0, 12.2, 9.0));
}

void Glimora::_draw_transform(QPainter& p, const QString& kind)
{
    if (kind == QLatin1String("flip_v")) {
        p.drawRect(QRectF(4.0, 4.0, 13.0, 13.0));
        p.drawLine(QLineF(4.5, 10.5, 16.5, 10.5));
        // Both arrows point at the middle line y = 10.5 and stop 1.7 short of it, at 8.8 and 12.2.
        _arrow_segment(p, 10.5, 5.8, 10.5, 8.8);
        _arrow_segment(p, 10.5, 15.2, 10.5, 12.2);
    } else if (kind == QLatin1String("flip_h")) {
        p.drawRect(QRectF(4.0, 4.0, 13.0, 13.0));
        p.drawLine(QLineF(10.5, 4.5, 10.5, 16.5));
        _arrow_segment(p, 5.8, 10.5, 8.8, 10.5);
        _arrow_segment(p, 15.2, 10.5, 12.2, 10.5);
    } else {
        // Any kind other than the two flips lands here: a box with two crossing diagonal arrows.
        p.drawRect(QRectF(4.5, 4.5, 12.0, 12.0));
        _arrow_segment(p, 6.5, 6.5, 14.5, 14.5);
        _arrow_segment(p, 14.5, 6.5, 6.5, 14.5);
    }
}

void Glimora::_draw_folder(QPainter& p)
{
    const QPolygonF outline({QPointF(3.0, 6.5), QPointF(8.0, 6.5), QPointF(10.0, 9.0), QPointF(17.5, 9.0),
                             QPointF(15.5, 16.5), QPointF(3.0, 16.5)});
    p.drawPolygon(outline);
}

void Glimora::_draw_reset(QPainter& p)
{
    constexpr double cx = 10.5;
    constexpr double cy = 10.5;
    constexpr double radius = 6.2;
    constexpr int n = 28;
    // With y pointing down, 120 degrees is at the lower left, near (7.4, 15.9). The negative sweep
    // passes the bottom, the right and the top and ends at the left, at (4.3, 10.5).
    const double start = degrees_to_radians(120.0);
    const double sweep = degrees_to_radians(-300.0);

    std::array<QPointF, n + 1> points;
    for (int i = 0; i <= n; ++i) {
        const double a = start + sweep * i / n;
        points[i] = QPointF(cx + radius * std::cos(a), cy + radius * std::sin(a));
    }
    for (int i = 0; i < n; ++i)
        p.drawLine(QLineF(points[i], points[i + 1]));
    // The arrow spans the 60 degrees left open, from the arc's last point back to its first, where
    // the head sits.
    _arrow_segment(p, points[n].x(), points[n].y(), points[0].x(), points[0].y());
}

void Glimora::_draw_rotate(QPainter& p)
{
    const QPolygonF diamond({QPointF(10.5, 3.5), QPointF(17.0, 10.5), QPointF(10.5, 17.5), QPointF(4.0, 10.5)});
    p.drawPolygon(diamond);
}

void _draw_preview_icon(QPainter& painter, int side)
{
    // The shapes are laid out on a grid of 32 units and scaled to the side asked for.
    const double k = side / 32.0;
    // The pen never gets thinner than 1.1: side 16 would give 0.8 and is raised, while 24 gives
    // 1.2 and 32 gives 1.6.
    QPen pen(QColor(QStringLiteral("#5aa0e8")), std::max(1.6 * k, 1.1));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(3 * k, 4 * k, 17 * k, 22 * k), 2 * k, 2 * k);
    painter.drawLine(QLineF(6 * k, 9.5 * k, 16.5 * k, 9.5 * k));
    painter.drawLine(QLineF(6 * k, 13.5 * k, 16.5 * k, 13.5 * k));
    painter.drawLine(QLineF(6 * k, 17.5 * k, 13 * k, 17.5 * k));
    painter.drawEllipse(QRectF(14 * k, 16 * k, 9.5 * k, 9.5 * k));
    painter.drawLine(QLineF(21.5 * k, 23.5 * k, 27 * k, 29 * k));
}

QIcon _make_preview_icon()
{
    // The cache has no lock and relies on QPixmap work staying on the GUI thread.
    if (PREVIEW_ICON)
        return *PREVIEW_ICON;
    QIcon icon;
    for (const int side : {16, 24, 32}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        _draw_preview_icon(painter, side);
        painter.end();
        icon.addPixmap(pixmap);
    }
    // Set only once all three sizes are in, so _preview_icon_cached() never reports a half-built
    // icon.
    PREVIEW_ICON = new QIcon(icon);
    return icon;
}

bool _preview_icon_cached()
{
    return PREVIEW_ICON != nullptr;
}

QIcon Glimora::getIcon(const QString& icon_name)
{
    if (icon_name == QLatin1String("windowIcon") || icon_name == QLatin1String("toolbox"))
        return _make_preview_icon();
    return QIcon();
}

} // namespace korvat::toolboxes::glimora
