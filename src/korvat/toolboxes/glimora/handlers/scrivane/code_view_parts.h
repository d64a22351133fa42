#pragma once
// Internal parts of the code view, visible to its tests.

#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>

#include <QPlainTextEdit>
#include <QSet>

namespace korvat::toolboxes::glimora::handlers::scrivane {

/// Extensions whose files are shown with line wrapping.
const QSet<QString>& WRAP_EXTS();

/// The plain-text editor with the block geometry the gutter needs made public.
class CodeEditor : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    using QPlainTextEdit::blockBoundingGeometry;
    using QPlainTextEdit::blockBoundingRect;
    using QPlainTextEdit::contentOffset;
    using QPlainTextEdit::firstVisibleBlock;
    using QPlainTextEdit::setViewportMargins;
    using QPlainTextEdit::viewportMargins;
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
