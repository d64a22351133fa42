// Strict reads of DICOM files through DCMTK, after a walk over their elements, and the reader's one-time set-up.

#include <korvat/utils/radmoor/dcmtk_support.h>
#include <korvat/utils/radmoor/element_scan.h>
#include <korvat/utils/radmoor/internal.h>
#include <korvat/utils/radmoor/radmoor.h>

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <QString>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include <pthread.h>

namespace korvat::utils::radmoor {

using detail::condition_text;
using detail::require_dictionary;
using detail::set_up_reader;

namespace {

Q_LOGGING_CATEGORY(lcDcmtk, "korvat.utils.radmoor.dcmtk", QtCriticalMsg)

/// DCMTK's log lines, in the category "korvat.utils.radmoor.dcmtk" (silent unless enabled): its errors as
/// warnings, its warnings as information, the rest as debug lines.
class CategoryAppender : public dcmtk::log4cplus::Appender {
public:
    ~CategoryAppender() override { destructorImpl(); }
    void close() override { closed = true; }

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
    {
        const QString text = QString::fromUtf8(event.getMessage().c_str()).trimmed();
        const dcmtk::log4cplus::LogLevel level = event.getLogLevel();
        if (level >= dcmtk::log4cplus::ERROR_LOG_LEVEL)
            qCWarning(lcDcmtk, "%s", qUtf8Printable(text));
        else if (level >= dcmtk::log4cplus::WARN_LOG_LEVEL)
            qCInfo(lcDcmtk, "%s", qUtf8Printable(text));
        else
            qCDebug(lcDcmtk, "%s", qUtf8Printable(text));
    }
};

} // namespace

void detail::set_up_reader()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The reader's decoders are process-wide and the first registration wins; other parts of the
        // application may use them too, so they are registered once and never unregistered.
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
        // DCMTK sets up its own logging (a console appender) on first use: that happens first, then every
        // appender gives way to the category, and DCMTK builds the lines the category lets through, no others.
        (void)OFLog::getLogger("dcmtk.dcmdata");
        dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
        root.removeAllAppenders();
        root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new CategoryAppender));
        root.setLogLevel(lcDcmtk().isDebugEnabled()         ? dcmtk::log4cplus::TRACE_LOG_LEVEL
                             : lcDcmtk().isInfoEnabled()    ? dcmtk::log4cplus::WARN_LOG_LEVEL
                             : lcDcmtk().isWarningEnabled() ? dcmtk::log4cplus::ERROR_LOG_LEVEL
                                                            : dcmtk::log4cplus::OFF_LOG_LEVEL);
    });
}

namespace {

/// The file as DCMTK reads it, cut short once the reading thread's stack is nearly used up. DCMTK reads nested
/// sequences recursively and calls its stream at every level before it goes deeper, so a nesting the walk
/// misjudged ends in a refusal here instead of a stack overflow, whatever the stack's size.
class StackGuardedStream : public DcmInputFileStream {
public:
    explicit StackGuardedStream(const OFFilename& name)
        : DcmInputFileStream(name)
        , _floor(stack_floor())
    {
    }

    /// Whether the stream refused to go on for want of stack.
    bool exhausted() const { return _exhausted; }

    OFBool good() const override { return !low() && DcmInputFileStream::good(); }
    OFCondition status() const override { return low() ? OFCondition(EC_InvalidStream) : DcmInputFileStream::status(); }
    OFBool eos() override { return low() || DcmInputFileStream::eos(); }
    offile_off_t avail() override { return low() ? 0 : DcmInputFileStream::avail(); }
    offile_off_t read(void* buf, offile_off_t buflen) override
    {
        return low() ? 0 : DcmInputFileStream::read(buf, buflen);
    }
    offile_off_t skip(offile_off_t skiplen) override { return low() ? 0 : DcmInputFileStream::skip(skiplen); }

private:
    /// The lowest address the current thread's stack may reach, with room kept for what DCMTK does between two
    /// calls of its stream and for unwinding (its log lines included); learnt once per thread.
    static std::uintptr_t stack_floor()
    {
        thread_local const std::uintptr_t floor = [] {
            pthread_attr_t attr;
            void* low = nullptr;
            std::size_t size = 0;
            if (pthread_getattr_np(pthread_self(), &attr) != 0)
                return std::uintptr_t{0};
            pthread_attr_getstack(&attr, &low, &size);
            pthread_attr_destroy(&attr);
            return reinterpret_cast<std::uintptr_t>(low) + std::min(detail::STACK_RESERVE, size / 4);
        }();
        return floor;
    }

    bool low() const
    {
        if (!_exhausted && reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < _floor)
            _exhausted = true;
        return _exhausted;
    }

    std::uintptr_t _floor;
    mutable bool _exhausted = false;
};

std::shared_ptr<Dataset> read_strict(const std::filesystem::path& path, bool header_only)
{
    require_dictionary();
    set_up_reader();
    // The walk refuses what DCMTK must not be given (deep nesting, inflating headers) and names a file that
    // cannot be opened, with the system's reason.
    auto stored = std::make_shared<detail::StoredPixels>();
    stored->path = path;
    const detail::ScanExtent extent = header_only ? detail::ScanExtent::Header : detail::ScanExtent::Whole;
    try {
        stored->scan = detail::scan_elements(path, extent);
    } catch (const DicomError& e) {
        throw DicomError(std::string(e.what()).starts_with(path.string()) ? e.what() : path.string() + ": " + e.what());
    }
    detail::Parsed parsed = detail::parse_file(path, stored->scan, extent);
    if (parsed.stack_exhausted)
        throw DicomError(path.string() + ": Sequences nest deeper than the reader can follow");
    if (parsed.status.bad())
        throw DicomError(path.string() + ": " + condition_text(parsed.status));
    // What DCMTK built is measured too, so the bound holds even where the walk misjudged the elements.
    if (detail::nesting_of(*parsed.file) > detail::MAX_SEQUENCE_DEPTH)
        throw DicomError(path.string() + ": Sequences nest deeper than " + std::to_string(detail::MAX_SEQUENCE_DEPTH) +
                         " levels");
    return std::make_shared<Dataset>(std::move(parsed.file), std::move(stored));
}

} // namespace

int detail::nesting_of(DcmFileFormat& file)
{
    std::vector<std::pair<DcmItem*, int>> open;
    for (DcmObject* part = file.nextInContainer(nullptr); part; part = file.nextInContainer(part))
        open.emplace_back(static_cast<DcmItem*>(part), 0);
    int deepest = 0;
    while (!open.empty()) {
        const auto [item, depth] = open.back();
        open.pop_back();
        for (DcmObject* element = item->nextInContainer(nullptr); element; element = item->nextInContainer(element)) {
            if (element->ident() != EVR_SQ)
                continue;
            auto* sequence = static_cast<DcmSequenceOfItems*>(element);
            deepest = std::max(deepest, depth + 1);
            for (DcmObject* inner = sequence->nextInContainer(nullptr); inner; inner = sequence->nextInContainer(inner))
                open.emplace_back(static_cast<DcmItem*>(inner), depth + 1);
        }
    }
    return deepest;
}

detail::Parsed detail::parse_file(const std::filesystem::path& path, const ElementScan& scan, ScanExtent extent)
{
    Parsed parsed;
    parsed.file = std::make_unique<DcmFileFormat>();
    // ERM_fileOnly refuses anything without file meta information: auto-detection would accept arbitrary bytes
    // as an empty dataset. A file with the "DICM" marker but no meta group is the one exception: its dataset
    // is read in the encoding it shows. Values above the default read length stay on disk until used; the
    // pixel data of a deflated dataset is left unread, as DCMTK would inflate and keep all of it.
    const E_FileReadMode mode = scan.marker && !scan.meta ? ERM_autoDetect : ERM_fileOnly;
    const bool deflated = scan.encoding == Encoding::DeflatedExplicitLittle;
    const DcmTagKey stop = deflated    ? DCM_FloatPixelData
        : extent == ScanExtent::Header ? DCM_PixelData
                                       : DCM_UndefinedTagKey;
    // What DcmFileFormat::loadFileUntilTag does, through the guarded stream.
    StackGuardedStream stream{OFFilename(path.c_str())};
    parsed.status = stream.status();
    if (parsed.status.good())
        parsed.status = parsed.file->clear();
    if (parsed.status.good()) {
        const E_FileReadMode before = parsed.file->getReadMode();
        parsed.file->setReadMode(mode);
        parsed.file->transferInit();
        parsed.status = parsed.file->readUntilTag(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, stop);
        parsed.file->transferEnd();
        parsed.file->setReadMode(before);
    }
    parsed.stack_exhausted = stream.exhausted();
    return parsed;
}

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
