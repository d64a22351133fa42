// The command-line host's terminal side: Ctrl-C during a run and while the script loads, the wait for
// the documentation index, and what a run prints.
#include <doubles/chunks.h>
#include <doubles/run_fixture.h>
#include <doubles/run_task.h>

#include <event_printer.h>
#include <knowledge_wait.h>
#include <stop_signal.h>

#include <korvat/langgraph/nodes.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using korvat::langgraph::AgentState;
using korvat::llm::ChatMessage;
using korvat::llm::ChatTool;
using korvat::llm::StreamChunk;
using korvat::test::Reply;
using korvat::test::run_task;

namespace {

/// A model that never suspends: its first reply is a long run of "x" chunks with SIGINT raised
/// just before chunk `interrupt_at`; every later call (the completion judge) answers "COMPLETE".
class InterruptingModel : public korvat::llm::ChatModel {
public:
    // Far beyond the interrupt point, so a run that missed the signal would show up clearly in the
    // text and in the chunk count.
    static constexpr int REPLY_CHUNKS = 10000;
    explicit InterruptingModel(int interrupt_at)
        : _interrupt_at(interrupt_at)
    {
    }

    // Throws rather than returning a model, so a run that tried to bind tools would not go
    // unnoticed.
    std::shared_ptr<ChatModel> with_tools(std::vector<ChatTool>) override
    {
        throw std::logic_error("no tools are offered in this test");
    }
    QCoro::AsyncGenerator<StreamChunk> stream(std::vector<ChatMessage>) override
    {
        // The call is counted here, outside the generator, so which reply it plays is settled when
        // the stream is requested. The generator works on copies and one pointer to
        // `_chunks_sent`, so the model must outlive it.
        return play(_calls++ == 0, _interrupt_at, &_chunks_sent);
    }
    int chunks_sent() const { return _chunks_sent; }

private:
    static QCoro::AsyncGenerator<StreamChunk> play(bool first, int interrupt_at, int* sent)
    {
        if (!first) {
            co_yield korvat::test::text_chunk(QStringLiteral("COMPLETE"));
            co_return;
        }
        for (int i = 0; i < REPLY_CHUNKS; ++i) {
            // raise() returns only after a handler has run, so the stop request is in place before
            // this chunk is handed over.
            if (i == interrupt_at)
                std::raise(SIGINT);
            // Counted before the yield, so a chunk that the run receives but discards is included.
            ++*sent;
            co_yield korvat::test::text_chunk(QStringLiteral("x"));
        }
    }

    int _interrupt_at;
    int _calls = 0;
    int _chunks_sent = 0;
};

/// An EventPrinter writing into memory.
struct CapturedPrinter {
    // Member order matters: the buffers and sizes come before the streams, because open_memstream
    // takes their addresses and their own initializers would otherwise overwrite what it stored.
    // The printer comes last because it is given both streams.
    char* buffer = nullptr;
    std::size_t size = 0;
    char* buffer_err = nullptr;
    std::size_t size_err = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    std::FILE* err = open_memstream(&buffer_err, &size_err);
    EventPrinter printer{false, out, err};

    ~CapturedPrinter()
    {
        // Closing comes first, since it flushes and may still move the buffers; after that they
        // belong to the caller and must be freed.
        std::fclose(out);
        std::fclose(err);
        std::free(buffer);
        std::free(buffer_err);
    }
    QString text()
    {
        // The buffer pointer and size are current only after a flush, and a later write may move
        // the buffer, so the text is copied out.
        std::fflush(out);
        return QString::fromUtf8(buffer, static_cast<qsizetype>(size));
    }
};

AgentState first_state(const QString& prompt, korvat::harness::Mode mode, QStringList allowed)
{
    AgentState state;
    state.prompt = prompt;
    state.mode = mode;
    state.allowed_tools = std::move(allowed);
    return state;
}

} // namespace

TEST(KorvatAgentInterrupt, CtrlCStopsARunThatNeverSuspends)
{
    korvat::test::RunFixture f;
    // Chunks count from 0: chunks 0, 1 and 2 make up "xxx", the signal comes before chunk 3, and
    // that chunk is still sent, which gives 4 sent but 3 kept.
    const auto model = std::make_shared<InterruptingModel>(3);
    f.ctx.model = model;
    f.start(QStringLiteral("Say x"));

    // Has to precede the run: with the default handling, the model's SIGINT would end the whole
    // test process.
    stop_on_interrupt(f.ctx.cancelled);
    korvat::langgraph::AgentGraph graph = korvat::langgraph::build_agent_graph();
    const AgentState final =
        run_task(graph.run(first_state(QStringLiteral("Say x"), korvat::harness::Mode::Agent, {}), f.config()));
    // The flag lives in the fixture, so the handling tied to it must not outlast this test.
    install_default_interrupt();

    EXPECT_TRUE(f.ctx.cancelled);
    EXPECT_FALSE(final.ok) << "the host exits 1 for a run that is not ok";
    EXPECT_EQ(final.final_text, QStringLiteral("xxx")) << "the reply stops at the chunk after the signal";
    EXPECT_EQ(model->chunks_sent(), 4);
}

TEST(KorvatAgentPrinting, RefusedCallsAreShownAndRepliesKeptApart)
{
    CapturedPrinter captured;
    korvat::test::RunFixture f;
    // Replaces the recording emitter that the fixture's constructor installed, so the events go to
    // the printer and `f.events` stays empty.
    f.ctx.deps.emit = captured.printer.emitter();
    f.hub.add_tool(QStringLiteral("write_file")).add_read_only(QStringLiteral("read_file"), QStringLiteral("a text"));
    // Wraps the specs already in the hub, so both tools must have been added before this loop.
    for (const char* name : {"write_file", "read_file"})
        f.hub.add(announced_by(captured.printer, *f.hub.spec(QLatin1String(name))));
    // The replies are used in this order: a call to an unknown tool, then one blocked and one
    // permitted call, then the closing text, and last the completion verdict.
    f.model->push(Reply::calls(QStringLiteral("Let me look."), {{QStringLiteral("nope"), {}}}));
    f.model->push(Reply::calls(
        QStringLiteral("Once more."),
        {{QStringLiteral("write_file"), {{"path", "a"}}}, {QStringLiteral("read_file"), {{"path", "a"}}}}));
    f.model->push_text(QStringLiteral("Done."));
    f.model->push_text(QStringLiteral("COMPLETE"));
    f.start(QStringLiteral("Look"), QStringLiteral("plan"));
    captured.printer.watch_turns(f.ctx.run.turns);

    korvat::langgraph::AgentGraph graph = korvat::langgraph::build_agent_graph();
    run_task(graph.run(first_state(QStringLiteral("Look"), korvat::harness::Mode::Plan, {QStringLiteral("read_file")}),
                       f.config()));

    const QString out = captured.text();
    EXPECT_TRUE(out.startsWith(QStringLiteral("Let me look.\n"
                                              "[tool] nope refused: Unknown tool 'nope'\n"
                                              "Once more.\n"
                                              "[tool] write_file refused: Blocked in Plan mode.")))
        << out.toStdString();
    // A call that ran shows its result before the reply goes on.
    EXPECT_TRUE(
        out.contains(QStringLiteral("\n[tool] read_file {\"path\":\"a\"}\n[result] read_file: a text\nDone.\n")))
        << out.toStdString();
}

TEST(KorvatAgentPrinting, ResultsShowTheirFirstLinesCutVisibly)
{
    const QString long_line = QString(200, u'a');
    // The expected cut keeps the full cap of characters and puts the ellipsis after them, so the
    // shown line is one character longer than the cap.
    const QString cut_line = QString(RESULT_LINE_CHARS, u'a') + QStringLiteral("…");
    // A character beyond the first plane counts once.
    const QString wide = QString(RESULT_LINE_CHARS - 1, u'b') + QStringLiteral("😀😀");
    // `wide` has one code point more than the cap, so only the second emoji goes. Counting UTF-16
    // units instead would cut through the middle of the first one.
    const QString wide_cut = QString(RESULT_LINE_CHARS - 1, u'b') + QStringLiteral("😀…");
    // Lines after the first are indented by two spaces. In the case of eight lines, six are shown
    // and 8 - 6 = 2 are reported; the final line break does not count as a ninth line.
    const struct {
        const char* name;
        QString result;
        QString shown;
    } cases[] = {
        {"one line", "a text", "a text"},
        {"empty", "", "(empty)"},
        {"a final line break", "a text\n", "a text"},
        {"CR LF", "one\r\ntwo\r\n", "one\n  two"},
        {"six lines", "1\n2\n3\n4\n5\n6", "1\n  2\n  3\n  4\n  5\n  6"},
        {"eight lines", "1\n2\n3\n4\n5\n6\n7\n8\n", "1\n  2\n  3\n  4\n  5\n  6\n  … (2 more lines)"},
        {"a long line", long_line, cut_line},
        {"a line of exactly the cap", QString(RESULT_LINE_CHARS, u'a'), QString(RESULT_LINE_CHARS, u'a')},
        {"code points", wide, wide_cut},
        {"blank lines stay", "a\n\nb", "a\n  \n  b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_result_summary(c.result), c.shown) << c.name;
}

TEST(KorvatAgentKnowledge, TheWaitEndsWhenTheIndexIsReady)
{
    // The build waits for the test's signal before it starts.
    std::atomic<bool> release{false};
    korvat::utils::KorvatKnowledgeBase base(korvat::utils::knowledge_docs_dir(),
                                            [&](const std::atomic<bool>& stopping) {
                                                // Watching `stopping` as well lets the build end
                                                // when the test returns early from an assertion and
                                                // `release` is never set.
                                                while (!release && !stopping)
                                                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                            });
    // An unknown readiness counts as not ready here. The check has to come before the releaser
    // thread starts, while the build is certainly held.
    ASSERT_FALSE(base.ready().value_or(false));
    std::thread releaser([&] {
        // The delay gives the wait below time to begin while the index is still unbuilt, so it has
        // something to wait for.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        release = true;
    });
    const std::atomic<bool> cancelled{false};
    // EXPECT rather than ASSERT: an early return would destroy a thread that has not been joined,
    // which terminates the process.
    EXPECT_TRUE(wait_for_knowledge(base, cancelled));
    releaser.join();
    EXPECT_TRUE(base.ready().value_or(false));
    EXPECT_GT(base.chunk_count(), 0) << "the documentation was indexed before the wait ended";
}

namespace {

/// A knowledge base that never says whether it is ready.
class SilentBase : public korvat::utils::KnowledgeBase {
public:
    // Neither true nor false, so a wait on this base can end only through cancellation or a rule
    // of its own for the unknown state.
    std::optional<bool> ready() const override { return std::nullopt; }
    std::vector<korvat::utils::KnowledgeChunk> multi_hop_retrieve(const QString&, int) override { return {}; }
    QString format_context(const std::vector<korvat::utils::KnowledgeChunk>&, int) override { return {}; }
};

} // namespace

TEST(KorvatAgentKnowledge, ACtrlCEndsTheWait)
{
    std::atomic<bool> cancelled{false};
    // Stays false through both rounds, so `held` cannot become ready and end its wait with
    // success.
    std::atomic<bool> stop_build{false};
    korvat::utils::KorvatKnowledgeBase held(korvat::utils::knowledge_docs_dir(),
                                            [&](const std::atomic<bool>& stopping) {
                                                while (!stop_build && !stopping)
                                                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                            });
    SilentBase silent;
    // The casts give both list elements one pointer type; without them the braced list has no
    // common type to deduce.
    for (const korvat::utils::KnowledgeBase* base :
         {static_cast<korvat::utils::KnowledgeBase*>(&held), static_cast<korvat::utils::KnowledgeBase*>(&silent)}) {
        // The first round leaves the flag set, and the second must start with it clear or its wait
        // would have no signal to react to.
        cancelled = false;
        stop_on_interrupt(cancelled);
        std::thread interrupter([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            // raise() signals the calling thread, so the waiting thread is not interrupted itself
            // and has to notice the flag.
            std::raise(SIGINT);
        });
        EXPECT_FALSE(wait_for_knowledge(*base, cancelled));
        // Joining before the default handling returns ensures that the SIGINT has already been
        // delivered; arriving later, it could end the test process.
        interrupter.join();
        install_default_interrupt();
        EXPECT_TRUE(cancelled);
    }
    // Lets the held build finish, now that no round depends on it being unready.
    stop_build = true;
}

// Runs the real program in a child process, so that its own signal handling and exit status are
// tested. The order is fixed: the child opens the FIFO, the signal is sent, and only then does the
// script arrive, so the program has to remember the stop across the rest of its loading.
TEST(KorvatAgentInterrupt, CtrlCWhileTheScriptLoadsStopsTheRunWithExitStatus1)
{
    // The script is a FIFO: the program blocks reading it until the test has sent Ctrl-C, so the
    // signal certainly arrives while the script loads.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("script.json")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // On success execl does not return. If it fails, _exit ends the child without running the test
    // process's exit handlers a second time.
    if (child == 0) {
        // Quiet: the run's output is not the point here.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(KORVAT_AGENT_EXE, KORVAT_AGENT_EXE, "--script", fifo.constData(), "--mode", "ask", "Hello?",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Opening the FIFO for writing returns once the program has opened it for reading.
    const int writer = ::open(fifo.constData(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::kill(child, SIGINT), 0);
    // The signal is handled asynchronously; give it time to land while the read still waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A program killed by the signal has closed its end: the write then fails instead of ending the test.
    const auto previous_pipe = std::signal(SIGPIPE, SIG_IGN);
    const char script[] = R"({"replies": ["Hi.", "COMPLETE"]})";
    // The terminating NUL is left out, so the reader gets only the JSON text. The result is kept
    // and checked later, once it is known how the child ended.
    const ssize_t written = ::write(writer, script, sizeof script - 1);
    ::close(writer);
    std::signal(SIGPIPE, previous_pipe);

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Comes before the check of `written`, because a child killed by the signal also makes the
    // write fail, and the signal is the more useful thing to report.
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(written, static_cast<ssize_t>(sizeof script - 1));
    ASSERT_TRUE(WIFEXITED(status));
    // Status 1 tells a stopped run from a failed exec, which would give 127.
    EXPECT_EQ(WEXITSTATUS(status), 1) << "a stopped run is not ok";
}
