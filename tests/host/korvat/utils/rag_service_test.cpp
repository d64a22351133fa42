/*
 * Checks the knowledge base that turns a folder of Markdown files into searchable sections. Files
 * are split at headings, indexed on a background thread and found through full-text queries, where
 * a second hop searches again with words from the best hit. Tests therefore wait for the build
 * before they expect results, and a source reads "file#heading". Other tests hold the build at its
 * start to look at the state before it is ready, or share one base per folder through the host
 * settings.
 */
#include <korvat/utils/code_points.h>
#include <korvat/utils/host_services.h>
#include <korvat/utils/rag_service.h>

#include <support/qt_printers.h>

#include <support/log_capture.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace korvat::utils;
using namespace std::chrono_literals;

namespace {

// A documentation folder written by the test: file name -> Markdown.
class DocsFolder {
public:
    explicit DocsFolder(std::initializer_list<std::pair<QString, QString>> files)
    {
        for (const auto& [name, text] : files) {
            const QString path = _dir.filePath(name);
            // A name may contain subfolders, which must exist before the file can be opened.
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            // EXPECT, because ASSERT returns from the enclosing function and does not compile in a
            // constructor.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
        }
    }
    QString path() const { return _dir.path(); }

private:
    // Deletes the folder when destroyed, so a DocsFolder is declared before the base that reads
    // it.
    QTemporaryDir _dir;
};

std::unique_ptr<KorvatKnowledgeBase> built(const QString& dir)
{
    auto base = std::make_unique<KorvatKnowledgeBase>(dir);
    // True means that the build has ended, not that it succeeded: a missing folder also ends up
    // ready. Callers that depend on the content check build_error() as well.
    EXPECT_TRUE(base->wait_until_ready(10s));
    return base;
}

QStringList sources(const std::vector<KnowledgeChunk>& chunks)
{
    QStringList list;
    // A chunk without a source still gets an entry, so the list keeps the number and order of the
    // chunks.
    for (const auto& chunk : chunks)
        list << chunk.source.value_or(QStringLiteral("<none>"));
    return list;
}

TEST(SplitIntoSections, SplitsAtHeadingsOutsideCodeFences)
{
    const QString markdown = QStringLiteral("Intro text.\r\n"
                                            "# Title #\n"
                                            "\n"
                                            "## Empty\n"
                                            "### Code\n"
                                            "```python\n"
                                            "# a comment, not a heading\n"
                                            "~~~\n"
                                            "```\n"
                                            "after the fence\n"
                                            "#hashtag is text\n"
                                            "    # indented four spaces is text\n"
                                            "###### Deep\n"
                                            "deep body\n");
    // The second argument is the heading for text that comes before the first heading line, here
    // the intro.
    const auto sections = detail::split_into_sections(markdown, QStringLiteral("guide"));
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].heading, "guide");
    EXPECT_EQ(sections[0].body, "Intro text.");
    // "Title" and "Empty" have no body of their own and are dropped.
    EXPECT_EQ(sections[1].heading, "Code");
    // The fence was opened with backticks, so the tildes do not close it, and the "#" line inside
    // stays text.
    EXPECT_TRUE(sections[1].body.contains("# a comment, not a heading\n~~~\n```"));
    EXPECT_TRUE(sections[1].body.contains("#hashtag is text"));
    EXPECT_TRUE(sections[1].body.contains("# indented four spaces is text"));
    EXPECT_EQ(sections[2].heading, "Deep");
    EXPECT_EQ(sections[2].body, "deep body");
}

TEST(SplitIntoSections, HeadingLinesOfEveryShape)
{
    // Blank runs this long must be trimmed just like a single blank; a pattern that backtracks
    // over them could turn slow or give up.
    const QString blanks(5000, u' ');
    // A heading has at most three spaces of indent, one to six "#" and then a blank or the end of
    // the line. A closing run of "#" is dropped only when a blank and some title text come before
    // it, so "# Title#" and "# ##" keep theirs.
    const std::pair<QString, QString> cases[] = {
        // heading line, heading taken ("-" for a line that is no heading)
        {"# Title", "Title"},
        {"   ## Title ##  ", "Title"},
        {"#\tTab title\t#\t", "Tab title"},
        {"# Title#", "Title#"},
        {"# ##", "##"},
        {"# a ## b", "a ## b"},
        {"###### Six", "Six"},
        {"#", ""},
        {"####### Seven", "-"},
        {"#hashtag", "-"},
        {"    # four spaces", "-"},
        {"#" + blanks + "Wide" + blanks + "#" + blanks, "Wide"},
        {"##" + blanks, ""},
    };
    for (const auto& [line, heading] : cases) {
        // The added body line keeps the section, since one without a body is dropped. For a line
        // that is no heading, both lines become the body of "untitled".
        const auto sections = detail::split_into_sections(line + "\nbody\n", QStringLiteral("untitled"));
        ASSERT_EQ(sections.size(), 1u) << line.left(40).toStdString();
        EXPECT_EQ(sections[0].heading, heading == "-" ? QStringLiteral("untitled") : heading)
            << line.left(40).toStdString();
    }
}

TEST(FtsMatchExpression, QuotesEveryWordOnce)
{
    // Words are lower-cased before repeats are dropped, so "Load" and "load" count once. OR lets a
    // section match on any one of the words, and the quotes make FTS5 read each as plain text.
    EXPECT_EQ(detail::fts_match_expression(QStringLiteral("Load a DICOM series, load!")),
              "\"load\" OR \"a\" OR \"dicom\" OR \"series\"");
    // Dots and underscores separate words, so a dotted name can be found by its parts.
    EXPECT_EQ(detail::fts_match_expression(QStringLiteral("io.read_volume")), "\"io\" OR \"read\" OR \"volume\"");
    // Without any word the expression is empty, which callers have to handle, as FTS5 does not
    // accept an empty query.
    EXPECT_EQ(detail::fts_match_expression(QStringLiteral("\"*^-:()")), "");
    EXPECT_EQ(detail::fts_match_expression(QStringLiteral("Größe 体积")), "\"größe\" OR \"体积\"");
}

// The documentation shipped with the sources answers real questions with the right section first.
TEST(KorvatKnowledgeBase, ShippedDocumentationRanksTheRelevantSectionFirst)
{
    const auto base = built(QStringLiteral(KORVAT_KNOWLEDGE_DOCS_DIR));
    ASSERT_TRUE(base->build_error().isEmpty()) << base->build_error().toStdString();
    EXPECT_GT(base->chunk_count(), 20);

    // Each expected source names a file and a heading in the shipped documentation, so renaming
    // either there means changing it here.
    const std::vector<std::pair<QString, QString>> cases = {
        {"How do I load a DICOM series?", "volume-preview.md#Loading a DICOM series"},
        {"which delimiter does a csv file use", "table-preview.md#Reading delimited text"},
        {"what happens when the user cancels a run", "agent-nodes.md#Cancellation and finishing"},
        {"How do I write my own preview handler?", "preview-window.md#Writing a preview handler"},
        {"downsampled huge images", "image-preview.md#Very large images"},
    };
    for (const auto& [query, expected] : cases) {
        const auto chunks = base->multi_hop_retrieve(query, 5);
        ASSERT_FALSE(chunks.empty()) << query.toStdString();
        EXPECT_EQ(chunks.front().source, expected) << query.toStdString();
        EXPECT_LE(chunks.size(), 5u);
        EXPECT_FALSE(chunks.front().text.value_or(QString()).isEmpty());
    }
}

// Retrievals run on worker threads, several at once.
TEST(KorvatKnowledgeBase, ConcurrentRetrievalsAgree)
{
    const auto base = built(QStringLiteral(KORVAT_KNOWLEDGE_DOCS_DIR));
    std::vector<std::future<QStringList>> workers;
    for (int i = 0; i < 4; ++i) {
        // Capturing base by reference is fine for the lifetime: workers is declared after it and
        // is destroyed first, and a future from std::async waits for its thread.
        workers.push_back(std::async(std::launch::async, [&base] {
            QStringList firsts;
            // value(0) yields an empty string when nothing was found, so a miss fails the
            // comparison below instead of reading out of range.
            for (int round = 0; round < 10; ++round)
                firsts
                    << sources(base->multi_hop_retrieve(QStringLiteral("How do I load a DICOM series?"), 3)).value(0);
            return firsts;
        }));
    }
    for (auto& worker : workers)
        EXPECT_EQ(worker.get(), QStringList(10, QStringLiteral("volume-preview.md#Loading a DICOM series")));
}

TEST(KorvatKnowledgeBase, IsNotReadyWhileBuilding)
{
    DocsFolder docs({{"a.md", "# Zoom\nzoom in and out\n"}});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The hook holds the build until release is set, so the checks before that do not depend on
    // timing. It ignores the stop flag, and the destructor waits for the build; leaving the test
    // before set_value() would hang, which is why those checks are EXPECT and not ASSERT.
    KorvatKnowledgeBase base(docs.path(), [released](const std::atomic<bool>&) { released.wait(); });

    EXPECT_EQ(base.ready(), false);
    EXPECT_FALSE(base.wait_until_ready(50ms));
    // Retrieving during the build returns nothing at once instead of waiting for it.
    EXPECT_TRUE(base.multi_hop_retrieve(QStringLiteral("zoom"), 5).empty());

    release.set_value();
    ASSERT_TRUE(base.wait_until_ready(10s));
    EXPECT_EQ(base.ready(), true);
    EXPECT_EQ(sources(base.multi_hop_retrieve(QStringLiteral("zoom"), 5)), QStringList{"a.md#Zoom"});
}

// Queries are text, never FTS5 syntax: operators, quotes, column filters and SQL are only words.
TEST(KorvatKnowledgeBase, QuerySyntaxIsHarmless)
{
    DocsFolder docs({{"a.md", "# Alpha\nalpha text\n"}, {"b.md", "# Beta\nbeta text\n"}});
    const auto base = built(docs.path());

    const QStringList hostile = {
        "\"",
        "\"unbalanced",
        "NEAR(alpha beta",
        "alpha*",
        "^alpha",
        "heading:beta",
        "((((",
        "-",
        "{alpha beta}",
        "alpha AND",
        "",
        "   ",
        "'; DROP TABLE chunks; --",
        "\\x00",
        "😀 emoji",
        QStringLiteral("alpha") + QChar(0) + QStringLiteral("beta"),
    };
    for (const QString& query : hostile)
        EXPECT_NO_THROW(base->multi_hop_retrieve(query, 5)) << query.toStdString();

    // Raw FTS5 would read these as operators and drop "beta"; here every word counts.
    EXPECT_EQ(sources(base->search(QStringLiteral("alpha NOT beta"), 5)).size(), 2);
    // The words searched are heading, alpha, or, beta. Neither document contains "heading" or
    // "or", so the two hits come from alpha and beta.
    EXPECT_EQ(sources(base->search(QStringLiteral("heading:alpha OR \"beta\""), 5)).size(), 2);
    // The table survived the SQL text above.
    EXPECT_EQ(sources(base->search(QStringLiteral("alpha"), 5)), QStringList{"a.md#Alpha"});
}

TEST(KorvatKnowledgeBase, SecondHopFollowsTheBestHit)
{
    // "Series loading" shares no word with "Volume reader"; only the second hop can find it.
    DocsFolder docs({
        {"a.md", "# Series loading\nA series is handed to the volume reader. The volume reader sorts files.\n"},
        {"b.md", "# Volume reader\nIt keeps its files open until the view closes.\n"},
        {"c.md", "# Unrelated\nNothing about that topic here.\n"},
    });
    const auto base = built(docs.path());

    // search() makes a single hop and finds only the section that contains the word.
    EXPECT_EQ(sources(base->search(QStringLiteral("series"), 5)), QStringList{"a.md#Series loading"});
    // The best hit mentions the volume reader, and those words lead to b.md. c.md shares no word
    // with that text and stays out.
    const auto chunks = base->multi_hop_retrieve(QStringLiteral("series"), 5);
    EXPECT_EQ(sources(chunks), (QStringList{"a.md#Series loading", "b.md#Volume reader"}));
    // The limit covers both hops together, and the direct hit comes first.
    EXPECT_EQ(sources(base->multi_hop_retrieve(QStringLiteral("series"), 1)), QStringList{"a.md#Series loading"});
    EXPECT_TRUE(base->multi_hop_retrieve(QStringLiteral("series"), 0).empty());
    // Without a first hit there is nothing to follow, so the result stays empty.
    EXPECT_TRUE(base->multi_hop_retrieve(QStringLiteral("nowhere"), 5).empty());
}

TEST(KorvatKnowledgeBase, FormatContextIsBoundedInCodePoints)
{
    // An empty folder will do, because format_context() works on the chunks passed to it.
    DocsFolder docs({});
    const auto base = built(docs.path());
    QString long_text;
    // Each emoji is one code point but two QChars, so 4000 of them make a string of 8000; a limit
    // counted in QChars would cut too early.
    for (int i = 0; i < 4000; ++i)
        long_text += QString::fromUtf8("😀");
    const std::vector<KnowledgeChunk> chunks = {{QStringLiteral("x.md#A"), QStringLiteral("first")},
                                                {std::nullopt, long_text}};
    const QString context = base->format_context(chunks, 3000);
    // A chunk without a source is titled "doc". This start is 26 code points long, so the limit of
    // 3000 falls among the emoji of the second chunk.
    EXPECT_TRUE(context.startsWith("### x.md#A\nfirst\n\n### doc\n"));
    EXPECT_EQ(code_point_count(context), 3000);
    EXPECT_EQ(base->format_context(chunks, 0), QString());
}

TEST(KorvatKnowledgeBase, AMissingFolderEndsTheBuildEmpty)
{
    const auto base = built(QStringLiteral("/nonexistent/korvat/docs"));
    // A failed build still counts as ended, so nobody waits forever; build_error() tells it from a
    // good one.
    EXPECT_EQ(base->ready(), true);
    EXPECT_FALSE(base->build_error().isEmpty());
    EXPECT_TRUE(base->multi_hop_retrieve(QStringLiteral("zoom"), 5).empty());
}

TEST(KorvatKnowledgeBase, DestroyedWhileBuildingStopsBeforeTheNextFile)
{
    DocsFolder docs({{"a.md", "# A\none\n"}, {"b.md", "# B\ntwo\n"}});
    korvat::test::LogCapture log;
    std::promise<void> entered;
    {
        // The build is held until the destructor asks it to stop, so it has read no file then.
        KorvatKnowledgeBase base(docs.path(), [&entered](const std::atomic<bool>& stopping) {
            // A promise can be set only once, so this relies on the hook being called a single
            // time per build.
            entered.set_value();
            while (!stopping)
                std::this_thread::sleep_for(1ms);
        });
        // Without this wait the destructor could ask for the stop before the build had reached the
        // hook.
        entered.get_future().wait();
    } // the destructor returns once the build has seen the stop
    // The total is already known when the hook runs, although no file has been read.
    EXPECT_EQ(log.messages(QtDebugMsg, QStringLiteral("korvat.utils.ragService")),
              QStringList{"Knowledge base build stopped after 0 of 2 files"});
}

TEST(GetKnowledgeBase, SharedPerDocumentationFolder)
{
    DocsFolder docs({{"a.md", "# Zoom\nzoom in\n"}});
    HostServices::instance().set_setting(DOCS_DIR_SETTING, docs.path());
    const auto base = get_knowledge_base();
    ASSERT_TRUE(base);
    // The same folder gives the same object, so the index is not built again for each caller.
    EXPECT_EQ(get_knowledge_base(), base);
    // The shared pointer is to the general interface; waiting for the build needs the concrete
    // class.
    auto* korvat_base = dynamic_cast<KorvatKnowledgeBase*>(base.get());
    ASSERT_TRUE(korvat_base);
    ASSERT_TRUE(korvat_base->wait_until_ready(10s));
    EXPECT_EQ(sources(base->multi_hop_retrieve(QStringLiteral("zoom"), 5)), QStringList{"a.md#Zoom"});

    // Clears the folder setting, so the lookup falls back to the shipped documentation.
    HostServices::instance().reset();
    EXPECT_EQ(knowledge_docs_dir(), QStringLiteral(KORVAT_KNOWLEDGE_DOCS_DIR));
    // The test still holds the first base, so the new one cannot reuse its address and the
    // comparison is reliable.
    EXPECT_NE(get_knowledge_base(), base);
}

} // namespace
