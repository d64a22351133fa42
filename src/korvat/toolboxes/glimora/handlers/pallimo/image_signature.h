#pragma once
// What an image file says it is by its first bytes: the decoders pick their reader from this, never
// from the name or by trying every reader they know.

#include <QByteArrayView>
#include <QSize>
#include <QString>

namespace korvat::toolboxes::glimora::handlers::pallimo {

/// The formats the preview's decoders tell apart by signature.
enum class ImageFormat { Unknown, Png, Jpeg, Tiff, Gif, WebP, Netpbm, Bmp, Ico, Svg };

/// What the first bytes of a file tell.
struct ImageSignature {
    ImageFormat format = ImageFormat::Unknown;
    /// Bits a pixel takes before compression, when the header says (a PNG's depth times its
    /// channels, a palette index counting its own depth, a BMP's depth); 0 when it does not.
    int packed_bits_per_pixel = 0;
    /// The netpbm kind: '1' to '7', 'F' or 'f'; 0 for other formats.
    char netpbm_kind = 0;
    /// A GIF's logical screen, the size of the picture Qt's reader makes of any of its frames;
    /// empty for other formats.
    QSize screen;
    bool operator==(const ImageSignature&) const = default;
};

/// Bytes of a file's start that image_signature() looks at.
inline constexpr int SIGNATURE_BYTES = 64;

/// The signature in `head`, the first bytes of a file (at most SIGNATURE_BYTES are looked at).
ImageSignature image_signature(QByteArrayView head);
/// The signature of the file at `path`; Unknown when it cannot be read.
ImageSignature read_image_signature(const QString& path);

} // namespace korvat::toolboxes::glimora::handlers::pallimo
