#pragma once
// The image preview's decoding steps, shared by the view and the handler and open to tests.

#include "raster_decoder.h"

#include <korvat/toolboxes/glimora/handlers/pallimo/pallimo.h>

#include <QImage>
#include <QSize>
#include <QString>

namespace korvat::toolboxes::glimora::handlers::pallimo {

/// What the raster path made of a file: no image when the decoder is missing or cannot read it.
struct RasterLoad {
    RasterImagePtr image;
    QString note;  ///< "" or "<mode> → 8-bit"
};

/// Decodes the file with the raster decoder; high bit-depth grey is stretched to "L", palette and
/// uncommon modes become "RGBA". Never fails for a file the decoder cannot open or decode (that
/// is logged at debug level); errors after a successful decode propagate.
RasterLoad _load_raster_image(const QString& file_path);
/// An image of `mode` from 8-bit samples, made by the raster decoder. Throws RasterError when
/// there is no decoder.
RasterImagePtr _raster_from_array(Gray8 arr, const QString& mode);
/// The image in Format_RGBA8888, owning its pixels. Throws RasterError when there is no decoder.
QImage _raster_image_to_qimage(const RasterImage& img);
/// True when the raster decoder is there and the file has more than one frame; false on any failure.
bool _is_multiframe_tiff(const QString& file_path) noexcept;
/// True when the file is over LARGE_IMAGE_BYTES, or its header gives a side of LARGE_IMAGE_DIM or
/// more; false on any failure.
bool _is_large_image(const QString& file_path) noexcept;

/// Whether a mode is stretched to 8-bit grey.
bool is_high_bit_depth(const QString& mode);
/// Samples stretched linearly so that the smallest is 0 and the largest 255, truncated toward zero;
/// all 0 for a constant image or when a sample is NaN. A stretched value that is not a finite number
/// in 0..255 (only infinities make one) becomes 0 for NaN and is clamped otherwise.
Gray8 stretch_to_8bit(const SampleView& samples);
/// The size shown for a decoded image: unchanged up to MAX_DIM a side, else scaled so that the
/// longest side is MAX_DIM, each side rounded half to even and at least 1.
QSize downsampled_size(int width, int height);
/// The first image of the file read by Qt, with Qt's allocation limit raised to what the file may
/// decode to (decode_budget); a null image when Qt cannot read it or the path is no regular file.
QImage read_with_qt(const QString& file_path);

} // namespace korvat::toolboxes::glimora::handlers::pallimo
