#include "tiff_file.h"

#include <korvat/utils/native_path.h>
#include <korvat/utils/regular_file.h>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace korvat::utils::tiff {

// What libtiff reads through: the open descriptor, the size at open, and the header as stored. To
// make a page current, libtiff is handed the file with the header's first-directory offset pointing
// at that page: it then reads that one directory. (TIFFSetDirectory walks the chain from the start,
// and TIFFSetSubDirectory looks the offset up in a table that only a count of the whole chain fills,
// which takes seconds and a hundred megabytes for a million pages.)
struct TiffFile::Source {
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t position = 0;
    std::int64_t read_calls = 0;
    std::string name;
    std::string last_error;

    std::array<std::uint8_t, 16> header{};
    int header_size = 0; ///< 8 for classic TIFF, 16 for BigTIFF; 0 when the header is not TIFF's
    bool big_endian = false;
    std::uint64_t first_page = 0;
    /// The header libtiff sees, with its first-directory offset set to the current page's.
    std::array<std::uint8_t, 16> shown_header{};

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Up to `count` bytes at `at`, never past the size at open; -1 on a read error.
    std::int64_t read_at(std::int64_t at, void* into, std::int64_t count)
    {
        if (at < 0 || count < 0)
            return -1;
        count = std::min(count, std::max<std::int64_t>(0, size - at));
        std::int64_t done = 0;
        while (done < count) {
            ++read_calls;
            const ssize_t got = ::pread(fd, static_cast<char*>(into) + done, static_cast<std::size_t>(count - done),
                                        static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }

    std::uint64_t number(const std::uint8_t* bytes, int width) const
    {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value |= static_cast<std::uint64_t>(bytes[big_endian ? width - 1 - i : i]) << (8 * i);
        return value;
    }

    void parse_header()
    {
        const std::int64_t got = read_at(0, header.data(), static_cast<std::int64_t>(header.size()));
        shown_header = header;
        if (got < 8 || header[0] != header[1] || (header[0] != 'I' && header[0] != 'M'))
            return;
        big_endian = header[0] == 'M';
        const std::uint64_t version = number(header.data() + 2, 2);
        if (version == 42) {
            header_size = 8;
            first_page = number(header.data() + 4, 4);
        } else if (version == 43 && got >= 16) {
            header_size = 16;
            first_page = number(header.data() + 8, 8);
        }
    }

    void show_page(std::uint64_t offset)
    {
        const int width = header_size == 16 ? 8 : 4;
        std::uint8_t* field = shown_header.data() + (header_size == 16 ? 8 : 4);
        for (int i = 0; i < width; ++i)
            field[big_endian ? width - 1 - i : i] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
};

namespace {

int keep_error(TIFF*, void* user_data, const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* messages = static_cast<std::string*>(user_data);
    *messages = module && *module ? std::string(module) + ": " + text : std::string(text);
    return 1; // handled: libtiff prints nothing
}

int drop_warning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct OptionsCloser {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* source = static_cast<TiffFile::Source*>(handle);
    const std::int64_t at = source->position;
    const std::int64_t got = source->read_at(at, buffer, size);
    if (got <= 0)
        return static_cast<tmsize_t>(got);
    if (at < source->header_size) {
        const std::int64_t end = std::min<std::int64_t>(source->header_size, at + got);
        std::memcpy(buffer, source->shown_header.data() + at, static_cast<std::size_t>(end - at));
    }
    source->position += got;
    return static_cast<tmsize_t>(got);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t)
{
    return -1; // read-only
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TiffFile::Source*>(handle);
    const auto delta = static_cast<std::int64_t>(offset);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = source->position;
    else if (whence == SEEK_END)
        base = source->size;
    else if (whence != SEEK_SET)
        return static_cast<toff_t>(-1);
    if (whence == SEEK_SET && offset > static_cast<toff_t>(INT64_MAX))
        return static_cast<toff_t>(-1);
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, whence == SEEK_SET ? static_cast<std::int64_t>(offset) : delta, &target) ||
        target < 0)
        return static_cast<toff_t>(-1);
    source->position = target;
    return static_cast<toff_t>(target);
}

int close_proc(thandle_t)
{
    return 0; // the descriptor belongs to the Source
}

toff_t size_proc(thandle_t handle)
{
    return static_cast<toff_t>(static_cast<TiffFile::Source*>(handle)->size);
}

int map_proc(thandle_t, void**, toff_t*)
{
    return 0; // never mapped: a file truncated while open gives an error, not SIGBUS
}

void unmap_proc(thandle_t, void*, toff_t)
{
}

TIFF* open_handle(TiffFile::Source& source)
{
    std::unique_ptr<TIFFOpenOptions, OptionsCloser> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &source.last_error);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_warning, nullptr);
    source.position = 0;
    return TIFFClientOpenExt(source.name.c_str(), "rm", &source, read_proc, write_proc, seek_proc, close_proc,
                             size_proc, map_proc, unmap_proc, options.get());
}

// Reads small fields of the file through one cached block, so that walking directories that lie
// close together costs one read for many of them.
class FieldReader {
public:
    explicit FieldReader(TiffFile::Source& source)
        : _source(source)
    {
    }

    // The unsigned number of `width` bytes at `at`, in the file's byte order; false past the end.
    bool number(std::uint64_t at, int width, std::uint64_t& value)
    {
        std::uint8_t bytes[8];
        for (int i = 0; i < width; ++i) {
            const std::uint64_t where = at + static_cast<std::uint64_t>(i);
            if (where < at || where >= static_cast<std::uint64_t>(_source.size))
                return false;
            const std::uint64_t block = where / BLOCK;
            if (block != _block && !load(block))
                return false;
            const std::uint64_t within = where - block * BLOCK;
            if (within >= _filled)
                return false;
            bytes[i] = _data[within];
        }
        value = _source.number(bytes, width);
        return true;
    }

private:
    static constexpr std::uint64_t BLOCK = 4096;

    bool load(std::uint64_t block)
    {
        _block = UINT64_MAX;
        const std::int64_t got =
            _source.read_at(static_cast<std::int64_t>(block * BLOCK), _data.data(), static_cast<std::int64_t>(BLOCK));
        if (got <= 0)
            return false;
        _block = block;
        _filled = static_cast<std::uint64_t>(got);
        return true;
    }

    TiffFile::Source& _source;
    std::array<std::uint8_t, BLOCK> _data{};
    std::uint64_t _block = UINT64_MAX;
    std::uint64_t _filled = 0;
};

// The offsets of the chain's first `limit` directories, each with a readable entry count and link.
// The chain ends at a link back to a directory already in it, as libtiff ends it.
std::vector<std::uint64_t> walk_pages(TiffFile::Source& source, int limit)
{
    std::vector<std::uint64_t> offsets;
    if (source.header_size == 0)
        return offsets;
    const bool big = source.header_size == 16;
    FieldReader reader(source);
    bool ascending = true;
    // Brent's cycle detection stops a looping chain within a few times the loop's length.
    std::uint64_t tortoise = source.first_page;
    std::size_t power = 1, steps = 0;
    for (std::uint64_t offset = source.first_page; offset != 0 && static_cast<int>(offsets.size()) < limit;) {
        std::uint64_t entries = 0, next = 0;
        if (!reader.number(offset, big ? 8 : 2, entries) || entries > 0xffff)
            break;
        const std::uint64_t link = offset + (big ? 8 + 20 * entries : 2 + 12 * entries);
        if (link < offset || !reader.number(link, big ? 8 : 4, next))
            break;
        ascending = ascending && (offsets.empty() || offset > offsets.back());
        offsets.push_back(offset);
        if (next == tortoise) {
            ascending = false; // a directory seen twice: cut below
            break;
        }
        if (++steps == power) {
            tortoise = next;
            power *= 2;
            steps = 0;
        }
        offset = next;
    }
    if (ascending)
        return offsets;
    // Offsets that do not rise may repeat: the chain ends before the first directory seen twice.
    std::vector<std::pair<std::uint64_t, std::size_t>> sorted(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i)
        sorted[i] = {offsets[i], i};
    std::sort(sorted.begin(), sorted.end());
    std::size_t end = offsets.size();
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].first == sorted[i - 1].first)
            end = std::min(end, sorted[i].second); // the later of two equal offsets (stable order by index)
    }
    offsets.resize(end);
    return offsets;
}

} // namespace

TiffFile::TiffFile(const QString& path)
    : _source(std::make_unique<Source>())
{
    _source->name = utils::native_path(path).toStdString();
    const OpenedFile opened = open_regular_file(_source->name.c_str());
    if (opened.refusal == OpenedFile::Refusal::CannotOpen)
        throw TiffError(std::string("Cannot open TIFF file: ") + std::strerror(opened.error));
    if (opened.refusal == OpenedFile::Refusal::NotRegular)
        throw TiffError("Not a regular file");
    _source->fd = opened.fd;
    _source->size = opened.size;
    _source->parse_header();
    _handle = open_handle(*_source);
    if (!_handle)
        raise("Not a TIFF file");
}

TiffFile::~TiffFile()
{
    if (_handle)
        TIFFClose(_handle);
}

TiffFile::TiffFile(TiffFile&& other) noexcept
    : _handle(std::exchange(other._handle, nullptr))
    , _source(std::move(other._source))
    , _page_offsets(std::move(other._page_offsets))
    , _indexed(std::exchange(other._indexed, false))
{
}

TiffFile& TiffFile::operator=(TiffFile&& other) noexcept
{
    if (this != &other) {
        if (_handle)
            TIFFClose(_handle);
        _handle = std::exchange(other._handle, nullptr);
        _source = std::move(other._source);
        _page_offsets = std::move(other._page_offsets);
        _indexed = std::exchange(other._indexed, false);
    }
    return *this;
}

std::int64_t TiffFile::size() const
{
    return _source->size;
}

const std::string& TiffFile::last_error() const
{
    return _source->last_error;
}

void TiffFile::raise(const std::string& fallback) const
{
    throw TiffError(_source->last_error.empty() ? fallback : _source->last_error);
}

int TiffFile::page_count()
{
    if (!_indexed) {
        _page_offsets = walk_pages(*_source, MAX_TIFF_PAGES);
        _page_offsets.shrink_to_fit();
        _indexed = true;
    }
    if (_page_offsets.empty())
        raise("TIFF file has no pages");
    return static_cast<int>(_page_offsets.size());
}

int TiffFile::page_count(int limit) const
{
    if (_indexed)
        return std::min(static_cast<int>(_page_offsets.size()), limit);
    return static_cast<int>(walk_pages(*_source, std::min(limit, MAX_TIFF_PAGES)).size());
}

void TiffFile::go_to_page(int index)
{
    const int pages = page_count();
    if (index < 0 || index >= pages)
        throw TiffError("TIFF page " + std::to_string(index + 1) + " does not exist");
    _source->last_error.clear();
    _source->show_page(_page_offsets[static_cast<std::size_t>(index)]);
    TIFF* page = open_handle(*_source);
    if (!page)
        raise("Cannot read TIFF page " + std::to_string(index + 1));
    if (_handle)
        TIFFClose(_handle);
    _handle = page;
}

std::int64_t TiffFile::read_calls() const
{
    return _source->read_calls;
}

int count_tiff_pages(const QString& path)
{
    TiffFile file(path);
    return file.page_count();
}

bool is_multipage_tiff(const QString& path) noexcept
{
    try {
        return TiffFile(path).page_count(2) >= 2;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace korvat::utils::tiff
