// Showing the current slice: the unreadable-slice overlay, stored and automatic levels, the transform
// actions and the coupling between the histogram's levels and the W and L boxes.
#include "volume_viewer.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/constants.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/image_layer.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/level_histogram.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/text_overlay.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/view_area.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/slice_pipeline.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/volume_source.h>
#include <korvat/toolboxes/glimora/transform_state.h>
#include <korvat/utils/code_points.h>

#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace korvat::toolboxes::glimora::handlers::tessaron {

namespace {

/// Longest error text the overlay shows before cutting it.
constexpr qsizetype MESSAGE_MAX_CHARS = 240;

using utils::radmoor::NdArray;

/// `value` rounded half to even, and at least `at_least`, for a 32-bit spin box; none when it is not
/// finite or the result does not fit.
std::optional<int> spin_value(double value, double at_least = -HUGE_VAL)
{
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double rounded = std::max(at_least, std::nearbyint(value));
    if (rounded < static_cast<double>(INT32_LOWEST) || rounded > static_cast<double>(INT32_HIGHEST)) {
        return std::nullopt;
    }
    return static_cast<int>(rounded);
}

/// Sets a flag for the length of a scope and clears it on every way out.
class FlagScope {
public:
    explicit FlagScope(bool& flag)
        : _flag(flag)
    {
        _flag = true;
    }
    ~FlagScope() { _flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& _flag;
};

} // namespace

graphics::Pixels to_pixels(const NdArray& array)
{
    if (array.ndim() != 2 && array.ndim() != 3) {
        throw std::invalid_argument("Cannot show an array of shape " + utils::radmoor::shape_text(array.shape()));
    }
    graphics::Pixels pixels;
    pixels.type = array.dtype();
    pixels.data = array.bytes();
    pixels.rows = array.shape(0);
    pixels.cols = array.shape(1);
    pixels.row_stride = array.strides()[0];
    pixels.col_stride = array.strides()[1];
    pixels.channels = array.ndim() == 3 ? array.shape(2) : 1;
    pixels.channel_stride = array.ndim() == 3 ? array.strides()[2] : 0;
    pixels.keep_alive = std::make_shared<const NdArray>(array);
    return pixels;
}

void VolumeViewer::_show_slice(std::optional<NdArray> read)
{
    if (!_source) {
        return;
    }
    std::optional<NdArray> prepared;
    try {
        if (!read) {
            read = _source->get_slice(_slice_index);
        }
        prepared = _prepare_slice(*read);
        read.reset(); // the view holds what it shows
    } catch (const std::exception& error) {
        qCWarning(lcTessaron, "Failed to load slice %s: %s",
                  QByteArray::number(static_cast<qlonglong>(_slice_index)).constData(), error.what());
        _show_unreadable_message(QString::fromUtf8(error.what()));
        return;
    }
    _raw_data = std::move(prepared);
    _clear_unreadable_message();
    _render_slice();
}

void VolumeViewer::_show_unreadable_message(const QString& message)
{
    if (!_msg_item) {
        _msg_item = new graphics::TextOverlay(QColor(235, 235, 235), QPointF(0.5, 0.5));
        _vb->add_item(_msg_item);
    }
    QString text = message.simplified();
    if (utils::code_point_count(text) > MESSAGE_MAX_CHARS) {
        text = utils::left_code_points(text, MESSAGE_MAX_CHARS) + QStringLiteral("…");
    }
    _msg_item->set_text(QStringLiteral("Pixel data could not be decoded.\n") + text);
    place_unreadable_message();
}

void VolumeViewer::place_unreadable_message()
{
    // Centred on the picture, or on what the view shows when there is none, so that the whole
    // message is readable after a fit.
    if (_msg_item) {
        _msg_item->setPos(_img->has_image() ? _img->image_rect().center() : _vb->view_rect().center());
    }
}

void VolumeViewer::_clear_unreadable_message()
{
    if (_msg_item) {
        _msg_item->set_text(QString());
    }
}

void VolumeViewer::_render_slice()
{
    if (!_raw_data) {
        return;
    }
    _last_data = _apply_state(_transform_state, *_raw_data);
    const graphics::Pixels pixels = to_pixels(*_last_data);
    if (!_levels) {
        _img->set_image(pixels);
        store_automatic_levels();
    } else {
        _img->set_image(pixels, _levels->first, _levels->second);
    }
    if (_msg_item && !_msg_item->text().isEmpty()) {
        place_unreadable_message();
    }
}

void VolumeViewer::flip_vertical()
{
    toggle_flip_v(_transform_state);
    _render_slice();
}

void VolumeViewer::flip_horizontal()
{
    toggle_flip_h(_transform_state);
    _render_slice();
}

void VolumeViewer::transpose()
{
    toggle_transpose(_transform_state);
    _render_slice();
}

void VolumeViewer::rotate_90()
{
    add_quarter_turn(_transform_state);
    _render_slice();
}

TransformState VolumeViewer::transform_state() const
{
    return _transform_state;
}

void VolumeViewer::_auto_levels()
{
    if (!_last_data) {
        return;
    }
    _img->set_image(to_pixels(*_last_data));
    store_automatic_levels();
    _sync_spins_from_levels();
}

void VolumeViewer::store_automatic_levels()
{
    if (const std::optional<graphics::Levels> own = _img->levels()) {
        _levels = *own;
        return;
    }
    // A flat slice (air, zero padding) has no range of its own. A fixed byte range would draw the
    // other slices of a 16-bit volume white; the sampled range fits the volume. A flat volume gets a
    // window of 1 around its value.
    auto [low, high] = _sampled_range;
    if (!(high > low)) {
        low -= 0.5;
        high = low + 1.0;
    }
    _levels = graphics::Levels{low, high};
    // Through the histogram, so that the W and L boxes show the stored pair.
    _hist->set_levels(low, high);
}

void VolumeViewer::_sync_spins_from_levels()
{
    if (_updating_levels || !_source) {
        return;
    }
    const FlagScope guard(_updating_levels);
    const auto [low, high] = _hist->get_levels();
    // The width is at least 1 before it has to fit: levels that cross over by far still show W 1.
    const std::optional<int> width = spin_value(high - low, 1.0);
    if (!width) {
        return;
    }
    _w_spin->setValue(*width);
    const std::optional<int> level = spin_value((high + low) / 2.0);
    if (!level) {
        return;
    }
    _l_spin->setValue(*level);
}

void VolumeViewer::_on_wl_changed()
{
    if (_updating_levels) {
        return;
    }
    const FlagScope guard(_updating_levels);
    const double width = std::max(1, _w_spin->value());
    const double centre = _l_spin->value();
    _hist->set_levels(centre - width / 2.0, centre + width / 2.0);
    if (_levels) {
        _levels = _hist->get_levels();
    }
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
