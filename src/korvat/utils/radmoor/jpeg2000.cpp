// JPEG 2000 frames: OpenJPEG's decoding of one codestream or JP2 container, and the grouping of encapsulated
// fragments into frames.

#include <korvat/utils/radmoor/internal.h>
#include <korvat/utils/radmoor/radmoor.h>

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace korvat::utils::radmoor {

namespace detail {

namespace {
std::atomic<bool> j2k_available{true};
} // namespace

bool j2k_decoder_available()
{
    return j2k_available.load();
}

void set_j2k_decoder_available(bool available)
{
    j2k_available.store(available);
}

} // namespace detail

namespace {

constexpr std::uint8_t SOC[] = {0xFF, 0x4F, 0xFF, 0x51};
constexpr std::uint8_t JP2_SIGNATURE[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::uint8_t (&prefix)[N])
{
    return bytes.size() >= N && std::equal(prefix, prefix + N, bytes.begin());
}

struct MemoryStream {
    std::span<const std::uint8_t> data;
    std::size_t position = 0;
};

OPJ_SIZE_T stream_read(void* buffer, OPJ_SIZE_T size, void* user)
{
    auto* s = static_cast<MemoryStream*>(user);
    const std::size_t left = s->data.size() - s->position;
    if (left == 0)
        return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(size, left);
    std::memcpy(buffer, s->data.data() + s->position, n);
    s->position += n;
    return n;
}

OPJ_OFF_T stream_skip(OPJ_OFF_T count, void* user)
{
    auto* s = static_cast<MemoryStream*>(user);
    const auto size = static_cast<OPJ_OFF_T>(s->data.size());
    const auto position = static_cast<OPJ_OFF_T>(s->position);
    const OPJ_OFF_T target = std::clamp<OPJ_OFF_T>(position + count, 0, size);
    s->position = static_cast<std::size_t>(target);
    return target - position;
}

OPJ_BOOL stream_seek(OPJ_OFF_T position, void* user)
{
    auto* s = static_cast<MemoryStream*>(user);
    if (position < 0 || position > static_cast<OPJ_OFF_T>(s->data.size()))
        return OPJ_FALSE;
    s->position = static_cast<std::size_t>(position);
    return OPJ_TRUE;
}

void collect_message(const char* message, void* user)
{
    std::string text(message ? message : "");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    auto* messages = static_cast<std::vector<std::string>*>(user);
    if (!text.empty() && messages->size() < 8)
        messages->push_back(text);
}

void ignore_message(const char*, void*)
{
}

// opj_codec_t and opj_stream_t are both void: each handle type gets its own deleter.
struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

[[noreturn]] void throw_j2k(const std::string& what, const std::vector<std::string>& messages)
{
    std::string text = what;
    for (std::size_t i = 0; i < messages.size(); ++i)
        text += (i == 0 ? ": " : "; ") + messages[i];
    throw J2kError(text);
}

// Writes the samples of every plane, pixel by pixel, as T into `out`. All samples of pixel p are read before its
// bytes are written, and those end before pixel p + 1's samples of the first plane start when T and the
// samples of a pixel take at most the four bytes of one decoded sample: `out` may then be the first plane.
template <class T>
void interleave(const std::vector<const OPJ_INT32*>& planes, std::size_t pixels, std::byte* out)
{
    const std::size_t n = planes.size();
    T values[4] = {};
    for (std::size_t p = 0; p < pixels; ++p) {
        for (std::size_t c = 0; c < n; ++c)
            values[c] = static_cast<T>(planes[c][p]);
        std::memcpy(out + p * n * sizeof(T), values, n * sizeof(T));
    }
}

// The components' number, sizes and precision, which the array is made from; throws J2kError for what it cannot
// hold. Checked from the main header before the decoder allocates its working buffers (four bytes a sample), as
// a few bytes of codestream can declare an image of any size: the samples must fit in max_pixel_bytes() and be
// what `codestream_bytes` can honestly hold.
void check_components(const opj_image_t& image, std::size_t codestream_bytes)
{
    const OPJ_UINT32 count = image.numcomps;
    if (count < 1 || count > 4 || !image.comps)
        throw J2kError("JPEG 2000 image with " + std::to_string(count) + " components is not supported");
    const opj_image_comp_t& first = image.comps[0];
    for (OPJ_UINT32 c = 0; c < count; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.w != first.w || comp.h != first.h)
            throw J2kError("JPEG 2000 components of different sizes are not supported");
        if (comp.prec < 1 || comp.prec > 32 || comp.sgnd != first.sgnd)
            throw J2kError("JPEG 2000 sample precision " + std::to_string(comp.prec) + " is not supported");
    }
    const std::string size = "JPEG 2000 image size " + std::to_string(first.w) + " x " + std::to_string(first.h);
    if (first.w == 0 || first.h == 0)
        throw J2kError(size + " is not supported");
    // Each side is checked alone first: the product of two 32-bit sides does not fit in int64.
    const std::int64_t most = max_pixel_bytes() / 4;
    if (first.w > most || first.h > most || std::int64_t{first.w} * first.h * count > most)
        throw J2kError(size + " needs more than the " + std::to_string(max_pixel_bytes() >> 20) +
                       " MiB this machine gives a decoded image");
    const std::int64_t samples = std::int64_t{first.w} * first.h * count;
    if (!detail::plausible_expansion(static_cast<std::int64_t>(codestream_bytes), samples, detail::J2K_FLOOR_SAMPLES,
                                     detail::J2K_SAMPLES_PER_BYTE))
        throw J2kError(size + " (" + std::to_string(count) + (count == 1 ? " component" : " components") +
                       ") cannot come from " + std::to_string(codestream_bytes) + " bytes of codestream");
}

std::uint64_t be32(const std::uint8_t* b)
{
    return std::uint64_t{b[0]} << 24 | std::uint64_t{b[1]} << 16 | std::uint64_t{b[2]} << 8 | b[3];
}

// The number of tiles the main header (SIZ) declares, read before the decoder sets up a structure for each;
// no value when the codestream does not start with SOC and SIZ (the decoder then judges it).
std::optional<std::uint64_t> declared_tiles(std::span<const std::uint8_t> frame)
{
    std::span<const std::uint8_t> codestream = frame;
    if (starts_with(frame, JP2_SIGNATURE)) {
        // The codestream is the contents of the "jp2c" box.
        std::size_t at = 0;
        for (;;) {
            if (at + 8 > frame.size())
                return std::nullopt;
            std::uint64_t length = be32(frame.data() + at);
            std::size_t header = 8;
            if (length == 1) {
                if (at + 16 > frame.size())
                    return std::nullopt;
                length = be32(frame.data() + at + 8) << 32 | be32(frame.data() + at + 12);
                header = 16;
            } else if (length == 0) {
                length = frame.size() - at;
            }
            if (length < header)
                return std::nullopt;
            if (std::equal(frame.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           frame.begin() + static_cast<std::ptrdiff_t>(at + 8), "jp2c")) {
                codestream = frame.subspan(at + header);
                break;
            }
            if (length > frame.size() - at)
                return std::nullopt;
            at += static_cast<std::size_t>(length);
        }
    }
    if (codestream.size() < 40 || !starts_with(codestream, SOC))
        return std::nullopt;
    const std::uint8_t* siz = codestream.data();
    const std::uint64_t width = be32(siz + 8), height = be32(siz + 12);
    const std::uint64_t tile_width = be32(siz + 24), tile_height = be32(siz + 28);
    const std::uint64_t tile_x0 = be32(siz + 32), tile_y0 = be32(siz + 36);
    if (tile_width == 0 || tile_height == 0 || width <= tile_x0 || height <= tile_y0)
        return std::nullopt;
    return ((width - tile_x0 + tile_width - 1) / tile_width) * ((height - tile_y0 + tile_height - 1) / tile_height);
}

NdArray decode_codestream(std::span<const std::uint8_t> frame)
{
    // Each tile takes at least one tile-part (a 12-byte SOT marker and SOD), and the decoder sets up every tile
    // the header declares before reading any.
    if (const std::optional<std::uint64_t> tiles = declared_tiles(frame); tiles && *tiles > frame.size() / 14 + 1)
        throw J2kError("A JPEG 2000 codestream of " + std::to_string(frame.size()) + " bytes cannot hold the " +
                       std::to_string(*tiles) + " tiles its header declares");
    const bool jp2 = starts_with(frame, JP2_SIGNATURE);
    std::vector<std::string> messages;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec)
        throw J2kError("Cannot create a JPEG 2000 decoder");
    opj_set_error_handler(codec.get(), collect_message, &messages);
    opj_set_warning_handler(codec.get(), ignore_message, nullptr);
    opj_set_info_handler(codec.get(), ignore_message, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        throw_j2k("Cannot set up the JPEG 2000 decoder", messages);

    MemoryStream memory{frame, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream)
        throw J2kError("Cannot create a JPEG 2000 stream");
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), frame.size());
    opj_stream_set_read_function(stream.get(), stream_read);
    opj_stream_set_skip_function(stream.get(), stream_skip);
    opj_stream_set_seek_function(stream.get(), stream_seek);

    opj_image_t* raw_image = nullptr;
    const bool header_ok = opj_read_header(stream.get(), codec.get(), &raw_image);
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw_image);
    if (!header_ok || !image)
        throw_j2k("Cannot read the JPEG 2000 header", messages);

    // Sizes from the main header are checked before the decoder allocates anything for them, and again after
    // decoding: a JP2 palette replaces the components (their number, precision and the array holding them).
    check_components(*image, frame.size());
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        throw_j2k("Cannot decode the JPEG 2000 codestream", messages);
    check_components(*image, frame.size());
    const OPJ_UINT32 count = image->numcomps;
    const opj_image_comp_t& first = image->comps[0];
    for (OPJ_UINT32 c = 0; c < count; ++c) {
        if (!image->comps[c].data)
            throw J2kError("The JPEG 2000 decoder returned no image");
    }

    OPJ_UINT32 precision = 0;
    for (OPJ_UINT32 c = 0; c < count; ++c)
        precision = std::max(precision, image->comps[c].prec);
    const bool is_signed = first.sgnd != 0;
    const DType dtype = precision <= 8 ? (is_signed ? DType::Int8 : DType::UInt8)
        : precision <= 16              ? (is_signed ? DType::Int16 : DType::UInt16)
                                       : (is_signed ? DType::Int32 : DType::UInt32);
    Shape shape{first.h, first.w};
    if (count > 1)
        shape.push_back(count);
    const std::size_t pixels = std::size_t{first.w} * first.h;
    std::vector<const OPJ_INT32*> planes;
    for (OPJ_UINT32 c = 0; c < count; ++c)
        planes.push_back(image->comps[c].data);
    if (count * dtype_size(dtype) > sizeof(OPJ_INT32)) {
        NdArray out = NdArray::allocate(dtype, shape);
        visit_dtype(dtype, [&](auto tag) { interleave<typename decltype(tag)::type>(planes, pixels, out.bytes()); });
        return out;
    }
    // The samples of a pixel fit in one decoded sample: the array takes over the first plane's buffer and is
    // written in place, so that decoding needs no memory beyond the decoder's own.
    std::shared_ptr<std::byte[]> storage(reinterpret_cast<std::byte*>(image->comps[0].data),
                                         [](std::byte* data) { opj_image_data_free(data); });
    image->comps[0].data = nullptr;
    visit_dtype(dtype, [&](auto tag) { interleave<typename decltype(tag)::type>(planes, pixels, storage.get()); });
    return NdArray::adopt(dtype, shape, std::move(storage), pixels * sizeof(OPJ_INT32));
}

} // namespace

NdArray decode_j2k_frame(std::span<const std::uint8_t> frame, std::optional<RowsCols> expected)
{
    if (!detail::j2k_decoder_available())
        throw J2kError("No JPEG 2000 decoder is available");
    NdArray array = decode_codestream(frame);
    if (expected && *expected != RowsCols{0, 0} && array.ndim() >= 2) {
        const RowsCols got{array.shape(0), array.shape(1)};
        if (got != *expected && got == RowsCols{expected->second, expected->first})
            array = array.swap_axes(0, 1);
    }
    return array;
}

FrameList detail::split_fragments(const std::vector<Bytes>& items, bool little_endian)
{
    if (items.empty())
        throw DicomError("Encapsulated pixel data has no offset table");
    const Bytes& table = items.front();
    const std::span<const Bytes> fragments(items.data() + 1, items.size() - 1);
    FrameList frames;
    if (table.empty()) {
        for (const Bytes& fragment : fragments) {
            if (frames.empty() || starts_with(fragment, SOC) || starts_with(fragment, JP2_SIGNATURE))
                frames.emplace_back();
            frames.back().insert(frames.back().end(), fragment.begin(), fragment.end());
        }
        return frames;
    }
    if (table.size() % 4 != 0)
        throw DicomError("Basic Offset Table length " + std::to_string(table.size()) + " is not a multiple of 4");
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < table.size(); i += 4) {
        const std::uint8_t* b = table.data() + i;
        offsets.push_back(little_endian ? std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 |
                                  std::uint64_t{b[3]} << 24
                                        : std::uint64_t{b[3]} | std::uint64_t{b[2]} << 8 | std::uint64_t{b[1]} << 16 |
                                  std::uint64_t{b[0]} << 24);
    }
    if (offsets.front() != 0)
        throw DicomError("Basic Offset Table does not start at the first fragment");
    // Each fragment item takes its 8-byte tag and length before its value.
    std::uint64_t position = 0;
    std::size_t next = 0;
    for (const Bytes& fragment : fragments) {
        if (next < offsets.size() && position == offsets[next]) {
            frames.emplace_back();
            ++next;
        } else if (next < offsets.size() && position > offsets[next]) {
            throw DicomError("Basic Offset Table entry " + std::to_string(next) + " is not at a fragment");
        }
        frames.back().insert(frames.back().end(), fragment.begin(), fragment.end());
        position += 8 + fragment.size();
    }
    if (next != offsets.size())
        throw DicomError("Basic Offset Table lists " + std::to_string(offsets.size()) + " frames, the data holds " +
                         std::to_string(next));
    return frames;
}

} // namespace korvat::utils::radmoor
