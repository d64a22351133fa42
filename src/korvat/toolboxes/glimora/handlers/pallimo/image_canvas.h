#pragma once
// The content widget of the image view: a label that draws a picture at a display size.

#include <QLabel>
#include <QPixmap>
#include <QSize>

namespace korvat::toolboxes::glimora::handlers::pallimo {

/// Shows a picture at any display size, or its text when it has no picture.
///
/// The widget takes the display size, but only the exposed part is ever drawn: an enlarged picture
/// is painted through a scaling transform, never copied at the enlarged size, so memory stays
/// bounded by the picture and the viewport at any zoom. A reduced picture is scaled once (never
/// larger than the picture itself) and then copied from.
class ImageCanvas : public QLabel {
    Q_OBJECT
public:
    explicit ImageCanvas(QWidget* parent = nullptr);

    /// Shows `picture` at `display` (both sides at least 1) and takes that size.
    void show_picture(const QPixmap& picture, QSize display);
    /// Drops the picture; the label's text shows again.
    void clear_picture();
    bool has_picture() const { return !_picture.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _picture;
    QPixmap _reduced; ///< _picture scaled to the display size when that is not larger
};

} // namespace korvat::toolboxes::glimora::handlers::pallimo
