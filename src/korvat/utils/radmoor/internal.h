#pragma once
// Internals of radmoor shared with its tests (and the volume source's tests, for the decoder switch).

#include <korvat/utils/radmoor/radmoor.h>

#include <QLoggingCategory>

#include <cstdint>
#include <filesystem>

namespace korvat::utils::radmoor::detail {

/// The module's logging category, "korvat.utils.radmoor".
Q_DECLARE_LOGGING_CATEGORY(lcRadmoor)

/// Groups the fragments of encapsulated pixel data into frames. `items` holds the Basic Offset Table first, then
/// every fragment. A non-empty table decides the frame boundaries (offsets in the given byte order, counted from
/// the first fragment's item tag); an empty one starts a frame at each fragment that begins a JPEG 2000
/// codestream (SOC marker) or JP2 container, appending other fragments to the frame before. Throws DicomError
/// on a malformed table.
FrameList split_fragments(const std::vector<Bytes>& items, bool little_endian);

/// Whether `stored` bytes of compressed data can honestly decode to `decoded` bytes (or samples): anything up to
/// `floor`, and beyond it at most `ratio` times the stored bytes. Decoding costs time in proportion to its
/// output, so this bounds the work a small file can ask for.
constexpr bool plausible_expansion(std::int64_t stored, std::int64_t decoded, std::int64_t floor, std::int64_t ratio)
{
    return decoded <= floor || (decoded - 1) / ratio < stored;
}

/// JPEG, JPEG-LS and RLE frames decoded by the DICOM reader: up to 256 MiB in all, beyond that 1024 bytes per
/// stored byte (RLE cannot pass 64, lossy JPEG of real images stays far below).
inline constexpr std::int64_t CODEC_FLOOR_BYTES = std::int64_t{256} << 20;
inline constexpr std::int64_t CODEC_RATIO = 1024;

/// JPEG 2000 codestreams, whose decoder is the slowest: up to 16 Mi samples (4096 x 4096 grey), beyond that 4096
/// samples per codestream byte (lossy codestreams of real images stay below 100).
inline constexpr std::int64_t J2K_FLOOR_SAMPLES = std::int64_t{1} << 24;
inline constexpr std::int64_t J2K_SAMPLES_PER_BYTE = 4096;

/// Whether decode_j2k_frame and extract_j2k_frames find a JPEG 2000 decoder. Always true in the product; tests
/// switch it off to see the behaviour of an installation without one.
bool j2k_decoder_available();
void set_j2k_decoder_available(bool available);

} // namespace korvat::utils::radmoor::detail
