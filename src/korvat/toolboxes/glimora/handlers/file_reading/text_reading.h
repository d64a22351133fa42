#pragma once
// Bounded reading and strict decoding of text files, shared by the previews that show text: the text
// and source-code preview (whose interface names them: scrivane.h), the Markdown preview and the
// table preview's delimited text.

#include <korvat/toolboxes/glimora/handlers/file_reading/file_reading.h>

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace korvat::toolboxes::glimora::handlers {

/// Most bytes read from one file (8 MiB).
inline constexpr std::int64_t MAX_READ_BYTES = 8388608;
/// Most characters (Unicode code points) kept after decoding.
inline constexpr qsizetype MAX_CHARS = 4000000;

struct TextPreview {
    QString text;
    bool truncated = false; ///< the file was larger than MAX_READ_BYTES or its text longer than MAX_CHARS
    bool operator==(const TextPreview&) const = default;
};

/// Reads at most MAX_READ_BYTES of the file (symbolic links followed), decodes them and keeps at most
/// MAX_CHARS code points. Throws OsError when the file cannot be opened, queried or read, or is not a
/// regular file (a folder, a FIFO, a device): the call never waits for a writer or reads an endless
/// device.
TextPreview _read_text_preview(const QString& file_path);

/// Decodes bytes with the first of UTF-8 (one leading byte-order mark dropped), UTF-16, GB 18030 and
/// Latin-1 that accepts them strictly. Never fails; empty input gives empty text.
///
/// UTF-16 is tried only when the data starts with a byte-order mark (FF FE little-endian, FE FF
/// big-endian), or, without a mark, when NUL bytes clearly dominate one byte parity: at least a quarter
/// of the 16-bit units have a NUL in that position and the other position holds at most an eighth as
/// many NULs (NULs in the odd bytes read little-endian, in the even bytes big-endian). Any other even
/// length string would pass as UTF-16 and turn Latin-1 or GB 18030 text into CJK garbage.
///
/// `cut` says the data is the head of a longer file, cut at an arbitrary byte: an incomplete last
/// character (a valid prefix of a UTF-8 sequence, a lone trailing byte or high surrogate in UTF-16, a
/// truncated GB 18030 sequence) is then dropped instead of failing the whole encoding.
QString _decode(QByteArrayView data, bool cut = false);

/// Whether this build's Qt can decode GB 18030 (it needs Qt's ICU support).
bool gb18030_available();

/// The size of the file a path names (symbolic links followed), or 0 when it cannot be queried.
std::int64_t file_size_or_zero(const QString& file_path);

} // namespace korvat::toolboxes::glimora::handlers
