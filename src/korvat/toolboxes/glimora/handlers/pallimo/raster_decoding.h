#pragma once
// The image preview's decoding steps, shared by the view and the handler and open to tests.

#include "raster_decoder.h"

#include <korvat/toolboxes/glimora/handlers/pallimo/pallimo.h>

#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

namespace korvat::toolboxes::glimora::handlers::pallimo {

/// What the raster path made of a file: no image when the decoder is missing or cannot read it.
struct RasterLoad {
    /// Null when there is none; else at most MAX_DIM a side, as RasterDecoder::read_picture makes it.
    QImage picture;
    QString note; ///< "" or "<mode> → 8-bit"
    QSize original; ///< the size decoding found, before any downsampling
    /// No image because the decoder refused the file for what decoding it would cost: no other
    /// reader may take it.
    bool refused = false;
};

/// A two-dimensional array of 8-bit values: `height` rows of `width` values, row after row.
struct UInt8Array2D {
    std::vector<std::uint8_t> values;
    int width = 0;
    int height = 0;
};

/// Decodes the file with the raster decoder: high bit-depth grey stretched to "L", palette and
/// uncommon modes converted to "RGBA", and a picture over MAX_DIM a side reduced to
/// downsampled_size() by a Lanczos filter.
///
/// A picture kept at its size is read from the file on the calling thread straight into the picture
/// (high bit-depth grey is read whole first, for its extremes). A downsampled one is read only while
/// it is reduced, in one pass over the file (two for a stretch, whose extremes come first), so the
/// full-size picture is not held in memory (unless it is smaller than what the reduction would hold:
/// see RasterDecoder::resize). A failure of any read counts as a failed decode.
///
/// Never fails for a file that the decoder cannot open or decode (logged at debug level); errors
/// after a successful decode, exhausted memory included, propagate.
RasterLoad _load_raster_image(const QString& file_path);
/// An image of `mode` built from `arr` by the raster decoder. Errors propagate, also when there is
/// no raster decoder.
RasterImagePtr _raster_from_array(const UInt8Array2D& arr, const QString& mode);
/// The image in Format_RGBA8888, owning its pixels. Throws RasterError when there is no decoder.
QImage _raster_image_to_qimage(const RasterImage& img);
/// True when the raster decoder is there and the file has more than one frame; false on any failure.
///
/// The volume preview's test of the same name counts pages with the same helper
/// (utils::tiff::is_multipage_tiff), so with the raster decoder present the two previews split TIFF
/// files by the same count. This one also asks for the raster decoder: without it the image preview
/// reads every file through Qt's reader, and it keeps every TIFF it is offered.
bool _is_multiframe_tiff(const QString& file_path) noexcept;
/// True when the file is over LARGE_IMAGE_BYTES, or its header gives a side of LARGE_IMAGE_DIM or
/// more; false on any failure.
bool _is_large_image(const QString& file_path) noexcept;

/// Whether a mode is stretched to 8-bit grey.
bool is_high_bit_depth(const QString& mode);
/// The extremes of samples as float32 values, and whether one was NaN.
struct SampleRange {
    double low = 0;
    double high = 0;
    bool seen = false; ///< at least one sample
    bool nan = false;
};
/// Widens `range` by the samples of `rows`.
void widen(SampleRange& range, const SampleView& rows);
/// Maps samples to bytes so that range.low gives 0 and range.high 255, each step in single precision
/// and truncated toward zero; all 0 for a constant image or when a sample was NaN. A stretched value
/// that is not a finite number in 0..255 (only infinities make one) gives 0 for NaN and is clamped
/// otherwise. The result holds only copies, so decoder threads may call it at once.
SampleMapper stretcher(const SampleRange& range);
/// `samples` stretched with their own extremes (widen, then stretcher).
std::vector<std::uint8_t> stretch_to_8bit(const SampleView& samples);
/// The size shown for a decoded image: unchanged up to MAX_DIM a side, else scaled so that the
/// longest side is MAX_DIM, each side rounded half to even and at least 1.
QSize downsampled_size(int width, int height);
/// Qt's allocation limit for one read, whatever the file: a 12000 × 12000 picture fits, and the
/// read stays far below the machine's memory.
inline constexpr int QT_READ_LIMIT_MB = 1024;
/// Most scans a JPEG may have for Qt's reader: each scan is a pass over the whole picture, and
/// cameras and encoders write a dozen at most.
inline constexpr int MAX_JPEG_SCANS = 100;

/// The scans of a JPEG, counted from its markers (its entropy-coded data skipped); stops counting
/// once `limit` is passed. Reads the device to its end at most.
int count_jpeg_scans(QIODevice& device, int limit);

/// What Qt's reader made of a file.
struct QtRead {
    QImage image; ///< null when Qt cannot read the file or it was refused
    QSize original; ///< the picture's size in the file, before any reduction
};
/// The first image of the file read by Qt, by the reader its signature names (never by sniffing),
/// with Qt's allocation limit raised to QT_READ_LIMIT_MB. A format that scales while it reads (SVG,
/// JPEG) is read at downsampled_size(); any other picture over MAX_DIM a side is reduced after the
/// read by reduce_picture(). A JPEG of over MAX_JPEG_SCANS scans is refused.
QtRead read_with_qt(const QString& file_path);
/// `picture` reduced to `size` by the raster decoder's Lanczos filter in floating point, in
/// Format_RGBA8888 when it has translucent pixels, else in Format_RGBX8888 (by Qt's smooth scaling
/// when there is no raster decoder). The decoder reads the picture where it lies: one of eight bits a
/// channel converted in place to three bytes a pixel when opaque (four with alpha), any other
/// converted an area at a time as the decoder reads it (each pixel about once). The reduced pixels
/// are written straight into the result.
QImage reduce_picture(QImage picture, QSize size);
/// The pixels Qt has converted so far for pictures reduce_picture() hands over as they are read: a
/// measure of its work, for tests and benchmarks.
std::int64_t qt_converted_pixels();

} // namespace korvat::toolboxes::glimora::handlers::pallimo
