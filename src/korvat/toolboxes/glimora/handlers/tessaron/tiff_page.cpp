#include "tiff_page.h"

#include <korvat/utils/physical_memory.h>
#include <korvat/utils/tiff/tiff_file.h>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace korvat::toolboxes::glimora::handlers::tessaron {

namespace radmoor = utils::radmoor;
using radmoor::DType;
using radmoor::NdArray;
using utils::tiff::TiffError;
using utils::tiff::TiffFile;

namespace {

// Scratch room for one strip or tile beyond the page's own size (tiles may overhang the page).
constexpr std::int64_t MIN_SCRATCH_BYTES = 16 << 20;

// The most bytes each stored byte can decode to, from what each format can encode at best. A strip
// whose stored bytes cannot produce its decoded size is refused before anything is allocated, which
// also bounds the decoding time by the file's size.
// - PackBits: a run of 128 equal bytes is two stored bytes (a count byte of -127 and the value).
constexpr std::int64_t PACKBITS_EXPANSION = 64;
// - LZW (codes of 9 to 12 bits, libtiff's decoder): the entry at code c, made after a clear, spells
//   at most c - 256 bytes, so a 12-bit code gives at most 4095 - 256 = 3839 bytes, 3839 * 8 / 12 =
//   2559.3 per stored byte (narrower codes give less).
constexpr std::int64_t LZW_EXPANSION = 2560;
// - Deflate: a copy of at most 258 bytes takes a length code and a distance code of at least one
//   bit each: 258 bytes for 2 bits.
constexpr std::int64_t DEFLATE_EXPANSION = 1032;
// - Zstandard: a block decodes to at most 128 KiB, and the smallest block that does (a run-length
//   block) is 3 header bytes and 1 byte.
constexpr std::int64_t ZSTD_EXPANSION = 32768;
// - LZMA: a decision of the range coder with an 11-bit probability costs at least log2(2048 / 2017)
//   = 0.022 bits; the cheapest match, a repeat of the last distance with the longest length (273
//   bytes), takes 14 decisions: 273 / (14 * 0.022) * 8 = 7091 bytes per stored byte.
constexpr std::int64_t LZMA_EXPANSION = 7092;
// - Codecs whose format sets no useful bound (JPEG with arithmetic coding, WebP, JBIG, ...): a
//   ratio that no real page reaches.
constexpr std::int64_t OTHER_EXPANSION = 65536;
// - CCITT fax codes (G3, G4, modified Huffman) take at least one bit per row, however wide: 8 rows
//   per stored byte. Rows of one bilevel sample each; and since a row's width is free, the pixels
//   (a byte each once decoded) are held to the ratio of codecs without a bound too.
constexpr std::int64_t FAX_ROWS_PER_BYTE = 8;

// `a * b`, or INT64_MAX when that overflows.
std::int64_t saturated_product(std::int64_t a, std::int64_t b)
{
    std::int64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::int64_t>::max() : product;
}

// `a + b`, or INT64_MAX when that overflows.
std::int64_t saturated_sum(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

// `bytes` in whole units of `unit` bytes, rounded up, with the unit's name.
std::string in_units(std::int64_t bytes, std::int64_t unit, const char* name)
{
    return std::to_string(bytes / unit + (bytes % unit != 0)) + " " + name;
}

// Whether `stored` bytes of `compression` can decode to `decoded` bytes in `rows` rows of
// `row_pixels` pixels.
bool can_hold(std::uint16_t compression, std::int64_t stored, std::int64_t decoded, std::int64_t rows,
              std::int64_t row_pixels)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return stored >= decoded;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return rows <= saturated_product(stored, FAX_ROWS_PER_BYTE) &&
            decoded <= saturated_product(rows, (row_pixels + 7) / 8) &&
            saturated_product(rows, row_pixels) <= saturated_product(stored, OTHER_EXPANSION);
    case COMPRESSION_PACKBITS:
        return decoded <= saturated_product(stored, PACKBITS_EXPANSION);
    case COMPRESSION_LZW:
        return decoded <= saturated_product(stored, LZW_EXPANSION);
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return decoded <= saturated_product(stored, DEFLATE_EXPANSION);
    case COMPRESSION_ZSTD:
        return decoded <= saturated_product(stored, ZSTD_EXPANSION);
    case COMPRESSION_LZMA:
        return decoded <= saturated_product(stored, LZMA_EXPANSION);
    default:
        return decoded <= saturated_product(stored, OTHER_EXPANSION);
    }
}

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
    if (bytes > max_tiff_page_bytes())
        throw TiffError("TIFF page is too large");
    return bytes;
}

// Checks every strip or tile of the current page against the file's size, its codec's bound and
// the bytes earlier pages drew on, then the page's cost (`page_bytes`, or what its strips or tiles
// decode to when more) against the ledger's budget, then records the page on the ledger.
void check_stored_data(const TiffFile& file, const Tags& tags, TiffStripLedger& ledger, std::int64_t page,
                       std::int64_t page_bytes)
{
    if (ledger.pages.contains(page))
        return;
    TIFF* tif = file.handle();
    const auto file_size = static_cast<std::uint64_t>(file.size());
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t striles = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // Every strip or tile needs its own offset and byte count in the file.
    if (striles == 0 || striles > file_size)
        throw TiffError("TIFF page has an invalid strip or tile layout");
    const std::int64_t full = static_cast<std::int64_t>(tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    std::uint32_t rows_per_strip = 0, tile_rows = 0, tile_columns = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_rows);
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_columns);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    }
    const std::int64_t row_pixels = tiled ? tile_columns : tags.width;
    const std::int64_t height = tags.height;
    const std::int64_t strip_rows = std::clamp<std::int64_t>(rows_per_strip, 1, height);
    const std::int64_t strips_per_plane = (height + strip_rows - 1) / strip_rows;

    ByteRanges own;
    std::int64_t strile_bytes = 0, fresh_bytes = 0;
    for (std::uint32_t i = 0; i < striles; ++i) {
        std::int64_t rows = tile_rows, decoded = full;
        if (!tiled) {
            rows = std::min(strip_rows, height - static_cast<std::int64_t>(i % strips_per_plane) * strip_rows);
            decoded = static_cast<std::int64_t>(TIFFVStripSize64(tif, static_cast<std::uint32_t>(rows)));
        }
        int offset_error = 0, count_error = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &offset_error);
        std::uint64_t length = TIFFGetStrileByteCountWithErr(tif, i, &count_error);
        if (tags.compression == COMPRESSION_NONE)
            length = static_cast<std::uint64_t>(decoded); // libtiff reads the decoded size as it lies
        else if (length > (1u << 20) && full > 0 && (length - 4096) / 10 > static_cast<std::uint64_t>(full))
            length = static_cast<std::uint64_t>(full) * 10 + 4096; // libtiff reads no more of a strip
        if (offset_error || count_error || decoded <= 0 || offset > file_size || length > file_size - offset ||
            !can_hold(tags.compression, static_cast<std::int64_t>(length), decoded, rows, row_pixels))
            throw TiffError("TIFF page holds too little data for its size");
        std::uint64_t fresh = 0;
        for (const auto& [begin, end] : ledger.claimed.gaps(offset, offset + length))
            fresh += own.uncovered(begin, end);
        if (!can_hold(tags.compression, static_cast<std::int64_t>(fresh), decoded, rows, row_pixels))
            throw TiffError("TIFF page reuses data that another page or strip already decodes");
        own.add(offset, offset + length);
        strile_bytes = saturated_sum(strile_bytes, decoded);
        fresh_bytes = saturated_sum(fresh_bytes, static_cast<std::int64_t>(fresh));
    }
    // Within its codec's bound, a page may still claim far more than real data of its size holds
    // (blank fax rows, runs of zeros): a large page needs stored bytes in proportion, and all the
    // pages read together stay within what the file's size stands for. An uncompressed page always
    // meets both, its stored bytes being at least an eighth of its decoded ones.
    const TiffDecodeBudget& budget = ledger.budget;
    const std::int64_t cost = std::max(page_bytes, strile_bytes);
    if (cost > budget.page_bytes && cost > saturated_product(fresh_bytes, budget.page_ratio))
        throw TiffError("TIFF page is too large for its stored data: " + in_units(cost, 1 << 20, "MiB") + " from " +
                        in_units(fresh_bytes, 1 << 10, "KiB"));
    const std::int64_t total = saturated_sum(ledger.cost, cost);
    if (total > budget.file_bytes && total > saturated_product(static_cast<std::int64_t>(file_size), budget.file_ratio))
        throw TiffError("TIFF pages decode to more than the file holds: " + in_units(total, 1 << 20, "MiB") + " from " +
                        in_units(static_cast<std::int64_t>(file_size), 1 << 10, "KiB"));
    ledger.claimed.add(own);
    ledger.pages.insert(page);
    ledger.cost = total;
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
        if (_bits == 1 && step == 1) {
            // Bilevel rows, the common case: eight values a byte through a table.
            static const auto table = [] {
                std::array<std::array<std::uint8_t, 8>, 256> t{};
                for (int byte = 0; byte < 256; ++byte)
                    for (int i = 0; i < 8; ++i)
                        t[byte][i] = static_cast<std::uint8_t>((byte >> (7 - i)) & 1);
                return t;
            }();
            for (; k + 8 <= values; k += 8, out += 8)
                std::memcpy(out, table[src[k / 8]].data(), 8);
        }
        for (const std::uint8_t* byte = src + k / per_byte; k < values; ++byte) {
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

std::int64_t max_tiff_page_bytes()
{
    return utils::half_physical_memory();
}

void ByteRanges::add(std::uint64_t begin, std::uint64_t end)
{
    if (begin >= end)
        return;
    // Merge with every range that overlaps or touches [begin, end).
    auto it = _ranges.upper_bound(begin);
    if (it != _ranges.begin() && std::prev(it)->second >= begin)
        --it;
    while (it != _ranges.end() && it->first <= end) {
        begin = std::min(begin, it->first);
        end = std::max(end, it->second);
        it = _ranges.erase(it);
    }
    _ranges.emplace(begin, end);
}

void ByteRanges::add(const ByteRanges& other)
{
    for (const auto& [begin, end] : other._ranges)
        add(begin, end);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ByteRanges::gaps(std::uint64_t begin, std::uint64_t end) const
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> result;
    auto it = _ranges.upper_bound(begin);
    if (it != _ranges.begin() && std::prev(it)->second > begin)
        --it;
    for (; it != _ranges.end() && it->first < end && begin < end; ++it) {
        if (it->first > begin)
            result.emplace_back(begin, it->first);
        begin = std::max(begin, it->second);
    }
    if (begin < end)
        result.emplace_back(begin, end);
    return result;
}

std::uint64_t ByteRanges::uncovered(std::uint64_t begin, std::uint64_t end) const
{
    std::uint64_t total = 0;
    for (const auto& [from, to] : gaps(begin, end))
        total += to - from;
    return total;
}

TiffPageLayout describe_tiff_page(const TiffFile& file)
{
    return layout_of(read_tags(file.handle()));
}

NdArray decode_tiff_page(const TiffFile& file, TiffStripLedger& ledger, std::int64_t page)
{
    TIFF* tif = file.handle();
    const Tags tags = read_tags(tif);
    const TiffPageLayout layout = layout_of(tags);
    if (!layout.dtype)
        throw_unsupported(tags);
    const std::int64_t page_bytes = checked_page_bytes(layout);
    const bool tiled = TIFFIsTiled(tif) != 0;
    if (tags.photometric == PHOTOMETRIC_YCBCR && !needs_rgba_reader(tags))
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); // before the sizes: RGB is what it decodes to
    check_stored_data(file, tags, ledger, page, page_bytes);
    if (needs_rgba_reader(tags))
        return read_rgba(file, layout);

    const std::int64_t scratch_bytes = static_cast<std::int64_t>(tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    if (scratch_bytes <= 0 || scratch_bytes > std::max(page_bytes * 4, MIN_SCRATCH_BYTES))
        throw TiffError("TIFF page has an invalid strip or tile size");
    // A strip that does not go straight into the page passes through scratch room: the whole strip
    // when it is small, one row at a time when it is large (a bilevel strip can hold a whole page).
    const bool by_rows = !tiled && scratch_bytes > MIN_SCRATCH_BYTES;
    std::vector<std::uint8_t> scratch;
    if (tiled || tags.planar == PLANARCONFIG_SEPARATE || tags.bits < 8 || is_half_float(tags)) {
        scratch.resize(static_cast<std::size_t>(by_rows ? TIFFScanlineSize64(tif) : scratch_bytes));
        if (scratch.empty())
            throw TiffError("TIFF page has an invalid strip size");
    }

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
            if (by_rows) {
                if (static_cast<std::int64_t>(scratch.size()) < row_bytes)
                    throw TiffError("TIFF page has an invalid strip size");
                for (std::int64_t r = 0; r < rows; ++r) {
                    if (TIFFReadScanline(tif, scratch.data(), static_cast<std::uint32_t>(y + r),
                                         static_cast<std::uint16_t>(plane)) < 0)
                        fail(strip);
                    writer.put(scratch.data(), y + r, 0, width, separate ? plane : -1);
                }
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
