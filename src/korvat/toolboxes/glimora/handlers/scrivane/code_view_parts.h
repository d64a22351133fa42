#pragma once
// Internal parts of the code view, visible to its tests.

#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>
#include <korvat/toolboxes/glimora/handlers/scrivane/source_editor.h>

#include <QSet>

namespace korvat::toolboxes::glimora::handlers::scrivane {

/// Extensions whose files are shown with line wrapping.
const QSet<QString>& WRAP_EXTS();

/// Longest word that a wrapped view still breaks only at word boundaries; a text with a longer one
/// wraps anywhere.
inline constexpr qsizetype MAX_WORD_WRAPPED_AT_BOUNDARIES = 2000;

/// The length of the longest run of characters other than white space in `text`, in UTF-16 units.
qsizetype longest_word(QStringView text);

/// The source editor with the block geometry the gutter needs made public.
class CodeEditor : public SourceEditor {
public:
    using QPlainTextEdit::blockBoundingGeometry;
    using QPlainTextEdit::blockBoundingRect;
    using QPlainTextEdit::contentOffset;
    using QPlainTextEdit::firstVisibleBlock;
    using QPlainTextEdit::setViewportMargins;
    using QPlainTextEdit::viewportMargins;
    using SourceEditor::SourceEditor;
};

/// The painted line-number gutter, lying over the left edge of the view's editor.
class LineNumberArea : public QWidget {
public:
    explicit LineNumberArea(CodeView* editor);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CodeView* _editor;
};

} // namespace korvat::toolboxes::glimora::handlers::scrivane
