#include <korvat/toolboxes/glimora/handlers/tintaro/rule_scanners.h>
#include <korvat/toolboxes/glimora/handlers/tintaro/tintaro.h>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QSet>
#include <QTextDocument>

#include <algorithm>
#include <memory>

namespace korvat::toolboxes::glimora::handlers::tintaro {

using namespace detail;

namespace {

// Without Unicode properties PCRE2 treats \b, \d and \s as ASCII-only: "éclass" would then show a
// keyword and Arabic-Indic digits would not be numbers.
QRegularExpression compile(QStringView pattern)
{
    return QRegularExpression(pattern.toString(), QRegularExpression::UseUnicodePropertiesOption);
}

// The patterns are constants: no start-up code runs for them. The string, comment and triple-quoted
// string patterns are kept as the rules describe them, but a backtracking engine runs them in
// quadratic time on a line of unterminated literals (it rescans to the end of the line at every quote)
// and gives up on literals of some 20,000 escapes: the scanners of rule_scanners.h find the same
// matches in one pass.
constexpr QStringView double_quoted = uR"("(?:[^"\\]|\\.)*")";
constexpr QStringView single_quoted = uR"('(?:[^'\\]|\\.)*')";
constexpr QStringView triple_quoted = uR"("""[\s\S]*?"""|\'\'\'[\s\S]*?\'\'\')";
constexpr QStringView number = uR"(\b0[xX][0-9a-fA-F]+\b|\b\d[\d_]*(?:\.[\d_]+)?(?:[eE][+-]?\d+)?\b)";
constexpr QStringView call_name = uR"(\b[a-zA-Z_][a-zA-Z0-9_]*(?=\s*\())";
constexpr QStringView xml_comment = uR"(<!--[\s\S]*?-->)";
constexpr QStringView preprocessor_line = uR"(^\s*#[^\n]*)";
constexpr QStringView decorator = uR"(@[a-zA-Z_][a-zA-Z0-9_.]*)";
constexpr QStringView xml_tag =
    uR"(</?[a-zA-Z_][a-zA-Z0-9_.:-]*(?:\s+[a-zA-Z_:][a-zA-Z0-9_.:-]*\s*=\s*\"[^\"]*\"|\s+[a-zA-Z_:][a-zA-Z0-9_.:-]*\s*=\s*'[^']*')*\s*/?>)";
constexpr QStringView attribute_value = uR"(=("[^"]*"|\'[^\']*\'))";
constexpr QStringView yaml_key = uR"(^[ \t]*[^\s:#][^:#\n]*:)";
constexpr QStringView ini_section = uR"(^\[[^\]]+\])";

// One alternation over the distinct words, longest first so that "inline-block" wins over "inline".
QString word_list_pattern(const QStringList& words)
{
    QStringList distinct = QSet<QString>(words.begin(), words.end()).values();
    std::sort(distinct.begin(), distinct.end(),
              [](const QString& a, const QString& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    for (QString& word : distinct)
        word = QRegularExpression::escape(word);
    return QStringLiteral(R"(\b(?:)") + distinct.join(u'|') + QStringLiteral(R"()\b)");
}

// Whether `holds` is true of a code point of the text (a surrogate pair read as one; a lone
// surrogate as itself).
template <typename Predicate>
bool any_code_point(QStringView text, Predicate holds)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        char32_t code_point = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode()))
            code_point = QChar::surrogateToUcs4(unit, text[++i].unicode());
        if (holds(code_point))
            return true;
    }
    return false;
}

bool is_right_to_left(char32_t code_point)
{
    // Nothing below U+0590 (Hebrew) is shown right to left: most text is passed over at one
    // comparison per character.
    if (code_point < 0x0590)
        return false;
    switch (QChar::direction(code_point)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirRLI:
    case QChar::DirFSI:
        return true;
    default:
        return false;
    }
}

// Whether the text holds a decimal digit of any script (what \d matches with Unicode properties),
// those beyond the first plane included.
bool has_digit(QStringView text)
{
    return any_code_point(text, [](char32_t code_point) { return QChar::isDigit(code_point); });
}

} // namespace

bool has_right_to_left(QStringView text)
{
    return any_code_point(text, is_right_to_left);
}

QTextCharFormat _fmt(const QString& color, bool bold, bool italic)
{
    QTextCharFormat format;
    format.setForeground(QColor(color));
    if (bold)
        format.setFontWeight(QFont::Bold);
    if (italic)
        format.setFontItalic(true);
    return format;
}

CodeHighlighter::CodeHighlighter(QTextDocument* parent)
    : QSyntaxHighlighter(parent)
    , _comment_fmt(_fmt(QStringLiteral("#6A9955"), false, true))
    , _string_fmt(_fmt(QStringLiteral("#CE9178")))
    , _number_fmt(_fmt(QStringLiteral("#B5CEA8")))
    , _keyword_fmt(_fmt(QStringLiteral("#569CD6")))
    , _builtin_fmt(_fmt(QStringLiteral("#4EC9B0")))
    , _func_fmt(_fmt(QStringLiteral("#DCDCAA")))
    , _decorator_fmt(_fmt(QStringLiteral("#C586C0")))
    , _preproc_fmt(_fmt(QStringLiteral("#9CDCFE")))
{
}

void CodeHighlighter::set_language(const QString& lang)
{
    const LanguageProfile* profile = find_language(lang);
    _rules.clear();
    _triple_re.reset();
    _decorator_re.reset();
    _xml_tag_re.reset();
    _key_colon_re.reset();
    _ini_section_re.reset();

    // Rule precedence: the rules run in the order added here, after the special passes of
    // highlightBlock, and a later rule's format wins where two match (so comments, added after
    // strings, win over the quotes inside them).
    if (profile) {
        auto add = [this](QStringView pattern, const QTextCharFormat& format,
                          std::function<void(QStringView, Matches&)> scan = {},
                          std::function<bool(QStringView)> possible = {}) {
            _rules.push_back({compile(pattern), format, std::move(scan), std::move(possible)});
        };
        auto holding = [](QString part) { return [part](QStringView text) { return text.contains(part); }; };
        auto quoted = [](QChar quote) {
            return [quote](QStringView text, Matches& out) { scan_quoted(text, quote, out); };
        };
        auto delimited = [](QString open, QString close) {
            return [open, close](QStringView text, Matches& out) { scan_delimited(text, open, close, out); };
        };
        if (!profile->keywords.isEmpty())
            add(word_list_pattern(profile->keywords), _keyword_fmt);
        if (!profile->builtins.isEmpty())
            add(word_list_pattern(profile->builtins), _builtin_fmt);
        // Every profile has double-quoted strings; only json (string_only) goes without single quotes.
        add(double_quoted, _string_fmt, quoted(u'"'));
        if (!profile->string_only)
            add(single_quoted, _string_fmt, quoted(u'\''));
        if (profile->triple_string)
            _triple_re = compile(triple_quoted);
        add(number, _number_fmt, {}, has_digit);
        add(call_name, _func_fmt, {}, holding(QStringLiteral("(")));
        if (!profile->comment.isEmpty()) {
            if (profile->comment == QLatin1String("<!--"))
                add(xml_comment, _comment_fmt, delimited(QStringLiteral("<!--"), QStringLiteral("-->")));
            else
                add(QRegularExpression::escape(profile->comment) + QStringLiteral(R"([^\n]*)"), _comment_fmt, {},
                    holding(profile->comment));
        }
        if (profile->has_block_comment()) {
            add(QRegularExpression::escape(profile->block_open) + QStringLiteral(R"([\s\S]*?)") +
                    QRegularExpression::escape(profile->block_close),
                _comment_fmt, delimited(profile->block_open, profile->block_close));
        }
        if (profile->decorator)
            _decorator_re = compile(decorator);
        if (profile->preprocessor)
            add(preprocessor_line, _preproc_fmt, {}, holding(QStringLiteral("#")));
        if (profile->xml_tags)
            _xml_tag_re = compile(xml_tag);
        if (profile->key_colon)
            _key_colon_re = compile(yaml_key);
        if (profile->ini_section)
            _ini_section_re = compile(ini_section);
    }
    rehighlight();
}

void CodeHighlighter::highlightBlock(const QString& text)
{
    _aside_marks.clear();
    _aside_formats.assign(1, QTextCharFormat());
    // A line with right-to-left text keeps its colours in its layout, which Qt paints (see
    // has_right_to_left), up to the length where laying them out would take too long.
    const bool aside = _aside_from > 0 && text.size() >= _aside_from &&
        (text.size() >= MIN_RIGHT_TO_LEFT_LINE_ASIDE || !has_right_to_left(text));
    if (aside)
        _aside_marks.assign(static_cast<std::size_t>(text.size()), 0);
    auto first_match = [&text](const std::optional<QRegularExpression>& re) {
        return re ? re->match(text) : QRegularExpressionMatch();
    };

    if (const auto m = first_match(_ini_section_re); m.hasMatch())
        _highlight(text, _keyword_fmt, m.capturedStart(), m.capturedLength());
    if (const auto m = first_match(_key_colon_re); m.hasMatch() && m.capturedStart() == 0)
        _highlight(text, _builtin_fmt, 0, m.capturedLength());
    if (_triple_re) {
        if (const auto triple = first_triple_quoted(text))
            _highlight(text, _string_fmt, triple->first, triple->second);
    }
    if (const auto m = first_match(_decorator_re); m.hasMatch())
        _highlight(text, _decorator_fmt, m.capturedStart(), m.capturedLength());

    if (_xml_tag_re) {
        static const QRegularExpression value_re = compile(attribute_value);
        for (auto tags = _xml_tag_re->globalMatch(text); tags.hasNext();) {
            const auto tag = tags.next();
            const qsizetype start = tag.capturedStart();
            _highlight(text, _keyword_fmt, start, tag.capturedLength());
            const QStringView tag_text = tag.capturedView();
            for (auto values = value_re.globalMatch(tag_text); values.hasNext();) {
                const auto value = values.next();
                _highlight(text, _string_fmt, start + value.capturedStart(1), value.capturedLength(1));
            }
        }
    }

    Matches scanned;
    for (const Rule& rule : _rules) {
        if (rule.scan) {
            scanned.clear();
            rule.scan(text, scanned);
            for (const auto& [start, length] : scanned)
                _set_format(static_cast<int>(start), static_cast<int>(length), rule.format);
            continue;
        }
        if (rule.possible && !rule.possible(text))
            continue;
        for (auto matches = rule.pattern.globalMatch(text); matches.hasNext();) {
            const auto match = matches.next();
            _set_format(static_cast<int>(match.capturedStart()), static_cast<int>(match.capturedLength()), rule.format);
        }
    }

    if (aside)
        _put_colours_aside(text);
    else if (currentBlockUserData())
        setCurrentBlockUserData(nullptr);
}

void CodeHighlighter::_set_format(int start, int count, const QTextCharFormat& fmt)
{
    if (_aside_marks.empty()) {
        setFormat(start, count, fmt);
        return;
    }
    // The same clamping as setFormat's.
    const int length = static_cast<int>(_aside_marks.size());
    if (start < 0 || start >= length || count <= 0)
        return;
    auto known = std::find(_aside_formats.begin(), _aside_formats.end(), fmt);
    if (known == _aside_formats.end())
        known = _aside_formats.insert(known, fmt);
    const auto mark = static_cast<std::uint16_t>(known - _aside_formats.begin());
    std::fill(_aside_marks.begin() + start, _aside_marks.begin() + std::min(length, start + count), mark);
}

void CodeHighlighter::_put_colours_aside(const QString& text)
{
    // The marks give each character its format; Qt's own format of every character, set one by one,
    // would cost a copy of a format per character and rule. The few distinct formats are split once
    // into their colour, which goes aside, and the rest (bold, italic), which stays in the layout.
    auto aside = std::make_unique<AsideColours>();
    std::vector<int> brush_of_format(_aside_formats.size(), -1);
    std::vector<std::optional<QTextCharFormat>> kept_of_format(_aside_formats.size());
    for (std::size_t f = 0; f < _aside_formats.size(); ++f) {
        QTextCharFormat kept = _aside_formats[f];
        if (kept.hasProperty(QTextFormat::ForegroundBrush)) {
            const QBrush foreground = kept.foreground();
            const auto known = std::find(aside->brushes.begin(), aside->brushes.end(), foreground);
            brush_of_format[f] = static_cast<int>(known - aside->brushes.begin());
            if (known == aside->brushes.end())
                aside->brushes.push_back(foreground);
            kept.clearForeground();
        }
        if (!kept.properties().isEmpty())
            kept_of_format[f] = kept;
    }
    const int length = static_cast<int>(text.size());
    for (int start = 0; start < length;) {
        const std::uint16_t mark = _aside_marks[static_cast<std::size_t>(start)];
        int end = start + 1;
        while (end < length && _aside_marks[static_cast<std::size_t>(end)] == mark)
            ++end;
        const int brush = brush_of_format[mark];
        if (aside->runs.empty() || aside->runs.back().brush != brush)
            aside->runs.push_back({start, brush});
        if (kept_of_format[mark])
            setFormat(start, end - start, *kept_of_format[mark]);
        start = end;
    }
    _aside_marks.clear();
    setCurrentBlockUserData(aside.release());
}

void CodeHighlighter::_highlight(const QString& text, const QTextCharFormat& fmt, qsizetype offset, qsizetype length)
{
    if (offset < 0 || length <= 0)
        return;
    const qsizetype count = std::min(length, text.size() - offset);
    if (count <= 0)
        return;
    _set_format(static_cast<int>(offset), static_cast<int>(count), fmt);
}

} // namespace korvat::toolboxes::glimora::handlers::tintaro
