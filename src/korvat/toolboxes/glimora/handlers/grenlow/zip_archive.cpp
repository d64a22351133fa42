/*
 * Opens a workbook's zip archive through libzip and inflates its parts as streams that end at a
 * byte budget. The archive owns the libzip handle, and an entry borrows it to find and open its
 * part, so the archive must outlive its entries. Failures are thrown as WorkbookError with a
 * readable text.
 */
#include <korvat/toolboxes/glimora/handlers/grenlow/zip_archive.h>

#include <korvat/utils/native_path.h>
#include <korvat/utils/regular_file.h>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace korvat::toolboxes::glimora::handlers::grenlow {

namespace {

// Puts the bare code of a failed zip_fdopen into words, as there is no archive to ask for its
// error then. The text is copied before zip_error_fini releases it.
QString archive_error(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

[[noreturn]] void fail(const QString& message)
{
    throw WorkbookError(message.toStdString());
}

} // namespace

ZipArchive::ZipArchive(const QString& path)
{
    // Opened without blocking and checked to be a regular file: a FIFO named like a workbook must not
    // hang the window.
    const utils::OpenedFile opened = utils::open_regular_file(utils::native_path(path).constData());
    if (opened.refusal == utils::OpenedFile::Refusal::CannotOpen)
        fail(QStringLiteral("Cannot open the workbook: %1").arg(QString::fromLocal8Bit(std::strerror(opened.error))));
    if (opened.refusal == utils::OpenedFile::Refusal::NotRegular)
        fail(QStringLiteral("The workbook is not a regular file"));
    const int fd = opened.fd;
    int error = 0;
    // On success libzip owns the descriptor and closes it with the archive; on failure it is still
    // ours to close.
    _zip = zip_fdopen(fd, ZIP_RDONLY, &error);
    if (!_zip) {
        ::close(fd);
        fail(QStringLiteral("The file is not an xlsx workbook (no zip archive: %1)").arg(archive_error(error)));
    }
}

ZipArchive::~ZipArchive()
{
    zip_discard(_zip);
}

bool ZipArchive::contains(const QString& name) const
{
    return zip_name_locate(_zip, name.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
}

ZipEntry::ZipEntry(const ZipArchive& archive, const QString& name, std::int64_t budget)
    : _name(name)
    , _budget(budget)
{
    const zip_int64_t index = zip_name_locate(archive._zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0)
        fail(QStringLiteral("The workbook has no part %1").arg(name));
    _file = zip_fopen_index(archive._zip, zip_uint64_t(index), 0);
    // A constructor that throws runs no destructor, so zip_fclose does not meet this null file.
    if (!_file)
        fail(QStringLiteral("Cannot read the workbook part %1: %2")
                 .arg(name, QString::fromUtf8(zip_strerror(archive._zip))));
}

ZipEntry::~ZipEntry()
{
    zip_fclose(_file);
}

std::int64_t ZipEntry::read(char* buffer, std::int64_t size)
{
    if (_cut)
        return 0;
    const std::int64_t left = _budget - _read;
    if (left <= 0) {
        // One byte more tells a part that ends exactly at the budget from a longer one.
        char probe = 0;
        _cut = zip_fread(_file, &probe, 1) > 0;
        return 0;
    }
    // With a budget of 100 and calls for 64 bytes, this asks for 64, then for 36; the third call
    // has 0 left and probes instead. The size must not be negative, as the unsigned cast would
    // make it huge.
    const zip_int64_t n = zip_fread(_file, buffer, zip_uint64_t(std::min(size, left)));
    if (n < 0)
        fail(QStringLiteral("The workbook part %1 is damaged: %2")
                 .arg(_name, QString::fromUtf8(zip_file_strerror(_file))));
    _read += n;
    return n;
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
