/*
 * Checks NiftiSource against volumes written into a temporary directory, plain and
 * gzip-compressed. Well-formed files come from write_nifti, while raw_nifti_bytes builds headers
 * whose single fields, version and byte order a test can choose. Many tests store each voxel's own
 * index and compare the slices read back with planes computed from the same formula. Others watch
 * detail::nifti_inflated_bytes, a running count per source, to judge how much was decompressed
 * rather than what was read. The switch that blocks the reader outlives a single source, so the
 * test that sets it has to reset it.
 */
#include <korvat/toolboxes/glimora/handlers/tessaron/nifti_source.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/slice_pipeline.h>

#include "../handler_fixtures.h"
#include <support/gzip_writer.h>
#include <support/nifti_writer.h>
#include <support/qt_printers.h>
#include <support/temp_files.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace korvat::toolboxes::glimora::handlers::tessaron;

namespace {

using namespace korvat::test;
using korvat::utils::radmoor::DType;
using korvat::utils::radmoor::NdArray;
using korvat::utils::radmoor::Shape;

// Voxel (x, y, z, t) of an nx x ny x nz volume holds its own linear index, so a transposed or
// misplaced plane shows.
double linear(std::int64_t k)
{
    // The wrap at 30000 keeps each value inside int16, whose maximum is 32767. Values repeat in
    // large volumes, but planes still differ: those of 128 x 128 voxels start at 0, 16384, 2768
    // and so on.
    return static_cast<double>(k % 30000);
}

// Each test gets its own fixture object and so its own directory, which is removed with it; tests
// can reuse file names such as v.nii without meeting each other's files.
class NiftiSourceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    // Returns the full path so that a call can stand directly in a NiftiSource constructor. The
    // value parameter is a plain function pointer, so a lambda passed for it must not capture
    // anything. It receives the linear voxel index.
    QString write(const QString& name, const NiftiFixture& spec, double (*value)(std::int64_t) = linear)
    {
        const QString path = dir.filePath(name);
        write_nifti(path, spec, value);
        return path;
    }

    // The expected plane z of a volume written with `linear`: rows follow y, columns x.
    static NdArray plane(std::int64_t nx, std::int64_t ny, std::int64_t z)
    {
        // Filled with x running fastest, the order in which NIfTI stores voxels, and then shaped
        // as ny rows of nx columns. For 6 x 5 planes, plane 1 starts at 30 and its second row at
        // 36.
        std::vector<std::int16_t> values;
        for (std::int64_t y = 0; y < ny; ++y)
            for (std::int64_t x = 0; x < nx; ++x)
                values.push_back(static_cast<std::int16_t>(linear(x + nx * y + nx * ny * z)));
        return NdArray::from_values<std::int16_t>({ny, nx}, values);
    }
};

TEST_F(NiftiSourceTest, PlanesOfTheThirdAxisAreSlices)
{
    for (const char* name : {"v.nii", "v.nii.gz"}) {
        NiftiSource source(write(name, NiftiFixture({6, 5, 4})));
        EXPECT_EQ(source.n_slices, 4) << name;
        EXPECT_EQ(source.name, QStringLiteral("NIfTI · 4 slices")) << name;
        // Forward, backward and forward again: a compressed stream rewinds when it must.
        for (const std::int64_t z : {0, 3, 1, 2, 2})
            EXPECT_EQ(source.get_slice(z), plane(6, 5, z)) << name << " z=" << z;
        // Closing does not end the source's use: the next get_slice opens the file again by
        // itself.
        source.close();
        EXPECT_EQ(source.get_slice(3), plane(6, 5, 3)) << name;
        // A second close in a row must be harmless.
        source.close();
        source.close();
    }
}

TEST_F(NiftiSourceTest, FourDimensionalImagesShowTheirFirstVolume)
{
    // The slice count is the third axis alone, 3 and not 3 * 2. Plane 2 of the first volume starts
    // at index 60; the second volume would start at 90.
    NiftiSource source(write("t.nii.gz", NiftiFixture({6, 5, 3, 2})));
    EXPECT_EQ(source.n_slices, 3);
    EXPECT_EQ(source.get_slice(2), plane(6, 5, 2));
}

TEST_F(NiftiSourceTest, ScaledHeadersGiveScaledValues)
{
    // Slice 1 of this 3 x 2 x 2 volume holds the indexes 6 to 11, so slope 2 and intercept -10
    // turn them into 2 to 12 in steps of 2.
    NiftiFixture spec({3, 2, 2});
    spec.slope = 2.0;
    spec.intercept = -10.0;
    NiftiSource narrow(write("s16.nii", spec));
    EXPECT_EQ(narrow.get_slice(1), NdArray::from_values<float>({2, 3}, {2, 4, 6, 8, 10, 12}));
    // Scaled int16 comes back as float, but scaled int32 as double, because a float holds integers
    // exactly only up to 2^24.
    spec.datatype = DT_INT32;
    NiftiSource wide(write("s32.nii.gz", spec));
    EXPECT_EQ(wide.get_slice(1), NdArray::from_values<double>({2, 3}, {2, 4, 6, 8, 10, 12}));
    // Slope 1 with intercept 0 changes nothing, so the stored type must survive instead of being
    // widened to double.
    spec.slope = 1.0;
    spec.intercept = 0.0;
    NiftiSource identity(write("s1.nii", spec));
    EXPECT_EQ(identity.get_slice(0).dtype(), DType::Int32);
}

TEST_F(NiftiSourceTest, OtherVoxelTypes)
{
    NiftiFixture spec({3, 2, 2}, DT_FLOAT32);
    NiftiSource floats(write("f.nii", spec));
    EXPECT_EQ(floats.get_slice(0), NdArray::from_values<float>({2, 3}, {0, 1, 2, 3, 4, 5}));
    spec.datatype = DT_RGB24;
    NiftiSource rgb(write("rgb.nii", spec));
    const NdArray colour = rgb.get_slice(1);
    EXPECT_EQ(colour.shape(), (Shape{2, 3, 3}));
    // Row 1, column 2 of slice 1 has the linear index 6 + 3 + 2 = 11. Colour adds a third axis of
    // length 3 after rows and columns.
    EXPECT_EQ(colour.value(1, 2, 0), 11.0);
}

TEST_F(NiftiSourceTest, IndexesOutsideTheVolumeRaise)
{
    NiftiSource source(write("v.nii", NiftiFixture({6, 5, 4})));
    // Valid indexes are 0 to 3. A bad index is the caller's mistake and raises std::out_of_range,
    // unlike trouble with the file, which raises NiftiError.
    EXPECT_THROW(source.get_slice(4), std::out_of_range);
    EXPECT_THROW(source.get_slice(-1), std::out_of_range);
}

TEST_F(NiftiSourceTest, RefusesTwoAxesAndFilesThatAreNotNifti)
{
    EXPECT_THROW(NiftiSource{write("flat.nii", NiftiFixture({6, 5}))}, NiftiError);
    const korvat::test::TempFiles files;
    // 400 bytes are more than the 348 of a NIfTI-1 header, so here the contents are wrong and not
    // merely the length for that version.
    const QString text = files.write(QStringLiteral("text.nii"), QByteArray(400, 'x'));
    EXPECT_THROW(NiftiSource{text}, NiftiError);
    EXPECT_THROW(NiftiSource{dir.filePath("missing.nii")}, NiftiError);
    // A directory has to end in the same error type as a missing file.
    EXPECT_THROW(NiftiSource{dir.path()}, NiftiError);
}

// The voxels of a `linear` volume of `dims` as int16 bytes in the machine's order.
std::vector<char> linear_int16(std::int64_t voxels)
{
    // The count must be the product of the dims in use: 6 * 5 * 4 = 120 voxels give 240 bytes.
    std::vector<char> bytes(static_cast<std::size_t>(voxels) * 2);
    for (std::int64_t k = 0; k < voxels; ++k) {
        const auto value = static_cast<std::int16_t>(linear(k));
        std::memcpy(bytes.data() + 2 * k, &value, 2);
    }
    return bytes;
}

TEST_F(NiftiSourceTest, ValidHeadersOfBothVersionsInBothByteOrdersOpen)
{
    for (const int version : {1, 2}) {
        for (const bool swapped : {false, true}) {
            for (const char* suffix : {".nii", ".nii.gz"}) {
                // The dims keep their defaults here; the 120 voxels below and the expected shape
                // line rely on these being 6, 5, 4.
                RawNiftiFixture spec;
                spec.version = version;
                spec.swapped = swapped;
                spec.data = linear_int16(6 * 5 * 4);
                std::vector<char> bytes = raw_nifti_bytes(spec);
                if (QByteArray(suffix).endsWith(".gz"))
                    bytes = gzip_bytes(bytes);
                // Each of the eight combinations gets its own file, for example v21.nii.gz for a
                // swapped version 2.
                const QString path = dir.filePath(QStringLiteral("v%1%2%3").arg(version).arg(swapped).arg(suffix));
                write_file_bytes(path, bytes);
                const std::string label = "NIfTI-" + std::to_string(version) + (swapped ? " swapped " : " ") + suffix;
                // Catching inside the loop ties an exception to its label and lets the remaining
                // combinations run.
                try {
                    NiftiSource source(path);
                    EXPECT_EQ(source.n_slices, 4) << label;
                    // The backward step from 3 to 0 makes a compressed source go back in its
                    // stream.
                    for (const std::int64_t z : {3, 0, 2})
                        EXPECT_EQ(source.get_slice(z), plane(6, 5, z)) << label << " z=" << z;
                    EXPECT_TRUE(source.properties().contains(QStringLiteral("\nShape: 6, 5, 4\nDtype: int16\n")))
                        << label;
                } catch (const std::exception& error) {
                    ADD_FAILURE() << label << ": " << error.what();
                }
            }
        }
    }
    // Scaling has to work on values already put into the machine's byte order: slice 1 holds 6 to
    // 11, and slope 2 gives 12 to 22.
    RawNiftiFixture scaled;
    scaled.version = 2;
    scaled.swapped = true;
    scaled.dims = {3, 2, 2};
    scaled.slope = 2.0;
    scaled.data = linear_int16(12);
    write_file_bytes(dir.filePath("scaled.nii"), raw_nifti_bytes(scaled));
    NiftiSource source(dir.filePath("scaled.nii"));
    EXPECT_EQ(source.get_slice(1), NdArray::from_values<float>({2, 3}, {12, 14, 16, 18, 20, 22}));
}

// The load's sampling reads planes for their range only: in pieces, never the whole plane. What it
// finds is what the whole plane gives, whatever the value type, scaling (a negative slope swaps the
// ends), NaN and the pieces' borders.
TEST_F(NiftiSourceTest, APlaneReadForItsRangeAgreesWithTheWholePlane)
{
    // The value function is kept as a plain pointer, which the two captureless lambdas below
    // convert to. A slope of 0 stands for a header without scaling.
    struct Case {
        const char* name;
        NiftiFixture spec;
        double slope, intercept;
        double (*value)(std::int64_t);
    };
    // Scatters the values so that the extremes can fall anywhere in a plane. The results lie
    // between -15000 and 15010 and fit an int16.
    const auto noisy = [](std::int64_t k) { return static_cast<double>(k * 7919 % 30011) - 15000.0; };
    // A plane here has 40 * 30 = 1200 voxels, so index 1234 falls in plane 1. Planes 0 and 2 stay
    // free of NaN, and both branches of the comparison below are used.
    const auto one_nan = [](std::int64_t k) {
        return k == 1234 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(k % 77);
    };
    // The 1024 x 700 planes take 1433600 bytes each as int16, against 2400 for the 40 x 30 ones,
    // so large and small planes are both covered. The slope of -0.5 turns the stored minimum into
    // the maximum.
    const Case cases[] = {
        {"int16.nii", NiftiFixture({40, 30, 3}), 0.0, 0.0, linear},
        {"pieces.nii.gz", NiftiFixture({1024, 700, 2}), 0.0, 0.0, noisy},
        {"scaled_pieces.nii.gz", NiftiFixture({1024, 700, 2}), -0.5, 3.0, noisy},
        {"int32_scaled.nii.gz", NiftiFixture({40, 30, 3}, DT_INT32), 3.0, 1.0, noisy},
        {"nan.nii", NiftiFixture({40, 30, 3}, DT_FLOAT32), 0.0, 0.0, one_nan},
        {"nan_scaled.nii", NiftiFixture({40, 30, 3}, DT_FLOAT32), 2.0, 0.0, one_nan},
        {"uint8.nii.gz", NiftiFixture({40, 30, 3}, DT_UINT8), 0.0, 0.0, linear},
        {"rgb.nii", NiftiFixture({40, 30, 3}, DT_RGB24), 0.0, 0.0, linear},
    };
    for (const Case& c : cases) {
        NiftiFixture spec = c.spec;
        spec.slope = c.slope;
        spec.intercept = c.intercept;
        NiftiSource source(write(c.name, spec, c.value));
        for (std::int64_t z = 0; z < source.n_slices; ++z) {
            const auto whole = source.get_slice(z).min_max();
            const auto in_pieces = source.slice_min_max(z);
            // The result is optional and is dereferenced below, so a missing range has to stop the
            // test here.
            ASSERT_TRUE(in_pieces) << c.name;
            // NaN is unequal to itself, so comparing the pairs would fail even when both are
            // right. One NaN in a plane makes both ends NaN.
            if (std::isnan(whole.first))
                EXPECT_TRUE(std::isnan(in_pieces->first) && std::isnan(in_pieces->second)) << c.name << " z=" << z;
            else
                EXPECT_EQ(*in_pieces, whole) << c.name << " z=" << z;
        }
        // The slice count itself is the first index past the end, and the range query refuses it
        // just as get_slice does.
        EXPECT_THROW((void)source.slice_min_max(source.n_slices), std::out_of_range) << c.name;
    }
    RawNiftiFixture swapped;
    swapped.version = 2;
    swapped.swapped = true;
    swapped.dims = {3, 2, 2};
    swapped.slope = 2.0;
    swapped.data = linear_int16(12);
    write_file_bytes(dir.filePath("swapped.nii"), raw_nifti_bytes(swapped));
    NiftiSource source(dir.filePath("swapped.nii"));
    // The indexes 6 to 11 of slice 1, doubled by the slope, run from 12 to 22; unswapped bytes
    // would give other ends.
    EXPECT_EQ(source.slice_min_max(1), std::make_pair(12.0, 22.0));
}

// Any header that fails a check ends in NiftiError, in every version, byte order and form: none
// reaches the NIfTI library, which trusts dim[0] and overflows its stack on 768.
TEST_F(NiftiSourceTest, HeadersThatFailACheckAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(RawNiftiFixture&)> edit;
        std::size_t cut = 0; // keep only this many bytes
    };
    // Used for NIfTI-2, whose axis lengths have 64 bits. NIfTI-1 stores them in 16 bits, hence
    // 32767 there. Seven such axes come to nearly 2^105 voxels, so even the product no longer fits
    // 64 bits.
    const std::int64_t huge = std::int64_t{1} << 40;
    const Case cases[] = {
        {"dim[0] 768, the stack smasher",
         [](RawNiftiFixture& h) {
             // 768 is 0x0300, which reads as 3 when the two bytes of a 16-bit field are exchanged,
             // so it can look like a plausible axis count in the other byte order.
             h.dim0 = 768;
             h.datatype = DT_UINT16;
         },
         540},
        {"dim[0] 768 with data", [](RawNiftiFixture& h) { h.dim0 = 768; }},
        {"dim[0] 100000", [](RawNiftiFixture& h) { h.dim0 = 100000; }},
        {"dim[0] 0", [](RawNiftiFixture& h) { h.dim0 = 0; }},
        {"dim[0] 8", [](RawNiftiFixture& h) { h.dim0 = 8; }},
        {"dim[0] -3", [](RawNiftiFixture& h) { h.dim0 = -3; }},
        {"an axis of length 0",
         [](RawNiftiFixture& h) {
             // The pair names the entry and the value written to it: dim[2] becomes 0, and in the
             // next case dim[1] becomes -6.
             h.dim = {2, 0};
         }},
        {"an axis of negative length",
         [](RawNiftiFixture& h) {
             h.dim = {1, -6};
         }},
        {"more data than 2^62 bits",
         [&](RawNiftiFixture& h) { h.dims = std::vector<std::int64_t>(7, h.version == 1 ? 32767 : huge); }},
        {"an unknown datatype", [](RawNiftiFixture& h) { h.datatype_field = 999; }},
        {"bitpix not that of the datatype", [](RawNiftiFixture& h) { h.bitpix = 8; }},
        {"header size 349", [](RawNiftiFixture& h) { h.sizeof_hdr = 349; }},
        {"header size 0", [](RawNiftiFixture& h) { h.sizeof_hdr = 0; }},
        {"the other version's magic", [](RawNiftiFixture& h) { h.magic = h.version == 1 ? "n+2" : "n+1"; }},
        {"a separate-file magic", [](RawNiftiFixture& h) { h.magic = h.version == 1 ? "ni1" : "ni2"; }},
        {"no magic", [](RawNiftiFixture& h) { h.magic = ""; }},
        {"vox_offset not finite or negative",
         [](RawNiftiFixture& h) { h.vox_offset = h.version == 1 ? std::numeric_limits<double>::quiet_NaN() : -1e9; }},
        {"vox_offset of 2^62", [](RawNiftiFixture& h) { h.vox_offset = 4.6116860184273879e18; }},
        {"a file that ends within the header", [](RawNiftiFixture&) {}, 300},
        {"a file of 3 bytes", [](RawNiftiFixture&) {}, 3},
        {"an empty file", [](RawNiftiFixture&) {}, 0},
    };
    // Each case is written in both versions, both byte orders, plain and compressed: eight files,
    // or four for the case that is skipped for version 1.
    for (const Case& test : cases) {
        for (const int version : {1, 2}) {
            for (const bool swapped : {false, true}) {
                RawNiftiFixture spec;
                spec.version = version;
                spec.swapped = swapped;
                spec.data = linear_int16(6 * 5 * 4);
                // Runs after the version is set, because several edits choose their value by
                // h.version, such as the magic of the other version.
                test.edit(spec);
                if (version == 1 && test.cut == 540)
                    continue; // the NIfTI-2 file as found
                std::vector<char> bytes = raw_nifti_bytes(spec);
                // A cut of 0 normally means the whole file, so the empty-file case is recognised
                // by the word in its name. The min keeps resize from padding a file that is
                // already shorter than the cut.
                if (test.cut > 0 || std::string(test.name).find("empty") != std::string::npos)
                    bytes.resize(std::min(bytes.size(), test.cut));
                for (const bool compressed : {false, true}) {
                    // The two names are reused in each round; the source of the round before is
                    // already destroyed when its file is overwritten.
                    const QString path = dir.filePath(compressed ? "h.nii.gz" : "h.nii");
                    write_file_bytes(path, compressed ? gzip_bytes(bytes) : bytes);
                    const std::string label = std::string(test.name) + ", NIfTI-" + std::to_string(version) +
                        (swapped ? " swapped" : "") + (compressed ? ", .nii.gz" : ", .nii");
                    try {
                        NiftiSource source(path);
                        ADD_FAILURE() << label << ": opened";
                    } catch (const NiftiError& error) {
                        // The wording matters as well as the type: NiftiError is also used for
                        // truncated or oversized data, and this failure must come from the header
                        // check.
                        EXPECT_TRUE(std::string(error.what()).find("not a valid NIfTI header") != std::string::npos)
                            << label << ": " << error.what();
                    }
                }
            }
        }
    }
}

TEST_F(NiftiSourceTest, AnOffsetPastTheDataFailsAtOpenOrAtItsPlanes)
{
    RawNiftiFixture spec;
    // The voxels take only 240 bytes, so an offset of a million points far beyond them.
    spec.vox_offset = 1e6;
    spec.data = linear_int16(6 * 5 * 4);
    const std::vector<char> bytes = raw_nifti_bytes(spec);
    write_file_bytes(dir.filePath("far.nii"), bytes);
    // The length of an uncompressed file is known without reading it, so the constructor itself
    // can refuse.
    EXPECT_THROW(NiftiSource{dir.filePath("far.nii")}, NiftiError);
    // The inflated size is not known at open: the planes fail.
    write_file_bytes(dir.filePath("far.nii.gz"), gzip_bytes(bytes));
    NiftiSource source(dir.filePath("far.nii.gz"));
    EXPECT_THROW(source.get_slice(0), NiftiError);
}

TEST_F(NiftiSourceTest, PlanesOverTheSliceCapAreRefusedBeforeAnyRead)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> dims;
        double slope;
    };
    // The limit applies to the plane as returned, not as stored: 16384 x 16384 int16 values take
    // 512 MiB, but scaling turns them into float32 and doubles that to 1 GiB. The last plane takes
    // 4 GiB, more than a 32-bit byte count can hold.
    const Case cases[] = {
        {"a 1 GiB int16 plane", {32768, 16384, 2}, 0.0},
        {"a 512 MiB int16 plane scaled into float32", {16384, 16384, 2}, 2.0},
        {"a 4 GiB plane", {65536, 32768, 3}, 0.0},
    };
    for (const Case& test : cases) {
        RawNiftiFixture spec;
        spec.version = 2; // axes over 32767
        spec.dims = test.dims;
        spec.slope = test.slope;
        // No voxels are supplied, so the file stays tiny whatever its header claims. It still
        // opens, because the size is judged per plane.
        write_file_bytes(dir.filePath("big.nii.gz"), gzip_bytes(raw_nifti_bytes(spec)));
        NiftiSource source(dir.filePath("big.nii.gz"));
        try {
            (void)source.get_slice(0);
            ADD_FAILURE() << test.name << ": read";
        } catch (const NiftiError& error) {
            EXPECT_TRUE(std::string(error.what()).find("too large") != std::string::npos) << test.name;
        }
        EXPECT_THROW((void)source.slice_min_max(0), NiftiError) << test.name; // no range of a refused plane
        // A count of zero shows that the refusal came before any plane data was decompressed, for
        // the slice and for the range alike.
        EXPECT_EQ(detail::nifti_inflated_bytes(source), 0) << test.name;
    }
    // At the cap, the size is no reason to refuse; this file simply has no data.
    RawNiftiFixture at_cap;
    // The same dims as the scaled case above, but without a slope the plane stays int16 at exactly
    // 512 MiB and passes the size check.
    at_cap.dims = {16384, 16384, 2};
    write_file_bytes(dir.filePath("cap.nii"), raw_nifti_bytes(at_cap));
    NiftiSource source(dir.filePath("cap.nii"));
    try {
        (void)source.get_slice(0);
        ADD_FAILURE() << "read";
    } catch (const NiftiError& error) {
        // The exact text separates the missing data from a refusal for size, which would raise the
        // same type.
        EXPECT_STREQ(error.what(), "NIfTI file is truncated");
    }
}

// Holding the up arrow near the end of a compressed volume: after the load's sampling pass, a step
// in either direction inflates at most one spacing of restart points (512 KiB) beyond its plane.
TEST_F(NiftiSourceTest, StepsInACompressedVolumeInflateOneSpacingAtMost)
{
    // A plane takes 32768 bytes, so one spacing of 512 KiB covers 16 planes and the bound comes to
    // 557056 bytes. The whole volume is 6553600 bytes, so inflating from the start for a late
    // plane would break the bound clearly.
    constexpr std::int64_t nx = 128, ny = 128, nz = 200, plane_bytes = nx * ny * 2;
    constexpr std::int64_t bound = (std::int64_t{512} << 10) + plane_bytes;
    NiftiSource source(write("steps.nii.gz", NiftiFixture({nx, ny, nz})));
    (void)_sample_range(source);
    // The count is read after the sampling pass, which has to come first: the steps below rely on
    // the restart points it leaves behind.
    const std::int64_t pass = detail::nifti_inflated_bytes(source);
    EXPECT_GE(pass, (nz - 4) * plane_bytes); // the sampling reached the last planes
    std::vector<std::int64_t> steps;
    for (std::int64_t z = nz - 1; z >= nz - 40; --z)
        steps.push_back(z);
    // After 40 single steps down from plane 199, these jump to the start, back to the end and into
    // the middle, so the bound is not tied to neighbouring planes.
    for (const std::int64_t z : {0, 1, 2, 199, 198, 100, 99})
        steps.push_back(z);
    for (const std::int64_t z : steps) {
        // The counter only accumulates, so the cost of one step is the difference around it.
        const std::int64_t before = detail::nifti_inflated_bytes(source);
        EXPECT_EQ(source.get_slice(z), plane(nx, ny, z)) << "z=" << z;
        EXPECT_LE(detail::nifti_inflated_bytes(source) - before, bound) << "z=" << z;
    }
}

TEST_F(NiftiSourceTest, UnreadableFilesNameThePermissionProblem)
{
    for (const char* name : {"locked.nii", "locked.nii.gz"}) {
        const QString path = write(name, NiftiFixture({6, 5, 4}));
        // Held in a named variable so that it lives until the end of this round and covers the
        // attempt to open the file.
        const korvat::test::Unreadable locked(dir.path(), path);
        try {
            NiftiSource source(path);
            ADD_FAILURE() << name << ": opened";
        } catch (const NiftiError& error) {
            // The system's reason must reach the message, so that a user can tell a locked file
            // from a damaged one.
            EXPECT_TRUE(std::string(error.what()).find("Permission denied") != std::string::npos)
                << name << ": " << error.what();
        }
    }
}

TEST_F(NiftiSourceTest, TruncatedDataFailsPerPlane)
{
    for (const char* name : {"cut.nii", "cut.nii.gz"}) {
        // Scattered values compress poorly, so half of the compressed file still holds the early
        // planes. With 8192 bytes per plane, plane 0 lies well before the cut and plane 7 well
        // after it.
        const QString path = write(name, NiftiFixture({64, 64, 8}),
                                   [](std::int64_t k) { return static_cast<double>(k * 7919 % 30011); });
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(file.size() / 2));
        file.close();
        // The header is intact, so opening succeeds and the damage shows only at the planes it
        // reaches.
        NiftiSource source(path);
        EXPECT_NO_THROW(source.get_slice(0)) << name;
        EXPECT_THROW(source.get_slice(7), NiftiError) << name;
        EXPECT_THROW((void)source.slice_min_max(7), NiftiError) << name;
        // Once the end of the data is known, planes past it fail without inflating anything.
        const std::int64_t inflated = detail::nifti_inflated_bytes(source);
        // Plane 7 failed above, so the source already knows where its data ends when it is asked
        // for plane 6.
        EXPECT_THROW(source.get_slice(6), NiftiError) << name;
        EXPECT_EQ(detail::nifti_inflated_bytes(source), inflated) << name;
        EXPECT_NO_THROW(source.get_slice(1)) << name; // the stream recovers after a failure
    }
}

TEST_F(NiftiSourceTest, PropertiesListTheHeader)
{
    NiftiFixture spec({6, 5, 4});
    // The first size has more digits than the text shows: six significant digits turn 0.48828125
    // into 0.488281, and 2.0 is listed as 2.
    spec.pixdim = {0.48828125, 0.5, 2.0};
    const QString path = write("p.nii", spec);
    NiftiSource source(path);
    EXPECT_EQ(source.properties(),
              QStringLiteral("Source: NIfTI · 4 slices\n"
                             "File: %1\n"
                             "Slices: 4\n"
                             "Shape: 6, 5, 4\n"
                             "Dtype: int16\n"
                             "Voxel size: 0.488281, 0.5, 2\n"
                             "Units: mm, s\n"
                             "Slope / intercept: None / None\n"
                             "qform_code: 1\n"
                             "sform_code: 0")
                  .arg(path));
    spec.slope = 2.5;
    spec.intercept = -1024;
    // The shape lists all four axes as stored, although the source shows the first volume alone.
    spec.dims = {6, 5, 4, 3};
    NiftiSource scaled(write("q.nii.gz", spec));
    EXPECT_TRUE(scaled.properties().contains(QStringLiteral("\nSlope / intercept: 2.5 / -1024\n")));
    EXPECT_TRUE(scaled.properties().contains(QStringLiteral("\nShape: 6, 5, 4, 3\n")));
}

TEST_F(NiftiSourceTest, ReaderCanBeBlockedForTests)
{
    const QString path = write("v.nii", NiftiFixture({6, 5, 4}));
    EXPECT_TRUE(_nifti_reader_available());
    // The switch is shared state and not part of a source, so it must be off again before another
    // test opens a file. The checks in between are EXPECT and not ASSERT, so a failed one does not
    // return before the reset.
    detail::set_nifti_reader_blocked(true);
    EXPECT_FALSE(_nifti_reader_available());
    EXPECT_THROW(NiftiSource{path}, NiftiError);
    detail::set_nifti_reader_blocked(false);
    EXPECT_TRUE(_nifti_reader_available());
    EXPECT_NO_THROW(NiftiSource{path});
}

} // namespace
