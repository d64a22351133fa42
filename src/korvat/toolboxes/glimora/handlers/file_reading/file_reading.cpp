#include <korvat/toolboxes/glimora/handlers/file_reading/file_reading.h>

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvat::toolboxes::glimora::handlers {

namespace {

QString os_error_message(int error_number, const QString& path)
{
    return QStringLiteral("[Errno %1] %2: '%3'")
        .arg(error_number)
        .arg(QString::fromStdString(std::generic_category().message(error_number)), path);
}

} // namespace

OsError::OsError(int error_number, const QString& path)
    : std::runtime_error(os_error_message(error_number, path).toStdString())
    , m_errno(error_number)
{
}

RegularFile::RegularFile(const QString& path)
    : m_path(path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused just below.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        throw OsError(errno, path);
    struct stat status { };
    int error_number = 0;
    if (::fstat(m_fd, &status) != 0)
        error_number = errno;
    else if (S_ISDIR(status.st_mode))
        error_number = EISDIR;
    else if (!S_ISREG(status.st_mode))
        error_number = EINVAL;
    if (error_number != 0) {
        ::close(m_fd);
        throw OsError(error_number, path);
    }
    m_size = status.st_size;
}

RegularFile::~RegularFile()
{
    ::close(m_fd);
}

QByteArray RegularFile::read_head(std::int64_t max_bytes)
{
    // One buffer of exactly the bytes wanted.
    QByteArray data(static_cast<qsizetype>(std::clamp<std::int64_t>(max_bytes, 0, m_size)), Qt::Uninitialized);
    data.truncate(static_cast<qsizetype>(read_at(0, reinterpret_cast<std::byte*>(data.data()), data.size())));
    return data;
}

std::int64_t RegularFile::read_at(std::int64_t offset, std::byte* into, std::int64_t count)
{
    if (offset < 0 || offset >= m_size || count <= 0)
        return 0;
    const std::int64_t wanted = std::min(count, m_size - offset);
    std::int64_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(m_fd, into + got, static_cast<size_t>(wanted - got), offset + got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw OsError(errno, m_path);
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

} // namespace korvat::toolboxes::glimora::handlers
