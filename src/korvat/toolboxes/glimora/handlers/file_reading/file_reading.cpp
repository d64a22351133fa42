/*
 * Opens a regular file, keeps its descriptor and size, and reads within that size. The constructor
 * either takes over an open descriptor or throws OsError, and the destructor closes it. read_head
 * sizes a buffer and fills it through read_at, which does all the actual reading.
 */
#include <korvat/toolboxes/glimora/handlers/file_reading/file_reading.h>

#include <korvat/utils/native_path.h>
#include <korvat/utils/regular_file.h>

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace korvat::toolboxes::glimora::handlers {

namespace {

QString os_error_message(int error_number, const QString& path)
{
    // The last two values go into one arg call, so a path containing "%2" or "%3" is not
    // substituted again.
    return QStringLiteral("[Errno %1] %2: '%3'")
        .arg(error_number)
        .arg(QString::fromStdString(std::generic_category().message(error_number)), path);
}

} // namespace

OsError::OsError(int error_number, const QString& path)
    : std::runtime_error(os_error_message(error_number, path).toStdString())
    , _errno(error_number)
{
}

RegularFile::RegularFile(const QString& path)
    : _path(path)
{
    const utils::OpenedFile opened = utils::open_regular_file(utils::native_path(path).constData());
    if (opened.refusal != utils::OpenedFile::Refusal::None)
        throw OsError(opened.error, path);
    _fd = opened.fd;
    _size = opened.size;
}

RegularFile::~RegularFile()
{
    ::close(_fd);
}

QByteArray RegularFile::read_head(std::int64_t max_bytes)
{
    // One buffer of exactly the bytes wanted.
    QByteArray data(static_cast<qsizetype>(std::clamp<std::int64_t>(max_bytes, 0, _size)), Qt::Uninitialized);
    // Trims the buffer to the bytes really read, so no uninitialized tail is returned.
    data.truncate(static_cast<qsizetype>(read_at(0, reinterpret_cast<std::byte*>(data.data()), data.size())));
    return data;
}

std::int64_t RegularFile::read_at(std::int64_t offset, std::byte* into, std::int64_t count)
{
    if (offset < 0 || offset >= _size || count <= 0)
        return 0;
    // With a size of 100, offset 90 and count 50, 10 bytes are wanted.
    const std::int64_t wanted = std::min(count, _size - offset);
    std::int64_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(_fd, into + got, static_cast<size_t>(wanted - got), offset + got);
        if (n < 0) {
            // A signal interrupted the call before any data arrived; the same range is tried
            // again.
            if (errno == EINTR)
                continue;
            throw OsError(errno, _path);
        }
        // The file has become shorter since the open, so the bytes so far are returned.
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

} // namespace korvat::toolboxes::glimora::handlers
