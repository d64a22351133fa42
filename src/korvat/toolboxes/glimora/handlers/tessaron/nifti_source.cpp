#include "nifti_source.h"

#include "fmt.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#if TESSARON_WITH_NIFTI
#include <nifti2_io.h>
#endif

namespace korvat::toolboxes::glimora::handlers::tessaron {

namespace radmoor = utils::radmoor;
using radmoor::DType;
using radmoor::NdArray;

namespace {

std::atomic<bool> g_reader_blocked{false};

} // namespace

namespace detail {
void set_nifti_reader_blocked(bool blocked)
{
    g_reader_blocked = blocked;
}
} // namespace detail

bool _nifti_reader_available()
{
#if TESSARON_WITH_NIFTI
    return !g_reader_blocked;
#else
    return false;
#endif
}

#if TESSARON_WITH_NIFTI

namespace {

// The largest plane read (1 GiB).
constexpr std::int64_t MAX_PLANE_BYTES = std::int64_t{1} << 30;
// Compressed data is read in pieces of this size, so memory follows what the file really holds.
constexpr std::int64_t READ_CHUNK_BYTES = 16 << 20;

struct VoxelType {
    int code;
    const char* name;
    std::optional<DType> dtype; // no value: no plane can be made of it
    int channels; // 1, or 3 / 4 bytes per voxel for RGB / RGBA
};

constexpr VoxelType VOXEL_TYPES[] = {
    {DT_UINT8, "uint8", DType::UInt8, 1},           {DT_INT8, "int8", DType::Int8, 1},
    {DT_INT16, "int16", DType::Int16, 1},           {DT_UINT16, "uint16", DType::UInt16, 1},
    {DT_INT32, "int32", DType::Int32, 1},           {DT_UINT32, "uint32", DType::UInt32, 1},
    {DT_INT64, "int64", DType::Int64, 1},           {DT_UINT64, "uint64", DType::UInt64, 1},
    {DT_FLOAT32, "float32", DType::Float32, 1},     {DT_FLOAT64, "float64", DType::Float64, 1},
    {DT_RGB24, "rgb24", DType::UInt8, 3},           {DT_RGBA32, "rgba32", DType::UInt8, 4},
    {DT_BINARY, "bool", std::nullopt, 1},           {DT_FLOAT128, "float128", std::nullopt, 1},
    {DT_COMPLEX64, "complex64", std::nullopt, 1},   {DT_COMPLEX128, "complex128", std::nullopt, 1},
    {DT_COMPLEX256, "complex256", std::nullopt, 1},
};

const VoxelType* voxel_type(int code)
{
    for (const VoxelType& type : VOXEL_TYPES) {
        if (type.code == code)
            return &type;
    }
    return nullptr;
}

QString voxel_type_name(int code)
{
    if (const VoxelType* type = voxel_type(code))
        return QString::fromLatin1(type->name);
    return QString::fromLatin1(nifti_datatype_string(code));
}

void quiet_reader()
{
    static std::once_flag once;
    std::call_once(once, [] { nifti_set_debug_level(0); });
}

// The header's scaling, as the NIfTI-1 rule has it: none when the slope is zero or not finite.
std::optional<std::pair<double, double>> scaling(const nifti_image& header)
{
    if (header.scl_slope == 0.0 || !std::isfinite(header.scl_slope))
        return std::nullopt;
    return std::pair{header.scl_slope, std::isfinite(header.scl_inter) ? header.scl_inter : 0.0};
}

NdArray scaled(const NdArray& raw, double slope, double intercept)
{
    const bool narrow = raw.itemsize() <= 2 || raw.dtype() == DType::Float32;
    NdArray out = raw.astype(narrow ? DType::Float32 : DType::Float64);
    radmoor::visit_dtype(out.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_floating_point_v<T>) {
            T* values = out.data<T>();
            for (std::int64_t i = 0; i < out.size(); ++i)
                values[i] = static_cast<T>(values[i] * static_cast<T>(slope) + static_cast<T>(intercept));
        }
    });
    return out;
}

} // namespace

struct NiftiSource::Image {
    nifti_image* header = nullptr;
    znzFile stream = nullptr;
    bool compressed = false;
    std::int64_t file_size = 0;

    ~Image()
    {
        close_stream();
        if (header)
            nifti_image_free(header);
    }
    void close_stream() noexcept
    {
        if (!znz_isnull(stream))
            znzclose(stream);
        stream = nullptr;
    }
};

NiftiSource::NiftiSource(const QString& file_path)
    : _img(std::make_unique<Image>())
{
    if (!_nifti_reader_available())
        throw NiftiError("NIfTI reader is not available");
    _file_path = file_path;
    quiet_reader();
    const QFileInfo info(file_path);
    if (!info.isFile())
        throw NiftiError("Cannot read NIfTI file: not a regular file");
    _img->header = nifti_image_read(QFile::encodeName(file_path).constData(), 0);
    if (!_img->header || !_img->header->iname)
        throw NiftiError("Cannot read NIfTI file: not a valid NIfTI header");
    const nifti_image& header = *_img->header;
    if (header.dim[0] < 3)
        throw NiftiError("NIfTI image has fewer than three axes");
    _img->compressed = nifti_is_gzfile(header.iname) != 0;
    _img->file_size = QFileInfo(QFile::decodeName(header.iname)).size();
    n_slices = header.dim[3];
    name = QStringLiteral("NIfTI · %1 slices").arg(n_slices);
}

NiftiSource::~NiftiSource() = default;

NdArray NiftiSource::get_slice(std::int64_t index)
{
    const nifti_image& header = *_img->header;
    if (index < 0 || index >= n_slices)
        throw std::out_of_range("index " + std::to_string(index) + " is out of bounds for axis 2 with size " +
                                std::to_string(n_slices));
    const VoxelType* type = voxel_type(header.datatype);
    if (!type || !type->dtype)
        throw NiftiError("Unsupported NIfTI data type " + voxel_type_name(header.datatype).toStdString());
    const std::int64_t columns = header.dim[1], rows = header.dim[2];
    radmoor::Shape shape{rows, columns};
    if (type->channels > 1)
        shape.push_back(type->channels);
    std::int64_t plane_bytes = 0;
    try {
        plane_bytes = radmoor::checked_element_count(shape, *type->dtype) *
            static_cast<std::int64_t>(radmoor::dtype_size(*type->dtype));
    } catch (const radmoor::NdArrayError&) {
        throw NiftiError("NIfTI plane is too large");
    }
    if (plane_bytes > MAX_PLANE_BYTES)
        throw NiftiError("NIfTI plane is too large");
    if (header.iname_offset < 0 ||
        index > (INT64_MAX - header.iname_offset) / std::max<std::int64_t>(plane_bytes, 1) - 1)
        throw NiftiError("NIfTI plane lies outside the file");
    const std::int64_t offset = header.iname_offset + index * plane_bytes;
    if (!_img->compressed && offset + plane_bytes > _img->file_size)
        throw NiftiError("NIfTI file is truncated");

    if (znz_isnull(_img->stream)) {
        _img->stream = znzopen(header.iname, "rb", _img->compressed ? 1 : 0);
        if (znz_isnull(_img->stream))
            throw NiftiError("Cannot open NIfTI data");
    }
    // Forward seeks in a compressed stream decompress only what lies between; a backward one
    // rewinds to the start.
    if (znzseek(_img->stream, static_cast<znz_off_t>(offset), SEEK_SET) < 0) {
        _img->close_stream();
        throw NiftiError("Cannot seek in NIfTI data");
    }
    NdArray plane;
    const auto read_fully = [&](std::byte* into, std::int64_t count) {
        if (znzread(into, 1, static_cast<std::size_t>(count), _img->stream) < static_cast<std::size_t>(count)) {
            _img->close_stream(); // the stream's position is unknown now
            throw NiftiError("NIfTI file is truncated");
        }
    };
    if (!_img->compressed) {
        plane = NdArray::allocate(*type->dtype, shape); // the file holds it: checked above
        read_fully(plane.bytes(), plane_bytes);
    } else {
        // The stored size of compressed data is unknown: read piece by piece, so that memory grows
        // only with what the stream really yields.
        std::vector<std::byte> bytes;
        while (static_cast<std::int64_t>(bytes.size()) < plane_bytes) {
            const auto have = static_cast<std::int64_t>(bytes.size());
            const std::int64_t want = std::min(plane_bytes - have, READ_CHUNK_BYTES);
            bytes.resize(static_cast<std::size_t>(have + want));
            read_fully(bytes.data() + have, want);
        }
        plane = NdArray::allocate(*type->dtype, shape);
        std::memcpy(plane.bytes(), bytes.data(), bytes.size());
    }
    if (header.byteorder != nifti_short_order() && header.swapsize > 1)
        nifti_swap_Nbytes(plane.size(), header.swapsize, plane.bytes());
    if (type->channels == 1) {
        if (const auto scale = scaling(header); scale && !(scale->first == 1.0 && scale->second == 0.0))
            return scaled(plane, scale->first, scale->second);
    }
    return plane;
}

QString NiftiSource::properties()
{
    QStringList lines{VolumeSource::properties()};
    const nifti_image* header = _img ? _img->header : nullptr;
    if (!header)
        return lines.join(QLatin1Char('\n'));
    const std::int64_t axes = std::clamp<std::int64_t>(header->dim[0], 0, 7);
    FmtList shape, voxel;
    for (std::int64_t axis = 1; axis <= axes; ++axis) {
        shape.emplace_back(header->dim[axis]);
        voxel.emplace_back(header->pixdim[axis]);
    }
    lines << QStringLiteral("Shape: ") + _fmt(shape);
    lines << QStringLiteral("Dtype: ") + _fmt(voxel_type_name(header->datatype));
    lines << QStringLiteral("Voxel size: ") + _fmt(voxel);
    lines << QStringLiteral("Units: ") +
            _fmt(FmtList{nifti_units_string(header->xyz_units), nifti_units_string(header->time_units)});
    const auto scale = scaling(*header);
    lines << QStringLiteral("Slope / intercept: ") + (scale ? _fmt(scale->first) : _fmt(FmtValue{})) +
            QStringLiteral(" / ") + (scale ? _fmt(scale->second) : _fmt(FmtValue{}));
    lines << QStringLiteral("qform_code: ") + _fmt(header->qform_code);
    lines << QStringLiteral("sform_code: ") + _fmt(header->sform_code);
    return lines.join(QLatin1Char('\n'));
}

void NiftiSource::close() noexcept
{
    if (_img)
        _img->close_stream();
}

#else // without the NIfTI reader

struct NiftiSource::Image { };

NiftiSource::NiftiSource(const QString& file_path)
{
    _file_path = file_path;
    throw NiftiError("NIfTI reader is not available");
}

NiftiSource::~NiftiSource() = default;

NdArray NiftiSource::get_slice(std::int64_t)
{
    throw NiftiError("NIfTI reader is not available");
}

QString NiftiSource::properties()
{
    return VolumeSource::properties();
}

void NiftiSource::close() noexcept
{
}

#endif

} // namespace korvat::toolboxes::glimora::handlers::tessaron
