#pragma once
// The volume preview's handler: multi-page TIFF stacks, DICOM files and NIfTI volumes.

#include <korvat/toolboxes/glimora/handlers/tessaron/viewer/volume_viewer.h>
#include <korvat/toolboxes/glimora/handlers/view_handler.h>

namespace korvat::toolboxes::glimora::handlers::tessaron {

class VolumePreviewHandler : public ViewHandler<VolumeViewer> {
public:
    VolumePreviewHandler();

    /// By suffix (any letter case) and then by content: NIfTI when its reader is available (the file is
    /// not opened), DICOM by its marker or header, TIFF when it has two or more pages. A single-page TIFF
    /// is left to the image preview.
    bool supports(const QString& file_path) const override;

protected:
    void load(VolumeViewer& view, const QString& file_path) override;
    void release(VolumeViewer& view) override;

    /// "name  ·  n×H×W  ·  dtype" ("n/a" before a slice was shown); "" for a view without a volume.
    QString status(const VolumeViewer& view) const override;
    bool can_zoom(const VolumeViewer&) const override { return true; }
    bool can_transform(const VolumeViewer&) const override { return true; }
    TransformState transform(const VolumeViewer& view) const override;

    void on_zoom_in(VolumeViewer& view) override;
    void on_zoom_out(VolumeViewer& view) override;
    void on_fit_to_window(VolumeViewer& view) override;
    void on_reset_view(VolumeViewer& view) override;
    void on_flip_vertical(VolumeViewer& view) override;
    void on_flip_horizontal(VolumeViewer& view) override;
    void on_transpose(VolumeViewer& view) override;
    void on_rotate_90(VolumeViewer& view) override;
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron
