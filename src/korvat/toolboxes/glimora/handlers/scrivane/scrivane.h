#pragma once
// scrivane: the text and source-code preview: the code view with its line-number gutter and the
// "text" preview handler, over the bounded text reading and decoding of file_reading (text_reading.h),
// whose functions are part of this module's interface and named here too.
//
// Other previews share pieces of it without linking it: the Markdown preview reads its file with
// `_read_text_preview` and shows its source in a `SourceEditor` set in `source_font()`
// (source_editor.h, the scrivane_editor target); the table preview decodes delimited text with
// `_decode`; both size files with `file_size_or_zero`.

#include <korvat/toolboxes/glimora/handlers/file_reading/text_reading.h>
#include <korvat/toolboxes/glimora/handlers/view_handler.h>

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

/// The reader's operating-system error (see RegularFile) and the bounded text reading and decoding.
using handlers::_decode;
using handlers::_read_text_preview;
using handlers::file_size_or_zero;
using handlers::gb18030_available;
using handlers::MAX_CHARS;
using handlers::MAX_READ_BYTES;
using handlers::OsError;
using handlers::TextPreview;

/// "512 B", "1.5 KB", "8.0 MB", "1024.0 GB": binary steps, one decimal rounded half to even.
QString _human_size(std::int64_t num);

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
