#include "image_viewer.h"

#include "image_canvas.h"
#include "raster_decoding.h"

#include <korvat/toolboxes/glimora/progress_dialog.h>
#include <korvat/toolboxes/glimora/transform_state.h>
#include <korvat/utils/guarded.h>

#include <QFileInfo>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace korvat::toolboxes::glimora::handlers::pallimo {

namespace {

const QString FAILURE_NOTE = QStringLiteral("unsupported or corrupted image");

/// A side times the scale, rounded half to even, at least 1 and at most what a widget may be.
int scaled_side(int side, double scale)
{
    return static_cast<int>(std::clamp(std::nearbyint(side * scale), 1.0, double(QWIDGETSIZE_MAX)));
}

} // namespace

ImageViewer::ImageViewer(QWidget* parent)
    : QWidget(parent)
{
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(false);
    _scroll->setAlignment(Qt::AlignCenter);
    _scroll->setBackgroundRole(QPalette::Dark);
    _scroll->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    _scroll->viewport()->setAutoFillBackground(true);

    _label = new ImageCanvas();
    _scroll->setWidget(_label);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_scroll, 1);

    _scroll->viewport()->installEventFilter(this);
}

ImageViewer::LoadResult ImageViewer::_load(const QString& file_path)
{
    // The raster path reduces a large picture while it decodes, so the full-size picture is never
    // in memory; the note is composed here as if the reduction came after.
    RasterLoad raster = _load_raster_image(file_path);
    if (!raster.picture.isNull()) {
        _original_size = raster.original;
        QString note = raster.note;
        if (raster.picture.size() != raster.original) {
            if (!note.isEmpty())
                note += QStringLiteral(" · ");
            note += QStringLiteral("downsampled from %1×%2").arg(raster.original.width()).arg(raster.original.height());
        }
        // The picture is in a format the pixmap keeps: it takes the pixels over without a copy.
        return {QPixmap::fromImage(std::move(raster.picture)), note, true};
    }
    // Qt's reader would spend what the raster decoder refused to.
    if (raster.refused)
        return {std::nullopt, FAILURE_NOTE, false};
    const QtRead qt = read_with_qt(file_path);
    if (qt.image.isNull())
        return {std::nullopt, FAILURE_NOTE, false};
    _original_size = qt.original;
    QString note = QStringLiteral("via Qt");
    // Qt's picture is kept at most MAX_DIM a side, as the raster path keeps it.
    if (qt.image.size() != qt.original)
        note += QStringLiteral(" · downsampled from %1×%2").arg(qt.original.width()).arg(qt.original.height());
    return {QPixmap::fromImage(qt.image), note, true};
}

void ImageViewer::load_image(const QString& file_path)
{
    _file_path = file_path;
    _state = TransformState();
    // The dialog closes when it leaves scope, whatever the outcome.
    std::optional<PreviewProgress> progress;
    if (_is_large_image(file_path)) {
        progress.emplace(this, QStringLiteral("Loading image"),
                         QStringLiteral("Reading ") + QFileInfo(file_path).fileName() + QStringLiteral("…"));
    }
    LoadResult result = _load(file_path);
    if (!result.ok) {
        _pixmap.reset();
        _source_pixmap.reset();
        _label->clear_picture();
        _label->clear();
        _label->setText(QStringLiteral("Could not load image:\n") + file_path);
        // A new label is only a few pixels wide: give the text the room it needs.
        _label->adjustSize();
        _note = result.note.isEmpty() ? FAILURE_NOTE : result.note;
        return;
    }
    _source_pixmap = result.pixmap;
    _pixmap = std::move(result.pixmap);
    _note = result.note;
    _scale = 1.0;
    _apply_scale();
    fit_to_window();
}

void ImageViewer::_apply_scale()
{
    if (!_pixmap)
        return;
    const QSize bounds(scaled_side(_pixmap->width(), _scale), scaled_side(_pixmap->height(), _scale));
    // The picture keeps its proportions inside the rounded size, as a scaling that keeps the aspect
    // ratio makes it (never a side below one pixel); the label takes that size.
    const QSize display = _pixmap->size().scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    _label->show_picture(*_pixmap, display);
}

void ImageViewer::_set_scale(double scale)
{
    _scale = std::min(MAX_SCALE, std::max(MIN_SCALE, scale));
    _apply_scale();
}

void ImageViewer::zoom_in()
{
    _user_zoomed = true;
    _set_scale(_scale * ZOOM_STEP);
}

void ImageViewer::zoom_out()
{
    _user_zoomed = true;
    _set_scale(_scale / ZOOM_STEP);
}

void ImageViewer::fit_to_window()
{
    if (!_pixmap)
        return;
    const QSize viewport = _scroll->viewport()->size();
    if (viewport.width() <= 0 || viewport.height() <= 0 || _pixmap->isNull())
        return;
    const double sx = double(viewport.width()) / _pixmap->width();
    const double sy = double(viewport.height()) / _pixmap->height();
    _scale = std::max(MIN_SCALE, std::min({1.0, sx, sy}));
    _apply_scale();
    _scroll->ensureVisible(0, 0, 0, 0);
    _user_zoomed = false;
    Q_EMIT view_state_changed();
}

void ImageViewer::reset_view()
{
    _user_zoomed = true;
    _scale = 1.0;
    _apply_scale();
    _scroll->ensureVisible(0, 0, 0, 0);
}

void ImageViewer::flip_vertical()
{
    toggle_flip_v(_state);
    _render();
}

void ImageViewer::flip_horizontal()
{
    toggle_flip_h(_state);
    _render();
}

void ImageViewer::transpose()
{
    toggle_transpose(_state);
    _render();
}

void ImageViewer::rotate_90()
{
    add_quarter_turn(_state);
    _render();
}

QTransform ImageViewer::_build_transform() const
{
    QTransform transform;
    if (_state.rot != 0)
        transform = transform * QTransform().rotate(_state.rot);
    if (_state.flip_v)
        transform = transform * QTransform::fromScale(1, -1);
    if (_state.flip_h)
        transform = transform * QTransform::fromScale(-1, 1);
    if (_state.transpose)
        transform = transform * QTransform(0, 1, 1, 0, 0, 0);
    return transform;
}

void ImageViewer::_render()
{
    if (!_source_pixmap)
        return;
    // Every matrix of the record is a quarter turn or a mirror, which maps pixels one to one. Qt's
    // smooth path filters them anyway and shifts colours by a level or two; the fast path is exact.
    _pixmap = _source_pixmap->transformed(_build_transform(), Qt::FastTransformation);
    _apply_scale();
}

ImageViewerInfo ImageViewer::info() const
{
    ImageViewerInfo info;
    info.file_path = _file_path;
    info.size = _pixmap ? QStringLiteral("%1×%2").arg(_pixmap->width()).arg(_pixmap->height()) : QStringLiteral("—");
    info.original = _original_size;
    // The scale lies in MIN_SCALE..MAX_SCALE, so the percentage fits an int.
    info.scale = static_cast<int>(std::nearbyint(_scale * 100.0));
    info.note = _note;
    return info;
}

void ImageViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (_pixmap && !_user_zoomed)
        utils::guarded(lcPallimo, "Fitting the image", [this] { fit_to_window(); });
}

bool ImageViewer::eventFilter(QObject* obj, QEvent* event)
{
    if (obj == _scroll->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            if (wheel->angleDelta().y() > 0)
                utils::guarded(lcPallimo, "Zooming in", [this] { zoom_in(); });
            else
                utils::guarded(lcPallimo, "Zooming out", [this] { zoom_out(); });
            // The toolbar's zoom goes through the handler, and the window refreshes after it; a wheel
            // zoom does not, so the view tells.
            Q_EMIT view_state_changed();
            return true;
        }
    }
    return QWidget::eventFilter(obj, event);
}

} // namespace korvat::toolboxes::glimora::handlers::pallimo
