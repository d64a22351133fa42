// The code view, its gutter and the "text" handler.
#include "../handler_fixtures.h"

#include <korvat/toolboxes/glimora/handlers/scrivane/code_view_parts.h>
#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>
#include <korvat/toolboxes/glimora/handlers/tintaro/tintaro.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>
#include <vector>

using namespace korvat::toolboxes::glimora;
using namespace korvat::toolboxes::glimora::handlers::scrivane;
using korvat::test::LogCapture;
using korvat::test::ProgressRecorder;
using korvat::test::TempFiles;

namespace {

// Exercises the path from a file's bytes to the screen: a text handler loads a file into a code
// view, and the checks read back the editor's text, wrapping, colours, gutter, scroll position,
// status line and log. Fixture tests share one handler and one view for the length of a test, so a
// table of cases also checks that each load clears what the case before it left. Geometry and
// painting are read only after the view has been resized and shown. The helpers in front turn
// private or scattered state, such as margins and colours kept outside the layout, into values
// that can be compared.
int digit_advance(const CodeView& view)
{
    return view.editor()->fontMetrics().horizontalAdvance(QLatin1Char('9'));
}

// viewportMargins() is protected in Qt's scroll area, so the editor is cast to CodeEditor, through
// which it can be called. The cast is unchecked and relies on the view's editor being a
// CodeEditor.
QMargins margins(const CodeView& view)
{
    return static_cast<const CodeEditor*>(view.editor())->viewportMargins();
}

// `size` bytes of short lines.
QByteArray text_of_size(qsizetype size)
{
    // The repeated unit is 64 bytes with its newline, so a large file made of it has many short
    // lines and stays clear of the long-line handling.
    return korvat::test::lines_of_size(size, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\n");
}

QString lines(int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << QStringLiteral("line %1").arg(i);
    // No newline follows the last line, so the document has exactly `count` blocks. With one,
    // lines(9) would give 10 blocks and already need a two-digit gutter.
    return out.join(u'\n');
}

// Looks only at the ranges in the block layouts and counts a format of any kind. Colours set aside
// in a block's user data are not seen, so this suits short lines; long ones need
// formats_by_character.
bool any_colour(const QPlainTextEdit* editor)
{
    for (QTextBlock block = editor->document()->firstBlock(); block.isValid(); block = block.next()) {
        if (!block.layout()->formats().isEmpty())
            return true;
    }
    return false;
}

// The format of each character of a line as the highlighter left it: its layout's ranges, with the
// colours that it keeps aside for the view to paint.
std::vector<QTextCharFormat> formats_by_character(const QTextBlock& block)
{
    // A block's length includes its paragraph separator, so there is one entry more than there are
    // characters, and an empty line still has one.
    std::vector<QTextCharFormat> formats(static_cast<std::size_t>(block.length()));
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        // Ranges may overlap: merging keeps the properties set by earlier ranges unless a later
        // one sets the same property.
        for (int i = range.start; i < range.start + range.length; ++i)
            formats[static_cast<std::size_t>(i)].merge(range.format);
    }
    // A block without user data gives null here, and the layout's formats then stand as they are.
    if (const auto* aside = dynamic_cast<const handlers::tintaro::AsideColours*>(block.userData())) {
        for (std::size_t r = 0; r < aside->runs.size(); ++r) {
            // A run stores only its start and reaches to the start of the next; the last one ends
            // before the separator. With runs at 0 and 5 in a line of 8 characters (length 9), the
            // first covers 0 to 4 and the second 5 to 7.
            const int end = r + 1 < aside->runs.size() ? aside->runs[r + 1].start : block.length() - 1;
            for (int i = aside->runs[r].start; i < end; ++i) {
                QTextCharFormat& format = formats[static_cast<std::size_t>(i)];
                // A negative brush index means the default text colour, so any foreground from the
                // layout is removed; other values index the shared brush list.
                if (aside->runs[r].brush < 0)
                    format.clearProperty(QTextFormat::ForegroundBrush);
                else
                    format.setForeground(aside->brushes[static_cast<std::size_t>(aside->runs[r].brush)]);
            }
        }
    }
    return formats;
}

using CodeViewTest = korvat::test::ViewFixture<TextPreviewHandler, CodeView>;

TEST_F(CodeViewTest, HandlerDescribesItself)
{
    EXPECT_EQ(handler.name, u"text"_qs);
    EXPECT_EQ(handler.display_name, u"Text / Code"_qs);
    EXPECT_EQ(handler.extensions.size(), 41);
    // The extension is matched without regard to case, and in a name with several dots the last
    // part is enough.
    for (const char* path : {"/a/NOTES.TXT", "/a/x.min.js", "/a/b.ps1", "/a/c.ipynb"})
        EXPECT_TRUE(handler.supports(QString::fromLatin1(path))) << path;
    // A name without an extension, or one that only starts with a dot, is not claimed, although
    // such files can still be loaded into the view, as the wrapping test does.
    for (const char* path : {"/a/b.md", "/a/b.hxx", "/a/README", "/a/.bashrc", "/a/b.csv"})
        EXPECT_FALSE(handler.supports(QString::fromLatin1(path))) << path;
}

TEST_F(CodeViewTest, NewViewHasNoStatusAndAOneDigitGutter)
{
    EXPECT_EQ(handler.status_text(&view), QString());
    // Even an empty document has one block, which is why a view that has loaded nothing still
    // needs room for one digit.
    EXPECT_EQ(view.info(), (CodeViewInfo{QString(), false, 1, 0}));
    EXPECT_EQ(view._line_number_area_width(), 12 + digit_advance(view));
    EXPECT_EQ(margins(view).left(), view._line_number_area_width());
    EXPECT_EQ(view.line_number_area()->sizeHint(), QSize(view._line_number_area_width(), 0));
    // A null widget gives an empty status and is not an error, unlike a foreign widget passed to
    // load_file.
    EXPECT_EQ(handler.status_text(nullptr), QString());
}

TEST_F(CodeViewTest, StatusCountsBlocksAndGivesTheSizeNow)
{
    // Lines are the document's blocks, so a trailing newline adds an empty one: "a\nb\n" gives 3.
    // The size is that of the file: CRLF is one line break but two bytes, hence 2 lines and 4 B.
    const std::tuple<const char*, QByteArray, const char*> cases[] = {
        {"empty.txt", "", "1 lines  ·  0 B"},
        {"two.txt", "a\nb\n", "3 lines  ·  4 B"},
        {"one.py", "x = 1", "1 lines  ·  5 B"},
        {"crlf.txt", "a\r\nb", "2 lines  ·  4 B"},
    };
    for (const auto& [name, bytes, status] : cases) {
        load(QString::fromLatin1(name), bytes);
        EXPECT_EQ(handler.status_text(&view), QString::fromUtf8(status)) << name;
    }
    // 1280 bytes are exactly 1.25 KB, a tie that is shown as 1.2.
    const QString path = load("big.txt", QByteArray(1280, 'x'));
    EXPECT_EQ(handler.status_text(&view), u"1 lines  ·  1.2 KB"_qs);
    // The size is looked up when the status is asked for, so it drops to 0 B once the file is
    // gone, while the line count still comes from the loaded document.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(handler.status_text(&view), u"1 lines  ·  0 B"_qs);
}

// The width is a fixed 12 pixels plus the advance of a '9' for each digit of the block count.
// Going from 9 to 10 lines adds one advance, and 1000 lines take four.
TEST_F(CodeViewTest, GutterWidensWithTheDigitsOfTheBlockCountAtOnce)
{
    view.resize(400, 300);
    view.show();
    load("nine.txt", lines(9).toUtf8());
    const int one_digit = margins(view).left();
    EXPECT_EQ(one_digit, 12 + digit_advance(view));
    EXPECT_EQ(view.line_number_area()->width(), one_digit);

    load("ten.txt", lines(10).toUtf8());
    EXPECT_EQ(margins(view).left(), one_digit + digit_advance(view));
    // The gutter follows without waiting for a resize of the view.
    EXPECT_EQ(view.line_number_area()->width(), one_digit + digit_advance(view));

    load("thousand.txt", lines(1000).toUtf8());
    EXPECT_EQ(view.line_number_area()->width(), 12 + 4 * digit_advance(view));
    EXPECT_EQ(view.line_number_area()->height(), view.editor()->contentsRect().height());
}

TEST_F(CodeViewTest, GutterPaintsItsBackgroundAndNumbers)
{
    view.resize(300, 200);
    view.show();
    load("three.txt", "a\nb\nc");
    QWidget* gutter = view.line_number_area();
    QImage image(gutter->size(), QImage::Format_ARGB32);
    gutter->render(&image);
    EXPECT_EQ(image.pixelColor(1, 1), QColor("#252526"));
    // Any pixel that differs from the background counts as ink, so the check does not depend on
    // the font or on where the digits fall.
    bool number_ink = false;
    for (int y = 0; y < image.height() && !number_ink; ++y) {
        for (int x = 0; x < image.width(); ++x)
            number_ink = number_ink || image.pixelColor(x, y) != QColor("#252526");
    }
    EXPECT_TRUE(number_ink);
}

TEST_F(CodeViewTest, WrapModeAndLanguageFollowTheExtension)
{
    // Wrapping and language are independent: page.tex has both, README neither. A language need
    // not colour this text either, since main.c gets a highlighter but "var" is no keyword in C.
    // README comes after main.c, so the highlighter must also be taken off again.
    const std::tuple<const char*, bool, bool, bool> cases[] = {
        // name, wrapped, coloured ("var" is a keyword only for javascript), with a language
        {"notes.TXT", true, false, false}, {"main.c", false, false, true},  {"README", false, false, false},
        {".bashrc", false, false, false},  {"x.min.js", false, true, true}, {"page.tex", true, false, true},
    };
    for (const auto& [name, wrapped, coloured, language] : cases) {
        load(QString::fromLatin1(name), "var x");
        EXPECT_EQ(view.editor()->lineWrapMode() == QPlainTextEdit::WidgetWidth, wrapped) << name;
        EXPECT_EQ(any_colour(view.editor()), coloured) << name;
        EXPECT_EQ(view.editor()->toPlainText(), u"var x"_qs) << name;
        // Without a language the highlighter stays off the document and costs nothing.
        EXPECT_EQ(view.highlighter()->document(), language ? view.editor()->document() : nullptr) << name;
    }
}

TEST_F(CodeViewTest, WrappedTextWithAVeryLongWordWrapsAnywhere)
{
    // Words are split at spaces, tabs and newlines: "ab", "cd" and "efg" give 3.
    EXPECT_EQ(longest_word(u"ab cd\tefg\n"_qs), 3);
    EXPECT_EQ(longest_word(QString()), 0);
    // One character over the limit, the shortest word that switches the whole document to breaking
    // anywhere.
    const QByteArray word(MAX_WORD_WRAPPED_AT_BOUNDARIES + 1, 'x');
    // The last case follows long words in the same view and checks that the mode returns to word
    // boundaries.
    const std::tuple<const char*, QByteArray, QTextOption::WrapMode> cases[] = {
        {"prose.txt", "Some words\nand more", QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"word.txt", "a " + word + " b", QTextOption::WrapAnywhere},
        {"word.json", word, QTextOption::WrapAtWordBoundaryOrAnywhere}, // not wrapped at all
        {"after.txt", "Some words", QTextOption::WrapAtWordBoundaryOrAnywhere},
    };
    for (const auto& [name, bytes, mode] : cases) {
        load(QString::fromLatin1(name), bytes);
        EXPECT_EQ(view.editor()->wordWrapMode(), mode) << name;
    }
}

TEST(CodeViewParts, WidestLineCellsCountsWideCharactersTwice)
{
    // The result is the widest line, not the sum, and newlines take no cells: "ab\n中文字" is the
    // larger of 2 and 6. An emoji is two UTF-16 units but one wide character, so "😀 a" is 2 + 1 +
    // 1 = 4. The two Devanagari letters come to 3, between narrow and wide.
    const std::pair<const char*, qreal> cases[] = {
        {"", 0},    {"abc", 3}, {"ab\ncdef\ng", 4}, {"é Ж", 3},  {"中文", 4},
        {"😀 a", 4}, {"नम", 3},  {"ab\n中文字", 6},  {"\n\n", 0},
    };
    for (const auto& [text, cells] : cases)
        EXPECT_EQ(widest_line_cells(QString::fromUtf8(text)), cells) << text;
}

// The same number of characters is loaded twice, and only their width differs. If the limit were
// 1600 and an M 8 pixels wide, count would be 1600 / 16 + 10 = 110: about 880 pixels in ASCII,
// which stays unwrapped as JSON normally does, and about 1760 in CJK, which is over the limit.
TEST_F(CodeViewTest, ALineWiderThanQtCanPlaceIsWrapped)
{
    // Enough CJK characters for a line wider than MAX_UNWRAPPED_WIDTH, and as many ASCII letters.
    const int count =
        static_cast<int>(MAX_UNWRAPPED_WIDTH / (2 * view.editor()->fontMetrics().horizontalAdvance(u'M'))) + 10;
    load("narrow.json", QByteArray(count, 'a'));
    EXPECT_EQ(view.editor()->lineWrapMode(), QPlainTextEdit::NoWrap);
    load("wide.json", QString(count, QChar(0x4E2D)).toUtf8());
    EXPECT_EQ(view.editor()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(view.editor()->wordWrapMode(), QTextOption::WrapAnywhere);
}

TEST_F(CodeViewTest, LongLinesKeepTheirGlyphsAndTheColoursOfAPlainHighlighter)
{
    const QByteArray unit = R"({"id":12345,"name":"item","ok":true,"v":null},)";
    // The division rounds down, so one more repetition makes the line longer than MIN_LONG_LINE
    // whatever the length of the unit.
    const QByteArray long_line = "[" + unit.repeated(MIN_LONG_LINE / unit.size() + 1) + "{}]";
    const QByteArray short_line = "[" + unit + "{}]";
    const std::tuple<const char*, QString, QByteArray, std::vector<bool>> cases[] = {
        // name, language, text, whether each line keeps its glyphs
        {"short.json", u"json"_qs, short_line, {false}},
        {"long.json", u"json"_qs, long_line, {true}},
        {"mixed.json",
         u"json"_qs,
         short_line + "\n" + long_line + "\n" + short_line + "\n" + long_line,
         {false, true, false, true}},
        {"unknown", QString(), long_line, {true}}, // no language: nothing coloured, still kept
    };
    view.resize(400, 300);
    view.show();
    for (const auto& [name, language, bytes, kept] : cases) {
        load(QString::fromLatin1(name), bytes);
        QTextDocument plain;
        plain.documentLayout(); // a document without a layout reports no change, and so is never coloured
        // The highlighter works on the document, so it is declared after it and destroyed first.
        // It gets its language before the text arrives, so that setting the text colours it.
        handlers::tintaro::CodeHighlighter highlighter(&plain);
        highlighter.set_language(language);
        plain.setPlainText(QString::fromLatin1(bytes));
        // The loop below indexes `kept` by line and steps through both documents together, so a
        // different block count has to stop the test here.
        ASSERT_EQ(view.editor()->blockCount(), static_cast<int>(kept.size())) << name;
        QTextBlock shown = view.editor()->document()->firstBlock();
        for (int line = 0; line < static_cast<int>(kept.size()); ++line, shown = shown.next()) {
            // An enabled cache makes the layout keep its shaped glyphs, so that painting a long
            // line again does not shape it again.
            EXPECT_EQ(shown.layout()->cacheEnabled(), kept[line]) << name << " line " << line;
            // Both sides go through the same helper, so it makes no difference whether a colour
            // sits in the layout or was set aside, only which character it ends up on.
            EXPECT_TRUE(formats_by_character(shown) == formats_by_character(plain.findBlockByNumber(line)))
                << name << " line " << line;
        }
    }
}

// What the editor's viewport shows, painted now.
QImage shown(const CodeView& view)
{
    // grab() paints at once, without waiting for the event loop. Taking the viewport alone leaves
    // the gutter and the scroll bars out of the picture.
    return view.editor()->viewport()->grab().toImage();
}

TEST_F(CodeViewTest, LongLinesLookTheSameWithTheColoursPaintedByTheView)
{
    const QByteArray json = R"({"id":12345,"name":"item","ok":true,"v":null},)";
    const QByteArray xml = "<row id=\"1\" name='value'>" + QByteArray("text ").repeated(20) + "<!-- note --></row>";
    // The unit is the three characters "\", an opening quote and an escaped one. The string is
    // closed only by the first quote of the next copy, so strings run across the joints between
    // copies.
    const QByteArray escaped = QByteArray(R"("\")").repeated(100);
    const QByteArray python = "x = f('a', 0x1F)  # comment with 'quotes' and more words ";
    auto long_line = [](const QByteArray& unit) { return unit.repeated(MIN_LONG_LINE / unit.size() + 1); };
    // The rows vary what could shift a colour or a glyph: tabs, combining and wide characters,
    // right-to-left text, wrapped lines, italics, and short lines between long ones. The .txt and
    // .bat rows have no language, so they compare only the drawing of uncoloured text.
    const std::pair<const char*, QByteArray> cases[] = {
        {"one.json", "[" + long_line(json) + "{}]"},
        {"mixed.json", "[" + json + "\n" + long_line(json) + "\n" + json + "\n" + long_line(json)},
        {"escaped.c", long_line(escaped) + "\n" + long_line(escaped)},
        {"markup.xml", long_line(xml) + "\n" + long_line(xml)},
        {"italic.py", long_line(python) + "\n" + long_line(python) + "\n" + python},
        {"wrapped.tex", long_line(R"(\textbf{word} and 42 "more" words, )") + "\n" + long_line("%% note \\emph{x} 7 ")},
        {"tabs.py", long_line("x\t= 'a'\t\t# tab\t") + "\n" + long_line("\t1\t'b' ")},
        {"wide.json", long_line(R"({"ключ":"値", "é": 1, "é": 2},)")},
        // Scripts that the editor's font lacks, drawn by other fonts or by none.
        {"scripts.json", long_line(R"({"zh":"中文","hi":"नमस्ते","e":"😀"},)")},
        {"han.txt", long_line("中文的句子，包含标点。") + "\n" + long_line("😀🎉")},
        {"hebrew.json", long_line(R"({"n": 1, "s": "שלום"},)") + "\n" + long_line(json)},
        {"plain.bat", long_line("echo %PATH%\t& rem no language ") + "\n" + long_line("set x=1 ")},
    };
    view.resize(500, 200);
    view.show();
    QPlainTextEdit* editor = view.editor();
    for (const auto& [name, bytes] : cases) {
        // Each picture in both ways: the top left, a selection across lines, the same scrolled right, all
        // the text selected, at the right and the left.
        std::vector<QImage> pictures[2];
        // The long-line way fills pictures[1] and the plain way pictures[0], both in the same view
        // at the same size.
        for (const bool aside : {true, false}) {
            // A threshold of 0 turns the special treatment off. Both thresholds are set before the
            // load, because the load is what colours the text and lays it out.
            view.highlighter()->set_colours_aside_from(aside ? MIN_LONG_LINE : 0);
            static_cast<SourceEditor*>(editor)->set_long_lines_from(aside ? MIN_LONG_LINE : 0);
            load(QString::fromLatin1(name), bytes);
            // one.json and the other one-line files have no second block. The invalid block that
            // results has length 0 and no user data, so both sides of the next check are false.
            const QTextBlock second = editor->document()->firstBlock().next();
            const bool coloured = view.highlighter()->document() != nullptr; // a file with a language
            // The length includes the separator, so "greater than" accepts a text of exactly
            // MIN_LONG_LINE characters. Lines with right-to-left text keep their colours in the
            // layout; in hebrew.json that is the first line, while the second is plain JSON and
            // has its colours set aside.
            EXPECT_EQ(dynamic_cast<handlers::tintaro::AsideColours*>(second.userData()) != nullptr,
                      aside && coloured && second.length() > MIN_LONG_LINE &&
                          !handlers::tintaro::has_right_to_left(second.text()))
                << name;
            auto& shots = pictures[aside ? 1 : 0];
            shots.push_back(shown(view));
            QTextCursor selection(editor->document());
            selection.setPosition(7);
            // characterCount() includes the final separator, so the last valid cursor position is
            // one less. The anchor stays at 7, and the selection stops at 3000 in longer texts.
            selection.setPosition(std::min(editor->document()->characterCount() - 1, 3000), QTextCursor::KeepAnchor);
            editor->setTextCursor(selection);
            shots.push_back(shown(view));
            // Wrapped files have no horizontal range: the value is clamped to 0 and the scrolled
            // pictures simply repeat the unscrolled view.
            editor->horizontalScrollBar()->setValue(editor->horizontalScrollBar()->maximum() / 2 + 3);
            shots.push_back(shown(view));
            editor->horizontalScrollBar()->setValue(editor->horizontalScrollBar()->maximum());
            shots.push_back(shown(view));
            editor->selectAll();
            shots.push_back(shown(view));
            editor->horizontalScrollBar()->setValue(0);
            shots.push_back(shown(view));
        }
        view.highlighter()->set_colours_aside_from(MIN_LONG_LINE);
        static_cast<SourceEditor*>(editor)->set_long_lines_from(MIN_LONG_LINE);
        // The pictures are compared by index, so both lists must have the same length.
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        for (std::size_t i = 0; i < pictures[0].size(); ++i) {
            // Two null images compare equal, so without this check a grab that failed both ways
            // would count as a match.
            EXPECT_FALSE(pictures[0][i].isNull()) << name << " picture " << i;
            EXPECT_TRUE(pictures[0][i] == pictures[1][i]) << name << " picture " << i;
        }
    }
}

TEST_F(CodeViewTest, LoadShowsTheNewFileFromItsFirstLine)
{
    view.resize(300, 200);
    view.show();
    load("long.py", lines(500).toUtf8());
    view.editor()->verticalScrollBar()->setValue(300);
    view.editor()->moveCursor(QTextCursor::End);
    load("other.py", lines(400).toUtf8());
    EXPECT_EQ(view.editor()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(view.editor()->textCursor().position(), 0);
    EXPECT_TRUE(view.editor()->isReadOnly());
}

TEST_F(CodeViewTest, UnreadablePathBecomesANoteAndOneWarning)
{
    // A readable file goes first, so the note has to replace real text and colours.
    load("code.py", "def f(): pass");
    const QString path = files.path("missing.py");
    LogCapture log;
    handler.load_file(&view, path);

    QString message;
    try {
        // The reader is called directly to obtain the system's own error text, which differs
        // between platforms and so is not written out here.
        _read_text_preview(path);
    } catch (const OsError& error) {
        message = error.message();
    }
    // Also fails if the read did not throw, since the message then stays empty.
    ASSERT_FALSE(message.isEmpty());
    EXPECT_EQ(view.editor()->toPlainText(), u"Could not read file:\n"_qs + message);
    EXPECT_EQ(log.messages(QtWarningMsg, u"korvat.toolboxes.glimora.handlers.scrivane"_qs),
              QStringList{QStringLiteral("Could not read %1 for preview: %2").arg(path, message)});
    // The note is ordinary text in the editor and is counted as such: its heading and the message
    // make 2 lines, and the missing file has 0 bytes.
    EXPECT_EQ(handler.status_text(&view), u"2 lines  ·  0 B"_qs);
    EXPECT_EQ(view.info().file_path, path);
}

TEST_F(CodeViewTest, NoteOnANewViewIsNotColoured)
{
    // A folder exists but cannot be read as a text file, so this reaches the error path on a view
    // that has not loaded anything yet.
    handler.load_file(&view, files.folder());
    EXPECT_TRUE(view.editor()->toPlainText().startsWith(u"Could not read file:\n"_qs));
    EXPECT_FALSE(any_colour(view.editor()));
    EXPECT_FALSE(view.info().truncated);
}

TEST_F(CodeViewTest, DialogOnlyAboveTheLargeFileThreshold)
{
    // The recorder spans both loads. It is still empty after the first, so the two entries found
    // later belong to the second.
    ProgressRecorder progress;
    load("exact.txt", text_of_size(LARGE_FILE_BYTES));
    EXPECT_TRUE(progress.entries.empty());

    load("larger.txt", text_of_size(LARGE_FILE_BYTES + 1));
    ASSERT_EQ(progress.entries.size(), 2u);
    EXPECT_EQ(progress.entries[0].event, ProgressRecorder::Event::Opened);
    EXPECT_EQ(progress.entries[0].title, u"Loading file"_qs);
    EXPECT_EQ(progress.entries[0].label, u"Reading larger.txt…"_qs);
    EXPECT_EQ(progress.entries[1].event, ProgressRecorder::Event::Closed);
}

TEST_F(CodeViewTest, DialogIsClosedWhenTheReadFails)
{
    // One byte over the threshold, so the dialog is already open when the read fails and has to be
    // closed on the error path.
    const QString path = files.write("locked.txt", text_of_size(LARGE_FILE_BYTES + 1));
    ProgressRecorder progress;
    {
        // The guard covers only the load and ends with the braces, before the checks.
        korvat::test::Unreadable locked(files.folder(), path);
        handler.load_file(&view, path);
    }
    EXPECT_EQ(progress.count(ProgressRecorder::Event::Opened), 1);
    EXPECT_EQ(progress.count(ProgressRecorder::Event::Closed), 1);
    EXPECT_TRUE(view.editor()->toPlainText().startsWith(u"Could not read file:\n"_qs));
}

TEST_F(CodeViewTest, CappedFileEndsItsStatusWithTheTruncationMark)
{
    // Lines of three-byte characters: past the byte cap, but under the character cap.
    const QByteArray line = QString(99, QChar(0x4E2D)).toUtf8() + '\n';
    QByteArray bytes;
    // Each line is 99 × 3 + 1 = 298 bytes but only 100 characters. The loop stops at most one line
    // past the cap, so the size still rounds to 8.0 MB, while the text has only about 2.8 million
    // characters.
    while (bytes.size() <= MAX_READ_BYTES)
        bytes += line;
    load("cjk.txt", bytes);
    const QString status = handler.status_text(&view);
    EXPECT_TRUE(status.endsWith(u"  ·  8.0 MB  ·  truncated for preview"_qs)) << status.toStdString();
    EXPECT_TRUE(view.info().truncated);
}

TEST(CodeViewLifetime, AViewThatIsAWindowClosesWithTheFocusInItsEditor)
{
    // Closing takes the focus from the editor, which repaints itself and tells the view: the view's
    // own part is gone by then (the sanitizer build checks that nothing reaches it).
    auto view = std::make_unique<CodeView>();
    view->show();
    // A widget gets the keyboard focus only in the active window, and the events have to be
    // processed before hasFocus() can be relied on.
    QApplication::setActiveWindow(view.get());
    view->editor()->setFocus();
    QApplication::processEvents();
    // Without the focus, destroying the view would not send the editor the event this test is
    // about.
    ASSERT_TRUE(view->editor()->hasFocus());
    view.reset();
}

TEST(TextHandler, LoadFileRejectsAForeignWidget)
{
    TextPreviewHandler handler;
    QWidget plain;
    // A path that cannot be read becomes a note and does not throw, so the exception can only come
    // from the check of the widget's type.
    EXPECT_THROW(handler.load_file(&plain, u"/tmp/x.txt"_qs), std::invalid_argument);
}

} // namespace
