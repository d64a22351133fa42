#include <korvat/toolboxes/glimora/handlers/grenlow/zip_archive.h>

#include <QFile>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvat::toolboxes::glimora::handlers::grenlow {

namespace {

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
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("Cannot open the workbook: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        fail(QStringLiteral("The workbook is not a regular file"));
    }
    int error = 0;
    m_zip = zip_fdopen(fd, ZIP_RDONLY, &error);
    if (!m_zip) {
        ::close(fd);
        fail(QStringLiteral("The file is not an xlsx workbook (no zip archive: %1)").arg(archive_error(error)));
    }
}

ZipArchive::~ZipArchive()
{
    zip_discard(m_zip);
}

bool ZipArchive::contains(const QString& name) const
{
    return zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
}

ZipEntry::ZipEntry(const ZipArchive& archive, const QString& name, std::int64_t budget)
    : m_name(name)
    , m_budget(budget)
{
    const zip_int64_t index = zip_name_locate(archive.m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0)
        fail(QStringLiteral("The workbook has no part %1").arg(name));
    m_file = zip_fopen_index(archive.m_zip, zip_uint64_t(index), 0);
    if (!m_file)
        fail(QStringLiteral("Cannot read the workbook part %1: %2")
                 .arg(name, QString::fromUtf8(zip_strerror(archive.m_zip))));
}

ZipEntry::~ZipEntry()
{
    zip_fclose(m_file);
}

std::int64_t ZipEntry::read(char* buffer, std::int64_t size)
{
    if (m_cut)
        return 0;
    const std::int64_t left = m_budget - m_read;
    if (left <= 0) {
        // One byte more tells a part that ends exactly at the budget from a longer one.
        char probe = 0;
        m_cut = zip_fread(m_file, &probe, 1) > 0;
        return 0;
    }
    const zip_int64_t n = zip_fread(m_file, buffer, zip_uint64_t(std::min(size, left)));
    if (n < 0)
        fail(QStringLiteral("The workbook part %1 is damaged: %2")
                 .arg(m_name, QString::fromUtf8(zip_file_strerror(m_file))));
    m_read += n;
    return n;
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
