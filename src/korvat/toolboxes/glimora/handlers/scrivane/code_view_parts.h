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

/// The widest line that a view leaves unwrapped, in pixels. Qt places the glyphs of a line in 26.6
/// fixed-point numbers, which end at 2^25 pixels: the end of a wider line comes before its start, the
/// line cannot be scrolled through, and each paint goes through all of it.
inline constexpr qreal MAX_UNWRAPPED_WIDTH = 33000000;

/// The width of the widest line of `text` in the cells of a monospace font: two for a character of
/// the wide East Asian ranges and the emoji, one and a half for a character of the other scripts
/// beyond Armenian (their fonts run wider than a monospace cell), one for the others.
qreal widest_line_cells(QStringView text);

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
