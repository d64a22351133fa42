/*
 * Draws a sideways histogram of a layer's values and lets the user drag the layer's levels on it.
 * The pair itself lives in the layer: a drag or set_levels writes it there, and the layer's
 * levels_changed signal comes back to repaint this item and is passed on. A new picture arrives
 * through image_changed, which recounts the bins. Painting and mouse handling share one axis,
 * since y_of and value_at both go through shown_range and plot_rect.
 */
#include "level_histogram.h"

#include "image_layer.h"

#include <QGraphicsSceneMouseEvent>
#include <QLoggingCategory>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <exception>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

namespace {

Q_LOGGING_CATEGORY(lcGraphics, "korvat.toolboxes.glimora.handlers.tessaron.graphics")

constexpr double WIDTH = 110.0;
constexpr double MARGIN = 6.0;
constexpr double GRAB = 4.0; ///< pixels on either side of an edge that grab it

} // namespace

LevelHistogram::LevelHistogram(ImageLayer* layer, QGraphicsItem* parent)
    : QGraphicsWidget(parent)
    , _layer(layer)
{
    setMinimumWidth(WIDTH);
    setMaximumWidth(WIDTH);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    connect(layer, &ImageLayer::image_changed, this, &LevelHistogram::recount);
    connect(layer, &ImageLayer::levels_changed, this, [this] {
        update();
        Q_EMIT levels_changed();
    });
    recount();
}

Levels LevelHistogram::get_levels() const
{
    return _layer->levels().value_or(Levels{0.0, 1.0});
}

void LevelHistogram::set_levels(double low, double high)
{
    _layer->set_levels(low, high);
}

void LevelHistogram::recount()
{
    _data_range = finite_range(_layer->pixels());
    _counts = _data_range ? histogram(_layer->pixels(), *_data_range, BINS, MAX_SAMPLES) : std::vector<std::int64_t>();
    update();
}

// The axis spans the data and any finite level outside it: data 0 to 100 with levels 20 to 150
// gives 0 to 150. A range without width, say 5 to 5, becomes 4.5 to 5.5, because y_of divides by
// the width.
Levels LevelHistogram::shown_range() const
{
    if (_frozen_range) {
        return *_frozen_range;
    }
    Levels range = _data_range.value_or(get_levels());
    const Levels levels = get_levels();
    for (double v : {levels.first, levels.second}) {
        if (std::isfinite(v)) {
            range.first = std::min(range.first, v);
            range.second = std::max(range.second, v);
        }
    }
    if (!(range.second > range.first)) {
        range = {range.first - 0.5, range.first + 0.5};
    }
    return range;
}

QRectF LevelHistogram::plot_rect() const
{
    return QRectF(QPointF(0, 0), size()).adjusted(MARGIN, MARGIN, -MARGIN, -MARGIN);
}

// y grows downward, so higher values lie nearer the top. With a range of 0 to 200 and a plot from
// y 6 to 106, the value 50 is drawn at 106 - 0.25 * 100 = 81, and value_at(81) gives 50 again.
double LevelHistogram::y_of(double value) const
{
    const Levels range = shown_range();
    const QRectF plot = plot_rect();
    return plot.bottom() - level_fraction(value, range.first, range.second) * plot.height();
}

double LevelHistogram::value_at(double y) const
{
    const Levels range = shown_range();
    const QRectF plot = plot_rect();
    if (plot.height() <= 0) {
        return range.first;
    }
    // Weighted so that a range spanning nearly all doubles does not overflow.
    const double t = (plot.bottom() - y) / plot.height();
    return range.first * (1.0 - t) + range.second * t;
}

void LevelHistogram::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QRectF plot = plot_rect();
    if (plot.isEmpty()) {
        return;
    }
    painter->fillRect(QRectF(QPointF(0, 0), size()), QColor(20, 20, 20));
    if (_data_range && !_counts.empty()) {
        const auto peak = *std::max_element(_counts.begin(), _counts.end());
        // The bars span the data range alone, which may be only part of the axis. Bin 0 is at the
        // bottom. The minimum height of one unit keeps bars visible when the bins are thinner than
        // that or the data range is a single value.
        const double top = y_of(_data_range->second);
        const double bottom = y_of(_data_range->first);
        const double bin_height = (bottom - top) / static_cast<double>(_counts.size());
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(160, 160, 160));
        for (std::size_t i = 0; peak > 0 && i < _counts.size(); ++i) {
            const double length = static_cast<double>(_counts[i]) / static_cast<double>(peak) * plot.width();
            const double y = bottom - static_cast<double>(i + 1) * bin_height;
            painter->drawRect(QRectF(plot.left(), y, length, std::max(bin_height, 1.0)));
        }
    }
    if (_layer->levels()) {
        const Levels levels = *_layer->levels();
        // A drag can carry a level past the frozen axis; clamping keeps its line at the plot's
        // edge.
        const double y_low = std::clamp(y_of(levels.first), plot.top(), plot.bottom());
        const double y_high = std::clamp(y_of(levels.second), plot.top(), plot.bottom());
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(70, 130, 220, 70));
        painter->drawRect(
            QRectF(QPointF(plot.left(), std::min(y_low, y_high)), QPointF(plot.right(), std::max(y_low, y_high))));
        painter->setPen(QPen(QColor(90, 160, 255), 2));
        painter->drawLine(QPointF(plot.left(), y_low), QPointF(plot.right(), y_low));
        painter->drawLine(QPointF(plot.left(), y_high), QPointF(plot.right(), y_high));
    }
}

void LevelHistogram::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    const std::optional<Levels> levels = _layer->levels();
    if (event->button() != Qt::LeftButton || !levels) {
        event->ignore();
        return;
    }
    const double y = event->pos().y();
    const double y_low = y_of(levels->first);
    const double y_high = y_of(levels->second);
    // The high edge is tested first, so it wins where both edges are within reach.
    if (std::abs(y - y_high) <= GRAB) {
        _drag = Drag::High;
    } else if (std::abs(y - y_low) <= GRAB) {
        _drag = Drag::Low;
    } else if (y > std::min(y_low, y_high) && y < std::max(y_low, y_high)) {
        _drag = Drag::Both;
    } else {
        event->ignore();
        return;
    }
    _frozen_range = shown_range();
    _drag_start = value_at(y);
    _levels_at_start = *levels;
    event->accept();
}

void LevelHistogram::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (_drag == Drag::None) {
        return;
    }
    const double delta = value_at(event->pos().y()) - _drag_start;
    // Each move starts from the pair held at the press, so rounding does not build up over a long
    // drag. The pair is not kept in order here: one edge may be dragged past the other.
    Levels next = _levels_at_start;
    if (_drag != Drag::High) {
        next.first += delta;
    }
    if (_drag != Drag::Low) {
        next.second += delta;
    }
    // Listeners run inside set_levels through the signals, and an exception must not leave a Qt
    // event handler.
    try {
        set_levels(next.first, next.second);
    } catch (const std::exception& error) {
        qCWarning(lcGraphics, "Level drag failed: %s", error.what());
    }
    event->accept();
}

void LevelHistogram::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    _drag = Drag::None;
    // From here the axis follows the levels again, so the repaint may show a new scale.
    _frozen_range.reset();
    update();
    event->accept();
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
