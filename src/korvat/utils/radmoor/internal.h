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

/// A deflated dataset is inflated whole by the reader, so its inflated size is measured (and thrown away) before
/// reading: throws DicomError when it exceeds `limit` bytes. Does nothing for files of any other transfer syntax.
void check_inflated_size(const std::filesystem::path& path, std::uint64_t limit);

/// Whether decode_j2k_frame and extract_j2k_frames find a JPEG 2000 decoder. Always true in the product; tests
/// switch it off to see the behaviour of an installation without one.
bool j2k_decoder_available();
void set_j2k_decoder_available(bool available);

} // namespace korvat::utils::radmoor::detail
