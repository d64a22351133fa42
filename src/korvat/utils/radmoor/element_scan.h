#pragma once
// A walk over a file's data elements before DCMTK parses them. DCMTK reads nested sequences recursively and
// trusts their depth, and a deflated dataset is inflated as it is read: the walk bounds both, and tells the
// reader where the pixel data lies, without keeping any value.

#include <korvat/utils/radmoor/radmoor.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace korvat::utils::radmoor::detail {

/// The deepest nesting of sequences handed to DCMTK. Each level costs its recursive reader about 1.4 KiB of
/// stack (a few thousand levels overflow a thread's 8 MiB); real files nest a few levels, structured reports a
/// few dozen.
inline constexpr int MAX_SEQUENCE_DEPTH = 128;

/// The most bytes the elements before the pixel data of a deflated dataset may inflate to: DCMTK holds them all
/// in memory, as it cannot leave a value of a compressed stream on disk.
inline constexpr std::uint64_t MAX_INFLATED_HEADER_BYTES = std::uint64_t{64} << 20;

/// How the dataset after the file meta information is encoded.
/// (Implicit big endian is none of the standard's syntaxes, but DCMTK detects it in a file that declares none.)
enum class Encoding { ExplicitLittle, ImplicitLittle, ExplicitBig, ImplicitBig, DeflatedExplicitLittle };

/// A top-level pixel element of group 7FE0: Float Pixel Data (0008), Double Float Pixel Data (0009) or Pixel
/// Data (0010).
struct PixelElement {
    std::uint16_t element = 0;
    /// Where its value starts in the dataset stream: a file offset, or an offset in the inflated stream.
    std::uint64_t value_offset = 0;
    /// Its length; no value for undefined length (encapsulated pixel data).
    std::optional<std::uint64_t> length;
};

/// What the walk learnt of a file.
struct ElementScan {
    /// "DICM" at offset 128.
    bool marker = false;
    /// A file meta information group (group 0002) before the dataset.
    bool meta = false;
    /// The meta group's TransferSyntaxUID, without padding.
    std::optional<std::string> transfer_syntax;
    Encoding encoding = Encoding::ExplicitLittle;
    /// The file offset where the dataset starts (where the deflate stream starts for a deflated dataset).
    std::uint64_t dataset_start = 0;
    std::uint64_t file_size = 0;
    /// The first top-level pixel element, when the walk reached one.
    std::optional<PixelElement> pixels;
    /// The deepest sequence nesting met.
    int depth = 0;
    /// Whether the walk followed every element up to where it ended; if not, the item tags after the point it
    /// could not follow bounded the depth the reader can reach there.
    bool followed = true;
    /// Bytes of the dataset stream walked (inflated bytes for a deflated dataset).
    std::uint64_t walked = 0;
};

/// What the reader learnt of a file's pixel element, kept with the dataset read from it.
struct StoredPixels {
    std::filesystem::path path;
    ElementScan scan;
};

/// How far the reader that follows will parse: up to the pixel data, or all of it.
enum class ScanExtent { Header, Whole };

/// Walks the file's elements as DCMTK's strict read parses them, each decision taken by DCMTK's own rules, with
/// sequences followed by an explicit stack and values skipped (the few its decisions depend on, such as private
/// creators, are read, 4 KiB at most). A file that has neither the "DICM" marker nor a meta group is not walked
/// (the strict read refuses it). Where the walk cannot follow the dataset, the item tags left in the stream bound
/// how deep the reader can still go. A deflated dataset is walked up to its pixel data only: its pixels are
/// inflated by decode_pixel_array, never by DCMTK. Throws DicomError when the file cannot be opened (with the
/// system's reason), when sequences nest deeper than MAX_SEQUENCE_DEPTH, when the meta information cannot be
/// followed, or when a deflated header inflates beyond MAX_INFLATED_HEADER_BYTES. Work and memory are bounded by
/// the bytes walked.
ElementScan scan_elements(const std::filesystem::path& path, ScanExtent extent);

/// The inflated stream of a deflated dataset, read forward only.
class InflatedFile {
public:
    /// Opens `path`, whose raw deflate stream starts at file offset `stream_start`; throws DicomError.
    InflatedFile(const std::filesystem::path& path, std::uint64_t stream_start);
    ~InflatedFile();
    InflatedFile(const InflatedFile&) = delete;
    InflatedFile& operator=(const InflatedFile&) = delete;

    /// Reads `size` inflated bytes from `offset` on, which is at or after the end of the last read; throws
    /// DicomError when the stream ends first or `offset` lies behind.
    void read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size);

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace korvat::utils::radmoor::detail
