// Random access into gzip data: every read gives the inflated bytes, and a read behind the stream's
// position costs one spacing of restart points at most, with the points kept under their cap.
#include <korvat/toolboxes/glimora/handlers/tessaron/seekable_gzip.h>

#include <support/gzip_writer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

using korvat::test::gzip_bytes;
using korvat::toolboxes::glimora::handlers::tessaron::GzipError;
using korvat::toolboxes::glimora::handlers::tessaron::SeekableGzip;

namespace {

// Bytes that deflate into many blocks: a slow pattern with noise in its low bits.
std::vector<char> data_of(std::size_t size)
{
    // The fixed seed makes the same bytes on each run, and data_of of a smaller size is a prefix
    // of a larger one. The high nibble steps once every 8192 bytes (at i = 8192, i >> 9 is 16, so
    // it becomes 0x10) and the low nibble takes bits 16 to 19 of the generator.
    std::vector<char> data(size);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        noise = noise * 1103515245U + 12345U;
        data[i] = static_cast<char>(((i >> 9) & 0xF0) | ((noise >> 16) & 0x0F));
    }
    return data;
}

// The compressed bytes read from memory, with a count of reads and an optional failure.
struct Input {
    std::vector<char> bytes;
    int reads = 0;
    bool fail = false;

    SeekableGzip::ReadAt reader()
    {
        // The lambda holds a pointer to this Input, so the Input must stay in place and outlive
        // the SeekableGzip that uses it. In return, a test can change bytes or fail after the
        // reader is made and the next call sees the change.
        return [this](std::int64_t offset, std::byte* into, std::int64_t count) -> std::int64_t {
            ++reads;
            if (fail)
                throw std::runtime_error("input failed");
            const auto size = static_cast<std::int64_t>(bytes.size());
            // At or past the end the answer is 0 bytes, not an error; near the end the count is
            // cut to what is left.
            if (offset >= size)
                return 0;
            const std::int64_t n = std::min(count, size - offset);
            std::memcpy(into, bytes.data() + offset, static_cast<std::size_t>(n));
            return n;
        };
    }
};

std::vector<char> read(SeekableGzip& gzip, std::int64_t offset, std::int64_t count)
{
    std::vector<char> out(static_cast<std::size_t>(count));
    // The inner read fills the buffer before the resize cuts it to the count returned, so a short
    // read shows up as a shorter vector in the comparisons.
    out.resize(static_cast<std::size_t>(gzip.read(offset, reinterpret_cast<std::byte*>(out.data()), count)));
    return out;
}

std::vector<char> part(const std::vector<char>& data, std::int64_t offset, std::int64_t count)
{
    const auto size = static_cast<std::int64_t>(data.size());
    if (offset < 0 || count <= 0)
        return {}; // nothing is read there
    // Both ends are clamped to the size: an offset of 2000000 in 1048576 bytes gives an empty
    // range, and a count that runs over gives just the tail.
    const std::int64_t from = std::min(offset, size), to = std::min(offset + count, size);
    return {data.begin() + from, data.begin() + to};
}

TEST(SeekableGzip, ReadsGiveTheInflatedBytesInAnyOrder)
{
    const std::vector<char> data = data_of(1 << 20);
    const std::vector<char> one = gzip_bytes(data);
    // Two members, then bytes that start no member: the data is both members' bytes.
    std::vector<char> two = gzip_bytes(part(data, 0, 300000));
    // The count runs past the data on purpose; part cuts it to the remaining 748576 bytes.
    const std::vector<char> rest = gzip_bytes(part(data, 300000, 1 << 20));
    two.insert(two.end(), rest.begin(), rest.end());
    two.insert(two.end(), {'t', 'r', 'a', 'i', 'l', 'e', 'r'});
    for (const auto& [name, compressed] : {std::pair{"one member", one}, std::pair{"two members", two}}) {
        Input input{compressed};
        SeekableGzip gzip(input.reader(), {.min_spacing = 32 << 10, .max_points = 64});
        gzip.set_restart_grid(100, 10000);
        // One SeekableGzip serves the whole list, so each read starts from the state the earlier
        // ones left. The list jumps both ways, crosses the join of the two members (299990 to
        // 300010), starts exactly at the end, and runs over it: offset 1048575 must give one byte.
        // A negative offset gives nothing, not the part that overlaps the data.
        const std::pair<std::int64_t, std::int64_t> reads[] = {
            {0, 100},        {500000, 70000}, {100, 5000}, {299990, 20},      {1048000, 1000},
            {1048576, 10},   {3, 1},          {700000, 1}, {2000000, 10},     {0, 1 << 21},
            {299999, 70000}, {10, 0},         {-5, 10},    {1048575, 100000}, {42, 300000},
        };
        for (const auto& [offset, count] : reads)
            EXPECT_EQ(read(gzip, offset, count), part(data, offset, count))
                << name << ": offset " << offset << " count " << count;
        EXPECT_EQ(gzip.size(), static_cast<std::int64_t>(data.size())) << name;
    }
}

TEST(SeekableGzip, ABackwardReadCostsOneSpacingAtMost)
{
    const std::vector<char> data = data_of(4 << 20);
    Input input{gzip_bytes(data)};
    // One plane of 48 KiB is below the 64 KiB minimum, so points are expected every second plane,
    // 96 KiB apart.
    constexpr std::int64_t origin = 352, plane = 48 << 10, spacing = 2 * plane; // the least multiple over 64 KiB
    SeekableGzip gzip(input.reader(), {.min_spacing = 64 << 10, .max_points = 1000});
    gzip.set_restart_grid(origin, plane);
    // Rounded down to whole planes: (4194304 - 352) / 49152 gives 85, and the partial plane at the
    // end is left out.
    const std::int64_t planes = (static_cast<std::int64_t>(data.size()) - origin) / plane;
    for (std::int64_t k = 0; k < planes; k += 7) // a sampling pass: forward, with gaps
        EXPECT_EQ(read(gzip, origin + k * plane, plane), part(data, origin + k * plane, plane));
    // With 85 planes this asks for at least 41 points, though the pass read only every seventh
    // plane: the skipped stretches must leave points too.
    EXPECT_GE(gzip.restart_points(), planes / 2 - 1);
    for (std::int64_t k = planes - 1; k >= 0; --k) {
        // inflated_bytes is a running total, so the cost of one read is the difference around it.
        // The limit of 96 KiB includes the plane itself, which leaves 48 KiB for the run-up when
        // the plane is inflated as well.
        const std::int64_t before = gzip.inflated_bytes();
        EXPECT_EQ(read(gzip, origin + k * plane, plane), part(data, origin + k * plane, plane)) << "plane " << k;
        EXPECT_LE(gzip.inflated_bytes() - before, spacing) << "plane " << k;
    }
}

TEST(SeekableGzip, PointsStayUnderTheirCapAndKeepCoveringTheData)
{
    const std::vector<char> data = data_of(2 << 20);
    Input input{gzip_bytes(data)};
    SeekableGzip gzip(input.reader(), {.min_spacing = 16 << 10, .max_points = 8});
    // A grid step of one byte puts no limit of its own on where points may go. At 16 KiB apart, 2
    // MiB would have room for about 128 points, far over the cap of 8.
    gzip.set_restart_grid(0, 1);
    EXPECT_EQ(read(gzip, 0, 3 << 20).size(), data.size());
    EXPECT_LE(gzip.restart_points(), 8);
    EXPECT_GE(gzip.restart_points(), 4);
    const auto size = static_cast<std::int64_t>(data.size());
    // The offsets fall, so each read lies behind the one before. The list needs a single element
    // type, hence the explicit std::int64_t{5}.
    for (const std::int64_t offset : {size - 10, size / 2, size / 3, std::int64_t{5}}) {
        const std::int64_t before = gzip.inflated_bytes();
        EXPECT_EQ(read(gzip, offset, 10), part(data, offset, 10));
        // The limit is a quarter of the data plus the 10 bytes read, 524298 here, so the points
        // that remain must be spread over the whole stream.
        EXPECT_LE(gzip.inflated_bytes() - before, size / 4 + 10) << "offset " << offset;
    }
}

TEST(SeekableGzip, AStreamCutShortEndsWhereItStops)
{
    const std::vector<char> data = data_of(1 << 20);
    std::vector<char> compressed = gzip_bytes(data);
    compressed.resize(compressed.size() / 2);
    Input input{compressed};
    SeekableGzip gzip(input.reader());
    const std::vector<char> all = read(gzip, 0, 1 << 20);
    // Both bounds are strict, so the comparison below is made on a real, partial prefix.
    // Truncation ends the data without an exception.
    ASSERT_GT(all.size(), 0U);
    ASSERT_LT(all.size(), data.size());
    EXPECT_EQ(all, part(data, 0, static_cast<std::int64_t>(all.size())));
    EXPECT_EQ(gzip.size(), static_cast<std::int64_t>(all.size()));
    // Past the known end, nothing more is inflated.
    const std::int64_t before = gzip.inflated_bytes();
    EXPECT_TRUE(read(gzip, static_cast<std::int64_t>(all.size()) + 5, 100).empty());
    EXPECT_EQ(gzip.inflated_bytes(), before);
}

TEST(SeekableGzip, CorruptDataAndFailingInputThrowAndTheNextReadRecovers)
{
    const std::vector<char> data = data_of(1 << 20);
    Input input{gzip_bytes(data)};
    const std::size_t middle = input.bytes.size() / 2;
    // The good bytes are saved before they are overwritten, so the stream can be repaired further
    // down.
    const std::vector<char> kept(input.bytes.begin() + static_cast<std::ptrdiff_t>(middle),
                                 input.bytes.begin() + static_cast<std::ptrdiff_t>(middle) + 64);
    std::fill_n(input.bytes.begin() + static_cast<std::ptrdiff_t>(middle), 64, '\xff');
    SeekableGzip gzip(input.reader());
    EXPECT_THROW(read(gzip, 0, 1 << 20), GzipError);
    // This range lies well before the damage, so it must be readable again after the throw.
    EXPECT_EQ(read(gzip, 10, 1000), part(data, 10, 1000));
    std::copy(kept.begin(), kept.end(), input.bytes.begin() + static_cast<std::ptrdiff_t>(middle));
    input.fail = true;
    // The last read ended at 1010, so reaching 900000 needs more input, and the reader's exception
    // must come out of read. The same read is then repeated with the failure off.
    EXPECT_THROW(read(gzip, 900000, 10), std::runtime_error);
    input.fail = false;
    EXPECT_EQ(read(gzip, 900000, 10), part(data, 900000, 10));

    Input plain{std::vector<char>(1000, 'x')};
    // Construction succeeds on data that is not gzip; the error comes with the first read.
    SeekableGzip not_gzip(plain.reader());
    EXPECT_THROW(read(not_gzip, 0, 10), GzipError);
}

} // namespace
