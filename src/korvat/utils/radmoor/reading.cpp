// Strict reads of DICOM files through DCMTK, and the measuring of deflated datasets before they are read.

#include <korvat/utils/radmoor/dcmtk_support.h>
#include <korvat/utils/radmoor/internal.h>
#include <korvat/utils/radmoor/radmoor.h>

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <zlib.h>

#include <fstream>
#include <mutex>

namespace korvat::utils::radmoor {

using detail::condition_text;
using detail::register_decoders;
using detail::require_dictionary;

// The reader's decoders are process-wide and the first registration wins; other parts of the application may
// use them too, so they are registered once and never unregistered.
void detail::register_decoders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
    });
}

namespace {

// Room for the header elements of a deflated dataset beside its pixel data.
constexpr std::int64_t MAX_HEADER_BYTES = std::int64_t{64} << 20;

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

} // namespace korvat::utils::radmoor
