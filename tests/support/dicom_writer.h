#pragma once
// Writes small DICOM and JPEG 2000 files for tests, built with the same libraries the product reads with
// (DCMTK and OpenJPEG).

#include <korvat/utils/radmoor/radmoor.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvat::test {

using korvat::utils::radmoor::Bytes;
using korvat::utils::radmoor::NdArray;

// The header and native pixels of one file. `pixels` holds every frame, row-major, samples interleaved (or by
// plane when `planar` is 1), in the array's dtype; its dtype and shape decide BitsAllocated and the size
// elements unless those are overridden through `elements`.
struct DicomFixture {
    std::optional<NdArray> pixels;
    int frames = 1; // NumberOfFrames is written when > 1
    int planar = 0;
    int bits_stored = 0; // 0: BitsAllocated
    std::string photometric; // "": MONOCHROME2 or RGB from the sample count
    // Further elements as (keyword, value text); a value replaces one derived from `pixels`.
    std::vector<std::pair<std::string, std::string>> elements;
};

// Writes `spec` with transfer syntax `xfer` (compressed syntaxes use DCMTK's encoders). Without `meta`, the file
// holds a bare dataset with no file meta information.
void write_dicom(const std::filesystem::path& path, const DicomFixture& spec,
                 E_TransferSyntax xfer = EXS_LittleEndianExplicit, bool meta = true);

// A lossless JPEG 2000 codestream (or JP2 container) of a (rows, columns) or (rows, columns, samples) array of
// 8- or 16-bit integers.
Bytes encode_j2k(const NdArray& image, bool jp2 = false);

// Writes a JPEG 2000 file: the header of `spec` (its pixels give only the size elements) and encapsulated pixel
// data with one entry per frame, each a list of fragments. `offset_table` fills the Basic Offset Table.
void write_j2k_dicom(const std::filesystem::path& path, const DicomFixture& spec,
                     const std::vector<std::vector<Bytes>>& frames, bool offset_table,
                     const char* syntax_uid = "1.2.840.10008.1.2.4.90");

// An array of `shape` whose elements count up from `start` in row-major order (wrapping in the dtype).
NdArray ramp(korvat::utils::radmoor::DType dtype, korvat::utils::radmoor::Shape shape, std::int64_t start = 0);

} // namespace korvat::test
