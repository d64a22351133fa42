// The module's functions: the reader's decoding first, and the JPEG 2000 fallback when it fails.

#include <korvat/utils/radmoor/dcmtk_support.h>
#include <korvat/utils/radmoor/internal.h>
#include <korvat/utils/radmoor/radmoor.h>

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>

namespace korvat::utils::radmoor {

using detail::dataset_of;

namespace detail {

// Extraction failures show up to callers merely as a missing value; the reason is written to this
// category at debug level.
Q_LOGGING_CATEGORY(lcRadmoor, "korvat.utils.radmoor")

} // namespace detail

bool is_jpeg2000(const Dataset& ds)
{
    try {
        const auto uid = ds.transfer_syntax_uid();
        return uid && std::find(JPEG2000_SYNTAXES.begin(), JPEG2000_SYNTAXES.end(), *uid) != JPEG2000_SYNTAXES.end();
    } catch (const std::exception&) {
        return false;
    }
}

RowsCols rows_cols(const Dataset& ds)
{
    try {
        // Reading the text first lets an absent or empty element count as 0 by itself; integer()
        // would throw for it and the handler below would discard both sizes. Rows 512 without
        // Columns gives (512, 0), but a Columns value that is not a number gives (0, 0).
        const auto read = [&](std::string_view keyword) -> std::int64_t {
            const auto text = ds.string(keyword);
            if (!text || text->empty())
                return 0;
            return ds.integer(keyword);
        };
        const std::int64_t rows = read("Rows");
        const std::int64_t columns = read("Columns");
        return {rows, columns};
    } catch (const std::exception&) {
        return {0, 0};
    }
}

std::optional<FrameList> extract_j2k_frames(const Dataset& ds)
{
    if (!detail::j2k_decoder_available())
        return std::nullopt;
    try {
        if (!ds.has_pixel_data())
            return std::nullopt;
        DcmDataset& dataset = dataset_of(ds);
        DcmElement* element = nullptr;
        // The status can be ignored: on failure the pointer stays null, the cast of null is null,
        // and the check below catches it.
        dataset.findAndGetElement(DCM_PixelData, element, OFFalse);
        auto* pixel_data = dynamic_cast<DcmPixelData*>(element);
        DcmPixelSequence* sequence = nullptr;
        const E_TransferSyntax xfer = dataset.getOriginalXfer();
        // The order matters, since pixel_data is tested before it is used and the call in the
        // middle fills sequence. The sequence still belongs to the dataset's element, so it is not
        // freed here. The throw ends in this function's own handler and becomes no value.
        if (!pixel_data || !DcmXfer(xfer).isEncapsulated() ||
            pixel_data->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() || !sequence)
            throw DicomError("Pixel data is not encapsulated");
        std::vector<Bytes> items;
        // Item 0 of encapsulated pixel data is the Basic Offset Table, not image data. It is
        // copied along with the fragments, in stored order, for split_fragments to sort out.
        for (unsigned long i = 0; i < sequence->card(); ++i) {
            DcmPixelItem* item = nullptr;
            if (sequence->getItem(item, i).bad() || !item)
                throw DicomError("Cannot read fragment " + std::to_string(i));
            const Uint32 length = item->getLength();
            Bytes bytes(length);
            // An empty item, such as an offset table without entries, skips the read but keeps its
            // place in the list.
            if (length > 0 && item->getPartialValue(bytes.data(), 0, length).bad())
                throw DicomError("Cannot read fragment " + std::to_string(i));
            items.push_back(std::move(bytes));
        }
        FrameList frames = detail::split_fragments(items, ds.is_little_endian());
        // Callers rely on a returned list having at least one frame: read_series_slice takes
        // front() unchecked, and NdArray::stack throws on an empty list.
        if (frames.empty())
            return std::nullopt;
        return frames;
    } catch (const std::exception& e) {
        qCDebug(detail::lcRadmoor, "Failed to extract JPEG 2000 frames: %s", e.what());
        return std::nullopt;
    }
}

DicomPixels read_dicom_pixels(const std::filesystem::path& path)
{
    std::shared_ptr<Dataset> ds;
    try {
        ds = read_dataset(path);
    } catch (const std::exception& e) {
        return {std::nullopt, nullptr, std::string(e.what())};
    }
    try {
        return {decode_pixel_array(*ds), ds, std::nullopt};
    } catch (const std::exception& reader_error) {
        // The fallback runs inside the handler so that reader_error stays available as the primary
        // error text.
        std::optional<FrameList> frames;
        if (is_jpeg2000(*ds))
            frames = extract_j2k_frames(*ds);
        if (!frames)
            return {std::nullopt, ds, std::string(reader_error.what())};
        const RowsCols expected = rows_cols(*ds);
        std::vector<NdArray> decoded;
        for (const Bytes& frame : *frames) {
            try {
                decoded.push_back(decode_j2k_frame(frame, expected));
            } catch (const std::exception& e) {
                // One bad frame fails the whole file; frames decoded before it are dropped.
                return {std::nullopt, ds,
                        std::string(reader_error.what()) + " (JPEG 2000 fallback also failed: " + e.what() + ")"};
            }
        }
        // A lone 512 x 512 greyscale frame keeps shape (512, 512). Anything else is stacked, so a
        // lone frame with 3 components becomes (1, 512, 512, 3).
        if (decoded.size() == 1 && decoded.front().ndim() == 2)
            return {decoded.front(), ds, std::nullopt};
        return {NdArray::stack(decoded), ds, std::nullopt};
    }
}

NdArray read_series_slice(const std::filesystem::path& path, std::int64_t index)
{
    // Call this only inside a catch block, because current_exception() is null elsewhere and the
    // cause would be lost.
    const auto slice_error = [&](const std::exception& e) {
        return ValueError("Cannot decode slice " + std::to_string(index + 1) + ": " + e.what(),
                          std::current_exception());
    };
    std::shared_ptr<Dataset> ds;
    try {
        ds = read_dataset(path);
    } catch (const std::exception& e) {
        throw slice_error(e);
    }
    // Declared outside the try so the frames outlive the handler; the code after it is reached
    // only when they are set.
    std::optional<FrameList> frames;
    try {
        return decode_pixel_array(*ds);
    } catch (const std::exception& e) {
        if (is_jpeg2000(*ds))
            frames = extract_j2k_frames(*ds);
        if (!frames)
            throw slice_error(e);
    }
    // Outside the handler: a decoder failure propagates as it is.
    return decode_j2k_frame(frames->front(), rows_cols(*ds));
}

} // namespace korvat::utils::radmoor
