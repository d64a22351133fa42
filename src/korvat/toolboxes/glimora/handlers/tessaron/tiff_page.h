#pragma once
// Decoding the current page of an open TIFF file into an array: strips or tiles, contiguous or
// separate sample planes (samples always last), 1/2/4-bit samples unpacked to uint8, 8 to 64-bit
// integers and 32/64-bit floats as they are stored, 16-bit floats widened to float32. Subsampled YCbCr, old-style JPEG and LogLuv
// pages go through libtiff's RGBA reader. Sizes from the tags are checked before anything is
// allocated.

#include <korvat/utils/radmoor/nd_array.h>

#include <cstdint>
#include <optional>
#include <string>

namespace korvat::utils::tiff {
class TiffFile;
} // namespace korvat::utils::tiff

namespace korvat::toolboxes::glimora::handlers::tessaron {

/// The largest decoded page accepted (1 GiB).
inline constexpr std::int64_t MAX_TIFF_PAGE_BYTES = std::int64_t{1} << 30;

/// What decoding the current page gives, worked out from its tags alone.
struct TiffPageLayout {
    /// The decoded element type; absent when the stored samples are of a type this reader does not decode.
    std::optional<utils::radmoor::DType> dtype = utils::radmoor::DType::UInt8;
    std::string stored_type; ///< when `dtype` is absent: the stored sample type in words
    utils::radmoor::Shape shape; ///< (rows, columns) or (rows, columns, samples)
};

/// The value of an IEEE 754 half-precision number (zeros, subnormals, infinities and NaNs included).
float float_from_half(std::uint16_t half);

/// The current page's layout; throws utils::tiff::TiffError for a page whose size tags are missing
/// or empty. A sample type this reader cannot decode gives a layout without `dtype`.
TiffPageLayout describe_tiff_page(const utils::tiff::TiffFile& file);

/// The current page decoded in full. `file_size` (bytes) bounds what the tags may claim. Throws
/// utils::tiff::TiffError.
utils::radmoor::NdArray decode_tiff_page(const utils::tiff::TiffFile& file, std::int64_t file_size);

} // namespace korvat::toolboxes::glimora::handlers::tessaron
