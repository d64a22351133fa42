#pragma once
// Decoding the current page of an open TIFF file into an array: strips or tiles, contiguous or
// separate sample planes (samples always last), 1/2/4-bit samples unpacked to uint8, 8 to 64-bit
// integers and 32/64-bit floats as they are stored, 16-bit floats widened to float32. Subsampled YCbCr, old-style JPEG and LogLuv
// pages go through libtiff's RGBA reader. Sizes from the tags, and what the stored bytes can decode
// to, are checked before anything is allocated.

#include <korvat/utils/radmoor/nd_array.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvat::utils::tiff {
class TiffFile;
} // namespace korvat::utils::tiff

namespace korvat::toolboxes::glimora::handlers::tessaron {

/// The largest decoded page accepted: half of the machine's physical memory (1 GiB when that cannot
/// be learnt). Pages are otherwise bounded by what their stored bytes can decode to.
std::int64_t max_tiff_page_bytes();

/// Disjoint ranges of byte offsets; ranges that touch are merged.
class ByteRanges {
public:
    /// Adds [begin, end).
    void add(std::uint64_t begin, std::uint64_t end);
    /// Adds every range of `other`.
    void add(const ByteRanges& other);
    /// The number of bytes of [begin, end) outside every range.
    std::uint64_t uncovered(std::uint64_t begin, std::uint64_t end) const;
    /// The parts of [begin, end) outside every range, in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps(std::uint64_t begin, std::uint64_t end) const;
    /// The number of separate ranges held.
    std::size_t size() const { return _ranges.size(); }

private:
    std::map<std::uint64_t, std::uint64_t> _ranges; ///< begin -> end
};

/// How much decoding a file's stored bytes plausibly stand for, beyond what each codec can reach at
/// best. Codecs such as CCITT fax spell a blank row in one bit however wide it is, so their own
/// bound lets a few kilobytes claim a gigabyte; real pages that large carry far more data. A page's
/// cost is its decoded array or, when larger, the samples its strips or tiles decode to.
struct TiffDecodeBudget {
    /// A page may cost this much (the slice bound of the NIfTI reader too) ...
    std::int64_t page_bytes = std::int64_t{512} << 20;
    /// ... or more when its own stored bytes, times this, cover its cost.
    std::int64_t page_ratio = 256;
    /// All the pages of a file decoded so far may cost this much together ...
    std::int64_t file_bytes = std::int64_t{1} << 30;
    /// ... or more when the file's size, times this (about the most Deflate can reach), covers it.
    std::int64_t file_ratio = 1024;
};

/// The stored bytes of one file that its decoded pages have drawn on. Each stored byte backs the
/// output of one strip or tile: a page is accepted when the bytes of each of its strips that no
/// earlier page (and no other strip of its own) has drawn on can, by its codec's bound, decode to
/// what the strip holds. Pages that share strips are thereby refused once those bytes are spent,
/// and the output of all pages together stays bounded by the file's distinct bytes. On top of
/// that, pages are held to `budget`, so that the range estimate of a load, which reads many
/// pages, stays bounded by the file's size. A page once accepted decodes again without a new check.
struct TiffStripLedger {
    ByteRanges claimed;
    std::set<std::int64_t> pages; ///< pages accepted
    std::int64_t cost = 0; ///< what the accepted pages cost together, each counted once
    TiffDecodeBudget budget;
};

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

/// The current page, page `page` of its file, decoded in full. Before anything is allocated, the
/// page's size is checked against max_tiff_page_bytes() and its strips and cost against `ledger`,
/// which is updated. Throws utils::tiff::TiffError: "TIFF page holds too little data for its size"
/// when a strip's stored bytes cannot decode to its size or lie outside the file, "TIFF page reuses
/// data that another page or strip already decodes" when they could but are already drawn on,
/// "TIFF page is too large for its stored data: ..." and "TIFF pages decode to more than the file
/// holds: ..." when the page goes beyond the ledger's budget.
utils::radmoor::NdArray decode_tiff_page(const utils::tiff::TiffFile& file, TiffStripLedger& ledger, std::int64_t page);

} // namespace korvat::toolboxes::glimora::handlers::tessaron
