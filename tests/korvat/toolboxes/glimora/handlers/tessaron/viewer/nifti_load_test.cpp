// Loading a compressed NIfTI volume whose header scales its values: the work the load does on the
// file, counted in inflated bytes.
#include <korvat/toolboxes/glimora/handlers/tessaron/nifti_source.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/viewer/volume_viewer.h>

#include <support/nifti_writer.h>
#include <support/qt_printers.h>

#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace korvat;
using namespace korvat::toolboxes::glimora::handlers::tessaron;

namespace {

using korvat::test::NiftiFixture;
using korvat::utils::radmoor::NdArray;

// A NIfTI source that reads every slice whole: it hides the source's ranges read in pieces, as a
// source without them would.
class WholeSlices : public VolumeSource {
public:
    explicit WholeSlices(std::unique_ptr<NiftiSource> source)
        : _source(std::move(source))
    {
        n_slices = _source->n_slices;
    }
    NdArray get_slice(std::int64_t index) override { return _source->get_slice(index); }
    void close() noexcept override { _source->close(); }

private:
    std::unique_ptr<NiftiSource> _source;
};

struct Loaded {
    std::int64_t inflated = 0;
    std::optional<NdArray> shown;
    std::optional<graphics::Levels> levels;
    std::vector<int> spins; // W and L: their ranges, then their values
};

Loaded load(const QString& path, bool whole)
{
    VolumeViewer viewer;
    NiftiSource* nifti = nullptr;
    viewer.set_source_factory([&](const QString& file) -> std::unique_ptr<VolumeSource> {
        auto source = std::make_unique<NiftiSource>(file);
        nifti = source.get();
        if (whole)
            return std::make_unique<WholeSlices>(std::move(source));
        return source;
    });
    viewer.load_volume(path);
    Loaded loaded;
    loaded.inflated = detail::nifti_inflated_bytes(*nifti);
    loaded.shown = viewer.shown_slice();
    loaded.levels = viewer.stored_levels();
    for (const QSpinBox* spin : viewer.findChildren<QSpinBox*>())
        loaded.spins.insert(loaded.spins.end(), {spin->minimum(), spin->maximum(), spin->value()});
    return loaded;
}

// The sampling inflates and scales slice 0 first; the load shows that slice, so the file is inflated
// once from end to end. Reading it again for the view would inflate one more plane.
TEST(NiftiLoadTest, TheFirstSliceOfAScaledCompressedVolumeIsInflatedOnce)
{
    constexpr std::int64_t nx = 300, ny = 200, nz = 3, plane_bytes = nx * ny * 2;
    constexpr std::int64_t data_offset = 352; // nifticlib's header and four bytes of extension flags
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scaled.nii.gz"));
    NiftiFixture spec({nx, ny, nz});
    spec.slope = 2.0;
    spec.intercept = -3.0;
    korvat::test::write_nifti(path, spec, [](std::int64_t k) { return static_cast<double>(k * 7919 % 30011); });

    const Loaded kept = load(path, false);
    EXPECT_EQ(kept.inflated, data_offset + nz * plane_bytes);
    const Loaded read_again = load(path, true);
    EXPECT_EQ(read_again.inflated, data_offset + (nz + 1) * plane_bytes);

    // What the user sees does not depend on where the shown slice came from.
    ASSERT_TRUE(kept.shown);
    EXPECT_EQ(kept.shown->dtype(), korvat::utils::radmoor::DType::Float32);
    EXPECT_EQ(*kept.shown, NiftiSource(path).get_slice(0));
    EXPECT_EQ(kept.shown, read_again.shown);
    EXPECT_EQ(kept.levels, read_again.levels);
    EXPECT_EQ(kept.spins, read_again.spins);
}

} // namespace
