#pragma once
// What the library's files share of DCMTK: decoder registration, the data dictionary, keyword lookup and the
// dataset behind a Dataset. Private to the library (it includes DCMTK's headers).

#include <korvat/utils/radmoor/radmoor.h>

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/ofstd/ofcond.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvat::utils::radmoor::detail {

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
