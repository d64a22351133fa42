#pragma once
// Read-only access to the parts of a zip package, each read as a bounded stream.

#include <QString>

#include <cstdint>
#include <stdexcept>

struct zip;
struct zip_file;

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// A workbook that cannot be read: not a zip package, a missing or damaged part, malformed XML,
/// markup or a cell text beyond the reader's bounds.
class WorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ZipEntry;

/// A zip file opened read-only; closed (discarded, nothing is ever written) by the destructor.
/// Only regular files are opened, without blocking on FIFOs or devices.
class ZipArchive {
public:
    /// Throws WorkbookError when the file is no readable zip archive.
    explicit ZipArchive(const QString& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    /// Whether a part of this name exists (names compare without regard to case, as package part
    /// names do).
    bool contains(const QString& name) const;

private:
    friend class ZipEntry;
    zip* _zip = nullptr;
};

/// One part of an archive, inflated as it is read, up to a budget of inflated bytes: a part longer
/// than its budget reads as if it ended there, and says so (`cut()`). Nothing is refused by size.
class ZipEntry {
public:
    /// Throws WorkbookError when the part is missing or cannot be opened.
    ZipEntry(const ZipArchive& archive, const QString& name, std::int64_t budget);
    ~ZipEntry();
    ZipEntry(const ZipEntry&) = delete;
    ZipEntry& operator=(const ZipEntry&) = delete;

    /// Reads up to `size` bytes; 0 at the end of the part or of the budget. Throws WorkbookError on
    /// damaged data (a checksum or inflate failure).
    std::int64_t read(char* buffer, std::int64_t size);
    /// True once a read stopped at the budget with more of the part left.
    bool cut() const { return _cut; }
    const QString& name() const { return _name; }

private:
    zip_file* _file = nullptr;
    QString _name;
    std::int64_t _budget;
    std::int64_t _read = 0;
    bool _cut = false;
};

} // namespace korvat::toolboxes::glimora::handlers::grenlow
