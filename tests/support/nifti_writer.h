#pragma once
// Writes small NIfTI-1 files with nifticlib for the volume source tests, the fuzz seeds and the benchmarks,
// and NIfTI-1 or NIfTI-2 files in either byte order, made from nifticlib's own header with fields changed
// at will, for the header checks.

#include <QFile>
#include <QString>

#include <support/gzip_writer.h>

#include <nifti2_io.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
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

/// A single-file NIfTI image written byte by byte around nifticlib's own header.
struct RawNiftiFixture {
    int version = 1; ///< 1 or 2
    bool swapped = false; ///< header and data in the byte order other than the machine's
    std::vector<std::int64_t> dims{6, 5, 4};
    int datatype = DT_INT16;
    double slope = 0.0;
    /// Voxel data in the machine's byte order, written after the header and four bytes of
    /// extension flags; nothing when empty.
    std::vector<char> data;
    // Fields changed after nifticlib made the header, before any swap.
    std::optional<int> sizeof_hdr;
    std::optional<std::string> magic;
    std::optional<std::int64_t> dim0;
    std::optional<std::pair<int, std::int64_t>> dim; ///< axis, length
    std::optional<int> datatype_field, bitpix;
    std::optional<double> vox_offset;
};

/// Sets the fields `spec` changes in a header nifticlib made.
template <typename Header>
void edit_raw_header(Header& h, const RawNiftiFixture& spec)
{
    h.vox_offset = sizeof(Header) + 4;
    h.scl_slope = static_cast<decltype(h.scl_slope)>(spec.slope);
    if (spec.sizeof_hdr)
        h.sizeof_hdr = *spec.sizeof_hdr;
    if (spec.magic) {
        std::memset(h.magic, 0, sizeof h.magic);
        std::memcpy(h.magic, spec.magic->data(), std::min(spec.magic->size(), sizeof h.magic));
    }
    if (spec.dim0)
        h.dim[0] = static_cast<std::remove_reference_t<decltype(h.dim[0])>>(*spec.dim0);
    if (spec.dim)
        h.dim[spec.dim->first] = static_cast<std::remove_reference_t<decltype(h.dim[0])>>(spec.dim->second);
    if (spec.datatype_field)
        h.datatype = static_cast<short>(*spec.datatype_field);
    if (spec.bitpix)
        h.bitpix = static_cast<short>(*spec.bitpix);
    if (spec.vox_offset)
        h.vox_offset = static_cast<decltype(h.vox_offset)>(*spec.vox_offset);
}
/// The bytes of `spec`'s file.
inline std::vector<char> raw_nifti_bytes(const RawNiftiFixture& spec)
{
    std::int64_t dims[8] = {static_cast<std::int64_t>(spec.dims.size()), 1, 1, 1, 1, 1, 1, 1};
    for (std::size_t i = 0; i < spec.dims.size(); ++i)
        dims[i + 1] = spec.dims[i];
    std::vector<char> bytes;
    const auto append = [&bytes](const void* header, std::size_t size) {
        const auto* first = static_cast<const char*>(header);
        bytes.insert(bytes.end(), first, first + size);
    };
    if (spec.version == 1) {
        nifti_1_header* h = nifti_make_new_n1_header(dims, spec.datatype);
        edit_raw_header(*h, spec);
        if (spec.swapped)
            nifti_swap_as_nifti1(h);
        append(h, sizeof *h);
        free(h);
    } else {
        nifti_2_header* h = nifti_make_new_n2_header(dims, spec.datatype);
        edit_raw_header(*h, spec);
        if (spec.swapped)
            nifti_swap_as_nifti2(h);
        append(h, sizeof *h);
        free(h);
    }
    bytes.resize(bytes.size() + 4, 0);
    std::vector<char> data = spec.data;
    int nbyper = 0, swapsize = 0;
    nifti_datatype_sizes(spec.datatype, &nbyper, &swapsize);
    if (spec.swapped && swapsize > 1)
        nifti_swap_Nbytes(static_cast<std::int64_t>(data.size()) / swapsize, swapsize, data.data());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

/// Writes `bytes` to `path`.
inline void write_file_bytes(const QString& path, const std::vector<char>& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace korvat::test
