// The handler's acceptance rule, its forwarding and status line, and loads of real files through it.
#include "viewer_fixture.h"
#include <support/tiff_writer.h>

#include <support/dicom_writer.h>
#include <support/unprivileged.h>

#include <korvat/toolboxes/glimora/handlers/tessaron/nifti_source.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/viewer/format_detection.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/viewer/volume_handler.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace korvat;
using namespace korvat::test;

namespace {

namespace tessaron = korvat::toolboxes::glimora::handlers::tessaron;
using korvat::utils::radmoor::DType;
using tessaron::VolumePreviewHandler;

// The local QFile closes as the function returns, so the bytes are on disk before a caller hands
// the path on. The open is checked with EXPECT, since gtest's ASSERT macros cannot be used in a
// function that returns a value.
QString write_bytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Each page holds 4 × 5 = 20 values and starts where the last one ended: page 0 runs from 0 to 19,
// page 1 from 20 to 39. No two pages are alike.
QString write_pages(const QTemporaryDir& dir, const QString& name, int pages)
{
    std::vector<korvat::test::TiffPage> list;
    for (int i = 0; i < pages; ++i) {
        list.emplace_back(ramp_slice(4, 5, i * 20));
    }
    const QString path = dir.filePath(name);
    korvat::test::write_tiff(path, list);
    return path;
}

/// Unblocks the NIfTI reader again however a test ends.
struct NiftiBlock {
    // The block is set through a free function, not on one handler, so it outlives the test unless
    // it is undone. The destructor sets it to false and does not restore an earlier value, so
    // these guards must not be nested.
    explicit NiftiBlock(bool blocked) { tessaron::detail::set_nifti_reader_blocked(blocked); }
    ~NiftiBlock() { tessaron::detail::set_nifti_reader_blocked(false); }
};

// The order of the members matters: `handler` binds to `volume`, which must be built first, and
// `dir` is destroyed last, after everything that may have files open in it.
struct HandlerTest : ::testing::Test {
    QTemporaryDir dir;
    VolumePreviewHandler volume;
    toolboxes::glimora::BasePreviewHandler& handler = volume; // the window's view of it
};

TEST_F(HandlerTest, NamesAndSuffixes)
{
    EXPECT_EQ(handler.name, "volume");
    EXPECT_EQ(handler.display_name, "3D / Volume");
    EXPECT_EQ(handler.extensions, (QStringList{".dcm", ".dicom", ".tif", ".tiff", ".nii", ".nii.gz"}));
}

TEST_F(HandlerTest, DicomFilesAreRecognisedByMarkerOrHeader)
{
    // 128 bytes of preamble and the four letters make 132 bytes, the same count that is cut off
    // the real file below.
    const QByteArray marker = QByteArray(128, '\0') + "DICM";
    korvat::test::DicomFixture spec;
    spec.pixels = utils::radmoor::NdArray::zeros(DType::UInt16, {2, 2});
    const QString real = dir.filePath("real.dcm");
    korvat::test::write_dicom(real.toStdString(), spec);
    QFile real_file(real);
    ASSERT_TRUE(real_file.open(QIODevice::ReadOnly));
    // The same file without its preamble and marker: the header read decides.
    const QByteArray no_preamble = real_file.readAll().mid(132);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("folder.dicom")));

    // Building the table writes the files, so they all exist before the first check. Content alone
    // is not enough, as marker.dcm.bak has the right bytes under the wrong suffix, and the suffix
    // alone is not enough either, as text.dcm and the empty file show.
    const std::pair<QString, bool> cases[] = {
        {write_bytes(dir, "marker.dcm", marker), true},
        {write_bytes(dir, "UPPER.DCM", marker), true},
        {write_bytes(dir, "damaged.dicom", marker + QByteArray(50, '\xff')), true},
        {real, true},
        {write_bytes(dir, "no_preamble.dcm", no_preamble), true},
        {write_bytes(dir, "text.dcm", "just some text, long enough to pass offset 128? no."), false},
        {write_bytes(dir, "short.dcm", QByteArray(100, 'x')), false},
        {write_bytes(dir, "garbage.dcm", QByteArray(128, 'x') + "DICX" + QByteArray(300, 'y')), false},
        {write_bytes(dir, "empty.dcm", ""), false},
        {dir.filePath("folder.dicom"), false},
        {dir.filePath("missing.dcm"), false},
        {write_bytes(dir, "marker.dcm.bak", marker), false},
    };
    for (const auto& [path, expected] : cases) {
        // The path is streamed into the message because a failure inside the loop would otherwise
        // not say which case it was.
        EXPECT_EQ(handler.supports(path), expected) << path.toStdString();
    }
}

TEST_F(HandlerTest, ADicomFileTheUserMayNotReadIsTakenForItsLoadToSayWhy)
{
    const QString path = write_bytes(dir, "private.dcm", QByteArray(128, '\0') + "DICM");
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    // Others need the execute right on the directory to get through to the file. With that given,
    // it is the file's own owner-only mode that stops the read, which is the situation under test.
    ASSERT_TRUE(QFile::setPermissions(
        dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    EXPECT_TRUE(korvat::test::run_unprivileged([&] { return tessaron::_is_dicom_file(path); }));
    // Puts the directory back to owner-only access once the check has run.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(HandlerTest, TiffFilesNeedTwoPages)
{
    // One page is a plain picture and is refused; two is the smallest stack accepted. The suffix
    // is compared without regard to case, as THREE.TIFF shows.
    EXPECT_FALSE(handler.supports(write_pages(dir, "one.tif", 1)));
    EXPECT_TRUE(handler.supports(write_pages(dir, "two.tif", 2)));
    EXPECT_TRUE(handler.supports(write_pages(dir, "THREE.TIFF", 3)));
    EXPECT_FALSE(handler.supports(write_bytes(dir, "fake.tiff", "II*\0 not really")));
    EXPECT_FALSE(handler.supports(write_bytes(dir, "pages.tif.orig", "")));
}

TEST_F(HandlerTest, NiftiPathsFollowTheReaderWithoutOpeningTheFile)
{
    const QString missing = dir.filePath("absent.NII.GZ"); // never written: the file is not looked at
    {
        const NiftiBlock block(false);
        // Compared with the reader's availability and not with true, so that the test holds
        // whether or not the reader can be used where it runs.
        EXPECT_EQ(handler.supports(missing), tessaron::_nifti_reader_available());
        EXPECT_EQ(handler.supports(dir.filePath("absent.nii")), tessaron::_nifti_reader_available());
    }
    {
        const NiftiBlock block(true);
        EXPECT_FALSE(handler.supports(missing));
        // With the reader blocked, a NIfTI path gives a null source, just as an unknown suffix
        // does.
        EXPECT_EQ(tessaron::_create_source(missing), nullptr);
    }
    // Both guards have ended here and the reader is unblocked, so these refusals come from the
    // suffix: .nii.gz must stand at the very end, and .gz alone is not enough.
    EXPECT_FALSE(handler.supports(dir.filePath("absent.nii.gz.bak")));
    EXPECT_FALSE(handler.supports(dir.filePath("archive.gz")));
}

TEST_F(HandlerTest, ANiftiPathWithoutTheReaderFailsTheLoadAsUnsupported)
{
    const NiftiBlock block(true);
    std::unique_ptr<QWidget> widget(handler.create_widget());
    // A try block instead of EXPECT_THROW, because the message is part of what is checked.
    try {
        handler.load_file(widget.get(), dir.filePath("brain.nii"));
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Unsupported volume format");
    }
    // A failed load leaves no volume behind, so the status is as empty as for a new widget.
    EXPECT_EQ(handler.status_text(widget.get()), "");
}

TEST_F(HandlerTest, SourcesAreChosenBySuffixAlone)
{
    // Neither this file nor the next was ever written; the null result comes from the name.
    EXPECT_EQ(tessaron::_create_source(dir.filePath("notes.txt")), nullptr);
    EXPECT_EQ(tessaron::_create_source(dir.filePath("scan.nii.gz.bak")), nullptr);
    // The two kinds of failure stay apart: a null pointer means that no source handles the suffix,
    // an exception that the chosen source could not open the file.
    EXPECT_THROW(tessaron::_create_source(write_bytes(dir, "broken.tif", "not a tiff")), std::exception);
    EXPECT_NE(tessaron::_create_source(write_pages(dir, "Stack.TIF", 2)), nullptr);
}

TEST_F(HandlerTest, ATiffStackOpensThroughTheHandler)
{
    const QString path = write_pages(dir, "stack.tif", 3);
    std::unique_ptr<QWidget> widget(handler.create_widget());
    EXPECT_EQ(handler.status_text(widget.get()), "");
    EXPECT_TRUE(handler.supports_zoom(widget.get()));
    EXPECT_TRUE(handler.supports_transform(widget.get()));
    handler.load_file(widget.get(), path);
    // The shape reads slices × rows × columns, here 3 pages of 4 × 5.
    EXPECT_EQ(handler.status_text(widget.get()), "TIFF stack · 3 slices  ·  3×4×5  ·  uint16");
    handler.rotate_90(widget.get());
    handler.flip_vertical(widget.get());
    handler.zoom_in(widget.get());
    handler.fit_to_window(widget.get());
    handler.reset_view(widget.get());
    // Zooming, fitting and resetting the view leave the transforms alone: the vertical flip and
    // the 90 degrees are still set after all three calls.
    EXPECT_EQ(handler.transform_state(widget.get()), (toolboxes::glimora::TransformState{true, false, false, 90}));
    // The quarter turn swaps rows and columns, so 4×5 becomes 5×4 while the slice count stays in
    // front.
    EXPECT_EQ(handler.status_text(widget.get()), "TIFF stack · 3 slices  ·  3×5×4  ·  uint16");
    handler.cleanup(widget.get());
    EXPECT_EQ(handler.status_text(widget.get()), "");
}

TEST_F(HandlerTest, ADicomSeriesOpensThroughTheHandlerInPositionOrder)
{
    // Files s0, s1 and s2 get the positions 30, 20 and 10, and pixels starting at 0, 100 and 200.
    // Position order is thus the reverse of both the file names and the instance numbers, so
    // sorting by either of those would fail the value checks.
    for (int i = 0; i < 3; ++i) {
        korvat::test::DicomFixture spec;
        spec.pixels = korvat::test::ramp(DType::Int16, {6, 8}, i * 100);
        spec.elements = {{"SeriesInstanceUID", "1.2.3.4"},
                         {"ImagePositionPatient", "0\\0\\" + std::to_string(30 - 10 * i)},
                         {"InstanceNumber", std::to_string(i + 1)}};
        korvat::test::write_dicom(dir.filePath(QStringLiteral("s%1.dcm").arg(i)).toStdString(), spec);
    }
    std::unique_ptr<QWidget> widget(handler.create_widget());
    // One file is named, and the load finds the other two of the series beside it.
    handler.load_file(widget.get(), dir.filePath("s0.dcm"));
    EXPECT_EQ(handler.status_text(widget.get()), "DICOM series · 3 slices  ·  3×6×8  ·  int16");
    // The cast relies on create_widget returning a VolumeViewer behind the plain QWidget pointer.
    auto* view = static_cast<VolumeViewer*>(widget.get());
    EXPECT_EQ(view->shown_slice()->value(0, 0), 200.0); // lowest position first: the third file
    view->set_slice_index(2);
    EXPECT_EQ(view->shown_slice()->value(0, 0), 0.0);
}

TEST_F(ViewerTest, TheStatusLineSaysNaBeforeASliceWasShown)
{
    VolumePreviewHandler volume;
    toolboxes::glimora::BasePreviewHandler& handler = volume;
    // Slice 0 is unreadable, so the volume opens but its first slice cannot be shown. The status
    // then has the slice count, with zeros for the rows and columns.
    load_ramps(4, {0});
    EXPECT_EQ(handler.status_text(viewer.get()), "Fake · 4 slices  ·  4×0×0  ·  n/a");
    QWidget other;
    // A widget that is no viewer gives an empty text instead of an error.
    EXPECT_EQ(handler.status_text(&other), "");
}

} // namespace
