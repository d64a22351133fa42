// Strict reads of DICOM files through DCMTK, after a walk over their elements, and the reader's one-time set-up.

#include <korvat/utils/radmoor/dcmtk_support.h>
#include <korvat/utils/radmoor/element_scan.h>
#include <korvat/utils/radmoor/internal.h>
#include <korvat/utils/radmoor/radmoor.h>

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <QString>

#include <mutex>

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

std::shared_ptr<Dataset> read_strict(const std::filesystem::path& path, bool header_only)
{
    require_dictionary();
    set_up_reader();
    // The walk refuses what DCMTK must not be given (deep nesting, inflating headers) and names a file that
    // cannot be opened, with the system's reason.
    auto stored = std::make_shared<detail::StoredPixels>();
    stored->path = path;
    try {
        stored->scan =
            detail::scan_elements(path, header_only ? detail::ScanExtent::Header : detail::ScanExtent::Whole);
    } catch (const DicomError& e) {
        throw DicomError(std::string(e.what()).starts_with(path.string()) ? e.what() : path.string() + ": " + e.what());
    }
    const detail::ElementScan& scan = stored->scan;
    auto file = std::make_unique<DcmFileFormat>();
    // ERM_fileOnly refuses anything without file meta information: auto-detection would accept arbitrary bytes
    // as an empty dataset. A file with the "DICM" marker but no meta group is the one exception: its dataset
    // is read in the encoding it shows. Values above the default read length stay on disk until used; the
    // pixel data of a deflated dataset is left unread, as DCMTK would inflate and keep all of it.
    const E_FileReadMode mode = scan.marker && !scan.meta ? ERM_autoDetect : ERM_fileOnly;
    const bool deflated = scan.encoding == detail::Encoding::DeflatedExplicitLittle;
    const OFFilename name(path.c_str());
    const DcmTagKey stop = deflated ? DCM_FloatPixelData : header_only ? DCM_PixelData : DCM_UndefinedTagKey;
    const OFCondition status = file->loadFileUntilTag(name, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, mode, stop);
    if (status.bad())
        throw DicomError(path.string() + ": " + condition_text(status));
    return std::make_shared<Dataset>(std::move(file), std::move(stored));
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
