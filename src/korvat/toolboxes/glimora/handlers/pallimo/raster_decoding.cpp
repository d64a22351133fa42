#include "raster_decoding.h"

#include "image_signature.h"

#include <korvat/utils/native_path.h>
#include <korvat/utils/tiff/tiff_file.h>

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <type_traits>
#include <utility>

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
    if (!(value > 0.0f)) // NaN, negative, zero
        return 0;
    if (value >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(value);
}

/// Sample `i` of `bytes`. Rows may start anywhere (a memory-mapped file puts them right after its
/// header), so samples are copied out, never read through a misaligned pointer.
template <typename T>
T sample_at(const unsigned char* bytes, std::size_t i)
{
    T sample;
    std::memcpy(&sample, bytes + i * sizeof(T), sizeof(T));
    return sample;
}

template <typename T>
void widen_typed(SampleRange& range, const unsigned char* bytes, std::size_t count)
{
    if (count == 0)
        return;
    // Rounding to float32 is monotonic, so the extremes of the native samples are the extremes of
    // their float32 values.
    T low = sample_at<T>(bytes, 0);
    T high = low;
    for (std::size_t i = 0; i < count; ++i) {
        const T sample = sample_at<T>(bytes, i);
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(sample)) {
                range.nan = true;
                return;
            }
        }
        low = std::min(low, sample);
        high = std::max(high, sample);
    }
    const double low_value = sample_as_float(low);
    const double high_value = sample_as_float(high);
    range.low = range.seen ? std::min(range.low, low_value) : low_value;
    range.high = range.seen ? std::max(range.high, high_value) : high_value;
    range.seen = true;
}

template <typename T>
void map_typed(const unsigned char* bytes, std::size_t count, float offset, float span, std::uint8_t* out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = to_byte((sample_as_float(sample_at<T>(bytes, i)) - offset) / span * 255.0f);
}

/// Calls `fn.template operator()<T>(bytes, count)` with the sample type T of the rows.
template <typename Fn>
void with_typed_samples(const SampleView& rows, Fn&& fn)
{
    const auto* bytes = static_cast<const unsigned char*>(rows.data);
    const std::size_t count = std::size_t(rows.width) * std::size_t(rows.height);
    switch (rows.type) {
    case SampleType::Int8:
        fn.template operator()<std::int8_t>(bytes, count);
        break;
    case SampleType::UInt16:
        fn.template operator()<std::uint16_t>(bytes, count);
        break;
    case SampleType::Int16:
        fn.template operator()<std::int16_t>(bytes, count);
        break;
    case SampleType::UInt32:
        fn.template operator()<std::uint32_t>(bytes, count);
        break;
    case SampleType::Int32:
        fn.template operator()<std::int32_t>(bytes, count);
        break;
    case SampleType::Float32:
        fn.template operator()<float>(bytes, count);
        break;
    case SampleType::Float64:
        fn.template operator()<double>(bytes, count);
        break;
    }
}

/// Qt's image-reader allocation limit, raised while it lives.
class RaisedAllocationLimit {
public:
    explicit RaisedAllocationLimit(int megabytes)
        : _previous(QImageReader::allocationLimit())
    {
        QImageReader::setAllocationLimit(std::max(megabytes, _previous));
    }
    ~RaisedAllocationLimit() { QImageReader::setAllocationLimit(_previous); }
    RaisedAllocationLimit(const RaisedAllocationLimit&) = delete;
    RaisedAllocationLimit& operator=(const RaisedAllocationLimit&) = delete;

private:
    int _previous;
};

/// Runs a step that reads the file's pixels, which is decoding it: a failure there (a format the
/// decoder cannot identify, damaged or truncated data, an unreadable file) is logged at debug level
/// and answers false, so the file goes to Qt's reader, unless the decoder refused it for its cost
/// (`refused` is then set).
template <typename Fn>
bool read_pixels(const QString& file_path, bool& refused, Fn&& step)
{
    try {
        step();
        return true;
    } catch (const RasterRefusal& error) {
        qCDebug(lcPallimo, "Raster decoder refused %s: %s", qUtf8Printable(file_path), error.what());
        refused = true;
        return false;
    } catch (const RasterError& error) {
        qCDebug(lcPallimo, "Raster decoder could not read %s: %s", qUtf8Printable(file_path), error.what());
        return false;
    }
}

} // namespace

bool is_high_bit_depth(const QString& mode)
{
    for (const char* name : {"I;16", "I;16L", "I;16B", "I", "F"}) {
        if (mode == QLatin1String(name))
            return true;
    }
    return false;
}

void widen(SampleRange& range, const SampleView& rows)
{
    if (range.nan)
        return;
    with_typed_samples(rows, [&range]<typename T>(const unsigned char* bytes, std::size_t count) {
        widen_typed<T>(range, bytes, count);
    });
}

SampleMapper stretcher(const SampleRange& range)
{
    // A NaN makes both extremes NaN, and a constant image has none apart: all black then.
    if (range.nan || !(range.high > range.low)) {
        return [](const SampleView& rows, std::uint8_t* out) {
            std::memset(out, 0, std::size_t(rows.width) * std::size_t(rows.height));
        };
    }
    const float offset = static_cast<float>(range.low); // exact: the extremes came from floats
    const float span = to_float32(range.high - range.low);
    return [offset, span](const SampleView& rows, std::uint8_t* out) {
        with_typed_samples(rows, [&]<typename T>(const unsigned char* bytes, std::size_t count) {
            map_typed<T>(bytes, count, offset, span, out);
        });
    };
}

std::vector<std::uint8_t> stretch_to_8bit(const SampleView& samples)
{
    SampleRange range;
    widen(range, samples);
    std::vector<std::uint8_t> out(std::size_t(samples.width) * std::size_t(samples.height));
    stretcher(range)(samples, out.data());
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
    QSize original;
    QSize shown;
    bool refused = false;
    const auto failed = [&refused] {
        RasterLoad none;
        none.refused = refused;
        return none;
    };
    QString mode;
    QImage picture;
    if (!read_pixels(file_path, refused, [&] {
            image = decoder->decode(file_path);
            original = QSize(image->width(), image->height());
            shown = downsampled_size(original.width(), original.height());
            mode = image->mode();
            if (shown != original)
                return;
            // Kept at its size: read once, straight into the picture; samples to stretch are read
            // whole, for their extremes come first.
            if (is_high_bit_depth(mode))
                image = decoder->read_whole(*image);
            else
                picture = decoder->read_picture(*image, Reading::CallingThread);
        }))
        return failed();
    if (!picture.isNull())
        return {std::move(picture), {}, original};
    const bool downsampled = shown != original;
    QString note;
    if (is_high_bit_depth(mode)) {
        SampleRange range;
        const SampleSink widen_range = [&range](const SampleView& rows) { widen(range, rows); };
        if (!downsampled) {
            decoder->scan(*image, widen_range);
            image = decoder->map_to_8bit(*image, stretcher(range));
        } else {
            // The extremes need every sample before the first can be stretched: one pass for them,
            // then a second reading of the file that stretches as it goes.
            RasterImagePtr again;
            if (!read_pixels(file_path, refused, [&] {
                    decoder->scan(*image, widen_range);
                    again = decoder->decode(file_path);
                    if (QSize(again->width(), again->height()) != original)
                        throw RasterError("the file changed while it was read");
                }))
                return failed();
            image = decoder->map_to_8bit(*again, stretcher(range));
        }
        note = mode + QStringLiteral(" → 8-bit");
    } else if (downsampled && mode != QLatin1String("L") && mode != QLatin1String("RGB") &&
               mode != QLatin1String("RGBA")) {
        // Reduced as the colours it shows: 8-bit RGBA.
        image = decoder->to_rgba(*image);
    }
    if (!downsampled)
        return {decoder->read_picture(*image, Reading::CallingThread), note, original};
    // A resize may read the picture whole first (see RasterDecoder::resize).
    if (!read_pixels(file_path, refused, [&] {
            image = decoder->resize(*image, shown.width(), shown.height(), Precision::Native);
            picture = decoder->read_picture(*image, Reading::WorkerThreads);
        }))
        return failed();
    return {std::move(picture), note, original};
}

RasterImagePtr _raster_from_array(const UInt8Array2D& arr, const QString& mode)
{
    RasterDecoder* decoder = raster_decoder();
    if (!decoder)
        throw RasterError("no raster decoder");
    if (arr.values.size() != std::size_t(std::max(arr.width, 0)) * std::size_t(std::max(arr.height, 0)))
        throw RasterError("the array's values do not fill its rows and columns");
    return decoder->from_array(arr.values.data(), arr.width, arr.height, mode);
}

QImage _raster_image_to_qimage(const RasterImage& img)
{
    RasterDecoder* decoder = raster_decoder();
    if (!decoder)
        throw RasterError("no raster decoder");
    const RasterImagePtr rgba = decoder->to_rgba(img);
    // The image takes the bytes over, with no copy: it frees them when its last copy goes.
    auto* data = new QByteArray(decoder->rgba_bytes(*rgba));
    QImage owned(
        reinterpret_cast<uchar*>(data->data()), rgba->width(), rgba->height(), qsizetype(rgba->width()) * 4,
        QImage::Format_RGBA8888, [](void* bytes) { delete static_cast<QByteArray*>(bytes); }, data);
    if (owned.isNull()) {
        delete data;
        throw std::bad_alloc();
    }
    return owned;
}

bool _is_multiframe_tiff(const QString& file_path) noexcept
{
    // The rule and why it differs from the volume preview's: raster_decoding.h.
    return raster_decoder() && utils::tiff::is_multipage_tiff(file_path);
}

bool _is_large_image(const QString& file_path) noexcept
{
    try {
        const std::optional<qint64> size = utils::file_size(file_path);
        if (!size)
            return false;
        if (*size > LARGE_IMAGE_BYTES)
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

int count_jpeg_scans(QIODevice& device, int limit)
{
    int scans = 0;
    char byte = 0;
    const auto next = [&device, &byte] { return device.getChar(&byte); };
    const auto skip = [&device](qint64 bytes) { return device.skip(bytes) == bytes; };
    // Markers: 0xFF, fill bytes of 0xFF, then the code. Segments carry a length of two bytes, the
    // length included; after a scan's header comes its entropy-coded data, where 0xFF is followed by
    // a 0 (a stuffed byte) or a restart code, and any other code is the next marker.
    while (next()) {
        if (static_cast<unsigned char>(byte) != 0xFF)
            continue; // entropy-coded data, or what lies before the first marker
        do {
            if (!next())
                return scans;
        } while (static_cast<unsigned char>(byte) == 0xFF);
        const auto code = static_cast<unsigned char>(byte);
        if (code == 0x00 || (code >= 0xD0 && code <= 0xD7) || code == 0x01 || code == 0xD8)
            continue; // no length follows
        if (code == 0xD9) // end of image
            return scans;
        char length_bytes[2];
        if (device.read(length_bytes, 2) != 2)
            return scans;
        const int length =
            (static_cast<unsigned char>(length_bytes[0]) << 8) | static_cast<unsigned char>(length_bytes[1]);
        if (length < 2 || !skip(length - 2))
            return scans;
        if (code == 0xDA && ++scans > limit)
            return scans;
    }
    return scans;
}

namespace {

/// Whether every pixel of a Format_RGBA8888 picture is opaque.
bool is_opaque(const QImage& rgba)
{
    const std::size_t row_bytes = std::size_t(rgba.width()) * 4;
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* row = rgba.constScanLine(y);
        for (std::size_t alpha = 3; alpha < row_bytes; alpha += 4) {
            if (row[alpha] != 255)
                return false;
        }
    }
    return true;
}

/// Whether Qt converts a picture of `format` in place to Format_RGB888 and Format_RGBA8888: eight
/// bits a channel in 24 or 32 bits a pixel.
bool converts_in_place(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        return true;
    default:
        return false;
    }
}

/// `picture`, of a format converts_in_place() takes, handed to the decoder where it lies: converted
/// in place to "RGB" when every pixel is opaque (Qt returns the fourth byte of each to the system),
/// else to "RGBA".
RasterImagePtr in_place(RasterDecoder& decoder, QImage picture)
{
    bool alpha = picture.hasAlphaChannel();
    if (alpha) {
        picture = std::move(picture).convertToFormat(QImage::Format_RGBA8888);
        if (picture.isNull())
            throw std::bad_alloc();
        alpha = !is_opaque(picture);
    }
    if (!alpha) {
        picture = std::move(picture).convertToFormat(QImage::Format_RGB888);
        if (picture.isNull())
            throw std::bad_alloc();
    }
    const int width = picture.width();
    const int height = picture.height();
    const std::size_t row_bytes = std::size_t(width) * (alpha ? 4 : 3);
    // The decoder reads rows without padding: they are moved together in place, after which the
    // picture only keeps the bytes alive.
    uchar* values = picture.bits();
    if (std::size_t(picture.bytesPerLine()) != row_bytes) {
        for (int y = 1; y < height; ++y)
            std::memmove(values + row_bytes * std::size_t(y), picture.constScanLine(y), row_bytes);
    }
    return decoder.from_memory(values, width, height, alpha ? QStringLiteral("RGBA") : QStringLiteral("RGB"),
                               std::make_shared<const QImage>(std::move(picture)));
}

/// Pixels Qt has converted for the decoder (see qt_converted_pixels()).
std::atomic<std::int64_t> converted_pixels{0};

/// `picture`, of any other format (a palette, grey, a bit a pixel), handed to the decoder as it
/// is and converted an area at a time while the decoder reads it: converted whole, a picture of
/// one bit a pixel would take 24 times its memory. Grey becomes "L", any other opaque picture "RGB",
/// one with alpha "RGBA".
RasterImagePtr converted_as_read(RasterDecoder& decoder, QImage picture)
{
    QImage::Format format = QImage::Format_RGBA8888;
    QString mode = QStringLiteral("RGBA");
    if (!picture.hasAlphaChannel()) {
        const bool grey = picture.allGray();
        format = grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
        mode = grey ? QStringLiteral("L") : QStringLiteral("RGB");
    }
    const int width = picture.width();
    const int height = picture.height();
    auto held = std::make_shared<const QImage>(std::move(picture));
    const QList<QRgb> colours = held->colorTable();
    return decoder.from_source(
        width, height, mode,
        [held, colours, format](const QRect& area, std::uint8_t* out, std::size_t row_bytes) noexcept {
            try {
                // The area's rows, read in place from a column on a 4-byte boundary (as Qt reads
                // rows), converted by Qt; the area's columns copied out.
                const int depth = held->depth();
                const int step = 32 / std::gcd(depth, 32);
                const int left = area.left() - area.left() % step;
                QImage rows(held->constScanLine(area.top()) + std::size_t(left) * std::size_t(depth) / 8,
                            area.right() + 1 - left, area.height(), held->bytesPerLine(), held->format());
                if (!colours.isEmpty())
                    rows.setColorTable(colours);
                const QImage converted = rows.convertToFormat(format);
                if (converted.isNull())
                    return false;
                converted_pixels += std::int64_t(rows.width()) * rows.height();
                const std::size_t pixel_bytes = std::size_t(converted.depth() / 8);
                for (int y = 0; y < area.height(); ++y) {
                    std::memcpy(out + row_bytes * std::size_t(y),
                                converted.constScanLine(y) + pixel_bytes * std::size_t(area.left() - left),
                                pixel_bytes * std::size_t(area.width()));
                }
                return true;
            } catch (...) {
                return false;
            }
        });
}

/// The bits a pixel of the first page of a TIFF file takes, samples times their bits; 0 when
/// libtiff cannot read its directory.
int tiff_packed_bits(const QString& file_path) noexcept
{
    try {
        const utils::tiff::TiffFile tiff(file_path);
        std::uint16_t bits = 0, samples = 0;
        if (!TIFFGetFieldDefaulted(tiff.handle(), TIFFTAG_BITSPERSAMPLE, &bits) ||
            !TIFFGetFieldDefaulted(tiff.handle(), TIFFTAG_SAMPLESPERPIXEL, &samples))
            return 0;
        return int(bits) * int(samples);
    } catch (const std::exception&) {
        return 0;
    }
}

/// Qt's name for the reader of a signature's format; empty for a format Qt is not asked to read.
QByteArray qt_format(const ImageSignature& signature)
{
    switch (signature.format) {
    case ImageFormat::Png:
        return "png";
    case ImageFormat::Jpeg:
        return "jpeg";
    case ImageFormat::Tiff:
        return "tiff";
    case ImageFormat::Gif:
        return "gif";
    case ImageFormat::WebP:
        return "webp";
    case ImageFormat::Bmp:
        return "bmp";
    case ImageFormat::Ico:
        return "ico";
    case ImageFormat::Svg:
        return "svg";
    case ImageFormat::Netpbm:
        switch (signature.netpbm_kind) {
        case '1':
        case '4':
            return "pbm";
        case '2':
        case '5':
            return "pgm";
        case '3':
        case '6':
            return "ppm";
        default:
            return {};
        }
    default:
        return {};
    }
}

} // namespace

std::int64_t qt_converted_pixels()
{
    return converted_pixels;
}

QImage reduce_picture(QImage picture, QSize size)
{
    RasterDecoder* decoder = raster_decoder();
    if (!decoder) {
        QImage scaled = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (scaled.isNull())
            throw std::bad_alloc();
        return scaled;
    }
    RasterImagePtr image = converts_in_place(picture.format()) ? in_place(*decoder, std::move(picture))
                                                               : converted_as_read(*decoder, std::move(picture));
    QImage reduced(size, image->mode() == QLatin1String("RGBA") ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    if (reduced.isNull())
        throw std::bad_alloc();
    // In floating point whatever the factor, as a picture with alpha is reduced premultiplied: an
    // opaque picture has the levels it would have with an alpha of 255 in every pixel. The full-size
    // picture goes with the last image that reads it, before this returns.
    image = decoder->resize(*image, size.width(), size.height(), Precision::Float);
    image = decoder->to_rgba(*image);
    decoder->evaluate_into(*image, reduced.bits(), std::size_t(reduced.bytesPerLine()));
    return reduced;
}

QtRead read_with_qt(const QString& file_path)
{
    if (!utils::is_regular_file(file_path))
        return {};
    const ImageSignature signature = read_image_signature(file_path);
    const QByteArray format = qt_format(signature);
    if (format.isEmpty())
        return {};
    // Opened by the name's bytes; the reader is the one the signature names, never guessed.
    QFile file(file_path);
    if (!utils::open_for_reading(file))
        return {};
    if (signature.format == ImageFormat::Jpeg) {
        if (count_jpeg_scans(file, MAX_JPEG_SCANS) > MAX_JPEG_SCANS) {
            qCDebug(lcPallimo, "Qt's reader is not given %s: over %d scans", qUtf8Printable(file_path), MAX_JPEG_SCANS);
            return {};
        }
        file.seek(0);
    }
    const RaisedAllocationLimit limit(QT_READ_LIMIT_MB);
    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // The raster path weighs a file's claim before decoding it; a file it could not read must not
    // reach the same cost through Qt (a GIF whose frame claims a picture far beyond its bytes). A
    // TIFF's depth is read from its directory: libtiff, under Qt's reader, allocates whole strips of
    // every sample whatever Qt's allocation limit.
    const int packed_bits =
        signature.format == ImageFormat::Tiff ? tiff_packed_bits(file_path) : signature.packed_bits_per_pixel;
    const auto refusal_for = [&signature, &file, packed_bits](QSize size) -> const char* {
        if (!size.isValid() || packed_bits <= 0)
            return nullptr;
        const auto width = std::uint64_t(size.width()), height = std::uint64_t(size.height());
        const std::uint64_t row_bytes = (width * std::uint64_t(packed_bits) + 7) / 8;
        std::uint64_t packed = 0, decoded = 0;
        if (__builtin_mul_overflow(row_bytes, height, &packed))
            packed = UINT64_MAX;
        if (__builtin_mul_overflow(width * height, std::uint64_t(4), &decoded))
            decoded = UINT64_MAX;
        return refuse_claim(
            {signature.format, std::uint64_t(std::max<qint64>(file.size(), 0)), packed, decoded, false});
    };
    QtRead read;
    read.original = reader.size();
    // Qt's GIF reader makes a picture of the screen's size, whatever size it tells.
    for (const QSize claimed : {read.original, signature.screen}) {
        if (const char* refusal = refusal_for(claimed)) {
            qCDebug(lcPallimo, "Qt's reader is not given %s: %s", qUtf8Printable(file_path), refusal);
            return {};
        }
    }
    const QSize shown =
        read.original.isValid() ? downsampled_size(read.original.width(), read.original.height()) : QSize();
    if (shown.isValid() && shown != read.original && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(shown);
    read.image = reader.read();
    if (read.image.isNull())
        return {};
    if (!read.original.isValid() || reader.scaledSize().isEmpty())
        read.original = read.image.size();
    const QSize reduced = downsampled_size(read.image.width(), read.image.height());
    if (reduced != read.image.size())
        read.image = reduce_picture(std::move(read.image), reduced);
    return read;
}

} // namespace korvat::toolboxes::glimora::handlers::pallimo
