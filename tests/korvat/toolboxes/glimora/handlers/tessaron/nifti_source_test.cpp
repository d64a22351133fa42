#include <korvat/toolboxes/glimora/handlers/tessaron/nifti_source.h>

#include <support/nifti_writer.h>
#include <support/qt_printers.h>
#include <support/temp_files.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    return static_cast<double>(k % 30000);
}

class NiftiSourceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString write(const QString& name, const NiftiFixture& spec, double (*value)(std::int64_t) = linear)
    {
        const QString path = dir.filePath(name);
        write_nifti(path, spec, value);
        return path;
    }

    // The expected plane z of a volume written with `linear`: rows follow y, columns x.
    static NdArray plane(std::int64_t nx, std::int64_t ny, std::int64_t z)
    {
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
        source.close();
        EXPECT_EQ(source.get_slice(3), plane(6, 5, 3)) << name;
        source.close();
        source.close();
    }
}

TEST_F(NiftiSourceTest, FourDimensionalImagesShowTheirFirstVolume)
{
    NiftiSource source(write("t.nii.gz", NiftiFixture({6, 5, 3, 2})));
    EXPECT_EQ(source.n_slices, 3);
    EXPECT_EQ(source.get_slice(2), plane(6, 5, 2));
}

TEST_F(NiftiSourceTest, ScaledHeadersGiveScaledValues)
{
    NiftiFixture spec({3, 2, 2});
    spec.slope = 2.0;
    spec.intercept = -10.0;
    NiftiSource narrow(write("s16.nii", spec));
    EXPECT_EQ(narrow.get_slice(1), NdArray::from_values<float>({2, 3}, {2, 4, 6, 8, 10, 12}));
    spec.datatype = DT_INT32;
    NiftiSource wide(write("s32.nii.gz", spec));
    EXPECT_EQ(wide.get_slice(1), NdArray::from_values<double>({2, 3}, {2, 4, 6, 8, 10, 12}));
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
    EXPECT_EQ(colour.value(1, 2, 0), 11.0);
}

TEST_F(NiftiSourceTest, IndexesOutsideTheVolumeRaise)
{
    NiftiSource source(write("v.nii", NiftiFixture({6, 5, 4})));
    EXPECT_THROW(source.get_slice(4), std::out_of_range);
    EXPECT_THROW(source.get_slice(-1), std::out_of_range);
}

TEST_F(NiftiSourceTest, RefusesTwoAxesAndFilesThatAreNotNifti)
{
    EXPECT_THROW(NiftiSource{write("flat.nii", NiftiFixture({6, 5}))}, NiftiError);
    const korvat::test::TempFiles files;
    const QString text = files.write(QStringLiteral("text.nii"), QByteArray(400, 'x'));
    EXPECT_THROW(NiftiSource{text}, NiftiError);
    EXPECT_THROW(NiftiSource{dir.filePath("missing.nii")}, NiftiError);
    EXPECT_THROW(NiftiSource{dir.path()}, NiftiError);
}

TEST_F(NiftiSourceTest, TruncatedDataFailsPerPlane)
{
    for (const char* name : {"cut.nii", "cut.nii.gz"}) {
        const QString path = write(name, NiftiFixture({64, 64, 8}),
                                   [](std::int64_t k) { return static_cast<double>(k * 7919 % 30011); });
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(file.size() / 2));
        file.close();
        NiftiSource source(path);
        EXPECT_NO_THROW(source.get_slice(0)) << name;
        EXPECT_THROW(source.get_slice(7), NiftiError) << name;
        EXPECT_NO_THROW(source.get_slice(1)) << name; // the stream recovers after a failure
    }
}

TEST_F(NiftiSourceTest, PropertiesListTheHeader)
{
    NiftiFixture spec({6, 5, 4});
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
    spec.dims = {6, 5, 4, 3};
    NiftiSource scaled(write("q.nii.gz", spec));
    EXPECT_TRUE(scaled.properties().contains(QStringLiteral("\nSlope / intercept: 2.5 / -1024\n")));
    EXPECT_TRUE(scaled.properties().contains(QStringLiteral("\nShape: 6, 5, 4, 3\n")));
}

TEST_F(NiftiSourceTest, ReaderCanBeBlockedForTests)
{
    const QString path = write("v.nii", NiftiFixture({6, 5, 4}));
    EXPECT_TRUE(_nifti_reader_available());
    detail::set_nifti_reader_blocked(true);
    EXPECT_FALSE(_nifti_reader_available());
    EXPECT_THROW(NiftiSource{path}, NiftiError);
    detail::set_nifti_reader_blocked(false);
    EXPECT_TRUE(_nifti_reader_available());
    EXPECT_NO_THROW(NiftiSource{path});
}

} // namespace
