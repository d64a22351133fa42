// Decoding image files: modes, the stretch to 8-bit grey, downsampling, the Qt fallback and the
// cheap tests that run before a load.
#include "image_fixtures.h"

#include <korvat/toolboxes/glimora/handlers/pallimo/image_signature.h>
#include <korvat/toolboxes/glimora/handlers/pallimo/image_viewer.h>
#include <korvat/toolboxes/glimora/handlers/pallimo/raster_decoding.h>

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

using namespace korvat::toolboxes::glimora::handlers::pallimo;
using korvat::test::ImageFiles;
using korvat::test::samples_image;
using korvat::test::write_tiff_pages;

namespace {

const QString LOG_CATEGORY = QStringLiteral("korvat.toolboxes.glimora.handlers.pallimo");
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

/// The first bytes of a BMP whose header of `header_size` bytes gives `bits` a pixel.
QByteArray bmp_header(int header_size, int bits)
{
    QByteArray head(64, '\0');
    head[0] = 'B';
    head[1] = 'M';
    qToLittleEndian<quint32>(quint32(header_size), head.data() + 14);
    qToLittleEndian<quint16>(quint16(bits), head.data() + (header_size == 12 ? 24 : 28));
    return head;
}

/// The largest difference of one channel between two pictures of the same size, as RGBA.
int largest_difference(const QImage& a, const QImage& b)
{
    const QImage left = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage right = b.convertToFormat(QImage::Format_RGBA8888);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (qsizetype i = 0; i < qsizetype(left.width()) * 4; ++i)
            largest = std::max(largest, std::abs(int(left.constScanLine(y)[i]) - int(right.constScanLine(y)[i])));
    }
    return largest;
}

/// The libvips decoder, noting how a picture is handed to it: in which mode, and how many bytes
/// libvips allocated for it (fewer than none when an idle worker thread freed its buffers
/// meanwhile).
class HandoffDecoder : public korvat::test::RecordingDecoder {
public:
    RasterImagePtr from_memory(const std::uint8_t* values, int width, int height, const QString& pixel_mode,
                               std::shared_ptr<const void> owner) override
    {
        const auto before = std::int64_t(vips_tracked_get_mem());
        RasterImagePtr image = RecordingDecoder::from_memory(values, width, height, pixel_mode, std::move(owner));
        copied = std::int64_t(vips_tracked_get_mem()) - before;
        mode = pixel_mode;
        return image;
    }

    RasterImagePtr from_source(int width, int height, const QString& pixel_mode, PixelSource source) override
    {
        const auto before = std::int64_t(vips_tracked_get_mem());
        // Worker threads ask for areas at once.
        const std::shared_ptr<Areas> seen = areas;
        RasterImagePtr image = RecordingDecoder::from_source(
            width, height, pixel_mode,
            [source = std::move(source), seen](const QRect& area, std::uint8_t* out, std::size_t row_bytes) {
                raise(seen->largest, std::int64_t(area.width()) * area.height());
                raise(seen->most_at_once, ++seen->at_once);
                const bool made = source(area, out, row_bytes);
                --seen->at_once;
                return made;
            });
        copied = std::int64_t(vips_tracked_get_mem()) - before;
        mode = pixel_mode;
        return image;
    }

    /// What a source was asked for.
    struct Areas {
        std::atomic<std::int64_t> largest{0}; ///< the most pixels of one call
        std::atomic<std::int64_t> at_once{0};
        std::atomic<std::int64_t> most_at_once{0}; ///< the most calls at the same time
    };

    QString mode;
    std::int64_t copied = 0;
    std::shared_ptr<Areas> areas = std::make_shared<Areas>();

private:
    static void raise(std::atomic<std::int64_t>& most, std::int64_t value)
    {
        std::int64_t seen = most;
        while (value > seen && !most.compare_exchange_weak(seen, value)) {
        }
    }
};

template <typename T>
std::vector<int> stretched(const std::vector<T>& samples, SampleType type)
{
    const SampleView view{samples.data(), type, int(samples.size()), 1};
    const std::vector<std::uint8_t> out = stretch_to_8bit(view);
    return std::vector<int>(out.begin(), out.end());
}

TEST(Stretch, MapsTheSmallestSampleTo0AndTheLargestTo255Truncating)
{
    using V = std::vector<int>;
    EXPECT_EQ(stretched<std::uint16_t>({1000, 1000, 1000}, SampleType::UInt16), V({0, 0, 0}));
    EXPECT_EQ(stretched<std::uint16_t>({0, 32768, 65535}, SampleType::UInt16), V({0, 127, 255}));
    EXPECT_EQ(stretched<std::uint16_t>({100, 150, 200}, SampleType::UInt16), V({0, 127, 255}));
    EXPECT_EQ(stretched<std::int16_t>({-300, 0, 300}, SampleType::Int16), V({0, 127, 255}));
    EXPECT_EQ(stretched<std::int32_t>({-2147483647 - 1, 0, 2147483647}, SampleType::Int32), V({0, 127, 255}));
    EXPECT_EQ(stretched<std::uint32_t>({0, 4294967295u}, SampleType::UInt32), V({0, 255}));
    EXPECT_EQ(stretched<std::int8_t>({-128, 127}, SampleType::Int8), V({0, 255}));
    EXPECT_EQ(stretched<float>({0.0f, 0.25f, 1.0f}, SampleType::Float32), V({0, 63, 255}));
}

TEST(Stretch, NonFiniteSamplesGiveDefinedBytes)
{
    using V = std::vector<int>;
    // A NaN makes the extremes NaN: the whole image is black.
    EXPECT_EQ(stretched<float>({0.0f, nan, 1.0f}, SampleType::Float32), V({0, 0, 0}));
    EXPECT_EQ(stretched<double>({5.0, std::nan("")}, SampleType::Float64), V({0, 0}));
    // An infinite extreme: finite samples divide to 0, the infinity itself to NaN, shown as 0.
    EXPECT_EQ(stretched<float>({0.0f, 1.0f, inf}, SampleType::Float32), V({0, 0, 0}));
    EXPECT_EQ(stretched<float>({-inf, 1.0f}, SampleType::Float32), V({0, 0}));
    // Doubles beyond float's range become infinities, not an undefined conversion.
    EXPECT_EQ(stretched<double>({0.0, 1e300}, SampleType::Float64), V({0, 0}));
    // A range wider than float's: the divisor is infinite, every quotient 0.
    EXPECT_EQ(stretched<float>({-3e38f, 3e38f}, SampleType::Float32), V({0, 0}));
}

TEST(Stretch, TheExtremesOfAllRowsCountWhicheverRowHoldsThem)
{
    const std::vector<std::uint16_t> first = {500, 600};
    const std::vector<std::uint16_t> second = {100, 900};
    SampleRange range;
    widen(range, {first.data(), SampleType::UInt16, 2, 1});
    widen(range, {second.data(), SampleType::UInt16, 2, 1});
    EXPECT_EQ(range.low, 100);
    EXPECT_EQ(range.high, 900);
    std::uint8_t out[2] = {};
    stretcher(range)({first.data(), SampleType::UInt16, 2, 1}, out);
    EXPECT_EQ(out[0], 127); // 400 / 800 × 255 = 127.5
    EXPECT_EQ(out[1], 159); // 500 / 800 × 255 = 159.375

    const std::vector<float> nan_row = {1.0f, nan};
    widen(range, {nan_row.data(), SampleType::Float32, 2, 1});
    stretcher(range)({first.data(), SampleType::UInt16, 2, 1}, out);
    EXPECT_EQ(out[1], 0);
}

TEST(DownsampledSize, KeepsTheLongestSideAt4096RoundingHalfToEven)
{
    const struct {
        QSize in, out;
    } cases[] = {
        {{5000, 3000}, {4096, 2458}}, {{3000, 5000}, {2458, 4096}}, {{8192, 4093}, {4096, 2046}},
        {{8192, 4095}, {4096, 2048}}, {{100000, 10}, {4096, 1}},    {{4096, 4096}, {4096, 4096}},
        {{4097, 100}, {4096, 100}},   {{6000, 4000}, {4096, 2731}}, {{1, 1}, {1, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(downsampled_size(c.in.width(), c.in.height()), c.out) << c.in.width() << "x" << c.in.height();
}

TEST(DecodeClaims, AreWeighedByWhatTheFileCanHoldAndWhatDecodingCosts)
{
    constexpr std::uint64_t KB = 1024;
    constexpr std::uint64_t MB = 1024 * KB;
    constexpr std::uint64_t side20k = 20000ull * 20000;
    const struct {
        const char* what;
        DecodeClaim claim;
        bool refused;
    } cases[] = {
        // A 1-bit mask packs eight pixels a byte: 50 MB from 57 KB is within deflate's reach.
        {"1-bit mask 20000²", {ImageFormat::Png, 57 * KB, side20k / 8, side20k, false}, false},
        {"8-bit mask 20000²", {ImageFormat::Png, 400 * KB, side20k, side20k, false}, false},
        {"4-bit palette 20000² as RGB", {ImageFormat::Png, 200 * KB, side20k / 2, side20k * 3, false}, false},
        // The same claims from a file too small to hold them.
        {"1-bit header lie", {ImageFormat::Png, 40 * KB, side20k / 8, side20k, false}, true},
        {"60000² RGB in 100 bytes", {ImageFormat::Png, 100, 60000ull * 60000 * 3, 60000ull * 60000 * 3}, true},
        // Zeros: deflate can hold them, but decoding them costs far more than a small file may ask.
        {"16000² RGBA zeros in 1 MB",
         {ImageFormat::Png, 1 * MB, 16000ull * 16000 * 4, 16000ull * 16000 * 4, true},
         true},
        {"32768² RGBA zeros in 4.3 MB",
         {ImageFormat::Png, 4300 * KB, 32768ull * 32768 * 4, 32768ull * 32768 * 4, true},
         true},
        {"100000² 1-bit", {ImageFormat::Png, 1300 * MB, 100000ull * 100000 / 8, 100000ull * 100000}, true},
        // Honest large files keep their cost.
        {"20000² RGB photo", {ImageFormat::Png, 300 * MB, side20k * 3, side20k * 3, false}, false},
        {"20000² 16-bit TIFF", {ImageFormat::Tiff, 800 * MB, side20k * 2, side20k * 2, false}, false},
        {"16000² RGBA photo", {ImageFormat::Png, 200 * MB, 16000ull * 16000 * 4, 16000ull * 16000 * 4, true}, false},
        // A raw netpbm file holds its pixels byte for byte, header aside.
        {"short PGM", {ImageFormat::Netpbm, 999, 1000, 1000, false}, true},
        {"whole PGM", {ImageFormat::Netpbm, 1015, 1000, 1000, false}, false},
        {"flat 4096² RGB JPEG", {ImageFormat::Jpeg, 30 * KB, 4096ull * 4096 * 3, 4096ull * 4096 * 3}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refuse_claim(c.claim) != nullptr, c.refused) << c.what;
}

TEST(ModeNames, FollowBandsFormatAndInterpretation)
{
    const struct {
        int bands;
        VipsBandFormat format;
        VipsInterpretation interpretation;
        const char* mode;
    } cases[] = {
        {1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, "L"},
        {1, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16, "I;16"},
        {1, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_B_W, "I"},
        {1, VIPS_FORMAT_INT, VIPS_INTERPRETATION_B_W, "I"},
        {1, VIPS_FORMAT_UINT, VIPS_INTERPRETATION_B_W, "I"},
        {1, VIPS_FORMAT_CHAR, VIPS_INTERPRETATION_B_W, "I"},
        {1, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_B_W, "F"},
        {1, VIPS_FORMAT_DOUBLE, VIPS_INTERPRETATION_B_W, "F"},
        {3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, "RGB"},
        {4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, "RGBA"},
        {2, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, "LA"},
        {4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK, "CMYK"},
        {3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16, "3xushort"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vips_mode_name(c.bands, c.format, c.interpretation), QString::fromLatin1(c.mode)) << c.mode;
}

/// The decoding functions over files written in the test.
class RasterDecoding : public testing::Test {
protected:
    ImageFiles files;
};

TEST_F(RasterDecoding, ModesAreStretchedOrShownWithTheirColoursAndAlpha)
{
    constexpr QImage::Format opaque = QImage::Format_RGB32;
    constexpr QImage::Format alpha = QImage::Format_ARGB32_Premultiplied;
    using vips::VImage;
    QImage palette(2, 1, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50)});
    palette.setPixel(0, 0, 0);
    palette.setPixel(1, 0, 1);
    const std::vector<std::uint16_t> u16 = {0, 32768, 65535};
    const std::vector<std::int32_t> i32 = {-5, 0, 5};
    const std::vector<std::uint32_t> u32 = {0, 2000000000u, 4000000000u};
    const std::vector<float> f32 = {-1.0f, 0.0f, 1.0f};
    const std::vector<float> f32_nan = {-1.0f, nan, 1.0f};
    const std::vector<float> f32_inf = {-1.0f, 0.0f, inf};
    const std::vector<std::int16_t> i16 = {-300, 0, 300};
    const VImage rgb16 = VImage::black(3, 1, VImage::option()->set("bands", 3))
                             .cast(VIPS_FORMAT_USHORT)
                             .new_from_image({1000, 30000, 65535})
                             .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));

    const struct {
        const char* name;
        QString path;
        QImage::Format format; ///< of the picture: one a pixmap keeps as it is
        const char* note;
        std::vector<int> grey; ///< the red channel of the row, when checked
    } cases[] = {
        {"8-bit grey PNG", files.solid("grey.png", 3, 1, 1), opaque, "", {40, 40, 40}},
        {"RGB PNG", files.solid("rgb.png", 3, 1, 3), opaque, "", {40, 40, 40}},
        {"RGBA PNG", files.solid("rgba.png", 3, 1, 4), alpha, "", {40, 40, 40}},
        {"palette PNG", files.save("palette.png", palette), opaque, "", {10, 200}},
        {"grey and alpha PNG", files.solid("la.png", 3, 1, 2), alpha, "", {40, 40, 40}},
        {"16-bit grey PNG",
         files.save("u16.png", samples_image(u16, VIPS_FORMAT_USHORT)),
         opaque,
         "I;16 → 8-bit",
         {0, 127, 255}},
        {"16-bit grey TIFF",
         files.save("u16.tif", samples_image(u16, VIPS_FORMAT_USHORT)),
         opaque,
         "I;16 → 8-bit",
         {0, 127, 255}},
        {"16-bit grey PGM",
         files.save("u16.pgm", samples_image(u16, VIPS_FORMAT_USHORT)),
         opaque,
         "I;16 → 8-bit",
         {0, 127, 255}},
        {"signed 16-bit TIFF",
         files.save("i16.tif", samples_image(i16, VIPS_FORMAT_SHORT)),
         opaque,
         "I → 8-bit",
         {0, 127, 255}},
        {"signed 32-bit TIFF",
         files.save("i32.tif", samples_image(i32, VIPS_FORMAT_INT)),
         opaque,
         "I → 8-bit",
         {0, 127, 255}},
        {"unsigned 32-bit TIFF",
         files.save("u32.tif", samples_image(u32, VIPS_FORMAT_UINT)),
         opaque,
         "I → 8-bit",
         {0, 127, 255}},
        {"float TIFF",
         files.save("f32.tif", samples_image(f32, VIPS_FORMAT_FLOAT)),
         opaque,
         "F → 8-bit",
         {0, 127, 255}},
        {"float TIFF with NaN",
         files.save("nan.tif", samples_image(f32_nan, VIPS_FORMAT_FLOAT)),
         opaque,
         "F → 8-bit",
         {0, 0, 0}},
        {"float TIFF with infinity",
         files.save("inf.tif", samples_image(f32_inf, VIPS_FORMAT_FLOAT)),
         opaque,
         "F → 8-bit",
         {0, 0, 0}},
        {"48-bit RGB PNG", files.save("rgb16.png", rgb16), opaque, "", {3, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RasterLoad load = _load_raster_image(c.path);
        const QImage& pixels = load.picture;
        ASSERT_FALSE(pixels.isNull());
        EXPECT_EQ(load.note, QString::fromUtf8(c.note));
        ASSERT_EQ(pixels.format(), c.format);
        for (int x = 0; x < int(c.grey.size()); ++x)
            EXPECT_EQ(qRed(pixels.pixel(x, 0)), c.grey[std::size_t(x)]) << "x " << x;
        EXPECT_EQ(qAlpha(pixels.pixel(0, 0)), 255);
    }
}

TEST_F(RasterDecoding, SamplesRightAfterAnOddLengthHeaderAreStretched)
{
    // A float PFM whose 13-byte header leaves the samples misaligned in the memory-mapped file.
    QByteArray pfm = "Pf\n3 1\n-1.0\n";
    for (float sample : {0.0f, 0.5f, 1.0f})
        pfm.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    const RasterLoad load = _load_raster_image(files.write("odd.pgm", pfm));
    const QImage& pixels = load.picture;
    ASSERT_FALSE(pixels.isNull());
    EXPECT_EQ(load.note, QStringLiteral("F → 8-bit"));
    EXPECT_EQ(qRed(pixels.pixel(0, 0)), 0);
    EXPECT_EQ(qRed(pixels.pixel(1, 0)), 127);
    EXPECT_EQ(qRed(pixels.pixel(2, 0)), 255);
}

TEST_F(RasterDecoding, TheRgbaExportHasTightRowsAndStraightAlphaThePicturePremultipliedAlpha)
{
    RasterDecoder& decoder = *raster_decoder();
    const QImage rgba = _raster_image_to_qimage(*decoder.decode(files.solid("rgba.png", 5, 3, 4)));
    EXPECT_EQ(rgba.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(rgba.size(), QSize(5, 3));
    EXPECT_EQ(rgba.bytesPerLine(), 5 * 4);
    EXPECT_EQ(rgba.pixel(4, 2), qRgba(40, 120, 200, 255));
    const std::vector<std::uint8_t> half = {10, 20, 30, 128, 200, 100, 50, 0};
    const auto translucent =
        vips::VImage::new_from_memory(const_cast<std::uint8_t*>(half.data()), half.size(), 2, 1, 4, VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const QString path = files.save("half.png", translucent);
    const QImage straight = _raster_image_to_qimage(*decoder.decode(path));
    EXPECT_EQ(straight.pixelColor(0, 0), QColor(10, 20, 30, 128));
    // The picture the view shows holds what a pixmap would make of the straight colours.
    const QImage picture = _load_raster_image(path).picture;
    ASSERT_EQ(picture.format(), QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < 2; ++x)
        EXPECT_EQ(picture.pixel(x, 0), straight.convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(x, 0));
    EXPECT_EQ(qUnpremultiply(picture.pixel(0, 0)), qRgba(10, 20, 30, 128));
    EXPECT_EQ(picture.pixel(1, 0), 0u);
}

TEST_F(RasterDecoding, AFileTheDecoderCannotReadGivesNoImageAndOneDebugMessage)
{
    const QByteArray png = ImageFiles::bytes_of(files.solid("whole.png", 64, 64));
    const QStringList unreadable = {
        files.write("text.png", "just some text"),
        files.write("empty.png", {}),
        files.write("cut.png", png.left(png.size() / 2)),
        files.write("renamed.tif", "%PDF-1.4 not a TIFF at all"),
        files.path("missing.png"),
        files.folder(),
    };
    for (const QString& path : unreadable) {
        SCOPED_TRACE(path.toStdString());
        const korvat::test::LogCapture log;
        const RasterLoad load = _load_raster_image(path);
        EXPECT_TRUE(load.picture.isNull());
        EXPECT_EQ(load.note, QString());
        // libvips' own complaints (a cut file gives several) are not the module's: it tells once.
        const QStringList debug = log.messages(QtDebugMsg, LOG_CATEGORY);
        ASSERT_EQ(debug.size(), 1) << debug.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(debug.back().contains(path)) << debug.back().toStdString();
        // libvips' error buffer is cleared: no later message carries this file's error.
        EXPECT_STREQ(vips_error_buffer(), "");
    }
}

TEST_F(RasterDecoding, ARasterImageIsBuiltFromAnArrayOfBytes)
{
    const UInt8Array2D arr{{0, 10, 20, 30, 40, 250}, 3, 2};
    const RasterImagePtr image = _raster_from_array(arr, QStringLiteral("L"));
    EXPECT_EQ(image->mode(), QStringLiteral("L"));
    EXPECT_EQ(QSize(image->width(), image->height()), QSize(3, 2));
    const QImage pixels = _raster_image_to_qimage(*image);
    EXPECT_EQ(pixels.pixel(1, 0), qRgb(10, 10, 10));
    EXPECT_EQ(pixels.pixel(0, 1), qRgb(30, 30, 30));
    EXPECT_EQ(pixels.pixel(2, 1), qRgb(250, 250, 250));

    EXPECT_THROW(_raster_from_array(arr, QStringLiteral("RGB")), RasterError);
    EXPECT_THROW(_raster_from_array({{1, 2, 3}, 2, 2}, QStringLiteral("L")), RasterError);
    const ScopedRasterDecoder missing(nullptr);
    EXPECT_THROW(_raster_from_array(arr, QStringLiteral("L")), RasterError);
}

TEST_F(RasterDecoding, MemoryIsReadInPlaceAndItsOwnerKeptWhileAnImageReadsIt)
{
    // 5 × 3 RGB values, each row then written 24 bytes apart (RGBA) with its padding left alone.
    auto values = std::make_shared<std::vector<std::uint8_t>>();
    for (int i = 0; i < 5 * 3 * 3; ++i)
        values->push_back(std::uint8_t(i * 5));
    const std::weak_ptr<std::vector<std::uint8_t>> watch = values;
    RasterDecoder& decoder = *vips_decoder();
    // libvips counts what it allocates (an idle worker thread may free its buffers meanwhile).
    const std::size_t tracked = vips_tracked_get_mem();
    RasterImagePtr image = decoder.from_memory(values->data(), 5, 3, QStringLiteral("RGB"), values);
    EXPECT_LE(vips_tracked_get_mem(), tracked); // no copy of the values
    EXPECT_EQ(image->mode(), QStringLiteral("RGB"));
    values.reset();
    RasterImagePtr rgba = decoder.to_rgba(*image);
    image.reset();
    EXPECT_FALSE(watch.expired()); // an image made from it still reads it
    std::vector<std::uint8_t> out(3 * 24, 0xAB);
    decoder.evaluate_into(*rgba, out.data(), 24);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            for (int band = 0; band < 3; ++band)
                EXPECT_EQ(out[std::size_t(y * 24 + x * 4 + band)], std::uint8_t(((y * 5 + x) * 3 + band) * 5));
            EXPECT_EQ(out[std::size_t(y * 24 + x * 4 + 3)], 255);
        }
        for (int pad = 20; pad < 24; ++pad)
            EXPECT_EQ(out[std::size_t(y * 24 + pad)], 0xAB);
    }
    EXPECT_THROW(decoder.evaluate_into(*rgba, out.data(), 19), RasterError); // rows too short
    rgba.reset();
    EXPECT_TRUE(watch.expired());

    const std::uint8_t one[4] = {1, 2, 3, 4};
    EXPECT_THROW(decoder.from_memory(one, 1, 1, QStringLiteral("CMYK"), nullptr), RasterError);
    EXPECT_THROW(decoder.from_memory(one, 0, 1, QStringLiteral("L"), nullptr), RasterError);
    const RasterImagePtr sixteen = decoder.decode(
        files.save("u16.png", korvat::test::samples_image(std::vector<std::uint16_t>{1, 2}, VIPS_FORMAT_USHORT)));
    EXPECT_THROW(decoder.evaluate_into(*sixteen, out.data(), 24), RasterError); // 8-bit samples only
}

TEST_F(RasterDecoding, ASourceMakesPixelsWhileTheyAreReadAndItsFailureFailsTheRead)
{
    // A grey 7 × 5 image whose value is ten times the column plus the row, made by a source that is
    // held for as long as an image reads it.
    auto alive = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = alive;
    std::atomic<int> made{0};
    RasterDecoder& decoder = *vips_decoder();
    RasterImagePtr image = decoder.from_source(
        7, 5, QStringLiteral("L"), [alive, &made](const QRect& area, std::uint8_t* out, std::size_t row_bytes) {
            for (int y = 0; y < area.height(); ++y) {
                for (int x = 0; x < area.width(); ++x)
                    out[row_bytes * std::size_t(y) + std::size_t(x)] =
                        std::uint8_t((area.left() + x) * 10 + area.top() + y);
            }
            made += area.width() * area.height();
            return true;
        });
    alive.reset();
    EXPECT_EQ(made, 0); // nothing before the image is read
    image = decoder.to_rgba(*image);
    std::vector<std::uint8_t> out(5 * 28);
    decoder.evaluate_into(*image, out.data(), 28);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(out[std::size_t(y * 28 + x * 4 + 1)], x * 10 + y) << x << ", " << y;
    }
    EXPECT_FALSE(watch.expired());
    image.reset();
    EXPECT_TRUE(watch.expired());

    const RasterImagePtr failing = decoder.from_source(7, 5, QStringLiteral("RGB"),
                                                       [](const QRect&, std::uint8_t*, std::size_t) { return false; });
    EXPECT_THROW(decoder.evaluate_into(*decoder.to_rgba(*failing), out.data(), 28), RasterError);
    EXPECT_STREQ(vips_error_buffer(), "");
    EXPECT_THROW(decoder.from_source(7, 5, QStringLiteral("LA"), nullptr), RasterError);
}

TEST_F(RasterDecoding, FailuresAfterTheDecodeLeaveTheLoad)
{
    // Once the file is decoded, a failing step is no reason to try Qt's reader: the error goes on
    // to the caller (the window shows it in a message tab).
    const std::vector<std::uint16_t> u16(5000 * 2, 700);
    QImage wide(5000, 2, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    const QString wide_bmp = files.save("wide.bmp", wide);
    const QString small16 =
        files.save("u16.png", korvat::test::samples_image(std::vector<std::uint16_t>{1, 2}, VIPS_FORMAT_USHORT));
    const struct {
        const char* failing;
        QString path;
    } cases[] = {
        {"scan", small16},
        {"map_to_8bit", small16},
        {"read_picture", small16},
        {"map_to_8bit", files.save("wide16.png", korvat::test::samples_image(u16, VIPS_FORMAT_USHORT, 5000))},
        {"to_rgba", files.solid("wide-la.png", 5000, 2, 2)},
        // The same after Qt's read, while the picture is reduced.
        {"from_memory", wide_bmp},
        {"evaluate_into", wide_bmp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        korvat::test::RecordingDecoder faulty(c.failing);
        const ScopedRasterDecoder replaced(&faulty);
        ImageViewer view;
        EXPECT_THROW(view._load(c.path), RasterError);
    }
}

TEST_F(RasterDecoding, AFailingReadIsAFailedDecode)
{
    // Reading pixels is decoding: a picture kept at its size is read into the picture (samples to
    // stretch whole first), a downsampled one only while it is reduced (and a stretched one once
    // more for its extremes).
    const std::vector<std::uint16_t> u16(5000 * 2, 700);
    const QString small = files.solid("small.png", 3, 2);
    const QString small16 =
        files.save("u16.png", korvat::test::samples_image(std::vector<std::uint16_t>{1, 2}, VIPS_FORMAT_USHORT));
    const QString wide = files.solid("wide.png", 5000, 2);
    const QString wide16 = files.save("wide16.png", korvat::test::samples_image(u16, VIPS_FORMAT_USHORT, 5000));
    const struct {
        const char* failing;
        QString path;
    } cases[] = {
        {"decode", small}, {"read_picture", small}, {"read_whole", small16}, {"decode", wide},
        {"resize", wide},  {"read_picture", wide},  {"scan", wide16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " " + c.path.toStdString());
        korvat::test::RecordingDecoder faulty(c.failing);
        const ScopedRasterDecoder replaced(&faulty);
        const korvat::test::LogCapture log;
        EXPECT_TRUE(_load_raster_image(c.path).picture.isNull());
        const QStringList debug = log.messages(QtDebugMsg, LOG_CATEGORY);
        ASSERT_FALSE(debug.isEmpty());
        EXPECT_TRUE(debug.back().contains(c.path)) << debug.back().toStdString();
    }
}

TEST_F(RasterDecoding, ACutFileFailsEveryTime)
{
    // libvips' worker threads sometimes drop a loader's error; the decoder must not.
    const QByteArray png = ImageFiles::bytes_of(files.solid("whole.png", 64, 64));
    const QString cut = files.write("cut.png", png.left(png.size() / 2));
    int decoded = 0;
    for (int i = 0; i < 500; ++i)
        decoded += !_load_raster_image(cut).picture.isNull();
    EXPECT_EQ(decoded, 0);

    // A read that fails among libvips' worker threads now and then trips an assertion inside
    // libvips, which aborts the process: a picture kept at its size is read without them.
    const QString short_pgm = files.write("short.pgm", QByteArray("P5\n6 5\n65535\n") + QByteArray(24, '\x7f'));
    for (int i = 0; i < 3000; ++i)
        decoded += !_load_raster_image(short_pgm).picture.isNull();
    EXPECT_EQ(decoded, 0);
}

TEST_F(RasterDecoding, AFifoIsRefusedWithoutWaitingForAWriter)
{
    const QString fifo = files.path("pipe.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ImageViewer view;
    const ImageViewer::LoadResult result = view._load(fifo);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(_is_large_image(fifo));
    EXPECT_FALSE(_is_multiframe_tiff(fifo));
}

TEST_F(RasterDecoding, AReplacedFileShowsItsNewPixels)
{
    const QString path = files.solid("changing.png", 4, 4);
    ImageViewer view;
    EXPECT_EQ(view._load(path).pixmap->toImage().pixel(0, 0), qRgb(40, 120, 200));
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    files.save("changing.png", red);
    EXPECT_EQ(view._load(path).pixmap->toImage().pixel(0, 0), qRgb(255, 0, 0));
}

TEST_F(RasterDecoding, OptionsAreNeverReadFromTheFileName)
{
    const QString plain = files.solid("a.png", 8, 8);
    const QString bracketed = files.path("a.png[shrink=2]");
    ASSERT_TRUE(QFile::copy(plain, bracketed));
    EXPECT_EQ(_load_raster_image(bracketed).picture.width(), 8);
}

TEST_F(RasterDecoding, AHeaderClaimingFarMoreThanTheFileHoldsIsRefusedBeforeDecoding)
{
    // A valid one-pixel PNG whose header then claims 60000 × 60000 RGB pixels (10.8 GB).
    QByteArray png = ImageFiles::bytes_of(files.solid("one.png", 1, 1));
    const int ihdr = png.indexOf("IHDR");
    ASSERT_GT(ihdr, 0);
    for (int field : {ihdr + 4, ihdr + 8})
        qToBigEndian<quint32>(60000, png.data() + field);
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + ihdr), 17)),
                          png.data() + ihdr + 17);
    const QString bomb = files.write("bomb.png", png);

    EXPECT_TRUE(_is_large_image(bomb)); // the header alone says so
    korvat::test::RecordingDecoder decoder;
    const ScopedRasterDecoder replaced(&decoder);
    ImageViewer view;
    const ImageViewer::LoadResult result = view._load(bomb);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.note, QStringLiteral("unsupported or corrupted image"));
    // The decoder refused at the header: it read no pixels.
    EXPECT_EQ(decoder.calls(), std::vector<std::string>{"decode"});
}

TEST_F(RasterDecoding, APictureTooCostlyForItsSizeIsRefusedByBothReaders)
{
    // 11000 × 10000 transparent pixels: a valid PNG of about 400 KB that Qt's reader would take.
    const QString flat = files.save("flat.png",
                                    vips::VImage::black(11000, 10000, vips::VImage::option()->set("bands", 4))
                                        .cast(VIPS_FORMAT_UCHAR)
                                        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)));
    ASSERT_LT(QFileInfo(flat).size(), 4 << 20);
    korvat::test::RecordingDecoder decoder;
    const ScopedRasterDecoder replaced(&decoder);
    ImageViewer view;
    const ImageViewer::LoadResult result = view._load(flat);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.note, QStringLiteral("unsupported or corrupted image"));
    EXPECT_EQ(decoder.calls(), std::vector<std::string>{"decode"});
    EXPECT_FALSE(view.info().original.has_value());
}

TEST_F(RasterDecoding, AFileTheRasterPathCannotReadMeetsTheSameClaimCheckInQt)
{
    // A 102-byte GIF whose one frame claims 2304 × 57808 pixels far right of a 1801-wide screen:
    // libvips stops at the missing data, and Qt's reader would make a 1801 × 57808 picture of it.
    const QByteArray gif = QByteArray::fromHex("4749463839610907000083000047704c06"
                                               "f90602fd0207f80703fc0308f708000000"
                                               "000000000000000021ff0b4e4554454353"
                                               "3032254150030100000021f90405000000"
                                               "002c04ee00000009d0e134007060000024"
                                               "410c0ad5956da1477623887e9c5844003b");
    // BMP headers of 154 bytes whose rows are missing: Qt's reader makes the whole picture of
    // them, blank, and it would then be reduced.
    const auto bmp = [](qint32 width, qint32 height) {
        QByteArray file = bmp_header(40, 24).left(54) + QByteArray(100, 'x');
        qToLittleEndian<quint32>(quint32(file.size()), file.data() + 2);
        qToLittleEndian<quint32>(54, file.data() + 10);
        qToLittleEndian<qint32>(width, file.data() + 18);
        qToLittleEndian<qint32>(height, file.data() + 22);
        qToLittleEndian<quint16>(1, file.data() + 26);
        return file;
    };
    // A 105-byte GIF whose reader tells 9 × 2055 pixels and makes its screen's 65526 × 2055.
    const QByteArray screen = QByteArray::fromHex("474946383961f6ff070883000047704c06"
                                                  "f90602fd0207f868656967687407140100"
                                                  "000000000040fc0308f70804fb0400ff00"
                                                  "05fa0501fe010100000021f90405000000"
                                                  "002c00000000090007100004e80f24410c"
                                                  "02a3486ab19ed595000000000021ff9c58"
                                                  "440039");
    // A 219-byte TIFF of 9 × 4103 pixels of 25933 16-bit samples, which libvips cannot read: under
    // Qt's reader libtiff would allocate 1.9 GB for its strip.
    const QByteArray samples = QByteArray::fromHex(
        "49492a0018000000789c63606044830c741401000e460039100000010300010000000900000001010300010000000710"
        "000002010300010000001000000003010300010000000800000006010300010000000100000011010400010000000800"
        "000012010300010000000100000015010300010000004d656d4672656500010000008000000017010400010000001000"
        "00001a01fbfc01000000de000000e5fe050001000000e60000001c010300010000000100000028010300010000000300"
        "00003d0903000100000000000a0000010000000a00000001000000");
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"claims.gif", gif},
        {"samples.tif", samples},
        {"screen.gif", screen},
        {"claims.bmp", bmp(12000, 12000)},
        {"wide.bmp", bmp(16000000, 16)},
        // With more bytes after it, whose blank rows once asked libvips for 2.2 GB.
        {"short.bmp",
         QByteArray::fromHex("424d660000000000000036000000280000000500800003000000010018000000000030000000c40e0000c40e"
                             "0000000001ffd8ffe100bc45786966000049492a000800000006001201030001000000010000001a0105000"
                             "1000000560000001b01050001")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = files.write(c.name, c.bytes);
        const korvat::test::LogCapture log;
        const QtRead read = read_with_qt(path);
        EXPECT_TRUE(read.image.isNull());
        // Refused by the claim, before Qt's reader made any picture.
        const QStringList debug = log.messages(QtDebugMsg, LOG_CATEGORY);
        ASSERT_EQ(debug.size(), 1);
        EXPECT_TRUE(debug.back().contains(QStringLiteral("the header claims more pixels than the file holds")))
            << debug.back().toStdString();
        ImageViewer view;
        const ImageViewer::LoadResult result = view._load(path);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.note, QStringLiteral("unsupported or corrupted image"));
    }
}

TEST_F(RasterDecoding, WithoutARasterDecoderEveryFileTakesTheQtPath)
{
    const QString png = files.solid("plain.png", 6, 4);
    const QString stack = write_tiff_pages(files.path("stack.tif"), 3);
    const QString big_text = files.sparse("big.png", LARGE_IMAGE_BYTES + 1);
    const QString tall = files.solid("tall.png", 1, LARGE_IMAGE_DIM, 1);
    QImage wide(5000, 2, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    const QString wide_bmp = files.save("wide.bmp", wide);
    ASSERT_TRUE(_is_multiframe_tiff(stack));
    ASSERT_TRUE(_is_large_image(tall));

    const ScopedRasterDecoder missing(nullptr);
    const korvat::test::LogCapture log;
    EXPECT_TRUE(_load_raster_image(png).picture.isNull());
    EXPECT_TRUE(log.records().empty());
    ImageViewer view;
    const ImageViewer::LoadResult result = view._load(png);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.note, QStringLiteral("via Qt"));
    // Reduced by Qt's smooth scaling; a TIFF's depth read from its directory holds its claim.
    for (const QString& path : {wide_bmp, files.save("wide.tif", wide)}) {
        SCOPED_TRACE(path.toStdString());
        const ImageViewer::LoadResult reduced = view._load(path);
        ASSERT_TRUE(reduced.ok);
        EXPECT_EQ(reduced.note, QStringLiteral("via Qt · downsampled from 5000×2"));
        EXPECT_EQ(reduced.pixmap->size(), QSize(4096, 2));
        EXPECT_EQ(reduced.pixmap->toImage().pixel(2048, 1), QColor(Qt::blue).rgb());
    }
    EXPECT_FALSE(_is_multiframe_tiff(stack));
    EXPECT_TRUE(_is_large_image(big_text)); // decided by the size alone
    EXPECT_FALSE(_is_large_image(tall)); // no header reader
}

TEST_F(RasterDecoding, LargeMeansOverEightMebibytesOrASideOf4096)
{
    // The same 4095-pixel picture padded to exactly the threshold, and one byte over it.
    const QString at = files.solid("at.png", 4095, 2, 1);
    const QString over = files.path("over.png");
    ASSERT_TRUE(QFile::copy(at, over));
    ASSERT_TRUE(QFile::resize(at, LARGE_IMAGE_BYTES));
    ASSERT_TRUE(QFile::resize(over, LARGE_IMAGE_BYTES + 1));
    EXPECT_FALSE(_is_large_image(at));
    EXPECT_TRUE(_is_large_image(over));
    EXPECT_TRUE(_is_large_image(files.sparse("not-an-image.png", LARGE_IMAGE_BYTES + 1)));
    EXPECT_TRUE(_is_large_image(files.solid("square.png", 4096, 4096, 1)));
    EXPECT_FALSE(_is_large_image(files.solid("small.png", 4095, 4095, 1)));
    EXPECT_FALSE(_is_large_image(files.write("text.png", "text")));
    EXPECT_FALSE(_is_large_image(files.path("missing.png")));
}

TEST_F(RasterDecoding, MultiframeMeansATiffOfTwoOrMorePages)
{
    EXPECT_FALSE(_is_multiframe_tiff(write_tiff_pages(files.path("one.tif"), 1)));
    EXPECT_TRUE(_is_multiframe_tiff(write_tiff_pages(files.path("three.tif"), 3)));
    EXPECT_FALSE(_is_multiframe_tiff(files.path("missing.tif")));
    EXPECT_FALSE(_is_multiframe_tiff(files.write("text.tif", "text")));
}

/// `_load` of the view: the raster path with downsampling, then Qt.
class ViewLoad : public RasterDecoding {
protected:
    ImageViewer view;
};

TEST_F(ViewLoad, LargeImagesAreDownsampledTo4096OnTheLongestSide)
{
    const struct {
        QSize source, shown;
        const char* note;
    } cases[] = {
        {{4096, 4096}, {4096, 4096}, ""},
        {{4097, 100}, {4096, 100}, "downsampled from 4097×100"},
        {{5000, 3000}, {4096, 2458}, "downsampled from 5000×3000"},
        {{3000, 5000}, {2458, 4096}, "downsampled from 3000×5000"},
        {{8192, 4093}, {4096, 2046}, "downsampled from 8192×4093"},
        {{100000, 10}, {4096, 1}, "downsampled from 100000×10"},
        // Beyond the largest factor one Lanczos pass of libvips takes (about 333).
        {{1400000, 2}, {4096, 1}, "downsampled from 1400000×2"},
        {{2, 1400000}, {1, 4096}, "downsampled from 2×1400000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const QString path = files.solid(QStringLiteral("%1x%2.png").arg(c.source.width()).arg(c.source.height()),
                                         c.source.width(), c.source.height(), 1);
        const ImageViewer::LoadResult result = view._load(path);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.pixmap->size(), c.shown);
        EXPECT_EQ(result.note, QString::fromUtf8(c.note));
        EXPECT_EQ(view.info().original, c.source);
        // A solid picture stays solid through the Lanczos filter.
        EXPECT_EQ(result.pixmap->toImage().pixel(c.shown.width() / 2, c.shown.height() / 2), qRgb(40, 40, 40));
        QFile::remove(path);
    }
}

TEST_F(ViewLoad, LargeReductionsKeepTheLevelsOfASolidPicture)
{
    const struct {
        QSize source, shown;
        std::vector<double> colour;
    } cases[] = {
        {{100000, 10}, {4096, 1}, {255}},
        {{10, 100000}, {1, 4096}, {255}},
        {{40960, 2}, {4096, 1}, {255, 128, 1}},
        {{40960, 2}, {4096, 1}, {250, 128, 1, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.width() + c.colour.size());
        const vips::VImage solid =
            vips::VImage::black(c.source.width(), c.source.height()).new_from_image(c.colour).cast(VIPS_FORMAT_UCHAR);
        const ImageViewer::LoadResult result = view._load(files.save("solid.png", solid));
        ASSERT_TRUE(result.ok);
        ASSERT_EQ(result.pixmap->size(), c.shown);
        const QImage shown = result.pixmap->toImage().convertToFormat(QImage::Format_RGBA8888);
        const QColor expected = c.colour.size() == 1 ? QColor(255, 255, 255) : QColor(int(c.colour[0]), 128, 1);
        for (int i = 0; i < 4096; i += 1365) {
            const QPoint at = c.shown.width() > 1 ? QPoint(i, 0) : QPoint(0, i);
            EXPECT_EQ(shown.pixelColor(at), expected) << i;
        }
    }
}

TEST_F(ViewLoad, AWideTiledSixteenBitTiffIsReadInBlocks)
{
    // 20000 × 40 in 16 × 16 tiles: 1250 tiles across. One load of the file would keep three rows of
    // them, each new tile walking the others; the file is read in blocks of at most 4096 × 64 pixels
    // (256 × 4 tiles), each through a load of its own, once for the extremes and once for the reduction.
    const vips::VImage ramp = (vips::VImage::xyz(20000, 40).extract_band(0) * 3)
                                  .cast(VIPS_FORMAT_USHORT)
                                  .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
    const QString tiff = files.save("wide.tif", ramp, "[tile,tile-width=16,tile-height=16]");
    const VipsDecoder::BlockReads before = VipsDecoder::block_reads();
    const ImageViewer::LoadResult result = view._load(tiff);
    const VipsDecoder::BlockReads after = VipsDecoder::block_reads();
    ASSERT_TRUE(result.ok) << result.note.toStdString();
    EXPECT_EQ(result.note, QStringLiteral("I;16 → 8-bit · downsampled from 20000×40"));
    EXPECT_EQ(result.pixmap->size(), QSize(4096, 8));
    const QImage shown = result.pixmap->toImage();
    // The ramp runs from black on the left to white on the right, across every block.
    EXPECT_LE(qGray(shown.pixel(2, 4)), 2);
    EXPECT_NEAR(qGray(shown.pixel(2048, 4)), 127, 2);
    EXPECT_GE(qGray(shown.pixel(4093, 4)), 253);
    // Two passes over the pixels, five blocks each, no load asked for more than its block.
    EXPECT_LE(after.widest, 4096);
    EXPECT_LE(after.tallest, 64);
    EXPECT_LE(after.loads - before.loads, 10);
    EXPECT_LE(after.pixels - before.pixels, 2 * 20000 * 40);

    // In tiles of 256 × 256, 79 across, the same picture is read by one load: its cache is small.
    const QString large_tiles = files.save("large-tiles.tif", ramp, "[tile,tile-width=256,tile-height=256]");
    const ImageViewer::LoadResult large = view._load(large_tiles);
    ASSERT_TRUE(large.ok);
    EXPECT_EQ(large.pixmap->toImage(), shown);
    EXPECT_EQ(VipsDecoder::block_reads().loads, after.loads);
}

TEST_F(ViewLoad, AWideShortPictureIsReducedAcrossFirstInBlocks)
{
    // 1200000 × 4: a worker of libvips would hold 25 rows of the whole width in floating point for
    // each row of a vertical pass (120 MB), far more than the picture. It is reduced across first,
    // into memory, in blocks of columns that read at most 16 MiB each, and gives the pixels of
    // libvips' own passes in that order.
    const int width = 1200000;
    const vips::VImage xy = vips::VImage::xyz(width, 4);
    const vips::VImage grey = ((xy.extract_band(0) * 7 + xy.extract_band(1) * 50) & 255).cast(VIPS_FORMAT_UCHAR);
    const QString png = files.save("wide-short.png", grey);
    const VipsDecoder::HeldPasses before = VipsDecoder::held_passes();
    const RasterLoad load = _load_raster_image(png);
    const VipsDecoder::HeldPasses after = VipsDecoder::held_passes();
    ASSERT_EQ(load.picture.size(), QSize(4096, 1));
    EXPECT_EQ(after.passes - before.passes, 1);
    EXPECT_EQ(after.blocks - before.blocks, 2);
    EXPECT_LE(after.largest_block_bytes, 16 << 20);
    const auto lanczos = [] { return vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", 0.0); };
    const vips::VImage expected = grey.cast(VIPS_FORMAT_FLOAT)
                                      .reduceh(double(width) / 4096, lanczos())
                                      .reducev(4.0, lanczos())
                                      .rint()
                                      .cast(VIPS_FORMAT_UCHAR);
    std::size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> levels(expected.write_to_memory(&size), &g_free);
    ASSERT_EQ(size, 4096u);
    for (int x = 0; x < 4096; ++x)
        ASSERT_EQ(qGray(load.picture.pixel(x, 0)), static_cast<const std::uint8_t*>(levels.get())[x]) << x;
}

TEST_F(ViewLoad, ALargeOneBitMaskOpensDownsampled)
{
    // A disc on black at 1 bit a pixel, as segmentation tools write masks: about 60 KB.
    const int side = 20000;
    const vips::VImage xy = vips::VImage::xyz(side, side) - side / 2;
    const vips::VImage disc =
        (xy.extract_band(0).pow(2) + xy.extract_band(1).pow(2)) < double(side / 3) * double(side / 3);
    const QString mask = files.save("mask.png", disc, "[bitdepth=1]");
    ASSERT_LT(QFileInfo(mask).size(), 200 << 10);
    const ImageViewer::LoadResult result = view._load(mask);
    ASSERT_TRUE(result.ok) << result.note.toStdString();
    EXPECT_EQ(result.pixmap->size(), QSize(4096, 4096));
    EXPECT_EQ(result.note, QStringLiteral("downsampled from 20000×20000"));
    const QImage shown = result.pixmap->toImage();
    EXPECT_EQ(qGray(shown.pixel(2048, 2048)), 255);
    EXPECT_EQ(qGray(shown.pixel(10, 10)), 0);
}

TEST_F(ViewLoad, ASixteenBitImageIsStretchedThenDownsampled)
{
    // A deflate-compressed 6000 × 4000 16-bit TIFF: a ramp along x.
    const vips::VImage ramp = vips::VImage::xyz(6000, 4000).extract_band(0).cast(VIPS_FORMAT_USHORT);
    const QString path = files.save("ramp.tif", ramp, "[compression=deflate]");
    const ImageViewer::LoadResult result = view._load(path);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.pixmap->size(), QSize(4096, 2731));
    EXPECT_EQ(result.note, QStringLiteral("I;16 → 8-bit · downsampled from 6000×4000"));
    EXPECT_EQ(view.info().original, QSize(6000, 4000));
    const QImage shown = result.pixmap->toImage();
    EXPECT_LE(qRed(shown.pixel(0, 0)), 1);
    EXPECT_GE(qRed(shown.pixel(4095, 0)), 254);
}

TEST_F(ViewLoad, TranslucentEdgesKeepTheirColourThroughTheResize)
{
    // Left half transparent black, right half opaque white: premultiplied resizing keeps the edge
    // white instead of darkening it.
    const vips::VImage left = vips::VImage::black(2500, 10, vips::VImage::option()->set("bands", 4));
    const vips::VImage right = left.new_from_image({255, 255, 255, 255});
    const vips::VImage half = vips::VImage::black(5000, 10, vips::VImage::option()->set("bands", 4))
                                  .insert(right.cast(VIPS_FORMAT_UCHAR), 2500, 0)
                                  .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const ImageViewer::LoadResult result = view._load(files.save("edge.png", half));
    ASSERT_TRUE(result.ok);
    const QImage shown = result.pixmap->toImage().convertToFormat(QImage::Format_RGBA8888);
    for (int x = 2040; x < 2060; ++x) {
        const QColor colour = shown.pixelColor(x, 5);
        if (colour.alpha() > 16) {
            EXPECT_GE(colour.red(), 250) << "x " << x << " alpha " << colour.alpha();
        }
    }
}

TEST_F(ViewLoad, WhatOnlyQtReadsIsShownViaQtAtMost4096ASide)
{
    QImage wide(5000, 2, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    const QString bmp = files.save("wide.bmp", wide);
    QImage small(300, 200, QImage::Format_RGB32);
    small.fill(Qt::blue);
    const QString small_bmp = files.save("small.bmp", small);
    // The SVG is drawn at the reduced size at once; the BMP is read whole, then reduced.
    const QString svg = files.write("wide.svg",
                                    R"(<svg xmlns="http://www.w3.org/2000/svg" width="5000" height="20">)"
                                    R"(<rect width="5000" height="20" fill="green"/></svg>)");
    const struct {
        QString path;
        QSize original, shown;
        QString note;
        QColor colour;
    } cases[] = {
        {bmp, {5000, 2}, {4096, 2}, QStringLiteral("via Qt · downsampled from 5000×2"), Qt::blue},
        {svg, {5000, 20}, {4096, 16}, QStringLiteral("via Qt · downsampled from 5000×20"), QColor(0, 128, 0)},
        {small_bmp, {300, 200}, {300, 200}, QStringLiteral("via Qt"), Qt::blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ImageViewer::LoadResult result = view._load(c.path);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.note, c.note);
        EXPECT_EQ(result.pixmap->size(), c.shown);
        EXPECT_EQ(view.info().original, c.original);
        EXPECT_EQ(result.pixmap->toImage().pixelColor(c.shown.width() / 2, c.shown.height() / 2).rgb(), c.colour.rgb());
    }
}

TEST_F(ViewLoad, QtPicturesAreReducedInPlaceWithinALevelOfTheirPremultipliedReduction)
{
    // Noise, so that every level of the Lanczos filter shows. An odd width pads Qt's rows of three
    // bytes; only a picture with translucent pixels is handed over with its alpha.
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    const auto noise = [&next](QImage::Format format, int width, int height, QList<QRgb> colours = {}) {
        QImage picture(width, height, format);
        picture.setColorTable(colours);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t value = next();
                if (!colours.isEmpty())
                    picture.setPixel(x, y, (value >> 24) % std::uint32_t(colours.size()));
                else
                    picture.setPixel(x, y,
                                     qRgba(int(value >> 24), int(value >> 16) & 255, int(value >> 8) & 255,
                                           format == QImage::Format_ARGB32 ? int(value & 255) : 255));
            }
        }
        return picture;
    };
    QList<QRgb> greys, colours, translucent;
    for (int i = 0; i < 256; ++i) {
        greys.append(qRgb(i, i, i));
        colours.append(next() | 0xff000000u);
        translucent.append(next());
    }
    QImage opaque_argb = noise(QImage::Format_RGB32, 5002, 30).convertToFormat(QImage::Format_ARGB32);
    const struct {
        const char* what;
        QImage picture;
        const char* handoff; ///< where the decoder is handed the picture
        const char* mode;
    } cases[] = {
        // Converted in place, read where they lie.
        {"RGB32, odd width", noise(QImage::Format_RGB32, 5001, 40), "from_memory", "RGB"},
        {"RGB32, tall", noise(QImage::Format_RGB32, 24, 9000), "from_memory", "RGB"},
        {"ARGB32, all opaque", opaque_argb, "from_memory", "RGB"},
        {"ARGB32, translucent", noise(QImage::Format_ARGB32, 5001, 40), "from_memory", "RGBA"},
        // Converted a few rows at a time.
        {"Mono, tall", noise(QImage::Format_Mono, 64, 9000, {qRgb(0, 0, 0), qRgb(255, 255, 255)}), "from_source", "L"},
        {"Indexed8 greys", noise(QImage::Format_Indexed8, 4099, 21, greys), "from_source", "L"},
        {"Indexed8 colours", noise(QImage::Format_Indexed8, 4099, 21, colours), "from_source", "RGB"},
        {"Indexed8 translucent", noise(QImage::Format_Indexed8, 4099, 21, translucent), "from_source", "RGBA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QSize size = downsampled_size(c.picture.width(), c.picture.height());
        // The reference: the picture copied into the decoder as RGBA (an alpha of 255 where it has
        // none), premultiplied and reduced in floating point.
        RasterDecoder& vips = *vips_decoder();
        const QImage rgba = c.picture.convertToFormat(QImage::Format_RGBA8888);
        const QImage expected = _raster_image_to_qimage(*vips.evaluate(
            *vips.resize(*vips.from_array(rgba.constBits(), rgba.width(), rgba.height(), QStringLiteral("RGBA")),
                         size.width(), size.height(), Precision::Native)));

        HandoffDecoder decoder;
        const ScopedRasterDecoder replaced(&decoder);
        const QImage reduced = reduce_picture(c.picture, size);
        // Handed over with no copy in the decoder, in as few bands as the picture needs, and written
        // straight into the result.
        EXPECT_EQ(decoder.calls(), (std::vector<std::string>{c.handoff, "resize", "to_rgba", "evaluate_into"}));
        EXPECT_EQ(decoder.mode, QString::fromLatin1(c.mode));
        EXPECT_LE(decoder.copied, 0);
        // Converted rows are made for a strip of the picture at a time, never for the whole.
        if (c.picture.height() > 1000) {
            EXPECT_LE(decoder.areas->largest * 8, std::int64_t(c.picture.width()) * c.picture.height());
        }
        ASSERT_EQ(reduced.size(), size);
        EXPECT_EQ(reduced.format(),
                  decoder.mode == QLatin1String("RGBA") ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
        EXPECT_LE(largest_difference(reduced, expected), 1);
    }
}

TEST_F(ViewLoad, AReductionFarWiderThanTallRunsOnOneWorker)
{
    // Each worker of a reduction in floating point holds the rows its window spans across the whole
    // width: about 150 MB for 60000 × 1000 pixels, so one works alone on its five strips of rows; a
    // tall picture of as many pixels takes at most four.
    const struct {
        QSize size;
        std::int64_t workers;
    } cases[] = {{{60000, 1000}, 1}, {{1000, 60000}, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.width());
        QImage mask(c.size, QImage::Format_Mono);
        mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        mask.fill(1);
        HandoffDecoder decoder;
        const ScopedRasterDecoder replaced(&decoder);
        const QSize size = downsampled_size(c.size.width(), c.size.height());
        const QImage reduced = reduce_picture(mask, size);
        EXPECT_EQ(decoder.mode, QStringLiteral("L"));
        EXPECT_GE(decoder.areas->most_at_once, 1);
        EXPECT_LE(decoder.areas->most_at_once, c.workers);
        ASSERT_EQ(reduced.size(), size);
        EXPECT_EQ(reduced.pixel(size.width() / 2, size.height() / 2), qRgb(255, 255, 255));
    }
}

TEST_F(ViewLoad, APictureConvertedAsItIsReadIsConvertedAboutOnce)
{
    // A 1-bit mask of 300000 × 3 pixels: its vertical pass is held in memory in blocks of columns, and
    // each block has only its own columns converted. A tall one is converted in strips of rows, which
    // overlap by the Lanczos window.
    const struct {
        QSize size;
        double most; ///< the most conversions a pixel may take
    } cases[] = {{{300000, 3}, 1.1}, {{3, 300000}, 1.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.width());
        QImage mask(c.size, QImage::Format_Mono);
        mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        mask.fill(0);
        for (int y = 0; y < c.size.height(); ++y) {
            for (int x = (7 - y % 7) % 7; x < c.size.width(); x += 7)
                mask.setPixel(x, y, 1);
        }
        const std::int64_t before = qt_converted_pixels();
        const QSize size = downsampled_size(c.size.width(), c.size.height());
        const QImage reduced = reduce_picture(mask, size);
        ASSERT_EQ(reduced.size(), size);
        const std::int64_t pixels = std::int64_t(c.size.width()) * c.size.height();
        EXPECT_GE(qt_converted_pixels() - before, pixels);
        EXPECT_LE(double(qt_converted_pixels() - before), c.most * double(pixels));
        // Every seventh pixel white, on diagonals: about 36 levels everywhere.
        EXPECT_NEAR(qGray(reduced.pixel(size.width() / 2, size.height() / 2)), 36, 6);
    }
}

TEST_F(ViewLoad, QtReadsByTheFileSignatureNotByItsContentGuess)
{
    // A BMP saved under ".png": libvips has no BMP loader, Qt reads it as the BMP it is.
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString bmp = files.save("picture.bmp", picture);
    const QString renamed = files.write("picture.png", ImageFiles::bytes_of(bmp));
    const ImageViewer::LoadResult result = view._load(renamed);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.note, QStringLiteral("via Qt"));
    // A file without a known signature reaches no reader at all.
    EXPECT_FALSE(view._load(files.write("text.png", "just some text\n")).ok);
}

TEST(JpegScans, AreCountedFromTheMarkersSkippingSegmentsAndEntropyData)
{
    const auto segment = [](unsigned char code, const QByteArray& payload) {
        QByteArray out("\xff", 1);
        out += char(code);
        const int length = int(payload.size()) + 2;
        out += char(length >> 8);
        out += char(length & 0xff);
        return out + payload;
    };
    // A scan's header, then entropy data holding stuffed bytes and a restart marker.
    const QByteArray scan = segment(0xDA, QByteArray(8, '\0')) + QByteArray("\x12\xff\x00\x34\xff\xd0\x56", 7);
    // An APP segment whose payload holds what looks like a scan marker.
    const QByteArray app = segment(0xE1, QByteArray("\xff\xda\xff\xda", 4));
    QByteArray jpeg = QByteArray("\xff\xd8", 2) + app;
    for (int i = 0; i < 5; ++i)
        jpeg += scan;
    jpeg += QByteArray("\xff\xd9", 2);
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(count_jpeg_scans(buffer, 100), 5);
    buffer.seek(0);
    EXPECT_EQ(count_jpeg_scans(buffer, 3), 4); // stops once past the limit
    // Work is bounded: counting stops after the limit without reading the rest.
    QByteArray many = QByteArray("\xff\xd8", 2);
    for (int i = 0; i < 20000; ++i)
        many += scan;
    QBuffer long_buffer(&many);
    ASSERT_TRUE(long_buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(count_jpeg_scans(long_buffer, MAX_JPEG_SCANS), MAX_JPEG_SCANS + 1);
    EXPECT_LT(long_buffer.pos(), qint64(scan.size()) * (MAX_JPEG_SCANS + 2));
}

TEST_F(ViewLoad, QtReadsALargeBmpOverItsDefaultAllocationLimit)
{
    // 6000 × 6000 at 32 bits is 144 MB decoded, over Qt's default limit of 128 MB.
    QImage big(6000, 6000, QImage::Format_RGB32);
    big.fill(Qt::darkCyan);
    const QString bmp = files.save("big.bmp", big);
    const int limit = QImageReader::allocationLimit();
    const ImageViewer::LoadResult result = view._load(bmp);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.pixmap->size(), QSize(4096, 4096)); // kept as the raster path keeps it
    EXPECT_EQ(view.info().original, QSize(6000, 6000));
    EXPECT_EQ(QImageReader::allocationLimit(), limit); // raised for the read only
}

TEST_F(ViewLoad, TruncatedFilesFallBackToQt)
{
    const QByteArray png = ImageFiles::bytes_of(files.solid("whole.png", 300, 200));
    QImage photo(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            photo.setPixel(x, y, qRgb(x, y, (x * y) & 255));
    const QByteArray jpeg = ImageFiles::bytes_of(files.save("whole.jpg", photo));

    // libvips refuses both; Qt refuses the cut PNG but shows what it can of the cut JPEG.
    const ImageViewer::LoadResult cut_png = view._load(files.write("cut.png", png.left(png.size() * 2 / 3)));
    EXPECT_FALSE(cut_png.ok);
    EXPECT_EQ(cut_png.note, QStringLiteral("unsupported or corrupted image"));
    const QString cut_jpeg = files.write("cut.jpg", jpeg.left(jpeg.size() / 2));
    EXPECT_TRUE(_load_raster_image(cut_jpeg).picture.isNull());
    const ImageViewer::LoadResult partial = view._load(cut_jpeg);
    EXPECT_TRUE(partial.ok);
    EXPECT_EQ(partial.note, QStringLiteral("via Qt"));
    // A BMP cut in half still holds enough of its rows for its claim: Qt shows what is there.
    const QByteArray bmp = ImageFiles::bytes_of(files.save("whole.bmp", photo));
    const ImageViewer::LoadResult half_bmp = view._load(files.write("cut.bmp", bmp.left(bmp.size() / 2)));
    EXPECT_TRUE(half_bmp.ok);
    EXPECT_EQ(half_bmp.note, QStringLiteral("via Qt"));
}

TEST_F(ViewLoad, PlainTextNetpbmIsLeftToQtWhichStopsAtTheEnd)
{
    const ImageViewer::LoadResult plain = view._load(files.write("plain.pgm", "P2\n3 1\n255\n0 128 255\n"));
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.note, QStringLiteral("via Qt"));
    EXPECT_EQ(plain.pixmap->toImage().pixel(1, 0), qRgb(128, 128, 128));

    // A few bytes that claim 65535 × 2026 samples: read to their end by Qt, never sample by sample
    // by the raster decoder (which pads what is missing, for minutes).
    korvat::test::RecordingDecoder decoder;
    const ScopedRasterDecoder replaced(&decoder);
    const ImageViewer::LoadResult claim = view._load(files.write("claim.pgm", "P2\n65535 2026\n255\n1 2 3\n"));
    EXPECT_EQ(decoder.calls(), std::vector<std::string>{"decode"});
    if (claim.ok) {
        EXPECT_EQ(claim.note, QStringLiteral("via Qt"));
    }
}

TEST_F(ViewLoad, ACutBinaryBitmapIsLeftToQtAtOnce)
{
    // libvips pads the missing rows of a cut PBM, slowly, instead of failing: a file smaller than
    // the pixels its header claims goes to Qt's reader before libvips reads it.
    const QString whole = files.write("whole.pbm", QByteArray("P4\n9 2\n") + QByteArray(4, '\xff'));
    EXPECT_EQ(_load_raster_image(whole).picture.size(), QSize(9, 2));
    korvat::test::RecordingDecoder decoder;
    const ScopedRasterDecoder replaced(&decoder);
    EXPECT_TRUE(_load_raster_image(files.write("cut.pbm", "P4\n1 300000\n")).picture.isNull());
    EXPECT_EQ(decoder.calls(), std::vector<std::string>{"decode"}); // refused at the header, no row read
}

TEST_F(ViewLoad, WhenBothDecodersFailTheOriginalSizeKeepsItsValue)
{
    ASSERT_TRUE(view._load(files.solid("first.png", 7, 5)).ok);
    const ImageViewer::LoadResult result = view._load(files.write("text.png", "not an image"));
    EXPECT_FALSE(result.pixmap.has_value());
    EXPECT_EQ(result.note, QStringLiteral("unsupported or corrupted image"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(view.info().original, QSize(7, 5));
}

} // namespace

namespace {

TEST(ImageSignatures, NameTheFormatAndThePackedDepthFromTheFirstBytes)
{
    const auto png = [](char depth, char colour_type) {
        return QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\1\0\0\0\1", 24) + depth + colour_type;
    };
    const auto signature = [](ImageFormat format, int bits, char kind, QSize screen = {}) {
        ImageSignature expected;
        expected.format = format;
        expected.packed_bits_per_pixel = bits;
        expected.netpbm_kind = kind;
        expected.screen = screen;
        return expected;
    };
    const struct {
        QByteArray head;
        ImageSignature expected;
    } cases[] = {
        {png(1, 0), signature(ImageFormat::Png, 1, 0)},
        {png(4, 3), signature(ImageFormat::Png, 4, 0)},
        {png(16, 6), signature(ImageFormat::Png, 64, 0)},
        {png(8, 5), signature(ImageFormat::Png, 0, 0)}, // no such colour type
        {QByteArray("\xff\xd8\xff\xe0"), signature(ImageFormat::Jpeg, 0, 0)},
        {QByteArray("II*\0", 4), signature(ImageFormat::Tiff, 0, 0)},
        {QByteArray("MM\0*", 4), signature(ImageFormat::Tiff, 0, 0)},
        {QByteArray("GIF89a"), signature(ImageFormat::Gif, 8, 0)},
        {QByteArray("GIF87a\x09\x07\x00\x08", 10), signature(ImageFormat::Gif, 8, 0, QSize(1801, 2048))},
        {QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), signature(ImageFormat::WebP, 0, 0)},
        {QByteArray("P4\n9 2\n"), signature(ImageFormat::Netpbm, 1, '4')},
        {QByteArray("P2\n"), signature(ImageFormat::Netpbm, 0, '2')},
        {QByteArray("BM"), signature(ImageFormat::Bmp, 0, 0)},
        {bmp_header(40, 24), signature(ImageFormat::Bmp, 24, 0)},
        {bmp_header(124, 1), signature(ImageFormat::Bmp, 1, 0)},
        {bmp_header(12, 8), signature(ImageFormat::Bmp, 8, 0)}, // OS/2: the depth two bytes earlier
        {bmp_header(40, 0), signature(ImageFormat::Bmp, 0, 0)}, // no depth BMP defines
        {bmp_header(40, 24).left(29), signature(ImageFormat::Bmp, 0, 0)},
        {QByteArray("\0\0\1\0\1\0", 6), signature(ImageFormat::Ico, 0, 0)},
        {QByteArray("  <svg xmlns="), signature(ImageFormat::Svg, 0, 0)},
        {QByteArray("hello"), signature(ImageFormat::Unknown, 0, 0)},
        {QByteArray("MM"), signature(ImageFormat::Unknown, 0, 0)},
        {QByteArray(), signature(ImageFormat::Unknown, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_signature(c.head), c.expected) << c.head.toHex().toStdString();
}

} // namespace
