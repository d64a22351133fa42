#include "radmoor.h"
#include "internal.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcspchrs.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <openjpeg.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace korvat::utils::radmoor {

namespace detail {

Q_LOGGING_CATEGORY(lc, "korvat.utils.radmoor")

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

// Room for the header elements of a deflated dataset beside its pixel data.
constexpr std::int64_t MAX_HEADER_BYTES = std::int64_t{64} << 20;

// The reader's decoders are process-wide and the first registration wins; other parts of the application may
// use them too, so they are registered once and never unregistered.
void register_decoders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
    });
}

void require_dictionary()
{
    if (!dcmDataDict.isDictionaryLoaded())
        throw DicomError("The DICOM data dictionary is not loaded (see DCMDICTPATH)");
}

// The dictionary finds a keyword by comparing it with every entry's name, which costs far more than reading a
// header; each keyword is therefore looked up once per process and kept.
DcmTagKey tag_of(std::string_view keyword)
{
    static std::mutex mutex;
    static std::map<std::string, DcmTagKey, std::less<>> known;
    {
        const std::lock_guard lock(mutex);
        if (const auto found = known.find(keyword); found != known.end())
            return found->second;
    }
    require_dictionary();
    DcmTag tag;
    const std::string name(keyword);
    if (DcmTag::findTagFromName(name.c_str(), tag).bad())
        throw DicomError("Unknown DICOM keyword: " + name);
    const std::lock_guard lock(mutex);
    known.emplace(name, tag);
    return tag;
}

std::string condition_text(const OFCondition& condition)
{
    return condition.text() ? condition.text() : "unknown error";
}

DcmDataset& dataset_of(const Dataset& ds)
{
    DcmDataset* dataset = ds.file_format().getDataset();
    if (!dataset)
        throw DicomError("The file holds no dataset");
    return *dataset;
}

DcmElement* element_of(const Dataset& ds, std::string_view keyword)
{
    DcmElement* element = nullptr;
    if (dataset_of(ds).findAndGetElement(tag_of(keyword), element, OFFalse).bad())
        return nullptr;
    return element;
}

bool is_text_vr(DcmEVR vr)
{
    switch (vr) {
    case EVR_AE:
    case EVR_AS:
    case EVR_CS:
    case EVR_DA:
    case EVR_DT:
    case EVR_LO:
    case EVR_LT:
    case EVR_PN:
    case EVR_SH:
    case EVR_ST:
    case EVR_TM:
    case EVR_UC:
    case EVR_UI:
    case EVR_UR:
    case EVR_UT:
        return true;
    default:
        return false;
    }
}

// One value through the element's typed getter (getUint16, getSint32, ...).
template <class T>
std::optional<std::int64_t> typed_value(DcmElement& element, OFCondition (DcmElement::*getter)(T&, unsigned long),
                                        unsigned long position)
{
    T v = 0;
    if ((element.*getter)(v, position).good())
        return v;
    return std::nullopt;
}

std::optional<std::int64_t> integer_at(DcmElement& element, unsigned long position)
{
    switch (element.ident()) {
    case EVR_US:
        return typed_value<Uint16>(element, &DcmElement::getUint16, position);
    case EVR_SS:
        return typed_value<Sint16>(element, &DcmElement::getSint16, position);
    case EVR_UL:
        return typed_value<Uint32>(element, &DcmElement::getUint32, position);
    case EVR_IS:
    case EVR_SL:
        return typed_value<Sint32>(element, &DcmElement::getSint32, position);
    default:
        break;
    }
    // Other VRs: a text value that reads fully as a whole number (e.g. Rows written as LO).
    OFString text;
    if (element.getOFString(text, position, OFTrue).good()) {
        const std::string s(text.c_str());
        std::size_t used = 0;
        try {
            const long long v = std::stoll(s, &used);
            if (used == s.size())
                return v;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::optional<double> real_at(DcmElement& element, unsigned long position)
{
    switch (element.ident()) {
    case EVR_DS:
    case EVR_FL:
    case EVR_FD: {
        Float64 v = 0;
        if (element.getFloat64(v, position).good())
            return v;
        return std::nullopt;
    }
    default:
        if (const auto i = integer_at(element, position))
            return static_cast<double>(*i);
        return std::nullopt;
    }
}

// A raw read of an element's stored bytes, bounded so that a display value never balloons.
Bytes raw_bytes(DcmElement& element)
{
    constexpr Uint32 MAX_DISPLAY_BYTES = 1 << 16;
    const Uint32 length = std::min(element.getLength(), MAX_DISPLAY_BYTES);
    Bytes out(length);
    if (length > 0 && element.getPartialValue(out.data(), 0, length).bad())
        throw DicomError("Cannot read element value");
    return out;
}

} // namespace

// ---- Dataset ------------------------------------------------------------------------------------------------

Dataset::Dataset(std::unique_ptr<DcmFileFormat> file)
    : m_file(std::move(file))
{
    if (!m_file)
        throw DicomError("No DICOM file");
}

Dataset::~Dataset() = default;

bool Dataset::has(std::string_view keyword) const
{
    return dataset_of(*this).tagExists(tag_of(keyword), OFFalse);
}

std::optional<std::string> Dataset::string(std::string_view keyword) const
{
    DcmElement* element = element_of(*this, keyword);
    if (!element)
        return std::nullopt;
    OFString text;
    if (element->getLength() > 0 && element->getOFStringArray(text).bad())
        throw DicomError("Cannot read " + std::string(keyword));
    return std::string(text.c_str(), text.length());
}

double Dataset::real(std::string_view keyword, unsigned long position) const
{
    DcmElement* element = element_of(*this, keyword);
    if (!element)
        throw DicomError(std::string(keyword) + " is absent");
    if (const auto v = real_at(*element, position))
        return *v;
    throw DicomError(std::string(keyword) + " has no number at position " + std::to_string(position));
}

std::int64_t Dataset::integer(std::string_view keyword, unsigned long position) const
{
    DcmElement* element = element_of(*this, keyword);
    if (!element)
        throw DicomError(std::string(keyword) + " is absent");
    if (const auto v = integer_at(*element, position))
        return *v;
    throw DicomError(std::string(keyword) + " has no whole number at position " + std::to_string(position));
}

std::optional<ElementValue> Dataset::value(std::string_view keyword) const
{
    try {
        DcmElement* element = element_of(*this, keyword);
        if (!element || element->getLength() == 0)
            return std::nullopt;
        const DcmEVR vr = element->ident();
        const unsigned long count = element->getVM();
        if (is_text_vr(vr))
            return text_value(*element);
        // Every value of the element, or no value when one of them cannot be read.
        const auto all = [&](auto read) -> std::optional<ElementValue> {
            std::vector<typename decltype(read(*element, 0UL))::value_type> values;
            for (unsigned long i = 0; i < count; ++i) {
                const auto v = read(*element, i);
                if (!v)
                    return std::nullopt;
                values.push_back(*v);
            }
            return values;
        };
        switch (vr) {
        case EVR_DS:
        case EVR_FL:
        case EVR_FD:
            return all(real_at);
        case EVR_IS:
        case EVR_US:
        case EVR_SS:
        case EVR_UL:
        case EVR_SL:
            return all(integer_at);
        case EVR_SQ:
            return std::nullopt;
        default:
            return raw_bytes(*element);
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ElementValue Dataset::text_value(DcmElement& element) const
{
    OFString raw;
    if (element.getOFStringArray(raw, OFFalse).bad())
        throw DicomError("Cannot read element value");
    std::string text(raw.c_str(), raw.length());
    const DcmEVR vr = element.ident();
    if (m_charset == Charset::Unknown) {
        OFString names;
        dataset_of(*this).findAndGetOFStringArray(DCM_SpecificCharacterSet, names);
        std::string trimmed(names.c_str());
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\\'))
            trimmed.pop_back();
        if (trimmed.empty() || trimmed == "ISO_IR 192") {
            m_charset = Charset::Utf8;
        } else {
            m_converter = std::make_unique<DcmSpecificCharacterSet>();
            m_charset = m_converter->selectCharacterSet(names).good() ? Charset::Convert : Charset::Failed;
        }
    }
    if (m_charset == Charset::Failed)
        return Bytes(text.begin(), text.end());
    if (m_charset == Charset::Convert) {
        // Person names switch character sets per component, so their delimiters reset the conversion.
        OFString converted;
        if (m_converter->convertString(raw, converted, vr == EVR_PN ? "\\^=" : "\\").bad())
            return Bytes(text.begin(), text.end());
        text.assign(converted.c_str(), converted.length());
    }
    // Texts of one value may hold a backslash; the others list their values separated by one.
    std::vector<std::string> values;
    if (vr == EVR_LT || vr == EVR_ST || vr == EVR_UT || vr == EVR_UR) {
        values.push_back(text);
    } else {
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\\', start)) != std::string::npos; start = end + 1)
            values.push_back(text.substr(start, end - start));
        values.push_back(text.substr(start));
    }
    for (std::string& v : values) {
        const bool keep_leading = vr == EVR_LT || vr == EVR_ST || vr == EVR_UT;
        while (!v.empty() && (v.back() == ' ' || v.back() == '\0'))
            v.pop_back();
        if (!keep_leading)
            v.erase(0, v.find_first_not_of(' '));
    }
    return values;
}

std::optional<std::string> Dataset::transfer_syntax_uid() const
{
    DcmMetaInfo* meta = m_file->getMetaInfo();
    OFString uid;
    if (!meta || meta->card() == 0 || meta->findAndGetOFString(DCM_TransferSyntaxUID, uid).bad())
        return std::nullopt;
    return std::string(uid.c_str());
}

bool Dataset::is_little_endian() const
{
    return DcmXfer(dataset_of(*this).getOriginalXfer()).getByteOrder() != EBO_BigEndian;
}

bool Dataset::has_pixel_data() const
{
    return dataset_of(*this).tagExists(DCM_PixelData, OFFalse);
}

// ---- Reading ------------------------------------------------------------------------------------------------

namespace {

constexpr std::string_view DEFLATED_SYNTAX = "1.2.840.10008.1.2.1.99";

// Where the dataset starts after the file meta information, when the file declares the deflated transfer
// syntax; no value for any other file (the reader then judges it).
std::optional<std::uint64_t> deflated_dataset_start(std::ifstream& in)
{
    char magic[4] = {};
    std::uint64_t position = 0;
    if (in.seekg(128) && in.read(magic, 4) && std::string_view(magic, 4) == "DICM")
        position = 132;
    in.clear();
    bool deflated = false;
    for (;;) {
        unsigned char head[12];
        in.seekg(static_cast<std::streamoff>(position));
        if (!in.read(reinterpret_cast<char*>(head), 8))
            break;
        const unsigned group = head[0] | head[1] << 8;
        const unsigned element = head[2] | head[3] << 8;
        if (group != 0x0002)
            break;
        const std::string_view vr(reinterpret_cast<const char*>(head + 4), 2);
        std::uint64_t length = 0;
        std::uint64_t header = 8;
        if (vr == "OB" || vr == "OW" || vr == "OF" || vr == "SQ" || vr == "UT" || vr == "UN" || vr == "UC" ||
            vr == "UR" || vr == "OD" || vr == "OL" || vr == "OV") {
            if (!in.read(reinterpret_cast<char*>(head + 8), 4))
                break;
            length = head[8] | head[9] << 8 | head[10] << 16 | std::uint64_t{head[11]} << 24;
            header = 12;
        } else {
            length = head[6] | head[7] << 8;
        }
        if (element == 0x0010 && length <= 64) {
            std::string uid(length, '\0');
            if (!in.read(uid.data(), static_cast<std::streamsize>(length)))
                break;
            while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
                uid.pop_back();
            deflated = uid == DEFLATED_SYNTAX;
        }
        position += header + length;
    }
    in.clear();
    if (!deflated)
        return std::nullopt;
    return position;
}

// A deflated dataset cannot stay on disk: the reader inflates all of it, pixel data included. Its inflated
// size is therefore measured first (without keeping it), so that a small file cannot expand without bound.
} // namespace

void detail::check_inflated_size(const std::filesystem::path& path, std::uint64_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    const std::optional<std::uint64_t> start = deflated_dataset_start(in);
    if (!start)
        return;
    // Deflate expands at most about 1032 times: a file too small to reach the limit needs no measuring.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size >= *start && size - *start <= limit / 1100)
        return;
    in.seekg(static_cast<std::streamoff>(*start));
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return;
    std::vector<unsigned char> input(1 << 16);
    std::vector<unsigned char> output(1 << 18);
    std::uint64_t total = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (zs.avail_in == 0) {
            in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
            zs.next_in = input.data();
            zs.avail_in = static_cast<uInt>(in.gcount());
            if (zs.avail_in == 0)
                break;
        }
        zs.next_out = output.data();
        zs.avail_out = static_cast<uInt>(output.size());
        status = inflate(&zs, Z_NO_FLUSH);
        total += output.size() - zs.avail_out;
        if (total > limit) {
            inflateEnd(&zs);
            throw DicomError(path.string() + ": the deflated dataset expands beyond " + std::to_string(limit) +
                             " bytes");
        }
    }
    inflateEnd(&zs);
}

namespace {

std::shared_ptr<Dataset> read_strict(const std::filesystem::path& path, bool header_only)
{
    detail::check_inflated_size(path, static_cast<std::uint64_t>(MAX_PIXEL_BYTES + MAX_HEADER_BYTES));
    require_dictionary();
    register_decoders();
    auto file = std::make_unique<DcmFileFormat>();
    // ERM_fileOnly refuses anything without file meta information: auto-detection would accept arbitrary bytes
    // as an empty dataset. Values above the default read length stay on disk until used.
    const OFFilename name(path.c_str());
    const OFCondition status = header_only
        ? file->loadFileUntilTag(name, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_fileOnly, DCM_PixelData)
        : file->loadFile(name, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_fileOnly);
    if (status.bad())
        throw DicomError(path.string() + ": " + condition_text(status));
    return std::make_shared<Dataset>(std::move(file));
}

} // namespace

std::shared_ptr<Dataset> read_dataset(const std::filesystem::path& path)
{
    return read_strict(path, false);
}

std::shared_ptr<Dataset> read_header(const std::filesystem::path& path)
{
    return read_strict(path, true);
}

std::string transfer_syntax_name(std::string_view uid)
{
    static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
        {"1.2.840.10008.1.2", "Implicit VR Little Endian"},
        {"1.2.840.10008.1.2.1", "Explicit VR Little Endian"},
        {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian"},
        {"1.2.840.10008.1.2.2", "Explicit VR Big Endian"},
        {"1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)"},
        {"1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 & 4)"},
        {"1.2.840.10008.1.2.4.57", "JPEG Lossless, Non-Hierarchical (Process 14)"},
        {"1.2.840.10008.1.2.4.70",
         "JPEG Lossless, Non-Hierarchical, First-Order Prediction (Process 14 [Selection Value 1])"},
        {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless Image Compression"},
        {"1.2.840.10008.1.2.4.81", "JPEG-LS Lossy (Near-Lossless) Image Compression"},
        {"1.2.840.10008.1.2.4.90", "JPEG 2000 Image Compression (Lossless Only)"},
        {"1.2.840.10008.1.2.4.91", "JPEG 2000 Image Compression"},
        {"1.2.840.10008.1.2.4.92", "JPEG 2000 Part 2 Multi-component Image Compression (Lossless Only)"},
        {"1.2.840.10008.1.2.4.93", "JPEG 2000 Part 2 Multi-component Image Compression"},
        {"1.2.840.10008.1.2.4.100", "MPEG2 Main Profile / Main Level"},
        {"1.2.840.10008.1.2.4.101", "MPEG2 Main Profile / High Level"},
        {"1.2.840.10008.1.2.4.102", "MPEG-4 AVC/H.264 High Profile / Level 4.1"},
        {"1.2.840.10008.1.2.4.103", "MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1"},
        {"1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Image Compression (Lossless Only)"},
        {"1.2.840.10008.1.2.4.202", "High-Throughput JPEG 2000 with RPCL Options Image Compression (Lossless Only)"},
        {"1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000 Image Compression"},
        {"1.2.840.10008.1.2.5", "RLE Lossless"},
    };
    for (const auto& [known, name] : NAMES) {
        if (known == uid)
            return std::string(name);
    }
    const std::string text(uid);
    const DcmXfer xfer(text.c_str());
    if (xfer.getXfer() != EXS_Unknown)
        return xfer.getXferName();
    return text;
}

// ---- The reader's own decoding --------------------------------------------------------------------------------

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

// ---- JPEG 2000 ------------------------------------------------------------------------------------------------

namespace {

constexpr std::uint8_t SOC[] = {0xFF, 0x4F, 0xFF, 0x51};
constexpr std::uint8_t JP2_SIGNATURE[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::uint8_t (&prefix)[N])
{
    return bytes.size() >= N && std::equal(prefix, prefix + N, bytes.begin());
}

// The most samples a decoded codestream may hold (8192 x 8192 grey), checked from its main header before the
// decoder allocates its working buffers: a few bytes of codestream can declare an image of any size.
constexpr std::int64_t MAX_J2K_SAMPLES = std::int64_t{1} << 26;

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

template <class T>
void copy_components(const opj_image_t& image, NdArray& out)
{
    T* dst = out.data<T>();
    const std::size_t n = image.numcomps;
    const std::size_t pixels = static_cast<std::size_t>(image.comps[0].w) * image.comps[0].h;
    for (std::size_t c = 0; c < n; ++c) {
        const OPJ_INT32* src = image.comps[c].data;
        for (std::size_t p = 0; p < pixels; ++p)
            dst[p * n + c] = static_cast<T>(src[p]);
    }
}

// The components' number, sizes and precision, which the array is made from; throws J2kError for what it cannot
// hold or what exceeds MAX_J2K_SAMPLES.
void check_components(const opj_image_t& image)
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
    // Each side is checked alone first: the product of two 32-bit sides does not fit in int64.
    const bool too_large = first.w > MAX_J2K_SAMPLES || first.h > MAX_J2K_SAMPLES ||
        std::int64_t{first.w} * first.h * count > MAX_J2K_SAMPLES;
    if (first.w == 0 || first.h == 0 || too_large)
        throw J2kError("JPEG 2000 image size " + std::to_string(first.w) + " x " + std::to_string(first.h) +
                       " is not supported");
}

NdArray decode_codestream(std::span<const std::uint8_t> frame)
{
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
    check_components(*image);
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        throw_j2k("Cannot decode the JPEG 2000 codestream", messages);
    check_components(*image);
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
    NdArray out = NdArray::allocate(dtype, shape);
    visit_dtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        copy_components<T>(*image, out);
    });
    return out;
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

// ---- The functions of the module ------------------------------------------------------------------------------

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
        dataset.findAndGetElement(DCM_PixelData, element, OFFalse);
        auto* pixel_data = dynamic_cast<DcmPixelData*>(element);
        DcmPixelSequence* sequence = nullptr;
        const E_TransferSyntax xfer = dataset.getOriginalXfer();
        if (!pixel_data || !DcmXfer(xfer).isEncapsulated() ||
            pixel_data->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() || !sequence)
            throw DicomError("Pixel data is not encapsulated");
        std::vector<Bytes> items;
        for (unsigned long i = 0; i < sequence->card(); ++i) {
            DcmPixelItem* item = nullptr;
            if (sequence->getItem(item, i).bad() || !item)
                throw DicomError("Cannot read fragment " + std::to_string(i));
            const Uint32 length = item->getLength();
            Bytes bytes(length);
            if (length > 0 && item->getPartialValue(bytes.data(), 0, length).bad())
                throw DicomError("Cannot read fragment " + std::to_string(i));
            items.push_back(std::move(bytes));
        }
        FrameList frames = detail::split_fragments(items, ds.is_little_endian());
        if (frames.empty())
            return std::nullopt;
        return frames;
    } catch (const std::exception& e) {
        qCDebug(detail::lc, "Failed to extract JPEG 2000 frames: %s", e.what());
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
                return {std::nullopt, ds,
                        std::string(reader_error.what()) + " (JPEG 2000 fallback also failed: " + e.what() + ")"};
            }
        }
        if (decoded.size() == 1 && decoded.front().ndim() == 2)
            return {decoded.front(), ds, std::nullopt};
        return {NdArray::stack(decoded), ds, std::nullopt};
    }
}

NdArray read_series_slice(const std::filesystem::path& path, std::int64_t index)
{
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
