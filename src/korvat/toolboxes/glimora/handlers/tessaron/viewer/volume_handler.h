#pragma once
// The volume preview's handler: multi-page TIFF stacks, DICOM files and NIfTI volumes.

#include <korvat/toolboxes/glimora/base.h>

namespace korvat::toolboxes::glimora::handlers::tessaron {

class VolumeViewer;

class VolumePreviewHandler : public BasePreviewHandler {
public:
    VolumePreviewHandler();

    /// By suffix (any letter case) and then by content: NIfTI when its reader is available (the file is
    /// not opened), DICOM by its marker or header, TIFF when it has two or more pages. A single-page TIFF
    /// is left to the image preview.
    bool supports(const QString& file_path) const override;

    QWidget* create_widget(QWidget* parent = nullptr) override;
    void load_file(QWidget* widget, const QString& file_path) override;
    void cleanup(QWidget* widget) override;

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

    /// "name  ·  n×H×W  ·  dtype" ("n/a" before a slice was shown); "" for a view without a volume.
    QString status_text(QWidget* widget) override;
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron
