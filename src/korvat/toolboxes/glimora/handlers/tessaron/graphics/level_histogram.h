#pragma once
// The histogram beside the picture, with the level region the user drags: it shows how the values of
// its image layer are spread and is the layer's level control (both hold one level pair).

#include "pixels.h"

#include <QGraphicsWidget>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

class ImageLayer;

class LevelHistogram : public QGraphicsWidget {
    Q_OBJECT
public:
    /// Values counted for one histogram, whatever the picture's size.
    static constexpr std::int64_t MAX_SAMPLES = 250000;
    static constexpr int BINS = 256;

    explicit LevelHistogram(ImageLayer* layer, QGraphicsItem* parent = nullptr);

    /// The layer's level pair; (0, 1) while it has none.
    Levels get_levels() const;
    /// Sets the layer's level pair: the picture is re-mapped and levels_changed delivered before this returns.
    void set_levels(double low, double high);

    const std::vector<std::int64_t>& counts() const { return _counts; }
    /// The finite value range of the counted picture, none without one.
    std::optional<Levels> data_range() const { return _data_range; }

    /// The y coordinate (in this item) at which `value` is drawn, and back.
    double y_of(double value) const;
    double value_at(double y) const;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    /// Every change of the level pair: a drag (at each move), a set from code, a newly shown picture.
    void levels_changed();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    enum class Drag { None, Low, High, Both };

    void recount();
    Levels shown_range() const;
    QRectF plot_rect() const;

    ImageLayer* _layer;
    std::vector<std::int64_t> _counts;
    std::optional<Levels> _data_range;
    Drag _drag = Drag::None;
    std::optional<Levels> _frozen_range; ///< the axis while a drag runs, so it does not move under the mouse
    double _drag_start = 0.0;
    Levels _levels_at_start{0.0, 1.0};
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
