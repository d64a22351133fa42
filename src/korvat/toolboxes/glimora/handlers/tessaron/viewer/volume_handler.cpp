#include "volume_handler.h"

#include "format_detection.h"
#include "volume_viewer.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/nifti_source.h>

#include <stdexcept>

namespace korvat::toolboxes::glimora::handlers::tessaron {

namespace {

/// The tab's view; the window only ever hands this handler the widgets it created.
VolumeViewer& viewer(QWidget* widget)
{
    auto* view = qobject_cast<VolumeViewer*>(widget);
    if (!view) {
        throw std::invalid_argument("Not a volume view");
    }
    return *view;
}

} // namespace

VolumePreviewHandler::VolumePreviewHandler()
    : BasePreviewHandler(QStringLiteral("volume"), QStringLiteral("3D / Volume"),
                         {QStringLiteral(".dcm"), QStringLiteral(".dicom"), QStringLiteral(".tif"),
                          QStringLiteral(".tiff"), QStringLiteral(".nii"), QStringLiteral(".nii.gz")})
{
}

bool VolumePreviewHandler::supports(const QString& file_path) const
{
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

QWidget* VolumePreviewHandler::create_widget(QWidget* parent)
{
    return new VolumeViewer(parent);
}

void VolumePreviewHandler::load_file(QWidget* widget, const QString& file_path)
{
    viewer(widget).load_volume(file_path);
}

void VolumePreviewHandler::cleanup(QWidget* widget)
{
    viewer(widget).cleanup();
}

bool VolumePreviewHandler::supports_zoom(QWidget*)
{
    return true;
}

void VolumePreviewHandler::zoom_in(QWidget* widget)
{
    viewer(widget).zoom_in();
}

void VolumePreviewHandler::zoom_out(QWidget* widget)
{
    viewer(widget).zoom_out();
}

void VolumePreviewHandler::fit_to_window(QWidget* widget)
{
    viewer(widget).fit_to_window();
}

void VolumePreviewHandler::reset_view(QWidget* widget)
{
    viewer(widget).reset_view();
}

bool VolumePreviewHandler::supports_transform(QWidget*)
{
    return true;
}

void VolumePreviewHandler::flip_vertical(QWidget* widget)
{
    viewer(widget).flip_vertical();
}

void VolumePreviewHandler::flip_horizontal(QWidget* widget)
{
    viewer(widget).flip_horizontal();
}

void VolumePreviewHandler::transpose(QWidget* widget)
{
    viewer(widget).transpose();
}

void VolumePreviewHandler::rotate_90(QWidget* widget)
{
    viewer(widget).rotate_90();
}

TransformState VolumePreviewHandler::transform_state(QWidget* widget)
{
    return viewer(widget).transform_state();
}

QString VolumePreviewHandler::status_text(QWidget* widget)
{
    const auto* view = qobject_cast<VolumeViewer*>(widget);
    const std::optional<VolumeViewerInfo> info = view ? view->info() : std::nullopt;
    if (!info) {
        return {};
    }
    const QString dtype = info->dtype.isEmpty() ? QStringLiteral("n/a") : info->dtype;
    return info->name + QStringLiteral("  ·  ") + info->shape + QStringLiteral("  ·  ") + dtype;
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
