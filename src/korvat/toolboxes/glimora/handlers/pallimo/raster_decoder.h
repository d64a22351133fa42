#pragma once
// The raster decoder behind the image preview: a small interface over the image library, so the
// preview can run without it (every file then takes Qt's reader) and tests can take it away.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace korvat::toolboxes::glimora::handlers::pallimo {

/// A failure of the raster decoder: a file it cannot identify or decode, or an operation it cannot do.
class RasterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Most bytes a decode may hold in all, and the allowance every file gets whatever its size: beyond
/// the allowance a file may decode to at most DECODE_EXPANSION times its own size. Deflate cannot
/// expand more than about 1032 times, so a larger claim is a decompression bomb or a lying header.
inline constexpr std::uint64_t MAX_DECODED_BYTES = std::uint64_t(4) << 30;
inline constexpr std::uint64_t DECODE_ALLOWANCE_BYTES = std::uint64_t(256) << 20;
inline constexpr std::uint64_t DECODE_EXPANSION = 1024;

/// The most bytes a file of `file_size` bytes may decode to, with either decoder.
std::uint64_t decode_budget(std::int64_t file_size);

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

/// The samples of a decoded single-channel image, in memory owned by that image: rows from top to
/// bottom without padding, each `width` samples of `type`.
struct SampleView {
    const void* data = nullptr;
    SampleType type = SampleType::UInt16;
    int width = 0;
    int height = 0;
};

/// Frees with std::free: a pixel buffer that a decoder may take over.
struct FreeDeleter {
    void operator()(void* block) const noexcept { std::free(block); }
};

/// An 8-bit single-channel picture, rows without padding; its block comes from std::malloc.
struct Gray8 {
    std::unique_ptr<std::uint8_t[], FreeDeleter> pixels;
    int width = 0;
    int height = 0;
    /// An uninitialised picture; throws std::bad_alloc when the block cannot be had.
    static Gray8 allocate(int width, int height);
};

/// The operations the image preview needs of a raster decoder. Every operation throws RasterError
/// (or std::bad_alloc) on failure.
class RasterDecoder {
public:
    virtual ~RasterDecoder();
    /// Identifies a regular file and reads its header only; releases the file before it returns.
    virtual RasterHeader open(const QString& path) = 0;
    /// Opens the file and reads all pixel data of its first frame; fails on damaged or truncated data.
    virtual RasterImagePtr decode(const QString& path) = 0;
    /// Any mode to "RGBA": 8 bits a channel, straight alpha, 255 where the source has none.
    virtual RasterImagePtr to_rgba(const RasterImage& image) = 0;
    /// Lanczos resize to exactly width × height (both at most the image's own).
    virtual RasterImagePtr resize(const RasterImage& image, int width, int height) = 0;
    /// The pixels of an "RGBA" image: 4 × width bytes a row, rows top to bottom, no padding.
    virtual QByteArray rgba_bytes(const RasterImage& rgba) = 0;
    /// An image of `mode` from 8-bit samples (only "L" is asked for); takes the pixels over.
    virtual RasterImagePtr from_array(Gray8 pixels, const QString& mode) = 0;
    /// The samples of a decoded single-channel image; valid while `image` lives.
    virtual SampleView samples(const RasterImage& image) = 0;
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
    RasterDecoder* m_previous;
    bool m_previous_set;
};

} // namespace korvat::toolboxes::glimora::handlers::pallimo
