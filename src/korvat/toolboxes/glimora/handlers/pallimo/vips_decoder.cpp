#include "vips_decoder.h"

#include "image_signature.h"
#include "raster_decoding.h"

#include <korvat/utils/native_path.h>
#include <korvat/utils/regular_file.h>
#include <korvat/utils/tiff/tiff_file.h>

#include <QFile>
#include <QRgb>

#include <tiffio.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::pallimo {

using vips::VImage;
using vips::VSource;

namespace {

/// libvips' own messages, apart from the module's log, which tells of each unreadable file once.
Q_LOGGING_CATEGORY(lcVips, "korvat.toolboxes.glimora.handlers.pallimo.vips")

/// A libvips image with the mode it was given when it was made.
class VipsRaster final : public RasterImage {
public:
    VipsRaster(VImage vips_image, QString mode)
        : image(std::move(vips_image))
        , _mode(std::move(mode))
    {
    }
    QString mode() const override { return _mode; }
    int width() const override { return image.width(); }
    int height() const override { return image.height(); }

    VImage image;

private:
    QString _mode;
};

const VipsRaster& as_vips(const RasterImage& image)
{
    const auto* raster = dynamic_cast<const VipsRaster*>(&image);
    if (!raster)
        throw RasterError("the image was not made by the libvips decoder");
    return *raster;
}

QString mode_of(const VImage& image)
{
    return vips_mode_name(image.bands(), image.format(), image.interpretation());
}

/// Runs a libvips call; its error becomes a RasterError, and the error buffer is cleared so that a
/// later message never carries an earlier file's error.
template <typename Fn>
auto vips_call(Fn&& fn)
{
    try {
        return fn();
    } catch (const vips::VError& error) {
        RasterError failure(error.what());
        vips_error_clear();
        throw failure;
    }
}

/// Runs a libvips call that reads pixels. libvips 8.14 now and then loses a loader's error on its way
/// out of the worker threads (a cut PNG then "succeeds" with its missing rows); the loader has still
/// written its message to the error buffer, so a message there fails the call too. Only this decoder
/// uses libvips, all from one thread, so the buffer holds nothing else.
template <typename Fn>
auto vips_read(Fn&& fn)
{
    vips_error_clear();
    auto result = vips_call(std::forward<Fn>(fn));
    const char* lost = vips_error_buffer();
    if (lost && *lost) {
        RasterError failure(lost);
        vips_error_clear();
        throw failure;
    }
    return result;
}

/// libvips' warnings go to a debug log of their own (a truncated file would otherwise flood
/// stderr); its progress notes (info and debug levels) are dropped.
void route_vips_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    if (level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG))
        return;
    qCDebug(lcVips, "%s: %s", domain ? domain : "VIPS", message ? message : "");
}

/// The file's own loader, picked by its signature: libvips would otherwise run the format test of
/// every loader it has on each file. A loader over a regular file only, opened without blocking: a
/// FIFO or a device would block or never end, also one put in the file's place after a check by its
/// name. Options go through a source, never appended to the file name, which libvips would otherwise
/// parse for "[...]" options.
VImage load(const QString& path, const ImageSignature& signature, bool strict)
{
    const utils::OpenedFile opened = utils::open_regular_file(utils::native_path(path).constData());
    if (opened.refusal != utils::OpenedFile::Refusal::None)
        throw RasterError("not a regular file: " + path.toStdString());
    // libvips reads a copy of the descriptor; this one is closed when the load returns.
    const struct Descriptor {
        int fd;
        ~Descriptor() { ::close(fd); }
    } descriptor{opened.fd};
    using Loader = VImage (*)(VSource, vips::VOption*);
    Loader loader = nullptr;
    switch (signature.format) {
    case ImageFormat::Png:
        loader = &VImage::pngload_source;
        break;
    case ImageFormat::Jpeg:
        loader = &VImage::jpegload_source;
        break;
    case ImageFormat::Tiff:
        loader = &VImage::tiffload_source;
        break;
    case ImageFormat::Gif:
        loader = &VImage::gifload_source;
        break;
    case ImageFormat::WebP:
        loader = &VImage::webpload_source;
        break;
    case ImageFormat::Netpbm:
        loader = &VImage::ppmload_source;
        break;
    default:
        throw RasterError("not a format the raster decoder reads");
    }
    return vips_call([&] {
        VSource source = VSource::new_from_descriptor(descriptor.fd);
        auto* options = VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
        if (strict)
            options->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
        return loader(source, options);
    });
}

std::uint64_t decoded_bytes(const VImage& image)
{
    std::uint64_t bytes = 0;
    const std::uint64_t sample = vips_format_sizeof(image.format());
    if (__builtin_mul_overflow(std::uint64_t(image.width()), std::uint64_t(image.height()), &bytes) ||
        __builtin_mul_overflow(bytes, std::uint64_t(image.bands()), &bytes) ||
        __builtin_mul_overflow(bytes, sample, &bytes))
        return UINT64_MAX;
    return bytes;
}

/// The pixels as the file stores them before compression: rows of packed bits.
std::uint64_t packed_bytes(const VImage& image, const ImageSignature& signature)
{
    std::uint64_t bits = std::uint64_t(signature.packed_bits_per_pixel);
    if (bits == 0) {
        int per_sample = 0;
        // Set by the TIFF loader, among others, for samples under a byte.
        if (vips_image_get_typeof(image.get_image(), "bits-per-sample") == G_TYPE_INT)
            per_sample = image.get_int("bits-per-sample");
        if (per_sample <= 0)
            per_sample = int(vips_format_sizeof(image.format())) * 8;
        bits = std::uint64_t(per_sample) * std::uint64_t(image.bands());
    }
    std::uint64_t row_bits = 0;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(std::uint64_t(image.width()), bits, &row_bits) ||
        __builtin_mul_overflow((row_bits + 7) / 8, std::uint64_t(image.height()), &bytes))
        return UINT64_MAX;
    return bytes;
}

/// Rows read at a time when an image is read on the calling thread.
constexpr int SCAN_ROWS = 64;
/// Columns one request asks of libvips at most: a request for a whole row of a tiled file that is
/// hundreds of thousands of pixels wide touches every tile across it, and libvips' tile cache work
/// grows with the square of their number.
constexpr int SCAN_COLUMNS = 4096;

/// Reads the image on the calling thread, a few rows at a time in blocks of at most SCAN_COLUMNS
/// (libvips' worker threads are not used), and hands each whole row to `fn(y, row)`. The row is
/// valid only during the call.
template <typename Fn>
void for_each_row(const VImage& image, Fn&& fn)
{
    vips::VRegion region = image.region();
    const std::size_t pixel_bytes = VIPS_IMAGE_SIZEOF_PEL(image.get_image());
    const std::size_t row_bytes = pixel_bytes * std::size_t(image.width());
    const bool blocks = image.width() > SCAN_COLUMNS;
    // A wide image's rows are put together here from their blocks.
    std::vector<unsigned char> strip(blocks ? row_bytes * std::size_t(std::min(SCAN_ROWS, image.height())) : 0);
    for (int top = 0; top < image.height(); top += SCAN_ROWS) {
        const int rows = std::min(SCAN_ROWS, image.height() - top);
        if (!blocks) {
            region.prepare(0, top, image.width(), rows);
            // A region's rows may be apart in memory: hand them on one at a time.
            for (int y = top; y < top + rows; ++y)
                fn(y, region.addr(0, y));
            continue;
        }
        for (int left = 0; left < image.width(); left += SCAN_COLUMNS) {
            const int columns = std::min(SCAN_COLUMNS, image.width() - left);
            region.prepare(left, top, columns, rows);
            for (int y = top; y < top + rows; ++y)
                std::memcpy(strip.data() + row_bytes * std::size_t(y - top) + pixel_bytes * std::size_t(left),
                            region.addr(left, y), pixel_bytes * std::size_t(columns));
        }
        for (int y = top; y < top + rows; ++y)
            fn(y, strip.data() + row_bytes * std::size_t(y - top));
    }
}

/// Bytes of the source a request of the calling thread asks for at most: a strip that stays in the
/// processor's cache while it is turned into the picture's pixels.
constexpr std::size_t STRIP_BYTES = std::size_t(256) << 10;

/// Computes `in` on the calling thread straight into the memory of `target`, an image over memory
/// with the same size and pixel layout: libvips' last step writes there, with no buffer between.
/// A few rows at a time, in blocks of at most SCAN_COLUMNS; libvips' worker threads are not used.
void compute_into(const VImage& in, const VImage& target)
{
    const vips::VRegion source = in.region();
    const vips::VRegion destination = target.region();
    VipsRect whole{0, 0, target.width(), target.height()};
    if (vips_region_image(destination.get_region(), &whole))
        throw vips::VError();
    const std::size_t row_bytes =
        VIPS_IMAGE_SIZEOF_PEL(in.get_image()) * std::size_t(std::min(in.width(), SCAN_COLUMNS));
    const int rows = int(std::clamp<std::size_t>(STRIP_BYTES / std::max<std::size_t>(row_bytes, 1), 1, SCAN_ROWS));
    for (int top = 0; top < in.height(); top += rows) {
        for (int left = 0; left < in.width(); left += SCAN_COLUMNS) {
            VipsRect block{left, top, std::min(SCAN_COLUMNS, in.width() - left), std::min(rows, in.height() - top)};
            if (vips_region_prepare_to(source.get_region(), destination.get_region(), &block, left, top))
                throw vips::VError();
        }
    }
}

/// Pictures of at least this size are put in memory the kernel may back with huge pages: a picture
/// is written once from top to bottom, and faulting it in at 4 KiB a page costs more than decoding
/// it (about 9,000 faults for a 3000 × 3000 picture).
constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;

/// An uninitialised picture of 32-bit pixels that owns its memory.
QImage new_picture(int width, int height, QImage::Format format)
{
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    if (bytes < HUGE_PAGE) {
        QImage picture(width, height, format);
        if (picture.isNull())
            throw std::bad_alloc();
        return picture;
    }
    const std::size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* memory = std::aligned_alloc(HUGE_PAGE, rounded);
    if (!memory)
        throw std::bad_alloc();
    // Advice only: where the kernel has no huge pages the picture is the same.
    ::madvise(memory, rounded, MADV_HUGEPAGE);
    QImage picture(
        static_cast<uchar*>(memory), width, height, qsizetype(width) * 4, format, [](void* owned) { std::free(owned); },
        memory);
    if (picture.isNull()) {
        std::free(memory);
        throw std::bad_alloc();
    }
    return picture;
}

/// 8-bit samples of one to four bands (grey, grey and alpha, RGB, RGBA) made from any image, as
/// to_rgba takes them.
VImage eight_bit(VImage x)
{
    if (x.interpretation() == VIPS_INTERPRETATION_CMYK && x.bands() >= 4)
        x = x.colourspace(VIPS_INTERPRETATION_sRGB);
    if (x.format() == VIPS_FORMAT_USHORT)
        x = x.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
    else if (x.format() != VIPS_FORMAT_UCHAR)
        x = x.cast(VIPS_FORMAT_UCHAR);
    if (x.bands() > 4)
        x = x.extract_band(0, VImage::option()->set("n", 4));
    return x;
}

/// One row of `Bands` 8-bit samples as the 32-bit pixels of Format_RGB32 (no alpha) or
/// Format_ARGB32_Premultiplied (alpha), premultiplied as Qt does it.
template <int Bands>
void display_row(const unsigned char* in, int width, unsigned char* out)
{
    for (int x = 0; x < width; ++x, in += Bands, out += 4) {
        QRgb pixel;
        if constexpr (Bands == 1)
            pixel = qRgb(in[0], in[0], in[0]);
        else if constexpr (Bands == 2)
            pixel = qPremultiply(qRgba(in[0], in[0], in[0], in[1]));
        else if constexpr (Bands == 3)
            pixel = qRgb(in[0], in[1], in[2]);
        else
            pixel = qPremultiply(qRgba(in[0], in[1], in[2], in[3]));
        // Rows of a region need not be aligned for a 32-bit store.
        std::memcpy(out, &pixel, sizeof pixel);
    }
}

/// Makes one region of the picture's pixels from the same region of its 8-bit source.
int generate_display(VipsRegion* out, void* sequence, void*, void*, gboolean*)
{
    auto* in = static_cast<VipsRegion*>(sequence);
    const VipsRect* rect = &out->valid;
    if (vips_region_prepare(in, rect))
        return -1;
    const auto row = [&]<int Bands>() {
        for (int y = rect->top; y < rect->top + rect->height; ++y)
            display_row<Bands>(VIPS_REGION_ADDR(in, rect->left, y), rect->width, VIPS_REGION_ADDR(out, rect->left, y));
    };
    switch (in->im->Bands) {
    case 1:
        row.template operator()<1>();
        break;
    case 2:
        row.template operator()<2>();
        break;
    case 3:
        row.template operator()<3>();
        break;
    default:
        row.template operator()<4>();
        break;
    }
    return 0;
}

/// The 8-bit `in` as the bytes of the picture's 32-bit pixels, four bands of one byte.
VImage display_pixels(const VImage& in)
{
    VipsImage* source = in.get_image();
    VipsImage* out = vips_image_new();
    // The source lives as long as the image that reads it.
    g_object_set_data_full(G_OBJECT(out), "korvat-display-source", g_object_ref(source), g_object_unref);
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, source, nullptr)) {
        g_object_unref(out);
        throw vips::VError();
    }
    out->Bands = 4;
    out->BandFmt = VIPS_FORMAT_UCHAR;
    out->Type = VIPS_INTERPRETATION_sRGB;
    if (vips_image_generate(out, vips_start_one, generate_display, vips_stop_one, source, nullptr)) {
        g_object_unref(out);
        throw vips::VError();
    }
    return VImage(out);
}

/// Tiles across up to which a tiled TIFF is always read by one load: its tile cache is then small.
constexpr double MAX_TILES_ACROSS = 256;

/// Whether a tiled TIFF is read in blocks of at most SCAN_COLUMNS × SCAN_ROWS, each through a load of
/// its own. libvips keeps a tiled TIFF's tiles in a cache of three rows of tiles, and each tile it
/// makes walks the cache's queue of unused tiles: one load costs about min(tiles, 3 × tiles across)²
/// / 2 steps (a 524,288-pixel row of 16-pixel tiles: minutes). A load for each block walks at most
/// the block's tiles, but reads the file's directory again, about a step for each tile of the file.
bool reads_in_blocks(const QString& path)
{
    try {
        utils::tiff::TiffFile file(path);
        ::tiff* handle = file.handle();
        std::uint32_t width = 0, height = 0, tile_width = 0, tile_height = 0;
        if (!TIFFIsTiled(handle) || !TIFFGetField(handle, TIFFTAG_IMAGEWIDTH, &width) ||
            !TIFFGetField(handle, TIFFTAG_IMAGELENGTH, &height) ||
            !TIFFGetField(handle, TIFFTAG_TILEWIDTH, &tile_width) ||
            !TIFFGetField(handle, TIFFTAG_TILELENGTH, &tile_height) || tile_width == 0 || tile_height == 0)
            return false;
        const double across = std::ceil(double(width) / tile_width);
        const double tiles = across * std::ceil(double(height) / tile_height);
        const double cached = std::min(tiles, 3 * across);
        const double loads = std::ceil(double(width) / SCAN_COLUMNS) * std::ceil(double(height) / SCAN_ROWS);
        return across > MAX_TILES_ACROSS && tiles * loads < cached * cached / 2;
    } catch (const utils::tiff::TiffError&) {
        return false; // libvips has read the header: it tells its own error, if any, when it reads pixels
    }
}

/// The count of block reads, shared by every blocked image.
struct BlockCounts {
    std::mutex lock;
    VipsDecoder::BlockReads reads;
};

BlockCounts& block_counts()
{
    static BlockCounts counts;
    return counts;
}

/// How a blocked image reads its file.
struct BlockReader {
    QString path;
    ImageSignature signature;
    bool strict = true;
    /// One block is read at a time: each load lives only while its block is read.
    std::mutex lock;
};

/// Makes one region of a blocked image: blocks of at most SCAN_COLUMNS × SCAN_ROWS, each read by a
/// load of its own straight into the region.
int generate_blocks(VipsRegion* out, void*, void* reader_data, void*, gboolean*)
{
    auto* reader = static_cast<BlockReader*>(reader_data);
    const VipsRect area = out->valid;
    const std::lock_guard guard(reader->lock);
    try {
        for (int top = area.top; top < VIPS_RECT_BOTTOM(&area); top += SCAN_ROWS) {
            for (int left = area.left; left < VIPS_RECT_RIGHT(&area); left += SCAN_COLUMNS) {
                VipsRect block{left, top, std::min(SCAN_COLUMNS, VIPS_RECT_RIGHT(&area) - left),
                               std::min(SCAN_ROWS, VIPS_RECT_BOTTOM(&area) - top)};
                const VImage part = load(reader->path, reader->signature, reader->strict);
                if (part.width() != out->im->Xsize || part.height() != out->im->Ysize ||
                    part.bands() != out->im->Bands || part.format() != out->im->BandFmt)
                    throw RasterError("the file changed while it was read");
                {
                    BlockCounts& counts = block_counts();
                    const std::lock_guard count_guard(counts.lock);
                    ++counts.reads.loads;
                    counts.reads.pixels += std::int64_t(block.width) * block.height;
                    counts.reads.widest = std::max(counts.reads.widest, block.width);
                    counts.reads.tallest = std::max(counts.reads.tallest, block.height);
                }
                const vips::VRegion region = part.region();
                if (vips_region_prepare_to(region.get_region(), out, &block, block.left, block.top))
                    return -1;
            }
        }
    } catch (const std::exception& error) {
        vips_error("korvat", "%s", error.what());
        return -1;
    }
    return 0;
}

/// `first`, a load of the file, as an image that reads the file in blocks, each through a load of
/// its own.
VImage blocked(const VImage& first, const QString& path, const ImageSignature& signature, bool strict)
{
    auto* reader = new BlockReader{path, signature, strict, {}};
    VipsImage* out = vips_image_new();
    g_object_set_data_full(G_OBJECT(out), "korvat-block-reader", reader,
                           [](gpointer data) { delete static_cast<BlockReader*>(data); });
    // Takes the first load's header, metadata included; the load itself is not read.
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, first.get_image(), nullptr) ||
        vips_image_generate(out, nullptr, generate_blocks, nullptr, reader, nullptr)) {
        g_object_unref(out);
        throw vips::VError();
    }
    return VImage(out);
}

SampleType sample_type(const VImage& image)
{
    if (image.bands() != 1)
        throw RasterError("only a single-channel image has samples");
    switch (image.format()) {
    case VIPS_FORMAT_CHAR:
        return SampleType::Int8;
    case VIPS_FORMAT_USHORT:
        return SampleType::UInt16;
    case VIPS_FORMAT_SHORT:
        return SampleType::Int16;
    case VIPS_FORMAT_UINT:
        return SampleType::UInt32;
    case VIPS_FORMAT_INT:
        return SampleType::Int32;
    case VIPS_FORMAT_FLOAT:
        return SampleType::Float32;
    case VIPS_FORMAT_DOUBLE:
        return SampleType::Float64;
    default:
        throw RasterError("the image's samples are not numbers to stretch");
    }
}

/// What a mapped image calls to make its pixels.
struct MapJob {
    SampleMapper mapper;
    SampleType type;
    VImage source; ///< held for as long as the mapped image may read it
};

/// Makes one region of a mapped image from the same region of its source, row by row.
int generate_mapped(VipsRegion* out, void* sequence, void*, void* job_data, gboolean*)
{
    auto* in = static_cast<VipsRegion*>(sequence);
    const auto* job = static_cast<const MapJob*>(job_data);
    const VipsRect* rect = &out->valid;
    if (vips_region_prepare(in, rect))
        return -1;
    for (int y = rect->top; y < rect->top + rect->height; ++y) {
        job->mapper({VIPS_REGION_ADDR(in, rect->left, y), job->type, rect->width, 1},
                    VIPS_REGION_ADDR(out, rect->left, y));
    }
    return 0;
}

/// Whether the file is a plain-text (ASCII) PBM, PGM or PPM. libvips 8.14 reads those one sample at a
/// time and, when the file ends early, keeps asking for the missing samples: an 80-byte file that
/// claims 65535 × 2026 pixels would read for minutes. Qt's reader stops at the end of the file.
bool is_plain_netpbm(const ImageSignature& signature)
{
    return signature.netpbm_kind >= '1' && signature.netpbm_kind <= '3';
}

bool is_complex(VipsBandFormat format)
{
    return format == VIPS_FORMAT_COMPLEX || format == VIPS_FORMAT_DPCOMPLEX;
}

/// libvips reduces integer samples with fixed-point weights that lose a level or more once the
/// factor passes about ten (white comes out as 245 at 250): larger reductions run in floating point.
constexpr double MAX_FIXED_POINT_FACTOR = 8.0;

/// The largest factor one Lanczos pass of libvips takes: its kernel grows with the factor, and
/// libvips refuses one of over 2000 points (a factor of about 333).
constexpr double MAX_REDUCE_FACTOR = 300.0;

/// Memory the workers of a reduction in floating point may hold together in their windows.
constexpr double FLOAT_WINDOWS_BYTES = 256.0 * 1024 * 1024;

/// Workers for a reduction of `in` to `height` rows in floating point. For each strip of output rows
/// a worker holds the input rows the Lanczos window spans (about 22 times the factor) across the
/// whole width as floats, and about as much again in buffers: a picture far wider than tall needs
/// hundreds of megabytes a worker. As many as keep their windows under FLOAT_WINDOWS_BYTES, one at
/// least.
int float_workers(const VImage& in, int height)
{
    const double rows = std::min(double(in.height()), 22.0 * in.height() / height);
    const double window = 2.0 * in.width() * in.bands() * double(sizeof(float)) * rows;
    return int(std::clamp(FLOAT_WINDOWS_BYTES / window, 1.0, double(vips_concurrency_get())));
}

enum class Axis { Horizontal, Vertical };

/// `image` reduced with a Lanczos 3 filter along `axis`, from `from` pixels to exactly `to`. A
/// factor too large for one pass is taken in several, each but the last to the size the largest
/// factor gives, rounded up.
VImage reduce_axis(VImage image, Axis axis, int from, int to)
{
    const auto pass = [&image, axis](double factor) {
        auto options = VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", 0.0);
        image = axis == Axis::Vertical ? image.reducev(factor, options) : image.reduceh(factor, options);
    };
    while (double(from) / to > MAX_REDUCE_FACTOR) {
        const int step = static_cast<int>(std::ceil(from / MAX_REDUCE_FACTOR));
        pass(double(from) / step);
        from = step;
    }
    if (from != to)
        pass(double(from) / to);
    return image;
}

/// Bytes of the rows one worker holds for a vertical pass, above which a picture no bigger than them
/// is reduced across first, into memory (see VipsDecoder::resize); also about the most a block of
/// that pass reads.
constexpr std::size_t MAX_WINDOW_BYTES = std::size_t(16) << 20;

/// The rows a vertical Lanczos 3 pass by `factor` reads for one row it makes.
std::size_t window_rows(double factor)
{
    return 2 * std::size_t(std::ceil(3 * std::min(factor, MAX_REDUCE_FACTOR))) + 1;
}

/// The count of held horizontal passes, shared by every reduction.
struct HeldCounts {
    std::mutex lock;
    VipsDecoder::HeldPasses passes;
};

HeldCounts& held_counts()
{
    static HeldCounts counts;
    return counts;
}

/// `source` reduced horizontally from `from` columns to `to` by `steps` and reduce_axis, computed now
/// into memory in blocks of columns (the source first computed whole into memory when it can only be
/// read once, from top to bottom), each reading at most about MAX_WINDOW_BYTES of what `steps` makes.
template <typename Steps>
VImage held_horizontal_pass(VImage source, const Steps& steps, int from, int to)
{
    const auto memory_like = [](const VImage& shape, int width) {
        const std::size_t size =
            VIPS_IMAGE_SIZEOF_PEL(shape.get_image()) * std::size_t(width) * std::size_t(shape.height());
        std::unique_ptr<void, decltype(&g_free)> pixels(g_try_malloc(size), &g_free);
        if (!pixels)
            throw std::bad_alloc();
        VImage memory =
            VImage::new_from_memory_steal(pixels.release(), size, width, shape.height(), shape.bands(), shape.format());
        memory.get_image()->Type = shape.interpretation();
        return memory;
    };
    if (vips_image_is_sequential(source.get_image())) {
        VImage whole = memory_like(source, source.width());
        vips_read([&] {
            compute_into(source, whole);
            return true;
        });
        source = whole;
    }
    const VImage horizontal = reduce_axis(steps(source), Axis::Horizontal, from, to);
    VImage held = memory_like(horizontal, to);
    // A block of columns reads its columns times the factor, and a window's width more.
    const double factor = double(from) / to;
    const double column_bytes =
        factor * double(source.height()) * double(VIPS_IMAGE_SIZEOF_PEL(horizontal.get_image()));
    const int columns = int(
        std::clamp(double(MAX_WINDOW_BYTES) / column_bytes - double(window_rows(factor)) / factor, 1.0, double(to)));
    vips_read([&] {
        const vips::VRegion region = horizontal.region();
        const vips::VRegion destination = held.region();
        VipsRect whole{0, 0, held.width(), held.height()};
        if (vips_region_image(destination.get_region(), &whole))
            throw vips::VError();
        for (int left = 0; left < to; left += columns) {
            VipsRect block{left, 0, std::min(columns, to - left), held.height()};
            if (vips_region_prepare_to(region.get_region(), destination.get_region(), &block, left, 0))
                throw vips::VError();
            HeldCounts& counts = held_counts();
            const std::lock_guard guard(counts.lock);
            ++counts.passes.blocks;
            const double read = (block.width * factor + double(window_rows(factor))) * double(source.height()) *
                double(VIPS_IMAGE_SIZEOF_PEL(horizontal.get_image()));
            counts.passes.largest_block_bytes = std::max(counts.passes.largest_block_bytes, std::int64_t(read));
        }
        return true;
    });
    HeldCounts& counts = held_counts();
    const std::lock_guard guard(counts.lock);
    ++counts.passes.passes;
    return held;
}

} // namespace

QString vips_mode_name(int bands, VipsBandFormat format, VipsInterpretation interpretation)
{
    if (bands == 1) {
        switch (format) {
        case VIPS_FORMAT_UCHAR:
            return QStringLiteral("L");
        case VIPS_FORMAT_USHORT:
            return QStringLiteral("I;16");
        case VIPS_FORMAT_CHAR:
        case VIPS_FORMAT_SHORT:
        case VIPS_FORMAT_UINT:
        case VIPS_FORMAT_INT:
            return QStringLiteral("I");
        case VIPS_FORMAT_FLOAT:
        case VIPS_FORMAT_DOUBLE:
            return QStringLiteral("F");
        default:
            break;
        }
    }
    const bool rgb = interpretation == VIPS_INTERPRETATION_sRGB || interpretation == VIPS_INTERPRETATION_RGB;
    if (format == VIPS_FORMAT_UCHAR && rgb && bands == 3)
        return QStringLiteral("RGB");
    if (format == VIPS_FORMAT_UCHAR && rgb && bands == 4)
        return QStringLiteral("RGBA");
    if (interpretation == VIPS_INTERPRETATION_CMYK)
        return QStringLiteral("CMYK");
    if (format == VIPS_FORMAT_UCHAR && bands == 2)
        return QStringLiteral("LA");
    // Any other layout: named after what it holds, for the debug log only.
    return QStringLiteral("%1x%2").arg(bands).arg(QString::fromLatin1(vips_enum_nick(VIPS_TYPE_BAND_FORMAT, format)));
}

VipsDecoder* vips_decoder()
{
    static VipsDecoder* const decoder = []() -> VipsDecoder* {
        if (VIPS_INIT("korvat")) {
            qCDebug(lcVips, "libvips cannot be initialised: %s", vips_error_buffer());
            vips_error_clear();
            return nullptr;
        }
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                          route_vips_log, nullptr);
        vips_cache_set_max(0);
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* loader : {"VipsForeignLoadPng", "VipsForeignLoadJpeg", "VipsForeignLoadTiff",
                                   "VipsForeignLoadNsgif", "VipsForeignLoadWebp", "VipsForeignLoadPpm"})
            vips_operation_block_set(loader, FALSE);
        static VipsDecoder instance;
        return &instance;
    }();
    return decoder;
}

RasterHeader VipsDecoder::open(const QString& path)
{
    const VImage image = load(path, read_image_signature(path), false);
    return {mode_of(image), image.width(), image.height()};
}

RasterImagePtr VipsDecoder::decode(const QString& path)
{
    const ImageSignature signature = read_image_signature(path);
    if (is_plain_netpbm(signature))
        throw RasterError("plain-text netpbm files are left to Qt's reader");
    const VImage image = load(path, signature, true);
    if (is_complex(image.format()))
        throw RasterError("complex samples cannot be shown");
    const DecodeClaim claim{signature.format, std::uint64_t(std::max<qint64>(utils::file_size(path).value_or(0), 0)),
                            packed_bytes(image, signature), decoded_bytes(image), image.has_alpha()};
    // libvips 8.14 pads the missing rows of a cut raw netpbm file after a failed read, with no
    // error, for as many rows as the header claims; Qt's reader stops at the end of the file.
    if (signature.format == ImageFormat::Netpbm && claim.packed_bytes > claim.file_size)
        throw RasterError("the bitmap ends before its last row");
    if (const char* refusal = refuse_claim(claim))
        throw RasterRefusal(refusal);
    if (signature.format == ImageFormat::Tiff && image.width() > SCAN_COLUMNS && reads_in_blocks(path))
        return std::make_unique<VipsRaster>(vips_call([&] { return blocked(image, path, signature, true); }),
                                            mode_of(image));
    return std::make_unique<VipsRaster>(image, mode_of(image));
}

void VipsDecoder::scan(const RasterImage& image, const SampleSink& sink)
{
    const VImage& in = as_vips(image).image;
    const SampleType type = sample_type(in);
    vips_read([&] {
        for_each_row(in, [&](int, const void* row) { sink({row, type, in.width(), 1}); });
        return true;
    });
}

RasterImagePtr VipsDecoder::read_whole(const RasterImage& image)
{
    const VipsRaster& raster = as_vips(image);
    const VImage& in = raster.image;
    const std::size_t size = VIPS_IMAGE_SIZEOF_LINE(in.get_image()) * std::size_t(in.height());
    std::unique_ptr<void, decltype(&g_free)> pixels(g_try_malloc(size), &g_free);
    if (!pixels)
        throw std::bad_alloc();
    VImage read = vips_call([&] {
        return VImage::new_from_memory_steal(pixels.release(), size, in.width(), in.height(), in.bands(), in.format());
    });
    read.get_image()->Type = in.interpretation();
    vips_read([&] {
        compute_into(in, read);
        return true;
    });
    return std::make_unique<VipsRaster>(std::move(read), raster.mode());
}

RasterImagePtr VipsDecoder::map_to_8bit(const RasterImage& image, SampleMapper mapper)
{
    const VImage& in = as_vips(image).image;
    auto* job = new MapJob{std::move(mapper), sample_type(in), in};
    VipsImage* out = vips_image_new();
    // The job lives as long as the image that calls it.
    g_object_set_data_full(G_OBJECT(out), "korvat-map-job", job,
                           [](gpointer data) { delete static_cast<MapJob*>(data); });
    VipsImage* source = in.get_image();
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, source, nullptr)) {
        g_object_unref(out);
        vips_call([] { throw vips::VError(); });
    }
    out->Bands = 1;
    out->BandFmt = VIPS_FORMAT_UCHAR;
    out->Type = VIPS_INTERPRETATION_B_W;
    if (vips_image_generate(out, vips_start_one, generate_mapped, vips_stop_one, source, job)) {
        g_object_unref(out);
        vips_call([] { throw vips::VError(); });
    }
    return std::make_unique<VipsRaster>(VImage(out), QStringLiteral("L"));
}

RasterImagePtr VipsDecoder::from_array(const std::uint8_t* values, int width, int height, const QString& mode)
{
    const bool rgba = mode == QLatin1String("RGBA");
    if (mode != QLatin1String("L") && !rgba)
        throw RasterError("an array of 8-bit values makes only an \"L\" or \"RGBA\" image, not " + mode.toStdString());
    if (width <= 0 || height <= 0)
        throw RasterError("an image needs at least one row and one column");
    const int bands = rgba ? 4 : 1;
    const std::size_t size = std::size_t(width) * std::size_t(height) * std::size_t(bands);
    VipsImage* image = vips_image_new_from_memory_copy(values, size, width, height, bands, VIPS_FORMAT_UCHAR);
    if (!image)
        vips_call([] { throw vips::VError(); });
    if (rgba)
        image->Type = VIPS_INTERPRETATION_sRGB;
    return std::make_unique<VipsRaster>(VImage(image), mode);
}

RasterImagePtr VipsDecoder::to_rgba(const RasterImage& image)
{
    VImage in = as_vips(image).image;
    VImage rgba = vips_call([&] {
        VImage x = eight_bit(in);
        switch (x.bands()) {
        case 1:
            x = VImage::bandjoin({x, x, x}).bandjoin_const({255.0});
            break;
        case 2: {
            const VImage grey = x.extract_band(0);
            x = VImage::bandjoin({grey, grey, grey, x.extract_band(1)});
            break;
        }
        case 3:
            x = x.bandjoin_const({255.0});
            break;
        default:
            break;
        }
        return x.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    });
    return std::make_unique<VipsRaster>(std::move(rgba), QStringLiteral("RGBA"));
}

RasterImagePtr VipsDecoder::resize(const RasterImage& image, int width, int height, Precision precision)
{
    const VipsRaster& raster = as_vips(image);
    const VImage& in = raster.image;
    if (width <= 0 || height <= 0 || width > in.width() || height > in.height())
        throw RasterError("a resize only shrinks, to a positive size");
    VImage out = vips_call([&] {
        // Premultiplied, so that transparent pixels lend no colour to their neighbours.
        const bool alpha = in.has_alpha();
        const double factor = std::max(double(in.width()) / width, double(in.height()) / height);
        const bool widened = !alpha && !vips_band_format_isfloat(in.format()) &&
            (precision == Precision::Float || factor > MAX_FIXED_POINT_FACTOR);
        const auto steps = [alpha, widened](VImage x) {
            if (alpha)
                x = x.premultiply();
            if (widened)
                x = x.cast(VIPS_FORMAT_FLOAT);
            return x;
        };
        // Vertical first: the horizontal pass then runs over far fewer rows. But for each row it
        // makes, libvips' vertical pass holds the rows its window reads, padded, across all it is
        // asked for: asked by the horizontal pass for whole rows, every worker would hold them across
        // the whole width (1.9 GB for a 3-row picture 8 million pixels wide, in floating point). A
        // picture no bigger than one such window is reduced across first, into memory, in blocks of
        // columns, then down from there.
        const std::size_t sample_bytes = alpha || widened ? 4 : vips_format_sizeof(in.format());
        const std::size_t window = window_rows(double(in.height()) / height) * sample_bytes * std::size_t(in.bands());
        VImage x;
        if (std::size_t(in.width()) * window > MAX_WINDOW_BYTES &&
            std::size_t(in.height()) * VIPS_IMAGE_SIZEOF_PEL(in.get_image()) <= window) {
            x = held_horizontal_pass(in, steps, in.width(), width);
            x = reduce_axis(x, Axis::Vertical, in.height(), height);
        } else {
            x = reduce_axis(steps(in), Axis::Vertical, in.height(), height);
            x = reduce_axis(x, Axis::Horizontal, in.width(), width);
        }
        if (alpha)
            x = x.unpremultiply();
        if (alpha || widened)
            x = x.rint().cast(in.format());
        if (x.width() != width || x.height() != height)
            throw RasterError("the resize did not reach the requested size");
        if (precision == Precision::Float) {
            x = x.copy();
            x.set(VIPS_META_CONCURRENCY, float_workers(in, height));
        }
        return x;
    });
    return std::make_unique<VipsRaster>(std::move(out), raster.mode());
}

QByteArray VipsDecoder::rgba_bytes(const RasterImage& rgba)
{
    const VImage& image = as_vips(rgba).image;
    if (image.bands() != 4 || image.format() != VIPS_FORMAT_UCHAR)
        throw RasterError("only an RGBA image has RGBA bytes");
    // Read straight into the array that leaves: no buffer of libvips' own to copy from.
    const std::size_t row_bytes = std::size_t(image.width()) * 4;
    QByteArray bytes(qsizetype(row_bytes * std::size_t(image.height())), Qt::Uninitialized);
    vips_read([&] {
        for_each_row(image, [&](int y, const void* row) {
            std::memcpy(bytes.data() + row_bytes * std::size_t(y), row, row_bytes);
        });
        return true;
    });
    return bytes;
}

VipsDecoder::HeldPasses VipsDecoder::held_passes()
{
    HeldCounts& counts = held_counts();
    const std::lock_guard guard(counts.lock);
    return counts.passes;
}

VipsDecoder::BlockReads VipsDecoder::block_reads()
{
    BlockCounts& counts = block_counts();
    const std::lock_guard guard(counts.lock);
    return counts.reads;
}

QImage VipsDecoder::read_picture(const RasterImage& image, Reading reading)
{
    const VImage eight = vips_call([&] { return eight_bit(as_vips(image).image); });
    const bool alpha = eight.bands() == 2 || eight.bands() == 4;
    const VImage pixels = vips_call([&] { return display_pixels(eight); });
    QImage picture = new_picture(pixels.width(), pixels.height(),
                                 alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    const VImage target = vips_call([&] {
        return VImage::new_from_memory(picture.bits(), std::size_t(picture.sizeInBytes()), pixels.width(),
                                       pixels.height(), 4, VIPS_FORMAT_UCHAR);
    });
    vips_read([&] {
        if (reading == Reading::CallingThread)
            compute_into(pixels, target);
        else
            pixels.write(target);
        return true;
    });
    return picture;
}

RasterImagePtr VipsDecoder::evaluate(const RasterImage& image)
{
    const VipsRaster& raster = as_vips(image);
    VImage computed = vips_read([&] { return raster.image.copy_memory(); });
    return std::make_unique<VipsRaster>(std::move(computed), raster.mode());
}

namespace {

/// The bands of an image of 8-bit values in `mode`: "L", "RGB" or "RGBA".
int bands_of(const QString& mode, int width, int height)
{
    if (width <= 0 || height <= 0)
        throw RasterError("an image needs at least one row and one column");
    if (mode == QLatin1String("L"))
        return 1;
    if (mode == QLatin1String("RGB"))
        return 3;
    if (mode == QLatin1String("RGBA"))
        return 4;
    throw RasterError("8-bit values make only an \"L\", \"RGB\" or \"RGBA\" image, not " + mode.toStdString());
}

/// What an image made by a source calls to make its pixels.
struct SourceJob {
    PixelSource source;
};

/// Makes one region of an image from its source.
int generate_from_source(VipsRegion* out, void*, void* job_data, void*, gboolean*)
{
    const auto* job = static_cast<const SourceJob*>(job_data);
    const VipsRect& area = out->valid;
    if (!job->source(QRect(area.left, area.top, area.width, area.height), VIPS_REGION_ADDR(out, area.left, area.top),
                     std::size_t(VIPS_REGION_LSKIP(out)))) {
        vips_error("korvat", "%s", "the pixels could not be made");
        return -1;
    }
    return 0;
}

} // namespace

RasterImagePtr VipsDecoder::from_memory(const std::uint8_t* values, int width, int height, const QString& mode,
                                        std::shared_ptr<const void> owner)
{
    const int bands = bands_of(mode, width, height);
    const std::size_t size = std::size_t(width) * std::size_t(height) * std::size_t(bands);
    VipsImage* image = vips_image_new_from_memory(values, size, width, height, bands, VIPS_FORMAT_UCHAR);
    if (!image)
        vips_call([] { throw vips::VError(); });
    image->Type = bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    // The owner goes with the last image that reads the values.
    g_object_set_data_full(G_OBJECT(image), "korvat-memory-owner", new std::shared_ptr<const void>(std::move(owner)),
                           [](gpointer data) { delete static_cast<std::shared_ptr<const void>*>(data); });
    return std::make_unique<VipsRaster>(VImage(image), mode);
}

RasterImagePtr VipsDecoder::from_source(int width, int height, const QString& mode, PixelSource source)
{
    const int bands = bands_of(mode, width, height);
    auto* job = new SourceJob{std::move(source)};
    VipsImage* out = vips_image_new();
    // The job lives as long as the image that calls it.
    g_object_set_data_full(G_OBJECT(out), "korvat-source-job", job,
                           [](gpointer data) { delete static_cast<SourceJob*>(data); });
    vips_image_init_fields(out, width, height, bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) ||
        vips_image_generate(out, nullptr, generate_from_source, nullptr, job, nullptr)) {
        g_object_unref(out);
        vips_call([] { throw vips::VError(); });
    }
    return std::make_unique<VipsRaster>(VImage(out), mode);
}

namespace {

/// Worker threads that compute an image into memory of the caller's. Each holds rows of the whole
/// width of what it reduces, in floating point when the reduction needs it (about 18 MB a worker
/// for a 12000-pixel-wide RGB picture); beyond four, a worker adds memory far more than speed, and
/// with many, the allocator keeps hundreds of megabytes more.
constexpr int MAX_WRITE_WORKERS = 4;

/// Where evaluate_into() writes.
struct RowsOut {
    std::uint8_t* out;
    std::size_t row_bytes;
};

/// Copies the rows libvips computed into the caller's memory.
int write_rows(VipsRegion* region, VipsRect* area, void* target)
{
    const auto* rows = static_cast<const RowsOut*>(target);
    const std::size_t pixel_bytes = VIPS_IMAGE_SIZEOF_PEL(region->im);
    const std::size_t bytes = pixel_bytes * std::size_t(area->width);
    for (int y = area->top; y < area->top + area->height; ++y) {
        std::memcpy(rows->out + rows->row_bytes * std::size_t(y) + pixel_bytes * std::size_t(area->left),
                    VIPS_REGION_ADDR(region, area->left, y), bytes);
    }
    return 0;
}

} // namespace

void VipsDecoder::evaluate_into(const RasterImage& image, std::uint8_t* out, std::size_t row_bytes)
{
    const VImage& in = as_vips(image).image;
    if (in.format() != VIPS_FORMAT_UCHAR)
        throw RasterError("only an image of 8-bit samples is written into memory");
    if (row_bytes < VIPS_IMAGE_SIZEOF_LINE(in.get_image()))
        throw RasterError("the rows to write into are shorter than the image's");
    RowsOut rows{out, row_bytes};
    vips_read([&] {
        // A copy carries the bound on workers (at most the image's own), so the caller's image is
        // left as it was.
        VImage bounded = in.copy();
        bounded.set(
            VIPS_META_CONCURRENCY,
            std::min(MAX_WRITE_WORKERS, vips_image_get_concurrency(bounded.get_image(), vips_concurrency_get())));
        if (vips_sink_disc(bounded.get_image(), write_rows, &rows))
            throw vips::VError();
        return true;
    });
}

} // namespace korvat::toolboxes::glimora::handlers::pallimo
