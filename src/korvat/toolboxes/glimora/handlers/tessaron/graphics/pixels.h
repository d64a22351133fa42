#pragma once
// The image view's picture data: a borrowed, strided, typed 2-D plane of grey values or of red, green,
// blue channels, and the pure functions that turn it into levels, an 8-bit picture and a histogram.

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

enum class PixelType { UInt8, Int8, UInt16, Int16, UInt32, Int32, UInt64, Int64, Float32, Float64 };

/// A 2-D picture over memory that someone else owns; `keep_alive` holds that memory for as long as a
/// layer shows it. Strides are in elements and may be negative (a flipped view). `channels` is 1 (grey)
/// or at least 3 (the first three are red, green, blue; any further channel is ignored).
struct Pixels {
    PixelType type = PixelType::UInt8;
    const std::byte* data = nullptr;  ///< element [0][0][0]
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
constexpr PixelType pixel_type_of()
{
    if constexpr (std::is_same_v<T, std::uint8_t>) return PixelType::UInt8;
    else if constexpr (std::is_same_v<T, std::int8_t>) return PixelType::Int8;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return PixelType::UInt16;
    else if constexpr (std::is_same_v<T, std::int16_t>) return PixelType::Int16;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return PixelType::UInt32;
    else if constexpr (std::is_same_v<T, std::int32_t>) return PixelType::Int32;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return PixelType::UInt64;
    else if constexpr (std::is_same_v<T, std::int64_t>) return PixelType::Int64;
    else if constexpr (std::is_same_v<T, float>) return PixelType::Float32;
    else if constexpr (std::is_same_v<T, double>) return PixelType::Float64;
    else static_assert(sizeof(T) == 0, "not a pixel type");
}

template <class T>
Pixels Pixels::from_vector(std::int64_t rows, std::int64_t cols, std::int64_t channels,
                           std::shared_ptr<const std::vector<T>> values)
{
    Pixels p;
    p.type = pixel_type_of<T>();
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
