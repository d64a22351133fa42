#pragma once
// The "image" preview handler: 2D raster images in an ImageViewer.

#include <korvat/toolboxes/glimora/base.h>

namespace korvat::toolboxes::glimora::handlers::pallimo {

/// Preview handler for 2D raster images. A ".tif" or ".tiff" file with more than one page is left
/// to the volume preview; every other file of its extensions is taken without being opened.
class ImagePreviewHandler : public BasePreviewHandler {
public:
    ImagePreviewHandler();

    bool supports(const QString& file_path) const override;
    QWidget* create_widget(QWidget* parent = nullptr) override;
    void load_file(QWidget* widget, const QString& file_path) override;
    bool supports_zoom(QWidget* widget) override;
    void zoom_in(QWidget* widget) override;
    void zoom_out(QWidget* widget) override;
    void fit_to_window(QWidget* widget) override;
    void reset_view(QWidget* widget) override;
    bool supports_transform(QWidget* widget) override;
    void flip_vertical(QWidget* widget) override;
    void flip_horizontal(QWidget* widget) override;
    void transpose(QWidget* widget) override;
    void rotate_90(QWidget* widget) override;
    TransformState transform_state(QWidget* widget) override;
    /// "[source W×H  ·  ]W×H  ·  <scale>%[  ·  <note>]"; "" before a load.
    QString status_text(QWidget* widget) override;
};

} // namespace korvat::toolboxes::glimora::handlers::pallimo
