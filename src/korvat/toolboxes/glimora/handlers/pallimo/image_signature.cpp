#include "image_signature.h"

#include <korvat/utils/native_path.h>
#include <korvat/utils/regular_file.h>

#include <QFile>

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstddef>

namespace korvat::toolboxes::glimora::handlers::pallimo {

namespace {

/// Whether `head` starts with the literal `magic`, whose NUL bytes count (its terminator does not).
template <std::size_t N>
bool starts_with(QByteArrayView head, const char (&magic)[N])
{
    const QByteArrayView bytes(magic, qsizetype(N - 1));
    return head.size() >= bytes.size() && head.first(bytes.size()) == bytes;
}

/// Channels of a PNG colour type (a palette index is one), 0 for a type PNG does not define.
int png_channels(unsigned char colour_type)
{
    switch (colour_type) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 0;
    }
}

/// The bits a pixel of a BMP takes, from its header: at byte 24 after a 12-byte OS/2 header, at byte
/// 28 after any later one; 0 for a depth BMP does not define (such a file is not read).
int bmp_bits_per_pixel(QByteArrayView head)
{
    const auto u16 = [head](qsizetype at) {
        return int(static_cast<unsigned char>(head[at])) | int(static_cast<unsigned char>(head[at + 1])) << 8;
    };
    if (head.size() < 18)
        return 0;
    const qsizetype at = u16(14) == 12 && u16(16) == 0 ? 24 : 28;
    if (head.size() < at + 2)
        return 0;
    const int bits = u16(at);
    for (int defined : {1, 2, 4, 8, 16, 24, 32}) {
        if (bits == defined)
            return bits;
    }
    return 0;
}

/// Whether the text at the start (after blanks and an XML declaration or comments) opens an SVG.
bool looks_like_svg(QByteArrayView head)
{
    const QByteArray text = head.toByteArray().trimmed();
    return text.startsWith("<?xml") || text.startsWith("<svg") || text.startsWith("<!--") ||
        text.startsWith("<!DOCTYPE svg");
}

} // namespace

ImageSignature image_signature(QByteArrayView head)
{
    head = head.first(std::min<qsizetype>(head.size(), SIGNATURE_BYTES));
    ImageSignature signature;
    if (starts_with(head, "\x89PNG\r\n\x1a\n")) {
        signature.format = ImageFormat::Png;
        // The IHDR chunk comes first: depth at byte 24, colour type at 25.
        if (head.size() >= 26 && head.sliced(12, 4) == "IHDR") {
            const auto depth = static_cast<unsigned char>(head[24]);
            signature.packed_bits_per_pixel = depth * png_channels(static_cast<unsigned char>(head[25]));
        }
    } else if (starts_with(head, "\xff\xd8\xff")) {
        signature.format = ImageFormat::Jpeg;
    } else if (starts_with(head, "II*\0") || starts_with(head, "MM\0*") || starts_with(head, "II+\0") ||
               starts_with(head, "MM\0+")) {
        signature.format = ImageFormat::Tiff;
    } else if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) {
        signature.format = ImageFormat::Gif;
        signature.packed_bits_per_pixel = 8; // a palette index
        if (head.size() >= 10) {
            const auto byte = [head](qsizetype at) { return int(static_cast<unsigned char>(head[at])); };
            signature.screen = QSize(byte(6) | byte(7) << 8, byte(8) | byte(9) << 8);
        }
    } else if (head.size() >= 12 && starts_with(head, "RIFF") && head.sliced(8, 4) == "WEBP") {
        signature.format = ImageFormat::WebP;
    } else if (head.size() >= 2 && head[0] == 'P' &&
               ((head[1] >= '1' && head[1] <= '7') || head[1] == 'F' || head[1] == 'f')) {
        signature.format = ImageFormat::Netpbm;
        signature.netpbm_kind = head[1];
        if (head[1] == '4')
            signature.packed_bits_per_pixel = 1;
    } else if (starts_with(head, "BM")) {
        signature.format = ImageFormat::Bmp;
        signature.packed_bits_per_pixel = bmp_bits_per_pixel(head);
    } else if (starts_with(head, "\0\0\1\0") || starts_with(head, "\0\0\2\0")) {
        signature.format = ImageFormat::Ico;
    } else if (looks_like_svg(head)) {
        signature.format = ImageFormat::Svg;
    }
    return signature;
}

ImageSignature read_image_signature(const QString& path)
{
    // Opened without blocking and read only when regular: a FIFO would wait for a writer.
    const utils::OpenedFile opened = utils::open_regular_file(utils::native_path(path).constData());
    if (opened.refusal != utils::OpenedFile::Refusal::None)
        return {};
    char head[SIGNATURE_BYTES];
    ssize_t got = -1;
    do
        got = ::read(opened.fd, head, sizeof head);
    while (got < 0 && errno == EINTR);
    ::close(opened.fd);
    return got > 0 ? image_signature(QByteArrayView(head, got)) : ImageSignature{};
}

} // namespace korvat::toolboxes::glimora::handlers::pallimo
