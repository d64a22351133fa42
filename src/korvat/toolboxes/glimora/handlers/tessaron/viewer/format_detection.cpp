/*
 * Decides whether a path is a volume and which source reads it. The DICOM test goes from cheap to
 * costly: four marker bytes are read first, and a header parse follows when they can be read but
 * do not match. The factory goes by suffix alone and does not repeat these tests, so content
 * checks have to happen before it is called.
 */
#include "format_detection.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/dicom_source.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/nifti_source.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/tiff_stack_source.h>
#include <korvat/utils/native_path.h>
#include <korvat/utils/radmoor/radmoor.h>
#include <korvat/utils/regular_file.h>
#include <korvat/utils/tiff/tiff_file.h>

#include <cerrno>
#include <exception>
#include <filesystem>

#include <unistd.h>

namespace korvat::toolboxes::glimora::handlers::tessaron {

namespace {

// Keeps a file without the marker, which still deserves a header parse, apart from one that could
// not be read, where the reason decides the answer.
enum class Marker { Present, Absent, Forbidden, Unreadable };

/// Reads the 4 bytes at offset 128 without following the file anywhere it could block.
Marker dicom_marker(const QString& file_path)
{
    // Past the two refusal checks the descriptor belongs to this function, which closes it before
    // judging the result.
    const utils::OpenedFile opened = utils::open_regular_file(utils::native_path(file_path).constData());
    if (opened.refusal == utils::OpenedFile::Refusal::CannotOpen) {
        return opened.error == EACCES || opened.error == EPERM ? Marker::Forbidden : Marker::Unreadable;
    }
    if (opened.refusal == utils::OpenedFile::Refusal::NotRegular) {
        return Marker::Unreadable;
    }
    char bytes[4] = {};
    ssize_t got = -1;
    // A signal may interrupt the read before any byte arrives, so EINTR is retried instead of
    // being taken for an unreadable file.
    do {
        got = ::pread(opened.fd, bytes, sizeof bytes, 128);
    } while (got < 0 && errno == EINTR);
    ::close(opened.fd);
    if (got < 0) {
        return Marker::Unreadable;
    }
    // A short file is Absent, not an error: with 130 bytes the read at offset 128 returns 2.
    return got == 4 && QByteArrayView(bytes, 4) == "DICM" ? Marker::Present : Marker::Absent;
}

} // namespace

bool _is_dicom_file(const QString& file_path)
{
    switch (dicom_marker(file_path)) {
    case Marker::Present:
    case Marker::Forbidden:
        // A DICOM name the user may not read is taken, so that the load says why it cannot be shown.
        return true;
    case Marker::Unreadable:
        return false;
    case Marker::Absent:
        // A missing marker is not final, as DICOM data can come without the preamble that holds
        // it.
        break;
    }
    try {
        // The header itself is dropped; what counts is whether the parse throws.
        utils::radmoor::read_header(utils::filesystem_path(file_path));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool _is_multiframe_tiff(const QString& file_path)
{
    return utils::tiff::is_multipage_tiff(file_path);
}

std::unique_ptr<VolumeSource> _create_source(const QString& file_path)
{
    // Used for matching only. The sources get the path as given, since its case can matter to the
    // file system.
    const QString lower = file_path.toLower();
    if (lower.endsWith(QLatin1String(".dcm")) || lower.endsWith(QLatin1String(".dicom"))) {
        return std::make_unique<DicomSource>(file_path);
    }
    // The double suffix is matched whole, so "scan.nii.gz" comes here while "scan.gz" falls
    // through to nullptr.
    if (lower.endsWith(QLatin1String(".nii")) || lower.endsWith(QLatin1String(".nii.gz"))) {
        if (!_nifti_reader_available()) {
            return nullptr;
        }
        return std::make_unique<NiftiSource>(file_path);
    }
    if (lower.endsWith(QLatin1String(".tif")) || lower.endsWith(QLatin1String(".tiff"))) {
        return std::make_unique<TiffStackSource>(file_path);
    }
    return nullptr;
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
