#include "seekable_gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace korvat::toolboxes::glimora::handlers::tessaron {

namespace {

constexpr std::int64_t INPUT_BYTES = 128 << 10;
constexpr std::int64_t SCRATCH_BYTES = 128 << 10;
// What one inflate call may be given to fill (avail_out is 32 bits wide).
constexpr std::int64_t MAX_OUTPUT_PER_CALL = std::int64_t{1} << 30;
// inflateInit2: a gzip wrapper (16) around a deflate stream with the full 32 KiB window (15).
constexpr int GZIP_WINDOW_BITS = 15 + 16;

} // namespace

struct SeekableGzip::Stream {
    z_stream z{};
    bool open = false;

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream()
    {
        if (open)
            inflateEnd(&z);
    }
};

struct SeekableGzip::Point {
    std::int64_t out = 0; ///< inflated offset
    std::int64_t in = 0; ///< offset of the next compressed byte the state reads
    Stream state;
};

SeekableGzip::SeekableGzip(ReadAt input, Limits limits)
    : _input(std::move(input))
    , _limits(limits)
{
}

SeekableGzip::SeekableGzip(ReadAt input)
    : SeekableGzip(std::move(input), Limits{})
{
}

SeekableGzip::~SeekableGzip() = default;

void SeekableGzip::set_restart_grid(std::int64_t origin, std::int64_t step)
{
    _points.clear();
    _origin = std::max<std::int64_t>(origin, 0);
    step = std::max<std::int64_t>(step, 1);
    const std::int64_t least = std::max<std::int64_t>(_limits.min_spacing, 1);
    // At most least + step, so no overflow.
    _spacing = step >= least ? step : step * ((least + step - 1) / step);
}

std::int64_t SeekableGzip::read(std::int64_t offset, std::byte* into, std::int64_t count)
{
    if (offset < 0 || count <= 0 || (_end && offset >= *_end))
        return 0;
    // A failure leaves the stream's state unknown: the next read starts from a restart point.
    struct DropOnFailure {
        std::unique_ptr<Stream>& stream;
        bool done = false;
        ~DropOnFailure()
        {
            if (!done)
                stream.reset();
        }
    } guard{_stream};
    start_at(offset);
    while (_pos < offset) {
        if (_scratch.empty())
            _scratch.resize(SCRATCH_BYTES);
        const std::int64_t want = std::min(offset - _pos, SCRATCH_BYTES);
        if (inflate_into(_scratch.data(), want) < want) {
            guard.done = true;
            return 0; // the data ends before `offset`
        }
    }
    const std::int64_t got = inflate_into(into, count);
    guard.done = true;
    return got;
}

void SeekableGzip::start_at(std::int64_t offset)
{
    const auto after = std::upper_bound(_points.begin(), _points.end(), offset,
                                        [](std::int64_t value, const auto& point) { return value < point->out; });
    Point* point = after == _points.begin() ? nullptr : std::prev(after)->get();
    if (_stream && _pos <= offset && (!point || point->out <= _pos))
        return; // the open stream is as near as any point
    auto stream = std::make_unique<Stream>();
    if (point) {
        if (inflateCopy(&stream->z, &point->state.z) != Z_OK)
            throw GzipError("out of memory for the inflate state");
        _pos = point->out;
        _in_offset = point->in;
    } else {
        if (inflateInit2(&stream->z, GZIP_WINDOW_BITS) != Z_OK)
            throw GzipError("out of memory for the inflate state");
        _pos = 0;
        _in_offset = 0;
    }
    stream->open = true;
    stream->z.next_in = nullptr;
    stream->z.avail_in = 0;
    _in_at_end = false;
    _stream = std::move(stream);
}

bool SeekableGzip::refill()
{
    if (_in_at_end)
        return false;
    z_stream& z = _stream->z;
    if (_in.empty())
        _in.resize(INPUT_BYTES);
    // Unread input moves to the front; the rest of the buffer is filled from the file.
    const std::size_t keep = z.avail_in;
    if (keep > 0 && z.next_in != reinterpret_cast<Bytef*>(_in.data()))
        std::memmove(_in.data(), z.next_in, keep);
    const std::int64_t got = _input(_in_offset, _in.data() + keep, static_cast<std::int64_t>(_in.size() - keep));
    z.next_in = reinterpret_cast<Bytef*>(_in.data());
    z.avail_in = static_cast<uInt>(keep);
    if (got <= 0) {
        _in_at_end = true;
        return false;
    }
    _in_offset += got;
    z.avail_in += static_cast<uInt>(got);
    return true;
}

bool SeekableGzip::next_member()
{
    // As gzread has it: after a member, the data goes on only where another member starts.
    z_stream& z = _stream->z;
    while (z.avail_in < 2 && refill()) {
    }
    if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b)
        return false;
    if (inflateReset(&z) != Z_OK)
        throw GzipError("cannot restart the inflate state");
    return true;
}

std::int64_t SeekableGzip::next_boundary() const
{
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
    if (!_origin)
        return none;
    if (_pos < *_origin)
        return *_origin;
    const std::int64_t k = (_pos - *_origin) / _spacing + 1;
    if (k > (none - *_origin) / _spacing)
        return none;
    return *_origin + k * _spacing;
}

void SeekableGzip::save_point()
{
    if (!_origin || _pos == 0 || _pos < *_origin || (_pos - *_origin) % _spacing != 0 || _limits.max_points < 1)
        return;
    const auto at = std::lower_bound(_points.begin(), _points.end(), _pos,
                                     [](const auto& point, std::int64_t value) { return point->out < value; });
    if (at != _points.end() && (*at)->out == _pos)
        return;
    if (static_cast<std::int64_t>(_points.size()) >= _limits.max_points) {
        // Half the points at twice the spacing still cover everything read so far.
        _spacing = _spacing > std::numeric_limits<std::int64_t>::max() / 2 ? std::numeric_limits<std::int64_t>::max()
                                                                           : _spacing * 2;
        const std::int64_t origin = *_origin, spacing = _spacing;
        std::erase_if(_points, [&](const auto& point) { return (point->out - origin) % spacing != 0; });
        save_point();
        return;
    }
    auto point = std::make_unique<Point>();
    point->out = _pos;
    point->in = _in_offset - static_cast<std::int64_t>(_stream->z.avail_in);
    if (inflateCopy(&point->state.z, &_stream->z) != Z_OK)
        return; // no memory for it: reads stay correct, only slower
    point->state.open = true;
    _points.insert(std::lower_bound(_points.begin(), _points.end(), _pos,
                                    [](const auto& p, std::int64_t value) { return p->out < value; }),
                   std::move(point));
}

std::int64_t SeekableGzip::inflate_into(std::byte* out, std::int64_t count)
{
    z_stream& z = _stream->z;
    std::int64_t produced = 0;
    while (produced < count) {
        save_point();
        if (z.avail_in == 0)
            refill();
        // Each call stops at the next grid offset, where the state is copied.
        const std::int64_t room = std::min({count - produced, next_boundary() - _pos, MAX_OUTPUT_PER_CALL});
        z.next_out = reinterpret_cast<Bytef*>(out + produced);
        z.avail_out = static_cast<uInt>(room);
        const int status = inflate(&z, Z_NO_FLUSH);
        const std::int64_t got = room - static_cast<std::int64_t>(z.avail_out);
        produced += got;
        _pos += got;
        _inflated += got;
        if (status == Z_OK)
            continue;
        if (status == Z_STREAM_END) {
            if (next_member())
                continue;
            _end = _pos;
            break;
        }
        if (status == Z_BUF_ERROR && z.avail_in == 0) { // no progress without more input
            if (!_in_at_end)
                continue;
            _end = _pos; // cut short: the data ends where the stream stops
            break;
        }
        throw GzipError(std::string("invalid compressed data: ") + (z.msg ? z.msg : "inflate failed"));
    }
    save_point();
    return produced;
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
