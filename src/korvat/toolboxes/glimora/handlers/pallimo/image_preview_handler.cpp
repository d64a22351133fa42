#include "image_preview_handler.h"

#include "image_viewer.h"
#include "raster_decoding.h"

#include <stdexcept>

namespace korvat::toolboxes::glimora::handlers::pallimo {

namespace {

ImageViewer& viewer(QWidget* widget)
{
    auto* view = qobject_cast<ImageViewer*>(widget);
    if (!view)
        throw std::invalid_argument("the widget is not an image view");
    return *view;
}

} // namespace

ImagePreviewHandler::ImagePreviewHandler()
    : BasePreviewHandler(QStringLiteral("image"), QStringLiteral("Image"),
                         {QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                          QStringLiteral(".bmp"), QStringLiteral(".gif"), QStringLiteral(".webp"),
                          QStringLiteral(".ico"), QStringLiteral(".ppm"), QStringLiteral(".pgm"),
                          QStringLiteral(".pbm"), QStringLiteral(".svg"), QStringLiteral(".tif"),
                          QStringLiteral(".tiff")})
{
}

bool ImagePreviewHandler::supports(const QString& file_path) const
{
    if (!BasePreviewHandler::supports(file_path))
        return false;
    const QString ext = last_extension(file_path);
    if (ext != QLatin1String(".tif") && ext != QLatin1String(".tiff"))
        return true;
    return !_is_multiframe_tiff(file_path);
}

QWidget* ImagePreviewHandler::create_widget(QWidget* parent)
{
    return new ImageViewer(parent);
}

void ImagePreviewHandler::load_file(QWidget* widget, const QString& file_path)
{
    viewer(widget).load_image(file_path);
}

bool ImagePreviewHandler::supports_zoom(QWidget*)
{
    return true;
}

void ImagePreviewHandler::zoom_in(QWidget* widget)
{
    viewer(widget).zoom_in();
}

void ImagePreviewHandler::zoom_out(QWidget* widget)
{
    viewer(widget).zoom_out();
}

void ImagePreviewHandler::fit_to_window(QWidget* widget)
{
    viewer(widget).fit_to_window();
}

void ImagePreviewHandler::reset_view(QWidget* widget)
{
    viewer(widget).reset_view();
}

bool ImagePreviewHandler::supports_transform(QWidget*)
{
    return true;
}

void ImagePreviewHandler::flip_vertical(QWidget* widget)
{
    viewer(widget).flip_vertical();
}

void ImagePreviewHandler::flip_horizontal(QWidget* widget)
{
    viewer(widget).flip_horizontal();
}

void ImagePreviewHandler::transpose(QWidget* widget)
{
    viewer(widget).transpose();
}

void ImagePreviewHandler::rotate_90(QWidget* widget)
{
    viewer(widget).rotate_90();
}

TransformState ImagePreviewHandler::transform_state(QWidget* widget)
{
    return viewer(widget).transform_state();
}

QString ImagePreviewHandler::status_text(QWidget* widget)
{
    const auto* view = qobject_cast<const ImageViewer*>(widget);
    if (!view)
        return {};
    const ImageViewerInfo info = view->info();
    if (info.file_path.isEmpty())
        return {};
    QStringList parts = {info.size, QString::number(info.scale) + QLatin1Char('%')};
    if (info.original && *info.original != QSize(0, 0) && info.note.contains(QLatin1String("downsampled")))
        parts.prepend(QStringLiteral("source %1×%2").arg(info.original->width()).arg(info.original->height()));
    if (!info.note.isEmpty())
        parts << info.note;
    return parts.join(QStringLiteral("  ·  "));
}

} // namespace korvat::toolboxes::glimora::handlers::pallimo
