#pragma once
// Files whose names are bytes that are not UTF-8, made and removed without Qt, which cannot name them.

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace korvat::test {

/// Writes `content` into the file named by the bytes `name`, with POSIX calls only, as a program that
/// never went through Qt would. False on any failure.
inline bool write_raw_file(const QByteArray& name, const QByteArray& content)
{
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), std::size_t(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

/// Copies the file at the (UTF-8) path `source` to the file named by the bytes `target`.
inline bool copy_to_raw_name(const QString& source, const QByteArray& target)
{
    QFile file(source);
    return file.open(QIODevice::ReadOnly) && write_raw_file(target, file.readAll());
}

/// A temporary folder that may hold names that are not UTF-8. QTemporaryDir removes its folder through
/// the names Qt decodes, which miss such entries; this one removes it by its bytes.
class RawTempDir {
public:
    RawTempDir() { EXPECT_TRUE(_dir.isValid()); }
    ~RawTempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(std::string(bytes().constData()), ignored);
    }
    RawTempDir(const RawTempDir&) = delete;
    RawTempDir& operator=(const RawTempDir&) = delete;

    /// The folder's own name, which is plain ASCII.
    QByteArray bytes() const { return QFile::encodeName(_dir.path()); }
    /// The bytes of `relative` below the folder.
    QByteArray name(const QByteArray& relative) const { return bytes() + '/' + relative; }

private:
    QTemporaryDir _dir;
};

} // namespace korvat::test
