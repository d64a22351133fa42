// Pixel layouts the DICOM reader does not hand out (floating point, 1-bit, 64-bit), files without meta
// information behind the "DICM" marker, the bounds compressed data must keep, and the reasons given for what is
// still not decoded.
#include <support/dicom_writer.h>

#include <korvat/utils/radmoor/internal.h>
#include <korvat/utils/radmoor/radmoor.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <fstream>

using namespace korvat::utils::radmoor;

namespace {

using korvat::test::DicomFixture;
using korvat::test::ramp;
using korvat::test::write_dicom;

/// A file of `frames` frames of rows x columns, with BitsAllocated `bits`, whose pixel element `put` inserts.
void write_layout(const std::filesystem::path& path, E_TransferSyntax xfer, int frames, int rows, int columns, int bits,
                  bool is_signed, const std::function<void(DcmDataset&)>& put)
{
    // The dataset is filled tag by tag, which allows pixel elements and widths such as Float Pixel
    // Data or 1-bit samples. The header goes in first, then `put` adds the pixel element, and the
    // save encodes everything in `xfer`.
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    char uid[100];
    ds.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
    ds.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns));
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(bits));
    // Samples fill their whole allocation: 32 bits allocated means 32 stored and the high bit at
    // 31.
    ds.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(bits));
    ds.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(bits - 1));
    ds.putAndInsertUint16(DCM_PixelRepresentation, is_signed ? 1 : 0);
    // A single frame leaves the element out, and the array read back then has no frame axis: {2,
    // 3} rather than {1, 2, 3}.
    if (frames > 1)
        ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    put(ds);
    // The save also writes the meta information, which declares `xfer` to the reader, and it
    // deflates the dataset when that syntax asks for it.
    ASSERT_TRUE(
        file.saveFile(path.c_str(), xfer, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0, EWM_fileformat).good());
}

/// The bytes of `values`, each stored in the file's byte order.
template <class T>
std::vector<Uint8> stored(const std::vector<T>& values, bool big_endian)
{
    // The copy is in the host's order, taken here to be little endian, so only a big endian file
    // needs the swap below.
    std::vector<Uint8> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    if (big_endian) {
        // Reverses within each value and leaves the order of the values alone: the int64 5 goes
        // from 05 00 .. 00 to 00 .. 00 05.
        for (std::size_t i = 0; i < out.size(); i += sizeof(T))
            std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i),
                         out.begin() + static_cast<std::ptrdiff_t>(i + sizeof(T)));
    }
    return out;
}

// Gives each test a temporary folder of its own, removed along with the fixture, so cases can
// write the same file name again and again.
class NativeDecodingTest : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name) const
    {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    QTemporaryDir dir;
};

TEST_F(NativeDecodingTest, LayoutsReadBesideTheReader)
{
    const std::vector<float> floats{0.5f, -1.25f, 3e8f, 0.0f, 7.0f, -0.0625f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    const std::vector<double> doubles{1e-300, -2.5, 3.141592653589793, 1e300, 0.0, -7.0};
    // Negative values and magnitudes beyond 32 bits, so a truncated or unsigned read would show.
    const std::vector<std::int64_t> int64s{-1, std::int64_t{1} << 40, -(std::int64_t{1} << 62), 5, 0, 42};
    // The largest value and 2^63 do not fit a signed 64-bit integer, so they tell uint64 from
    // int64.
    const std::vector<std::uint64_t> uint64s{~std::uint64_t{0}, 1, 2, 3, std::uint64_t{1} << 63, 9};
    // Two frames of 3 x 5 one-bit pixels: 30 bits in 4 bytes, the second frame starting mid-byte.
    const std::vector<Uint8> bits{0b10110001, 0b01000011, 0b11110000, 0b00101010};
    std::vector<std::uint8_t> unpacked;
    // Pixels are packed from the lowest bit up: the first byte, 10110001, gives 1 0 0 0 1 1 0 1.
    // The second frame starts at pixel 15, which is bit 7 of byte 1, and the last two of the 32
    // bits are padding.
    for (int i = 0; i < 30; ++i)
        unpacked.push_back(static_cast<std::uint8_t>(bits[static_cast<std::size_t>(i / 8)] >> (i % 8) & 1));

    struct Case {
        const char* name;
        E_TransferSyntax xfer;
        int frames, rows, columns, bits;
        bool is_signed;
        // The flag matters to the 64-bit integers, which go in as plain bytes and must already be
        // in the file's order. Floats go in as typed arrays, which DCMTK orders itself when it
        // writes.
        std::function<void(DcmDataset&, bool big_endian)> put;
        NdArray expected;
    };
    const std::vector<Case> cases = {
        {"float32, two frames", EXS_LittleEndianExplicit, 2, 2, 3, 32, false,
         [&](DcmDataset& ds, bool) {
             ds.putAndInsertFloat32Array(DCM_FloatPixelData, floats.data(), static_cast<unsigned long>(floats.size()));
         },
         NdArray::from_values<float>({2, 2, 3}, floats)},
        {"float32, big endian", EXS_BigEndianExplicit, 2, 2, 3, 32, false,
         [&](DcmDataset& ds, bool) {
             ds.putAndInsertFloat32Array(DCM_FloatPixelData, floats.data(), static_cast<unsigned long>(floats.size()));
         },
         NdArray::from_values<float>({2, 2, 3}, floats)},
        {"float32, deflated", EXS_DeflatedLittleEndianExplicit, 2, 2, 3, 32, false,
         [&](DcmDataset& ds, bool) {
             ds.putAndInsertFloat32Array(DCM_FloatPixelData, floats.data(), static_cast<unsigned long>(floats.size()));
         },
         NdArray::from_values<float>({2, 2, 3}, floats)},
        {"float64", EXS_LittleEndianExplicit, 1, 2, 3, 64, false,
         [&](DcmDataset& ds, bool) {
             ds.putAndInsertFloat64Array(DCM_DoubleFloatPixelData, doubles.data(),
                                         static_cast<unsigned long>(doubles.size()));
         },
         NdArray::from_values<double>({2, 3}, doubles)},
        {"float64, big endian", EXS_BigEndianExplicit, 1, 2, 3, 64, false,
         [&](DcmDataset& ds, bool) {
             ds.putAndInsertFloat64Array(DCM_DoubleFloatPixelData, doubles.data(),
                                         static_cast<unsigned long>(doubles.size()));
         },
         NdArray::from_values<double>({2, 3}, doubles)},
        {"1-bit, frames across byte boundaries", EXS_LittleEndianExplicit, 2, 3, 5, 1, false,
         [&](DcmDataset& ds, bool) {
             ds.putAndInsertUint8Array(DCM_PixelData, bits.data(), static_cast<unsigned long>(bits.size()));
         },
         NdArray::from_values<std::uint8_t>({2, 3, 5}, unpacked)},
        {"1-bit, deflated", EXS_DeflatedLittleEndianExplicit, 2, 3, 5, 1, false,
         [&](DcmDataset& ds, bool) {
             ds.putAndInsertUint8Array(DCM_PixelData, bits.data(), static_cast<unsigned long>(bits.size()));
         },
         NdArray::from_values<std::uint8_t>({2, 3, 5}, unpacked)},
        {"int64", EXS_LittleEndianExplicit, 1, 2, 3, 64, true,
         [&](DcmDataset& ds, bool big) {
             const std::vector<Uint8> b = stored(int64s, big);
             ds.putAndInsertUint8Array(DCM_PixelData, b.data(), static_cast<unsigned long>(b.size()));
         },
         NdArray::from_values<std::int64_t>({2, 3}, int64s)},
        {"int64, big endian", EXS_BigEndianExplicit, 1, 2, 3, 64, true,
         [&](DcmDataset& ds, bool big) {
             const std::vector<Uint8> b = stored(int64s, big);
             ds.putAndInsertUint8Array(DCM_PixelData, b.data(), static_cast<unsigned long>(b.size()));
         },
         NdArray::from_values<std::int64_t>({2, 3}, int64s)},
        {"uint64, deflated", EXS_DeflatedLittleEndianExplicit, 1, 2, 3, 64, false,
         [&](DcmDataset& ds, bool big) {
             const std::vector<Uint8> b = stored(uint64s, big);
             ds.putAndInsertUint8Array(DCM_PixelData, b.data(), static_cast<unsigned long>(b.size()));
         },
         NdArray::from_values<std::uint64_t>({2, 3}, uint64s)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The deflated syntax is little endian inside, so its integers are not swapped.
        const bool big = c.xfer == EXS_BigEndianExplicit;
        write_layout(file("layout.dcm"), c.xfer, c.frames, c.rows, c.columns, c.bits, c.is_signed,
                     [&](DcmDataset& ds) { c.put(ds, big); });
        const DicomPixels result = read_dicom_pixels(file("layout.dcm"));
        ASSERT_TRUE(result.pixels) << result.error.value_or("");
        // Checked apart from the values, so a layout that comes back in another sample type is
        // reported as that.
        EXPECT_EQ(result.pixels->dtype(), c.expected.dtype());
        EXPECT_EQ(*result.pixels, c.expected);
    }
}

TEST_F(NativeDecodingTest, StillUndecodedLayoutsNameTheirReason)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> write;
        const char* reason;
    };
    const NdArray grey = ramp(DType::UInt8, {2, 2});
    const std::vector<Case> cases = {
        {"JPEG 2000 Part 2",
         [&](const auto& path) {
             // The codestream is an ordinary one from encode_j2k. What rules the file out is the
             // transfer syntax it is labelled with.
             korvat::test::write_j2k_dicom(path, DicomFixture{grey, 1, 0, 0, "", {}},
                                           {{korvat::test::encode_j2k(grey)}}, false, "1.2.840.10008.1.2.4.92");
         },
         "No decoder for this transfer syntax"},
        {"Float Pixel Data of another width",
         [&](const auto& path) {
             // The element holds 32-bit floats while the header says 16 bits are allocated. The
             // two disagree, and the message has to name both numbers.
             write_layout(path, EXS_LittleEndianExplicit, 1, 1, 2, 16, false, [](DcmDataset& ds) {
                 const float v[2] = {1, 2};
                 ds.putAndInsertFloat32Array(DCM_FloatPixelData, v, 2);
             });
         },
         "Float Pixel Data needs BitsAllocated 32, the header has 16"},
        {"12 bits allocated",
         [&](const auto& path) {
             DicomFixture spec;
             spec.pixels = ramp(DType::UInt16, {2, 2});
             // Twelve bits is a plausible depth to store but here it is given as the allocation,
             // over samples that take 16 bits each.
             spec.elements = {{"BitsAllocated", "12"}};
             write_dicom(path, spec);
         },
         "BitsAllocated 12 is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(file("undecoded.dcm"));
        const DicomPixels result = read_dicom_pixels(file("undecoded.dcm"));
        // The refusal arrives as a reason in the result, with no pixels beside it and no exception
        // thrown.
        EXPECT_FALSE(result.pixels);
        ASSERT_TRUE(result.error);
        EXPECT_NE(result.error->find(c.reason), std::string::npos) << *result.error;
    }
}

TEST_F(NativeDecodingTest, AMarkerWithoutMetaInformationReadsInTheDatasetsOwnEncoding)
{
    // With no meta information nothing declares the encoding, so the reader has to tell these
    // three apart from the dataset's own bytes.
    for (const E_TransferSyntax xfer : {EXS_LittleEndianExplicit, EXS_LittleEndianImplicit, EXS_BigEndianExplicit}) {
        SCOPED_TRACE(DcmXfer(xfer).getXferName());
        DicomFixture spec;
        spec.pixels = ramp(DType::UInt16, {3, 4}, 100);
        spec.elements = {{"PatientName", "Doe^Jane"}};
        write_dicom(file("bare.dcm"), spec, xfer, /*meta=*/false);
        std::string bytes;
        {
            std::ifstream in(file("bare.dcm"), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        // The marker follows a preamble of 128 bytes, so the dataset starts at byte 132. The
        // unnamed stream closes at the end of this statement, which puts the whole file on disk
        // before it is read.
        std::ofstream(file("marked.dcm"), std::ios::binary) << std::string(128, '\0') + "DICM" + bytes;
        EXPECT_THROW(read_header(file("bare.dcm")), DicomError) << "without the marker the file stays refused";
        const auto header = read_header(file("marked.dcm"));
        EXPECT_EQ(header->string("PatientName"), "Doe^Jane");
        // The encoding was detected, not declared, and the header does not present it as a
        // transfer syntax of the file.
        EXPECT_EQ(header->transfer_syntax_uid(), std::nullopt);
        const DicomPixels result = read_dicom_pixels(file("marked.dcm"));
        ASSERT_TRUE(result.pixels) << result.error.value_or("");
        EXPECT_EQ(*result.pixels, *spec.pixels);
    }
}

TEST_F(NativeDecodingTest, NativeDataIsBoundedByTheFileAlone)
{
    // The cap is what the machine can hold, not a fixed size.
    EXPECT_GE(max_pixel_bytes(), std::int64_t{1} << 30);

    // A header whose pixel element claims more bytes than the file holds.
    DicomFixture spec;
    // Sixteen samples of two bytes make 32 bytes of real pixel data.
    spec.pixels = ramp(DType::UInt16, {4, 4});
    write_dicom(file("short.dcm"), spec);
    std::string bytes;
    {
        // The inner scope closes the input before the same file is written again below.
        std::ifstream in(file("short.dcm"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Tag (7FE0,0010) in little endian, then the VR and two reserved bytes. The length 8 is passed
    // because the literal contains zero bytes, which would otherwise end the string early.
    const std::string::size_type pixel_tag = bytes.rfind(std::string("\xE0\x7F\x10\x00OW\0\0", 8));
    ASSERT_NE(pixel_tag, std::string::npos);
    const std::string rows_tag("\x28\x00\x10\x00US\x02\x00", 8);
    // Rows is (0028,0010) with VR US and a two-byte length, so its value begins 8 bytes after the
    // match.
    const std::string::size_type rows = bytes.find(rows_tag);
    ASSERT_NE(rows, std::string::npos);
    // 4096 rows of 4 columns at 2 bytes are 32768 bytes, the same as the length written next. The
    // header agrees with itself, and only the size of the file contradicts it. Both replacements
    // keep the length of the data, so `pixel_tag` still points at the pixel element.
    bytes.replace(rows + 8, 2, std::string("\x00\x10", 2)); // 4096 rows
    bytes.replace(pixel_tag + 8, 4, std::string("\x00\x80\x00\x00", 4)); // 32768 bytes
    std::ofstream(file("short.dcm"), std::ios::binary) << bytes;
    const DicomPixels result = read_dicom_pixels(file("short.dcm"));
    EXPECT_FALSE(result.pixels);
    EXPECT_TRUE(result.error) << "refused, without allocating what the header claims";
}

TEST(PlausibleExpansionTest, Table)
{
    struct Case {
        // A decoded size passes when it is at most `floor` or at most `stored` times `ratio`, with
        // both limits included: 11 stored bytes at ratio 10 allow exactly 110.
        std::int64_t stored, decoded, floor, ratio;
        bool expected;
    };
    for (const Case& c : {
             Case{1, 100, 100, 10, true}, // up to the floor, anything
             Case{10, 101, 100, 10, false}, // beyond it, at most ratio times the stored bytes
             Case{11, 110, 100, 10, true}, //
             Case{1 << 20, std::int64_t{1} << 40, 1 << 24, 4096, false}, // a small codestream declaring a huge image
             Case{30 << 20, 72'000'000, 1 << 24, 4096, true}, // a 6000 x 4000 RGB codestream
         }) {
        // In the larger rows, 1 MiB at ratio 4096 allows 4 GiB, far below the 1 TiB declared,
        // while 72,000,000 bytes from 30 MiB is a ratio of only about 2.3.
        EXPECT_EQ(detail::plausible_expansion(c.stored, c.decoded, c.floor, c.ratio), c.expected)
            << c.stored << " -> " << c.decoded;
    }
}

TEST(RadmoorJ2kTest, ACodestreamCannotDeclareMoreThanItsBytesHold)
{
    // A 16 x 16 codestream whose main header (SIZ) declares 8192 x 8192 in one tile: refused before decoding.
    Bytes frame = korvat::test::encode_j2k(ramp(DType::UInt8, {16, 16}));
    // Overwrites four bytes in big endian order, as JPEG 2000 headers store numbers: 8192 becomes
    // 00 00 20 00.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            frame[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    // Kept so that the second half starts from the true 16 x 16 header and changes nothing but the
    // tiles.
    const Bytes original = frame;
    // Counted from the start of the codestream, the image width and height lie at 8 and 12, the
    // tile width and height at 24 and 28. Raising all four together keeps it a single tile.
    for (const std::size_t at : {8u, 12u, 24u, 28u})
        put32(at, 8192);
    try {
        decode_j2k_frame(frame);
        ADD_FAILURE() << "decoded";
    } catch (const J2kError& e) {
        // Matching the text shows that the size check refused the frame, and not some later
        // decoding error.
        EXPECT_NE(std::string(e.what()).find("8192 x 8192 (1 component) cannot come from"), std::string::npos)
            << e.what();
    }

    // Tiles of 1 x 1: the decoder would set up 256 tiles, each needing a tile-part the codestream cannot hold.
    frame = original;
    // The image stays 16 x 16, so its size is plausible and the tile count alone, 16 times 16,
    // must cause the refusal.
    for (const std::size_t at : {24u, 28u})
        put32(at, 1);
    try {
        decode_j2k_frame(frame);
        ADD_FAILURE() << "decoded";
    } catch (const J2kError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot hold the 256 tiles its header declares"), std::string::npos)
            << e.what();
    }
}

} // namespace
