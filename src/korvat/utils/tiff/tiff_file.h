#pragma once
// A TIFF file opened through libtiff with its own error handlers: libtiff's messages are kept per
// handle (never printed, never shared between threads) and become the text of the exception.
// Pages are found through an index of their directory offsets, built by one walk of the page chain.

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct tiff;

namespace korvat::utils::tiff {

/// A failure to open or read a TIFF file; what() is libtiff's own message when it gave one.
class TiffError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The most pages counted in one file: libtiff's own limit on a chain of directories.
inline constexpr int MAX_TIFF_PAGES = 1 << 20;

/// A read-only TIFF file. Opening never blocks (a FIFO or device is refused, not waited on) and
/// accepts regular files only. The first page is current after opening. Move-only; closes the file
/// on destruction.
class TiffFile {
public:
    /// Throws TiffError when the path is not a readable regular TIFF file.
    explicit TiffFile(const QString& path);
    ~TiffFile();
    TiffFile(TiffFile&&) noexcept;
    TiffFile& operator=(TiffFile&&) noexcept;

    /// The libtiff handle of the current page, for the reader's own calls; valid until the next
    /// go_to_page() or the end of this object.
    ::tiff* handle() const { return _handle; }
    /// The file's size in bytes when it was opened; reads never go past it.
    std::int64_t size() const;
    /// The last error libtiff reported on this file, "" when none.
    const std::string& last_error() const;
    /// Throws TiffError with the last error, or with `fallback` when libtiff gave none.
    [[noreturn]] void raise(const std::string& fallback) const;

    /// The number of pages (image file directories) in the main chain, counted as libtiff counts
    /// them: a directory counts when its entry count and its link to the next can be read; the chain
    /// ends at a link back to an earlier directory and after MAX_TIFF_PAGES. The first call walks the
    /// chain once, reading only those two fields of each directory, and keeps every page's offset
    /// (8 bytes a page); later calls cost nothing. Throws TiffError when there is no page.
    int page_count();
    /// The pages up to `limit`, counted the same way but never more than `limit` directories walked.
    int page_count(int limit) const;
    /// Makes page `index` (0-based, below page_count()) current: libtiff reads that page's
    /// directory only, whatever page was current before. Throws TiffError when the page cannot be read.
    void go_to_page(int index);

    /// Read calls made on the file so far: a measure of the work done, for tests and benchmarks.
    std::int64_t read_calls() const;

    struct Source;

private:
    ::tiff* _handle = nullptr;
    std::unique_ptr<Source> _source;
    std::vector<std::uint64_t> _page_offsets; ///< filled by the first page_count()
    bool _indexed = false;
};

/// The number of pages of the TIFF file at `path`. Throws TiffError.
int count_tiff_pages(const QString& path);

/// True when `path` is a TIFF file with two or more pages; false on any failure. Reads at most two
/// directories' counts and links after opening.
bool is_multipage_tiff(const QString& path) noexcept;

} // namespace korvat::utils::tiff
