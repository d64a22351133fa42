// The Markdown view, its safe resource loading, its render budget and the "markdown" handler.
#include "../handler_fixtures.h"

#include <korvat/toolboxes/glimora/handlers/file_reading/text_reading.h>
#include <korvat/toolboxes/glimora/handlers/notarel/markdown_parts.h>
#include <korvat/toolboxes/glimora/handlers/notarel/notarel.h>

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <cmath>
#include <memory>

#include <sys/stat.h>

using namespace korvat::toolboxes::glimora;
using namespace korvat::toolboxes::glimora::handlers::notarel;
using handlers::OsError;
using korvat::test::code_points;
using korvat::test::ProgressRecorder;
using korvat::test::TempFiles;

namespace {

// `size` bytes of short paragraphs.
QByteArray text_of_size(qsizetype size)
{
    // The result has exactly `size` bytes, since the helper repeats the 66-byte paragraph once
    // more than needed and cuts the end. The dialog threshold test needs that precision, as it
    // tells two files apart by one byte.
    return korvat::test::lines_of_size(size, "Some words of a paragraph that ends in a blank line, 0123456789.\n\n");
}

using MarkdownViewTest = korvat::test::ViewFixture<MarkdownPreviewHandler, MarkdownView>;

TEST_F(MarkdownViewTest, HandlerDescribesItself)
{
    EXPECT_EQ(handler.name, u"markdown"_qs);
    EXPECT_EQ(handler.display_name, u"Markdown"_qs);
    // Compared as sets, so the order in which the handler lists its extensions does not matter.
    EXPECT_EQ(QSet<QString>(handler.extensions.begin(), handler.extensions.end()),
              (QSet<QString>{".md", ".markdown", ".mdown", ".mkd"}));
    EXPECT_TRUE(handler.supports(u"/a/README.MD"_qs));
    EXPECT_FALSE(handler.supports(u"/a/notes.txt"_qs));
    EXPECT_FALSE(handler.supports_zoom(&view));
    EXPECT_FALSE(handler.supports_transform(&view));
}

TEST_F(MarkdownViewTest, NewViewShowsTheEmptySource)
{
    EXPECT_EQ(view.mode(), MODE_SOURCE);
    EXPECT_TRUE(view.source_button()->isChecked());
    EXPECT_FALSE(view.rendered_button()->isChecked());
    EXPECT_EQ(view.source_button()->text(), u"Source"_qs);
    EXPECT_EQ(view.rendered_button()->text(), u"Rendered"_qs);
    EXPECT_TRUE(view.source_view()->isReadOnly());
    EXPECT_TRUE(view.rendered_view()->openExternalLinks());
    // The whole record is compared, so a field that starts with another value fails here too.
    EXPECT_EQ(view.info(), (MarkdownViewInfo{QString(), false, 0, false}));
    EXPECT_EQ(handler.status_text(&view), QString());
}

TEST_F(MarkdownViewTest, LoadRendersAndShowsTheRenderedMode)
{
    load("doc.md", "# Title\n\nSome *text*.\n");
    EXPECT_EQ(view.mode(), MODE_PREVIEW);
    EXPECT_TRUE(view.rendered_button()->isChecked());
    EXPECT_EQ(view.source_view()->toPlainText(), u"# Title\n\nSome *text*.\n"_qs);
    const QString rendered = view.rendered_view()->toPlainText();
    EXPECT_TRUE(rendered.contains(u"Title"_qs));
    EXPECT_FALSE(rendered.contains(u'#'));
    EXPECT_FALSE(rendered.contains(u'*'));
    EXPECT_EQ(handler.status_text(&view), u"22 chars  ·  22 bytes"_qs);
}

TEST_F(MarkdownViewTest, EmptyFileIsRenderedEmpty)
{
    // An empty file still counts as loaded: the view switches to the rendered mode and the status
    // shows zeros, where a view without a file has an empty status.
    load("empty.md", {});
    EXPECT_EQ(view.mode(), MODE_PREVIEW);
    EXPECT_EQ(view.rendered_view()->toPlainText(), QString());
    EXPECT_EQ(handler.status_text(&view), u"0 chars  ·  0 bytes"_qs);
}

TEST_F(MarkdownViewTest, CharsCountCodePointsOfTheSourceView)
{
    // U+1F600 takes four bytes in UTF-8 and two QChars in a QString but is one code point. With
    // the "!" that makes 2 chars and 5 bytes; counting QChars would give 3.
    load("emoji.md", "\xF0\x9F\x98\x80!");
    EXPECT_EQ(view.info().chars, 2);
    EXPECT_EQ(handler.status_text(&view), u"2 chars  ·  5 bytes"_qs);

    // The source view holds each CR LF pair as one line break, so the six bytes become a, break,
    // b, break: 4 chars. The byte count stays that of the file.
    load("crlf.md", "a\r\nb\r\n");
    EXPECT_LT(view.info().chars, 6);
    EXPECT_EQ(handler.status_text(&view), u"4 chars  ·  6 bytes"_qs);

    // The two halves of the status have different sources. The character count is kept from the
    // load and survives the removal, while the size is looked up when the status is asked for and
    // is 0 for a file that is gone.
    const QString path = load("gone.md", "abc");
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(handler.status_text(&view), u"3 chars  ·  0 bytes"_qs);
}

TEST(MarkdownStatus, DigitsAreGroupedInThrees)
{
    // The cases cover both sides of the first separator (999 and 1000), a value beyond 32 bits,
    // and a negative number, whose sign must not count as a digit of the first group.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},          {999, "999"},           {1000, "1,000"},
        {56789, "56,789"}, {1500000, "1,500,000"}, {1234567890123, "1,234,567,890,123"},
        {-1234, "-1,234"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(thousands(value), QString::fromLatin1(text));
}

TEST_F(MarkdownViewTest, ModesFollowClicksAndSetMode)
{
    load("doc.md", "text");
    view.source_button()->click();
    EXPECT_EQ(view.mode(), MODE_SOURCE);
    view.rendered_button()->click();
    EXPECT_EQ(view.mode(), MODE_PREVIEW);
    view.set_mode(MODE_SOURCE);
    EXPECT_EQ(view.mode(), MODE_SOURCE);
    EXPECT_TRUE(view.source_button()->isChecked());
    EXPECT_FALSE(view.rendered_button()->isChecked());

    // A refused mode must leave the view as it was, so both the mode and the checked button are
    // looked at after each throw.
    for (int invalid : {2, -1}) {
        EXPECT_THROW(view.set_mode(invalid), std::out_of_range);
        EXPECT_EQ(view.mode(), MODE_SOURCE);
        EXPECT_TRUE(view.source_button()->isChecked());
    }
}

TEST_F(MarkdownViewTest, ReloadEndsRenderedAndAtTheTop)
{
    // The view needs a small real size and must be shown, or the scroll bars have no range:
    // setValue(100) would be clamped to 0 and the checks at the end would prove nothing.
    view.resize(300, 200);
    view.show();
    QByteArray long_text;
    for (int i = 0; i < 300; ++i)
        long_text += "Paragraph " + QByteArray::number(i) + "\n\n";
    load("long.md", long_text);
    // Leaves the rendered mode, so that the reload has to switch back to it by itself.
    view.source_button()->click();
    view.source_view()->verticalScrollBar()->setValue(100);
    view.rendered_view()->verticalScrollBar()->setValue(100);
    load("long2.md", long_text);
    EXPECT_EQ(view.mode(), MODE_PREVIEW);
    EXPECT_EQ(view.source_view()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(view.rendered_view()->verticalScrollBar()->value(), 0);
}

TEST_F(MarkdownViewTest, ReadErrorPropagatesAndChangesOnlyThePath)
{
    // Sets up text and a mode that differ from what a successful load leaves behind, so that
    // either one changing during the failed load would show.
    load("doc.md", "kept");
    view.source_button()->click();
    // Created after the first load, so it records the failing one only.
    ProgressRecorder progress;
    const QString missing = files.path("missing.md");
    EXPECT_THROW(handler.load_file(&view, missing), OsError);
    EXPECT_TRUE(progress.entries.empty());
    // The path is already the new one although the read failed, while the text and the mode still
    // belong to the previous file.
    EXPECT_EQ(view.info().file_path, missing);
    EXPECT_EQ(view.source_view()->toPlainText(), u"kept"_qs);
    EXPECT_EQ(view.mode(), MODE_SOURCE);
}

TEST_F(MarkdownViewTest, DialogOnlyAboveTheLargeFileThreshold)
{
    ProgressRecorder progress;
    // A file of exactly the threshold still loads without a dialog; one byte more, below, brings
    // it up.
    load("exact.md", text_of_size(LARGE_FILE_BYTES));
    EXPECT_TRUE(progress.entries.empty());

    load("larger.md", text_of_size(LARGE_FILE_BYTES + 1));
    // Fatal on a mismatch, because the next lines index both entries: the opening first, then the
    // closing.
    ASSERT_EQ(progress.entries.size(), 2u);
    EXPECT_EQ(progress.entries[0].title, u"Loading Markdown"_qs);
    EXPECT_EQ(progress.entries[0].label, u"Rendering larger.md…"_qs);
    EXPECT_EQ(progress.entries[1].event, ProgressRecorder::Event::Closed);

    // The file is written while it can still be written, then locked. Its size can still be
    // queried, so the load gets as far as opening the dialog before the read fails.
    const QString locked_path = files.write("locked.md", text_of_size(LARGE_FILE_BYTES + 1));
    progress.entries.clear();
    {
        // The guard has to live through the load and end with this block, so that the rest of the
        // test has its own user back.
        korvat::test::Unreadable locked(files.folder(), locked_path);
        EXPECT_THROW(handler.load_file(&view, locked_path), OsError);
    }
    // The exception must not leave the dialog open: one opening is matched by one closing.
    EXPECT_EQ(progress.count(ProgressRecorder::Event::Opened), 1);
    EXPECT_EQ(progress.count(ProgressRecorder::Event::Closed), 1);
}

TEST_F(MarkdownViewTest, FileBeyondTheByteCapIsMarkedWithItsFullSize)
{
    // Short lines of three-byte characters: past the byte cap but under the character cap.
    const QByteArray line = QString(49, QChar(0x4E2D)).toUtf8() + "\n\n";
    // Each line is 49 characters of three bytes and two line feeds: 149 bytes but only 51
    // characters. The loop stops with the first line that passes the byte cap, so the file is at
    // most 149 bytes over it.
    QByteArray bytes;
    while (bytes.size() <= handlers::MAX_READ_BYTES)
        bytes += line;
    load("big.md", bytes);
    EXPECT_TRUE(view.info().truncated);
    const QString status = handler.status_text(&view);
    // The size shown is that of the whole file, not of the part that was read. Only the end of the
    // status is compared, as the character count before it depends on where the read stopped.
    EXPECT_TRUE(status.endsWith(u"  ·  "_qs + thousands(bytes.size()) + u" bytes  ·  truncated for preview"_qs))
        << status.toStdString();
}

// ---- resources ----------------------------------------------------------------------------------

QString write_png(const TempFiles& files, const QString& name)
{
    // 40 by 30 pixels, so that a loaded image cannot be mistaken for the 1 by 1 placeholder of a
    // refused one.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = files.path(name);
    // Not an ASSERT, which only works in functions that return void.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

TEST(SafeResources, OnlyRegularFilesUpToTheCapAreRead)
{
    TempFiles files;
    const QString fifo = files.path("fifo");
    // Nobody ever writes to this FIFO, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString small = files.write("small.bin", "abc");
    // One byte over the cap; a file of exactly the cap is still read in full below.
    const QString big = files.sparse("big.bin", MAX_RESOURCE_BYTES + 1);

    EXPECT_EQ(read_regular_file(small, MAX_RESOURCE_BYTES), QByteArray("abc"));
    EXPECT_EQ(read_regular_file(files.sparse("cap.bin", MAX_RESOURCE_BYTES), MAX_RESOURCE_BYTES)->size(),
              MAX_RESOURCE_BYTES);
    // A FIFO, a file over the cap, an endless device, a folder and a missing file all give the
    // same empty result, not an exception.
    for (const QString& refused : {fifo, big, u"/dev/zero"_qs, files.folder(), files.path("missing")})
        EXPECT_FALSE(read_regular_file(refused, MAX_RESOURCE_BYTES).has_value()) << refused.toStdString();
}

TEST(SafeResources, RefusedResourcesAreEmptyAndNoFileIsReadBehindOurBack)
{
    TempFiles files;
    const QString fifo = files.path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString png = write_png(files, "red.png");
    SafeTextBrowser browser;

    const QImage loaded = browser.loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(png)).value<QImage>();
    EXPECT_EQ(loaded.size(), QSize(40, 30));
    // One case for each way to be refused: a device given as a bare path, a FIFO, a remote
    // address, and a regular file whose bytes are no image despite its name.
    for (const QUrl& url : {QUrl(u"/dev/zero"_qs), QUrl::fromLocalFile(fifo), QUrl(u"https://example.com/a.png"_qs),
                            QUrl::fromLocalFile(files.write("text.png", "not an image"))}) {
        const QVariant resource = browser.loadResource(QTextDocument::ImageResource, url);
        // The answer is a real one-pixel image and not an invalid value, which would leave Qt free
        // to look for the file itself.
        EXPECT_EQ(resource.value<QImage>().size(), QSize(1, 1)) << url.toString().toStdString();
    }
    const QString linked = files.write("linked.md", "# Linked");
    EXPECT_EQ(browser.loadResource(QTextDocument::MarkdownResource, QUrl::fromLocalFile(linked)).toString(),
              u"# Linked"_qs);
    // For pages the refusal is a valid but empty value, so the FIFO counts as answered and is not
    // opened.
    const QVariant page = browser.loadResource(QTextDocument::HtmlResource, QUrl::fromLocalFile(fifo));
    EXPECT_TRUE(page.isValid());
    EXPECT_TRUE(page.toByteArray().isEmpty());
}

// A reader that waited on the FIFO or read /dev/zero to its end would never return: the test would
// hang until the test runner's timeout. (Load times are measured by bench_text.)
TEST_F(MarkdownViewTest, DevicesAndFifosInImagesNeitherBlockNorStopTheOtherImages)
{
    const QString fifo = files.path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString png = write_png(files, "red.png");
    view.resize(400, 300);
    view.show();
    // The good image comes last, so it is reached only if the device and the FIFO before it have
    // been turned down.
    load("images.md", QStringLiteral("![zero](/dev/zero) ![fifo](%1) ![red](%2)\n").arg(fifo, png).toUtf8());
    QApplication::processEvents();
    view.rendered_view()->document()->documentLayout()->documentSize(); // lays out the images
    // Asked for under the same bare path that the Markdown uses, since the document keeps its
    // resources by URL.
    const QImage red =
        view.rendered_view()->document()->resource(QTextDocument::ImageResource, QUrl(png)).value<QImage>();
    EXPECT_EQ(red.size(), QSize(40, 30));
}

// ---- render budget ------------------------------------------------------------------------------

// The number of list, table and quote items that Qt's import builds for `doc`, counted on the document itself.
qsizetype rendered_items(const QString& doc)
{
    QTextDocument rendered;
    rendered.setMarkdown(doc);
    qsizetype items = 0;
    for (QTextBlock block = rendered.begin(); block.isValid(); block = block.next())
        items += block.textList() ? 1 : 0;
    // Only the top-level frames are visited; currentFrame() is null for a plain block, and the
    // cast then gives null too. A table counts each row and each of its cells, so 2 rows of 2
    // columns make 2 * (2 + 1) = 6 items.
    for (QTextFrame::iterator it = rendered.rootFrame()->begin(); !it.atEnd(); ++it)
        if (auto* table = qobject_cast<QTextTable*>(it.currentFrame()))
            items += qsizetype(table->rows()) * (table->columns() + 1);
    return items;
}

TEST(RenderBudget, SmallDocumentsRenderWhole)
{
    // A word costs the square of its length, and the costs add up: the last case comes to 20000² +
    // 8000² = 464 million and must still fit.
    const std::pair<const char*, QString> cases[] = {
        {"empty", QString()},
        {"mixed", u"# T\n\n- a\n- b\n\n| x | y |\n|---|---|\n| 1 | 2 |\n"_qs},
        // The costly pieces are counted per paragraph: many short paragraphs cost little.
        {"spans in many paragraphs", u"Some *stress*, `code` and a [link](x.md).\n\n"_qs.repeated(4000)},
        // A code block is imported whole, however many lines it has.
        {"fenced code", u"```\n"_qs + u"| a | b |\n- x\n"_qs.repeated(10000) + u"```\nend\n"_qs},
        {"words up to the budget", QString(20000, u'w') + u' ' + QString(8000, u'w')},
    };
    for (const auto& [name, doc] : cases)
        EXPECT_EQ(render_length(doc), doc.size()) << name;
}

TEST(RenderBudget, CutsAtTheStartOfALineWhereTheBudgetRunsOut)
{
    // Each document overspends in its own way. The ten words of 15000 letters would fit one by
    // one, at 225 million each, and are cut only because their costs are summed over the lines of
    // the paragraph.
    const std::pair<const char*, QString> cases[] = {
        {"table rows", u"| a | b |\n|---|---|\n"_qs + u"| 1 | 2 |\n"_qs.repeated(20000)},
        {"table rows without pipes around", u"a | b\n--|--\n"_qs + u"1 | 2\n"_qs.repeated(20000)},
        {"empty table cells", u"| a | b |\n|---|---|\n"_qs + u"| x | |\n"_qs.repeated(20000)},
        {"list items", u"- item\n"_qs.repeated(20000)},
        {"ordered items", u"12. item\n"_qs.repeated(20000)},
        {"html rows", u"<tr><td>1</td></tr>\n"_qs.repeated(20000)},
        {"hard-wrapped paragraph", u"Some words in a line.\n"_qs.repeated(100000)},
        {"quoted lines", u"> quoted\n"_qs.repeated(20000)},
        {"spans in a wrapped paragraph", u"a *b* c `d` <i>e</i> [f](g)\n"_qs.repeated(5000)},
        {"long words on lines", (QString(15000, u'w') + u'\n').repeated(10)},
        {"prose over the character budget", u"Some words of a paragraph.\n\n"_qs.repeated(50000)},
    };
    for (const auto& [name, doc] : cases) {
        const qsizetype length = render_length(doc);
        EXPECT_LT(length, doc.size()) << name;
        EXPECT_GT(length, 0) << name;
        // The cut falls right after a line feed, so no table row or list item is shown in half.
        EXPECT_EQ(doc[length - 1], u'\n') << name;
        EXPECT_LE(length, RENDER_MAX_CHARS) << name;
        // Measured again on its own, the head must come out whole. Its cost may therefore not
        // depend on the text that was cut away.
        EXPECT_EQ(render_length(doc.first(length)), length) << name << ": the head fits";
    }
}

TEST(RenderBudget, HeadOfTablesAndListsKeepsToTheItemBudget)
{
    for (const QString& doc :
         {u"| a | b |\n|---|---|\n"_qs + u"| 1 | 2 |\n"_qs.repeated(20000), u"- item\n"_qs.repeated(20000)}) {
        // Counted on the document that Qt really builds, which checks the estimate in
        // render_length() against the import itself.
        const qsizetype items = rendered_items(doc.first(render_length(doc)));
        // Three items are what one row of the two-column table adds: the row and its two cells.
        // The lower bound catches an estimate so high that most of the budget goes unused.
        EXPECT_LE(items, RENDER_MAX_ITEMS + 3);
        EXPECT_GT(items, RENDER_MAX_ITEMS / 2);
    }
}

TEST(RenderBudget, FirstLineOverTheBudgetRendersItsHead)
{
    const QString astral = code_points({0x1F600});
    // A word of n characters costs n², so the longest one that fits is the root of the budget,
    // rounded down.
    const qsizetype longest_word = qsizetype(std::sqrt(double(RENDER_MAX_WORD_COST)));
    // With no earlier line start to cut at, the head ends inside the line. Lengths are in QChars
    // but words are measured in code points, so astral words come out twice as long. If 10
    // characters fitted, "a" and nine pairs would give 1 + 2 * 9 = 19, where a cut at 20 would
    // split a pair. An expected length of -1 means that only the general checks below apply.
    const std::tuple<const char*, QString, qsizetype> cases[] = {
        // name, document, length rendered
        {"one long word", QString(RENDER_MAX_CHARS + 500, u'a'), longest_word},
        {"astral characters", astral.repeated(RENDER_MAX_CHARS + 1), 2 * longest_word},
        {"astral pair at the cut", u"a"_qs + astral.repeated(RENDER_MAX_CHARS), 1 + 2 * (longest_word - 1)},
        {"spans on one line", u"a *b* c "_qs.repeated(20000), -1},
        // NUL becomes U+FFFD, which joins the word around it.
        {"word with NUL characters", (QString(1000, u'x') + QChar(0)).repeated(100), -1},
        {"html table on one line", u"<table>"_qs + u"<tr><td>1</td><td>2</td></tr>"_qs.repeated(20000) + u"</table>"_qs,
         -1},
    };
    for (const auto& [name, doc, expected] : cases) {
        const qsizetype length = render_length(doc);
        if (expected >= 0) {
            EXPECT_EQ(length, expected) << name;
        }
        EXPECT_GT(length, 0) << name;
        EXPECT_LT(length, doc.size()) << name;
        EXPECT_FALSE(doc[length - 1].isHighSurrogate()) << name;
        EXPECT_EQ(render_length(doc.first(length)), length) << name << ": the head fits";
    }
}

TEST(RenderBudget, LinesEndedByCarriageReturnsAreLinesToo)
{
    // If a lone carriage return did not end a line, this would be a single line of 2.2 million
    // characters and the cut could fall in the middle of a sentence.
    const QString doc = u"Some words in a line.\r"_qs.repeated(100000);
    const qsizetype length = render_length(doc);
    EXPECT_LT(length, RENDER_MAX_CHARS);
    EXPECT_EQ(doc[length - 1], u'\r');
}

TEST(RenderBudget, HtmlTableOnOneLineEndsBeforeTheTagOverTheBudget)
{
    const QString doc = u"<table>"_qs + u"<tr><td>1</td><td>2</td></tr>"_qs.repeated(20000) + u"</table>"_qs;
    const QStringView head = QStringView(doc).first(render_length(doc));
    // Counts opening tags only: "</tr" does not contain "<tr", and "<table" matches neither
    // pattern. A full row adds three.
    qsizetype tags = 0;
    for (const auto tag : {u"<tr", u"<td"})
        tags += head.count(QStringView(tag));
    // Exactly the budget, so the table tag itself costs no item.
    EXPECT_EQ(tags, RENDER_MAX_ITEMS);
    // The rest begins with the opening tag that would have been one too many. Closing tags before
    // it belong to the head, as "</t" would not match.
    EXPECT_TRUE(QStringView(doc).sliced(head.size()).startsWith(u"<t"));
}

TEST_F(MarkdownViewTest, HugeTableIsRenderedInPartAndMarked)
{
    QByteArray doc = "| a | b |\n|---|---|\n";
    for (int i = 0; i < 20000; ++i)
        doc += "| " + QByteArray::number(i) + " | x |\n";
    load("table.md", doc);
    const MarkdownViewInfo info = view.info();
    // The two flags are separate: the file was read whole, and only its rendering is cut. The
    // source view therefore still has every row, though the status ends the same way as for a
    // truncated file.
    EXPECT_FALSE(info.truncated);
    EXPECT_TRUE(info.render_cut);
    EXPECT_EQ(view.source_view()->toPlainText().toUtf8(), doc);
    EXPECT_FALSE(view.rendered_view()->toPlainText().contains(u"19999"_qs));
    EXPECT_TRUE(handler.status_text(&view).endsWith(u"  ·  truncated for preview"_qs));
}

TEST_F(MarkdownViewTest, LinkedMarkdownFilesRenderWithinTheBudget)
{
    // Twice the item budget and one more, so the linked file is certain to be cut. It is opened
    // through the browser and not through the handler, so the budget has to hold on that way as
    // well.
    const QString linked = files.write("linked.md", "- item\n" + QByteArray("- item\n").repeated(2 * RENDER_MAX_ITEMS));
    files.write("next.md", "# Next page\n");
    load("doc.md", "[more](linked.md)\n");
    QTextBrowser* browser = view.rendered_view();

    browser->setSource(QUrl::fromLocalFile(linked));
    // Each list item is one line of the plain text, with a line feed between items but none after
    // the last, hence the 1.
    const qsizetype lines = browser->toPlainText().count(u'\n') + 1;
    EXPECT_GT(lines, RENDER_MAX_ITEMS / 2);
    EXPECT_LE(lines, RENDER_MAX_ITEMS);
    // A relative link from there resolves against the linked file.
    browser->setSource(QUrl(u"next.md"_qs));
    EXPECT_EQ(browser->toPlainText(), u"Next page"_qs);
}

TEST(SafeResources, DecodedImagesOfOneDocumentKeepToTheirBudget)
{
    TempFiles files;
    QImage big(4096, 4096, QImage::Format_ARGB32); // 64 MiB decoded, a few KB as PNG
    big.fill(Qt::blue);
    const QString png = files.path("big.png");
    ASSERT_TRUE(big.save(png, "PNG"));
    SafeTextBrowser browser;
    // The query makes every copy a URL of its own while the path still names the same file, so one
    // PNG can stand for many images of a document.
    auto load_copy = [&](int copy) {
        QUrl url = QUrl::fromLocalFile(png);
        url.setQuery(u"copy=%1"_qs.arg(copy));
        return browser.loadResource(QTextDocument::ImageResource, url).value<QImage>().size();
    };

    // Rounded down to whole images: a budget of 200 MiB, for example, would hold three of 64 MiB,
    // and the fourth would be refused.
    const qsizetype fitting = MAX_IMAGE_BYTES / big.sizeInBytes();
    for (int copy = 0; copy < fitting; ++copy)
        EXPECT_EQ(load_copy(copy), big.size()) << copy;
    EXPECT_EQ(load_copy(int(fitting)), QSize(1, 1)); // the refused-image placeholder
    // A new document starts with the whole budget again.
    browser.show_markdown(u"text"_qs);
    // Copy 0 was already loaded under this URL, and loads again at full size once the budget has
    // been reset.
    EXPECT_EQ(load_copy(0), big.size());
}

} // namespace
