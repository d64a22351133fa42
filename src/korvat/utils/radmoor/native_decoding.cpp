// The DICOM reader's own decoding of native and encapsulated pixel data into one array, with every header size
// checked against the stored data first.

#include <korvat/utils/radmoor/dcmtk_support.h>
#include <korvat/utils/radmoor/radmoor.h>

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstring>
#include <type_traits>

namespace korvat::utils::radmoor {

using detail::condition_text;
using detail::dataset_of;
using detail::integer_at;
using detail::register_decoders;

namespace {

struct PixelLayout {
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    std::int64_t samples = 1;
    std::int64_t frames = 1;
    int bits_allocated = 0;
    int bits_stored = 0;
    bool is_signed = false;
    bool planar = false;
    std::string photometric;
    DType dtype = DType::UInt8;
    std::int64_t frame_bytes = 0; // decoded bytes of one frame
};

std::int64_t header_integer(DcmDataset& dataset, const DcmTagKey& tag, const char* name, std::int64_t fallback,
                            bool required)
{
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(tag, element, OFFalse).bad() || element->getLength() == 0) {
        if (required)
            throw DicomError(std::string(name) + " is missing");
        return fallback;
    }
    const auto v = integer_at(*element, 0);
    if (!v)
        throw DicomError(std::string(name) + " is not a number");
    return *v;
}

std::int64_t checked_product(std::initializer_list<std::int64_t> factors)
{
    std::int64_t product = 1;
    for (const std::int64_t f : factors) {
        if (f < 0 || __builtin_mul_overflow(product, f, &product) || product > MAX_PIXEL_BYTES)
            throw DicomError("Pixel data is larger than " + std::to_string(MAX_PIXEL_BYTES >> 20) + " MiB");
    }
    return product;
}

PixelLayout pixel_layout(DcmDataset& dataset)
{
    PixelLayout l;
    l.rows = header_integer(dataset, DCM_Rows, "Rows", 0, true);
    l.columns = header_integer(dataset, DCM_Columns, "Columns", 0, true);
    l.samples = header_integer(dataset, DCM_SamplesPerPixel, "SamplesPerPixel", 1, false);
    l.bits_allocated = static_cast<int>(header_integer(dataset, DCM_BitsAllocated, "BitsAllocated", 0, true));
    l.bits_stored = static_cast<int>(header_integer(dataset, DCM_BitsStored, "BitsStored", l.bits_allocated, false));
    l.is_signed = header_integer(dataset, DCM_PixelRepresentation, "PixelRepresentation", 0, false) == 1;
    l.planar = header_integer(dataset, DCM_PlanarConfiguration, "PlanarConfiguration", 0, false) == 1;
    // As the reader itself counts frames: a missing or non-positive NumberOfFrames is one frame.
    Sint32 frames = 1;
    if (dataset.findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1)
        frames = 1;
    l.frames = frames;
    OFString photometric;
    dataset.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    l.photometric = photometric.c_str();

    if (l.rows < 1 || l.columns < 1)
        throw DicomError("Image size " + std::to_string(l.rows) + " x " + std::to_string(l.columns) + " is empty");
    if (l.samples != 1 && l.samples != 3 && l.samples != 4)
        throw DicomError("SamplesPerPixel " + std::to_string(l.samples) + " is not supported");
    switch (l.bits_allocated) {
    case 8:
        l.dtype = l.is_signed ? DType::Int8 : DType::UInt8;
        break;
    case 16:
        l.dtype = l.is_signed ? DType::Int16 : DType::UInt16;
        break;
    case 32:
        l.dtype = l.is_signed ? DType::Int32 : DType::UInt32;
        break;
    default:
        throw DicomError("BitsAllocated " + std::to_string(l.bits_allocated) + " is not supported");
    }
    if (l.bits_stored < 1 || l.bits_stored > l.bits_allocated)
        l.bits_stored = l.bits_allocated;
    l.frame_bytes = checked_product({l.rows, l.columns, l.samples, l.bits_allocated / 8});
    checked_product({l.frame_bytes, l.frames});
    return l;
}

// Stored values in the low BitsStored bits: mask off what lies above them, or sign-extend signed values.
template <class T>
void normalise_bits(T* values, std::int64_t count, int bits_stored)
{
    using U = std::make_unsigned_t<T>;
    const int width = static_cast<int>(sizeof(T) * 8);
    if (bits_stored >= width)
        return;
    const U mask = static_cast<U>((U{1} << bits_stored) - 1);
    const U sign = static_cast<U>(U{1} << (bits_stored - 1));
    for (std::int64_t i = 0; i < count; ++i) {
        U v = static_cast<U>(values[i]) & mask;
        if constexpr (std::is_signed_v<T>) {
            if (v & sign)
                v = static_cast<U>(v | static_cast<U>(~mask));
        }
        values[i] = static_cast<T>(v);
    }
}

// Copies one decoded frame from `src` (color-by-plane when `planar`) into `dst` as color-by-pixel.
void store_frame(const std::uint8_t* src, std::byte* dst, const PixelLayout& l, bool planar)
{
    if (!planar || l.samples == 1) {
        std::memcpy(dst, src, static_cast<std::size_t>(l.frame_bytes));
        return;
    }
    const std::size_t size = static_cast<std::size_t>(l.bits_allocated / 8);
    const std::int64_t pixels = l.rows * l.columns;
    for (std::int64_t s = 0; s < l.samples; ++s) {
        const std::uint8_t* plane = src + static_cast<std::size_t>(s * pixels) * size;
        for (std::int64_t p = 0; p < pixels; ++p)
            std::memcpy(dst + static_cast<std::size_t>(p * l.samples + s) * size, plane + p * size, size);
    }
}

// Native YBR_FULL_422 stores two pixels in four samples (Y1 Y2 Cb Cr); the array gets three samples per pixel.
void expand_ybr_422(const std::uint8_t* src, std::byte* dst, const PixelLayout& l)
{
    const std::int64_t pairs = l.rows * l.columns / 2;
    auto* out = reinterpret_cast<std::uint8_t*>(dst);
    for (std::int64_t i = 0; i < pairs; ++i, src += 4, out += 6) {
        const std::uint8_t y1 = src[0], y2 = src[1], cb = src[2], cr = src[3];
        out[0] = y1, out[1] = cb, out[2] = cr, out[3] = y2, out[4] = cb, out[5] = cr;
    }
}

// The reader's RLE decoder trusts the segment offsets of each fragment's header and reads wherever they
// point. Each frame is one fragment (as the standard requires) whose header is checked here first: one segment
// per byte of each sample, the first at byte 64, offsets increasing and inside the fragment.
void check_rle_fragments(DcmPixelSequence& sequence, const PixelLayout& l)
{
    const std::int64_t fragments = static_cast<std::int64_t>(sequence.card()) - 1;
    if (fragments != l.frames)
        throw DicomError("RLE data holds " + std::to_string(fragments) + " fragments for " + std::to_string(l.frames) +
                         " frames");
    const std::uint32_t segments = static_cast<std::uint32_t>(l.samples * (l.bits_allocated / 8));
    // The header lists at most 15 segment offsets (four 32-bit samples would need 16).
    if (segments > 15)
        throw DicomError("RLE data cannot hold " + std::to_string(segments) + " segments per frame");
    for (std::int64_t f = 1; f <= fragments; ++f) {
        DcmPixelItem* item = nullptr;
        std::uint8_t header[64];
        if (sequence.getItem(item, static_cast<unsigned long>(f)).bad() || !item || item->getLength() < 64 ||
            item->getPartialValue(header, 0, 64).bad())
            throw DicomError("RLE fragment " + std::to_string(f) + " has no header");
        const auto word = [&](int i) {
            const std::uint8_t* b = header + 4 * i;
            return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                std::uint32_t{b[3]} << 24;
        };
        bool valid = word(0) == segments && word(1) == 64;
        for (std::uint32_t i = 2; valid && i <= segments; ++i)
            valid = word(static_cast<int>(i)) > word(static_cast<int>(i - 1)) &&
                word(static_cast<int>(i)) < item->getLength();
        if (!valid)
            throw DicomError("RLE fragment " + std::to_string(f) + " has a malformed header");
    }
}

} // namespace

NdArray decode_pixel_array(const Dataset& ds)
{
    register_decoders();
    DcmDataset& dataset = dataset_of(ds);
    const E_TransferSyntax xfer = dataset.getOriginalXfer();
    const std::string syntax_name = transfer_syntax_name(DcmXfer(xfer).getXferID());
    const std::string prefix = "Cannot decode pixel data (" + syntax_name + "): ";
    try {
        DcmElement* element = nullptr;
        if (dataset.findAndGetElement(DCM_PixelData, element, OFFalse).bad() || !element)
            throw DicomError("The dataset has no pixel data");
        auto* pixel_data = dynamic_cast<DcmPixelData*>(element);
        if (!pixel_data)
            throw DicomError("The pixel data element is malformed");
        const PixelLayout l = pixel_layout(dataset);

        // What the reader will hand out per frame.
        Uint32 reader_frame_bytes = 0;
        const OFCondition size_status = pixel_data->getUncompressedFrameSize(&dataset, reader_frame_bytes);
        if (size_status.bad())
            throw DicomError(condition_text(size_status));
        DcmPixelSequence* sequence = nullptr;
        const bool encapsulated =
            DcmXfer(xfer).isEncapsulated() && pixel_data->getEncapsulatedRepresentation(xfer, nullptr, sequence).good();
        // Native 4:2:2 data stores two pixels in four bytes (Y1 Y2 Cb Cr), which the reader's frame access does
        // not know: those frames are read as stored and expanded here.
        const bool native_422 =
            !encapsulated && l.photometric == "YBR_FULL_422" && l.bits_allocated == 8 && l.samples == 3;
        if (native_422 && (l.rows * l.columns) % 2 != 0)
            throw DicomError("YBR_FULL_422 data needs an even number of pixels");
        const std::int64_t stored_frame_bytes = native_422 ? l.frame_bytes / 3 * 2 : l.frame_bytes;
        if (encapsulated) {
            // Every frame takes at least one fragment after the offset table.
            if (!sequence || static_cast<std::int64_t>(sequence->card()) - 1 < l.frames)
                throw DicomError(std::to_string(l.frames) + " frames in fewer fragments");
            if (xfer == EXS_RLELossless)
                check_rle_fragments(*sequence, l);
        } else {
            const std::int64_t needed = checked_product({stored_frame_bytes, l.frames});
            if (needed > static_cast<std::int64_t>(pixel_data->getLength(xfer)))
                throw DicomError("Pixel data holds " + std::to_string(pixel_data->getLength(xfer)) +
                                 " bytes, the header needs " + std::to_string(needed));
        }
        if (!native_422 && reader_frame_bytes != l.frame_bytes)
            throw DicomError("Unsupported pixel layout (" + std::to_string(reader_frame_bytes) + " bytes per frame)");

        Shape shape{l.rows, l.columns};
        if (l.samples > 1)
            shape.push_back(l.samples);
        if (l.frames > 1)
            shape.insert(shape.begin(), l.frames);
        NdArray pixels = NdArray::allocate(l.dtype, shape);

        // Frames in the array's own layout are decoded in place; others (color-by-plane, 4:2:2, or an odd
        // size, since the reader wants an even-sized buffer) go through one scratch frame.
        const bool in_place = !native_422 && l.frame_bytes % 2 == 0 && (!l.planar || l.samples == 1);
        std::vector<std::uint8_t> scratch;
        if (!in_place)
            scratch.resize(static_cast<std::size_t>(l.frame_bytes) + 1);
        Uint32 start_fragment = 0;
        for (std::int64_t f = 0; f < l.frames; ++f) {
            std::byte* dst = pixels.bytes() + f * l.frame_bytes;
            if (native_422) {
                const OFCondition status =
                    pixel_data->getPartialValue(scratch.data(), static_cast<Uint32>(f * stored_frame_bytes),
                                                static_cast<Uint32>(stored_frame_bytes));
                if (status.bad())
                    throw DicomError(condition_text(status));
                expand_ybr_422(scratch.data(), dst, l);
                continue;
            }
            void* buffer = in_place ? static_cast<void*>(dst) : scratch.data();
            const auto buffer_size = static_cast<Uint32>(
                in_place ? l.frame_bytes : static_cast<std::int64_t>(scratch.size() & ~std::size_t{1}));
            OFString color_model;
            const OFCondition status = pixel_data->getUncompressedFrame(
                &dataset, static_cast<Uint32>(f), start_fragment, buffer, buffer_size, color_model);
            if (status.bad())
                throw DicomError(condition_text(status));
            if (!in_place)
                store_frame(scratch.data(), dst, l, l.planar);
        }
        visit_dtype(l.dtype, [&](auto tag) {
            using T = typename decltype(tag)::type;
            if constexpr (std::is_integral_v<T>)
                normalise_bits(pixels.data<T>(), pixels.size(), l.bits_stored);
        });
        return pixels;
    } catch (const DicomError& e) {
        throw DicomError(prefix + e.what());
    } catch (const NdArrayError& e) {
        throw DicomError(prefix + e.what());
    }
}

} // namespace korvat::utils::radmoor
