#pragma once
// The image view: one decoded picture in a scroll area, fitted, zoomed and transformed.

#include <korvat/toolboxes/glimora/base.h>

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QTransform>
#include <QWidget>

#include <optional>

class QScrollArea;

namespace korvat::toolboxes::glimora::handlers::pallimo {

class ImageCanvas;

/// What an image view reports to its handler.
struct ImageViewerInfo {
    QString file_path; ///< "" before the first load
    QString size; ///< the shown picture's "W×H" (transform applied), "—" without one
    std::optional<QSize> original; ///< the size decoding found, before any downsampling
    int scale = 100; ///< display scale in percent, rounded half to even
    QString note; ///< what the last load did, or why it failed
    bool operator==(const ImageViewerInfo&) const = default;
};

/// Shows one image file. After a load the picture is fitted to the visible area and follows the
/// panel's size until the user zooms or resets; Ctrl with the wheel zooms, the wheel alone scrolls.
/// Transforms always start again from the decoded picture, so toggling one twice restores it.
class ImageViewer : public QWidget {
    Q_OBJECT
public:
    /// What `_load` returns: a picture with its note, or no picture, the failure note and false.
    struct LoadResult {
        std::optional<QPixmap> pixmap;
        QString note;
        bool ok = false;
    };

    explicit ImageViewer(QWidget* parent = nullptr);

    /// Loads and shows the file, under the loading dialog when the file is large. A file that no
    /// decoder reads is no error: the view then shows "Could not load image:\n<path>". Errors after
    /// a successful decode propagate (the dialog is closed first).
    void load_image(const QString& file_path);

    void zoom_in();
    void zoom_out();
    /// Fits the picture into the visible area, never above 100 % nor below MIN_SCALE.
    void fit_to_window();
    /// Actual size, scrolled to the top-left corner.
    void reset_view();
    void flip_vertical();
    void flip_horizontal();
    void transpose();
    void rotate_90();

    /// A copy of the view's orientation.
    TransformState transform_state() const { return _state; }
    ImageViewerInfo info() const;

    /// Decodes the file: the raster decoder first, then Qt's reader. Writes only `_original_size`.
    LoadResult _load(const QString& file_path);

    // Read access for tests.
    QScrollArea* scroll_area() const { return _scroll; }
    ImageCanvas* label() const { return _label; }
    double scale() const { return _scale; }
    bool user_zoomed() const { return _user_zoomed; }
    const std::optional<QPixmap>& pixmap() const { return _pixmap; }

Q_SIGNALS:
    /// The scale changed by the view's own doing: after a Ctrl+wheel zoom and after every fit that
    /// runs to its end (the one after a load or a resize included).
    void view_state_changed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    void _apply_scale();
    void _set_scale(double scale);
    void _render();
    QTransform _build_transform() const;

    QString _file_path;
    std::optional<QPixmap> _pixmap; ///< the source with the transform applied
    std::optional<QPixmap> _source_pixmap; ///< the picture as decoded
    double _scale = 1.0;
    QString _note;
    std::optional<QSize> _original_size;
    TransformState _state;
    bool _user_zoomed = false;
    QScrollArea* _scroll = nullptr;
    ImageCanvas* _label = nullptr;
};

} // namespace korvat::toolboxes::glimora::handlers::pallimo
