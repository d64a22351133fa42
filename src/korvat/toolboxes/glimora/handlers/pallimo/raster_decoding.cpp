#include "raster_decoding.h"

#include <korvat/utils/tiff/tiff_file.h>

#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace korvat::toolboxes::glimora::handlers::pallimo {

Q_LOGGING_CATEGORY(lcPallimo, "korvat.toolboxes.glimora.handlers.pallimo")

namespace {

/// A double as float32, infinite beyond float's range (a plain cast of such a value is undefined).
float to_float32(double value)
{
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

template <typename T>
float sample_as_float(T sample)
{
    if constexpr (std::is_same_v<T, double>)
        return to_float32(sample);
    else
        return static_cast<float>(sample);
}

/// A stretched value as a byte: NaN gives 0, other values are clamped to 0..255 and truncated.
std::uint8_t to_byte(float value)
{
    if (!(value > 0.0f))  // NaN, negative, zero
        return 0;
    if (value >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(value);
}

template <typename T>
void stretch_samples(const T* samples, std::size_t count, std::uint8_t* out)
{
    if (count == 0)
        return;
    // Rounding to float32 is monotonic, so the extremes of the native samples are the extremes of
    // their float32 values; NaN makes both NaN and the image black.
    T low = samples[0];
    T high = samples[0];
    for (std::size_t i = 0; i < count; ++i) {
        const T sample = samples[i];
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(sample)) {
                std::memset(out, 0, count);
                return;
            }
        }
        low = std::min(low, sample);
        high = std::max(high, sample);
    }
    const double vmin = sample_as_float(low);
    const double vmax = sample_as_float(high);
    if (!(vmax > vmin)) {
        std::memset(out, 0, count);
        return;
    }
    const float offset = static_cast<float>(vmin);  // exact: vmin came from a float
    const float range = to_float32(vmax - vmin);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = to_byte((sample_as_float(samples[i]) - offset) / range * 255.0f);
}

/// Qt's image-reader allocation limit, raised while it lives.
class RaisedAllocationLimit {
public:
    explicit RaisedAllocationLimit(int megabytes) : m_previous(QImageReader::allocationLimit())
    {
        QImageReader::setAllocationLimit(std::max(megabytes, m_previous));
    }
    ~RaisedAllocationLimit() { QImageReader::setAllocationLimit(m_previous); }
    RaisedAllocationLimit(const RaisedAllocationLimit&) = delete;
    RaisedAllocationLimit& operator=(const RaisedAllocationLimit&) = delete;

private:
    int m_previous;
};

} // namespace

bool is_high_bit_depth(const QString& mode)
{
    for (const char* name : {"I;16", "I;16L", "I;16B", "I", "F"}) {
        if (mode == QLatin1String(name))
            return true;
    }
    return false;
}

Gray8 stretch_to_8bit(const SampleView& samples)
{
    Gray8 out = Gray8::allocate(samples.width, samples.height);
    const std::size_t count = std::size_t(samples.width) * std::size_t(samples.height);
    std::uint8_t* pixels = out.pixels.get();
    switch (samples.type) {
    case SampleType::Int8: stretch_samples(static_cast<const std::int8_t*>(samples.data), count, pixels); break;
    case SampleType::UInt16: stretch_samples(static_cast<const std::uint16_t*>(samples.data), count, pixels); break;
    case SampleType::Int16: stretch_samples(static_cast<const std::int16_t*>(samples.data), count, pixels); break;
    case SampleType::UInt32: stretch_samples(static_cast<const std::uint32_t*>(samples.data), count, pixels); break;
    case SampleType::Int32: stretch_samples(static_cast<const std::int32_t*>(samples.data), count, pixels); break;
    case SampleType::Float32: stretch_samples(static_cast<const float*>(samples.data), count, pixels); break;
    case SampleType::Float64: stretch_samples(static_cast<const double*>(samples.data), count, pixels); break;
    }
    return out;
}

QSize downsampled_size(int width, int height)
{
    const int longest = std::max(width, height);
    if (longest <= MAX_DIM)
        return {width, height};
    const double ratio = double(MAX_DIM) / longest;
    // Both products lie in 0..MAX_DIM, so the casts are defined.
    const int new_width = std::max(1, static_cast<int>(std::nearbyint(width * ratio)));
    const int new_height = std::max(1, static_cast<int>(std::nearbyint(height * ratio)));
    return {new_width, new_height};
}

RasterLoad _load_raster_image(const QString& file_path)
{
    RasterDecoder* decoder = raster_decoder();
    if (!decoder)
        return {};
    RasterImagePtr image;
    try {
        image = decoder->decode(file_path);
    } catch (const std::exception& error) {
        qCDebug(lcPallimo, "Raster decoder could not read %s: %s", qUtf8Printable(file_path), error.what());
        return {};
    }
    const QString mode = image->mode();
    if (is_high_bit_depth(mode)) {
        Gray8 stretched = stretch_to_8bit(decoder->samples(*image));
        image.reset();  // the full-depth samples are no longer needed
        return {_raster_from_array(std::move(stretched), QStringLiteral("L")), mode + QStringLiteral(" → 8-bit")};
    }
    if (mode != QLatin1String("L") && mode != QLatin1String("RGB") && mode != QLatin1String("RGBA"))
        image = decoder->to_rgba(*image);
    return {std::move(image), QString()};
}

RasterImagePtr _raster_from_array(Gray8 arr, const QString& mode)
{
    RasterDecoder* decoder = raster_decoder();
    if (!decoder)
        throw RasterError("no raster decoder");
    return decoder->from_array(std::move(arr), mode);
}

QImage _raster_image_to_qimage(const RasterImage& img)
{
    RasterDecoder* decoder = raster_decoder();
    if (!decoder)
        throw RasterError("no raster decoder");
    const RasterImagePtr rgba = decoder->to_rgba(img);
    const QByteArray data = decoder->rgba_bytes(*rgba);
    const QImage view(reinterpret_cast<const uchar*>(data.constData()), rgba->width(), rgba->height(),
                      qsizetype(rgba->width()) * 4, QImage::Format_RGBA8888);
    QImage owned = view.copy();
    if (owned.isNull())
        throw std::bad_alloc();
    return owned;
}

bool _is_multiframe_tiff(const QString& file_path) noexcept
{
    // The volume preview counts pages with the same helper, so exactly one of the two takes a file.
    return raster_decoder() && utils::tiff::is_multipage_tiff(file_path);
}

bool _is_large_image(const QString& file_path) noexcept
{
    try {
        const QFileInfo info(file_path);
        if (!info.exists())
            return false;
        if (info.size() > LARGE_IMAGE_BYTES)
            return true;
        RasterDecoder* decoder = raster_decoder();
        if (!decoder)
            return false;
        const RasterHeader header = decoder->open(file_path);
        return std::max(header.width, header.height) >= LARGE_IMAGE_DIM;
    } catch (const std::exception&) {
        return false;
    }
}

QImage read_with_qt(const QString& file_path)
{
    const QFileInfo info(file_path);
    if (!info.isFile())
        return {};
    const std::uint64_t budget_mb = decode_budget(info.size()) >> 20;
    const RaisedAllocationLimit limit(static_cast<int>(std::min<std::uint64_t>(budget_mb, INT_MAX)));
    QImageReader reader(file_path);
    return reader.read();
}

} // namespace korvat::toolboxes::glimora::handlers::pallimo
