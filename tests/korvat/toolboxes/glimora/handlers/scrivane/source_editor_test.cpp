// The source editor's long lines: the fonts they are given beside the editor's own, and how often
// they are laid out.
#include "../handler_fixtures.h"

#include <korvat/toolboxes/glimora/handlers/scrivane/code_view_parts.h>
#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>
#include <korvat/toolboxes/glimora/handlers/scrivane/source_editor.h>

#include <QApplication>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QRawFont>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace korvat::toolboxes::glimora::handlers::scrivane;

namespace {

using Runs = std::vector<std::pair<int, int>>;

// The fonts of a made-up system: the editor's font has ASCII, "Han" has the CJK ideographs, "Emoji"
// the emoji block, and no font has Devanagari or the private use area. "é" is drawn by the editor's
// font although it has no glyph of its own for it.
class MadeUpFonts {
public:
    std::map<char32_t, int> asked; // how often each character was asked about

    FontQuestions questions()
    {
        return {
            [](char32_t c) { return c < 0x80; },
            [this](char32_t c) {
                ++asked[c];
                if (c >= 0x4E00 && c <= 0x9FFF)
                    return CharacterFont{CharacterFont::Source::Fallback, QStringLiteral("Han"), in_han};
                if (c >= 0x1F300 && c <= 0x1FAFF)
                    return CharacterFont{CharacterFont::Source::Fallback, QStringLiteral("Emoji"), in_emoji};
                if (c == U'é')
                    return CharacterFont{CharacterFont::Source::Editor, {}, {}};
                return CharacterFont{CharacterFont::Source::None, {}, {}};
            },
        };
    }

private:
    static bool in_han(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
    static bool in_emoji(char32_t c) { return c >= 0x1F300 && c <= 0x1FAFF; }
};

QString repeated(const char* unit, qsizetype times)
{
    return QString::fromUtf8(unit).repeated(times);
}

TEST(LongLineFontsTest, AsksOncePerCharacterThatNoFontFoundSoFarHas)
{
    QString lone_surrogate = u"ab"_qs;
    lone_surrogate.insert(1, QChar(0xD800));
    QString private_use;
    for (char32_t c = 0xE000; c < 0xE000 + MAX_FALLBACK_QUESTIONS + 50; ++c)
        private_use += QString::fromUcs4(&c, 1);
    struct Case {
        const char* name;
        QString line;
        LineFonts fonts;
        int questions;
    };
    const Case cases[] = {
        {"ascii", repeated("{\"id\": 1}, ", 1000), {}, 0},
        {"one script asks once", repeated("中文字", 10000), {{u"Han"_qs}, {}}, 1},
        {"fallbacks in the order met", repeated("a😀b中文", 3), {{u"Emoji"_qs, u"Han"_qs}, {}}, 2},
        {"no font", u"ab "_qs + repeated("नम", 2) + u" c न"_qs, {{}, {{3, 4}, {10, 1}}}, 2},
        {"runs in UTF-16 units", repeated("a𝄞𝄞b", 2), {{}, {{1, 4}, {7, 4}}}, 1},
        {"a lone surrogate", lone_surrogate, {{}, {{1, 1}}}, 1},
        // Marks and joiners (asked about too) go with the character before them.
        {"marks", QString::fromUtf8("e\u0301 𝄞\u0301\u200d x\u200d"), {{}, {{3, 4}}}, 3},
        {"drawn by the editor's font after all", repeated("é", 100), {}, 1},
        {"at most so many questions a line", private_use, {{}, {{0, MAX_FALLBACK_QUESTIONS}}}, MAX_FALLBACK_QUESTIONS},
    };
    for (const Case& c : cases) {
        MadeUpFonts made_up;
        LongLineFonts fonts(made_up.questions());
        EXPECT_EQ(fonts.fonts_of(c.line), c.fonts) << c.name;
        EXPECT_EQ(fonts.questions(), c.questions) << c.name;
        for (const auto& [character, times] : made_up.asked)
            EXPECT_EQ(times, 1) << c.name << " U+" << std::hex << static_cast<unsigned>(character);
    }
}

TEST(LongLineFontsTest, RemembersWhatItFoundAndNamesOnlyWhatALineUses)
{
    MadeUpFonts made_up;
    LongLineFonts fonts(made_up.questions());
    EXPECT_EQ(fonts.fonts_of(u"中"_qs), (LineFonts{{u"Han"_qs}, {}}));
    EXPECT_EQ(fonts.fonts_of(u"文中😀न"_qs), (LineFonts{{u"Han"_qs, u"Emoji"_qs}, {{4, 1}}}));
    EXPECT_EQ(fonts.fonts_of(u"😀 न 😀"_qs), (LineFonts{{u"Emoji"_qs}, {{3, 1}}}));
    EXPECT_EQ(fonts.questions(), 3); // 中, 😀 and न; 文 is in the font found for 中
    // The budget is per line: the characters left unknown in one line are asked about in the next.
    QString private_use;
    for (char32_t c = 0xE000; c < 0xE000 + 2 * MAX_FALLBACK_QUESTIONS; ++c)
        private_use += QString::fromUcs4(&c, 1);
    EXPECT_EQ(fonts.fonts_of(private_use).unshown, (Runs{{0, MAX_FALLBACK_QUESTIONS}}));
    EXPECT_EQ(fonts.fonts_of(private_use).unshown, (Runs{{0, 2 * MAX_FALLBACK_QUESTIONS}}));
    EXPECT_EQ(fonts.questions(), 3 + 2 * MAX_FALLBACK_QUESTIONS);
}

TEST(LongLineFontsTest, QtIsAskedOncePerCharacterWhateverFontsTheSystemHas)
{
    LongLineFonts fonts(font_questions(source_font()));
    const QString line = repeated("中文😀नमस्ते ab ", 20000);
    const LineFonts found = fonts.fonts_of(line);
    EXPECT_LE(fonts.questions(), 9); // the distinct characters that the editor's font can lack
    EXPECT_FALSE(found.fallbacks.contains(QFontInfo(source_font()).family()));
    EXPECT_EQ(fonts.fonts_of(line), found);
    EXPECT_LE(fonts.questions(), 9);
}

// The family that draws the character at `position` of `block`, or nothing for a missing glyph.
std::optional<QString> family_at(const QTextBlock& block, int position)
{
    const QList<QGlyphRun> runs = block.layout()->glyphRuns(position, 1);
    for (const QGlyphRun& run : runs) {
        if (run.glyphIndexes().isEmpty())
            continue;
        if (run.glyphIndexes().first() == 0 || run.rawFont().fontTable("head").isEmpty())
            return std::nullopt;
        return run.rawFont().familyName();
    }
    return std::nullopt;
}

using SourceEditorTest = korvat::test::ViewFixture<TextPreviewHandler, CodeView>;

TEST_F(SourceEditorTest, LongLinesDrawEachCharacterWithTheFontOfAShortLine)
{
    // Whatever fonts this system has: a character that some font draws in a short line is drawn by
    // the same font in a long one.
    const QString sample = QString::fromUtf8("aéЖ😀中न。");
    const QString long_line = (sample + u' ').repeated(MIN_LONG_LINE / sample.size() + 1);
    view.resize(400, 300);
    view.show();
    for (const char* name : {"scripts.json", "scripts.txt"}) {
        load(QString::fromLatin1(name), (sample + u'\n' + long_line).toUtf8());
        const QTextBlock short_block = view.editor()->document()->firstBlock();
        const QTextBlock long_block = short_block.next();
        ASSERT_GT(long_block.length(), MIN_LONG_LINE);
        view.editor()->document()->documentLayout()->blockBoundingRect(short_block); // laid out
        ASSERT_GT(short_block.layout()->lineCount(), 0);
        ASSERT_GT(long_block.layout()->lineCount(), 0);
        for (int i = 0; i < sample.size(); ++i) {
            if (sample[i].isLowSurrogate())
                continue;
            const std::optional<QString> in_short = family_at(short_block, i);
            if (!in_short)
                continue; // no font has it here
            EXPECT_EQ(family_at(long_block, i), in_short) << name << " character " << i;
        }
    }
}

TEST_F(SourceEditorTest, ALoadLaysEachLongLineOutOnce)
{
    const QByteArray ascii = QByteArray("{\"id\": 12345, \"ok\": true}, ").repeated(2000);
    const QByteArray han = QString::fromUtf8("中文的句子，").repeated(3000).toUtf8();
    const QByteArray mixed = QString::fromUtf8("中文😀नमस्ते ab ").repeated(2000).toUtf8();
    const std::tuple<const char*, QByteArray, int> cases[] = {
        // name, text, long lines
        {"ascii.json", ascii, 1},
        {"ascii.txt", ascii, 1}, // wrapped, with a vertical scroll bar
        {"han.txt", han, 1},
        {"han.json", han, 1},
        {"mixed.txt", mixed, 1},
        {"lines.json", "[\n" + ascii + "\n" + ascii + "\n]", 2},
        {"lines.txt", "short\n" + han + "\n" + mixed + "\nshort", 2},
    };
    view.resize(400, 300);
    view.show();
    auto* editor = static_cast<SourceEditor*>(view.editor());
    for (const auto& [name, bytes, long_lines] : cases) {
        const int before = editor->long_line_layouts();
        load(QString::fromLatin1(name), bytes);
        QApplication::processEvents();
        editor->viewport()->grab();
        EXPECT_EQ(editor->long_line_layouts() - before, long_lines) << name;
        // Painting, scrolling and the cursor reuse the layout.
        editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum());
        editor->horizontalScrollBar()->setValue(editor->horizontalScrollBar()->maximum());
        editor->moveCursor(QTextCursor::End);
        editor->viewport()->grab();
        EXPECT_EQ(editor->long_line_layouts() - before, long_lines) << name;
        EXPECT_EQ(editor->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded) << name;
    }
}

TEST(SourceEditor, SetPlainTextLaysALongLineOutOnce)
{
    SourceEditor editor;
    editor.setReadOnly(true);
    editor.setLineWrapMode(QPlainTextEdit::NoWrap);
    editor.resize(400, 300);
    editor.show();
    editor.setPlainText(QString::fromUtf8("中文😀 ab ").repeated(MIN_LONG_LINE));
    EXPECT_EQ(editor.long_line_layouts(), 1);
    EXPECT_TRUE(editor.document()->firstBlock().layout()->cacheEnabled());
    QApplication::processEvents();
    editor.viewport()->grab();
    EXPECT_EQ(editor.long_line_layouts(), 1);
    // A line as long less one character is not a long line.
    editor.setPlainText(QString(MIN_LONG_LINE - 1, u'x'));
    editor.viewport()->grab();
    EXPECT_EQ(editor.long_line_layouts(), 1);
    EXPECT_FALSE(editor.document()->firstBlock().layout()->cacheEnabled());
}

} // namespace

// A wrapped line far taller than a screen: some 4,000 lines of 366 pixels in a 400 × 300 view.
QByteArray tall_line()
{
    return QByteArray("lorem ipsum dolor, sit amet; ").repeated(6000);
}

// The lines of `block` as (start, length, top), and the same text, formats and options laid out in one
// go at the width the editor lays out to.
using Lines = std::vector<std::tuple<int, int, qreal>>;
Lines lines_of(const QTextLayout& layout)
{
    Lines out;
    for (int i = 0; i < layout.lineCount(); ++i)
        out.emplace_back(layout.lineAt(i).textStart(), layout.lineAt(i).textLength(), layout.lineAt(i).y());
    return out;
}
Lines in_one_go(const QPlainTextEdit& editor, const QTextBlock& block)
{
    const qreal margin = editor.document()->documentMargin();
    QTextLayout whole(block.text(), editor.document()->defaultFont());
    whole.setTextOption(block.layout()->textOption());
    whole.setFormats(block.layout()->formats());
    whole.beginLayout();
    qreal height = 0;
    for (QTextLine line = whole.createLine(); line.isValid(); line = whole.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(editor.viewport()->width() - 2 * margin);
        line.setPosition(QPointF(margin, height));
        height += line.height();
    }
    whole.endLayout();
    return lines_of(whole);
}

// Turns of the event loop until the editor has laid its lines out (at most `turns`); how many it took.
int finish(const SourceEditor& editor, int turns = 1000)
{
    int taken = 0;
    while (editor.laying_out() && taken < turns) {
        QApplication::processEvents();
        ++taken;
    }
    return taken;
}

TEST_F(SourceEditorTest, AWrappedLongLineIsLaidOutInSlicesBetweenEventsAsInOneGo)
{
    view.resize(400, 300);
    view.show();
    auto* editor = static_cast<SourceEditor*>(view.editor());
    const QByteArray text = tall_line();
    const int before = editor->long_line_layouts();
    load(u"tall.txt"_qs, text);
    const QTextBlock block = editor->document()->firstBlock();
    ASSERT_TRUE(editor->laying_out());
    const int first_lines = block.layout()->lineCount();
    qreal first_height = 0;
    for (int i = 0; i < first_lines; ++i)
        first_height += block.layout()->lineAt(i).height();
    EXPECT_GE(first_height, FIRST_LINE_SLICE_HEIGHT); // the scroll bar is there from the start
    EXPECT_LT(block.layout()->lineAt(first_lines - 1).textStart(), text.size() / 2);
    EXPECT_EQ(block.lineCount(), first_lines); // Qt scrolls through the lines laid out so far
    editor->viewport()->grab();

    // Each turn of the event loop lays out one slice.
    int laid = 0;
    for (int turns = 0; editor->laying_out() && turns < 1000; ++turns) {
        QApplication::processEvents();
        const QTextLine last = block.layout()->lineAt(block.layout()->lineCount() - 1);
        const int now = last.textStart() + last.textLength();
        EXPECT_LE(now - laid, 2 * LINE_SLICE_CHARACTERS);
        laid = now;
    }
    ASSERT_FALSE(editor->laying_out());
    EXPECT_EQ(lines_of(*block.layout()), in_one_go(*editor, block));
    EXPECT_EQ(block.lineCount(), block.layout()->lineCount());
    EXPECT_EQ(editor->verticalScrollBar()->maximum(), block.lineCount() - editor->verticalScrollBar()->pageStep());
    EXPECT_EQ(editor->long_line_layouts() - before, 1);
}

TEST_F(SourceEditorTest, TheCursorFindsItsLineLaidOutWhereverItGoes)
{
    // Qt's own code asks the line about the cursor as soon as the cursor moves, and cannot be told that
    // the line ends before the cursor.
    view.resize(400, 300);
    view.show();
    auto* editor = static_cast<SourceEditor*>(view.editor());
    const std::pair<const char*, std::function<void()>> moves[] = {
        {"moveCursor", [editor] { editor->moveCursor(QTextCursor::End); }},
        {"setTextCursor",
         [editor] {
             QTextCursor selection(editor->document());
             selection.setPosition(editor->document()->characterCount() / 3);
             selection.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
             editor->setTextCursor(selection);
         }},
        {"ctrl+end",
         [editor] {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
             QApplication::sendEvent(editor, &press);
         }},
        {"select all", [editor] { editor->selectAll(); }},
        {"centerCursor",
         [editor] {
             QTextCursor cursor(editor->document());
             cursor.setPosition(editor->document()->characterCount() - 100);
             editor->setTextCursor(cursor);
             editor->centerCursor();
         }},
    };
    for (const auto& [name, move] : moves) {
        load(u"tall.txt"_qs, tall_line());
        ASSERT_TRUE(editor->laying_out()) << name;
        move();
        const QTextBlock block = editor->document()->firstBlock();
        const QTextCursor cursor = editor->textCursor();
        for (const int position : {cursor.position(), cursor.anchor()}) {
            EXPECT_TRUE(block.layout()->lineForTextPosition(position - block.position()).isValid())
                << name << " " << position;
        }
        editor->viewport()->grab();
        finish(*editor);
        EXPECT_FALSE(editor->laying_out()) << name;
        EXPECT_EQ(lines_of(*block.layout()), in_one_go(*editor, block)) << name;
    }
}

TEST_F(SourceEditorTest, ALineBeingLaidOutStartsAgainAtANewWidthAndIsDroppedWithItsText)
{
    view.resize(400, 300);
    view.show();
    auto* editor = static_cast<SourceEditor*>(view.editor());
    const int before = editor->long_line_layouts();
    load(u"tall.txt"_qs, tall_line());
    ASSERT_TRUE(editor->laying_out());
    QApplication::processEvents();
    view.resize(300, 300); // narrower: laid out again from its start, at the new width
    editor->viewport()->grab();
    finish(*editor);
    ASSERT_FALSE(editor->laying_out());
    const QTextBlock block = editor->document()->firstBlock();
    EXPECT_EQ(lines_of(*block.layout()), in_one_go(*editor, block));
    EXPECT_EQ(editor->long_line_layouts() - before, 2);

    // A new file while the line is being laid out, and another wrapped one: what was being laid out
    // is forgotten with the old text (the sanitizers watch the old layouts).
    load(u"tall.txt"_qs, tall_line());
    ASSERT_TRUE(editor->laying_out());
    load(u"short.txt"_qs, "short\n");
    EXPECT_FALSE(editor->laying_out());
    load(u"tall.txt"_qs, tall_line());
    load(u"other.txt"_qs, "x" + tall_line());
    editor->viewport()->grab();
    finish(*editor);
    EXPECT_FALSE(editor->laying_out());
    const QTextBlock other = editor->document()->firstBlock();
    EXPECT_EQ(lines_of(*other.layout()), in_one_go(*editor, other));
}
