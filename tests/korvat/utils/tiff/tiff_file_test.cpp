// Page counting of TIFF files, shared by the image and volume previews.
#include <korvat/utils/tiff/tiff_file.h>

#include <support/tiff_writer.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <sys/stat.h>
#include <vector>

using namespace korvat;
using namespace korvat::utils::tiff;

namespace {

// Each test gets its own temporary folder, which goes away with the fixture, so file names may
// repeat between tests.
class TiffFileTest : public testing::Test {
protected:
    QTemporaryDir dir;

    /// A TIFF of `pages` 4×3 8-bit grey pages written by libtiff.
    QString write_tiff(const QString& name, int pages) { return test::write_tiff_pages(dir.filePath(name), pages); }

    QString write_bytes(const QString& name, const QByteArray& bytes)
    {
        // The file object closes on return, which flushes the bytes before a test opens the path
        // again.
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
};

TEST_F(TiffFileTest, CountsThePagesOfTheMainChain)
{
    EXPECT_EQ(count_tiff_pages(write_tiff("one.tif", 1)), 1);
    EXPECT_EQ(count_tiff_pages(write_tiff("three.tif", 3)), 3);
    EXPECT_FALSE(is_multipage_tiff(write_tiff("single.tif", 1)));
    EXPECT_TRUE(is_multipage_tiff(write_tiff("stack.tif", 2)));
}

TEST_F(TiffFileTest, AnythingButAReadableTiffFailsWithAMessageAndIsNotMultipage)
{
    QFile whole(write_tiff("whole.tif", 3));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // The first 8 bytes are the whole classic header. Kept alone, they point to a first directory
    // that lies beyond the end of the file.
    const QByteArray bytes = whole.readAll();
    const QString fifo = dir.filePath("pipe.tif");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const QStringList failing = {
        dir.filePath("missing.tif"),
        write_bytes("empty.tif", {}),
        write_bytes("text.tif", "just some text, no TIFF header"),
        write_bytes("header-only.tif", bytes.left(8)),
        fifo, // must not wait for a writer
        dir.path(), // a folder
        "/dev/zero", // a device
    };
    // The same path must throw from the count and give plain false from the multipage question, so
    // callers of the latter see no exception for these files.
    for (const QString& path : failing) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(count_tiff_pages(path), TiffError);
        EXPECT_FALSE(is_multipage_tiff(path));
    }
}

TEST_F(TiffFileTest, ALoopInTheDirectoryChainEnds)
{
    // Point the first directory's next-IFD offset back at itself.
    QFile file(write_tiff("loop.tif", 1));
    // ReadWrite keeps the existing content, which is read, patched in memory and written back.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const quint32 first = qFromLittleEndian<quint32>(bytes.constData() + 4);
    const quint16 entries = qFromLittleEndian<quint16>(bytes.constData() + first);
    // A classic directory is a 2-byte entry count, 12 bytes per entry, then the 4-byte link. With
    // 10 entries at offset 8 the link is at 8 + 2 + 120 = 130.
    const qsizetype next_at = first + 2 + 12 * entries;
    qToLittleEndian<quint32>(first, bytes.data() + next_at);
    // Reading left the position at the end, where the patched bytes would be appended instead of
    // replacing the old ones.
    file.seek(0);
    file.write(bytes);
    // Closing flushes the patch before the file is opened again by name.
    file.close();

    EXPECT_EQ(count_tiff_pages(file.fileName()), 1);
}

// The directory offsets of the main chain as libtiff finds them, one TIFFSetDirectory each.
std::vector<std::uint64_t> libtiff_offsets(const QString& path)
{
    std::vector<std::uint64_t> offsets;
    // The handlers are global to libtiff, so the old ones are kept and put back before returning.
    const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr); // loops and cut files are meant here
    const TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rm");
    // A file that libtiff cannot open gives a count of zero and so an empty list.
    const tdir_t count = tif ? TIFFNumberOfDirectories(tif) : 0;
    for (tdir_t i = 0; i < count && TIFFSetDirectory(tif, i); ++i)
        offsets.push_back(TIFFCurrentDirOffset(tif));
    if (tif)
        TIFFClose(tif);
    TIFFSetWarningHandler(warnings);
    TIFFSetErrorHandler(errors);
    return offsets;
}

// Classic little-endian TIFF bytes: the first directory's offset and each directory's link.
struct Chain {
    QByteArray bytes;

    quint32 first() const { return qFromLittleEndian<quint32>(bytes.constData() + 4); }
    // The directory must start inside the bytes, since nothing here checks the range.
    qsizetype link_at(quint32 directory) const
    {
        return directory + 2 + 12 * qFromLittleEndian<quint16>(bytes.constData() + directory);
    }
    quint32 link(quint32 directory) const { return qFromLittleEndian<quint32>(bytes.constData() + link_at(directory)); }
    void set_link(quint32 directory, quint32 to) { qToLittleEndian<quint32>(to, bytes.data() + link_at(directory)); }
    std::vector<quint32> directories() const
    {
        std::vector<quint32> list;
        // The limit of 100 lets a looping chain end too.
        for (quint32 at = first(); at != 0 && list.size() < 100; at = link(at))
            list.push_back(at);
        return list;
    }
};

TEST_F(TiffFileTest, CountsAndFindsPagesAsLibtiffDoes)
{
    QFile source(write_tiff("five.tif", 5));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The intact chain stays constant. Each case patches its own copy, and the byte array detaches
    // on the first write, so no case sees the changes of another.
    const Chain five{source.readAll()};
    const std::vector<quint32> ifd = five.directories();
    ASSERT_EQ(ifd.size(), 5u);

    struct Case {
        const char* label;
        QString path;
        int pages;
    };
    std::vector<Case> cases;
    cases.push_back({"five pages", source.fileName(), 5});
    {
        Chain chain = five;
        chain.set_link(ifd[3], ifd[1]); // back to an earlier page: the chain ends at page 4
        cases.push_back({"loop to an earlier page", write_bytes("loop.tif", chain.bytes), 4});
    }
    {
        Chain chain = five; // header -> 4 -> 2 -> 0 -> 3 -> 1: offsets that do not rise
        qToLittleEndian<quint32>(ifd[4], chain.bytes.data() + 4);
        chain.set_link(ifd[4], ifd[2]);
        chain.set_link(ifd[2], ifd[0]);
        chain.set_link(ifd[0], ifd[3]);
        chain.set_link(ifd[3], ifd[1]);
        chain.set_link(ifd[1], 0);
        cases.push_back({"pages in no order", write_bytes("order.tif", chain.bytes), 5});
    }
    {
        Chain chain = five; // the same, ending in a loop back to the third directory seen
        qToLittleEndian<quint32>(ifd[4], chain.bytes.data() + 4);
        chain.set_link(ifd[4], ifd[2]);
        chain.set_link(ifd[2], ifd[0]);
        chain.set_link(ifd[0], ifd[3]);
        // The walk visits 4, 2, 0, 3 and then meets 0 again. Directory 1 is never reached, which
        // leaves four pages.
        chain.set_link(ifd[3], ifd[0]);
        cases.push_back({"unordered, then a loop", write_bytes("order_loop.tif", chain.bytes), 4});
    }
    {
        Chain chain = five;
        // The third directory is itself whole and still counts; only the one it points to is
        // missing.
        chain.set_link(ifd[2], static_cast<quint32>(chain.bytes.size() + 100));
        cases.push_back({"a link past the end", write_bytes("past.tif", chain.bytes), 3});
    }
    {
        // The link has four bytes and two are kept. All entries of the fifth directory survive,
        // yet without a full link it does not count as a page.
        const qsizetype cut = five.link_at(ifd[4]) + 2; // inside the last directory's link
        cases.push_back({"the last directory cut short", write_bytes("cut.tif", five.bytes.left(cut)), 4});
    }
    for (const char* mode : {"w8", "wb"}) { // BigTIFF; big-endian
        const QString path = dir.filePath(QStringLiteral("mode_%1.tif").arg(QLatin1String(mode)));
        TIFF* out = TIFFOpen(QFile::encodeName(path).constData(), mode);
        std::uint8_t pixels[4] = {1, 2, 3, 4};
        for (int page = 0; page < 3; ++page) {
            TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 2);
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, 2);
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFWriteEncodedStrip(out, 0, pixels, 4);
            // Writing the directory ends the page and starts an empty one, so the fields are set
            // again on every round.
            TIFFWriteDirectory(out);
        }
        TIFFClose(out);
        cases.push_back({mode, path, 3});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::uint64_t> expected = libtiff_offsets(c.path);
        // Checking libtiff against the hand-counted number first shows a wrongly patched file
        // before TiffFile is judged by it.
        ASSERT_EQ(static_cast<int>(expected.size()), c.pages);
        TiffFile file(c.path);
        // The limited count runs first, so the full count after it proves that stopping at 2 is
        // not remembered as the total.
        EXPECT_EQ(file.page_count(2), std::min(c.pages, 2));
        ASSERT_EQ(file.page_count(), c.pages);
        EXPECT_EQ(is_multipage_tiff(c.path), c.pages >= 2);
        // Going from the last page to the first shows that a page can be reached without visiting
        // the ones before it.
        for (int page = c.pages - 1; page >= 0; --page) {
            file.go_to_page(page);
            EXPECT_EQ(TIFFCurrentDirOffset(file.handle()), expected[static_cast<std::size_t>(page)]) << page;
        }
        // Pages are numbered from zero, so the count itself is the first invalid page.
        EXPECT_THROW(file.go_to_page(c.pages), TiffError);
    }
}

TEST_F(TiffFileTest, PagesAreCountedOnceAndReachedWithoutWalkingTheChain)
{
    const int pages = 3000;
    TiffFile file(write_tiff("many.tif", pages));
    // Opening already reads, so all costs below are differences between two readings of the
    // counter.
    const std::int64_t at_open = file.read_calls();
    EXPECT_EQ(file.page_count(2), 2);
    EXPECT_LE(file.read_calls() - at_open, 2); // two directories next to each other: one block

    const std::int64_t before_count = file.read_calls();
    ASSERT_EQ(file.page_count(), pages);
    const std::int64_t counting = file.read_calls() - before_count;
    // For 3000 pages this allows at most 375 reads.
    EXPECT_LE(counting, pages / 8); // directories are read in blocks, not one read per field
    EXPECT_EQ(file.page_count(), pages);
    EXPECT_EQ(file.read_calls() - before_count, counting); // counted once

    std::int64_t first_step = -1;
    // The jumps go to neighbours, to the middle, to the end and back to the start, so a cost that
    // grows with distance would show.
    for (const int page : {1, 2, pages / 2, pages - 1, 0}) {
        const std::int64_t before = file.read_calls();
        file.go_to_page(page);
        const std::int64_t step = file.read_calls() - before;
        if (first_step < 0)
            first_step = step;
        EXPECT_EQ(step, first_step) << page; // the same work for any page
        // Equal steps could still be equally slow, hence the fixed upper bound as well.
        EXPECT_LE(step, 8) << page;
    }
}

} // namespace
