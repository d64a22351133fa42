// The acting node: streaming one reply, binding tools, and turning failures into state.
#include "node_fixture.h"

#include <chrono>
#include <limits>

using namespace korvat::test;
using korvat::harness::Phase;
using korvat::harness::Turn;
using korvat::llm::StreamChunk;
using korvat::llm::ToolCall;
using korvat::llm::UsageRecord;
using korvat::test::blocks_chunk;
using korvat::test::complete_calls_chunk;
using korvat::test::finish_chunk;
using korvat::test::piece_chunk;
using korvat::test::reasoning_chunk;
using korvat::test::text_chunk;
using korvat::test::usage_chunk;

namespace {

// Every test here begins with a started run that holds one turn, the user prompt. Later size
// checks build on that: 1 means the node recorded nothing, 2 means it recorded one reply.
struct AgentNodeTest : NodeFixture {
    void SetUp() override
    {
        fx.start(QStringLiteral("Summarise the notes"));
        // The run and the state carry the prompt separately, so both are given the same text.
        state.prompt = QStringLiteral("Summarise the notes");
        fx.hub.add_read_only("read_file").add_tool("sandbox_run");
    }
};

// Both reason keys can go into a single chunk this way, which the finish reason cases need in
// order to show which key is looked at first.
StreamChunk with_response_info(QJsonObject info)
{
    StreamChunk chunk;
    chunk.response_info = std::move(info);
    return chunk;
}

} // namespace

// The flag is set before the node runs, so the update must equal the one for a stop at entry. No
// phase event goes out, the model is not asked, and the prompt stays the only turn.
TEST_F(AgentNodeTest, CancelledOnEntryDoesNothing)
{
    fx.ctx.cancelled = true;
    EXPECT_EQ(run(agent_node), cancelled_at_entry());
    EXPECT_TRUE(fx.events.events().empty());
    EXPECT_TRUE(fx.model->calls().empty());
    EXPECT_EQ(fx.ctx.run.turns.size(), 1u);
}

// The starting values of 2 turns and 100 tokens show that the node adds to the state: the update
// carries 3 turns and 100 + 15 = 115 tokens.
TEST_F(AgentNodeTest, StreamsTextReasoningAndUsageInOrder)
{
    state.turns = 2;
    state.tokens_used = 100;
    // Each chunk covers one rule. The image block adds no text, so the second text delta is "lo".
    // The blank reasoning chunk produces no event. The second usage chunk replaces the first,
    // giving 10/5/15 and not the sum 11/6/17.
    fx.model->push(Reply({text_chunk("Hel"), reasoning_chunk("p"), blocks_chunk({"lo", QJsonObject{{"type", "image"}}}),
                          reasoning_chunk("  ", "reasoning"), usage_chunk(1, 1, 2), reasoning_chunk("q", "thinking"),
                          usage_chunk(10, 5, 15)}));

    const StateUpdate update = run(agent_node);

    // Deltas go out as the chunks arrive, while the joined reasoning and the usage follow once the
    // stream has ended. The reasoning parts "p" and "q" are joined with an empty line between
    // them.
    EXPECT_EQ(fx.events.lines(),
              QStringList({"phase.changed: think", "text.delta: Hel", "thinking.delta: p", "text.delta: lo",
                           "thinking.delta: q", "thinking.done: p\n\nq", "usage: 10/5/15"}));
    // Index 2 is the first thinking delta. With no role key in the state it is labelled
    // "coordinator".
    EXPECT_EQ(fx.events.events()[2].fields["agent"], "coordinator");
    StateUpdate expected;
    expected.messages = std::vector<ChatMessage>{ChatMessage::assistant("Hello")};
    expected.turns = 3;
    expected.usage = UsageRecord{10, 5, 15};
    expected.last_finish_reason = QStringLiteral("stop");
    expected.tokens_used = 115;
    expected.final_text = QStringLiteral("Hello");
    EXPECT_EQ(update, expected);
    ASSERT_EQ(fx.ctx.run.turns.size(), 2u);
    // The turn takes index 1 because the prompt holds index 0. It stores input and output tokens
    // only, not the total.
    EXPECT_EQ(fx.ctx.run.turns[1], (Turn{1, Role::Assistant, "Hello", Phase::THINK, 10, 5}));
}

// A reply with no usage chunk still writes the usage key, holding an empty value, and leaves the
// token count at 7. The blank text is kept as it is in the recorded turn and is sent as a delta,
// yet it sets no final text. No usage event appears among the event types.
TEST_F(AgentNodeTest, AReplyWithoutUsageStoresTheEmptyMapping)
{
    state.tokens_used = 7;
    fx.model->push(Reply::text("   "));
    const StateUpdate update = run(agent_node);
    EXPECT_EQ(update.keys(), QStringList({"turns", "usage", "last_finish_reason", "tokens_used", "messages"}));
    EXPECT_EQ(update.usage, std::optional<UsageValue>(UsageValue{}));
    EXPECT_EQ(update.tokens_used, 7);
    EXPECT_FALSE(update.final_text) << "a blank reply sets no final text";
    EXPECT_EQ(fx.events.types(), std::vector<EventType>({EventType::PHASE_CHANGED, EventType::TEXT_DELTA}));
    EXPECT_EQ(fx.ctx.run.turns.back(), (Turn{1, Role::Assistant, "   ", Phase::THINK, 0, 0}));
}

// Adding 2 to one below the largest 64-bit value would overflow, so the sum is held at the
// maximum.
TEST_F(AgentNodeTest, TokensUsedHoldsAtTheUpperBound)
{
    state.tokens_used = std::numeric_limits<std::int64_t>::max() - 1;
    fx.model->push(Reply({usage_chunk(1, 1, 2)}));
    EXPECT_EQ(run(agent_node).tokens_used, std::numeric_limits<std::int64_t>::max());
}

TEST_F(AgentNodeTest, FinishReasons)
{
    struct Case {
        const char* name;
        std::vector<StreamChunk> chunks;
        QString expected;
    };
    // "none" in any letter case counts as no reason: "NONE" after "length" leaves "length" in
    // place. Within one chunk an empty finish_reason lets stop_reason through, but "none" is a
    // present value and hides it, so that case ends at the default "stop". Other values keep their
    // spelling.
    const Case cases[] = {
        {"none reported", {text_chunk("x")}, "stop"},
        {"capitals kept", {finish_chunk("MAX_TOKENS")}, "MAX_TOKENS"},
        {"later none is ignored", {finish_chunk("length"), finish_chunk("NONE")}, "length"},
        {"stop_reason when finish_reason is empty",
         {with_response_info({{"finish_reason", ""}, {"stop_reason", "end_turn"}})},
         "end_turn"},
        {"finish_reason none blocks stop_reason",
         {with_response_info({{"finish_reason", "none"}, {"stop_reason", "length"}})},
         "stop"},
        {"later reason wins", {finish_chunk("length"), finish_chunk("tool_calls")}, "tool_calls"},
    };
    for (const Case& c : cases) {
        fx.model->push(Reply(c.chunks));
        EXPECT_EQ(run(agent_node).last_finish_reason, c.expected) << c.name;
    }
}

// An absent role key and an empty one are different inputs: the first gives "coordinator", the
// second "assistant". A key with text is used as the label itself.
TEST_F(AgentNodeTest, RoleLabelOfTheReasoningEvents)
{
    const std::pair<std::optional<QString>, QString> cases[] = {
        {std::nullopt, "coordinator"}, {QString(), "assistant"}, {QStringLiteral("coder"), "coder"}};
    for (const auto& [role_key, label] : cases) {
        state.role_key = role_key;
        // Without this, at(0) below would still return the event of the first case.
        fx.events.clear();
        fx.model->push(Reply({reasoning_chunk("why")}));
        run(agent_node);
        EXPECT_EQ(fx.events.of(EventType::THINKING_DONE).at(0).fields["agent"], label);
    }
}

TEST_F(AgentNodeTest, ToolsOffered)
{
    struct Case {
        const char* name;
        std::optional<Mode> mode;
        QStringList allowed;
        bool todos;
        QStringList bound;
    };
    // The bound list follows the order of the allowed names, not the order in which the fixture
    // registered them. The to-do tool is added last, and only when at least one allowed tool is
    // known and the run has to-dos. That is why the unknown name "nope" leaves the list empty even
    // with to-dos present.
    const Case cases[] = {
        {"agent mode with to-dos: the to-do tool last",
         Mode::Agent,
         {"sandbox_run", "read_file"},
         true,
         {"sandbox_run", "read_file", "update_todos"}},
        {"no mode means agent", std::nullopt, {"read_file"}, false, {"read_file"}},
        {"nothing allowed binds nothing, not even the to-do tool", Mode::Agent, {}, true, {}},
        {"unknown names are not offered", Mode::Agent, {"nope"}, true, {}},
        {"ask mode binds nothing", Mode::Ask, {"read_file"}, true, {}},
    };
    for (const Case& c : cases) {
        state.mode = c.mode;
        state.allowed_tools = c.allowed;
        // The context is shared by all cases, so to-dos from an earlier case have to be removed
        // when a case wants none.
        if (c.todos)
            set_todos({{"a", "pending"}});
        else
            fx.ctx.todos.clear();
        fx.model->push(Reply::text("ok"));
        run(agent_node);
        EXPECT_EQ(fx.model->last_call().tools, c.bound) << c.name;
    }
}

// Two sources can supply tool calls. Merged pieces take priority, and the complete calls are used
// when the stream brought no pieces.
TEST_F(AgentNodeTest, ToolCallsFromPiecesWinOverCompleteCalls)
{
    const QJsonObject complete = korvat::test::call_json("sandbox_run", {{"code", "1"}}, "whole");
    // Both pieces have index 0, so their argument fragments join to {"path":"a.txt"}. The second
    // piece has an empty name and id, which leaves "read_file" and "c1" standing.
    fx.model->push(Reply({piece_chunk(0, "read_file", "c1", R"({"path":)"), piece_chunk(0, {}, {}, R"("a.txt"})"),
                          complete_calls_chunk({complete})}));
    EXPECT_EQ(run(agent_node).messages->at(0).tool_calls, (QList<ToolCall>{{"read_file", {{"path", "a.txt"}}, "c1"}}));

    // With no pieces this time, the complete call is taken and the list entry that is not an
    // object is skipped. Text beside a tool call still becomes the final text.
    fx.model->push(Reply({text_chunk("calling"), complete_calls_chunk({complete, QJsonValue("junk")})}));
    const StateUpdate update = run(agent_node);
    EXPECT_EQ(update.messages->at(0), ChatMessage::assistant("calling", {{"sandbox_run", {{"code", "1"}}, "whole"}}));
    EXPECT_EQ(update.final_text, QStringLiteral("calling"));
}

// A stream with no chunks is not a failure. It yields an assistant message with empty text, counts
// as a turn and is recorded in the run.
TEST_F(AgentNodeTest, AnEmptyStreamIsAnEmptyReply)
{
    fx.model->push(Reply(std::vector<StreamChunk>{}));
    const StateUpdate update = run(agent_node);
    EXPECT_EQ(update.messages, std::optional(std::vector<ChatMessage>{ChatMessage::assistant("")}));
    EXPECT_EQ(update.turns, 1);
    EXPECT_EQ(fx.ctx.run.turns.size(), 2u);
}

TEST_F(AgentNodeTest, StopMidStreamKeepsWhatArrived)
{
    // Chunk numbers start at 0, so the stop comes before " three" and the two earlier chunks are
    // kept.
    fx.model->push(Reply({text_chunk("one "), text_chunk("two"), text_chunk(" three")}).cancelling_before(2, fx.ctx));
    const StateUpdate update = run(agent_node);
    // A stop during the stream ends in a normal update with the partial text, unlike a stop at
    // entry, which returns the cancelled update.
    EXPECT_FALSE(update.cancelled);
    EXPECT_EQ(update.final_text, QStringLiteral("one two"));
    EXPECT_EQ(update.turns, 1);
    EXPECT_EQ(fx.ctx.run.turns.back().content, "one two");
    const auto& call = fx.model->last_call();
    EXPECT_TRUE(call.closed);
    EXPECT_FALSE(call.drained) << "the stream is abandoned, not drained";
}

TEST_F(AgentNodeTest, AStopFromTheEventLoopWhileTheReplyStreams)
{
    std::vector<StreamChunk> chunks(20, text_chunk("x"));
    // The stop is set on the event loop while the stream waits before chunk 4.
    fx.model->push(Reply(chunks).with_delay(std::chrono::milliseconds(1)).cancelling_before(4, fx.ctx));
    const StateUpdate update = run(agent_node);
    const auto& call = fx.model->last_call();
    EXPECT_FALSE(call.drained);
    EXPECT_TRUE(call.closed);
    // Chunks 0 to 3 give the four "x" of the final text. The stop is noticed only after chunk 4
    // has been taken, so 5 were taken but 4 were used.
    EXPECT_EQ(call.chunks_taken, 5) << "chunk 4 was handed over, then dropped";
    EXPECT_EQ(update.final_text, QStringLiteral("xxxx"));
    EXPECT_EQ(update.turns, 1);
}

// Whether the stream fails on opening, part way through or on a chunk that cannot be read, the
// node returns an error update and does not throw. Text received before the failure is kept as the
// final text.
TEST_F(AgentNodeTest, AFailedStreamBecomesStateAndANotice)
{
    struct Case {
        const char* name;
        Reply reply;
        QString final_text;
    };
    // A piece that is not an object fails the stream here, whereas _merge_tool_call_pieces skips
    // such entries when it is called directly.
    StreamChunk bad_piece;
    bad_piece.tool_call_pieces = QJsonArray{"not a mapping"};
    StreamChunk bad_usage;
    bad_usage.usage_info = QJsonObject{{"input_tokens", "lots"}};
    const Case cases[] = {
        {"fails on open", Reply::text("x").failing_on_open("boom"), ""},
        {"fails after text", Reply({text_chunk("partial")}).failing_before(1, "boom"), "partial"},
        {"a piece that is no mapping", Reply({text_chunk("p"), bad_piece}), "p"},
        {"an unreadable usage count", Reply({bad_usage}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.events.clear();
        // The capture lives for one case, so the check for exactly one logged error counts that
        // case alone.
        korvat::test::LogCapture logs;
        fx.model->push(c.reply);
        const StateUpdate update = run(agent_node);
        // Turns, usage, tokens and messages are absent from the update, so a failed stream does
        // not advance the state's counters.
        EXPECT_EQ(update.keys(), QStringList({"final_text", "error", "ok", "summary"}));
        EXPECT_FALSE(update.error->isEmpty());
        EXPECT_EQ(update.ok, false);
        EXPECT_TRUE(update.summary->startsWith("LLM stream failed: "));
        EXPECT_EQ(update.final_text, c.final_text);
        // The user sees the same text that the state keeps as its summary, in exactly one notice.
        EXPECT_EQ(fx.events.notices(), QStringList{*update.summary});
        EXPECT_TRUE(fx.events.of(EventType::USAGE).empty());
        EXPECT_EQ(fx.ctx.run.turns.size(), 1u) << "no turn for a failed stream";
        const QStringList errors = logs.messages(QtCriticalMsg, "korvat.langgraph.nodes");
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith("agent_node: LLM stream failed\n")) << errors[0].toStdString();
    }
}

// Comparing the whole update shows that the error holds the bare message while the summary adds
// the prefix, and that no other field is set.
TEST_F(AgentNodeTest, TheFailureTextIsKeptAsTheError)
{
    fx.model->push(Reply({text_chunk("partial")}).failing_before(1, "boom"));
    StateUpdate expected;
    expected.error = QStringLiteral("boom");
    expected.ok = false;
    expected.summary = QStringLiteral("LLM stream failed: boom");
    expected.final_text = QStringLiteral("partial");
    EXPECT_EQ(run(agent_node), expected);
}

// A blank message cannot serve as the error, so the exception's type name takes its place. The
// summary still appends the original message, hence two spaces after the colon: one from the
// prefix and one from the message.
TEST_F(AgentNodeTest, AFailureWithoutAMessageStillRecordsAnError)
{
    fx.model->push(Reply::text("x").failing_on_open(" "));
    const StateUpdate update = run(agent_node);
    EXPECT_EQ(update.summary, QStringLiteral("LLM stream failed:  "));
    EXPECT_EQ(update.error, QStringLiteral("std::runtime_error"));
    EXPECT_EQ(fx.events.notices(), QStringList{"LLM stream failed:  "});
}

// Sending a text delta is part of the guarded stream loop, so a failing event sink is handled like
// a failing model. The final text is "hello" because the chunk is added to the reply before its
// event is sent.
TEST_F(AgentNodeTest, AFailingTextEventIsAFailedStream)
{
    fx.events.fail_on(EventType::TEXT_DELTA, QStringLiteral("sink down"));
    fx.model->push(Reply::text("hello"));
    const StateUpdate update = run(agent_node);
    EXPECT_EQ(update.error, QStringLiteral("sink down"));
    EXPECT_EQ(update.final_text, QStringLiteral("hello"));
}

// The usage event goes out after the stream, beyond the part that turns failures into state, so
// its exception reaches the caller.
TEST_F(AgentNodeTest, FailuresOutsideTheStreamPropagate)
{
    fx.events.fail_on(EventType::USAGE, QStringLiteral("sink down"));
    fx.model->push(Reply({usage_chunk(1, 2, 3)}));
    EXPECT_THROW(run(agent_node), std::runtime_error);

    // A configuration without a run context cannot be reported as state either; running the task
    // throws.
    korvat::harness::RunConfig empty;
    EXPECT_THROW(run_task(agent_node(state, empty)), korvat::harness::MissingRunContext);
}

// OperationCancelled must pass through the handler that turns other stream exceptions into an
// error update. Both places where it can arise inside the loop are covered: the model's stream and
// the event sink.
TEST_F(AgentNodeTest, HardCancellationPropagatesFromTheStreamAndTheEvents)
{
    fx.model->push(Reply({text_chunk("a"), text_chunk("b")}).hard_cancelling_before(1));
    EXPECT_THROW(run(agent_node), OperationCancelled);
    fx.events.cancel_on(EventType::TEXT_DELTA);
    fx.model->push(Reply::text("a"));
    EXPECT_THROW(run(agent_node), OperationCancelled);
}
