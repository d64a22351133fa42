#pragma once
// Multi-page TIFF files for the tests of the readers that count pages. Header only: the including
// test links libtiff (korvat_tiff brings it).

#include <QFile>
#include <QString>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <vector>

namespace korvat::test {

/// Writes a TIFF of `pages` 4×3 8-bit grey pages with libtiff; returns `file_path`.
inline QString write_tiff_pages(const QString& file_path, int pages)
{
    TIFF* out = TIFFOpen(QFile::encodeName(file_path).constData(), "w");
    EXPECT_NE(out, nullptr) << file_path.toStdString();
    if (!out)
        return file_path;
    std::vector<unsigned char> row(4, 7);
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, 3);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 3);
        for (int y = 0; y < 3; ++y)
            TIFFWriteScanline(out, row.data(), y, 0);
        TIFFWriteDirectory(out);
    }
    TIFFClose(out);
    return file_path;
}

} // namespace korvat::test
