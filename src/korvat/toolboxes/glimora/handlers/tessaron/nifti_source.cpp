#include "nifti_source.h"

#include "fmt.h"
#include "seekable_gzip.h"

#include <korvat/toolboxes/glimora/handlers/file_reading/file_reading.h>
#include <korvat/utils/native_path.h>

#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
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

// Compressed input allowed for the header's bytes: real writers put them in the first block.
constexpr std::int64_t MAX_HEADER_INPUT_BYTES = std::int64_t{1} << 20;
// The most data a header may describe (2^62 bits), and the largest data offset: the sum of any
// offset and size below them never overflows.
constexpr std::int64_t MAX_DATA_BITS = std::int64_t{1} << 62;
constexpr std::int64_t MAX_DATA_OFFSET = std::int64_t{1} << 62;
// Scaled planes, and planes read only for their range, are read in pieces of this much stored data.
constexpr std::int64_t PIECE_BYTES = std::int64_t{1} << 20;

struct VoxelType {
    int code;
    int bitpix;
    const char* name;
    std::optional<DType> dtype; // no value: no plane can be made of it
    int channels; // 1, or 3 / 4 bytes per voxel for RGB / RGBA
};

constexpr VoxelType VOXEL_TYPES[] = {
    {DT_UINT8, 8, "uint8", DType::UInt8, 1},
    {DT_INT8, 8, "int8", DType::Int8, 1},
    {DT_INT16, 16, "int16", DType::Int16, 1},
    {DT_UINT16, 16, "uint16", DType::UInt16, 1},
    {DT_INT32, 32, "int32", DType::Int32, 1},
    {DT_UINT32, 32, "uint32", DType::UInt32, 1},
    {DT_INT64, 64, "int64", DType::Int64, 1},
    {DT_UINT64, 64, "uint64", DType::UInt64, 1},
    {DT_FLOAT32, 32, "float32", DType::Float32, 1},
    {DT_FLOAT64, 64, "float64", DType::Float64, 1},
    {DT_RGB24, 24, "rgb24", DType::UInt8, 3},
    {DT_RGBA32, 32, "rgba32", DType::UInt8, 4},
    {DT_BINARY, 1, "bool", std::nullopt, 1},
    {DT_FLOAT128, 128, "float128", std::nullopt, 1},
    {DT_COMPLEX64, 64, "complex64", std::nullopt, 1},
    {DT_COMPLEX128, 128, "complex128", std::nullopt, 1},
    {DT_COMPLEX256, 256, "complex256", std::nullopt, 1},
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

[[noreturn]] void invalid_header(const std::string& reason)
{
    throw NiftiError("Cannot read NIfTI file: not a valid NIfTI header (" + reason + ")");
}

// A field of the header bytes, in the file's byte order.
template <typename T>
T field(const std::vector<std::byte>& bytes, std::size_t offset, bool swapped)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::array<std::byte, sizeof(T)> raw;
    std::memcpy(raw.data(), bytes.data() + offset, sizeof(T));
    if (swapped)
        std::reverse(raw.begin(), raw.end());
    return std::bit_cast<T>(raw);
}

// What the checked header says about where the voxels are.
struct Layout {
    int version = 1; // 1 or 2
    std::size_t header_size = 0; // 348 or 540
    bool swapped = false; // the file's byte order is not the machine's
    const VoxelType* type = nullptr;
    std::array<std::int64_t, 8> dim{};
    std::int64_t data_offset = 0;
};

// Checks the first bytes of a file (up to 540, fewer when it is shorter) as a NIfTI-1 or NIfTI-2
// header, so that nifticlib only ever sees a header it handles. `data_size` is the size of the
// data the header is read from, when known (an uncompressed file).
Layout check_header(const std::vector<std::byte>& bytes, std::optional<std::int64_t> data_size)
{
    static_assert(sizeof(nifti_1_header) == 348 && sizeof(nifti_2_header) == 540);
    if (bytes.size() < sizeof(std::int32_t))
        invalid_header("the file ends within the header");
    Layout layout;
    const auto size_in = [&](bool swapped) { return field<std::int32_t>(bytes, 0, swapped); };
    for (const bool swapped : {false, true}) {
        const std::int32_t size = size_in(swapped);
        if (size == static_cast<std::int32_t>(sizeof(nifti_1_header)) ||
            size == static_cast<std::int32_t>(sizeof(nifti_2_header))) {
            layout.header_size = static_cast<std::size_t>(size);
            layout.swapped = swapped;
            break;
        }
    }
    if (layout.header_size == 0)
        invalid_header("header size " + std::to_string(size_in(false)));
    if (bytes.size() < layout.header_size)
        invalid_header("the file ends within the header");
    layout.version = layout.header_size == sizeof(nifti_1_header) ? 1 : 2;
    const bool swapped = layout.swapped;

    const char* magic = reinterpret_cast<const char*>(bytes.data()) +
        (layout.version == 1 ? offsetof(nifti_1_header, magic) : offsetof(nifti_2_header, magic));
    const char* expected = layout.version == 1 ? "n+1" : "n+2"; // one file: header, then data
    if (std::memcmp(magic, expected, 4) != 0)
        invalid_header("magic does not match header size " + std::to_string(layout.header_size));

    int datatype = 0, bitpix = 0;
    if (layout.version == 1) {
        datatype = field<std::int16_t>(bytes, offsetof(nifti_1_header, datatype), swapped);
        bitpix = field<std::int16_t>(bytes, offsetof(nifti_1_header, bitpix), swapped);
        for (std::size_t i = 0; i < 8; ++i)
            layout.dim[i] =
                field<std::int16_t>(bytes, offsetof(nifti_1_header, dim) + i * sizeof(std::int16_t), swapped);
    } else {
        datatype = field<std::int16_t>(bytes, offsetof(nifti_2_header, datatype), swapped);
        bitpix = field<std::int16_t>(bytes, offsetof(nifti_2_header, bitpix), swapped);
        for (std::size_t i = 0; i < 8; ++i)
            layout.dim[i] =
                field<std::int64_t>(bytes, offsetof(nifti_2_header, dim) + i * sizeof(std::int64_t), swapped);
    }
    if (layout.dim[0] < 1 || layout.dim[0] > 7)
        invalid_header("dim[0] " + std::to_string(layout.dim[0]));
    layout.type = voxel_type(datatype);
    if (!layout.type || layout.type->bitpix != bitpix)
        invalid_header("datatype " + std::to_string(datatype) + " with bitpix " + std::to_string(bitpix));
    std::int64_t bits = layout.type->bitpix;
    for (std::int64_t axis = 1; axis <= layout.dim[0]; ++axis) {
        const std::int64_t length = layout.dim[static_cast<std::size_t>(axis)];
        if (length < 1)
            invalid_header("dim[" + std::to_string(axis) + "] " + std::to_string(length));
        if (bits > MAX_DATA_BITS / length)
            invalid_header("the data's size is out of range");
        bits *= length;
    }

    std::int64_t offset = 0;
    if (layout.version == 1) {
        const float value = field<float>(bytes, offsetof(nifti_1_header, vox_offset), swapped);
        if (!(value >= 0.0F && value < static_cast<float>(MAX_DATA_OFFSET))) // NaN included
            invalid_header("vox_offset " + std::to_string(value));
        offset = static_cast<std::int64_t>(value);
    } else {
        offset = field<std::int64_t>(bytes, offsetof(nifti_2_header, vox_offset), swapped);
        if (offset < 0 || offset >= MAX_DATA_OFFSET)
            invalid_header("vox_offset " + std::to_string(offset));
    }
    // As nifticlib has it: data that would start within the header (vox_offset 0 from old writers)
    // starts right after it.
    layout.data_offset = std::max(offset, static_cast<std::int64_t>(layout.header_size));
    if (data_size && layout.data_offset > *data_size)
        invalid_header("vox_offset " + std::to_string(offset) + " lies beyond the end of the file");
    return layout;
}

// What reading one plane takes, checked once for get_slice and slice_min_max alike.
struct PlaneRead {
    radmoor::Shape shape; // of the array get_slice returns
    std::int64_t voxels = 0;
    std::int64_t voxel_bytes = 0; // stored bytes per voxel
    int channels = 1; // stored values per voxel
    std::int64_t offset = 0; // of the plane in the data
    std::int64_t piece_voxels = 0; // read at a time where the plane is read in pieces
    DType raw_dtype = DType::UInt8; // of the stored values
    DType out_dtype = DType::UInt8; // of the values handed out
    std::optional<std::pair<double, double>> scale; // slope and intercept, only where they change values
};

// Checks plane `index` as get_slice documents it, so that both ways of reading a plane fail alike.
PlaneRead plan_plane(const nifti_image& header, const Layout& layout, std::int64_t index, std::int64_t n_slices)
{
    if (index < 0 || index >= n_slices)
        throw std::out_of_range("index " + std::to_string(index) + " is out of bounds for axis 2 with size " +
                                std::to_string(n_slices));
    const VoxelType& type = *layout.type;
    if (!type.dtype)
        throw NiftiError("Unsupported NIfTI data type " + voxel_type_name(type.code).toStdString());
    PlaneRead plane;
    const std::int64_t columns = layout.dim[1], rows = layout.dim[2];
    plane.shape = {rows, columns};
    plane.channels = type.channels;
    if (type.channels > 1)
        plane.shape.push_back(type.channels);
    // The header check bounds the whole data by MAX_DATA_BITS, so none of this overflows.
    plane.voxels = rows * columns;
    plane.voxel_bytes = type.bitpix / 8;
    plane.piece_voxels = std::clamp<std::int64_t>(PIECE_BYTES / plane.voxel_bytes, 1, plane.voxels);
    const auto scale = type.channels == 1 ? scaling(header) : std::nullopt;
    if (scale && !(scale->first == 1.0 && scale->second == 0.0))
        plane.scale = scale;
    plane.raw_dtype = *type.dtype;
    const bool narrow = radmoor::dtype_size(plane.raw_dtype) <= 2 || plane.raw_dtype == DType::Float32;
    plane.out_dtype = !plane.scale ? plane.raw_dtype : narrow ? DType::Float32 : DType::Float64;
    const std::int64_t out_bytes =
        plane.voxels * type.channels * static_cast<std::int64_t>(radmoor::dtype_size(plane.out_dtype));
    if (out_bytes > MAX_NIFTI_SLICE_BYTES)
        throw NiftiError("NIfTI plane is too large: " + std::to_string(out_bytes >> 20) + " MiB, at most " +
                         std::to_string(MAX_NIFTI_SLICE_BYTES >> 20) + " MiB");
    plane.offset = layout.data_offset + index * plane.voxels * plane.voxel_bytes;
    return plane;
}

// The stored values of `raw` (one piece of a plane), scaled into `into` as the plane's out_dtype.
// Both ways of reading a plane scale through here, so that their values agree to the bit.
void scale_piece(const PlaneRead& plane, const NdArray& raw, std::byte* into)
{
    radmoor::visit_dtype(plane.raw_dtype, [&](auto raw_tag) {
        using Raw = typename decltype(raw_tag)::type;
        radmoor::visit_dtype(plane.out_dtype, [&](auto out_tag) {
            using Out = typename decltype(out_tag)::type;
            if constexpr (std::is_floating_point_v<Out>) {
                const auto slope = static_cast<Out>(plane.scale->first);
                const auto intercept = static_cast<Out>(plane.scale->second);
                const Raw* values = raw.data<Raw>();
                Out* out = reinterpret_cast<Out*>(into);
                const std::int64_t count = raw.size();
                for (std::int64_t i = 0; i < count; ++i)
                    out[i] = static_cast<Out>(static_cast<Out>(values[i]) * slope + intercept);
            }
        });
    });
}

// The minimum and maximum of pieces taken in order, as NdArray::min_max gives them for the whole:
// a NaN anywhere makes both NaN, and of values that compare equal the first stays.
class PieceMinMax {
public:
    void add(const NdArray& piece)
    {
        const auto [low, high] = piece.min_max();
        if (std::isnan(low) || std::isnan(high))
            _nan = true;
        if (!_any || low < _low)
            _low = low;
        if (!_any || _high < high)
            _high = high;
        _any = true;
    }
    std::pair<double, double> result() const
    {
        if (_nan)
            return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
        return {_low, _high};
    }

private:
    bool _any = false, _nan = false;
    double _low = 0.0, _high = 0.0;
};

std::unique_ptr<handlers::RegularFile> open_file(const QString& path)
{
    try {
        return std::make_unique<handlers::RegularFile>(path);
    } catch (const handlers::OsError& error) {
        throw NiftiError(std::string("Cannot read NIfTI file: ") + error.what());
    }
}

} // namespace

struct NiftiSource::Image {
    struct FreeHeader {
        void operator()(nifti_image* owned) const { nifti_image_free(owned); }
    };
    std::unique_ptr<nifti_image, FreeHeader> header;
    Layout layout;
    bool compressed = false;
    std::unique_ptr<handlers::RegularFile> file; // null while closed
    std::unique_ptr<SeekableGzip> gzip; // the compressed data, while open

    // Opens the file again after close(), and a compressed file's stream, whose restart points fall
    // on plane starts.
    void open_data(const QString& path, std::int64_t plane_bytes)
    {
        if (!file)
            file = open_file(path);
        if (compressed && !gzip) {
            gzip = std::make_unique<SeekableGzip>(
                [data = file.get()](std::int64_t offset, std::byte* into, std::int64_t count) {
                    return data->read_at(offset, into, count);
                });
            gzip->set_restart_grid(layout.data_offset, plane_bytes);
        }
    }

    // Reads the data bytes [offset, offset + count) into `into`; fewer only where the data ends.
    std::int64_t read(std::int64_t offset, std::byte* into, std::int64_t count)
    {
        try {
            return gzip ? gzip->read(offset, into, count) : file->read_at(offset, into, count);
        } catch (const handlers::OsError& error) {
            throw NiftiError(std::string("Cannot read NIfTI data: ") + error.what());
        } catch (const GzipError& error) {
            throw NiftiError(std::string("Cannot read NIfTI data: ") + error.what());
        }
    }

    // The length of the data, when known: the file's size, or the inflated size once read to its end.
    std::optional<std::int64_t> data_size() const
    {
        if (!compressed)
            return file ? std::optional(file->size()) : std::nullopt;
        return gzip ? gzip->size() : std::nullopt;
    }

    // Checks plane `index` and opens the data for it.
    PlaneRead open_plane(const QString& path, std::int64_t index, std::int64_t n_slices)
    {
        PlaneRead plane = plan_plane(*header, layout, index, n_slices);
        const std::int64_t plane_bytes = plane.voxels * plane.voxel_bytes;
        open_data(path, plane_bytes);
        if (const auto size = data_size(); size && plane.offset + plane_bytes > *size)
            throw NiftiError("NIfTI file is truncated");
        return plane;
    }

    // Fills `into` with the `voxels` voxels of the plane from `first`, in the machine's byte order.
    void read_voxels(const PlaneRead& plane, std::int64_t first, std::int64_t voxels, std::byte* into)
    {
        const std::int64_t count = voxels * plane.voxel_bytes;
        if (read(plane.offset + first * plane.voxel_bytes, into, count) < count)
            throw NiftiError("NIfTI file is truncated");
        if (layout.swapped && plane.channels == 1 && plane.voxel_bytes > 1)
            nifti_swap_Nbytes(count / plane.voxel_bytes, static_cast<int>(plane.voxel_bytes), into);
    }

    // Reads the plane front to back in pieces of piece_voxels, each into the same buffer, and hands
    // `use(first voxel, stored values)` each one: the plane is never held whole.
    template <typename Use>
    void for_each_piece(const PlaneRead& plane, Use&& use)
    {
        NdArray buffer = NdArray::allocate(plane.raw_dtype, {plane.piece_voxels * plane.channels});
        for (std::int64_t done = 0; done < plane.voxels;) {
            const std::int64_t count = std::min(plane.voxels - done, plane.piece_voxels);
            read_voxels(plane, done, count, buffer.bytes());
            use(done, count == plane.piece_voxels ? buffer : buffer.slice(0, 0, count * plane.channels));
            done += count;
        }
    }
};

namespace {

// The first bytes of the file, enough for either header; `compressed` tells whether it is gzip.
std::vector<std::byte> read_header_bytes(const QString& path, handlers::RegularFile& file, bool& compressed)
{
    constexpr std::int64_t wanted = sizeof(nifti_2_header);
    std::vector<std::byte> bytes(wanted);
    const std::int64_t got = file.read_at(0, bytes.data(), wanted);
    // Like gzread, a ".nii.gz" that does not start like gzip is read as it stands.
    compressed = path.endsWith(QStringLiteral(".gz"), Qt::CaseInsensitive) && got >= 2 && bytes[0] == std::byte{0x1f} &&
        bytes[1] == std::byte{0x8b};
    if (!compressed) {
        bytes.resize(static_cast<std::size_t>(got));
        return bytes;
    }
    SeekableGzip gzip([&file](std::int64_t offset, std::byte* into, std::int64_t count) {
        const std::int64_t allowed = std::clamp<std::int64_t>(MAX_HEADER_INPUT_BYTES - offset, 0, count);
        return file.read_at(offset, into, allowed);
    });
    try {
        bytes.resize(static_cast<std::size_t>(gzip.read(0, bytes.data(), wanted)));
    } catch (const GzipError& error) {
        invalid_header(error.what());
    }
    return bytes;
}

} // namespace

NiftiSource::NiftiSource(const QString& file_path)
    : _img(std::make_unique<Image>())
{
    if (!_nifti_reader_available())
        throw NiftiError("NIfTI reader is not available");
    _file_path = file_path;
    quiet_reader();
    _img->file = open_file(file_path);
    std::vector<std::byte> bytes;
    try {
        bytes = read_header_bytes(file_path, *_img->file, _img->compressed);
    } catch (const handlers::OsError& error) {
        throw NiftiError(std::string("Cannot read NIfTI file: ") + error.what());
    }
    _img->layout = check_header(bytes, _img->compressed ? std::nullopt : std::optional(_img->file->size()));
    const Layout& layout = _img->layout;
    const QByteArray name_bytes = utils::native_path(file_path);
    if (layout.version == 1) {
        nifti_1_header raw;
        std::memcpy(&raw, bytes.data(), sizeof raw);
        _img->header.reset(nifti_convert_n1hdr2nim(raw, name_bytes.constData()));
    } else {
        nifti_2_header raw;
        std::memcpy(&raw, bytes.data(), sizeof raw);
        _img->header.reset(nifti_convert_n2hdr2nim(raw, name_bytes.constData()));
    }
    const nifti_image* header = _img->header.get();
    if (!header || header->datatype != layout.type->code ||
        !std::equal(layout.dim.begin(), layout.dim.begin() + layout.dim[0] + 1, header->dim))
        invalid_header("the NIfTI reader does not take it");
    if (layout.dim[0] < 3)
        throw NiftiError("NIfTI image has fewer than three axes");
    n_slices = layout.dim[3];
    name = QStringLiteral("NIfTI · %1 slices").arg(n_slices);
}

NiftiSource::~NiftiSource() = default;

NdArray NiftiSource::get_slice(std::int64_t index)
{
    const PlaneRead plane = _img->open_plane(_file_path, index, n_slices);
    // The array is written as the data arrives, and never held twice.
    NdArray values = NdArray::allocate(plane.out_dtype, plane.shape);
    if (!plane.scale) {
        _img->read_voxels(plane, 0, plane.voxels, values.bytes());
        return values;
    }
    const auto out_size = static_cast<std::int64_t>(radmoor::dtype_size(plane.out_dtype));
    _img->for_each_piece(plane, [&](std::int64_t first, const NdArray& raw) {
        scale_piece(plane, raw, values.bytes() + first * out_size);
    });
    return values;
}

std::optional<std::pair<double, double>> NiftiSource::slice_min_max(std::int64_t index)
{
    const PlaneRead plane = _img->open_plane(_file_path, index, n_slices);
    PieceMinMax range;
    if (!plane.scale) {
        _img->for_each_piece(plane, [&](std::int64_t, const NdArray& raw) { range.add(raw); });
        return range.result();
    }
    NdArray scaled = NdArray::allocate(plane.out_dtype, {plane.piece_voxels});
    _img->for_each_piece(plane, [&](std::int64_t, const NdArray& raw) {
        scale_piece(plane, raw, scaled.bytes());
        range.add(raw.size() == plane.piece_voxels ? scaled : scaled.slice(0, 0, raw.size()));
    });
    return range.result();
}

QString NiftiSource::properties()
{
    QStringList lines{VolumeSource::properties()};
    const nifti_image* header = _img ? _img->header.get() : nullptr;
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
    if (_img) {
        _img->gzip.reset();
        _img->file.reset();
    }
}

namespace detail {
std::int64_t nifti_inflated_bytes(const NiftiSource& source)
{
    return source._img && source._img->gzip ? source._img->gzip->inflated_bytes() : 0;
}
} // namespace detail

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

std::optional<std::pair<double, double>> NiftiSource::slice_min_max(std::int64_t)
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

namespace detail {
std::int64_t nifti_inflated_bytes(const NiftiSource&)
{
    return 0;
}
} // namespace detail

#endif

} // namespace korvat::toolboxes::glimora::handlers::tessaron
