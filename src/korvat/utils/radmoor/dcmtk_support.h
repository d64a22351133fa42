#pragma once
// What the library's files share of DCMTK: decoder registration, the data dictionary, keyword lookup and the
// dataset behind a Dataset. Private to the library (it includes DCMTK's headers).

#include <korvat/utils/radmoor/element_scan.h>
#include <korvat/utils/radmoor/radmoor.h>

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/ofstd/ofcond.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvat::utils::radmoor::detail {

/// The stack kept free below DCMTK's parse (a quarter of a smaller stack): its reader stops there, before a
/// recursion it was not meant to take can overflow the stack.
inline constexpr std::size_t STACK_RESERVE = std::size_t{256} << 10;

/// What DCMTK built of a file, and how its parse ended.
struct Parsed {
    std::unique_ptr<DcmFileFormat> file;
    OFCondition status;
    /// The parse was cut short before it could use up the thread's stack (the file is then refused).
    bool stack_exhausted = false;
};

/// The deepest nesting of sequences in what DCMTK built (meta information and dataset), counted without
/// recursion.
int nesting_of(DcmFileFormat& file);

/// Parses the file with DCMTK as the strict reads do, once `scan` (the walk of the same extent) has accepted it:
/// up to the pixel data for a header, up to any pixel element of a deflated dataset. The partial dataset is
/// kept when the parse fails.
Parsed parse_file(const std::filesystem::path& path, const ElementScan& scan, ScanExtent extent);

/// Sets the reader up, once per process: registers its JPEG, JPEG-LS and RLE decoders (never unregistered, since
/// the first registration wins and other parts of the application may use them too) and sends its log lines to
/// the category "korvat.utils.radmoor.dcmtk" instead of the terminal (off up to warnings unless enabled; the
/// category's state when this first runs decides what DCMTK writes at all).
void set_up_reader();

/// Throws DicomError when DCMTK's data dictionary is not loaded (no keyword, no VR of an implicit file).
void require_dictionary();

/// The tag of a DICOM keyword ("Rows"); throws DicomError for an unknown keyword or without a dictionary.
DcmTagKey tag_of(std::string_view keyword);

/// A condition's text, or "unknown error" when it has none.
std::string condition_text(const OFCondition& condition);

/// The dataset of `ds`; throws DicomError when the file holds none.
DcmDataset& dataset_of(const Dataset& ds);

/// The value at `position` as a whole number: binary integer VRs as stored, IS and any text that reads fully as
/// one; no value otherwise.
std::optional<std::int64_t> integer_at(DcmElement& element, unsigned long position);

} // namespace korvat::utils::radmoor::detail
