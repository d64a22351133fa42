#pragma once
// tintaro: rule-based syntax highlighting for the code preview: the language profiles, the extension
// map and the highlighter that builds its rules from a profile. Nothing is read from files or settings.

#include <QBrush>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QTextDocument;

namespace korvat::toolboxes::glimora::handlers::tintaro {

/// What to colour for one language. An entry a profile does not have is empty or false.
struct LanguageProfile {
    // Every member has a default, so that an entry names only what its language has.
    QStringList keywords = {}; ///< coloured with the keyword format
    QStringList builtins = {}; ///< coloured with the builtin format
    QString comment = {}; ///< line comment marker; "<!--" selects XML comments instead
    QString block_open = {}; ///< block comment delimiters; both empty when the language has none
    QString block_close = {};
    bool triple_string = false; ///< Python's triple-quoted strings
    bool decorator = false;
    bool preprocessor = false;
    bool string_only = false; ///< only double-quoted strings (every other profile has single quotes too)
    bool key_colon = false;
    bool xml_tags = false;
    bool ini_section = false;

    bool has_block_comment() const { return !block_open.isEmpty(); }
};

using LanguageTable = std::vector<std::pair<QString, LanguageProfile>>;

/// The 17 language profiles, keyed by language key, in a fixed order (built on first use).
const LanguageTable& LANGUAGES();
/// File extensions (lower case, with the dot) to language keys, in a fixed order (built on first use).
const std::vector<std::pair<QString, QString>>& EXT_LANG();

/// The profile for a language key (case-sensitive), or nullptr.
const LanguageProfile* find_language(const QString& key);

/// The language key for a file extension with its dot, compared lower-cased and exactly (no dot
/// added, nothing trimmed). An empty text means no language: no key is empty.
QString language_for_extension(const QString& ext);

/// The highlighter's character format: a foreground colour ("#RRGGBB"), optionally bold or italic.
QTextCharFormat _fmt(const QString& color, bool bold = false, bool italic = false);

/// Whether a line holds a character that can be shown right to left (Hebrew, Arabic, an override),
/// which moves the characters around it: a view cannot paint a piece of such a line alone, as the
/// piece could be ordered differently from the whole line.
bool has_right_to_left(QStringView text);

/// Length from which a line with right-to-left text has its colours kept aside too (and so is shown
/// without them, since its view does not paint it itself): Qt would lay such a line out in a separate
/// piece at each of its coloured ranges.
inline constexpr qsizetype MIN_RIGHT_TO_LEFT_LINE_ASIDE = 65536;

/// The colours of one line that its layout does not carry: the view that asked for them paints them
/// (see CodeHighlighter::set_colours_aside_from).
class AsideColours : public QTextBlockUserData {
public:
    struct Run {
        int start; ///< first character; the run ends where the next one starts, or at the line's end
        int brush; ///< index in `brushes`, or -1 for the view's own text colour
    };
    std::vector<Run> runs; ///< in order, every character of the line in exactly one
    std::vector<QBrush> brushes;
};

/// Colours one text block (line) at a time with regular-expression rules built from a language
/// profile. No state is carried between lines, so constructs spanning lines are never coloured.
class CodeHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit CodeHighlighter(QTextDocument* parent = nullptr);

    /// Replaces every rule by those of the profile of `lang`, or clears them when `lang` is empty or
    /// has no profile, then re-highlights the whole document. Never fails.
    void set_language(const QString& lang);

    /// From now on, a line of at least `length` characters (0: none) gets a layout without colours,
    /// and its colours as AsideColours in its user data, for a view that paints such lines itself. Qt
    /// lays a line out in a separate piece at every change of format, which costs seconds on a line of
    /// megabytes with hundreds of thousands of coloured ranges; the colours alone change no glyph, and
    /// the view paints them for the visible part only. Ranges that change the font stay in the layout.
    /// A line with right-to-left text keeps its colours below MIN_RIGHT_TO_LEFT_LINE_ASIDE.
    void set_colours_aside_from(qsizetype length) { _aside_from = length; }

protected:
    void highlightBlock(const QString& text) override;

    /// Formats a clamped range of the current block; a negative offset or an empty range does nothing.
    void _highlight(const QString& text, const QTextCharFormat& fmt, qsizetype offset, qsizetype length);

private:
    /// The (start, length) of every match of a rule in one line, left to right.
    using Matches = std::vector<std::pair<qsizetype, qsizetype>>;
    struct Rule {
        QRegularExpression pattern;
        QTextCharFormat format;
        /// Finds the same matches as `pattern` in linear time, for the patterns that a backtracking
        /// engine would run in quadratic time (or not at all) on long lines; empty for the others.
        std::function<void(QStringView, Matches&)> scan;
        /// False for a line in which `pattern` cannot match (it lacks a character every match holds),
        /// which the rule then passes over without running the pattern; empty for the others.
        std::function<bool(QStringView)> possible;
    };

    /// setFormat, or, on a line whose colours go aside, the same on the line's marks.
    void _set_format(int start, int count, const QTextCharFormat& fmt);
    /// Gives the current block the formats of its marks, with the colours in its user data (see
    /// set_colours_aside_from).
    void _put_colours_aside(const QString& text);

    std::vector<Rule> _rules;
    qsizetype _aside_from = 0;
    /// While a line whose colours go aside is coloured: the index in _aside_formats of each
    /// character's format (0: none); empty otherwise.
    std::vector<std::uint16_t> _aside_marks;
    std::vector<QTextCharFormat> _aside_formats;
    // Special passes, each off when empty.
    std::optional<QRegularExpression> _triple_re;
    std::optional<QRegularExpression> _decorator_re;
    std::optional<QRegularExpression> _xml_tag_re;
    std::optional<QRegularExpression> _key_colon_re;
    std::optional<QRegularExpression> _ini_section_re;

    const QTextCharFormat _comment_fmt;
    const QTextCharFormat _string_fmt;
    const QTextCharFormat _number_fmt;
    const QTextCharFormat _keyword_fmt;
    const QTextCharFormat _builtin_fmt;
    const QTextCharFormat _func_fmt;
    const QTextCharFormat _decorator_fmt;
    const QTextCharFormat _preproc_fmt;
};

} // namespace korvat::toolboxes::glimora::handlers::tintaro
