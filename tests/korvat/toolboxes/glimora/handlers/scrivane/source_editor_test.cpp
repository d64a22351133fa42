// The source editor's long lines: the fonts they are given beside the editor's own, and how often
// they are laid out.
#include "../handler_fixtures.h"

#include <korvat/toolboxes/glimora/handlers/scrivane/code_view_parts.h>
#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>
#include <korvat/toolboxes/glimora/handlers/scrivane/source_editor.h>

#include <QApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <map>
#include <optional>
#include <string>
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
