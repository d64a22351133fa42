/*
 * Captures painting as a list of strokes instead of pixels. A QPainter opened on the device
 * reaches the engine inside it, which first receives state changes and then the draw calls. Each
 * recorded call is stored with the pen, brush and antialiasing in force at that moment. Strokes
 * pile up over successive painters, because beginning a new one clears nothing.
 */
#pragma once
// A paint device that records what a QPainter draws on it, stroke by stroke, with the painter state
// of each stroke, so painted glyphs can be checked against their exact geometry.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <vector>

namespace korvat::test {

// The kind decides which geometry member is filled; the other geometry members stay empty.
struct Stroke {
    enum Kind { Line, Rect, Ellipse, Polygon, Path } kind;
    QLineF line;
    QRectF rect; // Rect, Ellipse; the bounding rectangle of a Path
    QPolygonF polygon; // Polygon
    QPen pen;
    QBrush brush;
    bool antialiased = false;
};

class RecordingPaintEngine : public QPaintEngine {
public:
    // Claiming every feature keeps QPainter from emulating shapes with simpler ones, so calls
    // arrive as they were made.
    RecordingPaintEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    // Only the parts flagged as changed are read, and the last values are kept for later strokes.
    // Transforms are not recorded, so the geometry stays as handed to the draw call.
    void updateState(const QPaintEngineState& changed) override
    {
        if (changed.state() & DirtyPen)
            _pen = changed.pen();
        if (changed.state() & DirtyBrush)
            _brush = changed.brush();
        if (changed.state() & DirtyHints)
            _antialiased = changed.renderHints().testFlag(QPainter::Antialiasing);
    }
    void drawLines(const QLineF* lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            add(Stroke{Stroke::Line, lines[i], {}, {}, {}, {}, false});
    }
    void drawRects(const QRectF* rects, int count) override
    {
        for (int i = 0; i < count; ++i)
            add(Stroke{Stroke::Rect, {}, rects[i], {}, {}, {}, false});
    }
    void drawEllipse(const QRectF& rect) override { add(Stroke{Stroke::Ellipse, {}, rect, {}, {}, {}, false}); }
    // The draw mode is dropped, so an open polyline and a closed polygon are both recorded as
    // Polygon.
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override
    {
        QPolygonF polygon;
        for (int i = 0; i < count; ++i)
            polygon.append(points[i]);
        add(Stroke{Stroke::Polygon, {}, {}, polygon, {}, {}, false});
    }
    void drawPath(const QPainterPath& path) override
    {
        add(Stroke{Stroke::Path, {}, path.boundingRect(), {}, {}, {}, false});
    }
    // Pixmaps and text leave no stroke.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
    void drawTextItem(const QPointF&, const QTextItem&) override { }

    std::vector<Stroke> strokes;

private:
    void add(Stroke stroke)
    {
        stroke.pen = _pen;
        stroke.brush = _brush;
        stroke.antialiased = _antialiased;
        strokes.push_back(std::move(stroke));
    }

    QPen _pen;
    QBrush _brush;
    bool _antialiased = false;
};

class RecordingPaintDevice : public QPaintDevice {
public:
    explicit RecordingPaintDevice(int side = 21)
        : _side(side)
    {
    }
    ~RecordingPaintDevice() override = default;

    QPaintEngine* paintEngine() const override { return &_engine; }
    const std::vector<Stroke>& strokes() const { return _engine.strokes; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return _side;
        case PdmWidthMM:
        case PdmHeightMM:
            // Converts pixels at 96 dpi to millimetres, multiplying first so that only the final
            // division truncates: 21 * 254 / 960 gives 5.
            return _side * 254 / 960;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt divides this value by the same scale, so it stands for a ratio of exactly 1.
            return static_cast<int>(devicePixelRatioFScale());
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 0;
        }
        return 0;
    }

private:
    int _side;
    // Mutable because the const paintEngine() has to hand out a non-const pointer.
    mutable RecordingPaintEngine _engine;
};

} // namespace korvat::test
