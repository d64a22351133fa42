#pragma once
// Reading the inflated bytes of a gzip file at any offset. The stream is inflated forward once; on the
// way, the inflate state is copied at restart points on a grid the caller chooses (a plane start, for
// example), so that a later read that lies behind the stream's position resumes from the nearest point
// before it instead of from the start of the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::tessaron {

/// Compressed data that cannot be inflated.
class GzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SeekableGzip {
public:
    /// Reads at most `count` compressed bytes at `offset` into `into` and returns how many, 0 at the end.
    using ReadAt = std::function<std::int64_t(std::int64_t offset, std::byte* into, std::int64_t count)>;

    struct Limits {
        /// The least distance between two restart points, in inflated bytes.
        std::int64_t min_spacing = std::int64_t{512} << 10;
        /// The most restart points kept; each holds a copy of the inflate state (about 40 KiB).
        std::int64_t max_points = 512;
    };

    /// Nothing is read until the first read().
    explicit SeekableGzip(ReadAt input, Limits limits);
    explicit SeekableGzip(ReadAt input);
    ~SeekableGzip();
    SeekableGzip(const SeekableGzip&) = delete;
    SeekableGzip& operator=(const SeekableGzip&) = delete;

    /// Restart points go to the inflated offsets origin + k * spacing (k >= 0) that reads pass, where
    /// the spacing is the smallest multiple of `step` of at least the least spacing. When the points
    /// would outnumber the most kept, every other one is dropped and the spacing doubles, so the
    /// points keep covering what was read. Until this is called, no point is made; calling it again
    /// drops the points made so far.
    void set_restart_grid(std::int64_t origin, std::int64_t step);

    /// Copies the inflated bytes from `offset` into `into`, at most `count` of them, and returns how
    /// many: fewer only where the data ends (a stream cut short ends where it stops; bytes after the
    /// last gzip member that start no new member are not data). Inflates only from the nearest restart
    /// point, or the stream's own position, at or before `offset`. Throws GzipError for data that is
    /// not gzip or is corrupt, and passes on what the input throws; the next read starts afresh from a
    /// restart point.
    std::int64_t read(std::int64_t offset, std::byte* into, std::int64_t count);

    /// The size of the inflated data, once a read has reached its end.
    std::optional<std::int64_t> size() const { return _end; }
    /// Inflated bytes produced since construction, skipped ones included: the work done.
    std::int64_t inflated_bytes() const { return _inflated; }
    /// The restart points kept.
    std::int64_t restart_points() const { return static_cast<std::int64_t>(_points.size()); }

private:
    struct Point;
    struct Stream;

    void start_at(std::int64_t offset);
    std::int64_t inflate_into(std::byte* out, std::int64_t count);
    bool refill();
    bool next_member();
    std::int64_t next_boundary() const;
    void save_point();

    ReadAt _input;
    Limits _limits;
    std::unique_ptr<Stream> _stream; ///< null: no stream open
    std::int64_t _pos = 0; ///< inflated offset the open stream has reached
    std::vector<std::byte> _in; ///< compressed input
    std::int64_t _in_offset = 0; ///< file offset just after what `_in` holds
    bool _in_at_end = false;
    std::vector<std::byte> _scratch; ///< output skipped on the way to an offset
    std::optional<std::int64_t> _origin;
    std::int64_t _spacing = 0;
    std::vector<std::unique_ptr<Point>> _points; ///< by inflated offset, ascending
    std::optional<std::int64_t> _end;
    std::int64_t _inflated = 0;
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron
