#pragma once
// The read-only plain-text editor of the text and Markdown previews, which stays fast on lines of
// megabytes (one-line minified data, generated files).

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QList>
#include <QPlainTextEdit>
#include <QTextLayout>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QTextBlock;

namespace korvat::toolboxes::glimora::handlers::scrivane {

/// Length in UTF-16 units (without the line's end) from which a line counts as long: it keeps its
/// shaped glyphs after layout, the highlighter keeps its colours out of its layout (see
/// CodeHighlighter::set_colours_aside_from) and the editor paints its visible part itself.
inline constexpr qsizetype MIN_LONG_LINE = 4096;

/// A wrapped long line is laid out a slice at a time: the lines that fill this height (in pixels)
/// at once, more than any screen shows, so that the scroll bar a view needs is there from the first
/// slice and stays; then the rest in slices of LINE_SLICE_CHARACTERS characters between the events
/// of the window. Laying out a line of four million characters takes a second or more: the window
/// shows the line's start at once and stays responsive while the rest is laid out.
inline constexpr qreal FIRST_LINE_SLICE_HEIGHT = 16384;
inline constexpr int LINE_SLICE_CHARACTERS = 131072;

/// "Consolas" at 10 points, with a fixed-pitch family standing in where it is missing. Glyphs are
/// placed one by one, as a monospace grid, without the ligatures and kerning of text shaping: shaping
/// costs most of the time of laying out a long line. Scripts that need shaping to be legible (Arabic,
/// the Indic scripts) are still shaped.
QFont source_font();

/// The font that draws one character which the editor's own font has no glyph for, as Qt's font
/// fallback finds it.
struct CharacterFont {
    enum class Source {
        Editor, ///< the editor's own font draws it all the same (Qt maps it there by itself)
        Fallback, ///< another font: `family`
        None, ///< no font has it: Qt shows the editor's sign for a missing glyph
    };
    Source source = Source::None;
    QString family;
    std::function<bool(char32_t)> has; ///< whether the fallback has a glyph for a character
};

/// What LongLineFonts asks about the characters of a line.
struct FontQuestions {
    std::function<bool(char32_t)> editor_has; ///< whether the editor's font has a glyph for it (cheap)
    std::function<CharacterFont(char32_t)> fallback_for; ///< a layout of the character alone (dear)
};

/// The fonts that a long line needs beside the editor's own.
struct LineFonts {
    /// Families to try, in this order, for a character that the editor's font lacks.
    QStringList fallbacks;
    /// Runs of characters that no font has, as (start, length) in UTF-16 units, in order.
    std::vector<std::pair<int, int>> unshown;
    bool operator==(const LineFonts&) const = default;
};

/// Qt's answers for `font`: its own glyphs (of the font that stands in for it, when its family is
/// missing), and what a layout of a character alone draws it with.
FontQuestions font_questions(const QFont& font);

/// Characters of one line whose fallback is looked for with a layout of their own; Qt's own fallback
/// takes the others (correct, only slower).
inline constexpr int MAX_FALLBACK_QUESTIONS = 256;

/// Finds the fallback fonts of long lines. Qt's font fallback asks every fallback font in turn about
/// each character that the editor's font lacks (through fontconfig: a few microseconds a character on
/// a desktop with a hundred fonts, seconds for a line of CJK text). Here each character is looked up
/// once, in the fonts already found first, so a line of one script asks once: a line laid out with
/// these families first finds its glyphs in the first or second font it tries.
class LongLineFonts {
public:
    explicit LongLineFonts(FontQuestions questions)
        : _questions(std::move(questions))
    {
    }

    /// The fonts of `line`: the fallbacks met in it (and in earlier lines), in the order found.
    /// Asks `fallback_for` about a character only when no font found so far has it, at most once per
    /// character for as long as this object lives, and at most MAX_FALLBACK_QUESTIONS times per call.
    LineFonts fonts_of(QStringView line);
    /// How many times `fallback_for` has been asked.
    int questions() const { return _asked; }

private:
    // What is known of a character: one of these, or IN_FALLBACK + the index of its fallback.
    static constexpr unsigned char UNKNOWN = 0, IN_EDITOR_FONT = 1, IN_NO_FONT = 2, IN_FALLBACK = 3;
    /// What is known of `c`, found out now if need be (a question to fallback_for costs `budget` one).
    int known(char32_t c, int& budget);

    FontQuestions _questions;
    std::vector<unsigned char> _known; ///< by code point, filled as characters are met
    QStringList _families;
    std::vector<std::function<bool(char32_t)>> _has;
    int _asked = 0;
};

/// A read-only plain-text editor whose long lines keep their glyphs and are painted by the editor,
/// their visible part only, unless they hold right-to-left text (see tintaro::has_right_to_left).
/// Qt's own paint of one line goes through every glyph of it (a tenth of a second for a line of four
/// million characters, at every paint), and so does each question about a position in it. The
/// colours that the highlighter keeps aside for a long line (AsideColours in its user data) are
/// painted with it. A long line is also given the fonts it needs beside the editor's own before it is
/// laid out (see LongLineFonts; in its layout's formats), and a change within it is laid out once. A
/// wrapped long line is laid out a slice at a time (see laying_out).
class SourceEditor : public QPlainTextEdit {
public:
    explicit SourceEditor(QWidget* parent = nullptr);
    ~SourceEditor() override;

    /// Lines of at least `length` characters (0: none) are painted by the editor; MIN_LONG_LINE at first.
    void set_long_lines_from(qsizetype length) { _long_from = length; }

    /// How many times a long line has been laid out (each layout goes through all of its glyphs).
    int long_line_layouts() const;
    /// Whether a wrapped long line is still being laid out, a slice at a time between the events of
    /// the window (its lines so far are shown and scrolled through; the editor's cursor and selection
    /// are always within them).
    bool laying_out() const;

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

    qsizetype _long_from = MIN_LONG_LINE;
    /// The text of each long line that the editor has painted, by position (none: Qt paints it),
    /// until the document changes.
    mutable std::map<int, std::optional<QString>> _long_texts;
    /// Whether the last paint showed the end of the lines made so far of a line being laid out.
    bool _shows_growing_end = false;
};

} // namespace korvat::toolboxes::glimora::handlers::scrivane
