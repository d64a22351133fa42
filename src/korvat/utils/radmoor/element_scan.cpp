// The walk over a file's data elements that bounds what DCMTK is given to parse.

#include <korvat/utils/radmoor/dcmtk_support.h>
#include <korvat/utils/radmoor/element_scan.h>
#include <korvat/utils/regular_file.h>

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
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

/// DCMTK's own rules for what an element is: the walk asks them instead of restating them, so that it takes
/// the reader's decisions (a VR it does not know, a private sequence its dictionary names, an unknown element of
/// undefined length) exactly as the reader does.
struct ReaderRules : DcmItem {
    using DcmItem::checkTransferSyntax;
    using DcmItem::newDicomElement;
};

/// The transfer syntax DCMTK detects from the first bytes (up to 6) of a part it has no declared syntax for.
E_TransferSyntax detected_syntax(const std::uint8_t* bytes, std::size_t size)
{
    DcmInputBufferStream in;
    in.setBuffer(bytes, static_cast<offile_off_t>(size));
    in.setEos();
    ReaderRules rules;
    return rules.checkTransferSyntax(in);
}

/// How a transfer syntax encodes the dataset; no value for one DCMTK refuses to read.
std::optional<Encoding> encoding_of(E_TransferSyntax syntax)
{
    const DcmXfer xfer(syntax);
    if (syntax == EXS_Unknown)
        return std::nullopt;
    if (xfer.getStreamCompression() == ESC_zlib)
        return Encoding::DeflatedExplicitLittle;
    if (xfer.getStreamCompression() != ESC_none)
        return std::nullopt;
    const bool little = xfer.getByteOrder() != EBO_BigEndian;
    if (xfer.isExplicitVR())
        return little ? Encoding::ExplicitLittle : Encoding::ExplicitBig;
    return little ? Encoding::ImplicitLittle : Encoding::ImplicitBig;
}

/// The longest value the walk reads to learn what DCMTK makes of it (a private creator, the transfer syntax,
/// the meta group's length); DCMTK keeps values up to this length in memory as it parses.
constexpr std::uint32_t READ_VALUE_LIMIT = 4096;

enum class Kind { Dataset, Item, Sequence, PixelSequence };

/// What the walk knows of a private creator element's text.
struct CreatorText {
    /// False when the text is too long to read here.
    bool known = true;
    /// No value when the element holds no text (a VR that is not a string).
    std::optional<std::string> text;
};

struct Level {
    Kind kind;
    std::optional<std::uint64_t> end; // stream position where a defined length ends
    bool little;
    bool explicit_vr;
    /// The private creators of an item (or dataset) by group and block, as DCMTK's reader caches them: the
    /// first one cached for a block counts.
    std::map<std::uint32_t, CreatorText> creators = {};
    /// Every private creator element met, by tag: a repeated one makes DCMTK cache the first.
    std::map<std::uint32_t, CreatorText> reservations = {};
    /// The greatest tag met in the item.
    std::optional<std::uint32_t> last_tag = {};
    /// Whether DCMTK stops where an element runs past the end of the item: not in a directory record, which
    /// it reads as an item of its own kind.
    bool bounded_item = true;
    /// The tag of a sequence.
    std::uint32_t tag = 0;
};

/// Where a walk ended: at the end of the stream or where the reader stops parsing, at a top-level tag it was told
/// to stop at (or after the item delimiter that ends the meta group), or where the walk cannot follow the reader.
enum class Outcome { Finished, Stopped, Lost };

/// What one step of a walk leads to.
enum class Step { Next, End, Stop, Lost };

/// Which part of the file a walk follows.
enum class Part { Meta, Dataset };

/// Follows the elements of one stream with an explicit stack.
class Walker {
public:
    Walker(Stream& stream, ElementScan& scan, Part part)
        : _stream(stream)
        , _scan(scan)
        , _part(part)
    {
    }

    /// Walks top-level elements until `stop(tag, tag_start)` holds for a top-level tag (that tag is read,
    /// nothing after it), the stream or the reader's parse ends, or the walk cannot follow the reader.
    template <class Stop>
    Outcome walk(Encoding encoding, Stop stop)
    {
        const bool little = encoding != Encoding::ExplicitBig && encoding != Encoding::ImplicitBig;
        const bool explicit_vr = encoding != Encoding::ImplicitLittle && encoding != Encoding::ImplicitBig;
        _levels.clear();
        _levels.push_back(Level{Kind::Dataset, std::nullopt, little, explicit_vr});
        for (;;) {
            Level& level = _levels.back();
            // DCMTK ends an item or sequence of defined length once it has read that many bytes, even when an
            // element ran past the end, and goes on in the level around it.
            if (level.end && _stream.position() >= *level.end) {
                pop();
                continue;
            }
            _tag_start = _stream.position();
            std::uint8_t head[4];
            if (!_stream.read(head, 4))
                return Outcome::Finished;
            _tag = tag_key(u16(head, level.little), u16(head + 2, level.little));
            if (_levels.size() == 1 && stop(_tag, _tag_start))
                return Outcome::Stopped;
            const bool top = _levels.size() == 1;
            const Step step = level.kind == Kind::Sequence ? sequence_step()
                : level.kind == Kind::PixelSequence        ? pixel_sequence_step()
                                                           : element_step();
            if (top)
                ++_top_elements;
            if (step == Step::Stop)
                return Outcome::Stopped;
            // Where the first meta element fails, DCMTK reads on from wherever it got to.
            if (step == Step::Lost || (step == Step::End && _part == Part::Meta && _top_elements <= 1))
                return Outcome::Lost;
            if (step == Step::End)
                return Outcome::Finished;
        }
    }

    /// The top-level tag the walk stopped at, and where it starts.
    std::uint32_t tag() const { return _tag; }
    std::uint64_t tag_start() const { return _tag_start; }
    /// The nesting level the walk had reached, and the deepest it met.
    int nesting() const { return _nesting; }
    int depth() const { return _depth; }
    /// Top-level elements walked so far.
    int top_elements() const { return _top_elements; }
    /// The meta group's length as DCMTK counts it from its first element; no value when it reads the group up
    /// to the first tag of another group instead.
    std::optional<std::uint32_t> meta_length() const { return _meta_length; }
    /// The transfer syntax the meta group declares, as DCMTK understands it; no value without one.
    std::optional<E_TransferSyntax> syntax() const { return _syntax; }

    /// Reads the VR and length of the pixel element whose tag the walk stopped at; false at the end of the stream.
    bool pixel_header(std::uint64_t& length)
    {
        DcmTag tag;
        DcmEVR evr = EVR_UNKNOWN;
        return header(tag, evr, length) == Step::Next;
    }

private:
    static bool un_like(DcmEVR evr) { return evr == EVR_UN || evr == EVR_UNKNOWN || evr == EVR_UNKNOWN2B; }

    // The VR and length of the element whose tag was just read, as DCMTK's DcmItem::readTagAndLength takes them.
    Step header(DcmTag& tag, DcmEVR& evr, std::uint64_t& length)
    {
        Level& level = _levels.back();
        const auto group = static_cast<Uint16>(_tag >> 16), element = static_cast<Uint16>(_tag & 0xFFFF);
        tag = DcmTag(group, element);
        evr = tag.getEVR();
        std::uint8_t b[4];
        if (level.explicit_vr && evr != EVR_na) {
            if (!_stream.read(b, 2))
                return Step::End;
            const char name[3] = {static_cast<char>(b[0]), static_cast<char>(b[1]), '\0'};
            DcmVR vr(name);
            if (!vr.isStandard() && _tag == PIXEL_DATA && name[0] == 'O' && name[1] == 'X')
                vr.setVR(EVR_OW);
            tag.setVR(vr);
            evr = vr.getEVR();
        }
        if ((group & 1) && element >= 0x1000) {
            const auto found = level.creators.find(std::uint32_t{group} << 8 | element >> 8);
            if (found != level.creators.end()) {
                if (!found->second.known)
                    return Step::Lost;
                tag.setPrivateCreator(found->second.text->c_str());
                if (!level.explicit_vr) {
                    tag.lookupVRinDictionary();
                    evr = tag.getEVR();
                }
            }
        }
        if (!level.explicit_vr || evr == EVR_na) {
            if (!_stream.read(b, 4))
                return Step::End;
            length = u32(b, level.little);
        } else if (DcmVR(evr).usesExtendedLengthEncoding()) {
            if (!_stream.read(b, 2) || !_stream.read(b, 4))
                return Step::End;
            length = u32(b, level.little);
        } else {
            if (!_stream.read(b, 2))
                return Step::End;
            length = u16(b, level.little);
        }
        // An element running past the end of its item of defined length stops the reader.
        if (level.kind == Kind::Item && level.bounded_item && level.end && length != UNDEFINED_LENGTH) {
            if (_stream.position() > *level.end) {
                if (_tag == SEQUENCE_END)
                    return Step::End;
            } else if (length > *level.end - _stream.position()) {
                return Step::End;
            }
        }
        return Step::Next;
    }

    // Reads a value of at most READ_VALUE_LIMIT bytes into `element` as DCMTK would.
    bool load(DcmElement& element, std::uint64_t length)
    {
        if (length == 0)
            return true; // an empty value: nothing to read (a stream at its end would fail the read)
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
        if (!_stream.read(bytes.data(), bytes.size()))
            return false;
        const Level& level = _levels.back();
        DcmInputBufferStream in;
        in.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
        in.setEos();
        element.transferInit();
        const E_TransferSyntax syntax = level.explicit_vr
            ? (level.little ? EXS_LittleEndianExplicit : EXS_BigEndianExplicit)
            : (level.little ? EXS_LittleEndianImplicit : EXS_BigEndianImplicit);
        const OFCondition read = element.read(in, syntax, EGL_noChange, DCM_MaxReadLength);
        element.transferEnd();
        return read.good();
    }

    static std::optional<std::string> text_of(DcmElement& element)
    {
        char* text = nullptr;
        if (element.getString(text).bad() || !text)
            return std::nullopt;
        return std::string(text);
    }

    // DCMTK caches a private creator after reading it by taking the element its list then points at: the
    // element itself when it came in tag order; the same tag's earlier element when it repeats one (which it
    // then drops); otherwise the greatest element so far, cached already.
    static void remember_creator(Level& level, std::uint32_t tag, CreatorText creator, bool in_order)
    {
        const auto cache = [&](const CreatorText& cached) {
            if (!cached.known || cached.text)
                level.creators.try_emplace((tag >> 16) << 8 | (tag & 0xFF), cached);
        };
        if (in_order) {
            cache(creator);
            level.reservations.try_emplace(tag, std::move(creator));
        } else if (const auto earlier = level.reservations.find(tag); earlier != level.reservations.end()) {
            cache(earlier->second);
        } else {
            level.reservations.emplace(tag, std::move(creator));
        }
    }

    // Inside an item, the dataset or the meta group: one element, or the end of the item.
    Step element_step()
    {
        DcmTag tag;
        DcmEVR evr = EVR_UNKNOWN;
        std::uint64_t length = 0;
        if (const Step read = header(tag, evr, length); read != Step::Next)
            return read;
        Level& level = _levels.back();
        if (_tag == ITEM_END) {
            if (level.kind == Kind::Item) {
                pop();
                return Step::Next;
            }
            // At the top level DCMTK ends the dataset, or the meta group (the dataset then starts after it).
            _tag_start = _stream.position();
            return _part == Part::Meta ? Step::Stop : Step::End;
        }
        DcmElement* made = nullptr;
        OFBool read_as_un = OFFalse;
        const bool un = un_like(tag.getEVR());
        if (ReaderRules::newDicomElement(made, tag, static_cast<Uint32>(length), nullptr, read_as_un).bad() || !made)
            return Step::End; // the reader stops parsing here
        const std::unique_ptr<DcmElement> element(made);
        const bool top = _levels.size() == 1;
        const bool in_order = !level.last_tag || _tag > *level.last_tag;
        level.last_tag = std::max(level.last_tag.value_or(0), _tag);
        if (top && _part == Part::Dataset && (_tag & 0xFFFF0000) == 0x7FE00000 && !_scan.pixels &&
            (_tag == PIXEL_DATA || _tag == FLOAT_PIXEL_DATA || _tag == tag_key(0x7FE0, 0x0009))) {
            _scan.pixels =
                PixelElement{static_cast<std::uint16_t>(_tag & 0xFFFF), _stream.position(),
                             length == UNDEFINED_LENGTH ? std::nullopt : std::optional<std::uint64_t>(length)};
        }
        if (element->ident() == EVR_SQ) {
            // Unknown elements of undefined length hold implicit little-endian items.
            const bool implicit = read_as_un || (un && length == UNDEFINED_LENGTH && dcmEnableCP246Support.get());
            const std::optional<std::uint64_t> end =
                length == UNDEFINED_LENGTH ? std::nullopt : std::optional<std::uint64_t>(_stream.position() + length);
            return push_sequence(end, implicit ? true : level.little, implicit ? false : level.explicit_vr);
        }
        if (length == UNDEFINED_LENGTH) {
            if (dynamic_cast<DcmPixelData*>(element.get())) {
                _levels.push_back(Level{Kind::PixelSequence, std::nullopt, level.little, level.explicit_vr});
                return Step::Next;
            }
            return Step::End; // a value of 4 GiB: the reader reads on to the end of the stream
        }
        if (_part == Part::Meta && _tag == TRANSFER_SYNTAX) {
            // DCMTK searches the whole meta group for it; one inside a sequence is not followed here.
            if (!top)
                return Step::Lost;
            if (!_syntax) {
                if (element->ident() != EVR_UI) {
                    _syntax = EXS_Unknown;
                } else if (length > READ_VALUE_LIMIT) {
                    return Step::Lost;
                } else {
                    if (!load(*element, length))
                        return Step::End;
                    const std::optional<std::string> uid = text_of(*element);
                    _scan.transfer_syntax = uid;
                    _syntax = uid ? DcmXfer(uid->c_str()).getXfer() : EXS_Unknown;
                    return Step::Next;
                }
            }
        }
        if (_part == Part::Meta && top && _top_elements == 0) {
            // The first meta element: a group length gives the group's end.
            if (_tag == tag_key(0x0002, 0x0000) && length > 0) {
                const std::uint64_t header_bytes = _stream.position() - _tag_start;
                Uint32 value = 0;
                if (length > READ_VALUE_LIMIT)
                    return Step::Lost;
                if (!load(*element, length) || element->getUint32(value).bad())
                    return Step::End;
                const auto counted = static_cast<std::uint32_t>(value + header_bytes + length);
                if (counted != UNDEFINED_LENGTH)
                    _meta_length = counted;
                return Step::Next;
            }
        }
        if ((_tag >> 16 & 1) && (_tag & 0xFFFF) >= 0x10 && (_tag & 0xFFFF) <= 0xFF) {
            CreatorText creator;
            if (length <= READ_VALUE_LIMIT) {
                if (!load(*element, length))
                    return Step::End;
                creator.text = text_of(*element);
            } else {
                if (!_stream.skip(length))
                    return Step::End;
                creator.known = !dynamic_cast<DcmByteString*>(element.get());
            }
            remember_creator(level, _tag, std::move(creator), in_order);
            return Step::Next;
        }
        return _stream.skip(length) ? Step::Next : Step::End;
    }

    // Inside a sequence: an item, or the end of the sequence.
    Step sequence_step()
    {
        std::uint8_t b[4];
        if (!_stream.read(b, 4))
            return Step::End;
        const Level& level = _levels.back();
        const std::uint32_t length = u32(b, level.little);
        if (_tag == SEQUENCE_END) {
            pop();
            return Step::Next;
        }
        if (_tag != ITEM)
            return Step::End; // the reader stops parsing at anything else
        const std::optional<std::uint64_t> end =
            length == UNDEFINED_LENGTH ? std::nullopt : std::optional<std::uint64_t>(_stream.position() + length);
        Level item{Kind::Item, end, level.little, level.explicit_vr};
        item.bounded_item = level.tag != tag_key(0x0004, 0x1220);
        _levels.push_back(std::move(item));
        return Step::Next;
    }

    // Inside encapsulated pixel data: fragments of defined length, then the end of the sequence.
    Step pixel_sequence_step()
    {
        std::uint8_t b[4];
        if (!_stream.read(b, 4))
            return Step::End;
        const std::uint32_t length = u32(b, _levels.back().little);
        if (_tag == SEQUENCE_END) {
            pop();
            return Step::Next;
        }
        if (_tag != ITEM || length == UNDEFINED_LENGTH)
            return Step::End;
        return _stream.skip(length) ? Step::Next : Step::End;
    }

    Step push_sequence(std::optional<std::uint64_t> end, bool little, bool explicit_vr)
    {
        Level sequence{Kind::Sequence, end, little, explicit_vr};
        sequence.tag = _tag;
        _levels.push_back(std::move(sequence));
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
    Part _part;
    std::vector<Level> _levels;
    std::uint32_t _tag = 0;
    std::uint64_t _tag_start = 0;
    int _nesting = 0;
    int _depth = 0;
    int _top_elements = 0;
    std::optional<std::uint32_t> _meta_length;
    std::optional<E_TransferSyntax> _syntax;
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

} // namespace

ElementScan scan_elements(const std::filesystem::path& path, ScanExtent extent)
{
    const FileHandle file(path);
    ElementScan scan;
    scan.file_size = file.size();
    std::uint8_t marker[4] = {};
    scan.marker = file.read_at(marker, 4, 128) == 4 && std::memcmp(marker, "DICM", 4) == 0;
    const std::uint64_t start = scan.marker ? 132 : 0;

    // The file meta information, as DCMTK reads it: there when the first tag is of group 0002 in either byte
    // order, encoded as its first bytes show, and read up to the length its first element gives when that is the
    // group length, else up to the first tag of another group.
    std::uint8_t head[6] = {};
    const std::size_t head_size = file.read_at(head, 6, start);
    std::optional<E_TransferSyntax> declared;
    if (head_size >= 2 && ((head[0] == 0x02 && head[1] == 0x00) || (head[0] == 0x00 && head[1] == 0x02))) {
        scan.meta = true;
        if (file.size() - start < 12)
            return scan; // too short for the group length: the reader refuses the file
        const std::optional<Encoding> encoding = encoding_of(detected_syntax(head, head_size));
        FileStream meta(file, start);
        Walker walker(meta, scan, Part::Meta);
        const Outcome outcome = walker.walk(*encoding, [&](std::uint32_t tag, std::uint64_t tag_start) {
            if (walker.top_elements() == 0)
                return false;
            if (const std::optional<std::uint32_t> length = walker.meta_length())
                return static_cast<std::uint32_t>(tag_start) >= *length;
            return (tag >> 16) != 0x0002 && (tag >> 16) != 0x0200;
        });
        scan.depth = walker.depth();
        // Past a meta group it cannot follow, the walk knows neither where the dataset starts nor how it is
        // encoded (it may be deflated, its item tags hidden from a search of the file's bytes).
        if (outcome == Outcome::Lost)
            throw DicomError("The file meta information cannot be followed");
        if (outcome != Outcome::Stopped)
            return scan; // nothing after the meta group, or the reader stops within it
        scan.dataset_start = start + walker.tag_start();
        // Without a transfer syntax it understands, the reader refuses the file.
        declared = walker.syntax().value_or(EXS_Unknown);
        if (*declared == EXS_Unknown)
            return scan;
    } else if (!scan.marker) {
        return scan; // no meta information: the strict read refuses the file unparsed
    } else {
        scan.dataset_start = start;
    }

    std::uint8_t first[6] = {};
    const std::size_t first_size = file.read_at(first, 6, scan.dataset_start);
    const std::optional<Encoding> encoding = encoding_of(declared.value_or(detected_syntax(first, first_size)));
    if (!encoding)
        return scan; // a compression the reader cannot undo: it refuses the file
    scan.encoding = *encoding;
    const bool deflated = scan.encoding == Encoding::DeflatedExplicitLittle;
    std::unique_ptr<Stream> stream;
    if (deflated)
        stream = std::make_unique<InflateStream>(file, scan.dataset_start, MAX_INFLATED_HEADER_BYTES);
    else
        stream = std::make_unique<FileStream>(file, scan.dataset_start);

    // Where the reader stops: before the pixel data for a header; before any pixel element of a deflated
    // dataset, whose pixels are inflated apart; nowhere for a whole read.
    const std::uint32_t stop = deflated ? FLOAT_PIXEL_DATA : extent == ScanExtent::Header ? PIXEL_DATA : 0;
    Walker walker(*stream, scan, Part::Dataset);
    const Outcome outcome =
        walker.walk(scan.encoding, [&](std::uint32_t tag, std::uint64_t) { return stop != 0 && tag >= stop; });
    scan.depth = std::max(scan.depth, walker.depth());
    if (outcome == Outcome::Lost) {
        scan.followed = false;
        bound_by_item_tags(*stream, walker.nesting());
    } else if (outcome == Outcome::Stopped && deflated && (walker.tag() >> 16) == 0x7FE0) {
        // The pixel element's own header, for decode_pixel_array to find its value.
        std::uint64_t length = 0;
        const std::uint16_t element = static_cast<std::uint16_t>(walker.tag() & 0xFFFF);
        if ((element == 0x0008 || element == 0x0009 || element == 0x0010) && walker.pixel_header(length)) {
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
