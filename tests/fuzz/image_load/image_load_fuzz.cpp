// Any bytes, under any of the image extensions, go through the image preview's cheap tests and its
// full load (libvips, then Qt) without crashing, hanging or allocating beyond the decode budget; the
// load either answers or raises an error for the window to show.
// The first byte picks the extension; the rest is the file.
#include "fuzz/fuzz_support.h"

#include <korvat/toolboxes/glimora/handlers/pallimo/image_viewer.h>
#include <korvat/toolboxes/glimora/handlers/pallimo/raster_decoding.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <exception>

namespace pallimo = korvat::toolboxes::glimora::handlers::pallimo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    korvat::fuzz::ensure_application();
    static const QTemporaryDir dir;
    static const char* const extensions[] = {".png", ".jpg", ".tif", ".gif", ".webp", ".pgm", ".bmp", ".ico", ".svg"};
    const char* extension = size > 0 ? extensions[data[0] % std::size(extensions)] : ".png";
    const QString path = dir.filePath(QStringLiteral("input") + QString::fromLatin1(extension));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        if (size > 1)
            file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    pallimo::_is_large_image(path);
    pallimo::_is_multiframe_tiff(path);
    pallimo::ImageViewer view;
    pallimo::ImageViewer::LoadResult result;
    try {
        result = view._load(path);
    } catch (const std::exception&) {
        return 0; // a failure after the decode: the window shows it in a message tab
    }
    if (result.ok != result.pixmap.has_value())
        std::abort();
    if (result.ok && (result.pixmap->width() <= 0 || result.pixmap->height() <= 0))
        std::abort();
    return 0;
}
