#pragma once
// Bounded, non-blocking reading of regular files for the preview handlers, and the operating-system
// error they report.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

class QByteArray;

namespace korvat::toolboxes::glimora::handlers {

/// An operating-system error of a reader: the errno value and a one-line message such as
/// "[Errno 2] No such file or directory: '/tmp/x.txt'".
class OsError : public std::runtime_error {
public:
    OsError(int error_number, const QString& path);
    int error_number() const { return _errno; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    int _errno;
};

/// A regular file opened for reading (symbolic links followed), bounded in time and memory whatever
/// the path names: the open never waits (a FIFO without a writer, a device), anything but a regular
/// file is refused before a byte is read, and a read never asks for more than the size the file had
/// when it was opened.
///
/// Throws OsError when the path cannot be opened or queried (the system's errno), when it names a
/// folder (EISDIR) or anything else that is not a regular file: a FIFO, a device, a socket (EINVAL).
class RegularFile {
public:
    explicit RegularFile(const QString& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    /// The file's size in bytes when it was opened.
    std::int64_t size() const { return _size; }
    /// Reads from the start at most `max_bytes`, and never more than size(): fewer only when the file
    /// ends first (bytes appended since the open are not read). Throws OsError on a failed read.
    QByteArray read_head(std::int64_t max_bytes);
    /// Reads into `into` at most `count` bytes from `offset`, never past size(): fewer only when the
    /// file ends first, none for an offset at or past it. Throws OsError on a failed read.
    std::int64_t read_at(std::int64_t offset, std::byte* into, std::int64_t count);

private:
    QString _path;
    int _fd = -1;
    std::int64_t _size = 0;
};

} // namespace korvat::toolboxes::glimora::handlers
