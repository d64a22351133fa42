// What a TIFF page's stored bytes may decode to: each codec's bound, the file's end, and bytes that
// several strips or pages share.
#include <korvat/toolboxes/glimora/handlers/tessaron/slice_pipeline.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/tiff_page.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/tiff_stack_source.h>

#include <korvat/utils/tiff/tiff_file.h>

#include <support/tiff_writer.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace korvat::toolboxes::glimora::handlers::tessaron;

namespace {

using namespace korvat::test;
using korvat::utils::radmoor::DType;
using korvat::utils::radmoor::NdArray;
using korvat::utils::radmoor::Shape;
using korvat::utils::tiff::TiffError;
using korvat::utils::tiff::TiffFile;

const char* const TOO_LITTLE = "TIFF page holds too little data for its size";
const char* const REUSED = "TIFF page reuses data that another page or strip already decodes";
const char* const PAGE_BEYOND = "TIFF page is too large for its stored data: ";
const char* const FILE_BEYOND = "TIFF pages decode to more than the file holds: ";

TEST(ByteRangesTest, MergesTouchingRangesAndMeasuresWhatIsLeft)
{
    ByteRanges ranges;
    ranges.add(10, 20);
    ranges.add(30, 40);
    EXPECT_EQ(ranges.size(), 2u);
    struct Case {
        std::uint64_t begin, end, uncovered;
    };
    const Case cases[] = {
        {0, 10, 10}, {0, 15, 10}, {10, 20, 0}, {12, 18, 0}, {15, 35, 10}, {0, 50, 30}, {40, 45, 5}, {20, 30, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ranges.uncovered(c.begin, c.end), c.uncovered) << c.begin << ".." << c.end;
    EXPECT_EQ(ranges.gaps(5, 45), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 10}, {20, 30}, {40, 45}}));
    ranges.add(20, 30); // touches both: one range
    EXPECT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges.uncovered(0, 50), 20u);
    ranges.add(5, 5); // empty
    EXPECT_EQ(ranges.size(), 1u);
}

// One page of bilevel or 8-bit samples whose single strip holds `data` as stored.
struct RawPage {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 8, compression = COMPRESSION_NONE;
    QByteArray data;
};

class TiffPageTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString write(const QString& name, const TiffPage& page)
    {
        const QString path = dir.filePath(name);
        write_tiff(path, {page});
        return path;
    }

    QString write_raw(const QString& name, const std::vector<RawPage>& pages)
    {
        const QString path = dir.filePath(name);
        TIFF* out = TIFFOpen(QFile::encodeName(path).constData(), "w");
        for (const RawPage& page : pages) {
            TIFFSetField(out, TIFFTAG_IMAGEWIDTH, page.width);
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, page.height);
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, page.bits);
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(out, TIFFTAG_COMPRESSION, page.compression);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, page.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, page.height);
            TIFFWriteRawStrip(out, 0, const_cast<char*>(page.data.constData()), page.data.size());
            TIFFWriteDirectory(out);
        }
        TIFFClose(out);
        return path;
    }

    // A blank bilevel page of `side` x `side` coded with G4: each row one vertical-mode bit.
    static RawPage blank_g4(std::uint32_t side, std::uint32_t rows_coded)
    {
        return {side, side, 1, COMPRESSION_CCITTFAX4, QByteArray(static_cast<qsizetype>(rows_coded / 8), '\xff')};
    }

    // `pages` pages whose strips all point at the first page's strip.
    QString sharing(const QString& name, int pages, const TiffPage& first)
    {
        std::vector<TiffPage> list(static_cast<std::size_t>(pages), first);
        const QString path = dir.filePath(name);
        write_tiff(path, list);
        const auto [offset, count] = tiff_strile(path, 0);
        for (int page = 1; page < pages; ++page)
            repoint_strip(path, page, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(count));
        return path;
    }
};

std::string error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const TiffError& error) {
        return error.what();
    }
    return "";
}

TEST_F(TiffPageTest, PagesAtTheirCodecsBestRatioOpen)
{
    const NdArray zeros = NdArray::zeros(DType::UInt8, {512, 512});
    struct Case {
        const char* label;
        QString path;
        NdArray expected;
    };
    const Case cases[] = {
        {"blank G4, one bit a row", write_raw("g4.tif", {blank_g4(2048, 2048)}),
         NdArray::zeros(DType::UInt8, {2048, 2048})},
        {"Deflate zeros", write("deflate.tif", {zeros, COMPRESSION_ADOBE_DEFLATE, 0, false, 0, 512}), zeros},
        {"LZW zeros", write("lzw.tif", {zeros, COMPRESSION_LZW, 0, false, 0, 512}), zeros},
        {"PackBits zeros", write("packbits.tif", {zeros, COMPRESSION_PACKBITS, 0, false, 0, 512}), zeros},
    };
    for (const Case& c : cases) {
        TiffStackSource source(c.path);
        for (int time = 0; time < 2; ++time) { // and again, once accepted
            const NdArray slice = source.get_slice(0);
            EXPECT_EQ(slice.shape(), c.expected.shape()) << c.label;
            EXPECT_EQ(slice.min_max(), (std::pair<double, double>(0, 0))) << c.label;
        }
    }
}

TEST_F(TiffPageTest, ALargeBilevelStripIsReadRowByRow)
{
    // One uncompressed bilevel strip of 17 MB: row r holds the byte r % 251 throughout.
    const std::uint32_t width = 11200, height = 12000, row_bytes = width / 8;
    QByteArray data(static_cast<qsizetype>(row_bytes) * height, '\0');
    for (std::uint32_t r = 0; r < height; ++r)
        std::fill_n(data.begin() + static_cast<qsizetype>(r) * row_bytes, row_bytes, static_cast<char>(r % 251));
    TiffStackSource source(write_raw("wide.tif", {{width, height, 1, COMPRESSION_NONE, data}}));
    const NdArray slice = source.get_slice(0);
    ASSERT_EQ(slice.shape(), (Shape{height, width}));
    for (const std::uint32_t r : {0u, 1u, 250u, 5000u, height - 1}) {
        for (const std::uint32_t c : {0u, 3u, 7u, 8u, width - 1}) {
            const int bit = (r % 251 >> (7 - c % 8)) & 1;
            EXPECT_EQ(slice.value(r, c), bit) << r << ", " << c;
        }
    }
}

TEST_F(TiffPageTest, StripsThatCannotHoldTheirRowsAreRefusedBeforeReadingThem)
{
    RawPage cut_g4 = blank_g4(2048, 1024); // bits for half the rows
    RawPage plain{64, 64, 8, COMPRESSION_NONE, QByteArray(64 * 64, '\x07')};
    const QString past_end = write_raw("past_end.tif", {plain, plain});
    repoint_strip(past_end, 1, static_cast<std::uint32_t>(QFile(past_end).size() - 100), 64 * 64);
    const QString lying_count = write_raw("lying.tif", {plain, {64, 64, 8, COMPRESSION_ADOBE_DEFLATE, "xx"}});
    repoint_strip(lying_count, 1, static_cast<std::uint32_t>(tiff_strile(lying_count, 1).first), 1u << 30);
    struct Case {
        const char* label;
        QString path;
        int page;
    };
    const Case cases[] = {
        {"G4 with fewer bits than rows", write_raw("cut_g4.tif", {cut_g4, cut_g4}), 1},
        {"blank G4 of 32768 squared in 4 KB", write_raw("wide_g4.tif", {blank_g4(32768, 32768)}), 0},
        {"uncompressed strip past the end", past_end, 1},
        {"a byte count past the end", lying_count, 1},
    };
    for (const Case& c : cases) {
        TiffFile file(c.path);
        file.page_count();
        file.go_to_page(c.page);
        TiffStripLedger ledger;
        const std::int64_t before = file.read_calls();
        EXPECT_EQ(error_of([&] { decode_tiff_page(file, ledger, c.page); }), TOO_LITTLE) << c.label;
        EXPECT_LE(file.read_calls() - before, 2) << c.label; // refused from the directory alone
        EXPECT_TRUE(ledger.pages.empty()) << c.label;
    }
}

TEST_F(TiffPageTest, PagesSharingAStripDecodeOnce)
{
    // A blank G4 page and a Deflate page of zeros, each shared by 32 pages: the stored bytes back one
    // page; every other page is refused without reading its strip, so sampling the stack costs one page.
    RawPage g4 = blank_g4(1024, 1024);
    std::vector<RawPage> g4_pages(32, g4);
    const QString g4_path = write_raw("g4_shared.tif", g4_pages);
    const auto [g4_offset, g4_count] = tiff_strile(g4_path, 0);
    for (int page = 1; page < 32; ++page)
        repoint_strip(g4_path, page, static_cast<std::uint32_t>(g4_offset), static_cast<std::uint32_t>(g4_count));
    const NdArray zeros = NdArray::zeros(DType::UInt8, {256, 256});
    const QString deflate_path =
        sharing("deflate_shared.tif", 32, {zeros, COMPRESSION_ADOBE_DEFLATE, 0, false, 0, 256});

    for (const QString& path : {g4_path, deflate_path}) {
        SCOPED_TRACE(path.toStdString());
        TiffFile file(path);
        ASSERT_EQ(file.page_count(), 32);
        TiffStripLedger ledger;
        file.go_to_page(0);
        const NdArray first = decode_tiff_page(file, ledger, 0);
        for (int page = 1; page < 32; ++page) {
            file.go_to_page(page);
            const std::int64_t before = file.read_calls();
            EXPECT_EQ(error_of([&] { decode_tiff_page(file, ledger, page); }), REUSED) << page;
            EXPECT_LE(file.read_calls() - before, 2) << page;
        }
        file.go_to_page(0);
        EXPECT_EQ(decode_tiff_page(file, ledger, 0).shape(), first.shape()); // the accepted page shows again
        EXPECT_EQ(ledger.pages, std::set<std::int64_t>{0});

        // Through the source: the range estimate ends at the second page and the load falls back.
        TiffStackSource source(path);
        EXPECT_THROW(_sample_range(source), TiffError);
        EXPECT_EQ(source.get_slice(0).min_max(), first.min_max());
    }
}

TEST_F(TiffPageTest, StripsOfOnePageThatOverlapAreRefused)
{
    // A page of two G4 strips, the second starting one byte into the first: a shifted run of one-bits
    // still decodes as blank rows, but its bytes are already drawn on.
    const QString path = dir.filePath("overlap.tif");
    TIFF* out = TIFFOpen(QFile::encodeName(path).constData(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 1024);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 2048);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 1024);
    QByteArray ones(128, '\xff');
    TIFFWriteRawStrip(out, 0, ones.data(), ones.size());
    TIFFWriteRawStrip(out, 1, ones.data(), ones.size());
    TIFFWriteDirectory(out);
    TIFFClose(out);
    // Move the second strip's offset onto the first strip's second byte.
    const auto [first, count] = tiff_strile(path, 0, 0);
    const auto [second, ignored] = tiff_strile(path, 0, 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const QByteArray old_value(reinterpret_cast<const char*>(&second), 4); // little-endian host
    const std::uint32_t shifted = static_cast<std::uint32_t>(first + 1);
    const qsizetype at = bytes.indexOf(old_value, 8);
    ASSERT_GT(at, 0);
    bytes.replace(at, 4, QByteArray(reinterpret_cast<const char*>(&shifted), 4));
    file.seek(0);
    file.write(bytes);
    file.close();
    ASSERT_EQ(tiff_strile(path, 0, 1).first, first + 1);
    (void)count;

    TiffStackSource source(path);
    EXPECT_EQ(error_of([&] { source.get_slice(0); }), REUSED);
}

TEST_F(TiffPageTest, APageFarBeyondItsStoredBytesIsRefusedFromItsDirectory)
{
    // A blank G4 page of 32768 squared from 16 KB: within the fax codec's own bound, but a 1 GiB
    // slice that no real page of 16 KB holds. A page of 4 x 4 bytes after it makes the file a stack.
    const QString path =
        write_raw("g4_gigabyte.tif", {blank_g4(32768, 32768 * 4), {4, 4, 8, COMPRESSION_NONE, QByteArray(16, '\x01')}});
    TiffFile file(path);
    file.page_count();
    file.go_to_page(0);
    TiffStripLedger ledger;
    const std::int64_t before = file.read_calls();
    EXPECT_EQ(error_of([&] { decode_tiff_page(file, ledger, 0); }), std::string(PAGE_BEYOND) + "1024 MiB from 16 KiB");
    EXPECT_LE(file.read_calls() - before, 2); // nothing decoded, nothing allocated
    EXPECT_TRUE(ledger.pages.empty());
    EXPECT_EQ(ledger.cost, 0);

    // Through the source, as the viewer's load reads it: the range estimate ends at the first page,
    // whose error the slice shows; the other page still opens.
    TiffStackSource source(path);
    EXPECT_THROW(_sample_range(source), TiffError);
    EXPECT_EQ(error_of([&] { source.get_slice(0); }), std::string(PAGE_BEYOND) + "1024 MiB from 16 KiB");
    EXPECT_EQ(source.get_slice(1).min_max(), (std::pair<double, double>(1, 1)));
}

// A budget at the scale of small fixtures: the same rules as the default one.
TiffDecodeBudget small_budget()
{
    TiffDecodeBudget budget;
    budget.page_bytes = 64 << 10;
    budget.page_ratio = 256;
    budget.file_bytes = 256 << 10;
    budget.file_ratio = 16;
    return budget;
}

TEST_F(TiffPageTest, LargePagesNeedStoredBytesInProportion)
{
    // 1 MiB pages against a 64 KiB page allowance: a page past it opens when its own stored bytes,
    // times 256, cover what it decodes to.
    NdArray noise = NdArray::zeros(DType::UInt8, {1024, 1024});
    std::uint32_t state = 1;
    for (std::int64_t k = 0; k < noise.size(); ++k) {
        state = state * 1664525u + 1013904223u;
        noise.data<std::uint8_t>()[k] = static_cast<std::uint8_t>(state >> 24);
    }
    NdArray bilevel = NdArray::zeros(DType::UInt8, {1024, 1024});
    for (std::int64_t k = 0; k < bilevel.size(); k += 3)
        bilevel.data<std::uint8_t>()[k] = 1;
    TiffPage packed_bits(bilevel, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, false, 0, 1024);
    packed_bits.bits = 1;
    struct Case {
        const char* label;
        QString path;
        std::string error; // empty: the page opens
    };
    const Case cases[] = {
        {"blank G4 of 1024 squared from 128 bytes", write_raw("blank.tif", {blank_g4(1024, 1024)}),
         std::string(PAGE_BEYOND) + "1 MiB from 1 KiB"},
        {"Deflate noise", write("noise.tif", {noise, COMPRESSION_ADOBE_DEFLATE, 0, false, 0, 1024}), ""},
        {"uncompressed bilevel, an eighth of its decoded size", write("bits.tif", packed_bits), ""},
    };
    for (const Case& c : cases) {
        TiffFile file(c.path);
        file.page_count();
        file.go_to_page(0);
        TiffStripLedger ledger;
        ledger.budget = small_budget();
        EXPECT_EQ(error_of([&] { decode_tiff_page(file, ledger, 0); }), c.error) << c.label;
        EXPECT_EQ(ledger.cost, c.error.empty() ? 1 << 20 : 0) << c.label;
    }
}

TEST_F(TiffPageTest, ThePagesOfASmallFileShareOneBudget)
{
    // 33 blank G4 pages of 256 squared (64 KiB each), each from 32 bytes of its own, in a file of
    // a few KB: each page is within its allowance, but together they may decode to the file's 256
    // KiB allowance, or 16 times its size when larger. The viewer's range estimate ends at the
    // fifth page, having decoded four.
    const QString path = write_raw("blank_pages.tif", std::vector<RawPage>(33, blank_g4(256, 256)));
    const std::int64_t file_size = QFile(path).size();
    ASSERT_LT(file_size * 16, 256 << 10);
    TiffStackSource source(path, small_budget());
    std::int64_t sampled = 0;
    EXPECT_THROW(_sample_range(source, [&](std::int64_t done, std::int64_t) { sampled = done; }), TiffError);
    EXPECT_EQ(sampled, 4);
    EXPECT_EQ(error_of([&] { source.get_slice(4); }).rfind(FILE_BEYOND, 0), 0u);
    EXPECT_EQ(error_of([&] { source.get_slice(32); }).rfind(FILE_BEYOND, 0), 0u);
    for (int page = 0; page < 4; ++page) // the pages accepted still show
        EXPECT_EQ(source.get_slice(page).shape(), (Shape{256, 256})) << page;

    // The same pages in a file padded to more than a sixteenth of all 33 pages: every page opens.
    QFile padded(path);
    ASSERT_TRUE(padded.open(QIODevice::Append));
    padded.write(QByteArray(33 * (64 << 10) / 16, '\0'));
    padded.close();
    TiffStackSource larger(path, small_budget());
    EXPECT_EQ(_sample_range(larger), (std::pair<double, double>(0, 0)));
}

} // namespace
