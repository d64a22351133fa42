#pragma once
// Which files the volume preview reads, decided by content where the suffix is shared with other
// previews, and the source that reads a path. Whether NIfTI volumes can be read is
// `_nifti_reader_available()` of the NIfTI source.

#include <QString>

#include <memory>

namespace korvat::toolboxes::glimora::handlers::tessaron {

class VolumeSource;

/// True when bytes 128 to 131 of the file read "DICM" (nothing else is read then), or else when the
/// DICOM reader's strict header read accepts the file. True also when the user may not open the file
/// (no header read is tried), so that its load fails with the permission problem instead of the file
/// passing for an unsupported kind. False when the file cannot be opened for another reason or read,
/// or is no regular file (nothing that could block is opened).
bool _is_dicom_file(const QString& file_path);

/// True when the file is a TIFF file with two or more pages; false on any failure.
///
/// The page count comes from the helper the image preview's test of the same name uses
/// (utils::tiff::is_multipage_tiff). Unlike that test, this one needs no raster decoder: the volume
/// preview reads TIFF stacks through libtiff itself, so the page count alone decides.
bool _is_multiframe_tiff(const QString& file_path);

/// A new source for the path by its suffix (any letter case): ".dcm"/".dicom" DICOM, ".nii"/".nii.gz"
/// NIfTI (none while the reader is unavailable), ".tif"/".tiff" TIFF stack; none for any other path,
/// without touching the file. Source constructor errors pass through.
std::unique_ptr<VolumeSource> _create_source(const QString& file_path);

} // namespace korvat::toolboxes::glimora::handlers::tessaron
