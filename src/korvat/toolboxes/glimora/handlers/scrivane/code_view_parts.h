#pragma once
// Internal parts of the code view, visible to its tests.

#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>

#include <QPlainTextEdit>
#include <QSet>

class QPainter;

namespace korvat::toolboxes::glimora::handlers::scrivane {

/// Extensions whose files are shown with line wrapping.
const QSet<QString>& WRAP_EXTS();

/// Longest word that a wrapped view still breaks only at word boundaries; a text with a longer one
/// wraps anywhere.
inline constexpr qsizetype MAX_WORD_WRAPPED_AT_BOUNDARIES = 2000;

/// Length in UTF-16 units from which a line keeps its shaped glyphs after layout (a longer one is
/// laid out once and then painted and measured from what it keeps).
inline constexpr qsizetype MIN_LINE_KEEPING_GLYPHS = 4096;

/// The length of the longest run of characters other than white space in `text`, in UTF-16 units.
qsizetype longest_word(QStringView text);

/// Length in UTF-16 units from which a line's colours stay out of its layout and the editor paints
/// them itself (see CodeHighlighter::set_colours_aside_from).
inline constexpr qsizetype MIN_LINE_PAINTING_OWN_COLOURS = 4096;

/// The plain-text editor with the block geometry the gutter needs made public, which paints the
/// colours that the highlighter kept out of long lines.
class CodeEditor : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    using QPlainTextEdit::blockBoundingGeometry;
    using QPlainTextEdit::blockBoundingRect;
    using QPlainTextEdit::contentOffset;
    using QPlainTextEdit::firstVisibleBlock;
    using QPlainTextEdit::setViewportMargins;
    using QPlainTextEdit::viewportMargins;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paint_aside_colours(QPainter& painter, const QRect& area);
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
