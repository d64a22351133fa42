#include "tiff_page.h"

#include <korvat/utils/tiff/tiff_file.h>

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::tessaron {

namespace radmoor = utils::radmoor;
using radmoor::DType;
using radmoor::NdArray;
using utils::tiff::TiffError;
using utils::tiff::TiffFile;

namespace {

// Decoded bytes per stored byte that no real page exceeds (zstd runs of one value and unpacked blank
// fax pages come closest); a page claiming more is refused before its buffer is allocated, which
// also bounds the decoding time by the file's size.
constexpr std::int64_t MAX_EXPANSION = 65536;
// Scratch room for one strip or tile beyond the page's own size (tiles may overhang the page).
constexpr std::int64_t MIN_SCRATCH_BYTES = 16 << 20;

struct Tags {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
};

Tags read_tags(TIFF* tif)
{
    Tags tags;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tags.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &tags.height))
        throw TiffError("TIFF page has no image size");
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &tags.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &tags.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &tags.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &tags.planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &tags.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &tags.compression);
    return tags;
}

// Pages whose stored samples are not the picture: libtiff's RGBA reader converts them.
bool needs_rgba_reader(const Tags& tags)
{
    return tags.compression == COMPRESSION_OJPEG || tags.photometric == PHOTOMETRIC_LOGL ||
        tags.photometric == PHOTOMETRIC_LOGLUV ||
        (tags.photometric == PHOTOMETRIC_YCBCR && tags.compression != COMPRESSION_JPEG);
}

// Half floats are widened to float32: the array facility has no 16-bit floating type.
bool is_half_float(const Tags& tags)
{
    return tags.format == SAMPLEFORMAT_IEEEFP && tags.bits == 16;
}

// The decoded element type, or nothing for stored samples this reader does not decode.
std::optional<DType> sample_type(const Tags& tags)
{
    if (tags.format == SAMPLEFORMAT_IEEEFP) {
        if (tags.bits == 16 || tags.bits == 32)
            return DType::Float32;
        if (tags.bits == 64)
            return DType::Float64;
        return std::nullopt;
    }
    if (tags.format != SAMPLEFORMAT_UINT && tags.format != SAMPLEFORMAT_INT && tags.format != SAMPLEFORMAT_VOID)
        return std::nullopt;
    const bool is_signed = tags.format == SAMPLEFORMAT_INT;
    switch (tags.bits) {
    case 1:
    case 2:
    case 4:
        if (is_signed)
            return std::nullopt;
        return DType::UInt8;
    case 8:
        return is_signed ? DType::Int8 : DType::UInt8;
    case 16:
        return is_signed ? DType::Int16 : DType::UInt16;
    case 32:
        return is_signed ? DType::Int32 : DType::UInt32;
    case 64:
        return is_signed ? DType::Int64 : DType::UInt64;
    default:
        return std::nullopt;
    }
}

// The stored sample type in words, for a page whose samples are not decoded.
std::string stored_sample_text(const Tags& tags)
{
    static const char* const formats[] = {"unsigned integer", "signed integer",  "floating point",
                                          "untyped",          "complex integer", "complex floating point"};
    const std::string format =
        tags.format >= 1 && tags.format <= 6 ? formats[tags.format - 1] : "format " + std::to_string(tags.format);
    return std::to_string(tags.bits) + "-bit " + format + " (not decoded)";
}

[[noreturn]] void throw_unsupported(const Tags& tags)
{
    throw TiffError("Unsupported TIFF sample type: " + std::to_string(tags.bits) + "-bit, format " +
                    std::to_string(tags.format));
}

TiffPageLayout layout_of(const Tags& tags)
{
    TiffPageLayout layout;
    if (tags.width == 0 || tags.height == 0)
        throw TiffError("TIFF page is empty");
    if (needs_rgba_reader(tags)) {
        layout.dtype = DType::UInt8;
        layout.shape = {tags.height, tags.width, 4};
        return layout;
    }
    if (tags.samples == 0)
        throw TiffError("TIFF page has no samples");
    layout.dtype = sample_type(tags);
    if (!layout.dtype)
        layout.stored_type = stored_sample_text(tags);
    const int samples = tags.photometric == PHOTOMETRIC_YCBCR ? 3 : tags.samples; // JPEG gives RGB
    layout.shape = {tags.height, tags.width};
    if (samples > 1)
        layout.shape.push_back(samples);
    return layout;
}

// Throws unless the decoded page stays within the cap.
std::int64_t checked_page_bytes(const TiffPageLayout& layout)
{
    std::int64_t elements = 0;
    try {
        elements = radmoor::checked_element_count(layout.shape, *layout.dtype);
    } catch (const radmoor::NdArrayError&) {
        throw TiffError("TIFF page is too large");
    }
    const std::int64_t bytes = elements * static_cast<std::int64_t>(radmoor::dtype_size(*layout.dtype));
    if (bytes > MAX_TIFF_PAGE_BYTES)
        throw TiffError("TIFF page is too large");
    return bytes;
}

NdArray read_rgba(const TiffFile& file, const TiffPageLayout& layout)
{
    const auto height = static_cast<std::uint32_t>(layout.shape[0]);
    const auto width = static_cast<std::uint32_t>(layout.shape[1]);
    // libtiff packs each pixel as one 32-bit word, red in the low byte: on a little-endian machine
    // that is already R, G, B, A in memory, so the words are written straight into the page.
    NdArray out = NdArray::allocate(DType::UInt8, layout.shape);
    auto* words = reinterpret_cast<std::uint32_t*>(out.bytes());
    if (!TIFFReadRGBAImageOriented(file.handle(), width, height, words, ORIENTATION_TOPLEFT, 0))
        file.raise("Cannot decode TIFF page");
    if constexpr (std::endian::native == std::endian::big) {
        std::uint8_t* bytes = out.data<std::uint8_t>();
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(height) * width; ++i) {
            const std::uint32_t pixel = words[i];
            bytes[4 * i] = static_cast<std::uint8_t>(TIFFGetR(pixel));
            bytes[4 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(pixel));
            bytes[4 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(pixel));
            bytes[4 * i + 3] = static_cast<std::uint8_t>(TIFFGetA(pixel));
        }
    }
    return out;
}

template <class T>
void scatter(const std::uint8_t* src, std::byte* dst, std::int64_t values, std::int64_t step)
{
    T* out = reinterpret_cast<T*>(dst);
    for (std::int64_t k = 0; k < values; ++k, out += step)
        std::memcpy(out, src + k * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
}

// Copies decoded rows of stored samples into the page array (samples last), unpacking samples
// narrower than a byte.
class SampleWriter {
public:
    SampleWriter(NdArray& out, const Tags& tags)
        : _out(out.bytes())
        , _width(tags.width)
        , _samples(out.ndim() == 3 ? out.shape(2) : 1)
        , _bits(tags.bits)
        , _half(is_half_float(tags))
        , _item(static_cast<std::int64_t>(out.itemsize()))
    {
    }

    // `count` pixels of row `row` from column `column` on. `src` holds them packed as stored:
    // every sample of each pixel (`plane` < 0), or sample `plane` alone.
    void put(const std::uint8_t* src, std::int64_t row, std::int64_t column, std::int64_t count, int plane) const
    {
        std::byte* dst = _out + ((row * _width + column) * _samples + std::max(plane, 0)) * _item;
        const std::int64_t values = count * (plane < 0 ? _samples : 1);
        const std::int64_t step = plane < 0 ? 1 : _samples; // in elements
        if (_half) {
            for (std::int64_t k = 0; k < values; ++k) {
                std::uint16_t half = 0;
                std::memcpy(&half, src + 2 * k, sizeof half);
                const float value = float_from_half(half);
                std::memcpy(dst + k * step * _item, &value, sizeof value);
            }
            return;
        }
        if (_bits >= 8) {
            if (step == 1) {
                std::memcpy(dst, src, static_cast<std::size_t>(values * _item));
                return;
            }
            switch (_item) {
            case 1:
                return scatter<std::uint8_t>(src, dst, values, step);
            case 2:
                return scatter<std::uint16_t>(src, dst, values, step);
            case 4:
                return scatter<std::uint32_t>(src, dst, values, step);
            default:
                return scatter<std::uint64_t>(src, dst, values, step);
            }
        }
        // Samples of 1, 2 or 4 bits, most significant first.
        auto* out = reinterpret_cast<std::uint8_t*>(dst);
        const unsigned mask = (1u << _bits) - 1;
        const int per_byte = 8 / _bits;
        std::int64_t k = 0;
        for (const std::uint8_t* byte = src; k < values; ++byte) {
            for (int shift = 8 - _bits, i = 0; i < per_byte && k < values; ++i, ++k, shift -= _bits, out += step)
                *out = static_cast<std::uint8_t>((*byte >> shift) & mask);
        }
    }

private:
    std::byte* _out;
    std::int64_t _width, _samples;
    int _bits;
    bool _half;
    std::int64_t _item;
};

// Bytes of `count` packed values of `bits` bits.
std::int64_t packed_bytes(std::int64_t count, int bits)
{
    return (count * bits + 7) / 8;
}

} // namespace

float float_from_half(std::uint16_t half)
{
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1fu;
    const std::uint32_t mantissa = half & 0x3ffu;
    if (exponent == 0) {
        // Zero or subnormal: mantissa * 2^-24, exact in float32.
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -magnitude : magnitude;
    }
    if (exponent == 0x1f) // infinity, or NaN with its payload (the quiet bit lands on float32's)
        return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    // Rebias the exponent from 15 to 127.
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

TiffPageLayout describe_tiff_page(const TiffFile& file)
{
    return layout_of(read_tags(file.handle()));
}

NdArray decode_tiff_page(const TiffFile& file, std::int64_t file_size)
{
    TIFF* tif = file.handle();
    const Tags tags = read_tags(tif);
    const TiffPageLayout layout = layout_of(tags);
    if (!layout.dtype)
        throw_unsupported(tags);
    const std::int64_t page_bytes = checked_page_bytes(layout);
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t striles = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // Every strip or tile needs its own offset and byte count in the file.
    if (striles == 0 || static_cast<std::int64_t>(striles) > file_size)
        throw TiffError("TIFF page has an invalid strip or tile layout");
    const std::int64_t needed_stored = page_bytes;
    std::int64_t stored = 0;
    for (std::uint32_t i = 0; i < striles && stored * MAX_EXPANSION < needed_stored; ++i) {
        int error = 0;
        const std::uint64_t count = TIFFGetStrileByteCountWithErr(tif, i, &error);
        if (error == 0 && count <= static_cast<std::uint64_t>(file_size))
            stored += static_cast<std::int64_t>(count);
    }
    if (stored * MAX_EXPANSION < needed_stored)
        throw TiffError("TIFF page holds too little data for its size");
    if (needs_rgba_reader(tags))
        return read_rgba(file, layout);
    if (tags.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

    const std::int64_t scratch_bytes = static_cast<std::int64_t>(tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    if (scratch_bytes <= 0 || scratch_bytes > std::max(page_bytes * 4, MIN_SCRATCH_BYTES))
        throw TiffError("TIFF page has an invalid strip or tile size");
    std::vector<std::uint8_t> scratch;
    if (tiled || tags.planar == PLANARCONFIG_SEPARATE || tags.bits < 8 || is_half_float(tags))
        scratch.resize(static_cast<std::size_t>(scratch_bytes));

    NdArray out = NdArray::allocate(*layout.dtype, layout.shape);
    const SampleWriter writer(out, tags);
    const bool separate = tags.planar == PLANARCONFIG_SEPARATE && tags.samples > 1;
    const int planes = separate ? tags.samples : 1;
    const std::int64_t width = tags.width, height = tags.height;
    const auto fail = [&](std::uint32_t strile) {
        file.raise("Cannot decode TIFF " + std::string(tiled ? "tile " : "strip ") + std::to_string(strile));
    };

    if (tiled) {
        std::uint32_t tile_width = 0, tile_height = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
        const std::int64_t row_bytes = static_cast<std::int64_t>(TIFFTileRowSize64(tif));
        if (tile_width == 0 || tile_height == 0 || row_bytes <= 0 || row_bytes * tile_height > scratch_bytes)
            throw TiffError("TIFF page has an invalid tile size");
        for (int plane = 0; plane < planes; ++plane) {
            for (std::int64_t y = 0; y < height; y += tile_height) {
                for (std::int64_t x = 0; x < width; x += tile_width) {
                    const std::uint32_t tile =
                        TIFFComputeTile(tif, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0,
                                        static_cast<std::uint16_t>(plane));
                    if (TIFFReadEncodedTile(tif, tile, scratch.data(), scratch_bytes) < 0)
                        fail(tile);
                    const std::int64_t rows = std::min<std::int64_t>(tile_height, height - y);
                    const std::int64_t columns = std::min<std::int64_t>(tile_width, width - x);
                    for (std::int64_t r = 0; r < rows; ++r)
                        writer.put(scratch.data() + r * row_bytes, y + r, x, columns, separate ? plane : -1);
                }
            }
        }
        return out;
    }

    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    const std::int64_t strip_rows = std::clamp<std::int64_t>(rows_per_strip, 1, height);
    const std::int64_t pixel_values = separate || layout.shape.size() == 2 ? 1 : layout.shape[2];
    const std::int64_t row_bytes = packed_bytes(width * pixel_values, tags.bits);
    const bool direct = !separate && tags.bits >= 8 && !is_half_float(tags);
    for (int plane = 0; plane < planes; ++plane) {
        for (std::int64_t y = 0; y < height; y += strip_rows) {
            const std::uint32_t strip =
                TIFFComputeStrip(tif, static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane));
            const std::int64_t rows = std::min(strip_rows, height - y);
            if (rows * row_bytes > scratch_bytes)
                throw TiffError("TIFF page has an invalid strip size");
            if (direct) {
                // Whole rows of every sample, as stored: straight into the page.
                std::byte* into = out.bytes() + y * row_bytes;
                if (TIFFReadEncodedStrip(tif, strip, into, rows * row_bytes) < rows * row_bytes)
                    fail(strip);
                continue;
            }
            if (TIFFReadEncodedStrip(tif, strip, scratch.data(), rows * row_bytes) < rows * row_bytes)
                fail(strip);
            for (std::int64_t r = 0; r < rows; ++r)
                writer.put(scratch.data() + r * row_bytes, y + r, 0, width, separate ? plane : -1);
        }
    }
    return out;
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
