/*
 * Builds small DICOM files and JPEG 2000 codestreams. Both file writers fill a dataset through
 * put_header and end in save. write_dicom stores native pixels and has DCMTK compress them when
 * the syntax is encapsulated, while write_j2k_dicom wraps codestreams that are already encoded, so
 * it needs no registered encoder. encode_j2k runs OpenJPEG against an in-memory Sink through three
 * stream callbacks.
 */
#include <support/dicom_writer.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcuid.h>
// Registers dcmimage's colour support (a static object in this header). DCMTK's lossy JPEG encoder builds a
// DicomImage of the frame, and without this registration an RGB frame is refused ("unsupported value for
// 'PhotometricInterpretation'"); an as-needed link would otherwise drop libdcmimage, which registers it only
// when loaded.
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpls/djencode.h>

#include <openjpeg.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace korvat::test {

using namespace korvat::utils::radmoor;

namespace {

void check(const OFCondition& status, const std::string& what)
{
    if (status.bad())
        throw std::runtime_error(what + ": " + status.text());
}

void register_encoders()
{
    // DCMTK's codec registry is global to the process, so call_once keeps registration to a single
    // run even when several threads write files.
    static std::once_flag once;
    std::call_once(once, [] {
        DJEncoderRegistration::registerCodecs();
        // JPEG-LS from the stored values as they are ("raw"), not through a DicomImage ("cooked", the
        // default): DCMTK 3.6.7's cooked path writes past its output buffer when the compressed frame is
        // larger than the frame itself, as it is for the few-pixel frames tests write.
        DJLSEncoderRegistration::registerCodecs(0, 0, 0, 0, /*preferCookedEncoding=*/OFFalse);
        DcmRLEEncoderRegistration::registerCodecs();
    });
}

// An unknown keyword throws before anything is inserted. The value goes in as text for DCMTK to
// convert, and an element already present under the same tag is replaced.
void put(DcmDataset& ds, const char* keyword, const std::string& value)
{
    DcmTag tag;
    check(DcmTag::findTagFromName(keyword, tag), keyword);
    check(ds.putAndInsertString(tag, value.c_str()), keyword);
}

void put_header(DcmDataset& ds, const DicomFixture& spec)
{
    char uid[100];
    put(ds, "SOPClassUID", UID_SecondaryCaptureImageStorage);
    put(ds, "SOPInstanceUID", dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    if (spec.pixels) {
        const NdArray& a = *spec.pixels;
        // A frame axis is expected only for more than one frame. With frames = 2, shape (2, 4, 5,
        // 3) leaves 4 - 1 = 3 axes: colour, 3 samples, 4 rows, 5 columns. Shape (2, 4, 5) leaves 2
        // axes and is grey.
        const int frame_axes = spec.frames > 1 ? 1 : 0;
        const bool colour = a.ndim() - frame_axes == 3;
        const int samples = colour ? static_cast<int>(a.shape(a.ndim() - 1)) : 1;
        const int bits = static_cast<int>(a.itemsize() * 8);
        const bool is_signed = a.dtype() == DType::Int8 || a.dtype() == DType::Int16 || a.dtype() == DType::Int32;
        put(ds, "Rows", std::to_string(a.shape(frame_axes)));
        put(ds, "Columns", std::to_string(a.shape(frame_axes + 1)));
        put(ds, "SamplesPerPixel", std::to_string(samples));
        put(ds, "PhotometricInterpretation",
            spec.photometric.empty() ? (samples == 1 ? "MONOCHROME2" : "RGB") : spec.photometric);
        put(ds, "BitsAllocated", std::to_string(bits));
        // 12 stored bits in a 16-bit array give BitsAllocated 16, BitsStored 12 and HighBit 11.
        const int stored = spec.bits_stored ? spec.bits_stored : bits;
        put(ds, "BitsStored", std::to_string(stored));
        put(ds, "HighBit", std::to_string(stored - 1));
        put(ds, "PixelRepresentation", is_signed ? "1" : "0");
        // Goes only with multi-sample pixels, where DICOM defines it. It describes the sample
        // order; the array's bytes are not rearranged to match.
        if (samples > 1)
            put(ds, "PlanarConfiguration", std::to_string(spec.planar));
        if (spec.frames > 1)
            put(ds, "NumberOfFrames", std::to_string(spec.frames));
    }
    // Must come last: put replaces what is there, so these entries win over the UIDs and the
    // derived values above.
    for (const auto& [keyword, value] : spec.elements)
        put(ds, keyword.c_str(), value);
}

void save(DcmFileFormat& file, const std::filesystem::path& path, E_TransferSyntax xfer, bool meta)
{
    check(file.saveFile(path.c_str(), xfer, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0,
                        meta ? EWM_fileformat : EWM_dataset),
          "save " + path.string());
}

} // namespace

void write_dicom(const std::filesystem::path& path, const DicomFixture& spec, E_TransferSyntax xfer, bool meta)
{
    register_encoders();
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    put_header(ds, spec);
    if (spec.pixels) {
        // The insert calls below take a bare pointer and a count, so the elements must lie in one
        // unbroken block. DCMTK copies them, so the block may go out of scope before the save.
        const NdArray pixels = spec.pixels->contiguous();
        if (pixels.itemsize() == 1) {
            check(ds.putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(pixels.bytes()),
                                            static_cast<unsigned long>(pixels.nbytes())),
                  "PixelData");
        } else {
            // The count is in 16-bit words, not bytes: a 2 x 3 array of 16-bit values has 12 bytes
            // and 6 words.
            check(ds.putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(pixels.bytes()),
                                             static_cast<unsigned long>(pixels.nbytes() / 2)),
                  "PixelData");
        }
    }
    if (DcmXfer(xfer).isEncapsulated()) {
        // Declared outside the condition because `parameter` may point to it until
        // chooseRepresentation returns. Syntaxes other than the two lossless JPEG processes pass
        // null and get their encoder's defaults.
        DJ_RPLossless lossless;
        const DcmRepresentationParameter* parameter = nullptr;
        if (xfer == EXS_JPEGProcess14SV1 || xfer == EXS_JPEGProcess14)
            parameter = &lossless;
        check(ds.chooseRepresentation(xfer, parameter), "compress");
        if (!ds.canWriteXfer(xfer))
            throw std::runtime_error("cannot write the compressed representation");
    }
    save(file, path, xfer, meta);
}

namespace {

// The write position is kept apart from the size, because the encoder may seek back and overwrite
// bytes it wrote earlier.
struct Sink {
    Bytes bytes;
    std::size_t position = 0;
};

OPJ_SIZE_T sink_write(void* buffer, OPJ_SIZE_T size, void* user)
{
    auto* s = static_cast<Sink*>(user);
    // Grows only when the write passes the end: with 10 bytes held and position 4, writing 8 grows
    // to 12, while writing 3 overwrites in place.
    if (s->bytes.size() < s->position + size)
        s->bytes.resize(s->position + size);
    std::memcpy(s->bytes.data() + s->position, buffer, size);
    s->position += size;
    return size;
}

OPJ_OFF_T sink_skip(OPJ_OFF_T count, void* user)
{
    auto* s = static_cast<Sink*>(user);
    s->position += static_cast<std::size_t>(count);
    // The skipped gap is filled with zeros, so the buffer reaches at least to the position.
    if (s->bytes.size() < s->position)
        s->bytes.resize(s->position);
    return count;
}

OPJ_BOOL sink_seek(OPJ_OFF_T position, void* user)
{
    auto* s = static_cast<Sink*>(user);
    // The position is absolute, unlike the relative count in sink_skip. Seeking back does not
    // shrink the buffer, so later bytes survive.
    s->position = static_cast<std::size_t>(position);
    if (s->bytes.size() < s->position)
        s->bytes.resize(s->position);
    return OPJ_TRUE;
}

} // namespace

Bytes encode_j2k(const NdArray& source, bool jp2)
{
    const NdArray image = source.contiguous();
    const auto rows = static_cast<OPJ_UINT32>(image.shape(0));
    const auto columns = static_cast<OPJ_UINT32>(image.shape(1));
    const auto components = static_cast<OPJ_UINT32>(image.ndim() == 3 ? image.shape(2) : 1);
    const bool is_signed = image.dtype() == DType::Int8 || image.dtype() == DType::Int16;
    std::vector<opj_image_cmptparm_t> parameters(components);
    for (auto& p : parameters) {
        // Clearing the struct leaves the component's origin at 0, 0.
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = columns;
        p.h = rows;
        p.prec = static_cast<OPJ_UINT32>(image.itemsize() * 8);
        p.sgnd = is_signed ? 1 : 0;
    }
    opj_image_t* img =
        opj_image_create(components, parameters.data(), components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    // opj_image_create sets up the components but leaves the image's extent on the reference grid
    // to the caller.
    img->x1 = columns;
    img->y1 = rows;
    const std::vector<double> values = image.to_doubles();
    // OpenJPEG wants one plane per component, so the interleaved samples are split: with 3
    // components, component 1 of pixel 2 is value 2 * 3 + 1 = 7. Doubles hold 8- and 16-bit
    // integers exactly.
    for (OPJ_UINT32 c = 0; c < components; ++c) {
        for (std::size_t p = 0; p < std::size_t{rows} * columns; ++p)
            img->comps[c].data[p] = static_cast<OPJ_INT32>(values[p * components + c]);
    }
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_numlayers = 1;
    cp.tcp_rates[0] = 0; // lossless
    cp.cp_disto_alloc = 1;
    // Two resolutions mean one halving of the image, which leaves something to split even in
    // images a few pixels wide.
    cp.numresolution = 2;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &cp, img);
    Sink sink;
    opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
    // No free function is given, since the sink lives on this stack frame and must outlast the
    // stream.
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, sink_write);
    opj_stream_set_skip_function(stream, sink_skip);
    opj_stream_set_seek_function(stream, sink_seek);
    // The steps must run in this order and stop at the first failure. The result is kept so that
    // all three handles are released before the throw.
    const bool ok =
        opj_start_compress(codec, img, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(img);
    if (!ok)
        throw std::runtime_error("JPEG 2000 encoding failed");
    return sink.bytes;
}

void write_j2k_dicom(const std::filesystem::path& path, const DicomFixture& spec,
                     const std::vector<std::vector<Bytes>>& frames, bool offset_table, const char* syntax_uid)
{
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    put_header(ds, spec);
    // Ownership moves up as the parts are joined: the sequence takes the items, the pixel data
    // takes the sequence and the dataset takes the pixel data.
    auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    auto* table = new DcmPixelItem(DCM_PixelItemTag);
    std::vector<Uint32> offsets;
    Uint32 position = 0;
    std::vector<DcmPixelItem*> fragments;
    for (const auto& frame : frames) {
        offsets.push_back(position);
        // Taken by value, so the padding below does not alter the caller's fragment.
        for (Bytes fragment : frame) {
            if (fragment.size() % 2)
                fragment.push_back(0); // item values have even length
            auto* item = new DcmPixelItem(DCM_PixelItemTag);
            check(item->putUint8Array(fragment.data(), static_cast<Uint32>(fragment.size())), "fragment");
            fragments.push_back(item);
            // Each item has an 8-byte header (tag and length) before its value. A first frame with
            // one 5-byte fragment is padded to 6, so the second frame's offset is 8 + 6 = 14.
            // Offsets count from the first fragment's item, after the table.
            position += 8 + static_cast<Uint32>(fragment.size());
        }
    }
    if (offset_table) {
        Bytes bytes;
        for (const Uint32 o : offsets) {
            // Offsets are stored little-endian whatever the machine's order: 258 becomes the bytes
            // 2, 1, 0, 0.
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<std::uint8_t>(o >> (8 * i)));
        }
        check(table->putUint8Array(bytes.data(), static_cast<Uint32>(bytes.size())), "offset table");
    }
    // The table item must come first even when it is empty, because readers take the first item as
    // the offset table, not as a fragment.
    sequence->insert(table);
    for (DcmPixelItem* item : fragments)
        sequence->insert(item);
    const DcmXfer xfer(syntax_uid);
    auto* pixel_data = new DcmPixelData(DCM_PixelData);
    pixel_data->putOriginalRepresentation(xfer.getXfer(), nullptr, sequence);
    check(ds.insert(pixel_data), "PixelData");
    save(file, path, xfer.getXfer(), true);
}

NdArray ramp(DType dtype, Shape shape, std::int64_t start)
{
    // Counting in 64 bits and narrowing afterwards gives the wrap: from 254, an 8-bit unsigned
    // array holds 254, 255, 0, 1.
    NdArray a = NdArray::zeros(DType::Int64, std::move(shape));
    std::int64_t* v = a.data<std::int64_t>();
    for (std::int64_t i = 0; i < a.size(); ++i)
        v[i] = start + i;
    NdArray out = NdArray::allocate(dtype, a.shape());
    visit_dtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* dst = out.data<T>();
        for (std::int64_t i = 0; i < a.size(); ++i)
            dst[i] = static_cast<T>(v[i]);
    });
    return out;
}

} // namespace korvat::test
