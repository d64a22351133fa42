#pragma once
// A NIfTI-1 or NIfTI-2 image (".nii", or gzip-compressed ".nii.gz") as a volume: one plane of the
// third axis per slice. The reader (nifticlib) is optional at build time (TESSARON_WITH_NIFTI).

#include <korvat/toolboxes/glimora/handlers/tessaron/volume_source.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace korvat::toolboxes::glimora::handlers::tessaron {

/// A NIfTI file that cannot be opened or read, or a reader that is not available.
class NiftiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Whether the NIfTI reader can be used: built in, and not blocked by a test. Asked afresh each time.
bool _nifti_reader_available();

class NiftiSource;

namespace detail {
/// Test seam: the bytes a compressed source has inflated so far (skipped ones included) since its
/// data was opened; 0 for an uncompressed one.
std::int64_t nifti_inflated_bytes(const NiftiSource& source);
} // namespace detail

class NiftiSource : public VolumeSource {
public:
    /// Loads the header only, after checking its bytes: the header size (348 or 540, in either byte
    /// order) and the magic ("n+1" or "n+2") agree, 1 <= dim[0] <= 7, every axis has a length of at
    /// least 1 and the data's size fits in 2^62 bytes, the datatype and bitpix are a known pair, and
    /// vox_offset is a finite offset within the file (for ".nii"). A ".nii.gz" file is read through
    /// zlib, or as it stands when it does not start like gzip. Throws NiftiError when the reader is not
    /// available, the file cannot be read (the message names the system's error, such as "Permission
    /// denied"), the header fails a check ("not a valid NIfTI header"), or the image has fewer than
    /// three axes. `n_slices` is the length of the third axis; `name` "NIfTI · N slices".
    explicit NiftiSource(const QString& file_path);
    ~NiftiSource() override;

    /// Plane `index` of the third axis (the first position of any further axis), as a
    /// (rows = image y, columns = image x) array, or (y, x, 3 or 4) uint8 for RGB data. Values are
    /// scaled by scl_slope / scl_inter when the header scales (float32, or float64 for wide
    /// integers), converted piece by piece as they are read. Reads only that plane into the array
    /// returned, and refuses a plane whose array would exceed MAX_NIFTI_SLICE_BYTES. A compressed
    /// file inflates from the nearest restart point at or before the plane (kept as the stream is
    /// first read), so any plane costs at most one spacing of restart points more than the plane
    /// itself once the stream has been read that far. Throws std::out_of_range for an index outside
    /// 0..n_slices-1 and NiftiError for a read failure.
    utils::radmoor::NdArray get_slice(std::int64_t index) override;
    /// The plane's minimum and maximum as get_slice(index).min_max() gives them, from the same reads
    /// and the same scaling, one piece of at most 1 MiB of stored data at a time: the plane is never
    /// held whole. Fails as get_slice(index) does.
    std::optional<std::pair<double, double>> slice_min_max(std::int64_t index) override;
    /// The base lines, then "Shape: ", "Dtype: ", "Voxel size: ", "Units: ",
    /// "Slope / intercept: ", "qform_code: " and "sform_code: ".
    QString properties() override;
    /// Releases the open file and the restart points; the header stays for properties(), and a later
    /// get_slice opens the file again.
    void close() noexcept override;

private:
    friend std::int64_t detail::nifti_inflated_bytes(const NiftiSource& source);
    struct Image;
    std::unique_ptr<Image> _img;
};

/// The largest slice array a NIfTI source hands out (512 MiB): a bound on what one view can hold,
/// whatever the file claims.
inline constexpr std::int64_t MAX_NIFTI_SLICE_BYTES = std::int64_t{512} << 20;

namespace detail {
/// Test seam: while blocked, the NIfTI reader counts as not available.
void set_nifti_reader_blocked(bool blocked);
} // namespace detail

} // namespace korvat::toolboxes::glimora::handlers::tessaron
