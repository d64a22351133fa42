// Pixel data into one array: the DICOM reader's own decoding of native and encapsulated Pixel Data, and our
// reading of the layouts it does not hand out (1-bit, 64-bit, floating point, deflated), with every header size
// checked against the stored data first.

#include <korvat/utils/physical_memory.h>
#include <korvat/utils/radmoor/dcmtk_support.h>
#include <korvat/utils/radmoor/element_scan.h>
#include <korvat/utils/radmoor/internal.h>
#include <korvat/utils/radmoor/radmoor.h>

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <type_traits>

#include <unistd.h>

namespace korvat::utils::radmoor {

using detail::condition_text;
using detail::dataset_of;
using detail::integer_at;
using detail::set_up_reader;

// Data this module reads itself is in little-endian order once the reader or the inflater hands it over.
static_assert(std::endian::native == std::endian::little);

std::int64_t max_pixel_bytes()
{
    return utils::half_physical_memory();
}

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
    std::int64_t stored_frame_bytes = 0; // stored bytes of one native frame (1-bit frames are not byte-aligned)
};

constexpr std::uint16_t PIXEL_DATA = 0x0010;
constexpr std::uint16_t FLOAT_PIXEL_DATA = 0x0008;
constexpr std::uint16_t DOUBLE_FLOAT_PIXEL_DATA = 0x0009;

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
        if (f < 0 || __builtin_mul_overflow(product, f, &product) || product > max_pixel_bytes())
            throw DicomError("Pixel data is larger than " + std::to_string(max_pixel_bytes() >> 20) +
                             " MiB, half of this machine's memory");
    }
    return product;
}

// The layout of the pixel element `element` (of group 7FE0) from the header.
PixelLayout pixel_layout(DcmDataset& dataset, std::uint16_t element)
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
    if (element != PIXEL_DATA) {
        const int bits = element == FLOAT_PIXEL_DATA ? 32 : 64;
        const char* name = element == FLOAT_PIXEL_DATA ? "Float Pixel Data" : "Double Float Pixel Data";
        if (l.bits_allocated != bits)
            throw DicomError(std::string(name) + " needs BitsAllocated " + std::to_string(bits) + ", the header has " +
                             std::to_string(l.bits_allocated));
        if (l.samples != 1)
            throw DicomError(std::string(name) + " with SamplesPerPixel " + std::to_string(l.samples) +
                             " is not supported");
        l.dtype = bits == 32 ? DType::Float32 : DType::Float64;
        l.bits_stored = bits;
        l.frame_bytes = checked_product({l.rows, l.columns, bits / 8});
        l.stored_frame_bytes = l.frame_bytes;
        checked_product({l.frame_bytes, l.frames});
        return l;
    }
    switch (l.bits_allocated) {
    case 1:
        // Packed eight pixels to a byte, each unpacked to one byte of 0 or 1.
        if (l.samples != 1)
            throw DicomError("1-bit data with SamplesPerPixel " + std::to_string(l.samples) + " is not supported");
        l.dtype = DType::UInt8;
        break;
    case 8:
        l.dtype = l.is_signed ? DType::Int8 : DType::UInt8;
        break;
    case 16:
        l.dtype = l.is_signed ? DType::Int16 : DType::UInt16;
        break;
    case 32:
        l.dtype = l.is_signed ? DType::Int32 : DType::UInt32;
        break;
    case 64:
        l.dtype = l.is_signed ? DType::Int64 : DType::UInt64;
        break;
    default:
        throw DicomError("BitsAllocated " + std::to_string(l.bits_allocated) + " is not supported");
    }
    if (l.bits_stored < 1 || l.bits_stored > l.bits_allocated)
        l.bits_stored = l.bits_allocated;
    l.frame_bytes = checked_product({l.rows, l.columns, l.samples, std::max(1, l.bits_allocated / 8)});
    l.stored_frame_bytes = l.frame_bytes;
    // Native 4:2:2 data stores two pixels in four bytes (Y1 Y2 Cb Cr).
    if (l.photometric == "YBR_FULL_422" && l.bits_allocated == 8 && l.samples == 3)
        l.stored_frame_bytes = l.frame_bytes / 3 * 2;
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

bool is_native_422(const PixelLayout& l)
{
    return l.stored_frame_bytes != l.frame_bytes;
}

// Stored bytes of every native frame: 1-bit frames follow each other without padding to a byte.
std::int64_t stored_bytes(const PixelLayout& l)
{
    if (l.bits_allocated == 1)
        return (checked_product({l.rows, l.columns, l.frames}) + 7) / 8;
    return checked_product({l.stored_frame_bytes, l.frames});
}

std::string holds_text(std::uint64_t held, std::int64_t needed)
{
    return "Pixel data holds " + std::to_string(held) + " bytes, the header needs " + std::to_string(needed);
}

/// Reads `size` stored bytes from `offset` (counted from the start of the pixel value) into `out`, in the
/// machine's byte order; throws DicomError when they cannot be read.
using StoredReader = std::function<void(std::uint64_t offset, std::uint8_t* out, std::size_t size)>;

Shape array_shape(const PixelLayout& l)
{
    Shape shape{l.rows, l.columns};
    if (l.samples > 1)
        shape.push_back(l.samples);
    if (l.frames > 1)
        shape.insert(shape.begin(), l.frames);
    return shape;
}

// Native frames read as stored: unpacked, interleaved or expanded where the array's layout differs.
NdArray decode_stored(const StoredReader& read, const PixelLayout& l)
{
    NdArray pixels = NdArray::allocate(l.dtype, array_shape(l));
    auto* out = reinterpret_cast<std::uint8_t*>(pixels.bytes());
    if (l.bits_allocated == 1) {
        // The first pixel in the lowest bit of the first byte.
        const std::int64_t count = l.rows * l.columns * l.frames;
        const std::int64_t bytes = (count + 7) / 8;
        std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::int64_t>(bytes, 1 << 20)));
        for (std::int64_t offset = 0; offset < bytes; offset += static_cast<std::int64_t>(chunk.size())) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(bytes - offset, chunk.size()));
            read(static_cast<std::uint64_t>(offset), chunk.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                const std::int64_t first = (offset + static_cast<std::int64_t>(i)) * 8;
                const int bits = static_cast<int>(std::min<std::int64_t>(8, count - first));
                for (int b = 0; b < bits; ++b)
                    out[first + b] = static_cast<std::uint8_t>(chunk[i] >> b & 1);
            }
        }
        return pixels;
    }
    const bool native_422 = is_native_422(l);
    const bool in_place = !native_422 && (!l.planar || l.samples == 1);
    std::vector<std::uint8_t> scratch;
    if (!in_place)
        scratch.resize(static_cast<std::size_t>(l.stored_frame_bytes));
    for (std::int64_t f = 0; f < l.frames; ++f) {
        std::uint8_t* dst = out + f * l.frame_bytes;
        const auto offset = static_cast<std::uint64_t>(f * l.stored_frame_bytes);
        if (in_place) {
            read(offset, dst, static_cast<std::size_t>(l.frame_bytes));
            continue;
        }
        read(offset, scratch.data(), scratch.size());
        if (native_422)
            expand_ybr_422(scratch.data(), reinterpret_cast<std::byte*>(dst), l);
        else
            store_frame(scratch.data(), reinterpret_cast<std::byte*>(dst), l, l.planar);
    }
    visit_dtype(l.dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_integral_v<T>)
            normalise_bits(pixels.data<T>(), pixels.size(), l.bits_stored);
    });
    return pixels;
}

template <std::size_t Width>
void swap_values(std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i + Width <= size; i += Width)
        std::reverse(data + i, data + i + Width);
}

// A native element the reader leaves on disk, read as stored: 1-bit, 64-bit and floating-point data. The
// reader swaps values to the machine's order by the width its VR gives them; 64-bit integers (stored as OB or
// OW) are taken as stored and swapped here.
NdArray read_native_element(DcmElement& element, const PixelLayout& l, bool big_endian)
{
    const std::int64_t needed = stored_bytes(l);
    if (needed > static_cast<std::int64_t>(element.getLength()))
        throw DicomError(holds_text(element.getLength(), needed));
    DcmFileCache cache;
    const bool wide = l.bits_allocated == 64 && l.dtype != DType::Float64;
    const E_ByteOrder order = wide ? (big_endian ? EBO_BigEndian : EBO_LittleEndian) : gLocalByteOrder;
    const StoredReader read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t size) {
        const OFCondition status =
            element.getPartialValue(out, static_cast<Uint32>(offset), static_cast<Uint32>(size), &cache, order);
        if (status.bad())
            throw DicomError(condition_text(status));
        if (wide && big_endian)
            swap_values<8>(out, size);
    };
    return decode_stored(read, l);
}

// The pixel element of a deflated dataset, inflated from the file straight into the array: the reader would
// inflate and keep all of it first. Deflate expands at most 1032 times, which bounds what the file can hold.
NdArray inflate_pixels(const detail::StoredPixels& stored, const PixelLayout& l)
{
    const detail::ElementScan& scan = stored.scan;
    const detail::PixelElement& element = *scan.pixels;
    if (!element.length)
        throw DicomError("Deflated pixel data has no defined length");
    const std::int64_t needed = stored_bytes(l);
    if (needed > static_cast<std::int64_t>(*element.length))
        throw DicomError(holds_text(*element.length, needed));
    const std::uint64_t compressed = scan.file_size - std::min(scan.file_size, scan.dataset_start);
    if (static_cast<std::uint64_t>(needed) + element.value_offset > compressed * 1032 + 1024)
        throw DicomError("The file's " + std::to_string(compressed) + " deflated bytes cannot hold the " +
                         std::to_string(needed) + " bytes the header needs");
    detail::InflatedFile inflated(stored.path, scan.dataset_start);
    const StoredReader read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t size) {
        inflated.read_at(element.value_offset + offset, out, size);
    };
    return decode_stored(read, l);
}

// The stored bytes of encapsulated pixel data: the fragments after the offset table.
std::int64_t fragment_bytes(DcmPixelSequence& sequence)
{
    std::int64_t total = 0;
    for (unsigned long i = 1; i < sequence.card(); ++i) {
        DcmPixelItem* item = nullptr;
        if (sequence.getItem(item, i).good() && item)
            total += item->getLength();
    }
    return total;
}

} // namespace

NdArray decode_pixel_array(const Dataset& ds)
{
    set_up_reader();
    DcmDataset& dataset = dataset_of(ds);
    const E_TransferSyntax xfer = dataset.getOriginalXfer();
    const std::string syntax_name = transfer_syntax_name(DcmXfer(xfer).getXferID());
    const std::string prefix = "Cannot decode pixel data (" + syntax_name + "): ";
    try {
        // The pixel element: Pixel Data, else Float or Double Float Pixel Data; a deflated one stays in the file.
        const detail::StoredPixels* stored = ds.stored_pixels();
        const bool deflated = stored && stored->scan.encoding == detail::Encoding::DeflatedExplicitLittle;
        DcmElement* element = nullptr;
        std::uint16_t which = 0;
        if (deflated) {
            if (stored->scan.pixels)
                which = stored->scan.pixels->element;
        } else {
            for (const auto& [tag, number] :
                 {std::pair{DCM_PixelData, PIXEL_DATA}, std::pair{DCM_FloatPixelData, FLOAT_PIXEL_DATA},
                  std::pair{DCM_DoubleFloatPixelData, DOUBLE_FLOAT_PIXEL_DATA}}) {
                if (dataset.findAndGetElement(tag, element, OFFalse).good() && element) {
                    which = number;
                    break;
                }
                element = nullptr;
            }
        }
        if (which == 0)
            throw DicomError("The dataset has no pixel data");
        const PixelLayout l = pixel_layout(dataset, which);
        if (deflated)
            return inflate_pixels(*stored, l);

        auto* pixel_data = dynamic_cast<DcmPixelData*>(element);
        DcmPixelSequence* sequence = nullptr;
        const bool encapsulated = which == PIXEL_DATA && DcmXfer(xfer).isEncapsulated() && pixel_data &&
            pixel_data->getEncapsulatedRepresentation(xfer, nullptr, sequence).good();
        if (!encapsulated && stored && stored->scan.pixels && stored->scan.pixels->element == which) {
            // Native data is bounded by the file: its header may not claim more than the file still holds.
            const detail::ElementScan& scan = stored->scan;
            const std::uint64_t start = scan.dataset_start + scan.pixels->value_offset;
            const std::uint64_t held = scan.file_size - std::min(scan.file_size, start);
            if (static_cast<std::uint64_t>(stored_bytes(l)) > held)
                throw DicomError(holds_text(held, stored_bytes(l)));
        }
        if (which != PIXEL_DATA || l.bits_allocated == 1 || l.bits_allocated == 64) {
            if (encapsulated)
                throw DicomError("BitsAllocated " + std::to_string(l.bits_allocated) +
                                 " is decoded from native pixel data only");
            return read_native_element(*element, l, !ds.is_little_endian());
        }
        if (!pixel_data)
            throw DicomError("The pixel data element is malformed");

        // What the reader will hand out per frame.
        Uint32 reader_frame_bytes = 0;
        const OFCondition size_status = pixel_data->getUncompressedFrameSize(&dataset, reader_frame_bytes);
        if (size_status.bad())
            throw DicomError(condition_text(size_status));
        // Native 4:2:2 data stores two pixels in four bytes (Y1 Y2 Cb Cr), which the reader's frame access does
        // not know: those frames are read as stored and expanded here.
        const bool native_422 = !encapsulated && is_native_422(l);
        if (native_422 && (l.rows * l.columns) % 2 != 0)
            throw DicomError("YBR_FULL_422 data needs an even number of pixels");
        if (encapsulated) {
            if (!DcmCodecList::canChangeCoding(xfer, EXS_LittleEndianExplicit))
                throw DicomError("No decoder for this transfer syntax");
            // Every frame takes at least one fragment after the offset table.
            if (!sequence || static_cast<std::int64_t>(sequence->card()) - 1 < l.frames)
                throw DicomError(std::to_string(l.frames) + " frames in fewer fragments");
            const std::int64_t compressed = fragment_bytes(*sequence);
            const std::int64_t decoded = checked_product({l.frame_bytes, l.frames});
            if (!detail::plausible_expansion(compressed, decoded, detail::CODEC_FLOOR_BYTES, detail::CODEC_RATIO))
                throw DicomError(std::to_string(compressed) + " bytes of compressed frames cannot hold the " +
                                 std::to_string(decoded) + " bytes the header declares");
            if (xfer == EXS_RLELossless)
                check_rle_fragments(*sequence, l);
        } else {
            const std::int64_t needed = stored_bytes(l);
            if (needed > static_cast<std::int64_t>(pixel_data->getLength(xfer)))
                throw DicomError(holds_text(pixel_data->getLength(xfer), needed));
        }
        if (!native_422 && reader_frame_bytes != l.frame_bytes)
            throw DicomError("Unsupported pixel layout (" + std::to_string(reader_frame_bytes) + " bytes per frame)");

        NdArray pixels = NdArray::allocate(l.dtype, array_shape(l));

        // Frames in the array's own layout are decoded in place; others (color-by-plane, 4:2:2, or an odd
        // size, since the reader wants an even-sized buffer) go through one scratch frame.
        const bool in_place = !native_422 && l.frame_bytes % 2 == 0 && (!l.planar || l.samples == 1);
        std::vector<std::uint8_t> scratch;
        if (!in_place)
            scratch.resize(static_cast<std::size_t>(l.frame_bytes) + 1);
        DcmFileCache cache;
        Uint32 start_fragment = 0;
        for (std::int64_t f = 0; f < l.frames; ++f) {
            std::byte* dst = pixels.bytes() + f * l.frame_bytes;
            if (native_422) {
                const OFCondition status =
                    pixel_data->getPartialValue(scratch.data(), static_cast<Uint32>(f * l.stored_frame_bytes),
                                                static_cast<Uint32>(l.stored_frame_bytes), &cache);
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
                &dataset, static_cast<Uint32>(f), start_fragment, buffer, buffer_size, color_model, &cache);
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
