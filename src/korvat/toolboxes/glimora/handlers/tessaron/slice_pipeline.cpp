/*
 * Finds a volume's value range from evenly spaced slices, and turns single slices into arrays with
 * rotation, flips and transpose applied. Only _sample_range reads from a VolumeSource; the other
 * functions work on the arrays or numbers they are given, and nothing is remembered between calls.
 * _prepare_slice passes two-axis data through with its own type and calls _normalize_to_uint8 just
 * for channel data that is not yet uint8. _apply_state moves axes 0 and 1 alone, so channels stay
 * last.
 */
#include "slice_pipeline.h"

#include "volume_source.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace korvat::toolboxes::glimora::handlers::tessaron {

namespace radmoor = utils::radmoor;
using radmoor::DType;
using radmoor::NdArray;

namespace {

// Floor division and modulo, rounding toward negative infinity as the arithmetic here means it.
std::int64_t floor_mod(std::int64_t value, std::int64_t divisor)
{
    // The remainder takes the sign of `value`: -90 % 360 is -90, and adding 360 gives 270. The
    // divisor must be positive.
    const std::int64_t rest = value % divisor;
    return rest < 0 ? rest + divisor : rest;
}

// Clockwise quarter turns in the plane of axes 0 and 1; other axes keep their place.
NdArray rotate_clockwise(const NdArray& data, int quarter_turns)
{
    switch (quarter_turns) {
    case 1:
        return data.flip(0).swap_axes(0, 1); // B[i][j] = A[R-1-j][i]
    case 2:
        return data.flip(0).flip(1); // B[i][j] = A[R-1-i][C-1-j]
    case 3:
        return data.flip(1).swap_axes(0, 1); // B[i][j] = A[j][C-1-i]
    default:
        return data;
    }
}

bool is_channel_count(std::int64_t length)
{
    return length == 3 || length == 4;
}

} // namespace

std::int64_t _clamp_int(double value, std::int64_t lo, std::int64_t hi)
{
    if (std::isnan(value))
        throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(value))
        throw std::overflow_error("cannot convert float infinity to integer");
    const double floored = std::floor(value);
    // Compare in double before converting: a double outside int64 has no defined conversion.
    std::int64_t result;
    // Testing >= also covers an `hi` that rounds up when converted to double, so the cast below
    // stays in range.
    if (floored >= static_cast<double>(hi))
        result = hi;
    else if (floored <= static_cast<double>(lo))
        result = lo;
    else
        result = static_cast<std::int64_t>(floored);
    // `lo` wins when the range is empty: with lo 0 and hi -1, the value 5 becomes -1 above and 0
    // here.
    return std::max(result, lo);
}

std::pair<double, double> _sample_range(VolumeSource& source, const SampleProgress& on_progress,
                                        std::optional<NdArray>* first)
{
    if (first)
        first->reset();
    const std::int64_t n = source.n_slices;
    // The division rounds down, so more than SAMPLE_SLICES slices may be read: one slice short of
    // twice that number still gives step 1, and every slice is visited.
    const std::int64_t step = std::max<std::int64_t>(1, n / std::max(1, SAMPLE_SLICES));
    const std::int64_t count = n > 0 ? (n - 1) / step + 1 : 0;
    const std::int64_t total = std::max<std::int64_t>(1, count);
    double vmin = std::numeric_limits<double>::infinity();
    double vmax = -std::numeric_limits<double>::infinity();
    std::int64_t done = 0;
    for (std::int64_t index = 0; index < n; index += step) {
        std::pair<double, double> range;
        if (index == 0 && first) {
            NdArray slice = source.get_slice(index);
            range = slice.min_max();
            *first = std::move(slice);
        } else if (const auto read_in_pieces = source.slice_min_max(index)) {
            range = *read_in_pieces;
        } else {
            // This drops slice 0 again, so `first` can come back empty after a successful call.
            if (first)
                first->reset(); // one slice array at a time
            range = source.get_slice(index).min_max(); // released before the next one is read
        }
        const auto [low, high] = range;
        // A NaN bound fails both comparisons and leaves the range as it was.
        if (low < vmin)
            vmin = low;
        if (high > vmax)
            vmax = high;
        ++done;
        if (on_progress)
            on_progress(done, total);
    }
    if (std::isfinite(vmin) && std::isfinite(vmax))
        return {vmin, vmax};
    // Reached with no slices, or when an infinity or nothing but NaN was found.
    return {0.0, 255.0};
}

NdArray _normalize_to_uint8(const NdArray& arr)
{
    if (arr.empty())
        throw std::invalid_argument("zero-size array to reduction operation minimum which has no identity");
    const NdArray values = arr.astype(DType::Float32);
    const auto [lo, hi] = values.min_max();
    NdArray result = NdArray::zeros(DType::UInt8, arr.shape());
    if (!(hi > lo))
        return result; // constant, or a NaN somewhere
    const float low = static_cast<float>(lo);
    const float span = static_cast<float>(hi - lo);
    const float* in = values.data<float>();
    std::uint8_t* out = result.data<std::uint8_t>();
    const std::int64_t size = arr.size();
    for (std::int64_t i = 0; i < size; ++i) {
        // With lo 10 and hi 20, the value 15 gives 127.5, stored as 127.
        const float scaled = (in[i] - low) / span * 255.0f;
        // NaN (only from an infinite element) stays 0; the clamp keeps the conversion defined.
        if (scaled > 0.0f)
            out[i] = static_cast<std::uint8_t>(std::min(scaled, 255.0f));
    }
    return result;
}

NdArray _prepare_slice(const NdArray& data)
{
    if (data.ndim() == 2)
        return data;
    if (data.ndim() == 3) {
        NdArray arr = data;
        // Channels-last wins when both ends fit: (3, 64, 4) stays as it is, while (3, 64, 80)
        // becomes (64, 80, 3).
        if (!is_channel_count(arr.shape(2)) && is_channel_count(arr.shape(0)))
            arr = arr.permute({1, 2, 0});
        if (is_channel_count(arr.shape(2))) {
            // One range is shared by all channels, including a fourth one that is cut off
            // afterwards.
            if (arr.dtype() != DType::UInt8)
                arr = _normalize_to_uint8(arr);
            return arr.slice(2, 0, 3);
        }
    }
    throw std::invalid_argument("Unsupported slice shape " + radmoor::shape_text(data.shape()));
}

NdArray _apply_state(const TransformState& state, const NdArray& data)
{
    const std::int64_t rot = floor_mod(state.rot, 360);
    NdArray result = data;
    // Angles round up to the next quarter turn: 1 to 90 give one, 91 gives two, and 271 to 359
    // give four, which is none.
    if (rot != 0)
        result = rotate_clockwise(result, static_cast<int>((rot + 89) / 90 % 4));
    // The flips act on the rotated axes and the transpose comes last; another order would give a
    // different picture.
    if (state.flip_v)
        result = result.flip(0);
    if (state.flip_h)
        result = result.flip(1);
    if (state.transpose)
        result = result.swap_axes(0, 1);
    return result;
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
