#pragma once
// Decoding the current page of an open TIFF file into an array: strips or tiles, contiguous or
// separate sample planes (samples always last), 1/2/4-bit samples unpacked to uint8, 8 to 64-bit
// integers and 32/64-bit floats as they are stored. Subsampled YCbCr, old-style JPEG and LogLuv
// pages go through libtiff's RGBA reader. Sizes from the tags are checked before anything is
// allocated.

#include <korvat/utils/radmoor/nd_array.h>

#include <cstdint>

namespace korvat::utils::tiff {
class TiffFile;
} // namespace korvat::utils::tiff

namespace korvat::toolboxes::glimora::handlers::tessaron {

/// The largest decoded page accepted (1 GiB).
inline constexpr std::int64_t MAX_TIFF_PAGE_BYTES = std::int64_t{1} << 30;

/// What decoding the current page gives, worked out from its tags alone.
struct TiffPageLayout {
    utils::radmoor::DType dtype = utils::radmoor::DType::UInt8;
    utils::radmoor::Shape shape; ///< (rows, columns) or (rows, columns, samples)
};

/// The current page's layout; throws utils::tiff::TiffError for a page this reader cannot decode.
TiffPageLayout describe_tiff_page(const utils::tiff::TiffFile& file);

/// The current page decoded in full. `file_size` (bytes) bounds what the tags may claim. Throws
/// utils::tiff::TiffError.
utils::radmoor::NdArray decode_tiff_page(const utils::tiff::TiffFile& file, std::int64_t file_size);

} // namespace korvat::toolboxes::glimora::handlers::tessaron
