// The walk over a file's elements before DCMTK parses it: nesting it must not be given, deflated headers that
// balloon, and the valid files that pass through unchanged. The hostile files are written byte by byte.
#include <support/dicom_bytes.h>
#include <support/dicom_writer.h>
#include <support/log_capture.h>

#include <korvat/utils/radmoor/dcmtk_support.h>
#include <korvat/utils/radmoor/element_scan.h>
#include <korvat/utils/radmoor/radmoor.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstdio>
#include <fstream>

#include <pthread.h>
#include <unistd.h>

using namespace korvat::utils::radmoor;

namespace {

using korvat::test::Encoder;
using korvat::test::header;
using korvat::test::meta;
using korvat::test::nested;
using korvat::test::pixels;
using korvat::test::preamble;

std::string deflate_raw(const std::string& data)
{
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

using korvat::test::DEFLATED;
using korvat::test::EXPLICIT_BE;
using korvat::test::EXPLICIT_LE;
using korvat::test::IMPLICIT_LE;

struct NestingShape {
    const char* name;
    /// The whole file, given the sequences to put between the header and the pixel data.
    std::function<std::string(int levels)> file;
};

// `levels` private sequences of defined length in implicit VR, each in an item that names their private creator
// first: only DCMTK's private dictionary makes them sequences.
std::string private_sequences(const Encoder& e, int levels)
{
    const std::string creator = e.element(0x0009, 0x0010, "LO", "DCMTK_ANONYMIZER");
    std::string inner = e.element(0x0008, 0x0104, "LO", "innermost");
    for (int i = 0; i < levels; ++i) {
        const std::string item = e.item(static_cast<std::uint32_t>(inner.size())) + inner;
        inner = creator + e.tag(0x0009, 0x1000) + e.u32(static_cast<std::uint32_t>(item.size())) + item;
    }
    return inner;
}

std::vector<NestingShape> shapes()
{
    const Encoder le, be{false, true}, implicit{true, false}, implicit_be{false, false};
    const auto file = [](const char* syntax, const Encoder& e, auto sequences) {
        return [=](int levels) { return preamble() + meta(syntax) + header(e) + sequences(levels) + pixels(e); };
    };
    return {
        {"explicit little endian, undefined lengths", file(EXPLICIT_LE, le, [=](int n) { return nested(le, n); })},
        {"explicit little endian, defined lengths", file(EXPLICIT_LE, le, [=](int n) { return nested(le, n, true); })},
        {"implicit little endian, undefined lengths",
         file(IMPLICIT_LE, implicit, [=](int n) { return nested(implicit, n); })},
        {"implicit little endian, defined lengths",
         file(IMPLICIT_LE, implicit, [=](int n) { return nested(implicit, n, true); })},
        {"explicit big endian", file(EXPLICIT_BE, be, [=](int n) { return nested(be, n); })},
        {"unknown VR holding implicit items", file(EXPLICIT_LE, le, [=](int n) { return nested(le, n, false, "UN"); })},
        {"deflated",
         [=](int n) { return preamble() + meta(DEFLATED) + deflate_raw(header(le) + nested(le, n) + pixels(le)); }},
        {"marker without meta information",
         [=](int n) { return preamble() + header(le) + nested(le, n) + pixels(le); }},
        {"nested in the meta information",
         [=](int n) {
             return preamble() + meta(EXPLICIT_LE, nested(le, n).replace(0, 4, le.tag(0x0002, 0x0100))) + header(le) +
                 pixels(le);
         }},
        // DCMTK reads the meta information in the encoding its first bytes show, whatever the standard says.
        {"meta information in explicit big endian",
         [=](int n) { return preamble() + meta(EXPLICIT_LE, {}, be) + header(le) + nested(le, n) + pixels(le); }},
        // It reads on as long as the group length says, whatever the groups: these sequences are meta elements
        // to it, in the meta information's encoding, not the dataset's.
        {"meta group length reaching over dataset elements",
         [=](int n) { return preamble() + meta(IMPLICIT_LE, nested(le, n)) + header(implicit) + pixels(implicit); }},
        // Without a declared transfer syntax it detects implicit big endian too.
        // (Its pixel data is then words, whose bytes it swaps.)
        {"implicit big endian without meta information",
         [=](int n) {
             return preamble() + header(implicit_be) + nested(implicit_be, n) +
                 implicit_be.element(0x7FE0, 0x0010, "OW", std::string("\2\1\4\3", 4));
         }},
        // Only a creator read in tag order counts to DCMTK: these come before the header.
        {"private sequences named by the private dictionary",
         [=](int n) {
             return preamble() + meta(IMPLICIT_LE) + private_sequences(implicit, n) + header(implicit) +
                 pixels(implicit);
         }},
    };
}

class ElementScanTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) const
    {
        const std::filesystem::path path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(ElementScanTest, DeepNestingIsRefusedBeforeTheReaderParses)
{
    // Six thousand levels overflow DCMTK's recursive reader (a segmentation fault, not an error).
    for (const NestingShape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        const auto path = write("deep.dcm", shape.file(6000));
        for (const auto& read : {read_header, read_dataset}) {
            try {
                read(path);
                ADD_FAILURE() << "read";
            } catch (const DicomError& e) {
                EXPECT_NE(std::string(e.what()).find("deeper than 128 levels"), std::string::npos) << e.what();
                EXPECT_EQ(std::string(e.what()).rfind(path.string() + ": ", 0), 0u) << e.what();
            }
        }
        const DicomPixels result = read_dicom_pixels(path);
        EXPECT_FALSE(result.dataset);
        EXPECT_TRUE(result.error);
    }
}

TEST_F(ElementScanTest, NestingWithinTheBoundReadsAsBefore)
{
    for (const NestingShape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        const auto path = write("nested.dcm", shape.file(detail::MAX_SEQUENCE_DEPTH));
        EXPECT_EQ(detail::scan_elements(path, detail::ScanExtent::Whole).depth, detail::MAX_SEQUENCE_DEPTH);
        EXPECT_EQ(read_header(path)->string("SeriesInstanceUID"), "1.2.3");
        const DicomPixels result = read_dicom_pixels(path);
        ASSERT_TRUE(result.pixels) << result.error.value_or("");
        EXPECT_EQ(*result.pixels, NdArray::from_values<std::uint8_t>({2, 2}, {1, 2, 3, 4}));
    }
}

TEST_F(ElementScanTest, TheWalkSeesTheNestingTheReaderBuilds)
{
    // The walk follows DCMTK's parse element by element: for every shape, and for each file the fuzzer found
    // them disagreeing on, the depth it saw is the depth of what DCMTK built, read as far as the walk.
    const Encoder le;
    std::vector<std::pair<std::string, std::string>> files;
    for (const NestingShape& shape : shapes())
        files.emplace_back(shape.name, shape.file(3));
    files.emplace_back("an empty private creator",
                       preamble() + meta(EXPLICIT_LE) + le.element(0x0009, 0x0010, "LO", "") + header(le) +
                           nested(le, 3) + pixels(le));
    // An element running past the end of its item stops DCMTK, except in a directory record.
    const std::string overrun = le.element(0x0008, 0x0104, "LO", "twelve bytes");
    files.emplace_back("an element running past the end of a directory record",
                       preamble() + meta(EXPLICIT_LE) + le.tag(0x0004, 0x1220) + "SQ" + le.u16(0) + le.u32(0xFFFFFFFF) +
                           le.item(8) + overrun + le.item() + nested(le, 3) + le.item_end() + le.sequence_end() +
                           header(le) + pixels(le));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const auto path = write("agree.dcm", bytes);
        for (const detail::ScanExtent extent : {detail::ScanExtent::Header, detail::ScanExtent::Whole}) {
            const detail::ElementScan scan = detail::scan_elements(path, extent);
            const detail::Parsed parsed = detail::parse_file(path, scan, extent);
            EXPECT_TRUE(scan.followed);
            EXPECT_EQ(scan.depth, detail::nesting_of(*parsed.file));
            EXPECT_TRUE(parsed.status.good()) << parsed.status.text();
        }
    }
}

// Runs `work` on a thread whose stack holds `size` bytes.
template <class Work>
void on_stack(std::size_t size, Work work)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    pthread_t thread;
    const auto run = [](void* arg) -> void* {
        (*static_cast<Work*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(ElementScanTest, AStackTooSmallForTheNestingEndsTheReadNotTheProcess)
{
    // DCMTK's reader takes about a kilobyte of stack per level. Where a thread's stack cannot hold a nesting the
    // walk allows, DCMTK is stopped where the stack runs low (as it would be wherever the walk misjudged a
    // file), and the file is refused; shallow files read as before on the same thread.
    const std::size_t stack = std::size_t{192} << 10;
    const auto deep = write("deep.dcm", shapes().front().file(detail::MAX_SEQUENCE_DEPTH));
    const auto shallow = write("shallow.dcm", shapes().front().file(2));
    std::string refusal;
    std::optional<std::string> series;
    on_stack(stack, [&] {
        try {
            read_dataset(deep);
        } catch (const DicomError& e) {
            refusal = e.what();
        }
        series = read_dataset(shallow)->string("SeriesInstanceUID");
    });
    EXPECT_NE(refusal.find(": Sequences nest deeper than the reader can follow"), std::string::npos) << refusal;
    EXPECT_EQ(series, "1.2.3");
}

TEST_F(ElementScanTest, ItemTagsBoundWhatTheWalkCannotFollow)
{
    // A private creator too long for the walk to read: it cannot tell what DCMTK makes of the elements it names,
    // so from there on the item tags left in the file bound the depth the reader could still reach.
    const Encoder le;
    const std::string odd =
        le.element(0x0009, 0x0010, "LO", std::string(5000, 'A')) + le.element(0x0009, 0x1000, "LO", "named");
    const auto deep = write("deep.dcm", preamble() + meta(EXPLICIT_LE) + odd + header(le) + nested(le, 6000));
    try {
        read_header(deep);
        ADD_FAILURE() << "read";
    } catch (const DicomError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot be followed"), std::string::npos) << e.what();
    }
    const auto shallow = write("shallow.dcm", preamble() + meta(EXPLICIT_LE) + odd + header(le) + nested(le, 3));
    EXPECT_NO_THROW(detail::scan_elements(shallow, detail::ScanExtent::Whole)) << "the reader judges the rest";

    // Past a meta group it cannot follow (here one with a transfer syntax in a sequence, which DCMTK may take
    // for the dataset's), the walk knows neither where nor how the dataset is encoded: the file is refused.
    const std::string inner_syntax = le.tag(0x0002, 0x0100) + "SQ" + le.u16(0) + le.u32(0xFFFFFFFF) + le.item() +
        le.element(0x0002, 0x0010, "UI", EXPLICIT_LE) + le.item_end() + le.sequence_end();
    const auto lost = write("lost.dcm", preamble() + meta(EXPLICIT_LE, inner_syntax) + header(le) + pixels(le));
    try {
        read_header(lost);
        ADD_FAILURE() << "read";
    } catch (const DicomError& e) {
        EXPECT_NE(std::string(e.what()).find("The file meta information cannot be followed"), std::string::npos)
            << e.what();
    }
}

TEST_F(ElementScanTest, WhatTheWalkReads)
{
    const Encoder le;
    const std::string body = header(le) + pixels(le);
    const auto plain = write("plain.dcm", preamble() + meta(EXPLICIT_LE) + body);
    const detail::ElementScan scan = detail::scan_elements(plain, detail::ScanExtent::Whole);
    EXPECT_TRUE(scan.marker);
    EXPECT_TRUE(scan.meta);
    EXPECT_EQ(scan.transfer_syntax, EXPLICIT_LE);
    EXPECT_EQ(scan.encoding, detail::Encoding::ExplicitLittle);
    EXPECT_EQ(scan.dataset_start, 132 + meta(EXPLICIT_LE).size());
    ASSERT_TRUE(scan.pixels);
    EXPECT_EQ(scan.pixels->element, 0x0010);
    EXPECT_EQ(scan.pixels->length, 4u);
    EXPECT_EQ(scan.dataset_start + scan.pixels->value_offset, std::filesystem::file_size(plain) - 4);

    // A header read stops at the pixel data.
    EXPECT_EQ(detail::scan_elements(plain, detail::ScanExtent::Header).walked, header(le).size() + 4);

    // Without the marker and the meta information nothing is walked: the strict read refuses the file.
    const auto bare = write("bare.dcm", body);
    const detail::ElementScan none = detail::scan_elements(bare, detail::ScanExtent::Whole);
    EXPECT_FALSE(none.meta);
    EXPECT_EQ(none.walked, 0u);

    // A file that cannot be opened names the reason.
    try {
        detail::scan_elements(dir.filePath("missing.dcm").toStdString(), detail::ScanExtent::Header);
        ADD_FAILURE() << "scanned";
    } catch (const DicomError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
}

TEST_F(ElementScanTest, DeflatedHeadersInflateWithinTheirBound)
{
    // 65 MiB of zeros in a private element before the pixel data, deflated to about 64 KiB: the reader would
    // hold it all. The walk inflates a little past the bound, then refuses.
    const Encoder le;
    const std::uint32_t size = (65u << 20);
    std::string stream;
    {
        z_stream zs{};
        deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        std::string out(1 << 16, '\0');
        const auto put = [&](const std::string& data, int flush) {
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            zs.avail_in = static_cast<uInt>(data.size());
            do {
                zs.next_out = reinterpret_cast<Bytef*>(out.data());
                zs.avail_out = static_cast<uInt>(out.size());
                deflate(&zs, flush);
                stream.append(out.data(), out.size() - zs.avail_out);
            } while (zs.avail_out == 0);
        };
        put(header(le) + le.tag(0x0009, 0x1010) + "OB" + le.u16(0) + le.u32(size), Z_NO_FLUSH);
        const std::string zeros(1 << 20, '\0');
        for (std::uint32_t i = 0; i < (size >> 20); ++i)
            put(zeros, Z_NO_FLUSH);
        put(pixels(le), Z_FINISH);
        deflateEnd(&zs);
    }
    const auto bomb = write("bomb.dcm", preamble() + meta(DEFLATED) + stream);
    EXPECT_LT(std::filesystem::file_size(bomb), 1u << 20);
    try {
        read_header(bomb);
        ADD_FAILURE() << "read";
    } catch (const DicomError& e) {
        EXPECT_NE(std::string(e.what()).find("inflate beyond 64 MiB"), std::string::npos) << e.what();
    }
}

TEST_F(ElementScanTest, DeflatedPixelsStayInTheFileUntilDecoded)
{
    // 16 MiB of zero pixels in a 16 KiB file: a header read, as the series scan makes of every neighbour, does
    // not inflate them, and neither does the whole read; the decoder inflates them into the array once.
    const auto path = dir.filePath("zeros.dcm").toStdString();
    korvat::test::DicomFixture spec;
    spec.pixels = NdArray::zeros(DType::UInt16, {64, 512, 256});
    spec.frames = 64;
    korvat::test::write_dicom(path, spec, EXS_DeflatedLittleEndianExplicit);
    EXPECT_LT(std::filesystem::file_size(path), 64u << 10);
    EXPECT_LT(detail::scan_elements(path, detail::ScanExtent::Header).walked, 4096u);
    EXPECT_LT(detail::scan_elements(path, detail::ScanExtent::Whole).walked, 4096u);
    const DicomPixels result = read_dicom_pixels(path);
    ASSERT_TRUE(result.pixels) << result.error.value_or("");
    EXPECT_EQ(result.pixels->shape(), (Shape{64, 512, 256}));

    // A header that claims more than deflate can make of the file's bytes is refused before inflating.
    spec.pixels = NdArray::zeros(DType::UInt16, {4, 4});
    spec.frames = 1;
    spec.elements = {{"Rows", "60000"}, {"Columns", "60000"}};
    korvat::test::write_dicom(path, spec, EXS_DeflatedLittleEndianExplicit);
    const DicomPixels claimed = read_dicom_pixels(path);
    ASSERT_TRUE(claimed.error);
    EXPECT_NE(claimed.error->find("Pixel data holds 32 bytes"), std::string::npos) << *claimed.error;
}

TEST(DcmtkLogTest, ReaderLinesGoToTheCategoryNotTheTerminal)
{
    QTemporaryDir dir;
    const auto path = std::filesystem::path(dir.filePath("marker.dcm").toStdString());
    const Encoder le;
    // DCMTK warns of a preamble without meta information.
    std::ofstream(path, std::ios::binary) << preamble() + header(le) + pixels(le);

    std::fflush(stderr);
    const int saved = ::dup(2);
    std::FILE* capture = std::tmpfile();
    ::dup2(::fileno(capture), 2);
    EXPECT_NO_THROW(read_header(path));
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fseek(capture, 0, SEEK_END);
    EXPECT_EQ(std::ftell(capture), 0) << "DCMTK wrote to the terminal";
    std::fclose(capture);

    // With the category and DCMTK's level raised, DCMTK's lines arrive in the category.
    korvat::test::LogCapture log;
    QLoggingCategory::setFilterRules(QStringLiteral("korvat.utils.radmoor.dcmtk.info=true"));
    dcmtk::log4cplus::Logger::getRoot().setLogLevel(dcmtk::log4cplus::WARN_LOG_LEVEL);
    EXPECT_NO_THROW(read_header(path));
    dcmtk::log4cplus::Logger::getRoot().setLogLevel(dcmtk::log4cplus::OFF_LOG_LEVEL);
    QLoggingCategory::setFilterRules(QString());
    const QStringList lines = log.messages(QtInfoMsg, QStringLiteral("korvat.utils.radmoor.dcmtk"));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.front().contains(QStringLiteral("Preamble"))) << lines.front().toStdString();
}

} // namespace
