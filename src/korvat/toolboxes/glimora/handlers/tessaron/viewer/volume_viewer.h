#pragma once
// The volume preview's page: a navigation bar with window/level boxes above an image view with its
// histogram; one volume source shown one slice at a time.

#include <korvat/toolboxes/glimora/base.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/pixels.h>
#include <korvat/utils/radmoor/nd_array.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

class QLabel;
class QProgressDialog;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;

namespace korvat::toolboxes::glimora::handlers::tessaron {

class VolumeSource;

namespace graphics {
class ImageLayer;
class LayoutView;
class LevelHistogram;
class TextOverlay;
class ViewArea;
} // namespace graphics

/// What the viewer reports about its volume; the viewer has none without a source.
struct VolumeViewerInfo {
    QString file_path;
    QString name; ///< the source's display name
    std::int64_t n_slices = 0;
    std::int64_t slice = 0; ///< 1-based number of the current slice
    QString dtype; ///< element type of the displayed slice, "" before one was shown
    QString shape; ///< "n×H×W" of the slice as displayed ("n×0×0" before one was shown)
    bool operator==(const VolumeViewerInfo&) const = default;
};

/// Raised out of a load when the viewer was deleted or cleaned up while the load let events run.
class ViewerClosed : public std::runtime_error {
public:
    ViewerClosed()
        : std::runtime_error("The volume view was closed while loading")
    {
    }
};

/// Slice-by-slice volume preview with window/level controls.
///
/// Public operations (load, view and transform actions) let their failures reach the caller; every
/// slot the widgets, shortcuts and the histogram call catches and logs instead.
class VolumeViewer : public QWidget {
    Q_OBJECT
public:
    /// Makes the volume source of a path; nullptr when no source reads it.
    using SourceFactory = std::function<std::unique_ptr<VolumeSource>(const QString& file_path)>;

    explicit VolumeViewer(QWidget* parent = nullptr);
    ~VolumeViewer() override;

    /// Opens `file_path` under a busy dialog, samples its value range, shows its first slice and fits
    /// the view. Returns at once while a load of this viewer runs. Throws std::invalid_argument
    /// "Unsupported volume format" when no source reads the path, and lets source errors through.
    void load_volume(const QString& file_path);
    /// Closes the source and forgets the slice data, the stored levels and the transforms; the
    /// picture, the slice label and the slider stay as they are.
    void clear_volume();
    /// Exactly clear_volume().
    void cleanup();
    /// None without a source.
    std::optional<VolumeViewerInfo> info() const;
    /// Shows slice `index`, clamped to the volume; nothing without a volume or when it is shown already.
    void set_slice_index(std::int64_t index);

    void flip_vertical();
    void flip_horizontal();
    void transpose();
    void rotate_90();
    TransformState transform_state() const;

    /// Zoom about the centre of the visible range; the view keeps that range from then on.
    void zoom_in();
    void zoom_out();
    /// Fits the whole picture into view, and keeps it fitted as the picture changes (a transform, a
    /// slice of another size) until a zoom or a pan. A load ends with this fit.
    void fit_to_window();
    /// Exactly fit_to_window().
    void reset_view();

    /// The path of the latest load, kept when that load failed.
    QString file_path() const { return _file_path; }
    /// The display levels every slice is shown through; none until a slice was shown after a load.
    std::optional<graphics::Levels> stored_levels() const { return _levels; }
    /// The current slice as displayed, after the transforms; none before a readable slice.
    const std::optional<utils::radmoor::NdArray>& shown_slice() const { return _last_data; }

    /// Where load_volume gets its source; `_create_source` unless replaced (tests use their own).
    void set_source_factory(SourceFactory factory) { _source_factory = std::move(factory); }

    bool eventFilter(QObject* obj, QEvent* event) override;

Q_SIGNALS:
    /// The preview window's signal for a change the view makes by itself: emitted after each slice
    /// change of the view's own (the slider, ◀ ▶, the keys, the wheel), because the handler's status
    /// line names the shown slice's shape and element type, which another slice may change. Zooms,
    /// fits and pans change nothing that the status line or the transform record shows, and a load is
    /// the window's own call: neither emits.
    void view_state_changed();

private:
    // Loading, navigation and properties.
    void load_steps(const QString& file_path, const QPointer<VolumeViewer>& self);
    /// Throws ViewerClosed unless the viewer still exists and still holds `source`: events that ran
    /// meanwhile may have deleted it or cleaned it up.
    static void ensure_loading(const QPointer<VolumeViewer>& self, const VolumeSource* source);
    void _step(std::int64_t delta);
    void _go_to_last_slice();
    void _on_slider_changed(int value);
    void _update_slice_label();
    void _show_properties();
    void _begin_progress(const QString& label);
    void _finish_progress();
    /// Samples the range; `first` gets slice 0 when the sampling could keep it (see _sample_range).
    std::pair<double, double> _sample_with_progress(VolumeSource& source,
                                                    std::optional<utils::radmoor::NdArray>& first);

    // Rendering, window/level.
    /// Shows the current slice: `read` when given (the slice already read for it), else read now.
    void _show_slice(std::optional<utils::radmoor::NdArray> read = std::nullopt);
    void _show_unreadable_message(const QString& message);
    void _clear_unreadable_message();
    void place_unreadable_message();
    void _render_slice();
    /// Stores the levels the picture was just shown with automatically; a picture that gives none
    /// (a flat slice) is shown through the volume's sampled range instead, which is stored.
    void store_automatic_levels();
    void _auto_levels();
    void _sync_spins_from_levels();
    void _on_wl_changed();

    // Building.
    QWidget* _build_nav_bar();
    QWidget* _build_graphics();
    void _install_shortcuts();

    std::unique_ptr<VolumeSource> _source;
    QString _file_path;
    std::int64_t _slice_index = 0;
    std::optional<graphics::Levels> _levels;
    /// The value range the load sampled from the volume's slices.
    graphics::Levels _sampled_range{0.0, 255.0};
    std::optional<utils::radmoor::NdArray> _raw_data;
    std::optional<utils::radmoor::NdArray> _last_data;
    bool _updating_levels = false;
    bool _loading = false;
    graphics::TextOverlay* _msg_item = nullptr;
    TransformState _transform_state;
    QPointer<QProgressDialog> _progress;
    SourceFactory _source_factory;

    QToolButton* _prev_btn = nullptr;
    QLabel* _slice_label = nullptr;
    QSlider* _slider = nullptr;
    QToolButton* _next_btn = nullptr;
    QLabel* _w_label = nullptr;
    QSpinBox* _w_spin = nullptr;
    QLabel* _l_label = nullptr;
    QSpinBox* _l_spin = nullptr;
    QPushButton* _auto_btn = nullptr;
    QPushButton* _props_btn = nullptr;

    graphics::LayoutView* _glw = nullptr;
    graphics::ViewArea* _vb = nullptr;
    graphics::ImageLayer* _img = nullptr;
    graphics::LevelHistogram* _hist = nullptr;
};

/// A slice array as the image view's picture: a borrowed view that keeps the array's storage alive.
/// Throws std::invalid_argument for an array that is not 2-D or (rows, columns, channels).
graphics::Pixels to_pixels(const utils::radmoor::NdArray& array);

} // namespace korvat::toolboxes::glimora::handlers::tessaron
