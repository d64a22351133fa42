#pragma once
// Writes small TIFF files with libtiff for the tests of the readers, the fuzz seeds and the benchmarks.

#include <korvat/utils/radmoor/nd_array.h>

#include <QFile>
#include <QString>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvat::test {

/// One page: `pixels` is (rows, columns) or (rows, columns, samples), any strides.
struct TiffPage {
    TiffPage(utils::radmoor::NdArray pixels_, std::uint16_t compression_ = COMPRESSION_NONE,
             std::uint16_t photometric_ = 0, bool separate_ = false, std::uint32_t tile_ = 0,
             std::uint32_t rows_per_strip_ = 4)
        : pixels(std::move(pixels_))
        , compression(compression_)
        , photometric(photometric_)
        , separate(separate_)
        , tile(tile_)
        , rows_per_strip(rows_per_strip_)
    {
    }
    utils::radmoor::NdArray pixels;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t photometric = 0; ///< 0: grey for one sample, RGB for three
    bool separate = false; ///< one plane per sample
    std::uint32_t tile = 0; ///< tile side (a multiple of 16); 0 for strips
    std::uint32_t rows_per_strip = 4;
    std::string description;
    int bits = 0; ///< 0: the element size; 1 for bilevel pixels holding 0 and 1
    std::uint16_t format = 0; ///< SampleFormat; 0: from the element type (a uint16 array of half-float bits: IEEEFP)
};

inline std::uint16_t sample_format(utils::radmoor::DType dtype)
{
    using utils::radmoor::DType;
    switch (dtype) {
    case DType::Float32:
    case DType::Float64:
        return SAMPLEFORMAT_IEEEFP;
    case DType::Int8:
    case DType::Int16:
    case DType::Int32:
    case DType::Int64:
        return SAMPLEFORMAT_INT;
    default:
        return SAMPLEFORMAT_UINT;
    }
}

// The bytes of sample plane `plane` (or of all samples interleaved when plane < 0), rows
// [row0, row0 + rows) and columns [col0, col0 + cols), padded with zeros to `padded_cols` columns.
inline std::vector<std::uint8_t> page_bytes(const utils::radmoor::NdArray& pixels, int plane, std::int64_t row0,
                                            std::int64_t rows, std::int64_t col0, std::int64_t padded_cols,
                                            std::int64_t padded_rows, int bits)
{
    const utils::radmoor::NdArray a = pixels.contiguous();
    const std::int64_t height = a.shape(0), width = a.shape(1), samples = a.ndim() == 3 ? a.shape(2) : 1;
    const std::int64_t item = static_cast<std::int64_t>(a.itemsize());
    const std::int64_t per_pixel = plane < 0 ? samples : 1;
    std::vector<std::uint8_t> out;
    if (bits == 1) {
        const std::int64_t row_bytes = (padded_cols * per_pixel + 7) / 8;
        out.assign(static_cast<std::size_t>(row_bytes * padded_rows), 0);
        for (std::int64_t r = 0; r < rows && row0 + r < height; ++r)
            for (std::int64_t c = 0; c < padded_cols && col0 + c < width; ++c)
                if (a.value(row0 + r, col0 + c) != 0)
                    out[r * row_bytes + c / 8] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
        return out;
    }
    out.assign(static_cast<std::size_t>(padded_rows * padded_cols * per_pixel * item), 0);
    const auto* src = reinterpret_cast<const std::uint8_t*>(a.bytes());
    for (std::int64_t r = 0; r < rows && row0 + r < height; ++r) {
        for (std::int64_t c = 0; c < padded_cols && col0 + c < width; ++c) {
            for (std::int64_t s = 0; s < per_pixel; ++s) {
                const std::int64_t sample = plane < 0 ? s : plane;
                const std::int64_t from = (((row0 + r) * width + col0 + c) * samples + sample) * item;
                const std::int64_t to = ((r * padded_cols + c) * per_pixel + s) * item;
                std::copy(src + from, src + from + item, out.begin() + to);
            }
        }
    }
    return out;
}

/// Writes `pages` to `path`; throws std::runtime_error when libtiff refuses.
inline void write_tiff(const QString& path, const std::vector<TiffPage>& pages)
{
    TIFF* out = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!out)
        throw std::runtime_error("cannot create TIFF");
    for (const TiffPage& page : pages) {
        const utils::radmoor::NdArray& a = page.pixels;
        const auto height = static_cast<std::uint32_t>(a.shape(0));
        const auto width = static_cast<std::uint32_t>(a.shape(1));
        const auto samples = static_cast<std::uint16_t>(a.ndim() == 3 ? a.shape(2) : 1);
        const int bits = page.bits ? page.bits : static_cast<int>(a.itemsize() * 8);
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, page.format ? page.format : sample_format(a.dtype()));
        TIFFSetField(out, TIFFTAG_COMPRESSION, page.compression);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC,
                     page.photometric   ? page.photometric
                         : samples >= 3 ? PHOTOMETRIC_RGB
                                        : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, page.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        if (page.compression == COMPRESSION_JPEG && page.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); // libtiff converts our RGB
        if (!page.description.empty())
            TIFFSetField(out, TIFFTAG_IMAGEDESCRIPTION, page.description.c_str());
        const int planes = page.separate ? samples : 1;
        if (page.tile) {
            TIFFSetField(out, TIFFTAG_TILEWIDTH, page.tile);
            TIFFSetField(out, TIFFTAG_TILELENGTH, page.tile);
            for (int plane = 0; plane < planes; ++plane)
                for (std::uint32_t y = 0; y < height; y += page.tile)
                    for (std::uint32_t x = 0; x < width; x += page.tile) {
                        auto bytes =
                            page_bytes(a, page.separate ? plane : -1, y, page.tile, x, page.tile, page.tile, bits);
                        const std::uint32_t tile = TIFFComputeTile(out, x, y, 0, static_cast<std::uint16_t>(plane));
                        if (TIFFWriteEncodedTile(out, tile, bytes.data(), static_cast<tmsize_t>(bytes.size())) < 0)
                            throw std::runtime_error("cannot write tile");
                    }
        } else {
            TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, page.rows_per_strip);
            for (int plane = 0; plane < planes; ++plane)
                for (std::uint32_t y = 0; y < height; y += page.rows_per_strip) {
                    const std::uint32_t rows = std::min(page.rows_per_strip, height - y);
                    auto bytes = page_bytes(a, page.separate ? plane : -1, y, rows, 0, width, rows, bits);
                    const std::uint32_t strip = TIFFComputeStrip(out, y, static_cast<std::uint16_t>(plane));
                    if (TIFFWriteEncodedStrip(out, strip, bytes.data(), static_cast<tmsize_t>(bytes.size())) < 0)
                        throw std::runtime_error("cannot write strip");
                }
        }
        if (!TIFFWriteDirectory(out))
            throw std::runtime_error("cannot write directory");
    }
    TIFFClose(out);
}

/// Writes a TIFF of `pages` 4×3 8-bit grey pages (every sample 7, one strip each); returns `path`.
inline QString write_tiff_pages(const QString& path, int pages)
{
    const std::vector<TiffPage> list(
        static_cast<std::size_t>(pages),
        TiffPage(utils::radmoor::NdArray::from_values<std::uint8_t>({3, 4}, std::vector<std::uint8_t>(12, 7)),
                 COMPRESSION_NONE, 0, false, 0, 3));
    write_tiff(path, list);
    return path;
}

/// The offset and byte count of strip or tile `strile` of page `page` of a TIFF file, as libtiff reads them.
inline std::pair<std::uint64_t, std::uint64_t> tiff_strile(const QString& path, int page, std::uint32_t strile = 0)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rm");
    if (!tif || !TIFFSetDirectory(tif, static_cast<tdir_t>(page)))
        throw std::runtime_error("cannot read the TIFF page");
    const std::pair<std::uint64_t, std::uint64_t> strip{TIFFGetStrileOffset(tif, strile),
                                                        TIFFGetStrileByteCount(tif, strile)};
    TIFFClose(tif);
    return strip;
}

/// Points the one strip of page `page` of a classic little-endian TIFF file (as write_tiff writes
/// it) at `offset` with `count` bytes, in place: for files whose pages share or misplace stored data.
inline void repoint_strip(const QString& path, int page, std::uint32_t offset, std::uint32_t count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open the TIFF file");
    QByteArray bytes = file.readAll();
    const auto u16 = [&](qsizetype at) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at]) |
                                          static_cast<std::uint8_t>(bytes[at + 1]) << 8);
    };
    const auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    const auto put = [&](qsizetype at, std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    if (bytes.size() < 8 || bytes[0] != 'I' || u16(2) != 42)
        throw std::runtime_error("not a classic little-endian TIFF file");
    std::uint32_t directory = u32(4);
    for (int i = 0; i < page; ++i)
        directory = u32(directory + 2 + 12 * u16(directory));
    const std::uint32_t entries = u16(directory);
    for (std::uint32_t e = 0; e < entries; ++e) {
        const qsizetype entry = directory + 2 + 12 * e;
        const std::uint32_t tag = u16(entry), type = u16(entry + 2);
        if ((tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS) && u32(entry + 4) == 1)
            put(entry + 8, tag == TIFFTAG_STRIPOFFSETS ? offset : count, type == TIFF_SHORT ? 2 : 4);
    }
    file.seek(0);
    file.write(bytes);
}

/// An array of `shape` whose element k (row-major) is (k * 7 + seed) in the range of `T`.
template <class T>
utils::radmoor::NdArray pattern(utils::radmoor::Shape shape, int seed = 0)
{
    std::int64_t count = 1;
    for (const std::int64_t length : shape)
        count *= length;
    std::vector<T> values(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k)
        values[k] = static_cast<T>((k * 7 + seed) % 251 - (std::is_signed_v<T> ? 100 : 0));
    return utils::radmoor::NdArray::from_values<T>(std::move(shape), values);
}

} // namespace korvat::test
