#pragma once
// The read-only plain-text editor of the text and Markdown previews, which stays fast on lines of
// megabytes (one-line minified data, generated files).

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QList>
#include <QPlainTextEdit>
#include <QTextLayout>

#include <optional>

class QPainter;
class QTextBlock;

namespace korvat::toolboxes::glimora::handlers::scrivane {

/// Length in UTF-16 units (without the line's end) from which a line counts as long: it keeps its
/// shaped glyphs after layout, the highlighter keeps its colours out of its layout (see
/// CodeHighlighter::set_colours_aside_from) and the editor paints its visible part itself.
inline constexpr qsizetype MIN_LONG_LINE = 4096;

/// "Consolas" at 10 points, with a fixed-pitch family standing in where it is missing. Glyphs are
/// placed one by one, as a monospace grid, without the ligatures and kerning of text shaping: shaping
/// costs most of the time of laying out a long line. Scripts that need shaping to be legible (Arabic,
/// the Indic scripts) are still shaped.
QFont source_font();

/// A read-only plain-text editor whose long lines keep their glyphs and are painted by the editor,
/// their visible part only, unless they hold right-to-left text (see tintaro::has_right_to_left).
/// Qt's own paint of one line goes through every glyph of it (a tenth of a second for a line of four
/// million characters, at every paint), and so does each question about a position in it. The
/// colours that the highlighter keeps aside for a long line (AsideColours in its user data) are
/// painted with it.
class SourceEditor : public QPlainTextEdit {
public:
    explicit SourceEditor(QWidget* parent = nullptr);

    /// Lines of at least `length` characters (0: none) are painted by the editor; MIN_LONG_LINE at first.
    void set_long_lines_from(qsizetype length) { _long_from = length; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// The text of `block` when the editor paints it itself (a long line without right-to-left text).
    std::optional<QString> text_painted_here(const QTextBlock& block) const;
    /// The parts of the paint context's selections that lie in `block`, relative to it.
    QList<QTextLayout::FormatRange> selections_in(const QTextBlock& block,
                                                  const QAbstractTextDocumentLayout::PaintContext& context) const;
    void paint_long_block(QPainter& painter, const QTextBlock& block, const QString& text, QPointF offset,
                          const QList<QTextLayout::FormatRange>& selections, const QRect& clip) const;
    void keep_glyphs_of_long_lines(int position, int removed, int added);

    qsizetype _long_from = MIN_LONG_LINE;
};

} // namespace korvat::toolboxes::glimora::handlers::scrivane
