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
    , m_layer(layer)
{
    setMinimumWidth(WIDTH);
    setMaximumWidth(WIDTH);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    connect(layer, &ImageLayer::imageChanged, this, &LevelHistogram::recount);
    connect(layer, &ImageLayer::levelsChanged, this, [this] {
        update();
        Q_EMIT levelsChanged();
    });
    recount();
}

Levels LevelHistogram::getLevels() const
{
    return m_layer->levels().value_or(Levels{0.0, 1.0});
}

void LevelHistogram::setLevels(double low, double high)
{
    m_layer->setLevels(low, high);
}

void LevelHistogram::recount()
{
    m_dataRange = finite_range(m_layer->pixels());
    m_counts =
        m_dataRange ? histogram(m_layer->pixels(), *m_dataRange, BINS, MAX_SAMPLES) : std::vector<std::int64_t>();
    update();
}

Levels LevelHistogram::shownRange() const
{
    if (m_frozenRange) {
        return *m_frozenRange;
    }
    Levels range = m_dataRange.value_or(getLevels());
    const Levels levels = getLevels();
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

QRectF LevelHistogram::plotRect() const
{
    return QRectF(QPointF(0, 0), size()).adjusted(MARGIN, MARGIN, -MARGIN, -MARGIN);
}

double LevelHistogram::yOf(double value) const
{
    const Levels range = shownRange();
    const QRectF plot = plotRect();
    return plot.bottom() - level_fraction(value, range.first, range.second) * plot.height();
}

double LevelHistogram::valueAt(double y) const
{
    const Levels range = shownRange();
    const QRectF plot = plotRect();
    if (plot.height() <= 0) {
        return range.first;
    }
    // Weighted so that a range spanning nearly all doubles does not overflow.
    const double t = (plot.bottom() - y) / plot.height();
    return range.first * (1.0 - t) + range.second * t;
}

void LevelHistogram::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QRectF plot = plotRect();
    if (plot.isEmpty()) {
        return;
    }
    painter->fillRect(QRectF(QPointF(0, 0), size()), QColor(20, 20, 20));
    if (m_dataRange && !m_counts.empty()) {
        const auto peak = *std::max_element(m_counts.begin(), m_counts.end());
        const double top = yOf(m_dataRange->second);
        const double bottom = yOf(m_dataRange->first);
        const double binHeight = (bottom - top) / static_cast<double>(m_counts.size());
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(160, 160, 160));
        for (std::size_t i = 0; peak > 0 && i < m_counts.size(); ++i) {
            const double length = static_cast<double>(m_counts[i]) / static_cast<double>(peak) * plot.width();
            const double y = bottom - static_cast<double>(i + 1) * binHeight;
            painter->drawRect(QRectF(plot.left(), y, length, std::max(binHeight, 1.0)));
        }
    }
    if (m_layer->levels()) {
        const Levels levels = *m_layer->levels();
        const double yLow = std::clamp(yOf(levels.first), plot.top(), plot.bottom());
        const double yHigh = std::clamp(yOf(levels.second), plot.top(), plot.bottom());
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(70, 130, 220, 70));
        painter->drawRect(
            QRectF(QPointF(plot.left(), std::min(yLow, yHigh)), QPointF(plot.right(), std::max(yLow, yHigh))));
        painter->setPen(QPen(QColor(90, 160, 255), 2));
        painter->drawLine(QPointF(plot.left(), yLow), QPointF(plot.right(), yLow));
        painter->drawLine(QPointF(plot.left(), yHigh), QPointF(plot.right(), yHigh));
    }
}

void LevelHistogram::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    const std::optional<Levels> levels = m_layer->levels();
    if (event->button() != Qt::LeftButton || !levels) {
        event->ignore();
        return;
    }
    const double y = event->pos().y();
    const double yLow = yOf(levels->first);
    const double yHigh = yOf(levels->second);
    if (std::abs(y - yHigh) <= GRAB) {
        m_drag = Drag::High;
    } else if (std::abs(y - yLow) <= GRAB) {
        m_drag = Drag::Low;
    } else if (y > std::min(yLow, yHigh) && y < std::max(yLow, yHigh)) {
        m_drag = Drag::Both;
    } else {
        event->ignore();
        return;
    }
    m_frozenRange = shownRange();
    m_dragStart = valueAt(y);
    m_levelsAtStart = *levels;
    event->accept();
}

void LevelHistogram::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_drag == Drag::None) {
        return;
    }
    const double delta = valueAt(event->pos().y()) - m_dragStart;
    Levels next = m_levelsAtStart;
    if (m_drag != Drag::High) {
        next.first += delta;
    }
    if (m_drag != Drag::Low) {
        next.second += delta;
    }
    try {
        setLevels(next.first, next.second);
    } catch (const std::exception& error) {
        qCWarning(lcGraphics, "Level drag failed: %s", error.what());
    }
    event->accept();
}

void LevelHistogram::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    m_drag = Drag::None;
    m_frozenRange.reset();
    update();
    event->accept();
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
