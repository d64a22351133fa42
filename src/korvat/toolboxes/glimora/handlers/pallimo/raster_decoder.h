#pragma once
// The raster decoder behind the image preview: a small interface over the image library, so the
// preview can run without it (every file then takes Qt's reader) and tests can take it away.

#include "image_signature.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace korvat::toolboxes::glimora::handlers::pallimo {

/// A failure of the raster decoder: a file it cannot identify or decode, or an operation it cannot do.
class RasterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A file the raster decoder will not decode for what it would cost. No other reader may take it
/// either: the load fails.
class RasterRefusal : public RasterError {
public:
    using RasterError::RasterError;
};

/// Most bytes a decode may hold in all, whatever the file.
inline constexpr std::uint64_t MAX_DECODED_BYTES = std::uint64_t(4) << 30;
/// Work every file may make the preview do, whatever its size, counted in decoded bytes (a picture
/// with alpha counts four times: it is reduced in floating point). About five seconds of decoding.
inline constexpr std::uint64_t WORK_ALLOWANCE_BYTES = std::uint64_t(3) << 29;
/// Beyond the allowance, the work a file may ask for is at most this many times its size: honest
/// pictures compress far less, so only a flat or crafted file of a few megabytes asks for more.
inline constexpr std::uint64_t HONEST_EXPANSION = 64;

/// What a file says it holds, weighed before any pixel is read.
struct DecodeClaim {
    ImageFormat format = ImageFormat::Unknown;
    std::uint64_t file_size = 0;
    std::uint64_t packed_bytes = 0; ///< the pixels as the file stores them, bits packed, before compression
    std::uint64_t decoded_bytes = 0; ///< the pixels as the decoder makes them
    bool alpha = false;
};

/// The most packed bytes one byte of a file of `format` can hold: deflate's limit for PNG, the
/// smallest code per block for JPEG, a fax row in one bit for TIFF, none for raw netpbm.
std::uint64_t max_expansion(ImageFormat format);

/// Why the claim may not be decoded, or nullptr when it may: more packed pixels than the file's
/// bytes can hold, more than MAX_DECODED_BYTES, or more work than max(WORK_ALLOWANCE_BYTES,
/// HONEST_EXPANSION × the file size).
const char* refuse_claim(const DecodeClaim& claim);

/// A decoded image, made and understood only by the decoder that produced it.
class RasterImage {
public:
    virtual ~RasterImage();
    /// The pixel mode: "L", "RGB", "RGBA", "I;16", "I", "F", or another name for any other layout.
    virtual QString mode() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
};
using RasterImagePtr = std::unique_ptr<RasterImage>;

/// What a header-only open tells.
struct RasterHeader {
    QString mode;
    int width = 0;
    int height = 0;
    bool operator==(const RasterHeader&) const = default;
};

/// The numeric type of a single-channel image's samples.
enum class SampleType { Int8, UInt16, Int16, UInt32, Int32, Float32, Float64 };

/// Samples of a single-channel image: `height` rows from top to bottom without padding, each `width`
/// samples of `type`, in memory owned by whoever hands the view out.
struct SampleView {
    const void* data = nullptr;
    SampleType type = SampleType::UInt16;
    int width = 0;
    int height = 0;
};

/// How a resize computes its samples.
enum class Precision {
    /// 8-bit samples in fixed point while that keeps their levels (a factor of about 8 at most), in
    /// floating point beyond; a picture with alpha is always premultiplied in floating point.
    Native,
    /// Always in floating point, rounded once at the end.
    Float,
};

/// Where the pixels of a picture are computed.
enum class Reading {
    /// On the calling thread, a few rows at a time: for a picture read straight from the file, whose
    /// failing read must never meet the decoder's worker threads.
    CallingThread,
    /// On the decoder's worker threads as well: for a long pipeline such as a reduction.
    WorkerThreads,
};

/// Makes the 8-bit values of `area` of an image into `out`, rows `row_bytes` apart; false when it
/// cannot (reading the image then fails). It is called from the decoder's worker threads, several at
/// once, so it must not touch shared state, and it must not throw.
using PixelSource = std::function<bool(const QRect& area, std::uint8_t* out, std::size_t row_bytes)>;

/// Receives rows of samples, top to bottom.
using SampleSink = std::function<void(const SampleView& rows)>;
/// Turns rows of samples into as many 8-bit grey pixels. It is called from the decoder's worker
/// threads, so it must not touch shared state, and it must not throw.
using SampleMapper = std::function<void(const SampleView& rows, std::uint8_t* out)>;

/// The operations the image preview needs of a raster decoder. Images are pipelines: their pixels
/// are read from the file when they are needed (by `scan`, `evaluate`, `read_whole`, `read_picture`,
/// `rgba_bytes`, `evaluate_into`, or `resize` for some shapes), so a damaged
/// file fails then, and the full-size picture need never be in memory at once. Every operation throws
/// RasterError (or std::bad_alloc) on failure.
class RasterDecoder {
public:
    virtual ~RasterDecoder();
    /// Identifies a regular file and reads its header only; releases the file before it returns.
    virtual RasterHeader open(const QString& path) = 0;
    /// The first frame of the file, read strictly: evaluating it fails on damaged or truncated data.
    /// Its pixels can be read once, from top to bottom.
    virtual RasterImagePtr decode(const QString& path) = 0;
    /// Reads every sample of a single-channel image into `sink`, a few rows at a time.
    virtual void scan(const RasterImage& image, const SampleSink& sink) = 0;
    /// An "L" image whose pixels `mapper` makes from the samples of the single-channel `image`.
    virtual RasterImagePtr map_to_8bit(const RasterImage& image, SampleMapper mapper) = 0;
    /// An image of `mode` made from `height` rows of `width` 8-bit values, row after row (copied).
    virtual RasterImagePtr from_array(const std::uint8_t* values, int width, int height, const QString& mode) = 0;
    /// Any mode to "RGBA": 8 bits a channel, straight alpha, 255 where the source has none.
    virtual RasterImagePtr to_rgba(const RasterImage& image) = 0;
    /// Lanczos resize to exactly width × height (both at most the image's own). A picture so wide
    /// and short that it is smaller than the rows a vertical pass holds is read now (see
    /// vips_decoder.cpp); any other is read when its result is.
    virtual RasterImagePtr resize(const RasterImage& image, int width, int height, Precision precision) = 0;
    /// The image computed into memory: the file is read and every step applied now.
    virtual RasterImagePtr evaluate(const RasterImage& image) = 0;
    /// The same, on the calling thread alone: slower for a long pipeline, but a failing read then
    /// never meets the decoder's worker threads.
    virtual RasterImagePtr read_whole(const RasterImage& image) = 0;
    /// The pixels of an "RGBA" image: 4 × width bytes a row, rows top to bottom, no padding.
    virtual QByteArray rgba_bytes(const RasterImage& rgba) = 0;
    /// An image of `mode` ("L", "RGB" or "RGBA": one, three or four 8-bit values a pixel) over
    /// `height` rows of `width` pixels, row after row without padding. The values are read where
    /// they lie, never copied whole: `owner` keeps them, and is held for as long as the image or any
    /// image made from it may read them.
    virtual RasterImagePtr from_memory(const std::uint8_t* values, int width, int height, const QString& mode,
                                       std::shared_ptr<const void> owner) = 0;
    /// An image of `mode` ("L", "RGB" or "RGBA") of `width` × `height` pixels whose values `source`
    /// makes while the image is read, a few rows at a time: none is made before, nor kept after.
    virtual RasterImagePtr from_source(int width, int height, const QString& mode, PixelSource source) = 0;
    /// An image of 8-bit samples computed on the decoder's worker threads straight into `out`: its
    /// rows, `row_bytes` apart, each of one byte a band for every pixel.
    virtual void evaluate_into(const RasterImage& image, std::uint8_t* out, std::size_t row_bytes) = 0;
    /// The image computed now straight into the picture the view shows: Format_RGB32 for an image
    /// without alpha, Format_ARGB32_Premultiplied for one with (the formats a pixmap keeps as they
    /// are). Any mode is taken: "L", "LA", "RGB" and "RGBA" as they are, any other as to_rgba makes it.
    virtual QImage read_picture(const RasterImage& image, Reading reading) = 0;
};

/// The process's raster decoder, made on first use; nullptr when there is none.
RasterDecoder* raster_decoder();

/// Replaces the process's raster decoder while it lives (nullptr: no raster decoder). A test seam.
class ScopedRasterDecoder {
public:
    explicit ScopedRasterDecoder(RasterDecoder* replacement);
    ~ScopedRasterDecoder();
    ScopedRasterDecoder(const ScopedRasterDecoder&) = delete;
    ScopedRasterDecoder& operator=(const ScopedRasterDecoder&) = delete;

private:
    RasterDecoder* _previous;
    bool _previous_set;
};

} // namespace korvat::toolboxes::glimora::handlers::pallimo
