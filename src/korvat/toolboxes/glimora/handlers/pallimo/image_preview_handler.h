#pragma once
// The "image" preview handler: 2D raster images in an ImageViewer.

#include <korvat/toolboxes/glimora/handlers/pallimo/image_viewer.h>
#include <korvat/toolboxes/glimora/handlers/view_handler.h>

namespace korvat::toolboxes::glimora::handlers::pallimo {

/// Preview handler for 2D raster images. A ".tif" or ".tiff" file with more than one page is left
/// to the volume preview; every other file of its extensions is taken without being opened.
class ImagePreviewHandler : public ViewHandler<ImageViewer> {
public:
    ImagePreviewHandler();

    bool supports(const QString& file_path) const override;

protected:
    void load(ImageViewer& view, const QString& file_path) override;
    /// "[source W×H  ·  ]W×H  ·  <scale>%[  ·  <note>]"; "" before a load.
    QString status(const ImageViewer& view) const override;
    bool can_zoom(const ImageViewer&) const override { return true; }
    bool can_transform(const ImageViewer&) const override { return true; }
    TransformState transform(const ImageViewer& view) const override { return view.transform_state(); }

    void on_zoom_in(ImageViewer& view) override { view.zoom_in(); }
    void on_zoom_out(ImageViewer& view) override { view.zoom_out(); }
    void on_fit_to_window(ImageViewer& view) override { view.fit_to_window(); }
    void on_reset_view(ImageViewer& view) override { view.reset_view(); }
    void on_flip_vertical(ImageViewer& view) override { view.flip_vertical(); }
    void on_flip_horizontal(ImageViewer& view) override { view.flip_horizontal(); }
    void on_transpose(ImageViewer& view) override { view.transpose(); }
    void on_rotate_90(ImageViewer& view) override { view.rotate_90(); }
};

} // namespace korvat::toolboxes::glimora::handlers::pallimo
