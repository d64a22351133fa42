#pragma once
// A DICOM file as a volume: the whole series when other files of its folder share its
// SeriesInstanceUID (one file per slice, in z order), otherwise the file alone (one slice per frame).

#include <korvat/toolboxes/glimora/handlers/tessaron/volume_source.h>
#include <korvat/utils/radmoor/radmoor.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::tessaron {

/// The header elements that the properties text lists, as (DICOM keyword, label), in order.
inline constexpr std::array<std::pair<const char*, const char*>, 28> DICOM_INFO_TAGS{{
    {"PatientName", "Patient name"},
    {"PatientID", "Patient ID"},
    {"PatientBirthDate", "Birth date"},
    {"PatientSex", "Sex"},
    {"StudyDate", "Study date"},
    {"StudyTime", "Study time"},
    {"StudyDescription", "Study description"},
    {"Modality", "Modality"},
    {"SeriesDescription", "Series description"},
    {"SeriesNumber", "Series number"},
    {"InstitutionName", "Institution"},
    {"Manufacturer", "Manufacturer"},
    {"ManufacturerModelName", "Model"},
    {"Rows", "Rows"},
    {"Columns", "Columns"},
    {"SamplesPerPixel", "Samples per pixel"},
    {"PhotometricInterpretation", "Photometric interpretation"},
    {"BitsAllocated", "Bits allocated"},
    {"BitsStored", "Bits stored"},
    {"PixelRepresentation", "Pixel representation"},
    {"PixelSpacing", "Pixel spacing"},
    {"SliceThickness", "Slice thickness"},
    {"ImagePositionPatient", "Image position"},
    {"ImageOrientationPatient", "Image orientation"},
    {"RescaleIntercept", "Rescale intercept"},
    {"RescaleSlope", "Rescale slope"},
    {"WindowCenter", "Window center"},
    {"WindowWidth", "Window width"},
}};

/// Sort DICOM files by image position Z, then instance number: (the third value of
/// ImagePositionPatient, or 0.0 when it is absent or empty; InstanceNumber, or 0 when absent or not a
/// number). Throws utils::radmoor::DicomError when ImagePositionPatient has fewer than three values
/// or a third value that is not a number.
std::pair<double, std::int64_t> _dicom_sort_key(const utils::radmoor::Dataset& ds);

class DicomSource : public VolumeSource {
public:
    /// How the source hands out slices, fixed by the constructor.
    enum class Mode { Series, Frames, Jpeg2000, Unavailable };

    /// Reads the file's header (throws utils::radmoor::DicomError when it is not DICOM). With a
    /// SeriesInstanceUID, reads the headers of every ".dcm" / ".dicom" file of the folder
    /// (unreadable ones, and files the reader refuses, are skipped; a folder that cannot be listed
    /// leaves the file alone) and, with two or more members,
    /// becomes that series (a member's bad ImagePositionPatient throws). Otherwise decodes the
    /// whole file once, or keeps its JPEG 2000 codestreams, or opens with one slice that reports
    /// why its pixels are unavailable.
    explicit DicomSource(const QString& file_path);
    ~DicomSource() override;

    /// Series: member `index` decoded (its first frame when it holds several); an index outside
    /// the series throws std::out_of_range, a member that fails utils::radmoor::ValueError
    /// "Cannot decode slice <index + 1>: ...". JPEG 2000: codestream min(index, n_slices - 1)
    /// decoded. Frames: a view of frame min(index, n_slices - 1). Unavailable: throws
    /// std::invalid_argument with the decode failure.
    utils::radmoor::NdArray get_slice(std::int64_t index) override;
    /// The base lines, "", "DICOM information:", one "  <label>: <value>" line per present element
    /// of DICOM_INFO_TAGS, "  Transfer syntax: <name> (<UID>)", and "" plus "Pixel data note: ..."
    /// when the pixels are unavailable.
    QString properties() override;

    Mode mode() const;
    /// The series members in slice order (series mode).
    const std::vector<std::filesystem::path>& files() const { return _files; }
    /// (Rows, Columns) of the opened file (JPEG 2000 mode); (0, 0) otherwise.
    utils::radmoor::RowsCols expected_shape() const { return _expected_shape; }
    /// Why the pixels are unavailable; "" otherwise.
    const std::string& decode_error() const { return _decode_error; }

private:
    void open_single_file();
    void set_unavailable(const std::string& error);

    std::vector<std::filesystem::path> _files;
    std::optional<utils::radmoor::NdArray> _frames;
    std::optional<utils::radmoor::FrameList> _j2k_frames;
    utils::radmoor::RowsCols _expected_shape{0, 0};
    std::shared_ptr<utils::radmoor::Dataset> _ds;
    std::string _decode_error;
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron
