#pragma once
// The stateless steps between a volume source and the image view: the value-range estimate, turning
// a slice into a display slice, the view's transforms, and clamping values for 32-bit spin boxes.

#include <korvat/toolboxes/glimora/handlers/tessaron/constants.h>
#include <korvat/toolboxes/glimora/transform_state.h>
#include <korvat/utils/radmoor/nd_array.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace korvat::toolboxes::glimora::handlers::tessaron {

class VolumeSource;

/// floor(value), then at most `hi`, then at least `lo` (so `lo` wins when lo > hi). A NaN throws
/// std::invalid_argument, an infinity std::overflow_error.
std::int64_t _clamp_int(double value, std::int64_t lo = INT32_LOWEST, std::int64_t hi = INT32_HIGHEST);

/// Called after each sampled slice with (done, total).
using SampleProgress = std::function<void(std::int64_t done, std::int64_t total)>;

/// The (minimum, maximum) over at most 63 evenly spaced slices (every n / SAMPLE_SLICES-th, from 0),
/// reading one slice at a time: from the source's slice_min_max where it has one, else from the
/// slice's array. A slice minimum or maximum that is NaN leaves its bound unchanged; (0.0, 255.0)
/// unless both bounds end finite. Errors of the source or of `on_progress` propagate.
///
/// With `first`, slice 0 is read as an array and kept there for the caller to show, so that a load
/// reads it once; it is dropped again (`first` empty) before any later slice has to be read as an
/// array, so that no more than one slice array is ever held. When a later step fails, `first`
/// keeps what was read.
std::pair<double, double> _sample_range(VolumeSource& source, const SampleProgress& on_progress = {},
                                        std::optional<utils::radmoor::NdArray>* first = nullptr);

/// The array rescaled to 0..255 in 32-bit floating point (one minimum and maximum over all
/// elements), truncated to uint8; all zeros when it is constant or holds a NaN. An empty array
/// throws std::invalid_argument.
utils::radmoor::NdArray _normalize_to_uint8(const utils::radmoor::NdArray& arr);

/// A display slice: a 2-D slice unchanged (a view, no copy), or a colour slice as (rows, columns, 3)
/// uint8 with its channel axis moved last and the fourth (alpha) channel dropped. Any other shape
/// throws std::invalid_argument "Unsupported slice shape (5, 6, 7)".
utils::radmoor::NdArray _prepare_slice(const utils::radmoor::NdArray& data);

/// The display slice as the view shows it: clockwise rotation by ceil((rot mod 360) / 90) quarter
/// turns, then the vertical flip, the horizontal flip and the transpose. A view sharing `data`'s
/// storage; a colour axis stays last.
utils::radmoor::NdArray _apply_state(const TransformState& state, const utils::radmoor::NdArray& data);

} // namespace korvat::toolboxes::glimora::handlers::tessaron
