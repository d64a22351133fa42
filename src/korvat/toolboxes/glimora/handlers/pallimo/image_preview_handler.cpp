/*
 * Picks the files the image view takes and words its status text. supports() goes by extension and
 * looks inside a file only for the two TIFF extensions, where the page count decides. status()
 * takes a fresh info() from the view, so it shows what the last load, zoom or transform left.
 */
#include "image_preview_handler.h"

#include "raster_decoding.h"

namespace korvat::toolboxes::glimora::handlers::pallimo {

ImagePreviewHandler::ImagePreviewHandler()
    : ViewHandler(QStringLiteral("image"), QStringLiteral("Image"),
                  {QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".bmp"),
                   QStringLiteral(".gif"), QStringLiteral(".webp"), QStringLiteral(".ico"), QStringLiteral(".ppm"),
                   QStringLiteral(".pgm"), QStringLiteral(".pbm"), QStringLiteral(".svg"), QStringLiteral(".tif"),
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

void ImagePreviewHandler::load(ImageViewer& view, const QString& file_path)
{
    view.load_image(file_path);
}

QString ImagePreviewHandler::status(const ImageViewer& view) const
{
    const ImageViewerInfo info = view.info();
    if (info.file_path.isEmpty())
        return {};
    QStringList parts = {info.size, QString::number(info.scale) + QLatin1Char('%')};
    // The note decides, since a failed load leaves the earlier original size in the view. An
    // 8000×4000 file kept at 4096×2048 and shown at 25% starts "source 8000×4000  ·  4096×2048  ·
    // 25%".
    if (info.original && *info.original != QSize(0, 0) && info.note.contains(QLatin1String("downsampled")))
        parts.prepend(QStringLiteral("source %1×%2").arg(info.original->width()).arg(info.original->height()));
    if (!info.note.isEmpty())
        parts << info.note;
    return parts.join(QStringLiteral("  ·  "));
}

} // namespace korvat::toolboxes::glimora::handlers::pallimo
