/*
 * Checks the DICOM pixel reader end to end and its parts one by one. The fixture tests write small
 * files into a temporary directory, read them back and compare arrays, error texts or log lines,
 * while the others work on datasets and codestreams built in memory. Pixel reads return a result
 * that carries pixels, dataset and error side by side, whereas header, dataset and slice reads
 * throw. JPEG 2000 files take a fallback path that splits fragments into frames, decodes them and
 * stacks the results. One test turns the process-wide JPEG 2000 decoder switch off and must turn
 * it on again for the rest.
 */
#include <support/dicom_writer.h>

#include <korvat/utils/radmoor/element_scan.h>
#include <korvat/utils/radmoor/internal.h>
#include <korvat/utils/radmoor/radmoor.h>
#include <support/log_capture.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcvrlo.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <fstream>

using namespace korvat::utils::radmoor;

namespace {

using korvat::test::DicomFixture;
using korvat::test::encode_j2k;
using korvat::test::ramp;
using korvat::test::write_dicom;
using korvat::test::write_j2k_dicom;

// Gives each test its own temporary directory, which disappears with the fixture. Files may
// therefore reuse names between tests, and a test may overwrite its own file inside a loop.
class RadmoorTest : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name) const
    {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    std::filesystem::path write_bytes(const std::string& name, const std::string& bytes) const
    {
        const auto path = file(name);
        // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed
        // and the file closed before the path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A JPEG 2000 file of `frames` grey 6x4 uint16 frames, one fragment each.
    std::filesystem::path j2k_file(const std::string& name, int frames, bool offset_table = false)
    {
        // The outer list is by frame and the inner one by fragment. The value 100 * f gives the
        // frames different contents, so a test can tell which one it got back.
        std::vector<std::vector<Bytes>> codestreams;
        for (int f = 0; f < frames; ++f)
            codestreams.push_back({encode_j2k(ramp(DType::UInt16, {6, 4}, 100 * f))});
        DicomFixture spec;
        // One frame is enough here: it describes the pixel format, while the stored data comes
        // from the codestreams.
        spec.pixels = ramp(DType::UInt16, {6, 4});
        write_j2k_dicom(file(name), spec, codestreams, offset_table);
        return file(name);
    }

    QTemporaryDir dir;
};

// The largest difference between two arrays of one shape.
double max_difference(const NdArray& a, const NdArray& b)
{
    // Both lists are in logical order, so strided and contiguous arrays can be compared. The loop
    // is bounded by the first list alone, so callers must check that the shapes agree beforehand.
    const auto x = a.to_doubles();
    const auto y = b.to_doubles();
    double worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, std::abs(x[i] - y[i]));
    return worst;
}

TEST_F(RadmoorTest, ReaderDecodesEveryTransferSyntax)
{
    const NdArray grey8 = ramp(DType::UInt8, {5, 7}, 3);
    const NdArray grey16 = ramp(DType::UInt16, {6, 4}, 1000);
    const NdArray signed16 = ramp(DType::Int16, {6, 4}, -12);
    const NdArray frames16 = ramp(DType::UInt16, {3, 6, 4}, 500);
    const NdArray rgb = ramp(DType::UInt8, {4, 6, 3}, 10);
    struct Case {
        const char* name;
        NdArray pixels;
        E_TransferSyntax xfer;
        // Zero demands exact equality. The two JPEG baseline cases are lossy and set an allowance
        // of their own.
        double tolerance = 0;
    };
    const std::vector<Case> cases = {
        {"8-bit explicit little endian", grey8, EXS_LittleEndianExplicit},
        {"16-bit implicit little endian", grey16, EXS_LittleEndianImplicit},
        {"signed 16-bit big endian", signed16, EXS_BigEndianExplicit},
        {"deflated", grey16, EXS_DeflatedLittleEndianExplicit},
        {"multi-frame", frames16, EXS_LittleEndianExplicit},
        {"RGB by pixel", rgb, EXS_LittleEndianExplicit},
        {"JPEG lossless", grey16, EXS_JPEGProcess14SV1},
        {"JPEG lossless multi-frame", frames16, EXS_JPEGProcess14SV1},
        {"JPEG-LS", signed16, EXS_JPEGLSLossless},
        {"RLE", frames16, EXS_RLELossless},
        {"RLE RGB", rgb, EXS_RLELossless},
        {"JPEG baseline", grey8, EXS_JPEGProcess1, 8},
        {"JPEG baseline RGB", rgb, EXS_JPEGProcess1, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomFixture spec;
        spec.pixels = c.pixels;
        // A three-axis array is taken as frames unless its last axis is 3: {3, 6, 4} gives three
        // grey frames, {4, 6, 3} gives one RGB image. A multi-frame case with three columns would
        // be misread here.
        spec.frames = c.pixels.ndim() == 3 && c.pixels.shape(2) != 3 ? static_cast<int>(c.pixels.shape(0)) : 1;
        const auto path = file(std::string(c.name) + ".dcm");
        write_dicom(path, spec, c.xfer);
        const DicomPixels result = read_dicom_pixels(path);
        // The error is asserted first so that a failing codec prints its own message instead of
        // just reporting missing pixels.
        ASSERT_FALSE(result.error) << *result.error;
        ASSERT_TRUE(result.pixels);
        ASSERT_TRUE(result.dataset);
        EXPECT_EQ(result.pixels->dtype(), c.pixels.dtype());
        // This has to stop the test on a mismatch, because max_difference() indexes both arrays by
        // the size of the first.
        ASSERT_EQ(result.pixels->shape(), c.pixels.shape());
        EXPECT_LE(max_difference(*result.pixels, c.pixels), c.tolerance);
    }
}

TEST_F(RadmoorTest, ReaderInterleavesPlanesAndHonoursBitsStored)
{
    // Colour by plane: all red, then all green, then all blue.
    const NdArray rgb = ramp(DType::UInt8, {2, 3, 3});
    DicomFixture planar;
    // The permutation moves colour to the front, giving {3, 2, 3}, and the copy makes the memory
    // follow that plane order. The elements below then state the real 2 by 3 image, which the
    // array's shape no longer shows.
    planar.pixels = rgb.permute({2, 0, 1}).contiguous();
    planar.elements = {{"SamplesPerPixel", "3"},
                       {"PhotometricInterpretation", "RGB"},
                       {"PlanarConfiguration", "1"},
                       {"Rows", "2"},
                       {"Columns", "3"}};
    write_dicom(file("planar.dcm"), planar);
    const DicomPixels by_plane = read_dicom_pixels(file("planar.dcm"));
    ASSERT_TRUE(by_plane.pixels) << by_plane.error.value_or("");
    EXPECT_EQ(*by_plane.pixels, rgb);

    // 12 stored bits: bits above them are not part of the value; signed values are sign-extended.
    DicomFixture twelve;
    twelve.pixels =
        NdArray::from_values<std::int16_t>({1, 4}, {0x0FFF, 0x7800, 0x07FF, static_cast<std::int16_t>(0xF001)});
    // The upper four bits are dropped and bit 11 becomes the sign: 0x0FFF gives -1, 0x7800 keeps
    // 0x800 and gives -2048, 0x07FF stays 2047, and 0xF001 keeps 0x001 and gives 1.
    twelve.bits_stored = 12;
    write_dicom(file("twelve.dcm"), twelve);
    const DicomPixels stored = read_dicom_pixels(file("twelve.dcm"));
    ASSERT_TRUE(stored.pixels) << stored.error.value_or("");
    EXPECT_EQ(stored.pixels->to_doubles(), (std::vector<double>{-1, -2048, 2047, 1}));
}

TEST_F(RadmoorTest, NativeYbr422GetsThreeSamplesPerPixel)
{
    // Two pixels share one Cb and one Cr: Y1 Y2 Cb Cr.
    DicomFixture spec;
    // Each group of four bytes is one row of two pixels, so the image takes 8 bytes instead of the
    // 12 that three full samples per pixel would need. A size check must allow for that.
    spec.pixels = NdArray::from_values<std::uint8_t>({1, 8}, {10, 20, 100, 200, 30, 40, 101, 201});
    spec.elements = {{"Rows", "2"},
                     {"Columns", "2"},
                     {"SamplesPerPixel", "3"},
                     {"PhotometricInterpretation", "YBR_FULL_422"},
                     {"PlanarConfiguration", "0"}};
    write_dicom(file("ybr.dcm"), spec);
    const DicomPixels result = read_dicom_pixels(file("ybr.dcm"));
    ASSERT_TRUE(result.pixels) << result.error.value_or("");
    // Each chroma pair is repeated for both of its pixels: 10 20 100 200 becomes (10, 100, 200)
    // and (20, 100, 200). The samples stay in YBR; no conversion to RGB takes place.
    EXPECT_EQ(*result.pixels,
              NdArray::from_values<std::uint8_t>({2, 2, 3}, {10, 100, 200, 20, 100, 200, 30, 101, 201, 40, 101, 201}));
}

TEST_F(RadmoorTest, RleSegmentOffsetsMustLieInTheirFragment)
{
    DicomFixture spec;
    spec.pixels = ramp(DType::UInt16, {6, 4});
    write_dicom(file("rle.dcm"), spec, EXS_RLELossless);
    std::string bytes;
    {
        // The inner scope closes the input stream before the same file is written again below.
        std::ifstream in(file("rle.dcm"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The fragment's header: two segments (one per byte of a 16-bit sample), the first at 64.
    const auto header = bytes.find(std::string("\x02\0\0\0\x40\0\0\0", 8));
    // Without a match the position would be npos, and adding 8 to it would wrap round and patch
    // the wrong bytes.
    ASSERT_NE(header, std::string::npos);
    // Bytes 0 to 3 hold the segment count, 4 to 7 the first offset and 8 to 11 the second. The
    // second becomes 0x7FFFFFFF in little-endian order, far past the end of the fragment, while
    // the file keeps its length and stays readable up to the decoder.
    bytes.replace(header + 8, 4, "\xFF\xFF\xFF\x7F");
    write_bytes("rle.dcm", bytes);
    const DicomPixels result = read_dicom_pixels(file("rle.dcm"));
    EXPECT_FALSE(result.pixels);
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->find("malformed header"), std::string::npos) << *result.error;
}

TEST_F(RadmoorTest, RleHeadersHoldAtMostFifteenSegments)
{
    // Four 32-bit samples would need sixteen segments, one more than a header can list.
    Bytes fragment(64 + 16 * 2, 0);
    // The header is 64 bytes: a count and fifteen offsets of four bytes each. The loop can write
    // only the low byte of each offset, since the last one is 64 + 2 * 14 = 92.
    fragment[0] = 16;
    for (int i = 1; i < 16; ++i)
        fragment[4 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(64 + 2 * (i - 1));
    DicomFixture spec;
    // RLE uses one segment per byte of each sample, so 4 samples of 4 bytes need 16.
    spec.pixels = ramp(DType::UInt32, {1, 1, 4});
    spec.photometric = "CMYK";
    // The helper is used here to store a raw fragment as it stands; the UID passed last labels the
    // file as RLE Lossless.
    write_j2k_dicom(file("rle16.dcm"), spec, {{fragment}}, false, "1.2.840.10008.1.2.5");
    const DicomPixels result = read_dicom_pixels(file("rle16.dcm"));
    EXPECT_FALSE(result.pixels);
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->find("16 segments"), std::string::npos) << *result.error;
}

TEST_F(RadmoorTest, DeflatedDatasetsAreMeasuredBeforeReading)
{
    DicomFixture spec;
    // 256 * 256 * 2 = 131072 zero bytes deflate to almost nothing, so the file size says little
    // about the memory that reading it could take.
    spec.pixels = NdArray::zeros(DType::UInt16, {256, 256});
    write_dicom(file("zeros.dcm"), spec, EXS_DeflatedLittleEndianExplicit);
    EXPECT_LT(std::filesystem::file_size(file("zeros.dcm")), 4096u);
    // Header and whole reads alike inflate the elements before the pixel data only.
    for (const detail::ScanExtent extent : {detail::ScanExtent::Header, detail::ScanExtent::Whole}) {
        const detail::ElementScan scan = detail::scan_elements(file("zeros.dcm"), extent);
        // Staying below 4096 walked bytes shows that the scan stops at the pixel element. The
        // length checked next comes from that element's header, without inflating its 131072
        // bytes.
        EXPECT_LT(scan.walked, 4096u);
        ASSERT_TRUE(scan.pixels);
        EXPECT_EQ(scan.pixels->length, 256u * 256u * 2u);
    }
    // The reader never holds the inflated pixels: the decoder inflates them into the array.
    const auto ds = read_dataset(file("zeros.dcm"));
    // The dataset still reports pixel data although the DCMTK dataset inside it has no such
    // element. Code that asks DCMTK directly would wrongly conclude that the file has no image.
    EXPECT_TRUE(ds->has_pixel_data());
    EXPECT_FALSE(ds->file_format().getDataset()->tagExists(DCM_PixelData));
    const DicomPixels result = read_dicom_pixels(file("zeros.dcm"));
    ASSERT_TRUE(result.pixels) << result.error.value_or("");
    EXPECT_EQ(*result.pixels, *spec.pixels);
}

TEST_F(RadmoorTest, TextValuesAreConvertedToUtf8)
{
    DicomFixture spec;
    spec.elements = {{"SpecificCharacterSet", "ISO_IR 100"},
                     {"PatientName", "M\xFCller^J\xF6rg"},
                     {"InstitutionName", "  Klinik  "}};
    write_dicom(file("latin1.dcm"), spec);
    const auto ds = read_header(file("latin1.dcm"));
    // The name is stored in Latin-1, where 0xFC is one byte; value() returns UTF-8, where the same
    // letter takes two. string() below keeps the stored bytes, so the two results must not be
    // mixed for non-ASCII text.
    EXPECT_EQ(ds->value("PatientName"), (ElementValue{std::vector<std::string>{"M\u00FCller^J\u00F6rg"}}));
    EXPECT_EQ(ds->value("InstitutionName"), (ElementValue{std::vector<std::string>{"Klinik"}}));
    EXPECT_EQ(ds->string("PatientName"), "M\xFCller^J\xF6rg") << "the dataset itself is not changed";

    spec.elements = {{"SpecificCharacterSet", "NO_SUCH_SET"}, {"PatientName", "M\xFCller"}};
    write_dicom(file("unknown.dcm"), spec);
    // With an unknown character set the text cannot be converted, so value() hands back the raw
    // bytes instead of text that may be wrong.
    EXPECT_EQ(read_header(file("unknown.dcm"))->value("PatientName"),
              (ElementValue{Bytes{'M', 0xFC, 'l', 'l', 'e', 'r'}}));
}

TEST_F(RadmoorTest, ReadFailuresAndMissingPixels)
{
    const auto text = write_bytes("notes.dcm", "just some text, not DICOM at all");
    const DicomPixels not_dicom = read_dicom_pixels(text);
    EXPECT_FALSE(not_dicom.pixels);
    // A file that cannot be parsed yields no dataset. A readable file without pixels, further
    // down, yields both a dataset and an error, so callers can still use its header.
    EXPECT_FALSE(not_dicom.dataset);
    ASSERT_TRUE(not_dicom.error);
    EXPECT_FALSE(not_dicom.error->empty());

    DicomFixture spec;
    spec.pixels = ramp(DType::UInt8, {2, 2});
    write_dicom(file("bare.dcm"), spec, EXS_LittleEndianExplicit, /*meta=*/false);
    EXPECT_FALSE(read_dicom_pixels(file("bare.dcm")).dataset) << "a dataset without file meta information is refused";
    // The same refusal arrives as an exception here, because read_header() has no result object to
    // put an error in.
    EXPECT_THROW(read_header(file("bare.dcm")), DicomError);
    EXPECT_THROW(read_dataset(file("missing.dcm")), DicomError);

    DicomFixture header_only;
    header_only.elements = {{"Rows", "4"}, {"Columns", "4"}, {"PatientName", "Doe^Jane"}};
    write_dicom(file("no_pixels.dcm"), header_only);
    const DicomPixels no_pixels = read_dicom_pixels(file("no_pixels.dcm"));
    EXPECT_FALSE(no_pixels.pixels);
    ASSERT_TRUE(no_pixels.dataset);
    EXPECT_EQ(no_pixels.dataset->string("PatientName"), "Doe^Jane");
    ASSERT_TRUE(no_pixels.error);
    EXPECT_NE(no_pixels.error->find("no pixel data"), std::string::npos) << *no_pixels.error;
}

TEST_F(RadmoorTest, HeaderSizesAreCheckedBeforeAllocating)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> elements;
        const char* message;
    };
    // The fixture stores 2 * 3 * 2 = 12 bytes. 6000 by 6000 uint16 pixels would need 72 million,
    // which the stored length disproves, while two billion frames of 12 bytes already exceed the
    // size cap. The two messages show which check fired.
    const std::vector<Case> cases = {
        {"rows beyond the stored data", {{"Rows", "6000"}, {"Columns", "6000"}}, "the header needs"},
        {"frames beyond the cap", {{"NumberOfFrames", "2000000000"}}, "larger than"},
        {"zero columns", {{"Columns", "0"}}, "is empty"},
        {"unsupported bits", {{"BitsAllocated", "12"}}, "BitsAllocated 12"},
        {"unsupported samples", {{"SamplesPerPixel", "2"}}, "SamplesPerPixel 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomFixture spec;
        spec.pixels = ramp(DType::UInt16, {2, 3});
        // These elements replace the values that would describe the array, so the header
        // contradicts the stored data.
        spec.elements = c.elements;
        write_dicom(file("sizes.dcm"), spec);
        const DicomPixels result = read_dicom_pixels(file("sizes.dcm"));
        EXPECT_FALSE(result.pixels);
        ASSERT_TRUE(result.error);
        EXPECT_NE(result.error->find(c.message), std::string::npos) << *result.error;
        // rfind() with position 0 can match only at the start, so this is a prefix test that does
        // not search the rest of the message.
        EXPECT_EQ(result.error->rfind("Cannot decode pixel data (Explicit VR Little Endian): ", 0), 0u)
            << *result.error;
    }
}

TEST_F(RadmoorTest, Jpeg2000FallbackShapes)
{
    struct Case {
        const char* name;
        std::vector<NdArray> frames;
        bool jp2;
        bool offset_table;
        // The fallback's shape rule: a single grey frame keeps its two axes, while a single colour
        // frame gains a leading frame axis of 1. Several frames are always stacked along a new
        // first axis.
        Shape shape;
    };
    const NdArray grey = ramp(DType::UInt16, {6, 4});
    const NdArray rgb = ramp(DType::UInt8, {6, 4, 3});
    const std::vector<Case> cases = {
        {"one grey frame", {grey}, false, false, {6, 4}},
        {"one colour frame", {rgb}, false, false, {1, 6, 4, 3}},
        {"three frames, empty table", {grey, ramp(DType::UInt16, {6, 4}, 50), grey}, false, false, {3, 6, 4}},
        {"three frames, filled table", {grey, grey, ramp(DType::UInt16, {6, 4}, 9)}, false, true, {3, 6, 4}},
        {"JP2 containers", {grey, grey}, true, false, {2, 6, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Bytes>> codestreams;
        for (const NdArray& f : c.frames)
            codestreams.push_back({encode_j2k(f, c.jp2)});
        DicomFixture spec;
        spec.pixels = c.frames.front();
        write_j2k_dicom(file("j2k.dcm"), spec, codestreams, c.offset_table);
        const DicomPixels result = read_dicom_pixels(file("j2k.dcm"));
        ASSERT_TRUE(result.pixels) << result.error.value_or("");
        EXPECT_EQ(result.pixels->shape(), c.shape);
        EXPECT_EQ(result.pixels->dtype(), c.frames.front().dtype());
        // Mirrors that rule: a lone grey frame is expected as it is, and everything else as a
        // stack, which turns one {6, 4, 3} frame into {1, 6, 4, 3}.
        const NdArray expected =
            c.frames.size() == 1 && c.frames.front().ndim() == 2 ? c.frames.front() : NdArray::stack(c.frames);
        EXPECT_EQ(*result.pixels, expected);
    }
}

TEST_F(RadmoorTest, FramesSplitOverFragments)
{
    const NdArray a = ramp(DType::UInt16, {6, 4}, 7);
    const NdArray b = ramp(DType::UInt16, {6, 4}, 70);
    // The two settings take different routes. With a table the offsets group the fragments;
    // without one a fragment that lacks a start marker is joined to the frame before it.
    for (const bool table : {false, true}) {
        SCOPED_TRACE(table ? "filled offset table" : "empty offset table");
        const Bytes first = encode_j2k(a);
        const Bytes second = encode_j2k(b);
        // The first frame's codestream in two fragments (an even cut, as fragments have even length).
        const std::size_t cut = (first.size() / 2) & ~std::size_t{1};
        // Clearing the lowest bit rounds the cut down to an even number, so a 302-byte codestream
        // is cut at 150 and not at 151. The second frame stays whole, so the splitter must find
        // three fragments but two frames.
        write_j2k_dicom(
            file("split.dcm"), DicomFixture{a, 1, 0, 0, "", {}},
            {{Bytes(first.begin(), first.begin() + cut), Bytes(first.begin() + cut, first.end())}, {second}}, table);
        const auto ds = read_dataset(file("split.dcm"));
        const auto frames = extract_j2k_frames(*ds);
        ASSERT_TRUE(frames);
        ASSERT_EQ(frames->size(), 2u);
        // Decoding both frames shows that the pieces were joined in order and that nothing of the
        // first frame leaked into the second.
        EXPECT_EQ(decode_j2k_frame((*frames)[0]), a);
        EXPECT_EQ(decode_j2k_frame((*frames)[1]), b);
    }
}

TEST_F(RadmoorTest, FallbackFailuresCombineBothMessages)
{
    const NdArray grey = ramp(DType::UInt16, {6, 4});
    Bytes broken = encode_j2k(grey);
    // Twenty bytes keep the start marker but end inside the main header, before the tile size at
    // byte 24. The fragment is recognised as a frame and then fails in the decoder.
    broken.resize(20);
    write_j2k_dicom(file("broken.dcm"), DicomFixture{grey, 1, 0, 0, "", {}}, {{broken}}, false);
    const DicomPixels result = read_dicom_pixels(file("broken.dcm"));
    EXPECT_FALSE(result.pixels);
    ASSERT_TRUE(result.dataset);
    ASSERT_TRUE(result.error);
    const std::string& error = *result.error;
    const auto fallback = error.find(" (JPEG 2000 fallback also failed: ");
    // The reader's own failure comes first and the fallback's follows in brackets, so both causes
    // stay visible in one message.
    ASSERT_NE(fallback, std::string::npos) << error;
    EXPECT_EQ(error.rfind("Cannot decode pixel data (JPEG 2000 Image Compression (Lossless Only)): ", 0), 0u) << error;
    EXPECT_EQ(error.back(), ')');

    // A series member whose first codestream is broken raises the decoder's own error.
    EXPECT_THROW(read_series_slice(file("broken.dcm"), 0), J2kError);

    // Frames of different shapes cannot be stacked.
    write_j2k_dicom(file("mixed.dcm"), DicomFixture{grey, 1, 0, 0, "", {}},
                    {{encode_j2k(grey)}, {encode_j2k(ramp(DType::UInt16, {4, 4}))}}, false);
    // A shape mismatch between decoded frames leaves the function as an exception; it is not
    // stored in the result's error like a decoding failure.
    EXPECT_THROW(read_dicom_pixels(file("mixed.dcm")), NdArrayError);
}

TEST_F(RadmoorTest, SeriesSliceErrorsNameTheSliceAndKeepTheCause)
{
    const auto text = write_bytes("broken.dcm", std::string(300, 'x'));
    try {
        // The index is zero-based but the message counts from one, so index 4 is reported as slice
        // 5.
        read_series_slice(text, 4);
        FAIL() << "no error";
    } catch (const ValueError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Cannot decode slice 5: ", 0), 0u) << message;
        // The original exception travels along as an exception pointer. Rethrowing it is the way
        // to see its type, and the outer text must be the prefix followed by exactly that cause's
        // message.
        ASSERT_TRUE(e.cause());
        try {
            std::rethrow_exception(e.cause());
        } catch (const DicomError& cause) {
            EXPECT_EQ(message, std::string("Cannot decode slice 5: ") + cause.what());
        }
    }

    DicomFixture undecodable;
    undecodable.pixels = ramp(DType::UInt16, {2, 2});
    // 40 rows of 2 uint16 pixels need 160 bytes but 8 are stored. The file parses and only the
    // pixels fail, which still has to end in ValueError.
    undecodable.elements = {{"Rows", "40"}};
    write_dicom(file("short.dcm"), undecodable);
    EXPECT_THROW(read_series_slice(file("short.dcm"), 0), ValueError);

    // JPEG 2000: the first frame only; a plain file: its whole array.
    EXPECT_EQ(read_series_slice(j2k_file("two.dcm", 2), 1), ramp(DType::UInt16, {6, 4}));
    DicomFixture frames;
    frames.pixels = ramp(DType::UInt8, {2, 3, 3});
    frames.frames = 2;
    write_dicom(file("frames.dcm"), frames);
    EXPECT_EQ(read_series_slice(file("frames.dcm"), 0).shape(), (Shape{2, 3, 3}));
}

// A dataset built in memory: elements as (tag, VR, value), with or without a transfer syntax in its meta header.
std::shared_ptr<Dataset> memory_dataset(std::vector<std::pair<DcmTagKey, std::string>> elements,
                                        const char* syntax = nullptr)
{
    // The file object is built here and then moved into the Dataset, which owns it from then on.
    // Without a syntax argument the meta header gets no transfer syntax, which is how the tests
    // obtain a dataset that has none.
    auto file = std::make_unique<DcmFileFormat>();
    for (const auto& [tag, value] : elements)
        file->getDataset()->putAndInsertString(tag, value.c_str());
    if (syntax)
        file->getMetaInfo()->putAndInsertString(DCM_TransferSyntaxUID, syntax);
    return std::make_shared<Dataset>(std::move(file));
}

TEST(RadmoorDatasetTest, IsJpeg2000OnlyForItsTwoSyntaxes)
{
    struct Case {
        const char* syntax;
        bool expected;
    };
    // The UID ending in .9 is a prefix of the accepted .90 and .91, and .92 is their neighbour, so
    // a prefix or range comparison would fail here.
    for (const Case& c : {Case{"1.2.840.10008.1.2.4.90", true}, Case{"1.2.840.10008.1.2.4.91", true},
                          Case{"1.2.840.10008.1.2.4.92", false}, Case{"1.2.840.10008.1.2.1", false},
                          Case{"1.2.840.10008.1.2.4.9", false}, Case{nullptr, false}}) {
        EXPECT_EQ(is_jpeg2000(*memory_dataset({}, c.syntax)), c.expected) << (c.syntax ? c.syntax : "no meta");
    }
}

TEST(RadmoorDatasetTest, RowsColsTable)
{
    EXPECT_EQ(rows_cols(*memory_dataset({})), (RowsCols{0, 0}));
    EXPECT_EQ(rows_cols(*memory_dataset({{DCM_Rows, "512"}})), (RowsCols{512, 0}));
    EXPECT_EQ(rows_cols(*memory_dataset({{DCM_Rows, "512"}, {DCM_Columns, "256"}})), (RowsCols{512, 256}));
    // An empty Rows counts as 0 and leaves Columns readable, unlike text that is not a number,
    // which clears both below.
    EXPECT_EQ(rows_cols(*memory_dataset({{DCM_Rows, ""}, {DCM_Columns, "3"}})), (RowsCols{0, 3}));

    // Rows written as text that is not a number: both members are 0.
    auto file = std::make_unique<DcmFileFormat>();
    // Forces a text representation onto a tag that normally holds a number. The dataset takes
    // ownership of the element when it is inserted, so it is not deleted here.
    auto* rows = new DcmLongString(DcmTag(DCM_Rows, EVR_LO));
    rows->putString("many");
    file->getDataset()->insert(rows);
    file->getDataset()->putAndInsertUint16(DCM_Columns, 300);
    // Columns holds a valid 300, yet it is reported as 0 as well: one unreadable member voids the
    // pair.
    EXPECT_EQ(rows_cols(Dataset(std::move(file))), (RowsCols{0, 0}));
}

TEST(RadmoorDatasetTest, ValuesByKeyword)
{
    // The doubled backslash is one backslash in the value, which DICOM uses to separate multiple
    // values. The position below therefore holds 1.5, -2 and 10.25.
    const auto ds = memory_dataset({{DCM_PatientName, "Doe^Jane"},
                                    {DCM_ImagePositionPatient, "1.5\\-2\\10.25"},
                                    {DCM_InstanceNumber, "7"},
                                    {DCM_PixelSpacing, "0.48828125\\0.5"},
                                    {DCM_SliceThickness, "abc"},
                                    {DCM_ImageType, "ORIGINAL\\PRIMARY"},
                                    {DCM_StudyDescription, ""},
                                    {DCM_Rows, "512"}});
    EXPECT_EQ(ds->real("ImagePositionPatient", 2), 10.25);
    // The second argument is a zero-based index, so 3 lies one past the last of the three values.
    EXPECT_THROW(ds->real("ImagePositionPatient", 3), DicomError);
    EXPECT_THROW(ds->real("SliceThickness"), DicomError);
    // For an absent element real() throws, while string() returns nullopt; an element that is
    // present but empty gives an empty string. Callers can thus tell absent from empty through
    // string() alone.
    EXPECT_THROW(ds->real("SeriesInstanceUID"), DicomError);
    EXPECT_EQ(ds->integer("InstanceNumber"), 7);
    EXPECT_EQ(ds->string("SeriesInstanceUID"), std::nullopt);
    EXPECT_EQ(ds->string("StudyDescription"), "");
    // An unknown keyword is an error and not a plain false, so a misspelt name cannot pass for an
    // absent element.
    EXPECT_THROW(ds->has("NoSuchKeyword"), DicomError);

    EXPECT_EQ(ds->value("PatientName"), (ElementValue{std::vector<std::string>{"Doe^Jane"}}));
    EXPECT_EQ(ds->value("ImageType"), (ElementValue{std::vector<std::string>{"ORIGINAL", "PRIMARY"}}));
    // The type of the result follows the element's representation: decimal strings become doubles,
    // integer strings and binary integers become 64-bit integers, other text becomes strings. A
    // single value still comes back as a list.
    EXPECT_EQ(ds->value("PixelSpacing"), (ElementValue{std::vector<double>{0.48828125, 0.5}}));
    EXPECT_EQ(ds->value("InstanceNumber"), (ElementValue{std::vector<std::int64_t>{7}}));
    EXPECT_EQ(ds->value("Rows"), (ElementValue{std::vector<std::int64_t>{512}}));
    // value() does not separate its three reasons for returning nothing: unreadable, empty and
    // absent look the same to the caller.
    EXPECT_EQ(ds->value("SliceThickness"), std::nullopt) << "unreadable";
    EXPECT_EQ(ds->value("StudyDescription"), std::nullopt) << "empty";
    EXPECT_EQ(ds->value("PatientID"), std::nullopt) << "absent";
    EXPECT_FALSE(ds->has_pixel_data());
    EXPECT_EQ(ds->transfer_syntax_uid(), std::nullopt);
}

TEST(RadmoorDatasetTest, TransferSyntaxNames)
{
    EXPECT_EQ(transfer_syntax_name("1.2.840.10008.1.2.1"), "Explicit VR Little Endian");
    EXPECT_EQ(transfer_syntax_name("1.2.840.10008.1.2.4.80"), "JPEG-LS Lossless Image Compression");
    EXPECT_EQ(transfer_syntax_name("1.2.840.10008.1.2.4.90"), "JPEG 2000 Image Compression (Lossless Only)");
    // A UID without a known name is returned unchanged, so an error message always has something
    // to show.
    EXPECT_EQ(transfer_syntax_name("1.2.3.4"), "1.2.3.4");
}

TEST(RadmoorJ2kTest, DecodeSwapsOnlyATransposedResult)
{
    const Bytes wide = encode_j2k(ramp(DType::UInt8, {256, 512}));
    const Bytes wide_rgb = encode_j2k(ramp(DType::UInt8, {256, 512, 3}));
    const Bytes tall = encode_j2k(ramp(DType::UInt8, {512, 256}));
    struct Case {
        const char* name;
        // A reference, so the encoded buffers above must outlive the table; a temporary passed
        // here would dangle.
        const Bytes& frame;
        std::optional<RowsCols> expected;
        Shape shape;
    };
    // The axes are swapped only when the decoded size is exactly the expected one reversed, as 256
    // x 512 is for an expected 512 x 256. A square or zero expectation proves no transposition, so
    // the decoded shape stands.
    const std::vector<Case> cases = {
        {"transposed grey", wide, RowsCols{512, 256}, {512, 256}},
        {"transposed colour", wide_rgb, RowsCols{512, 256}, {512, 256, 3}},
        {"already right", tall, RowsCols{512, 256}, {512, 256}},
        {"square expected", wide, RowsCols{512, 512}, {256, 512}},
        {"no size", wide, RowsCols{0, 0}, {256, 512}},
        {"no expectation", wide, std::nullopt, {256, 512}},
    };
    for (const Case& c : cases) {
        const NdArray a = decode_j2k_frame(c.frame, c.expected);
        EXPECT_EQ(a.shape(), c.shape) << c.name;
    }
    const NdArray swapped = decode_j2k_frame(wide, RowsCols{512, 256});
    // Compares an element across the diagonal: (3, 1) must come from (1, 3). A mere relabelling of
    // the shape would pass the shape checks above and fail here.
    EXPECT_EQ(swapped.at<std::uint8_t>(3, 1), ramp(DType::UInt8, {256, 512}).at<std::uint8_t>(1, 3));
}

TEST(RadmoorJ2kTest, DecodeFailuresAreJ2kErrors)
{
    Bytes truncated = encode_j2k(ramp(DType::UInt16, {16, 16}));
    truncated.resize(truncated.size() / 2);
    // Covers no data at all, data too short to hold a header, and a stream that starts correctly
    // but ends halfway.
    for (const Bytes& frame : {Bytes{}, Bytes{1, 2, 3}, truncated}) {
        try {
            decode_j2k_frame(frame);
            ADD_FAILURE() << "decoded " << frame.size() << " bytes";
        } catch (const J2kError& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
            // Decoder messages must fit on one line, since they are embedded in longer error
            // texts.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

TEST(RadmoorJ2kTest, DeclaredSizesAreCheckedBeforeDecoding)
{
    // The main header (SIZ) declares a huge image in one tile; the data behind it is tiny. The largest sides a
    // header can declare must be refused without their product overflowing.
    for (const std::uint32_t side : {20000u, 4294967295u}) {
        Bytes frame = encode_j2k(ramp(DType::UInt8, {16, 16}));
        // Codestream fields are big-endian, so the first byte written is the top one, shifted down
        // by 24.
        const auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                frame[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        };
        // Confirms that the size segment directly follows the two-byte start marker; the fixed
        // offsets below are right only in that case.
        ASSERT_EQ(frame[2], 0xFF);
        ASSERT_EQ(frame[3], 0x51);
        // Bytes 8 and 12 hold the image width and height, 24 and 28 those of a tile. Changing both
        // pairs keeps the image in a single tile, so no mismatch between them can be the cause of
        // the failure.
        for (const std::size_t at : {8u, 12u, 24u, 28u})
            put32(at, side);
        try {
            decode_j2k_frame(frame);
            ADD_FAILURE() << "decoded " << side;
        } catch (const J2kError& e) {
            // Finding the declared size in the text shows that the size check refused the frame,
            // and that 4294967295 was not read as a negative number.
            const std::string size = std::to_string(side) + " x " + std::to_string(side);
            EXPECT_NE(std::string(e.what()).find(size), std::string::npos) << e.what();
        }
    }
}

TEST(RadmoorJ2kTest, PaletteContainerDecodesToItsColours)
{
    // A JP2 container whose palette maps each 8-bit index of a one-component codestream to three colours:
    // the decoder hands back three components where the main header declared one.
    const NdArray indices = ramp(DType::UInt8, {5, 7});
    const Bytes codestream = encode_j2k(indices);
    // Appends the lowest bytes of a value, highest first: 256 in two bytes becomes 1, 0.
    const auto be = [](Bytes& out, std::uint32_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    // A box is a four-byte length, a four-character type and the body. The length includes its own
    // eight bytes of header, so a 7-byte body is stored as 15.
    const auto box = [&](const char* type, const Bytes& body) {
        Bytes out;
        be(out, static_cast<std::uint32_t>(8 + body.size()), 4);
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    Bytes ihdr;
    // In order: height 5, width 7, one component, then the bit depth stored minus one, so 7 means
    // 8 bits. The component count describes the codestream and not the three colours the palette
    // produces.
    be(ihdr, 5, 4), be(ihdr, 7, 4), be(ihdr, 1, 2), be(ihdr, 7, 1), be(ihdr, 7, 1), be(ihdr, 0, 2);
    const Bytes colr{1, 0, 0, 0, 0, 0, 16}; // enumerated sRGB
    Bytes pclr;
    // 256 entries with three columns, each again 8 bits deep and stored as 7.
    be(pclr, 256, 2), be(pclr, 3, 1), be(pclr, 7, 1), be(pclr, 7, 1), be(pclr, 7, 1);
    // Each column follows its own formula, so swapped or repeated columns show up: index 10 maps
    // to 245, 5 and 7.
    for (int i = 0; i < 256; ++i)
        pclr.insert(pclr.end(), {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2), 7});
    Bytes cmap;
    // Each output channel takes component 0, sends it through the palette (type 1) and picks its
    // own palette column.
    for (std::uint32_t column = 0; column < 3; ++column)
        be(cmap, 0, 2), be(cmap, 1, 1), be(cmap, column, 1);
    Bytes header = box("ihdr", ihdr);
    for (const Bytes& b : {box("colr", colr), box("pclr", pclr), box("cmap", cmap)})
        header.insert(header.end(), b.begin(), b.end());
    Bytes jp2{0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    // The header box has to precede the codestream box, because the decoder needs the palette when
    // it reaches the image data.
    for (const Bytes& b : {box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}), box("jp2h", header),
                           box("jp2c", codestream)})
        jp2.insert(jp2.end(), b.begin(), b.end());

    const NdArray colours = decode_j2k_frame(jp2);
    ASSERT_EQ(colours.shape(), (Shape{5, 7, 3}));
    ASSERT_EQ(colours.dtype(), DType::UInt8);
    // Recomputes the palette formulas from the original indices, so every pixel and channel is
    // compared with its source and not just the shape.
    for (std::int64_t r = 0; r < 5; ++r) {
        for (std::int64_t c = 0; c < 7; ++c) {
            const int index = indices.at<std::uint8_t>(r, c);
            EXPECT_EQ(colours.at<std::uint8_t>(r, c, 0), 255 - index);
            EXPECT_EQ(colours.at<std::uint8_t>(r, c, 1), index / 2);
            EXPECT_EQ(colours.at<std::uint8_t>(r, c, 2), 7);
        }
    }
}

TEST(RadmoorJ2kTest, SplitterGroupsFragments)
{
    const Bytes soc{0xFF, 0x4F, 0xFF, 0x51, 1};
    const Bytes jp2{0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    const Bytes tail{9, 9};
    const auto concat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Offsets count each fragment's 8-byte item header: soc is 5 bytes, tail 2.
    const Bytes table_le{0, 0, 0, 0, 23, 0, 0, 0};
    // The second frame starts at (8 + 5) + (8 + 2) = 23. Both tables hold 0 and 23 and differ only
    // in byte order, which the splitter learns from its second argument.
    const Bytes table_be{0, 0, 0, 0, 0, 0, 0, 23};
    struct Case {
        const char* name;
        // The first item is the offset table, empty when there is none, and the fragments follow
        // it.
        std::vector<Bytes> items;
        bool little_endian;
        FrameList frames;
    };
    // Without a table, a start marker opens a new frame and other fragments extend the last one; a
    // first fragment without a marker still opens a frame. With a table the markers are ignored,
    // so tail and soc after offset 23 form one frame even though soc carries a marker.
    const std::vector<Case> cases = {
        {"one fragment per frame", {{}, soc, soc}, true, {soc, soc}},
        {"continuation fragments", {{}, soc, tail, jp2, tail}, true, {concat(soc, tail), concat(jp2, tail)}},
        {"first fragment without marker", {{}, tail, soc}, true, {tail, soc}},
        {"table groups fragments", {table_le, soc, tail, tail, soc}, true, {concat(soc, tail), concat(tail, soc)}},
        {"big-endian table", {table_be, soc, tail, tail}, false, {concat(soc, tail), tail}},
        {"no fragments", {{}}, true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::split_fragments(c.items, c.little_endian), c.frames) << c.name;

    // In order: no items, not even a table; a table length that is no multiple of four; a first
    // offset of 4, where no fragment starts; a second offset of 9, where the next fragment starts
    // at 13; and an offset of 23 when the data ends at 13.
    for (const std::vector<Bytes>& bad : std::vector<std::vector<Bytes>>{{},
                                                                         {Bytes{0, 0, 0}, soc},
                                                                         {Bytes{4, 0, 0, 0}, soc},
                                                                         {Bytes{0, 0, 0, 0, 9, 0, 0, 0}, soc, tail},
                                                                         {table_le, soc}}) {
        EXPECT_THROW(detail::split_fragments(bad, true), DicomError);
    }
}

TEST_F(RadmoorTest, ExtractFramesLogsOnlySplitterFailures)
{
    // The capture has to exist before the first read, or the line counted below would be missed.
    korvat::test::LogCapture log;
    DicomFixture native;
    native.pixels = ramp(DType::UInt16, {2, 2});
    write_dicom(file("native.dcm"), native);
    EXPECT_EQ(extract_j2k_frames(*read_dataset(file("native.dcm"))), std::nullopt);
    const QStringList lines = log.messages(QtDebugMsg, QStringLiteral("korvat.utils.radmoor"));
    // Native pixel data has no fragments to split, so the call returns nothing and leaves one
    // debug line.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("Failed to extract JPEG 2000 frames: ")))
        << lines.front().toStdString();

    DicomFixture header_only;
    header_only.elements = {{"Rows", "4"}};
    write_dicom(file("header.dcm"), header_only);
    EXPECT_EQ(extract_j2k_frames(*read_dataset(file("header.dcm"))), std::nullopt);
    // Still one line in total: a dataset without pixel data is an ordinary case and is passed over
    // silently.
    EXPECT_EQ(log.messages(QtDebugMsg, QStringLiteral("korvat.utils.radmoor")).size(), 1);
}

TEST_F(RadmoorTest, WithoutAJpeg2000DecoderTheReaderErrorStands)
{
    const auto path = j2k_file("j2k.dcm", 2);
    // The switch affects the whole process. It goes back on before the first assertion, because a
    // failing ASSERT returns at once and would leave the decoder off for later tests.
    detail::set_j2k_decoder_available(false);
    const auto frames = extract_j2k_frames(*read_dataset(path));
    const DicomPixels result = read_dicom_pixels(path);
    detail::set_j2k_decoder_available(true);
    EXPECT_EQ(frames, std::nullopt);
    EXPECT_FALSE(result.pixels);
    ASSERT_TRUE(result.error);
    // With no decoder to try, the reader's message must stand alone and not mention a fallback
    // that never ran.
    EXPECT_EQ(result.error->find("fallback"), std::string::npos) << *result.error;
    // Reads the same file again with the decoder on, which shows that the missing decoder caused
    // the failure and that the switch was restored.
    EXPECT_TRUE(read_dicom_pixels(path).pixels);
}

TEST_F(RadmoorTest, HeaderReadStopsBeforePixelData)
{
    DicomFixture spec;
    spec.pixels = ramp(DType::UInt16, {4, 4});
    spec.elements = {{"SeriesInstanceUID", "1.2.3"}};
    write_dicom(file("h.dcm"), spec);
    const auto header = read_header(file("h.dcm"));
    // The file does hold pixels, but a header read stops short of them. A false answer here does
    // not mean that there is no image; that question needs read_dataset(), as the last line shows.
    EXPECT_FALSE(header->has_pixel_data());
    EXPECT_EQ(header->string("SeriesInstanceUID"), "1.2.3");
    EXPECT_EQ(header->transfer_syntax_uid(), "1.2.840.10008.1.2.1");
    EXPECT_TRUE(read_dataset(file("h.dcm"))->has_pixel_data());
}

} // namespace
