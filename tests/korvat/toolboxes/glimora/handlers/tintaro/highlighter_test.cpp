// The language tables and the rule-based highlighter, read back as one letter per character.
#include <korvat/toolboxes/glimora/handlers/tintaro/tintaro.h>

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <support/qt_printers.h>

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <utility>

using namespace korvat::toolboxes::glimora::handlers::tintaro;

namespace {

// k keyword, b builtin, s string, n number, f call name, c comment, d decorator, p preprocessor.
QString colour_map(const QTextBlock& block)
{
    // QColor::name() gives lower-case hex, so the keys must be lower case even where a format is
    // made from "#569CD6".
    static const std::map<QString, QChar> letters = {
        {"#569cd6", u'k'}, {"#4ec9b0", u'b'}, {"#ce9178", u's'}, {"#b5cea8", u'n'},
        {"#dcdcaa", u'f'}, {"#6a9955", u'c'}, {"#c586c0", u'd'}, {"#9cdcfe", u'p'},
    };
    // A block's length counts its paragraph separator, which has no letter in the map.
    QString map(block.length() - 1, u'.');
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        const QString colour = range.format.foreground().color().name();
        // A colour missing from the table shows as a question mark, so an unexpected format fails
        // a comparison instead of passing for uncoloured text.
        const QChar letter = letters.count(colour) ? letters.at(colour) : u'?';
        // A range that comes later in the list overwrites the letters of an earlier one. The
        // second bound keeps a range that reaches past the text from writing beyond the map.
        for (int i = range.start; i < range.start + range.length && i < map.size(); ++i)
            map[i] = letter;
    }
    return map;
}

// The highlighter is attached and given its language before the text arrives, so setting the text
// colours it. The map is built while the editor is alive, because the block belongs to its
// document.
QString colour_map(const QString& lang, const QString& line)
{
    QPlainTextEdit editor;
    CodeHighlighter highlighter(editor.document());
    highlighter.set_language(lang);
    editor.setPlainText(line);
    return colour_map(editor.document()->firstBlock());
}

// The key is the extension with its dot, and only its case is changed: ".PY" is found, while "py",
// " .py" and "..py" are not. A failed lookup gives an empty string.
TEST(LanguageForExtension, LooksUpTheLowerCasedExtensionExactly)
{
    const std::pair<const char*, const char*> cases[] = {
        {".py", "python"},
        {".PY", "python"},
        {".Py", "python"},
        {".R", "r"},
        {".H", "c"},
        {".HXX", "cpp"},
        {".ipynb", "json"},
        {".toml", "ini"},
        {".cfg", "ini"},
        {".conf", "ini"},
        {".svg", "xml"},
        {".ts", "javascript"},
        {".tsx", "javascript"},
        {".m", "matlab"},
        {"py", ""},
        {"", ""},
        {".", ""},
        {".txt", ""},
        {".log", ""},
        {".md", ""},
        {".rst", ""},
        {".bat", ""},
        {".ps1", ""},
        {" .py", ""},
        {"..py", ""},
    };
    for (const auto& [ext, lang] : cases)
        EXPECT_EQ(language_for_extension(QString::fromLatin1(ext)), QString::fromLatin1(lang)) << ext;
    // The total catches an entry added to or dropped from the table that the cases above do not
    // name.
    EXPECT_EQ(EXT_LANG().size(), 38u);
}

TEST(Languages, SeventeenProfilesWithTheirWordLists)
{
    // Each row gives a profile's number of keywords, then of builtins. The order of the rows
    // matters too, as the loop compares them with the table position by position.
    const std::vector<std::tuple<const char*, int, int>> counts = {
        {"python", 35, 65},  {"c", 34, 15},  {"cpp", 92, 15},   {"java", 53, 13}, {"javascript", 42, 19},
        {"matlab", 20, 108}, {"r", 15, 50},  {"shell", 27, 36}, {"json", 3, 0},   {"yaml", 7, 0},
        {"xml", 0, 0},       {"html", 0, 0}, {"css", 16, 17},   {"sql", 45, 19},  {"julia", 36, 29},
        {"tex", 19, 0},      {"ini", 0, 0},
    };
    // A different size must stop the test here, since the loop indexes the table with the
    // positions of `counts`.
    ASSERT_EQ(LANGUAGES().size(), counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const auto& [key, keywords, builtins] = counts[i];
        EXPECT_EQ(LANGUAGES()[i].first, QString::fromLatin1(key));
        EXPECT_EQ(LANGUAGES()[i].second.keywords.size(), keywords) << key;
        EXPECT_EQ(LANGUAGES()[i].second.builtins.size(), builtins) << key;
    }
    // Unlike the lookup by extension, this one respects case: "json" is a profile, "JSON" gives
    // nullptr.
    EXPECT_EQ(find_language("JSON"), nullptr);
    EXPECT_EQ(find_language(""), nullptr);
}

// `name` becomes part of the test's name, so it must be unique and made of letters and digits.
// `expected` has one letter for each UTF-16 unit of `line`, with a dot where no colour applies.
struct LineCase {
    const char* name;
    const char* lang;
    const char* line;
    const char* expected;
};

class HighlightLine : public testing::TestWithParam<LineCase> { };

TEST_P(HighlightLine, ColoursEachCharacter)
{
    const LineCase& c = GetParam();
    // The line is read as UTF-8 because some cases hold characters outside ASCII; the expected
    // letters are plain ASCII.
    EXPECT_EQ(colour_map(QString::fromLatin1(c.lang), QString::fromUtf8(c.line)), QString::fromLatin1(c.expected))
        << c.line;
}

// Many cases fix which rule wins where two match. Numbers, call names and comments paint over
// strings, so the hash in "a # b" starts a comment that takes the closing quote too. Builtins win
// over keywords and decorators, and call names over builtins. In C the line comment inside a block
// comment colours the rest of the line, and a preprocessor line covers even its comment.
// Reordering the rules of a profile shows up here.
INSTANTIATE_TEST_SUITE_P(
    Profiles, HighlightLine,
    testing::Values(LineCase{"PythonCommentInsideString", "python", R"(x = "a # b")", "....ssscccc"},
                    LineCase{"NumberInsideString", "python", R"("100")", "snnns"},
                    LineCase{"CallNameInsideString", "python", "\"f(x)\"", "sfssss"},
                    LineCase{"DecoratorNamedLikeABuiltin", "python", "@property", "dbbbbbbbb"},
                    LineCase{"DecoratorCall", "python", "@a.b(", "dddf."},
                    LineCase{"CallNameWinsOverBuiltin", "python", "def f(): return len(x)", "kkk.f....kkkkkk.fff..."},
                    LineCase{"UnicodeWordBoundary", "python", "éclass x1", "........."},
                    LineCase{"Numbers", "python", "0x1F 1_000 3.14 1.5e-3 x1 h1", "nnnn.nnnnn.nnnn.nnnnnn......"},
                    LineCase{"CallNameAfterBlanks", "python", "f  (x)", "f....."},
                    LineCase{"ArabicIndicDigits", "python", "x = \u0661\u0662", "....nn"},
                    LineCase{"DigitBeyondTheFirstPlane", "python", "x = \U0001D7CE", "....nn"}, // two UTF-16 units
                    LineCase{"NoCallNameAfterDot", "julia", "f.(x)", "....."},
                    LineCase{"TwoTripleStrings", "python", R"("""a""" + """b""")", "sssssss...sssssss"},
                    LineCase{"TripleSingleQuotes", "python", "'''a'''", "sssssss"},
                    LineCase{"JuliaBangWordNeedsABoundary", "julia", "push!(x)", "........"},
                    LineCase{"CssHyphenatedKeyword", "css", "display: inline-block;", ".........kkkkkkkkkkkk."},
                    LineCase{"CssCommentToEndOfLine", "css", "/* a */ b: c;", "ccccccccccccc"},
                    LineCase{"CssOpenComment", "css", "a /* b", "..cccc"},
                    LineCase{"MatlabBuiltinWinsOverKeyword", "matlab", "break", "bbbbb"},
                    LineCase{"SqlLowerCase", "sql", "select x", "........"},
                    LineCase{"SqlUpperCase", "sql", "SELECT x -- y", "kkkkkk...cccc"},
                    LineCase{"CPreprocessorLine", "c", "  #include <x> // c", "ppppppppppppppppppp"},
                    LineCase{"CBlockCommentThenCode", "c", "/* a */ int x;", "ccccccc.kkk..."},
                    LineCase{"CLineCommentInsideBlock", "c", "/* // */ x", "cccccccccc"},
                    LineCase{"JavaKeywordsBuiltinsAndComment", "java", "public static void main(String[] a) { // x",
                             "kkkkkk.kkkkkk.kkkk.ffff.bbbbbb........cccc"},
                    LineCase{"JavascriptStringCallAndBlockComment", "javascript", "const s = 'a' + fn(1); /* c */",
                             "kkkkk.....sss...ff.n...ccccccc"},
                    LineCase{"CppCharAndString", "cpp", R"(std::cout << 'a' << "b";)", "bbb..bbbb....sss....sss."},
                    LineCase{"JsonStringsAndKeywords", "json", R"({"a": [1, true, null]})", ".sss...n..kkkk..kkkk.."},
                    LineCase{"JsonSingleQuotesAreNoString", "json", "'a' \"b\" 1 true", "....sss.n.kkkk"},
                    LineCase{"ShellQuotes", "shell", R"(echo 'a' "b" # c)", "bbbb.sss.sss.ccc"},
                    LineCase{"YamlIndentedKey", "yaml", "  name: x", "bbbbbbb.."},
                    LineCase{"YamlListKey", "yaml", "- item: 1", "bbbbbbb.n"},
                    LineCase{"YamlCommentLine", "yaml", "# c: d", "cccccc"},
                    LineCase{"YamlCommentBeforeColon", "yaml", "a # b: c", "..cccccc"},
                    LineCase{"IniSection", "ini", "[s]", "kkk"},
                    LineCase{"IniIndentedSectionIsNone", "ini", " [s]", "...."},
                    LineCase{"IniComment", "ini", "a = 1 # c", "....n.ccc"},
                    LineCase{"XmlTagWithAttribute", "xml", R"(<a href="v">)", "kkkkkkkksssk"},
                    LineCase{"XmlSingleQuotedAttribute", "html", "<p id='x'/>", "kkkkkkssskk"},
                    LineCase{"XmlOneLineComment", "xml", "<!-- c -->", "cccccccccc"},
                    LineCase{"TexCommand", "tex", R"(\section{A} % c)", ".kkkkkkk....ccc"},
                    LineCase{"RBuiltinWithDot", "r", "read.csv(x)", "bbbbbfff..."}),
    [](const testing::TestParamInfo<LineCase>& param_info) { return std::string(param_info.param.name); });

// Each line is coloured by itself, with no state carried over from the line before. A C comment or
// a tag that is not closed on its own line therefore gets no colour, while CssOpenComment above
// colours an open comment to the end of its line.
TEST(Highlighter, ConstructsSpanningLinesAreNotColoured)
{
    const std::tuple<const char*, const char*> cases[] = {
        {"c", "/* a\nb */"},
        {"xml", "<!-- a\nb -->"},
        {"xml", "<a\nhref=x>"},
    };
    for (const auto& [lang, text] : cases) {
        QPlainTextEdit editor;
        CodeHighlighter highlighter(editor.document());
        highlighter.set_language(QString::fromLatin1(lang));
        editor.setPlainText(QString::fromLatin1(text));
        for (QTextBlock block = editor.document()->firstBlock(); block.isValid(); block = block.next())
            EXPECT_EQ(colour_map(block), QString(block.length() - 1, u'.')) << text;
    }
}

TEST(Highlighter, VeryLongStringLiteralsAreStillMatched)
{
    // The alternation form of the string pattern gives up on literals of some 25,000 characters.
    const QString line = u'"' + QString(100000, u'a') + u"\" \"b\""_qs;
    // The 100,000 letters and their two quotes make 100,002 units of string; the short literal
    // after the blank shows that matching goes on behind the long one.
    const QString map = colour_map(u"python"_qs, line);
    EXPECT_EQ(map, QString(100002, u's') + u".sss"_qs);
    // Escapes by the ten thousand, and a line of unterminated literals full of escapes.
    const QString escaped = u'"' + u"\\\""_qs.repeated(30000) + u'"';
    // Each escaped quote must be taken as a pair. Were one read as a closing quote, the rest of
    // the line would split into other literals and gaps.
    EXPECT_EQ(colour_map(u"c"_qs, escaped), QString(escaped.size(), u's'));
    // Quotes and backslashes alternate, so after any opening quote every later quote is escaped
    // and no literal ever closes. There are 40,000 quotes to start from, and a matcher that
    // scanned to the end of the line from each would take quadratic time.
    const QString open = u"\"\\\"\\"_qs.repeated(20000);
    EXPECT_EQ(colour_map(u"c"_qs, open), QString(open.size(), u'.'));
}

TEST(Highlighter, LanguageWithoutProfileClearsEveryColour)
{
    // "JSON" belongs here because profile names are matched with their case.
    for (const char* lang : {"", "markdown", "JSON"}) {
        QPlainTextEdit editor;
        CodeHighlighter highlighter(editor.document());
        editor.setPlainText(u"def f(): return 1"_qs);
        // The language is set after the text this time, so the call itself has to colour the
        // existing lines again.
        highlighter.set_language(u"python"_qs);
        // The line has 17 characters. Without this check the test would also pass if nothing had
        // ever been coloured.
        ASSERT_NE(colour_map(editor.document()->firstBlock()), QString(17, u'.'));
        highlighter.set_language(QString::fromLatin1(lang));
        EXPECT_EQ(colour_map(editor.document()->firstBlock()), QString(17, u'.')) << lang;
    }
    QPlainTextEdit editor;
    // A highlighter that was never given a language behaves like one without a profile.
    CodeHighlighter fresh(editor.document());
    editor.setPlainText(u"def f(): return 1"_qs);
    EXPECT_EQ(colour_map(editor.document()->firstBlock()), QString(17, u'.'));
}

TEST(Highlighter, FormatsCarryOnlyColourAndCommentItalic)
{
    const QTextCharFormat comment = _fmt(u"#6A9955"_qs, false, true);
    EXPECT_TRUE(comment.fontItalic());
    EXPECT_NE(comment.fontWeight(), QFont::Bold);
    EXPECT_EQ(_fmt(u"#569CD6"_qs, true).fontWeight(), QFont::Bold);
    // The weight must be absent, not set to normal: an absent property lets the weight of the
    // underlying font show through.
    EXPECT_FALSE(_fmt(u"#569CD6"_qs).hasProperty(QTextFormat::FontWeight));
}

// Calls the clamping helper with given ranges on every block.
class ClampingHighlighter : public CodeHighlighter {
public:
    using CodeHighlighter::CodeHighlighter;
    // Offset and length are signed, so that the cases can pass negative numbers.
    qsizetype offset = 0;
    qsizetype length = 0;

protected:
    // Qt calls this for each block it colours; the override leaves out the language rules, so any
    // colour in the map comes from this one range.
    void highlightBlock(const QString& text) override { _highlight(text, _fmt(u"#569CD6"_qs), offset, length); }
};

TEST(RightToLeft, FoundAnywhereInALine)
{
    // Directional controls count by their direction: U+202E and U+2067 do, the left-to-right marks
    // do not. Adlam's U+1E900 is the surrogate pair D83A DD00, so it is found only by joining both
    // halves. The last case has the same high half followed by a blank, and must neither match nor
    // read past the end.
    const std::pair<QString, bool> cases[] = {
        {QString(), false},
        {u"plain ASCII, digits 0123 and symbols {}[]"_qs, false},
        {u"accents éü, Greek αβ, Cyrillic жз, CJK 漢字, combining e\u0301"_qs, false},
        {u"ends in Hebrew \u05D0"_qs, true},
        {u"\u0627 Arabic first"_qs, true},
        {u"Arabic-Indic digits \u0661\u0662"_qs, true},
        {u"an override \u202E inside"_qs, true},
        {u"an isolate \u2067 inside"_qs, true},
        {u"left-to-right marks \u200E\u202A\u202D only"_qs, false},
        {QString::fromUcs4(U"Adlam \U0001E900 beyond the first plane"), true},
        {QString::fromUcs4(U"an emoji \U0001F600 beyond the first plane"), false},
        {u"a lone high surrogate \xD83A at the end"_qs.left(24), false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(has_right_to_left(text), expected) << text.toStdString();
}

TEST(Highlighter, LongLinesWithRightToLeftTextKeepTheirColoursUpToABound)
{
    // A long line's colours go aside for its view to paint, but a view paints a line holding
    // right-to-left text through Qt: below the bound such a line keeps its colours in its layout.
    const QString unit = u"{\"n\":1,\"s\":\"\u05E9\u05DC\u05D5\u05DD\"},"_qs;
    // The left-to-right line has 16,000 units, well over the 4096 set below, so its colours go
    // aside. The unit with Hebrew has 19, and 1000 of them stay under the larger bound. The
    // division rounds down, so the added repeat takes the last line past that bound.
    const std::tuple<const char*, QString, bool> cases[] = {
        {"left to right", QString(u"{\"n\":1,\"s\":\"x\"},"_qs).repeated(1000), true},
        {"right to left", unit.repeated(1000), false},
        {"right to left at the bound", unit.repeated(MIN_RIGHT_TO_LEFT_LINE_ASIDE / unit.size() + 1), true},
    };
    for (const auto& [name, line, aside] : cases) {
        QTextDocument document;
        document.documentLayout(); // a document without a layout reports no change, and so is never coloured
        CodeHighlighter highlighter(&document);
        // Both settings are made before the text, so the first colouring already knows the
        // threshold and the language.
        highlighter.set_colours_aside_from(4096);
        highlighter.set_language(u"json"_qs);
        document.setPlainText(line);
        const QTextBlock block = document.firstBlock();
        // The colours have one home: either the block's user data holds them and its layout has no
        // formats, or the other way round. Both checks therefore compare with the same flag.
        EXPECT_EQ(dynamic_cast<AsideColours*>(block.userData()) != nullptr, aside) << name;
        EXPECT_EQ(block.layout()->formats().isEmpty(), aside) << name;
    }
}

TEST(Highlighter, HighlightClampsItsRange)
{
    // A negative offset paints nothing, even where part of the range would fall inside the text:
    // -1 with length 3 is not cut to the first two letters. A length that runs too far is cut, so
    // 3 with length 100 paints the last two of five.
    const std::tuple<qsizetype, qsizetype, const char*> cases[] = {
        {-1, 3, "....."}, {1, 0, "....."}, {1, -2, "....."},  {5, 1, "....."},
        {7, 1, "....."},  {1, 2, ".kk.."}, {3, 100, "...kk"}, {0, 5, "kkkkk"},
    };
    for (const auto& [offset, length, expected] : cases) {
        QPlainTextEdit editor;
        ClampingHighlighter highlighter(editor.document());
        // The range has to be in place before the text is set, because setting the text runs the
        // highlighter.
        highlighter.offset = offset;
        highlighter.length = length;
        editor.setPlainText(u"abcde"_qs);
        EXPECT_EQ(colour_map(editor.document()->firstBlock()), QString::fromLatin1(expected))
            << offset << "," << length;
    }
}

} // namespace
