#pragma once
// Writes small NIfTI-1 files with nifticlib for the volume source tests, the fuzz seeds and the benchmarks.

#include <QFile>
#include <QString>

#include <nifti2_io.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

namespace korvat::test {

struct NiftiFixture {
    NiftiFixture(std::vector<std::int64_t> dims_, int datatype_ = DT_INT16)
        : dims(std::move(dims_))
        , datatype(datatype_)
    {
    }
    std::vector<std::int64_t> dims; ///< nx, ny, nz[, nt]
    int datatype = DT_INT16;
    double slope = 0.0, intercept = 0.0; ///< slope 0: the header does not scale
    std::vector<double> pixdim; ///< one per axis; 1.0 where missing
    int xyz_units = NIFTI_UNITS_MM, time_units = NIFTI_UNITS_SEC;
    int qform_code = 1, sform_code = 0;
};

/// Writes `spec` to `path` (".nii" or ".nii.gz"); voxel k (x fastest) holds value(k) converted to
/// the data type.
inline void write_nifti(const QString& path, const NiftiFixture& spec, const std::function<double(std::int64_t)>& value)
{
    std::int64_t dims[8] = {static_cast<std::int64_t>(spec.dims.size()), 1, 1, 1, 1, 1, 1, 1};
    for (std::size_t i = 0; i < spec.dims.size(); ++i)
        dims[i + 1] = spec.dims[i];
    nifti_image* nim = nifti_make_new_nim(dims, spec.datatype, 1);
    if (!nim)
        throw std::runtime_error("cannot make NIfTI image");
    for (std::size_t i = 0; i < spec.dims.size(); ++i)
        nim->pixdim[i + 1] = i < spec.pixdim.size() ? spec.pixdim[i] : 1.0;
    nim->dx = nim->pixdim[1];
    nim->dy = nim->pixdim[2];
    nim->dz = nim->pixdim[3];
    nim->scl_slope = spec.slope;
    nim->scl_inter = spec.intercept;
    nim->xyz_units = spec.xyz_units;
    nim->time_units = spec.time_units;
    nim->qform_code = spec.qform_code;
    nim->sform_code = spec.sform_code;
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(nim->nvox); ++k) {
        const double v = value(k);
        auto* bytes = static_cast<std::uint8_t*>(nim->data);
        switch (spec.datatype) {
        case DT_UINT8:
            bytes[k] = static_cast<std::uint8_t>(v);
            break;
        case DT_INT16:
            reinterpret_cast<std::int16_t*>(bytes)[k] = static_cast<std::int16_t>(v);
            break;
        case DT_UINT16:
            reinterpret_cast<std::uint16_t*>(bytes)[k] = static_cast<std::uint16_t>(v);
            break;
        case DT_INT32:
            reinterpret_cast<std::int32_t*>(bytes)[k] = static_cast<std::int32_t>(v);
            break;
        case DT_FLOAT32:
            reinterpret_cast<float*>(bytes)[k] = static_cast<float>(v);
            break;
        case DT_FLOAT64:
            reinterpret_cast<double*>(bytes)[k] = v;
            break;
        case DT_RGB24:
            bytes[3 * k] = bytes[3 * k + 1] = bytes[3 * k + 2] = static_cast<std::uint8_t>(v);
            break;
        default:
            throw std::runtime_error("fixture data type not handled");
        }
    }
    nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
    if (nifti_set_filenames(nim, QFile::encodeName(path).constData(), 0, 1) != 0) {
        nifti_image_free(nim);
        throw std::runtime_error("cannot name NIfTI file");
    }
    nifti_image_write(nim);
    nifti_image_free(nim);
}

} // namespace korvat::test
