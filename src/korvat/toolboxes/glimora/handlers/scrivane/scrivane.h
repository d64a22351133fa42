#pragma once
// scrivane: the text and source-code preview: bounded text reading and decoding, the code view with
// its line-number gutter, and the "text" preview handler.
//
// Other previews use some of it: the Markdown preview reads its file with `_read_text_preview` and
// `_decode`, sizes it with `file_size_or_zero` and shows its source in a `SourceEditor` set in
// `source_font()` (source_editor.h); the table preview decodes delimited text with `_decode` and sizes
// files with `file_size_or_zero`.

#include <korvat/toolboxes/glimora/handlers/file_reading/file_reading.h>
#include <korvat/toolboxes/glimora/handlers/view_handler.h>

#include <QByteArrayView>
#include <QLoggingCategory>
#include <QString>
#include <QWidget>

#include <cstdint>

class QPlainTextEdit;
class QRect;

namespace korvat::toolboxes::glimora::handlers::tintaro {
class CodeHighlighter;
} // namespace korvat::toolboxes::glimora::handlers::tintaro

namespace korvat::toolboxes::glimora::handlers::scrivane {

Q_DECLARE_LOGGING_CATEGORY(lcScrivane)

/// Most bytes read from one file (8 MiB).
inline constexpr std::int64_t MAX_READ_BYTES = 8388608;
/// Most characters (Unicode code points) kept after decoding.
inline constexpr qsizetype MAX_CHARS = 4000000;

/// The reader's operating-system error (see RegularFile).
using handlers::OsError;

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

/// "512 B", "1.5 KB", "8.0 MB", "1024.0 GB": binary steps, one decimal rounded half to even.
QString _human_size(std::int64_t num);

/// The size of the file a path names (symbolic links followed), or 0 when it cannot be queried.
std::int64_t file_size_or_zero(const QString& file_path);

/// What a code view reports to its handler.
struct CodeViewInfo {
    QString file_path;
    bool truncated = false;
    int line_count = 1; ///< text blocks in the editor's document (at least 1)
    std::int64_t bytes = 0; ///< the file's size now; 0 when it cannot be queried
    bool operator==(const CodeViewInfo&) const = default;
};

class CodeEditor;
class LineNumberArea;

/// A read-only plain-text editor with a painted line-number gutter and syntax highlighting.
class CodeView : public QWidget {
    Q_OBJECT
public:
    explicit CodeView(QWidget* parent = nullptr);
    ~CodeView() override;

    QPlainTextEdit* editor() const;
    /// Shows the file. A read error becomes a note in the editor; other errors propagate after the
    /// loading dialog (files above LARGE_FILE_BYTES) has been closed.
    void load_text(const QString& file_path);
    CodeViewInfo info() const;

    int _line_number_area_width() const;
    tintaro::CodeHighlighter* highlighter() const { return _highlighter; }
    QWidget* line_number_area() const;

public Q_SLOTS:
    void _update_line_number_area_width(int block_count = 0);
    void _update_line_number_area(const QRect& rect, int dy);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class LineNumberArea;
    void place_line_area();

    QString _file_path;
    bool _truncated = false;
    CodeEditor* _editor = nullptr;
    tintaro::CodeHighlighter* _highlighter = nullptr;
    LineNumberArea* _line_area = nullptr;
};

/// The "text" handler: plain text and source code in 41 extensions.
class TextPreviewHandler : public ViewHandler<CodeView> {
public:
    TextPreviewHandler();

protected:
    void load(CodeView& view, const QString& file_path) override;
    /// "120 lines  ·  512 B", with "  ·  truncated for preview" for a capped file; "" before a load.
    QString status(const CodeView& view) const override;
};

} // namespace korvat::toolboxes::glimora::handlers::scrivane
