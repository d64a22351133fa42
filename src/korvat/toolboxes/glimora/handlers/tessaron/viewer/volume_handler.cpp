/*
 * Connects the volume viewer to the preview framework: it claims files, forwards the window's
 * actions to the view it is handed and turns the view's report into a status line. The handler
 * keeps no volume state in this code, so what it reports comes from the view at the time of the
 * call.
 */
#include "volume_handler.h"

#include "format_detection.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/nifti_source.h>

namespace korvat::toolboxes::glimora::handlers::tessaron {

// These suffixes are spelled out again in supports() and in _create_source; a new format has to be
// added in all three places to be listed, claimed and opened.
VolumePreviewHandler::VolumePreviewHandler()
    : ViewHandler(QStringLiteral("volume"), QStringLiteral("3D / Volume"),
                  {QStringLiteral(".dcm"), QStringLiteral(".dicom"), QStringLiteral(".tif"), QStringLiteral(".tiff"),
                   QStringLiteral(".nii"), QStringLiteral(".nii.gz")})
{
}

bool VolumePreviewHandler::supports(const QString& file_path) const
{
    // Lowercased for the suffix tests only; the content checks open the path as given.
    const QString lower = file_path.toLower();
    if (lower.endsWith(QLatin1String(".nii")) || lower.endsWith(QLatin1String(".nii.gz"))) {
        return _nifti_reader_available();
    }
    if (lower.endsWith(QLatin1String(".dcm")) || lower.endsWith(QLatin1String(".dicom"))) {
        return _is_dicom_file(file_path);
    }
    if (lower.endsWith(QLatin1String(".tif")) || lower.endsWith(QLatin1String(".tiff"))) {
        return _is_multiframe_tiff(file_path);
    }
    return false;
}

void VolumePreviewHandler::load(VolumeViewer& view, const QString& file_path)
{
    // Errors are not caught here, so an unsupported or unreadable file reaches the caller as an
    // exception.
    view.load_volume(file_path);
}

void VolumePreviewHandler::release(VolumeViewer& view)
{
    // Ends the volume, not the widget: the view can load another file afterwards.
    view.cleanup();
}

QString VolumePreviewHandler::status(const VolumeViewer& view) const
{
    const std::optional<VolumeViewerInfo> info = view.info();
    // Tested before any field is read, because a view without a source has no info.
    if (!info) {
        return {};
    }
    const QString dtype = info->dtype.isEmpty() ? QStringLiteral("n/a") : info->dtype;
    // For a 12-page stack with no slice shown yet this gives "TIFF stack · 12 slices  ·  12×0×0  ·
    // n/a".
    return info->name + QStringLiteral("  ·  ") + info->shape + QStringLiteral("  ·  ") + dtype;
}

TransformState VolumePreviewHandler::transform(const VolumeViewer& view) const
{
    return view.transform_state();
}

void VolumePreviewHandler::on_zoom_in(VolumeViewer& view)
{
    // As with the other actions below, the viewer's public operation is called directly, so a
    // failure reaches the caller instead of being logged.
    view.zoom_in();
}

void VolumePreviewHandler::on_zoom_out(VolumeViewer& view)
{
    view.zoom_out();
}

void VolumePreviewHandler::on_fit_to_window(VolumeViewer& view)
{
    view.fit_to_window();
}

void VolumePreviewHandler::on_reset_view(VolumeViewer& view)
{
    view.reset_view();
}

void VolumePreviewHandler::on_flip_vertical(VolumeViewer& view)
{
    view.flip_vertical();
}

void VolumePreviewHandler::on_flip_horizontal(VolumeViewer& view)
{
    view.flip_horizontal();
}

void VolumePreviewHandler::on_transpose(VolumeViewer& view)
{
    // The status line gives the shape as displayed, so a 512×640 slice reads 640×512 after one
    // transpose.
    view.transpose();
}

void VolumePreviewHandler::on_rotate_90(VolumeViewer& view)
{
    view.rotate_90();
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
