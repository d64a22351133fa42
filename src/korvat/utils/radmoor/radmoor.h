#pragma once

// Pixel data of DICOM files, read more robustly than the DICOM reader's own decoding alone.
//
// The DICOM reader (DCMTK) decodes native, deflated, big-endian, JPEG, JPEG-LS and RLE pixel data. It has no
// JPEG 2000 decoder, so when its decoding fails and the transfer syntax is JPEG 2000, the codestreams are taken
// out of the encapsulated pixel data, one per frame, and decoded with OpenJPEG.
//
// No rescale slope or intercept, lookup table or window is ever applied: arrays hold the stored values.
// The functions keep no state between calls (the reader's codecs are registered once per process and never
// unregistered, since other parts of the application may use DCMTK too).

#include <korvat/utils/radmoor/nd_array.h>

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class DcmElement;
class DcmFileFormat;
class DcmSpecificCharacterSet;

namespace korvat::utils::radmoor {

namespace detail {
struct StoredPixels;
} // namespace detail

using Bytes = std::vector<std::uint8_t>;
/// One JPEG 2000 codestream (or JP2 container) per frame, in stored order.
using FrameList = std::vector<Bytes>;
/// (rows, columns); (0, 0) when the header gives no usable size.
using RowsCols = std::pair<std::int64_t, std::int64_t>;

/// The two transfer syntaxes that start the JPEG 2000 fallback, and only these.
inline constexpr std::array<std::string_view, 2> JPEG2000_SYNTAXES = {"1.2.840.10008.1.2.4.90",
                                                                      "1.2.840.10008.1.2.4.91"};

/// The most bytes a decoded pixel array may take: half of the machine's physical memory (1 GiB when that cannot
/// be learnt). Larger headers are refused before anything is allocated. Native data is otherwise bounded by the
/// bytes the file holds; compressed data also by what its stored bytes can honestly decode to.
std::int64_t max_pixel_bytes();

/// A file that cannot be read as DICOM, or pixel data the DICOM reader cannot decode.
class DicomError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A JPEG 2000 codestream that cannot be decoded (or no JPEG 2000 decoder).
class J2kError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An invalid value that carries the failure it came from ("Cannot decode slice 3: ...").
class ValueError : public std::invalid_argument {
public:
    ValueError(const std::string& message, std::exception_ptr cause)
        : std::invalid_argument(message)
        , _cause(std::move(cause))
    {
    }
    std::exception_ptr cause() const { return _cause; }

private:
    std::exception_ptr _cause;
};

/// One header element's values, by the kind of its value representation:
/// - text VRs (PN, LO, CS, DA, UI, ...): one UTF-8 string per value (converted from the file's character set);
/// - DS, FL, FD: reals; IS, US, SS, UL, SL: integers;
/// - binary VRs (OB, OW, UN, ...), and text whose character set cannot be converted: the raw bytes.
using ElementValue = std::variant<std::vector<std::string>, std::vector<double>, std::vector<std::int64_t>, Bytes>;

/// A parsed DICOM file: the file meta information and the dataset. Pixel data stays on disk until decoded.
/// Elements are named by their DICOM keyword ("Rows", "SeriesInstanceUID", "ImagePositionPatient").
/// Functions of this module read a Dataset and never change it. Not for use from two threads at once.
class Dataset {
public:
    /// Takes ownership of a file the caller built or read (tests build datasets in memory). `stored` is what the
    /// reader learnt of the file's pixel element (where it lies, how the dataset is encoded).
    explicit Dataset(std::unique_ptr<DcmFileFormat> file, std::shared_ptr<const detail::StoredPixels> stored = {});
    ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    /// Whether the dataset holds the element (with or without a value). Throws DicomError for an unknown keyword.
    bool has(std::string_view keyword) const;
    /// The element's whole value as text (several values joined by "\"); no value when the element is absent.
    std::optional<std::string> string(std::string_view keyword) const;
    /// The value at `position` as a number; throws DicomError when the element is absent, has fewer values or
    /// the value is not a number.
    double real(std::string_view keyword, unsigned long position = 0) const;
    std::int64_t integer(std::string_view keyword, unsigned long position = 0) const;
    /// The element's values for display; no value when it is absent, empty or cannot be read.
    std::optional<ElementValue> value(std::string_view keyword) const;

    /// The file meta information's TransferSyntaxUID; no value without meta information or that element.
    std::optional<std::string> transfer_syntax_uid() const;
    /// Whether the dataset was encoded little endian.
    bool is_little_endian() const;
    /// Whether the dataset holds a PixelData element (also when a deflated one was left in the file).
    bool has_pixel_data() const;

    /// The underlying DCMTK file, for callers that need more than this class offers. The pixel element of a
    /// deflated dataset is not in it: decode_pixel_array inflates it straight from the file.
    DcmFileFormat& file_format() const { return *_file; }
    /// What the reader learnt of the pixel element; none for a dataset built in memory.
    const detail::StoredPixels* stored_pixels() const { return _stored.get(); }

private:
    ElementValue text_value(DcmElement& element) const;

    std::unique_ptr<DcmFileFormat> _file;
    std::shared_ptr<const detail::StoredPixels> _stored;
    /// Text values are converted to UTF-8 on reading; the dataset itself is never changed.
    enum class Charset { Unknown, Utf8, Convert, Failed };
    mutable Charset _charset = Charset::Unknown;
    mutable std::unique_ptr<DcmSpecificCharacterSet> _converter;
};

/// Strict reads: the file must start with the DICOM file meta information (a preamble is optional), or hold the
/// "DICM" marker after its preamble (the transfer syntax is then taken from the dataset's own encoding); anything
/// else, including bytes that merely parse as a dataset, fails with DicomError. Sequences nested deeper than the
/// reader can safely follow, and deflated headers that inflate beyond their bound, fail too, before the DICOM
/// reader parses anything. Pixel data is left on disk.
std::shared_ptr<Dataset> read_dataset(const std::filesystem::path& path);
/// Reads up to (not including) the pixel data.
std::shared_ptr<Dataset> read_header(const std::filesystem::path& path);

/// Every frame decoded into one array: (rows, columns[, samples]) for a single frame, (frames, rows,
/// columns[, samples]) for NumberOfFrames > 1. The DICOM reader decodes Pixel Data of 8, 16 and 32 bits;
/// 1-bit data is unpacked to uint8 0/1, 64-bit data read as (u)int64, Float Pixel Data and Double Float Pixel
/// Data as float32 and float64, and deflated pixel data inflated straight into the array. Header sizes are
/// checked against the stored data, what compressed data can honestly hold and max_pixel_bytes() first.
/// Throws DicomError.
NdArray decode_pixel_array(const Dataset& ds);

/// The registered (PS3.6) name of a transfer syntax; the DICOM reader's name or the UID itself when unknown.
std::string transfer_syntax_name(std::string_view uid);

/// Whether the transfer syntax is one of JPEG2000_SYNTAXES; false on any failure.
bool is_jpeg2000(const Dataset& ds);
/// Rows and Columns (absent, empty or zero count as 0); (0, 0) when either cannot be read as a number.
RowsCols rows_cols(const Dataset& ds);
/// The JPEG 2000 frames of the encapsulated pixel data; no value without pixel data, on any failure (logged at
/// debug level), for an empty list, or when no JPEG 2000 decoder is available.
std::optional<FrameList> extract_j2k_frames(const Dataset& ds);
/// Decodes one raw codestream or JP2 container: (rows, columns) or (rows, columns, components). When the result's
/// first two dimensions are `expected` transposed (and not `expected` itself), they are swapped back.
/// Throws J2kError.
NdArray decode_j2k_frame(std::span<const std::uint8_t> frame, std::optional<RowsCols> expected = std::nullopt);

/// Result of read_dicom_pixels: pixels and dataset on success; dataset and error when the file was read but its
/// pixels were not decoded; only the error when the file cannot be read.
struct DicomPixels {
    std::optional<NdArray> pixels;
    std::shared_ptr<Dataset> dataset;
    std::optional<std::string> error;
};

/// Reads a file and decodes its pixels, with the JPEG 2000 fallback. Throws NdArrayError only when fallback
/// frames have different shapes and cannot be stacked.
DicomPixels read_dicom_pixels(const std::filesystem::path& path);

/// Reads and decodes one series member (all of its frames; the first frame only for JPEG 2000). A read or
/// decode failure raises ValueError "Cannot decode slice <index + 1>: <failure>" with the failure as its cause;
/// a JPEG 2000 decoder failure propagates as J2kError.
NdArray read_series_slice(const std::filesystem::path& path, std::int64_t index);

} // namespace korvat::utils::radmoor
