#pragma once
// A TIFF file opened through libtiff with its own error handlers: libtiff's messages are kept per
// handle (never printed, never shared between threads) and become the text of the exception.

#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

struct tiff;

namespace korvat::utils::tiff {

/// A failure to open or read a TIFF file; what() is libtiff's own message when it gave one.
class TiffError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A read-only TIFF file. Opening never blocks (a FIFO or device is refused, not waited on) and
/// accepts regular files only. Move-only; closes the file on destruction.
class TiffFile {
public:
    /// Throws TiffError when the path is not a readable regular TIFF file.
    explicit TiffFile(const QString& path);
    ~TiffFile();
    TiffFile(TiffFile&&) noexcept;
    TiffFile& operator=(TiffFile&&) noexcept;

    /// The libtiff handle, for the reader's own calls; valid while this object lives.
    ::tiff* handle() const { return _handle; }
    /// The last error libtiff reported on this handle, "" when none.
    const std::string& last_error() const;
    /// Throws TiffError with the last error, or with `fallback` when libtiff gave none.
    [[noreturn]] void raise(const std::string& fallback) const;

    /// The number of image file directories (pages) in the main chain. Throws TiffError.
    int page_count() const;

private:
    struct Messages;
    ::tiff* _handle = nullptr;
    std::unique_ptr<Messages> _messages;
};

/// The number of pages of the TIFF file at `path`. Throws TiffError.
int count_tiff_pages(const QString& path);

/// True when `path` is a TIFF file with two or more pages; false on any failure.
bool is_multipage_tiff(const QString& path) noexcept;

} // namespace korvat::utils::tiff
