#pragma once
// A NIfTI-1 or NIfTI-2 image (".nii", or gzip-compressed ".nii.gz") as a volume: one plane of the
// third axis per slice. The reader (nifticlib) is optional at build time (TESSARON_WITH_NIFTI).

#include <korvat/toolboxes/glimora/handlers/tessaron/volume_source.h>

#include <memory>
#include <stdexcept>

namespace korvat::toolboxes::glimora::handlers::tessaron {

/// A NIfTI file that cannot be opened or read, or a reader that is not available.
class NiftiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Whether the NIfTI reader can be used: built in, and not blocked by a test. Asked afresh each time.
bool _nifti_reader_available();

class NiftiSource : public VolumeSource {
public:
    /// Loads the header only. Throws NiftiError when the reader is not available, the file cannot be
    /// read as NIfTI, or the image has fewer than three axes. `n_slices` is the length of the third
    /// axis; `name` "NIfTI · N slices".
    explicit NiftiSource(const QString& file_path);
    ~NiftiSource() override;

    /// Plane `index` of the third axis (the first position of any further axis), as a
    /// (rows = image y, columns = image x) array, or (y, x, 3 or 4) uint8 for RGB data. Values are
    /// scaled by scl_slope / scl_inter when the header scales (float32, or float64 for wide
    /// integers). Reads only that plane; a compressed file is read forward from the last plane
    /// read, rewinding only for an earlier plane. Throws std::out_of_range for an index outside
    /// 0..n_slices-1 and NiftiError for a read failure.
    utils::radmoor::NdArray get_slice(std::int64_t index) override;
    /// The base lines, then "Shape: ", "Dtype: ", "Voxel size: ", "Units: ",
    /// "Slope / intercept: ", "qform_code: " and "sform_code: ".
    QString properties() override;
    /// Releases the open data stream; the header stays for properties().
    void close() noexcept override;

private:
    struct Image;
    std::unique_ptr<Image> _img;
};

namespace detail {
/// Test seam: while blocked, the NIfTI reader counts as not available.
void set_nifti_reader_blocked(bool blocked);
} // namespace detail

} // namespace korvat::toolboxes::glimora::handlers::tessaron
