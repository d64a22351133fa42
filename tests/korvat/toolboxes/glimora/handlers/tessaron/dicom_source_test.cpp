/*
 * Checks how a DICOM file is opened and served as slices. The tests write small files into a
 * temporary folder, construct a `DicomSource` on one of them and compare its mode, name, slices
 * and properties with what was written. Opening looks at the neighbours in the folder as well, so
 * the other files of a series must be in place before the source is constructed. Files of one
 * series become slices sorted by position; otherwise the frames of the single file are the slices.
 * Pixels that cannot be decoded leave a source that still shows its header.
 */
#include <korvat/toolboxes/glimora/handlers/tessaron/dicom_source.h>

#include <korvat/utils/radmoor/internal.h>

#include <support/dicom_bytes.h>
#include <support/dicom_writer.h>
#include <support/qt_printers.h>
#include <support/temp_files.h>
#include <support/unprivileged.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace korvat::toolboxes::glimora::handlers::tessaron;

namespace {

namespace radmoor = korvat::utils::radmoor;
using korvat::test::DicomFixture;
using korvat::test::ramp;
using korvat::test::write_dicom;
using radmoor::DType;
using radmoor::NdArray;
using radmoor::Shape;
using Elements = std::vector<std::pair<std::string, std::string>>;

// GoogleTest builds a new fixture object for each test, so files written by one test are not found
// as neighbours by the next.
class DicomSourceTest : public ::testing::Test {
protected:
    korvat::test::TempFiles dir;

    QString file(const QString& name) const { return dir.path(name); }
    // The same file as a native path for the DICOM writer and header reader, with the name encoded
    // the way Qt encodes it for the file system.
    std::filesystem::path native(const QString& name) const { return QFile::encodeName(file(name)).toStdString(); }

    // A 4 x 5 grey image whose values start at `start`, with extra header elements.
    QString write_grey(const QString& name, std::int64_t start, Elements elements = {})
    {
        DicomFixture spec;
        // Different start values make images distinguishable: a slice that begins at 200 can only
        // come from the file written with 200.
        spec.pixels = ramp(DType::UInt16, {4, 5}, start);
        // Elements given here can contradict the pixels. Tests pass "Rows" as 40 for a 4-row image
        // to get a file whose pixel data is too short.
        spec.elements = std::move(elements);
        write_dicom(native(name), spec);
        return file(name);
    }

    // A null position or instance leaves the element out, which is not the same as writing it with
    // an empty value. Positions hold x, y and z separated by a backslash, the DICOM separator for
    // multiple values.
    static Elements series(const char* uid, const char* position, const char* instance = nullptr)
    {
        Elements elements{{"SeriesInstanceUID", uid}};
        if (position)
            elements.emplace_back("ImagePositionPatient", position);
        if (instance)
            elements.emplace_back("InstanceNumber", instance);
        return elements;
    }
};

TEST_F(DicomSourceTest, SingleGreyImageIsOneSlice)
{
    DicomSource source(write_grey("one.dcm", 7, {{"PatientName", "Doe^Jane"}}));
    EXPECT_EQ(source.mode(), DicomSource::Mode::Frames);
    EXPECT_EQ(source.n_slices, 1);
    EXPECT_EQ(source.name, QStringLiteral("DICOM"));
    EXPECT_EQ(source.get_slice(0), ramp(DType::UInt16, {4, 5}, 7));
    // An index past the end gives the last slice when a single file is open. A series throws
    // instead, as the test of the Z order shows.
    EXPECT_EQ(source.get_slice(3), ramp(DType::UInt16, {4, 5}, 7));
}

TEST_F(DicomSourceTest, MultiFrameFilesGiveOneSlicePerFrame)
{
    DicomFixture spec;
    // The first axis is the frame: 40 frames of 3 rows and 2 columns. `frames` must agree with it.
    spec.pixels = ramp(DType::UInt8, {40, 3, 2});
    spec.frames = 40;
    write_dicom(native("cine.dcm"), spec);
    DicomSource source(file("cine.dcm"));
    EXPECT_EQ(source.n_slices, 40);
    EXPECT_EQ(source.name, QStringLiteral("DICOM · 40 frames"));
    const NdArray all = *spec.pixels;
    // 45 is beyond the last index, 39, and is clamped to it.
    EXPECT_EQ(source.get_slice(45), all.index(39));
    EXPECT_EQ(source.get_slice(2), all.index(2));
    EXPECT_TRUE(source.get_slice(1).shares_storage(source.get_slice(2))); // views of the decoded stack
}

// Shapes are rows, columns, samples, with the frame axis in front if there is one. A slice of a
// colour stack thus drops only the first axis: {3, 4, 5, 3} gives {4, 5, 3}.
TEST_F(DicomSourceTest, ColourImagesKeepTheirSamplesLast)
{
    DicomFixture single;
    single.pixels = ramp(DType::UInt8, {4, 5, 3});
    write_dicom(native("rgb.dcm"), single);
    DicomSource one(file("rgb.dcm"));
    EXPECT_EQ(one.name, QStringLiteral("DICOM"));
    EXPECT_EQ(one.get_slice(0), *single.pixels);

    DicomFixture stack;
    stack.pixels = ramp(DType::UInt8, {3, 4, 5, 3});
    stack.frames = 3;
    write_dicom(native("rgb_frames.dcm"), stack);
    DicomSource frames(file("rgb_frames.dcm"));
    EXPECT_EQ(frames.name, QStringLiteral("DICOM · 3 frames"));
    EXPECT_EQ(frames.get_slice(2), stack.pixels->index(2));
}

TEST_F(DicomSourceTest, SeriesAreGatheredFromTheFolderInZOrder)
{
    write_grey("a.dcm", 100, series("1.2.3", "0\\0\\10"));
    write_grey("b.dcm", 200, series("1.2.3", "0\\0\\0"));
    write_grey("c.dcm", 300, series("1.2.3", "0\\0\\5"));
    // Another series. Its z of -5 would put it first if it were wrongly let in, and the slices
    // below would all shift.
    write_grey("other.dcm", 400, series("9.9.9", "0\\0\\-5"));
    // Whichever member is opened, the result must be the same series in the same order: z 0, 5,
    // 10, which are the files starting at 200, 300 and 100.
    for (const char* opened : {"a.dcm", "b.dcm", "c.dcm"}) {
        DicomSource source(file(opened));
        EXPECT_EQ(source.mode(), DicomSource::Mode::Series) << opened;
        EXPECT_EQ(source.n_slices, 3) << opened;
        EXPECT_EQ(source.name, QStringLiteral("DICOM series · 3 slices")) << opened;
        EXPECT_EQ(source.get_slice(0), ramp(DType::UInt16, {4, 5}, 200)) << opened;
        EXPECT_EQ(source.get_slice(1), ramp(DType::UInt16, {4, 5}, 300)) << opened;
        EXPECT_EQ(source.get_slice(2), ramp(DType::UInt16, {4, 5}, 100)) << opened;
        EXPECT_THROW(source.get_slice(3), std::out_of_range) << opened;
    }
}

// The files sort by z, then instance number, then name. b.dcm and d.dcm agree in z and instance,
// so only the name separates them, although d.dcm was written first. The instance 9 of a.dcm does
// not matter, because its z is already the lowest.
TEST_F(DicomSourceTest, TiesAreBrokenByInstanceNumberThenFileName)
{
    write_grey("d.dcm", 1, series("1.2.3", "0\\0\\1", "2"));
    write_grey("c.dcm", 2, series("1.2.3", "0\\0\\1", "1"));
    write_grey("b.dcm", 3, series("1.2.3", "0\\0\\1", "2"));
    write_grey("a.dcm", 4, series("1.2.3", nullptr, "9")); // no position: z 0.0, first
    write_grey("e.dcm", 5, series("1.2.3", "0\\0\\1", "x")); // instance not a number: 0
    DicomSource source(file("a.dcm"));
    std::vector<std::string> order;
    for (const auto& path : source.files())
        order.push_back(path.filename().string());
    EXPECT_EQ(order, (std::vector<std::string>{"a.dcm", "e.dcm", "c.dcm", "b.dcm", "d.dcm"}));
}

TEST_F(DicomSourceTest, SortKey)
{
    // The key is the pair of z and instance number. An absent or empty position counts as z 0.0,
    // and an absent instance number as 0.
    struct Case {
        const char* label;
        Elements elements;
        std::pair<double, std::int64_t> expected;
    };
    const Case cases[] = {
        {"position and instance", series("1", "1\\2\\-3.5", "7"), {-3.5, 7}},
        {"neither", {}, {0.0, 0}},
        {"empty position", {{"ImagePositionPatient", ""}}, {0.0, 0}},
    };
    for (const Case& c : cases) {
        // The same file is written anew for each case, so its header must be read before the next
        // round.
        write_grey("k.dcm", 0, c.elements);
        EXPECT_EQ(_dicom_sort_key(*radmoor::read_header(native("k.dcm"))), c.expected) << c.label;
    }
    // Two values are neither empty nor a full position. This is an error and does not fall back to
    // 0.0.
    write_grey("bad.dcm", 0, {{"ImagePositionPatient", "1\\2"}});
    EXPECT_THROW(_dicom_sort_key(*radmoor::read_header(native("bad.dcm"))), radmoor::DicomError);
}

// The extension is compared without regard to case, and .dcm and .dicom count. c.ima and the file
// without an extension hold valid members of the series at z 0, so they would come first if they
// were let in. The folder named d.dcm and the text file e.dcm are passed over without failing the
// series.
TEST_F(DicomSourceTest, OnlyDicomNamedRegularFilesAreCandidates)
{
    write_grey("A.DCM", 1, series("1.2.3", "0\\0\\2"));
    write_grey("b.dicom", 2, series("1.2.3", "0\\0\\1"));
    write_grey("c.ima", 3, series("1.2.3", "0\\0\\0"));
    write_grey("noext", 4, series("1.2.3", "0\\0\\0"));
    ASSERT_TRUE(QDir(dir.folder()).mkdir(QStringLiteral("d.dcm")));
    dir.write(QStringLiteral("e.dcm"), "not DICOM");
    DicomSource source(file("A.DCM"));
    // Must hold before the two entries are indexed below.
    ASSERT_EQ(source.files().size(), 2u);
    EXPECT_EQ(source.files()[0].filename(), "b.dicom");
    EXPECT_EQ(source.files()[1].filename(), "A.DCM");
}

// A series needs at least two files with the same UID. The two plain files both lack a UID, and
// that shared lack does not make them a series.
TEST_F(DicomSourceTest, ALoneMemberOrNoSeriesUidOpensAsASingleFile)
{
    write_grey("lone.dcm", 1, series("1.2.3", "0\\0\\0"));
    write_grey("other.dcm", 2, series("4.5.6", "0\\0\\0"));
    write_grey("plain.dcm", 3);
    write_grey("plain2.dcm", 4);
    EXPECT_EQ(DicomSource(file("lone.dcm")).name, QStringLiteral("DICOM"));
    EXPECT_EQ(DicomSource(file("plain.dcm")).name, QStringLiteral("DICOM"));
}

// The malformed position is in the neighbour, not in the file being opened. Still the constructor
// throws, since without a sort key for b.dcm the slices cannot be put in order.
TEST_F(DicomSourceTest, AMemberWithTwoPositionValuesFailsTheSeries)
{
    write_grey("a.dcm", 1, series("1.2.3", "0\\0\\1"));
    write_grey("b.dcm", 2, series("1.2.3", "0\\1"));
    EXPECT_THROW(DicomSource{file("a.dcm")}, radmoor::DicomError);
}

// Unlike a bad position, bad pixels do not hinder opening: the header of c.dcm is enough to sort
// it in as the third slice. 40 rows of 5 two-byte values need 400 bytes, the file has 40, and the
// error appears when that slice is asked for.
TEST_F(DicomSourceTest, ABrokenMemberFailsItsSliceOnly)
{
    write_grey("a.dcm", 1, series("1.2.3", "0\\0\\1"));
    write_grey("b.dcm", 2, series("1.2.3", "0\\0\\2"));
    Elements broken = series("1.2.3", "0\\0\\3");
    broken.emplace_back("Rows", "40"); // more rows than the pixel data holds
    write_grey("c.dcm", 3, broken);
    DicomSource source(file("a.dcm"));
    ASSERT_EQ(source.n_slices, 3);
    EXPECT_EQ(source.get_slice(1), ramp(DType::UInt16, {4, 5}, 2));
    try {
        source.get_slice(2);
        ADD_FAILURE() << "broken member decoded";
    } catch (const radmoor::ValueError& error) {
        // The message counts slices from 1, so index 2 is called slice 3.
        EXPECT_TRUE(std::string(error.what()).starts_with("Cannot decode slice 3: ")) << error.what();
    }
}

TEST_F(DicomSourceTest, AMultiFrameSeriesMemberGivesItsFirstFrame)
{
    for (const int samples : {1, 3}) {
        // Each round gets a folder of its own, so that the grey and the colour files never share
        // one.
        QTemporaryDir folder;
        const auto path = [&](const char* name) {
            return std::filesystem::path(QFile::encodeName(folder.filePath(QString::fromLatin1(name))).toStdString());
        };
        for (const int member : {0, 1}) {
            DicomFixture spec;
            // Member 1 starts at 50, which marks its first frame. Grey files have 3 frames and
            // colour files 4, each of 4 rows and 5 columns.
            spec.pixels = samples == 1 ? ramp(DType::UInt8, {3, 4, 5}, member * 50)
                                       : ramp(DType::UInt8, {4, 4, 5, 3}, member * 50);
            spec.frames = samples == 1 ? 3 : 4;
            spec.elements = series("1.2.3", member ? "0\\0\\1" : "0\\0\\0");
            write_dicom(path(member ? "m1.dcm" : "m0.dcm"), spec);
        }
        DicomSource source(folder.filePath(QStringLiteral("m0.dcm")));
        // Two slices for two files: the frames inside a member do not add to the count.
        ASSERT_EQ(source.n_slices, 2);
        const Shape frame = samples == 1 ? Shape{4, 5} : Shape{4, 5, 3};
        EXPECT_EQ(source.get_slice(1), ramp(DType::UInt8, frame, 50)) << samples;
    }
}

// JPEG 2000 files have a mode of their own. Their slices are compared with the arrays that were
// encoded, so the round trip must be exact.
TEST_F(DicomSourceTest, Jpeg2000FilesKeepTheirCodestreams)
{
    const NdArray first = ramp(DType::UInt16, {6, 4}, 0);
    const NdArray second = ramp(DType::UInt16, {6, 4}, 1000);
    DicomFixture spec;
    spec.pixels = first;
    korvat::test::write_j2k_dicom(native("two.dcm"), spec,
                                  {{korvat::test::encode_j2k(first)}, {korvat::test::encode_j2k(second)}}, false);
    DicomSource two(file("two.dcm"));
    EXPECT_EQ(two.mode(), DicomSource::Mode::Jpeg2000);
    EXPECT_EQ(two.name, QStringLiteral("DICOM · 2 frames"));
    EXPECT_EQ(two.expected_shape(), (radmoor::RowsCols{6, 4}));
    EXPECT_EQ(two.decode_error(), "");
    EXPECT_EQ(two.get_slice(1), second);
    // Past the end the last frame is given, as for other single files.
    EXPECT_EQ(two.get_slice(9), second);

    korvat::test::write_j2k_dicom(native("one.dcm"), spec, {{korvat::test::encode_j2k(first)}}, true);
    DicomSource one(file("one.dcm"));
    // This mode puts the count in the name even for one frame, while a lone uncompressed image is
    // called just "DICOM".
    EXPECT_EQ(one.name, QStringLiteral("DICOM · 1 frames"));
    EXPECT_EQ(one.get_slice(0), first);

    // This switch is not part of the source and outlasts it. It goes back on before the checks, so
    // the decoder is available again whatever they find.
    radmoor::detail::set_j2k_decoder_available(false);
    DicomSource without(file("two.dcm"));
    radmoor::detail::set_j2k_decoder_available(true);
    // The mode was settled during construction. Turning the decoder back on does not change a
    // source that is already open.
    EXPECT_EQ(without.mode(), DicomSource::Mode::Unavailable);
    EXPECT_EQ(without.name, QStringLiteral("DICOM · pixels unavailable"));
    EXPECT_FALSE(without.decode_error().empty());
}

TEST_F(DicomSourceTest, UndecodablePixelsLeaveTheHeaderOnShow)
{
    // The header claims 40 rows over the data of 4. Opened alone, such a file gives a source
    // without pixels and not an exception, and it still counts one slice.
    DicomSource source(write_grey("short.dcm", 0, {{"Rows", "40"}, {"PatientName", "Doe^Jane"}}));
    EXPECT_EQ(source.mode(), DicomSource::Mode::Unavailable);
    EXPECT_EQ(source.n_slices, 1);
    EXPECT_EQ(source.name, QStringLiteral("DICOM · pixels unavailable"));
    ASSERT_FALSE(source.decode_error().empty());
    try {
        source.get_slice(0);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        // `what()` is a C string and the stored error a `std::string`, so the texts are compared
        // and not the pointers.
        EXPECT_EQ(error.what(), source.decode_error());
    }
    const QString props = source.properties();
    // The reason is appended after the header list, set off by an empty line.
    EXPECT_TRUE(props.endsWith(QStringLiteral("\n\nPixel data note: ") + QString::fromStdString(source.decode_error())))
        << props.toStdString();
    EXPECT_TRUE(props.contains(QStringLiteral("\n  Patient name: Doe^Jane\n")));
}

// The whole text is compared, so order and spacing count too. The list has its own order: the
// series number comes before the pixel spacing, though it is given last here. ImageType is in the
// file but not in the list, and 0.48828125 is shown with six significant digits.
TEST_F(DicomSourceTest, PropertiesListThePresentHeaderElements)
{
    const QString path = write_grey("p.dcm", 0,
                                    {{"PatientName", "Doe^Jane"},
                                     {"Modality", "MR"},
                                     {"PixelSpacing", "0.48828125\\0.48828125"},
                                     {"ImageType", "ORIGINAL\\PRIMARY"},
                                     {"SeriesNumber", "3"}});
    DicomSource source(path);
    EXPECT_EQ(source.properties(),
              QStringLiteral("Source: DICOM\n"
                             "File: %1\n"
                             "Slices: 1\n"
                             "\n"
                             "DICOM information:\n"
                             "  Patient name: Doe^Jane\n"
                             "  Modality: MR\n"
                             "  Series number: 3\n"
                             "  Rows: 4\n"
                             "  Columns: 5\n"
                             "  Samples per pixel: 1\n"
                             "  Photometric interpretation: MONOCHROME2\n"
                             "  Bits allocated: 16\n"
                             "  Bits stored: 16\n"
                             "  Pixel representation: 0\n"
                             "  Pixel spacing: 0.488281, 0.488281\n"
                             "  Transfer syntax: Explicit VR Little Endian (1.2.840.10008.1.2.1)")
                  .arg(path));
    // An element that is present but empty gets no line at all.
    DicomSource empty_name(write_grey("q.dcm", 0, {{"PatientName", ""}}));
    EXPECT_FALSE(empty_name.properties().contains(QStringLiteral("Patient name")));
}

TEST_F(DicomSourceTest, AHostileNeighbourIsSkipped)
{
    write_grey("a.dcm", 1, series("1.2.3", "0\\0\\1"));
    write_grey("b.dcm", 2, series("1.2.3", "0\\0\\2"));
    // Sequences nested 6,000 deep overflow the DICOM reader's stack: the file is refused before the reader
    // parses it, so the series opens without it and the file alone fails cleanly.
    dir.write(QStringLiteral("c.dcm"), QByteArray::fromStdString(korvat::test::nested_sequence_file(6000, "1.2.3")));
    DicomSource source(file("a.dcm"));
    EXPECT_EQ(source.n_slices, 2);
    // As a neighbour the file is passed over, but when it is the one opened there is nothing to
    // fall back on, so the error reaches the caller.
    EXPECT_THROW(DicomSource{file("c.dcm")}, radmoor::DicomError);
}

// Both files belong to one series, so with a listable folder a.dcm would open as two slices.
// Without a listing the neighbour cannot be found, and the file opens by itself.
TEST_F(DicomSourceTest, UnreadableFilesAndUnlistableFolders)
{
    const QString a = write_grey("a.dcm", 1, series("1.2.3", "0\\0\\1"));
    const QString b = write_grey("b.dcm", 2, series("1.2.3", "0\\0\\2"));
    // Everyone may read a.dcm, but only its owner b.dcm. The unprivileged calls below therefore
    // succeed on one and are refused on the other.
    ASSERT_TRUE(QFile::setPermissions(a, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(QFile::setPermissions(b, QFile::ReadOwner));
    // The folder can be searched (its files opened by name) but not listed.
    ASSERT_TRUE(QFile::setPermissions(
        dir.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    // The callback catches its exceptions and hands back only a bool; the expectations are made
    // after access has been restored.
    const bool alone = korvat::test::run_unprivileged([&] {
        try {
            const DicomSource source(a);
            return source.mode() == DicomSource::Mode::Frames && source.n_slices == 1;
        } catch (const std::exception&) {
            return false;
        }
    });
    const bool named = korvat::test::run_unprivileged([&] {
        try {
            DicomSource source(b);
            return false;
        } catch (const radmoor::DicomError& error) {
            // It is not enough that opening fails: the system's reason must survive in the
            // message.
            return std::string(error.what()).find("Permission denied") != std::string::npos;
        }
    });
    QFile::setPermissions(dir.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(b, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_TRUE(alone) << "a readable file in a folder that cannot be listed opens alone";
    EXPECT_TRUE(named) << "a file the user may not read fails with the permission problem";
}

TEST_F(DicomSourceTest, RefusesFilesThatAreNotDicom)
{
    // 300 bytes are more than the 128-byte preamble and the four-byte "DICM" mark after it need,
    // so the file is refused for its content and not for being too short.
    dir.write(QStringLiteral("x.dcm"), QByteArray(300, 'x'));
    EXPECT_THROW(DicomSource{file("x.dcm")}, radmoor::DicomError);
    EXPECT_THROW(DicomSource{file("missing.dcm")}, radmoor::DicomError);
}

} // namespace
