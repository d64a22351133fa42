/*
 * Checks slices and property text by writing small TIFF files and reading them back through
 * TiffStackSource. Usually a test builds pages in memory, the fixture's write stores them in a
 * temporary directory, and the source opened on that path must return equal pixels. Other tests
 * call libtiff directly to store a sample type or strip contents of their own. Errors arrive as
 * TiffError, from the constructor when the file cannot be opened and from get_slice when one page
 * cannot be read. float_from_half is checked against known values by itself, since the half-float
 * page test computes its expected pixels with it.
 */
#include <korvat/toolboxes/glimora/handlers/tessaron/tiff_page.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/tiff_stack_source.h>

#include <korvat/utils/tiff/tiff_file.h>

#include <support/qt_printers.h>
#include <support/temp_files.h>
#include <support/tiff_writer.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace korvat::toolboxes::glimora::handlers::tessaron;

namespace {

using namespace korvat::test;
using korvat::utils::radmoor::DType;
using korvat::utils::radmoor::NdArray;
using korvat::utils::radmoor::Shape;
using korvat::utils::tiff::TiffError;

// GoogleTest builds a new fixture for each test, so tests share no files and may reuse names.
class TiffStackSourceTest : public ::testing::Test {
protected:
    // Deleted with its contents when the fixture goes. Sources are locals of the test bodies, so
    // they are destroyed before the directory is.
    QTemporaryDir dir;

    // Returns the full path, so a call can be passed straight to the source's constructor. Loops
    // that reuse one name keep their source inside the loop body, which destroys it before the
    // next write to that path.
    QString write(const QString& name, const std::vector<TiffPage>& pages)
    {
        const QString path = dir.filePath(name);
        write_tiff(path, pages);
        return path;
    }
};

TEST_F(TiffStackSourceTest, OnePageIsOneSlice)
{
    TiffStackSource source(write("one.tif", {{pattern<std::uint8_t>({3, 5})}}));
    EXPECT_EQ(source.n_slices, 1);
    // The label does not change its wording for a count of one.
    EXPECT_EQ(source.name, QStringLiteral("TIFF stack · 1 slices"));
    EXPECT_EQ(source.get_slice(0), pattern<std::uint8_t>({3, 5}));
}

TEST_F(TiffStackSourceTest, PagesAreSlicesAndAnIndexPastTheEndReadsTheLast)
{
    std::vector<TiffPage> pages;
    // The page index goes into pattern, and the same call later builds the expected slice for that
    // index.
    for (int i = 0; i < 4; ++i)
        pages.push_back({pattern<std::uint16_t>({6, 4}, i)});
    TiffStackSource source(write("stack.tif", pages));
    EXPECT_EQ(source.n_slices, 4);
    EXPECT_EQ(source.name, QStringLiteral("TIFF stack · 4 slices"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(source.get_slice(i), pattern<std::uint16_t>({6, 4}, i)) << i;
    EXPECT_EQ(source.get_slice(0), pattern<std::uint16_t>({6, 4}, 0)); // back again, decoded afresh
    // Index 4 + 5 = 9 is past the last page, 3, and is clamped to it instead of throwing.
    EXPECT_EQ(source.get_slice(source.n_slices + 5), pattern<std::uint16_t>({6, 4}, 3));
}

TEST_F(TiffStackSourceTest, ManyPagesAreReadInAnyOrder)
{
    std::vector<TiffPage> pages;
    // The last value is the rows per strip; at 2 it equals the page height, so each page is a
    // single strip.
    for (int i = 0; i < 600; ++i)
        pages.push_back({pattern<std::uint8_t>({2, 3}, i), COMPRESSION_NONE, 0, false, 0, 2});
    TiffStackSource source(write("many.tif", pages));
    ASSERT_EQ(source.n_slices, 600);
    // The order jumps to the last page, back to the first, into the middle, one page on, two pages
    // back and near the end again, so a source that could only step forward would fail.
    for (const int page : {599, 0, 300, 301, 299, 598})
        EXPECT_EQ(source.get_slice(page), pattern<std::uint8_t>({2, 3}, page)) << page;
}

TEST_F(TiffStackSourceTest, DecodesEachLayout)
{
    struct Case {
        const char* label;
        TiffPage page;
    };
    // Values are positional: pixels, compression, photometric, separate planes, tile side, rows
    // per strip. With 16-pixel tiles, the 20 x 37 page needs 2 x 3 tiles covering 32 x 48, so the
    // last tiles supply only 4 rows or 5 columns. The 17 x 18 RGB page needs 2 x 2 tiles in each
    // of its three planes. A strip height of 100 exceeds the 9 rows present, so the strip is
    // shorter than its tag says.
    const Case cases[] = {
        {"uint8 strips", {pattern<std::uint8_t>({9, 7})}},
        {"int8", {pattern<std::int8_t>({9, 7})}},
        {"int16", {pattern<std::int16_t>({9, 7})}},
        {"uint32", {pattern<std::uint32_t>({9, 7})}},
        {"int32", {pattern<std::int32_t>({9, 7})}},
        {"float32", {pattern<float>({9, 7})}},
        {"float64", {pattern<double>({9, 7})}},
        {"LZW", {pattern<std::uint16_t>({9, 7}), COMPRESSION_LZW}},
        {"Deflate", {pattern<std::int16_t>({9, 7}), COMPRESSION_ADOBE_DEFLATE}},
        {"PackBits", {pattern<std::uint8_t>({9, 7}), COMPRESSION_PACKBITS}},
        {"RGB contiguous", {pattern<std::uint8_t>({9, 7, 3})}},
        {"RGB planar separate", {pattern<std::uint8_t>({9, 7, 3}), COMPRESSION_NONE, 0, true}},
        {"uint16 RGB separate, LZW", {pattern<std::uint16_t>({9, 7, 3}), COMPRESSION_LZW, 0, true}},
        {"tiles cropped at the edges", {pattern<std::uint16_t>({20, 37}), COMPRESSION_NONE, 0, false, 16}},
        {"float32 tiles, Deflate", {pattern<float>({33, 17}), COMPRESSION_ADOBE_DEFLATE, 0, false, 16}},
        {"RGB tiles separate", {pattern<std::uint8_t>({17, 18, 3}), COMPRESSION_NONE, 0, true, 16}},
        {"one strip holds the page", {pattern<std::uint8_t>({9, 7}), COMPRESSION_NONE, 0, false, 0, 100}},
    };
    for (const Case& c : cases) {
        // The page is written twice and the second copy is read, so the layout must also decode
        // after moving off the first directory.
        TiffStackSource source(write("layout.tif", {c.page, c.page}));
        EXPECT_EQ(source.get_slice(1), c.page.pixels) << c.label;
    }
}

TEST_F(TiffStackSourceTest, BilevelPagesUnpackToZeroAndOne)
{
    std::vector<std::uint8_t> bits(11 * 13);
    // Sets every third sample. A row of 13 is not a multiple of 3, so the ones shift from row to
    // row and a misaligned row shows up. Nor is it a multiple of 8: each row packs into two bytes
    // with 3 padding bits that must not reach the slice.
    for (std::size_t k = 0; k < bits.size(); ++k)
        bits[k] = (k * 5 % 3) == 0 ? 1 : 0;
    const NdArray pixels = NdArray::from_values<std::uint8_t>({11, 13}, bits);
    // Min-is-white affects display only: the slice must equal the written bits, not their inverse.
    TiffPage page{pixels, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE};
    page.bits = 1;
    page.rows_per_strip = 11;
    TiffStackSource source(write("bilevel.tif", {page}));
    EXPECT_EQ(source.get_slice(0), pixels);
    // The same pixels as one uncompressed 16 x 16 tile: the 11 x 13 page leaves 5 rows and 3
    // columns of padding to crop from packed bits.
    page.compression = COMPRESSION_NONE;
    page.tile = 16;
    TiffStackSource tiled(write("bilevel_tiled.tif", {page}));
    EXPECT_EQ(tiled.get_slice(0), pixels);
}

TEST_F(TiffStackSourceTest, ColourPagesThatNeedConversionComeOutAsRgb)
{
    // JPEG-compressed YCbCr: decoded to RGB, close to what was written.
    std::vector<std::uint8_t> values;
    // A smooth ramp, which JPEG keeps well. The largest value is 31 * 8 = 248, so the casts to a
    // byte do not wrap.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            values.insert(values.end(), {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8), 128});
    const NdArray rgb = NdArray::from_values<std::uint8_t>({32, 32, 3}, values);
    // Strips of 16 rows suit JPEG's block units even when chroma is halved vertically; the 32 rows
    // make two strips.
    TiffStackSource jpeg(write("jpeg.tif", {TiffPage(rgb, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, false, 0, 16)}));
    const NdArray decoded = jpeg.get_slice(0);
    // Stops the test here on a wrong shape, since the loops below index three axes.
    ASSERT_EQ(decoded.shape(), (Shape{32, 32, 3}));
    double worst = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(decoded.value(y, x, c) - rgb.value(y, x, c)));
    // JPEG is lossy, so the largest error in any channel is bounded instead of asking for
    // equality.
    EXPECT_LT(worst, 24.0);
    // Photometric reports what the file stores, YCBCR, although the slice is RGB. The leading
    // newline ties Shape to the start of a line.
    EXPECT_TRUE(jpeg.properties().contains(QStringLiteral("\nShape: 32, 32, 3\nDtype: uint8\nPhotometric: YCBCR\n"
                                                          "Compression: JPEG")));

    // LogLuv: libtiff's RGBA reader gives 8-bit RGBA.
    std::vector<float> luv(8 * 8 * 3, 0.5f);
    const QString path = dir.filePath("logluv.tif");
    TIFF* out = TIFFOpen(QFile::encodeName(path).constData(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_SGILOG);
    // This tag belongs to the SGILOG codec and is not stored in the file: it tells libtiff that
    // the caller passes floats. It can be set only once the compression above has selected that
    // codec.
    TIFFSetField(out, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 8);
    // libtiff returns -1 on failure, so this stops the test if the strip could not be encoded.
    ASSERT_GE(TIFFWriteEncodedStrip(out, 0, luv.data(), static_cast<tmsize_t>(luv.size() * sizeof(float))), 0);
    TIFFClose(out);
    TiffStackSource logluv(path);
    const NdArray rgba = logluv.get_slice(0);
    EXPECT_EQ(rgba.shape(), (Shape{8, 8, 4}));
    EXPECT_EQ(rgba.dtype(), DType::UInt8);
    EXPECT_EQ(rgba.value(3, 3, 3), 255.0); // opaque
}

TEST_F(TiffStackSourceTest, AnUndecodablePageFailsAloneWithLibtiffsMessage)
{
    TiffPage good{pattern<std::uint8_t>({8, 8})};
    TiffPage broken = good;
    broken.compression = COMPRESSION_LZW;
    const QString path = write("broken.tif", {good, broken, good});
    // Damage the LZW strip of page 2 (at its first strip offset) so that it no longer decodes.
    {
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        // libtiff counts directories from 0, so 1 is the second page.
        ASSERT_TRUE(TIFFSetDirectory(tif, 1));
        const std::uint64_t offset = TIFFGetStrileOffset(tif, 0);
        TIFFClose(tif);
        // The enclosing block closes this file, which flushes the damage to disk before the source
        // opens the path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(static_cast<qint64>(offset));
        // Read as 9-bit codes, these one-bits give 511, which TIFF LZW has not defined at the
        // start of a strip, where codes end at 257.
        file.write(QByteArray(4, '\xff'));
    }
    TiffStackSource source(path);
    EXPECT_EQ(source.get_slice(0), good.pixels);
    try {
        source.get_slice(1);
        // Reached only if no error was thrown. It records a failure without leaving the test, so
        // the third page is still checked.
        ADD_FAILURE() << "page 2 decoded";
    } catch (const TiffError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
    }
    // The failed page must leave the source usable for the pages after it.
    EXPECT_EQ(source.get_slice(2), good.pixels);
}

TEST_F(TiffStackSourceTest, PropertiesDescribeTheFirstPage)
{
    TiffPage first{pattern<std::uint16_t>({12, 10, 3}), COMPRESSION_LZW};
    first.description = "scan of a phantom";
    // The second page differs in shape, sample type and compression, so text taken from the wrong
    // page would not match.
    TiffStackSource source(write("props.tif", {first, {pattern<std::uint8_t>({4, 4})}}));
    source.get_slice(1); // the text never depends on the slice on show
    EXPECT_EQ(source.properties(),
              QStringLiteral("Source: TIFF stack · 2 slices\n"
                             "File: %1\n"
                             "Slices: 2\n"
                             "Shape: 12, 10, 3\n"
                             "Dtype: uint16\n"
                             "Photometric: RGB\n"
                             "Compression: LZW\n"
                             "Description: scan of a phantom")
                  .arg(dir.filePath("props.tif")));
}

TEST_F(TiffStackSourceTest, DescriptionIsCutAt200Characters)
{
    std::string text;
    // 125 two-byte and 125 one-byte characters make 375 bytes but 250 characters. A cut at 200
    // bytes would keep only 133 characters, so the test tells the two apart.
    for (int i = 0; i < 250; ++i)
        text += i % 2 ? "x" : "\xc3\xa9"; // é, two bytes in UTF-8
    TiffPage page{pattern<std::uint8_t>({4, 4})};
    page.description = text;
    TiffStackSource source(write("long.tif", {page}));
    const QString props = source.properties();
    // The description is the last line of the text, and section with -1 takes what follows the
    // final newline.
    const QString line = props.section(QLatin1Char('\n'), -1);
    ASSERT_TRUE(line.startsWith(QStringLiteral("Description: ")));
    // 13 is the length of "Description: ".
    const QString kept = line.mid(13);
    EXPECT_EQ(kept.size(), 200);
    EXPECT_EQ(kept, QString::fromUtf8(text.c_str()).left(200));

    TiffStackSource plain(write("plain.tif", {{pattern<std::uint8_t>({4, 4})}}));
    // A page without a description gets no such line at all, so Compression ends the text.
    EXPECT_FALSE(plain.properties().contains(QStringLiteral("Description")));
    EXPECT_TRUE(plain.properties().endsWith(QStringLiteral("Compression: NONE")));
}

TEST_F(TiffStackSourceTest, AnUndecodableSampleTypeKeepsTheOtherPropertiesLines)
{
    // 12-bit samples: the page is valid TIFF but this reader cannot decode it.
    const QString path = dir.filePath("twelve.tif");
    TIFF* out = TIFFOpen(QFile::encodeName(path).constData(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 12);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 2);
    // Four 12-bit samples take 6 bytes a row, so two rows fill 12 bytes.
    std::vector<std::uint8_t> strip(12);
    TIFFWriteEncodedStrip(out, 0, strip.data(), 12);
    TIFFClose(out);
    TiffStackSource source(path);
    // Opening the file and describing it both succeed; only get_slice refuses the sample type.
    EXPECT_EQ(source.properties(),
              QStringLiteral("Source: TIFF stack · 1 slices\nFile: %1\nSlices: 1\n"
                             "Shape: 2, 4\n"
                             "Dtype: 12-bit unsigned integer (not decoded)\n"
                             "Photometric: MINISBLACK\n"
                             "Compression: LZW")
                  .arg(path));
    try {
        source.get_slice(0);
        ADD_FAILURE() << "12-bit samples decoded";
    } catch (const TiffError& error) {
        // Format 1 is unsigned integer, the TIFF default, which applies because the writer above
        // sets no sample format.
        EXPECT_STREQ(error.what(), "Unsupported TIFF sample type: 12-bit, format 1");
    }
}

TEST(HalfFloatTest, WidensEveryKindOfValue)
{
    struct Case {
        std::uint16_t half;
        float value;
    };
    // Bits are 1 sign, 5 exponent (bias 15) and 10 fraction. 0x3555 has exponent 13 and fraction
    // 341, giving 2^-2 * (1 + 341/1024) = 0.333251953125. With exponent 0 the value is fraction *
    // 2^-24, so 0x03ff is 1023 * 2^-24. Every finite half fits a float exactly, so the comparison
    // needs no tolerance.
    const Case cases[] = {
        {0x0000, 0.0f},
        {0x3c00, 1.0f},
        {0xc000, -2.0f},
        {0x3555, 0.333251953125f},
        {0x7bff, 65504.0f}, // largest finite
        {0x0400, 6.103515625e-05f}, // smallest normal
        {0x0001, 5.9604644775390625e-08f}, // smallest subnormal, 2^-24
        {0x03ff, 6.097555160522461e-05f}, // largest subnormal
        {0x8001, -5.9604644775390625e-08f},
        {0x7c00, std::numeric_limits<float>::infinity()},
        {0xfc00, -std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(float_from_half(c.half), c.value) << std::hex << c.half;
    // Negative zero compares equal to zero, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(float_from_half(0x8000)));
    EXPECT_EQ(float_from_half(0x8000), 0.0f);
    // A full exponent with any nonzero fraction is NaN. 0x7c01 is one bit away from infinity,
    // 0x7c00, and 0xfe00 has the sign set.
    for (const std::uint16_t nan : {0x7e00, 0x7c01, 0xfe00})
        EXPECT_TRUE(std::isnan(float_from_half(nan))) << std::hex << nan;
}

TEST_F(TiffStackSourceTest, HalfFloatPagesComeOutAsFloat32)
{
    // Half-float bit patterns stored as 16-bit IEEE floats: 1, -2, 0.5, a subnormal, infinity, NaN, ...
    const std::vector<std::uint16_t> halves = {0x3c00, 0xc000, 0x3800, 0x0001, 0x7c00, 0x7e00, 0x7bff, 0x8000};
    // Expected values use the same conversion as the reader's public function, so this test is
    // about layout and sample type, not the arithmetic.
    std::vector<float> expected;
    for (const std::uint16_t half : halves)
        expected.push_back(float_from_half(half));
    struct Case {
        const char* label;
        std::uint16_t compression;
        bool separate;
        std::uint32_t tile;
        Shape shape;
    };
    // Each shape must hold exactly the 8 values of halves.
    const Case cases[] = {
        {"grey strips", COMPRESSION_NONE, false, 0, {2, 4}},
        {"grey strips, Deflate", COMPRESSION_ADOBE_DEFLATE, false, 0, {4, 2}},
        {"grey tiles", COMPRESSION_LZW, false, 16, {2, 4}},
        {"two samples, separate planes", COMPRESSION_NONE, true, 0, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        TiffPage page{NdArray::from_values<std::uint16_t>(c.shape, halves), c.compression, PHOTOMETRIC_MINISBLACK,
                      c.separate, c.tile};
        // The pixels are handed over as uint16 to keep their bit patterns; this tag alone makes
        // the file declare them as half floats.
        page.format = SAMPLEFORMAT_IEEEFP;
        TiffStackSource source(write("half.tif", {page, page}));
        const NdArray slice = source.get_slice(1);
        // The type must be right before the values are read through a float pointer below.
        ASSERT_EQ(slice.dtype(), DType::Float32) << c.label;
        ASSERT_EQ(slice.shape(), c.shape) << c.label;
        // Gives a flat buffer whose index k lines up with halves, also for the page stored as
        // separate planes.
        const NdArray flat = slice.contiguous();
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const float got = flat.data<float>()[k];
            // NaN never equals itself, so it needs a separate test.
            if (std::isnan(expected[k]))
                EXPECT_TRUE(std::isnan(got)) << c.label << " " << k;
            else
                EXPECT_EQ(got, expected[k]) << c.label << " " << k;
        }
        EXPECT_TRUE(source.properties().contains(QStringLiteral("\nDtype: float32\nPhotometric: MINISBLACK\n")))
            << c.label;
    }
}

TEST_F(TiffStackSourceTest, CloseTwiceAndReadAfterClose)
{
    TiffStackSource source(write("c.tif", {{pattern<std::uint8_t>({4, 4})}}));
    source.close();
    // A second close must do nothing and not throw.
    source.close();
    EXPECT_THROW(source.get_slice(0), TiffError);
    // Two newlines mean three lines. In the full text these are Source, File and Slices, so the
    // lines that describe the first page are gone.
    EXPECT_EQ(source.properties().count(QLatin1Char('\n')), 2);
}

TEST_F(TiffStackSourceTest, RefusesFilesThatAreNotTiff)
{
    const korvat::test::TempFiles files;
    const QString path = files.write(QStringLiteral("text.tif"), "not a tiff at all");
    // Both errors come from the constructor. The braces matter: with parentheses, the statement
    // would declare a variable named path.
    EXPECT_THROW(TiffStackSource{path}, TiffError);
    EXPECT_THROW(TiffStackSource{dir.filePath("missing.tif")}, TiffError);
}

TEST_F(TiffStackSourceTest, APageClaimingMoreThanItsDataIsRefusedBeforeAllocating)
{
    // A 60000 x 60000 float64 page (27 GiB) and a 20000 x 20000 uint8 page whose strips hold a few bytes.
    const QString path = dir.filePath("huge.tif");
    TIFF* out = TIFFOpen(QFile::encodeName(path).constData(), "w");
    // TIFFWriteDirectory starts an empty directory, so each pass sets all its tags again.
    for (const std::uint32_t side : {60000u, 20000u}) {
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, side == 60000u ? 64 : 8);
        TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, side == 60000u ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, side);
        const char junk[8] = {};
        // A raw strip bypasses the encoder, so libtiff stores these 8 bytes as they are. Deflate
        // expands at most about 1032 to 1, so they could never yield the 400,000,000 bytes of the
        // second page.
        TIFFWriteRawStrip(out, 0, const_cast<char*>(junk), sizeof junk);
        TIFFWriteDirectory(out);
    }
    TIFFClose(out);
    TiffStackSource source(path);
    for (int page = 0; page < 2; ++page) {
        try {
            source.get_slice(page);
            ADD_FAILURE() << page;
        } catch (const TiffError& error) {
            // The pages meet different limits: the first is refused for its size alone, the second
            // passes that check and fails on how little its strip holds.
            EXPECT_STREQ(error.what(),
                         page == 0 ? "TIFF page is too large" : "TIFF page holds too little data for its size");
        }
    }
}

} // namespace
