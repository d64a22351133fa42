#pragma once
// The image view's picture data: a borrowed, strided, typed 2-D plane of grey values or of red, green,
// blue channels, and the pure functions that turn it into levels, an 8-bit picture and a histogram.

#include <korvat/utils/radmoor/nd_array.h>

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

using utils::radmoor::DType;

/// A 2-D picture over memory that someone else owns; `keep_alive` holds that memory for as long as a
/// layer shows it. Strides are in elements and may be negative (a flipped view). `channels` is 1 (grey)
/// or at least 3 (the first three are red, green, blue; any further channel is ignored).
struct Pixels {
    DType type = DType::UInt8;
    const std::byte* data = nullptr; ///< element [0][0][0]
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::int64_t channels = 1;
    std::int64_t row_stride = 0;
    std::int64_t col_stride = 0;
    std::int64_t channel_stride = 0;
    std::shared_ptr<const void> keep_alive;

    bool empty() const { return rows <= 0 || cols <= 0 || channels <= 0 || data == nullptr; }

    /// A contiguous row-major picture over `values` (rows × cols × channels), which it keeps alive.
    template <class T>
    static Pixels from_vector(std::int64_t rows, std::int64_t cols, std::int64_t channels,
                              std::shared_ptr<const std::vector<T>> values);
};

using Levels = std::pair<double, double>;

/// Where `value` lies between `low` (0) and `high` (1), without overflowing on the way for any finite
/// arguments, however far apart (a float64 picture may span nearly the whole double range).
double level_fraction(double value, double low, double high);

/// The smallest and largest finite value of the picture's grey values or colour samples; none when it
/// holds no finite value (an empty picture included).
std::optional<Levels> finite_range(const Pixels& pixels);

/// The picture mapped through `levels`: low and below black, high and above full intensity, linear in
/// between, each colour channel through the same pair; NaN draws black. A pair with high ≤ low is a step
/// at low. 8- and 16-bit integers go through a lookup table, so that dragging levels stays cheap.
QImage map_to_image(const Pixels& pixels, Levels levels);

/// Counts of values in `bins` equal bins over `range` (both ends inclusive), from at most `max_samples`
/// values picked at a regular stride; non-finite values and values outside the range are not counted.
std::vector<std::int64_t> histogram(const Pixels& pixels, Levels range, int bins, std::int64_t max_samples);

template <class T>
Pixels Pixels::from_vector(std::int64_t rows, std::int64_t cols, std::int64_t channels,
                           std::shared_ptr<const std::vector<T>> values)
{
    Pixels p;
    p.type = utils::radmoor::dtype_of<T>();
    p.data = reinterpret_cast<const std::byte*>(values->data());
    p.rows = rows;
    p.cols = cols;
    p.channels = channels;
    p.row_stride = cols * channels;
    p.col_stride = channels;
    p.channel_stride = 1;
    p.keep_alive = std::move(values);
    return p;
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
