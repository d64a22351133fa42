// Writes the volume samples of examples/: a TIFF stack, a NIfTI volume and a small DICOM series of
// one synthetic phantom (an ellipsoid "head" with two inner structures), so that every road of the
// volume preview has a file to open. The pictures are the same on every run (DICOM files get fresh
// instance UIDs).
//
// Usage: korvat_volume_examples <folder>
#include <support/dicom_writer.h>
#include <support/nifti_writer.h>
#include <support/tiff_writer.h>

#include <QDir>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

using korvat::utils::radmoor::DType;
using korvat::utils::radmoor::NdArray;

namespace {

/// The phantom's value at (x, y, z), each in -1..1: air, a skull shell, brain, and two brighter blobs;
/// every axial slice cuts the head, so the first slice's levels suit the whole volume.
double phantom(double x, double y, double z)
{
    const auto inside = [](double x0, double y0, double z0, double a, double b, double c, double x1, double y1,
                           double z1) {
        const double u = (x1 - x0) / a, v = (y1 - y0) / b, w = (z1 - z0) / c;
        return u * u + v * v + w * w <= 1.0;
    };
    double value = 0.0;
    if (inside(0, 0, 0, 0.85, 0.95, 1.3, x, y, z))
        value = 1000.0; // bone
    if (inside(0, 0, 0, 0.78, 0.88, 1.2, x, y, z))
        value = 400.0; // tissue
    if (inside(-0.3, 0.1, 0.1, 0.2, 0.3, 0.25, x, y, z))
        value = 700.0; // left structure
    if (inside(0.3, -0.2, -0.1, 0.15, 0.15, 0.3, x, y, z))
        value = 850.0;
    return value + 20.0 * std::sin(9.0 * x) * std::cos(7.0 * y); // a little texture
}

double coordinate(std::int64_t i, std::int64_t n)
{
    return 2.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(n) - 1.0;
}

NdArray plane(std::int64_t side, std::int64_t z, std::int64_t depth, double offset)
{
    NdArray a = NdArray::zeros(DType::Int16, {side, side});
    for (std::int64_t r = 0; r < side; ++r) {
        for (std::int64_t c = 0; c < side; ++c) {
            a.at<std::int16_t>(r, c) = static_cast<std::int16_t>(
                std::lround(offset + phantom(coordinate(c, side), coordinate(r, side), coordinate(z, depth))));
        }
    }
    return a;
}

void write_stack(const QDir& out)
{
    constexpr std::int64_t side = 96, depth = 12;
    std::vector<korvat::test::TiffPage> pages;
    for (std::int64_t z = 0; z < depth; ++z) {
        pages.emplace_back(plane(side, z, depth, 100.0).astype(DType::UInt16), COMPRESSION_ADOBE_DEFLATE, 0, false, 0,
                           16);
    }
    pages.front().description = "Synthetic head phantom, 12 axial slices";
    korvat::test::write_tiff(out.filePath("volume_stack.tif"), pages);
}

void write_nifti(const QDir& out)
{
    constexpr std::int64_t nx = 64, ny = 64, nz = 24;
    korvat::test::NiftiFixture spec({nx, ny, nz}, DT_INT16);
    spec.pixdim = {3.0, 3.0, 6.0};
    korvat::test::write_nifti(out.filePath("volume_phantom.nii.gz"), spec, [&](std::int64_t k) {
        const std::int64_t x = k % nx, y = (k / nx) % ny, z = k / (nx * ny);
        return phantom(coordinate(x, nx), -coordinate(y, ny), coordinate(z, nz));
    });
}

void write_series(const QDir& out)
{
    constexpr std::int64_t side = 64, depth = 4;
    for (std::int64_t z = 0; z < depth; ++z) {
        korvat::test::DicomFixture spec;
        spec.pixels = plane(side, z, depth, -1000.0); // Hounsfield-like: air at -1000
        spec.elements = {
            {"PatientName", "Phantom^Volume"},
            {"Modality", "CT"},
            {"StudyDescription", "Volume preview sample"},
            {"SeriesDescription", "Synthetic head, 4 slices"},
            {"SeriesInstanceUID", "1.2.826.0.1.3680043.10.1234.1"},
            {"ImagePositionPatient", "-96\\-96\\" + std::to_string(10 * z)},
            {"InstanceNumber", std::to_string(depth - z)},
            {"PixelSpacing", "3\\3"},
            {"SliceThickness", "10"},
        };
        // Files named against the slice order, so the series shows sorting by position.
        const QString name = QStringLiteral("volume_series_%1.dcm").arg(depth - z);
        korvat::test::write_dicom(out.filePath(name).toStdString(), spec);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    try {
        const QDir out(QString::fromLocal8Bit(argv[1]));
        write_stack(out);
        write_nifti(out);
        write_series(out);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
