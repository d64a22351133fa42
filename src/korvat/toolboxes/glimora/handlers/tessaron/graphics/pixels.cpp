/*
 * Reads a strided picture and derives what the view needs from it: the finite value range, an
 * 8-bit image through a level pair, and a histogram. visit_dtype turns the run-time element type
 * into a template type, after which strides count elements, not bytes. The three functions look at
 * the same channels through shown_channels, and level_fraction gives a value's position within a
 * range to the histogram and, for very wide pairs, to LevelMap. Nothing is kept between calls, and
 * the picture is only read.
 */
#include "pixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace korvat::toolboxes::glimora::handlers::tessaron::graphics {

namespace {

/// The grey value or first three channels a picture shows (a fourth channel is never looked at).
std::int64_t shown_channels(const Pixels& p)
{
    return p.channels >= 3 ? 3 : 1;
}

/// One value mapped to 0..255 through a level pair; NaN is black.
class LevelMap {
public:
    explicit LevelMap(Levels levels)
        : _lo(levels.first)
        , _hi(levels.second)
    {
        // The usual case then needs one subtraction and one multiplication per value: the pair (0,
        // 510) gives a scale of 0.5, so 100 becomes 50. A scale of 0 sends values between the
        // levels to level_fraction.
        const double span = _hi - _lo;
        _scale = span > 0 && std::isfinite(span) ? 255.0 / span : 0.0;
    }

    std::uint8_t operator()(double v) const
    {
        // When high is not above low, the map is a step at low: the pair (5, 5) turns 4 into 0,
        // and 5 or more into 255. This branch handles a value equal to low, the next one those
        // above it.
        if (std::isnan(v) || v <= _lo) {
            return !std::isnan(v) && !(_hi > _lo) && v >= _lo ? 255 : 0;
        }
        if (v >= _hi) {
            return 255;
        }
        // Strictly between low and high. A pair too far apart for their difference takes the slower,
        // overflow-free way; an infinite level can still make the fraction NaN.
        const double x = _scale > 0 ? (v - _lo) * _scale : level_fraction(v, _lo, _hi) * 255.0;
        // Written so that a NaN fraction also ends here, before the cast to an integer, which
        // would be undefined for it.
        if (!(x > 0.0)) {
            return 0;
        }
        return x >= 255.0 ? 255 : static_cast<std::uint8_t>(std::nearbyint(x));
    }

private:
    double _lo;
    double _hi;
    double _scale; ///< 0 when the pair's difference overflows
};

// Types of one or two bytes have at most 65536 values, so map_plane maps each possible value once
// and then only looks it up per pixel.
template <class T>
constexpr bool lookup_table_type = std::is_integral_v<T> && sizeof(T) <= 2;

template <class T>
void map_plane(const Pixels& p, const LevelMap& map, QImage& image)
{
    const T* base = reinterpret_cast<const T*>(p.data);
    const std::int64_t channels = shown_channels(p);
    auto write = [&](auto&& value_of) {
        for (std::int64_t r = 0; r < p.rows; ++r) {
            std::uint8_t* line = image.scanLine(static_cast<int>(r));
            const T* row = base + r * p.row_stride;
            for (std::int64_t c = 0; c < p.cols; ++c) {
                const T* px = row + c * p.col_stride;
                for (std::int64_t ch = 0; ch < channels; ++ch) {
                    *line++ = value_of(px[ch * p.channel_stride]);
                }
            }
        }
    };
    if constexpr (lookup_table_type<T>) {
        // Subtracting the type's minimum makes signed values usable as an index: for a signed
        // 16-bit type, -32768 is entry 0 and 0 is entry 32768.
        constexpr std::int64_t first = std::numeric_limits<T>::min();
        constexpr std::size_t count = std::size_t{1} << (8 * sizeof(T));
        std::vector<std::uint8_t> table(count);
        for (std::size_t i = 0; i < count; ++i) {
            table[i] = map(static_cast<double>(first + static_cast<std::int64_t>(i)));
        }
        write([&](T v) { return table[static_cast<std::size_t>(static_cast<std::int64_t>(v) - first)]; });
    } else {
        write([&](T v) { return map(static_cast<double>(v)); });
    }
}

} // namespace

// Not clamped: a value outside the pair gives less than 0 or more than 1. Callers must make sure
// that high differs from low. From -1.6e308 to 1.6e308 the span overflows, so halves are used: the
// value 0 gives 0.8e308 / 1.6e308 = 0.5.
double level_fraction(double value, double low, double high)
{
    double offset = value - low;
    double span = high - low;
    if (!std::isfinite(offset) || !std::isfinite(span)) {
        // Halved, finite values cannot overflow the difference.
        offset = value / 2 - low / 2;
        span = high / 2 - low / 2;
    }
    return offset / span;
}

std::optional<Levels> finite_range(const Pixels& p)
{
    if (p.empty()) {
        return std::nullopt;
    }
    return utils::radmoor::visit_dtype(p.type, [&](auto tag) -> std::optional<Levels> {
        using T = typename decltype(tag)::type;
        const T* base = reinterpret_cast<const T*>(p.data);
        const std::int64_t channels = shown_channels(p);
        if constexpr (std::is_integral_v<T>) {
            // Every integer is finite: compare in the element type, a contiguous grey row in one
            // pass the compiler can vectorise (a slice may hold a gigabyte).
            T lo = base[0];
            T hi = base[0];
            for (std::int64_t r = 0; r < p.rows; ++r) {
                const T* row = base + r * p.row_stride;
                if (channels == 1 && p.col_stride == 1) {
                    for (std::int64_t c = 0; c < p.cols; ++c) {
                        lo = std::min(lo, row[c]);
                        hi = std::max(hi, row[c]);
                    }
                    continue;
                }
                for (std::int64_t c = 0; c < p.cols; ++c) {
                    for (std::int64_t ch = 0; ch < channels; ++ch) {
                        const T v = row[c * p.col_stride + ch * p.channel_stride];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                }
            }
            return Levels{static_cast<double>(lo), static_cast<double>(hi)};
        }
        // Starting from an inverted pair lets the end tell whether a finite value was seen: lo
        // stays above hi if there was none.
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
        for (std::int64_t r = 0; r < p.rows; ++r) {
            for (std::int64_t c = 0; c < p.cols; ++c) {
                for (std::int64_t ch = 0; ch < channels; ++ch) {
                    const double v =
                        static_cast<double>(base[r * p.row_stride + c * p.col_stride + ch * p.channel_stride]);
                    if (std::isfinite(v)) {
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                }
            }
        }
        if (lo > hi) {
            return std::nullopt;
        }
        return Levels{lo, hi};
    });
}

QImage map_to_image(const Pixels& p, Levels levels)
{
    if (p.empty()) {
        return {};
    }
    QImage image(static_cast<int>(p.cols), static_cast<int>(p.rows),
                 shown_channels(p) == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    // A failed allocation is passed on as a null image, which ImageLayer::remap replaces with a
    // black one.
    if (image.isNull()) {
        return image;
    }
    const LevelMap map(levels);
    utils::radmoor::visit_dtype(p.type, [&](auto tag) { map_plane<typename decltype(tag)::type>(p, map, image); });
    return image;
}

std::vector<std::int64_t> histogram(const Pixels& p, Levels range, int bins, std::int64_t max_samples)
{
    std::vector<std::int64_t> counts(static_cast<std::size_t>(std::max(bins, 1)), 0);
    if (p.empty() || max_samples <= 0 || !std::isfinite(range.first) || !std::isfinite(range.second) ||
        range.second < range.first) {
        return counts;
    }
    const std::int64_t channels = shown_channels(p);
    // One step for rows and columns alike keeps the sample spread over the whole picture (a flat stride
    // could fall onto a single column).
    const double total = static_cast<double>(p.rows) * static_cast<double>(p.cols) * static_cast<double>(channels);
    // The step applies in both directions, hence the square root. A grey picture of 4000 by 3000
    // has 12000000 values; with 250000 samples the ratio is 48, its root about 6.93 and the step
    // 7, which reads 572 by 429 = 245388 values.
    const auto step =
        static_cast<std::int64_t>(std::max(1.0, std::ceil(std::sqrt(total / static_cast<double>(max_samples)))));
    const auto bin_count = static_cast<double>(counts.size());
    utils::radmoor::visit_dtype(p.type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* base = reinterpret_cast<const T*>(p.data);
        for (std::int64_t r = 0; r < p.rows; r += step) {
            for (std::int64_t c = 0; c < p.cols; c += step) {
                for (std::int64_t ch = 0; ch < channels; ++ch) {
                    const double v =
                        static_cast<double>(base[r * p.row_stride + c * p.col_stride + ch * p.channel_stride]);
                    if (!(v >= range.first && v <= range.second)) {
                        continue; // NaN, infinities and values outside the range
                    }
                    // With 256 bins over 0 to 100, the value 50 falls in bin 128. The value 100
                    // computes to 256, one past the end, and is put in the last bin, 255. A range
                    // of a single value counts everything in bin 0.
                    const double at = range.second > range.first
                        ? std::floor(level_fraction(v, range.first, range.second) * bin_count)
                        : 0.0;
                    ++counts[at < bin_count ? static_cast<std::size_t>(at) : counts.size() - 1];
                }
            }
        }
    });
    return counts;
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron::graphics
