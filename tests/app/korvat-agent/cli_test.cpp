// The command-line host's terminal side: Ctrl-C during a run, and what a run prints.
#include <doubles/chunks.h>
#include <doubles/run_fixture.h>
#include <doubles/run_task.h>

#include <event_printer.h>
#include <stop_signal.h>

#include <korvat/langgraph/nodes.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using doubles::Reply;
using doubles::run_task;
using korvat::langgraph::AgentState;
using korvat::llm::ChatMessage;
using korvat::llm::ChatTool;
using korvat::llm::StreamChunk;

namespace {

/// A model that never suspends: its first reply is a long run of "x" chunks with SIGINT raised
/// just before chunk `interrupt_at`; every later call (the completion judge) answers "COMPLETE".
class InterruptingModel : public korvat::llm::ChatModel {
public:
    static constexpr int REPLY_CHUNKS = 10000;
    explicit InterruptingModel(int interrupt_at)
        : m_interrupt_at(interrupt_at)
    {
    }

    std::shared_ptr<ChatModel> with_tools(std::vector<ChatTool>) override
    {
        throw std::logic_error("no tools are offered in this test");
    }
    QCoro::AsyncGenerator<StreamChunk> stream(std::vector<ChatMessage>) override
    {
        return play(m_calls++ == 0, m_interrupt_at, &m_chunks_sent);
    }
    int chunks_sent() const { return m_chunks_sent; }

private:
    static QCoro::AsyncGenerator<StreamChunk> play(bool first, int interrupt_at, int* sent)
    {
        if (!first) {
            co_yield doubles::text_chunk(QStringLiteral("COMPLETE"));
            co_return;
        }
        for (int i = 0; i < REPLY_CHUNKS; ++i) {
            if (i == interrupt_at)
                std::raise(SIGINT);
            ++*sent;
            co_yield doubles::text_chunk(QStringLiteral("x"));
        }
    }

    int m_interrupt_at;
    int m_calls = 0;
    int m_chunks_sent = 0;
};

/// An EventPrinter writing into memory.
struct CapturedPrinter {
    char* buffer = nullptr;
    std::size_t size = 0;
    char* buffer_err = nullptr;
    std::size_t size_err = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    std::FILE* err = open_memstream(&buffer_err, &size_err);
    EventPrinter printer{false, out, err};

    ~CapturedPrinter()
    {
        std::fclose(out);
        std::fclose(err);
        std::free(buffer);
        std::free(buffer_err);
    }
    QString text()
    {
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
    doubles::RunFixture f;
    const auto model = std::make_shared<InterruptingModel>(3);
    f.ctx.model = model;
    f.start(QStringLiteral("Say x"));

    stop_on_interrupt(f.ctx.cancelled);
    korvat::langgraph::AgentGraph graph = korvat::langgraph::build_agent_graph();
    const AgentState final =
        run_task(graph.run(first_state(QStringLiteral("Say x"), korvat::harness::Mode::AGENT, {}), f.config()));
    install_default_interrupt();

    EXPECT_TRUE(f.ctx.cancelled);
    EXPECT_FALSE(final.ok) << "the host exits 1 for a run that is not ok";
    EXPECT_EQ(final.final_text, QStringLiteral("xxx")) << "the reply stops at the chunk after the signal";
    EXPECT_EQ(model->chunks_sent(), 4);
}

TEST(KorvatAgentPrinting, RefusedCallsAreShownAndRepliesKeptApart)
{
    CapturedPrinter captured;
    doubles::RunFixture f;
    f.ctx.deps.emit = captured.printer.emitter();
    f.hub.add_tool(QStringLiteral("write_file")).add_read_only(QStringLiteral("read_file"), QStringLiteral("a text"));
    for (const char* name : {"write_file", "read_file"})
        f.hub.add(announced_by(captured.printer, *f.hub.spec(QLatin1String(name))));
    f.model->push(Reply::calls(QStringLiteral("Let me look."), {{QStringLiteral("nope"), {}}}));
    f.model->push(Reply::calls(
        QStringLiteral("Once more."),
        {{QStringLiteral("write_file"), {{"path", "a"}}}, {QStringLiteral("read_file"), {{"path", "a"}}}}));
    f.model->push_text(QStringLiteral("Done."));
    f.model->push_text(QStringLiteral("COMPLETE"));
    f.start(QStringLiteral("Look"), QStringLiteral("plan"));
    captured.printer.watch_turns(f.ctx.run.turns);

    korvat::langgraph::AgentGraph graph = korvat::langgraph::build_agent_graph();
    run_task(graph.run(first_state(QStringLiteral("Look"), korvat::harness::Mode::PLAN, {QStringLiteral("read_file")}),
                       f.config()));

    const QString out = captured.text();
    EXPECT_TRUE(out.startsWith(QStringLiteral("Let me look.\n"
                                              "[tool] nope refused: Unknown tool 'nope'\n"
                                              "Once more.\n"
                                              "[tool] write_file refused: Blocked in Plan mode.")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\n[tool] read_file {\"path\":\"a\"}\nDone.\n"))) << out.toStdString();
}
