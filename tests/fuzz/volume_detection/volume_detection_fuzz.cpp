// Any bytes under a DICOM or a TIFF name give an answer from the content tests, and the answer for a
// DICOM name is true whenever the marker is there.
#include <korvat/toolboxes/glimora/handlers/tessaron/viewer/format_detection.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace tessaron = korvat::toolboxes::glimora::handlers::tessaron;

namespace {

QString write_input(const char* suffix, const uint8_t* data, size_t size)
{
    const QString path = QDir::temp().filePath(QStringLiteral("volume_detection_%1%2").arg(getpid()).arg(suffix));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::abort();
    }
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool marked = size >= 132 && QByteArray::fromRawData(reinterpret_cast<const char*>(data) + 128, 4) == "DICM";
    const QString dicom = write_input(".dcm", data, size);
    if (!tessaron::_is_dicom_file(dicom) && marked) {
        std::abort();
    }
    QFile::remove(dicom);
    const QString tiff = write_input(".tif", data, size);
    (void)tessaron::_is_multiframe_tiff(tiff);
    QFile::remove(tiff);
    return 0;
}
