#pragma once
// The raster decoder on libvips: strict, uncached, limited to the formats the image preview takes.

#include "raster_decoder.h"

#include <vips/vips8>

namespace korvat::toolboxes::glimora::handlers::pallimo {

/// The pixel mode of an image with these bands, sample format and interpretation.
QString vips_mode_name(int bands, VipsBandFormat format, VipsInterpretation interpretation);

/// libvips behind RasterDecoder. Made once per process: libvips is initialised then, with its
/// operation cache off (a replaced file must never show old pixels), only the loaders for PNG,
/// JPEG, TIFF, GIF, WebP and PPM/PGM/PBM allowed (a damaged or renamed file never reaches a
/// catch-all loader), and its log domain routed to this module's debug log.
class VipsDecoder final : public RasterDecoder {
public:
    RasterHeader open(const QString& path) override;
    RasterImagePtr decode(const QString& path) override;
    void scan(const RasterImage& image, const SampleSink& sink) override;
    RasterImagePtr map_to_8bit(const RasterImage& image, SampleMapper mapper) override;
    /// Makes "L" and "RGBA" images only (four values a pixel for "RGBA").
    RasterImagePtr from_array(const std::uint8_t* values, int width, int height, const QString& mode) override;
    RasterImagePtr to_rgba(const RasterImage& image) override;
    RasterImagePtr resize(const RasterImage& image, int width, int height, Precision precision) override;
    RasterImagePtr evaluate(const RasterImage& image) override;
    RasterImagePtr read_whole(const RasterImage& image) override;
    QByteArray rgba_bytes(const RasterImage& rgba) override;
    RasterImagePtr from_memory(const std::uint8_t* values, int width, int height, const QString& mode,
                               std::shared_ptr<const void> owner) override;
    RasterImagePtr from_source(int width, int height, const QString& mode, PixelSource source) override;
    /// Computed on at most MAX_WRITE_WORKERS threads, fewer when the image asks for fewer (a reduction
    /// in floating point asks for as many as keep their windows within a budget; see vips_decoder.cpp).
    void evaluate_into(const RasterImage& image, std::uint8_t* out, std::size_t row_bytes) override;
    QImage read_picture(const RasterImage& image, Reading reading) override;

    /// What reading wide tiled TIFFs in blocks has cost so far, in every image of the process: a
    /// TIFF of many tiles across is read in blocks, each through a load of the file of its own.
    struct BlockReads {
        std::int64_t loads = 0; ///< one a block
        std::int64_t pixels = 0; ///< in the blocks
        int widest = 0; ///< columns of the widest block
        int tallest = 0; ///< rows of the tallest block
    };
    static BlockReads block_reads();

    /// What holding reductions' horizontal passes in memory has cost so far, in every image of the
    /// process: a picture no bigger than the rows one worker of libvips would hold for the vertical
    /// pass is reduced across first, into memory, in blocks of columns.
    struct HeldPasses {
        std::int64_t passes = 0;
        std::int64_t blocks = 0;
        std::int64_t largest_block_bytes = 0; ///< of samples the largest block reads, its window included
    };
    static HeldPasses held_passes();
};

/// The process's libvips decoder; nullptr when libvips cannot be initialised.
VipsDecoder* vips_decoder();

} // namespace korvat::toolboxes::glimora::handlers::pallimo
