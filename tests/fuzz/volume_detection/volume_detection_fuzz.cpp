// Any bytes under a DICOM or a TIFF name give an answer from the content tests, and the answer for a
// DICOM name is true whenever the marker is there. A DICOM file the tests accept opens as a source, or
// fails with an error, and its first slice and properties come out or fail the same way.
#include <korvat/toolboxes/glimora/handlers/tessaron/viewer/format_detection.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/volume_source.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

namespace tessaron = korvat::toolboxes::glimora::handlers::tessaron;

namespace {

// A folder of this process alone, removed when it ends: the DICOM source reads the headers of every DICOM file
// beside the one it opens.
QString folder()
{
    struct Folder {
        QString path = QDir::temp().filePath(QStringLiteral("volume_detection_%1").arg(getpid()));
        Folder() { QDir().mkpath(path); }
        ~Folder() { QDir(path).removeRecursively(); }
    };
    static const Folder folder;
    return folder.path;
}

QString write_input(const char* name, const uint8_t* data, size_t size)
{
    const QString path = QDir(folder()).filePath(QString::fromLatin1(name));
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
    const QString dicom = write_input("input.dcm", data, size);
    const bool accepted = tessaron::_is_dicom_file(dicom);
    if (!accepted && marked) {
        std::abort();
    }
    if (accepted) {
        try {
            const std::unique_ptr<tessaron::VolumeSource> source = tessaron::_create_source(dicom);
            if (!source || source->n_slices < 1) {
                std::abort();
            }
            (void)source->properties();
            try {
                (void)source->get_slice(0);
            } catch (const std::exception&) {
                // an unreadable slice is shown as such
            }
        } catch (const std::exception&) {
            // a file the source refuses fails its load
        }
    }
    QFile::remove(dicom);
    const QString tiff = write_input("input.tif", data, size);
    (void)tessaron::_is_multiframe_tiff(tiff);
    QFile::remove(tiff);
    return 0;
}
