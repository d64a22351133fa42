#pragma once
// Image files for the image preview tests, written in the test by libvips, Qt and libtiff.

#include "korvat/toolboxes/glimora/handlers/handler_fixtures.h"

#include <korvat/toolboxes/glimora/handlers/pallimo/vips_decoder.h>

#include <support/tiff_writer.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace korvat::test {

namespace pallimo = toolboxes::glimora::handlers::pallimo;

/// A folder of generated image files.
class ImageFiles : public TempFiles {
public:
    ImageFiles() { EXPECT_NE(pallimo::vips_decoder(), nullptr); }

    /// Saves through libvips; the suffix (and any "[options]") picks the saver.
    QString save(const QString& name, const vips::VImage& image, const char* options = "") const
    {
        const QString file_path = path(name);
        image.write_to_file((QFile::encodeName(file_path) + options).constData());
        return file_path;
    }

    /// Saves through Qt, in the format of the name's suffix.
    QString save(const QString& name, const QImage& image) const
    {
        const QString file_path = path(name);
        EXPECT_TRUE(image.save(file_path)) << file_path.toStdString();
        return file_path;
    }

    /// A width × height picture of one colour, saved by libvips (bands 1: grey, 3: RGB, 4: RGBA).
    QString solid(const QString& name, int width, int height, int bands = 3) const
    {
        std::vector<double> colour = bands == 2 ? std::vector<double>{40, 255} : std::vector<double>{40, 120, 200, 255};
        colour.resize(std::size_t(bands));
        return save(name, vips::VImage::black(width, height).new_from_image(colour).cast(VIPS_FORMAT_UCHAR));
    }

    /// The bytes of a file.
    static QByteArray bytes_of(const QString& file_path)
    {
        QFile file(file_path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
};

/// The libvips decoder, recording every operation asked of it, with one of its operations failing (when
/// named) as the decoder fails on a bad file.
class RecordingDecoder : public pallimo::RasterDecoder {
public:
    /// `failing`: the name of the operation that throws ("decode", "evaluate", "resize", ...), or none.
    explicit RecordingDecoder(std::string failing = {})
        : _failing(std::move(failing))
    {
    }

    /// The names of the operations asked so far, in order, the failing one included.
    const std::vector<std::string>& calls() const { return _calls; }

    pallimo::RasterHeader open(const QString& path) override { return check("open").open(path); }
    pallimo::RasterImagePtr decode(const QString& path) override { return check("decode").decode(path); }
    void scan(const pallimo::RasterImage& image, const pallimo::SampleSink& sink) override
    {
        check("scan").scan(image, sink);
    }
    pallimo::RasterImagePtr map_to_8bit(const pallimo::RasterImage& image, pallimo::SampleMapper mapper) override
    {
        return check("map_to_8bit").map_to_8bit(image, std::move(mapper));
    }
    pallimo::RasterImagePtr from_array(const std::uint8_t* values, int width, int height, const QString& mode) override
    {
        return check("from_array").from_array(values, width, height, mode);
    }
    pallimo::RasterImagePtr to_rgba(const pallimo::RasterImage& image) override
    {
        return check("to_rgba").to_rgba(image);
    }
    pallimo::RasterImagePtr resize(const pallimo::RasterImage& image, int width, int height,
                                   pallimo::Precision precision) override
    {
        return check("resize").resize(image, width, height, precision);
    }
    pallimo::RasterImagePtr evaluate(const pallimo::RasterImage& image) override
    {
        return check("evaluate").evaluate(image);
    }
    pallimo::RasterImagePtr read_whole(const pallimo::RasterImage& image) override
    {
        return check("read_whole").read_whole(image);
    }
    QByteArray rgba_bytes(const pallimo::RasterImage& rgba) override { return check("rgba_bytes").rgba_bytes(rgba); }
    pallimo::RasterImagePtr from_memory(const std::uint8_t* values, int width, int height, const QString& mode,
                                        std::shared_ptr<const void> owner) override
    {
        return check("from_memory").from_memory(values, width, height, mode, std::move(owner));
    }
    pallimo::RasterImagePtr from_source(int width, int height, const QString& mode,
                                        pallimo::PixelSource source) override
    {
        return check("from_source").from_source(width, height, mode, std::move(source));
    }
    void evaluate_into(const pallimo::RasterImage& image, std::uint8_t* out, std::size_t row_bytes) override
    {
        check("evaluate_into").evaluate_into(image, out, row_bytes);
    }
    QImage read_picture(const pallimo::RasterImage& image, pallimo::Reading reading) override
    {
        return check("read_picture").read_picture(image, reading);
    }

private:
    pallimo::RasterDecoder& check(const std::string& operation)
    {
        _calls.push_back(operation);
        if (operation == _failing)
            throw pallimo::RasterError(operation + " failed");
        return *pallimo::vips_decoder();
    }

    std::string _failing;
    std::vector<std::string> _calls;
};

/// A single-channel image of the given samples in one row, as libvips holds it.
template <typename T>
vips::VImage samples_image(const std::vector<T>& samples, VipsBandFormat format, int width = -1)
{
    const int w = width < 0 ? int(samples.size()) : width;
    const int h = int(samples.size()) / w;
    // 16-bit grey must say so, or the PNG and PGM savers write 8 bits.
    const VipsInterpretation interpretation =
        format == VIPS_FORMAT_USHORT ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
    return vips::VImage::new_from_memory(const_cast<T*>(samples.data()), samples.size() * sizeof(T), w, h, 1, format)
        .copy(vips::VImage::option()->set("interpretation", interpretation))
        .copy_memory();
}

/// A 3×2 picture with six different colours: every flip, turn and transpose moves them differently.
inline QImage asymmetric_picture()
{
    QImage image(3, 2, QImage::Format_RGBA8888);
    const QRgb colours[2][3] = {{0xffff0000, 0xff00ff00, 0xff0000ff}, {0xffffff00, 0xff00ffff, 0xffff00ff}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.setPixel(x, y, colours[y][x]);
    return image;
}

/// Resizes a shown widget so that the scroll area's viewport gets `size` (frames and scroll bars
/// differ between styles, so the difference is measured).
inline void set_viewport_size(QWidget& view, QScrollArea& scroll, QSize size)
{
    if (!view.isVisible()) {
        view.resize(size * 2);
        view.show();
    }
    for (int attempt = 0; attempt < 3 && scroll.viewport()->size() != size; ++attempt)
        view.resize(view.size() + size - scroll.viewport()->size());
    ASSERT_EQ(scroll.viewport()->size(), size);
}

} // namespace korvat::test
