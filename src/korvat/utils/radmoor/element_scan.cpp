// The walk over a file's data elements that bounds what DCMTK is given to parse.

#include <korvat/utils/radmoor/dcmtk_support.h>
#include <korvat/utils/radmoor/element_scan.h>
#include <korvat/utils/regular_file.h>

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace korvat::utils::radmoor::detail {

namespace {

constexpr std::size_t CHUNK = std::size_t{1} << 16;
constexpr std::uint64_t UNDEFINED_LENGTH = 0xFFFFFFFF;

constexpr std::uint32_t tag_key(std::uint16_t group, std::uint16_t element)
{
    return std::uint32_t{group} << 16 | element;
}

constexpr std::uint32_t ITEM = tag_key(0xFFFE, 0xE000);
constexpr std::uint32_t ITEM_END = tag_key(0xFFFE, 0xE00D);
constexpr std::uint32_t SEQUENCE_END = tag_key(0xFFFE, 0xE0DD);
constexpr std::uint32_t TRANSFER_SYNTAX = tag_key(0x0002, 0x0010);
constexpr std::uint32_t FLOAT_PIXEL_DATA = tag_key(0x7FE0, 0x0008);
constexpr std::uint32_t PIXEL_DATA = tag_key(0x7FE0, 0x0010);

/// The file, open for reading; closed with the scan.
class FileHandle {
public:
    explicit FileHandle(const std::filesystem::path& path)
    {
        const utils::OpenedFile opened = utils::open_regular_file(path.c_str());
        if (opened.refusal == utils::OpenedFile::Refusal::CannotOpen)
            throw DicomError(path.string() + ": " + std::generic_category().message(opened.error));
        if (opened.refusal == utils::OpenedFile::Refusal::NotRegular)
            throw DicomError(path.string() + ": not a regular file");
        _fd = opened.fd;
        _size = static_cast<std::uint64_t>(opened.size);
    }
    ~FileHandle() { ::close(_fd); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    /// Reads up to `size` bytes at `offset`; 0 at the end of the file or on a read error.
    std::size_t read_at(std::uint8_t* out, std::size_t size, std::uint64_t offset) const
    {
        if (offset >= _size)
            return 0;
        for (;;) {
            const ssize_t got = ::pread(_fd, out, size, static_cast<off_t>(offset));
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                return 0;
        }
    }
    std::uint64_t size() const { return _size; }

private:
    int _fd;
    std::uint64_t _size = 0;
};

/// A forward-only byte stream with a small buffer: exact reads of element headers, skips over values.
class Stream {
public:
    virtual ~Stream() = default;

    /// Reads exactly `size` bytes; false when the stream ends first.
    bool read(std::uint8_t* out, std::size_t size)
    {
        while (size > 0) {
            if (_begin == _end && !refill())
                return false;
            const std::size_t n = std::min(size, _end - _begin);
            std::memcpy(out, _buffer.data() + _begin, n);
            _begin += n, out += n, size -= n, _position += n;
        }
        return true;
    }

    /// Moves `size` bytes forward; false when the stream ends first.
    bool skip(std::uint64_t size)
    {
        const std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(size, _end - _begin));
        _begin += buffered, _position += buffered, size -= buffered;
        if (size == 0)
            return true;
        if (const std::optional<bool> jumped = jump(size)) {
            _position += *jumped ? size : 0;
            return *jumped;
        }
        while (size > 0) {
            if (!refill())
                return false;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, _end - _begin));
            _begin += n, _position += n, size -= n;
        }
        return true;
    }

    /// The next bytes as they come; empty at the end of the stream.
    std::span<const std::uint8_t> next()
    {
        if (_begin == _end && !refill())
            return {};
        const std::span<const std::uint8_t> out(_buffer.data() + _begin, _end - _begin);
        _position += out.size();
        _begin = _end;
        return out;
    }

    std::uint64_t position() const { return _position; }

protected:
    /// Fills `out` with the next bytes; 0 at the end of the stream.
    virtual std::size_t underflow(std::uint8_t* out, std::size_t capacity) = 0;
    /// Moves `size` bytes past the buffer without reading them: true when done, false when the stream ends
    /// first, no value when the stream must read them.
    virtual std::optional<bool> jump(std::uint64_t size) = 0;

private:
    bool refill()
    {
        _begin = 0;
        _end = underflow(_buffer.data(), _buffer.size());
        return _end > 0;
    }

    std::vector<std::uint8_t> _buffer = std::vector<std::uint8_t>(CHUNK);
    std::size_t _begin = 0;
    std::size_t _end = 0;
    std::uint64_t _position = 0;
};

/// The file's bytes from `start` on; positions count from `start`.
class FileStream : public Stream {
public:
    FileStream(const FileHandle& file, std::uint64_t start)
        : _file(file)
        , _offset(start)
    {
    }

protected:
    std::size_t underflow(std::uint8_t* out, std::size_t capacity) override
    {
        const std::size_t got = _file.read_at(out, capacity, _offset);
        _offset += got;
        return got;
    }
    std::optional<bool> jump(std::uint64_t size) override
    {
        const std::uint64_t left = _file.size() - std::min(_offset, _file.size());
        _offset += std::min(size, left);
        return size <= left;
    }

private:
    const FileHandle& _file;
    std::uint64_t _offset;
};

/// The inflated bytes of the raw deflate stream that starts at `start`, up to `limit` of them.
class InflateStream : public Stream {
public:
    InflateStream(const FileHandle& file, std::uint64_t start, std::uint64_t limit)
        : _file(file)
        , _offset(start)
        , _limit(limit)
    {
        if (inflateInit2(&_zs, -MAX_WBITS) != Z_OK)
            throw DicomError("Cannot set up inflating");
    }
    ~InflateStream() override { inflateEnd(&_zs); }

protected:
    std::size_t underflow(std::uint8_t* out, std::size_t capacity) override
    {
        _zs.next_out = out;
        _zs.avail_out = static_cast<uInt>(capacity);
        while (!_ended && _zs.avail_out == capacity) {
            if (_zs.avail_in == 0 && !_input_done) {
                const std::size_t got = _file.read_at(_input.data(), _input.size(), _offset);
                _offset += got;
                _input_done = got == 0;
                _zs.next_in = _input.data();
                _zs.avail_in = static_cast<uInt>(got);
            }
            // Output may still be pending after the last input: the stream ends when no progress is possible.
            const int status = inflate(&_zs, Z_NO_FLUSH);
            _ended = status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR) ||
                (status == Z_BUF_ERROR && _input_done);
        }
        const std::size_t produced = capacity - _zs.avail_out;
        _total += produced;
        if (_total > _limit)
            throw DicomError("The deflated elements before the pixel data inflate beyond " +
                             std::to_string(_limit >> 20) + " MiB");
        return produced;
    }
    std::optional<bool> jump(std::uint64_t) override { return std::nullopt; }

private:
    const FileHandle& _file;
    std::uint64_t _offset;
    std::uint64_t _limit;
    z_stream _zs{};
    std::vector<std::uint8_t> _input = std::vector<std::uint8_t>(CHUNK);
    std::uint64_t _total = 0;
    bool _input_done = false;
    bool _ended = false;
};

bool is_vr(std::uint8_t a, std::uint8_t b)
{
    static constexpr std::string_view VRS[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT",
                                               "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ", "SS", "ST",
                                               "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
    const char text[2] = {static_cast<char>(a), static_cast<char>(b)};
    return std::find(std::begin(VRS), std::end(VRS), std::string_view(text, 2)) != std::end(VRS);
}

// VRs whose explicit encoding has two reserved bytes and a 32-bit length.
bool has_long_length(std::string_view vr)
{
    static constexpr std::string_view LONG[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                                "SV", "UC", "UN", "UR", "UT", "UV"};
    return std::find(std::begin(LONG), std::end(LONG), vr) != std::end(LONG);
}

std::uint16_t u16(const std::uint8_t* b, bool little)
{
    return static_cast<std::uint16_t>(little ? b[0] | b[1] << 8 : b[0] << 8 | b[1]);
}

std::uint32_t u32(const std::uint8_t* b, bool little)
{
    return little
        ? std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24
        : std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[0]} << 24;
}

// The encoding DCMTK detects from a dataset's first tag and VR when nothing declares it: explicit when a VR
// follows the tag, and the byte order under which the group number is the smaller.
Encoding detect_encoding(const std::uint8_t (&head)[6])
{
    const bool little = u16(head, true) <= u16(head, false);
    if (is_vr(head[4], head[5]))
        return little ? Encoding::ExplicitLittle : Encoding::ExplicitBig;
    return Encoding::ImplicitLittle;
}

enum class Kind { Dataset, Item, Sequence, PixelSequence };

struct Level {
    Kind kind;
    std::optional<std::uint64_t> end; // stream position where a defined length ends
    bool little;
    bool explicit_vr;
};

/// Where a walk ended: at the end of the stream, at a top-level tag it was told to stop at, or where the
/// structure could not be followed.
enum class Outcome { Finished, Stopped, Lost };

/// What one step of a walk leads to.
enum class Step { Next, End, Lost };

/// Follows the elements of one stream with an explicit stack.
class Walker {
public:
    Walker(Stream& stream, ElementScan& scan)
        : _stream(stream)
        , _scan(scan)
    {
    }

    /// Walks top-level elements until `stop` holds for a top-level tag (that tag is read, nothing after it),
    /// the stream ends or the structure cannot be followed.
    template <class Stop>
    Outcome walk(Encoding encoding, Stop stop)
    {
        const bool little = encoding != Encoding::ExplicitBig;
        const bool explicit_vr = encoding != Encoding::ImplicitLittle;
        _levels.assign(1, Level{Kind::Dataset, std::nullopt, little, explicit_vr});
        for (;;) {
            Level& level = _levels.back();
            if (level.end && _stream.position() >= *level.end) {
                if (_stream.position() > *level.end)
                    return Outcome::Lost;
                pop();
                continue;
            }
            _tag_start = _stream.position();
            std::uint8_t head[4];
            if (!_stream.read(head, 4))
                return Outcome::Finished;
            _tag = tag_key(u16(head, level.little), u16(head + 2, level.little));
            if (_levels.size() == 1 && stop(_tag))
                return Outcome::Stopped;
            const Step step = level.kind == Kind::Sequence ? sequence_step()
                : level.kind == Kind::PixelSequence        ? pixel_sequence_step()
                                                           : element_step();
            if (step == Step::End)
                return Outcome::Finished; // a truncated stream: the reader fails or stops there too
            if (step == Step::Lost)
                return Outcome::Lost;
        }
    }

    /// The top-level tag the walk stopped at, and where it starts.
    std::uint32_t tag() const { return _tag; }
    std::uint64_t tag_start() const { return _tag_start; }
    /// The nesting level the walk had reached.
    int depth() const { return _depth; }

    /// Reads the VR and length of the element whose tag was just read; false at the end of the stream.
    bool element_header(std::string_view& vr, std::uint64_t& length)
    {
        const Level& level = _levels.back();
        std::uint8_t b[4];
        if (!_stream.read(b, 4))
            return false;
        if (!level.explicit_vr || (_tag >> 16) == 0xFFFE) {
            vr = {};
            length = u32(b, level.little);
            return true;
        }
        _vr[0] = static_cast<char>(b[0]), _vr[1] = static_cast<char>(b[1]);
        vr = std::string_view(_vr, 2);
        if (!is_vr(b[0], b[1])) {
            vr = "??";
            return true;
        }
        if (has_long_length(vr)) {
            if (!_stream.read(b, 4))
                return false;
            length = u32(b, level.little);
        } else {
            length = u16(b + 2, level.little);
        }
        return true;
    }

private:
    // Inside an item or the dataset: one element, or the end of the item.
    Step element_step()
    {
        std::string_view vr;
        std::uint64_t length = 0;
        if (!element_header(vr, length))
            return Step::End;
        const Level level = _levels.back();
        if (_tag == ITEM_END && level.kind == Kind::Item) {
            pop();
            return Step::Next;
        }
        if ((_tag >> 16) == 0xFFFE || vr == "??")
            return Step::Lost;
        if (_levels.size() == 1 && ((_tag & 0xFFFF0000) == 0x7FE00000) && !_scan.pixels &&
            (_tag == PIXEL_DATA || _tag == FLOAT_PIXEL_DATA || _tag == tag_key(0x7FE0, 0x0009))) {
            _scan.pixels =
                PixelElement{static_cast<std::uint16_t>(_tag & 0xFFFF), _stream.position(),
                             length == UNDEFINED_LENGTH ? std::nullopt : std::optional<std::uint64_t>(length)};
        }
        if (length == UNDEFINED_LENGTH) {
            if (_tag == PIXEL_DATA) {
                _levels.push_back(Level{Kind::PixelSequence, std::nullopt, level.little, level.explicit_vr});
                return Step::Next;
            }
            // Undefined length makes any element a sequence to the reader; unknown ones (UN) hold implicit
            // little-endian items.
            const bool un = vr == "UN";
            return push_sequence(std::nullopt, un ? true : level.little, un ? false : level.explicit_vr);
        }
        if (is_sequence(vr))
            return push_sequence(_stream.position() + length, level.little, level.explicit_vr);
        if (_levels.size() == 1 && _tag == TRANSFER_SYNTAX && length <= 64) {
            std::string uid(static_cast<std::size_t>(length), '\0');
            if (!_stream.read(reinterpret_cast<std::uint8_t*>(uid.data()), uid.size()))
                return Step::End;
            while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
                uid.pop_back();
            _scan.transfer_syntax = uid;
            return Step::Next;
        }
        return _stream.skip(length) ? Step::Next : Step::End;
    }

    // Inside a sequence: an item, or the end of the sequence.
    Step sequence_step()
    {
        std::string_view vr;
        std::uint64_t length = 0;
        if (!element_header(vr, length))
            return Step::End;
        const Level level = _levels.back();
        if (_tag == SEQUENCE_END && !level.end) {
            pop();
            return Step::Next;
        }
        if (_tag != ITEM)
            return Step::Lost;
        const std::optional<std::uint64_t> end =
            length == UNDEFINED_LENGTH ? std::nullopt : std::optional<std::uint64_t>(_stream.position() + length);
        _levels.push_back(Level{Kind::Item, end, level.little, level.explicit_vr});
        return Step::Next;
    }

    // Inside encapsulated pixel data: fragments of defined length, then the end of the sequence.
    Step pixel_sequence_step()
    {
        std::string_view vr;
        std::uint64_t length = 0;
        if (!element_header(vr, length))
            return Step::End;
        if (_tag == SEQUENCE_END) {
            pop();
            return Step::Next;
        }
        if (_tag != ITEM || length == UNDEFINED_LENGTH)
            return Step::Lost;
        return _stream.skip(length) ? Step::Next : Step::End;
    }

    bool is_sequence(std::string_view vr) const
    {
        if (!vr.empty())
            return vr == "SQ";
        // Implicit VR: the data dictionary decides, as it does for the reader.
        const DcmTag tag(static_cast<Uint16>(_tag >> 16), static_cast<Uint16>(_tag & 0xFFFF));
        return tag.getEVR() == EVR_SQ;
    }

    Step push_sequence(std::optional<std::uint64_t> end, bool little, bool explicit_vr)
    {
        _levels.push_back(Level{Kind::Sequence, end, little, explicit_vr});
        ++_nesting;
        _depth = std::max(_depth, _nesting);
        if (_nesting > MAX_SEQUENCE_DEPTH)
            throw DicomError("Sequences nest deeper than " + std::to_string(MAX_SEQUENCE_DEPTH) + " levels");
        return Step::Next;
    }

    void pop()
    {
        if (_levels.back().kind == Kind::Sequence)
            --_nesting;
        _levels.pop_back();
    }

    Stream& _stream;
    ElementScan& _scan;
    std::vector<Level> _levels;
    std::uint32_t _tag = 0;
    std::uint64_t _tag_start = 0;
    int _nesting = 0;
    int _depth = 0;
    char _vr[2] = {};

public:
    /// The nesting at the point where the walk stopped.
    int nesting() const { return _nesting; }
};

// Where the walk cannot follow the elements, the reader may still parse them: each level it can go deeper
// takes one more item tag, so the item tags left in the stream (in either byte order, at any offset) bound
// its depth.
void bound_by_item_tags(Stream& stream, int nesting)
{
    static constexpr std::uint8_t LITTLE[] = {0xFE, 0xFF, 0x00, 0xE0};
    static constexpr std::uint8_t BIG[] = {0xFF, 0xFE, 0xE0, 0x00};
    std::uint64_t count = 0;
    std::uint8_t carry[3] = {};
    std::size_t carried = 0;
    std::vector<std::uint8_t> window;
    for (std::span<const std::uint8_t> chunk = stream.next(); !chunk.empty(); chunk = stream.next()) {
        window.assign(carry, carry + carried);
        window.insert(window.end(), chunk.begin(), chunk.end());
        for (std::size_t i = 0; i + 4 <= window.size(); ++i) {
            if (window[i] == 0xFE || window[i] == 0xFF) {
                if (std::equal(LITTLE, LITTLE + 4, window.begin() + static_cast<std::ptrdiff_t>(i)) ||
                    std::equal(BIG, BIG + 4, window.begin() + static_cast<std::ptrdiff_t>(i)))
                    ++count;
            }
        }
        carried = std::min<std::size_t>(3, window.size());
        std::copy(window.end() - static_cast<std::ptrdiff_t>(carried), window.end(), carry);
        // One more for the item tag the walk may have stopped on.
        if (static_cast<std::uint64_t>(nesting) + 1 + count > MAX_SEQUENCE_DEPTH)
            throw DicomError("The data elements cannot be followed, and their sequences may nest deeper than " +
                             std::to_string(MAX_SEQUENCE_DEPTH) + " levels");
    }
}

Encoding encoding_of(const std::optional<std::string>& uid, const std::uint8_t (&head)[6])
{
    if (!uid)
        return detect_encoding(head);
    switch (DcmXfer(uid->c_str()).getXfer()) {
    case EXS_Unknown:
        return detect_encoding(head);
    case EXS_LittleEndianImplicit:
        return Encoding::ImplicitLittle;
    case EXS_BigEndianExplicit:
        return Encoding::ExplicitBig;
    case EXS_DeflatedLittleEndianExplicit:
        return Encoding::DeflatedExplicitLittle;
    default:
        return Encoding::ExplicitLittle;
    }
}

} // namespace

ElementScan scan_elements(const std::filesystem::path& path, ScanExtent extent)
{
    const FileHandle file(path);
    ElementScan scan;
    scan.file_size = file.size();
    std::uint8_t marker[4] = {};
    scan.marker = file.read_at(marker, 4, 128) == 4 && std::memcmp(marker, "DICM", 4) == 0;
    const std::uint64_t start = scan.marker ? 132 : 0;

    // The file meta information: explicit VR little endian by the standard, implicit where a file says so by
    // its bytes, as the reader takes it.
    std::uint8_t head[6] = {};
    if (file.read_at(head, 6, start) == 6 && u16(head, true) == 0x0002) {
        scan.meta = true;
        FileStream meta(file, start);
        Walker walker(meta, scan);
        const Outcome outcome = walker.walk(detect_encoding(head), [](std::uint32_t tag) { return tag >> 16 != 2; });
        if (outcome == Outcome::Lost) {
            bound_by_item_tags(meta, walker.nesting());
            return scan;
        }
        scan.depth = walker.depth();
        if (outcome != Outcome::Stopped)
            return scan; // nothing after the meta group
        scan.dataset_start = start + walker.tag_start();
    } else if (!scan.marker) {
        return scan; // no meta information: the strict read refuses the file unparsed
    } else {
        scan.dataset_start = start;
    }

    std::uint8_t first[6] = {};
    file.read_at(first, 6, scan.dataset_start);
    scan.encoding = encoding_of(scan.transfer_syntax, first);
    const bool deflated = scan.encoding == Encoding::DeflatedExplicitLittle;
    std::unique_ptr<Stream> stream;
    if (deflated)
        stream = std::make_unique<InflateStream>(file, scan.dataset_start, MAX_INFLATED_HEADER_BYTES);
    else
        stream = std::make_unique<FileStream>(file, scan.dataset_start);

    // Where the reader stops: before the pixel data for a header; before any pixel element of a deflated
    // dataset, whose pixels are inflated apart; nowhere for a whole read.
    const std::uint32_t stop = deflated ? FLOAT_PIXEL_DATA : extent == ScanExtent::Header ? PIXEL_DATA : 0;
    Walker walker(*stream, scan);
    const Outcome outcome = walker.walk(scan.encoding, [&](std::uint32_t tag) { return stop != 0 && tag >= stop; });
    scan.depth = std::max(scan.depth, walker.depth());
    if (outcome == Outcome::Lost) {
        bound_by_item_tags(*stream, walker.nesting());
    } else if (outcome == Outcome::Stopped && deflated && (walker.tag() >> 16) == 0x7FE0) {
        // The pixel element's own header, for decode_pixel_array to find its value.
        std::string_view vr;
        std::uint64_t length = 0;
        const std::uint16_t element = static_cast<std::uint16_t>(walker.tag() & 0xFFFF);
        if ((element == 0x0008 || element == 0x0009 || element == 0x0010) && walker.element_header(vr, length)) {
            scan.pixels =
                PixelElement{element, stream->position(),
                             length == UNDEFINED_LENGTH ? std::nullopt : std::optional<std::uint64_t>(length)};
        }
    }
    scan.walked = stream->position();
    return scan;
}

struct InflatedFile::State {
    State(const std::filesystem::path& path, std::uint64_t start)
        : file(path)
        , stream(file, start, std::numeric_limits<std::uint64_t>::max())
    {
    }
    FileHandle file;
    InflateStream stream;
};

InflatedFile::InflatedFile(const std::filesystem::path& path, std::uint64_t stream_start)
    : _state(std::make_unique<State>(path, stream_start))
{
}

InflatedFile::~InflatedFile() = default;

void InflatedFile::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size)
{
    Stream& stream = _state->stream;
    if (offset < stream.position())
        throw DicomError("The deflated stream cannot be read backwards");
    if (!stream.skip(offset - stream.position()) || !stream.read(out, size))
        throw DicomError("The deflated data ends after " + std::to_string(stream.position()) + " bytes");
}

} // namespace korvat::utils::radmoor::detail
