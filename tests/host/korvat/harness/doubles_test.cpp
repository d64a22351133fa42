// The test doubles behave as the node and whole-run tests rely on.
#include <doubles/run_fixture.h>
#include <doubles/run_task.h>
#include <support/log_capture.h>

#include <korvat/langgraph/tools.h>

#include <gtest/gtest.h>

#include <QLoggingCategory>

using namespace korvat::test;
using korvat::harness::EventType;
using korvat::harness::OperationCancelled;
using korvat::llm::ChatModel;

namespace {

// Holds the outcome of one pass over a stream. An unset error means that no std::exception ended
// the loop, so a failure with an empty message can still be told from success.
struct Read {
    QStringList texts;
    std::optional<QString> error;
};

/// Reads a stream as a node does: stops when the run is cancelled, records a std::exception.
QCoro::Task<Read> read_stream(std::shared_ptr<ChatModel> model, korvat::harness::RunContext* ctx)
{
    Read read;
    try {
        // The stream is opened inside the try block, so a reply that fails on opening is recorded
        // like one that fails halfway.
        auto gen = model->stream({korvat::llm::ChatMessage::user(QStringLiteral("hi"))});
        auto it = co_await gen.begin();
        while (it != gen.end()) {
            // The flag is checked after a chunk has been fetched and before its text is stored. A
            // cancellation therefore costs the chunk in hand: it counts as taken but never shows
            // up in texts. Leaving the loop ends the scope of gen, which closes the stream early.
            if (ctx->cancelled)
                break;
            read.texts.append((*it).content.toString());
            co_await ++it;
        }
    } catch (const std::exception& e) {
        // OperationCancelled is not caught here and leaves the coroutine;
        // HardCancellationIsNoStreamError depends on that.
        read.error = QString::fromUtf8(e.what());
    }
    co_return read;
}

// Builds a fresh three-chunk reply on each call, so that a test can attach its own fault. Fault
// positions count chunks from zero: "a" is 0, "b" is 1, "c" is 2, and 3 is the point after the
// last chunk.
Reply abc()
{
    return Reply({text_chunk("a"), text_chunk("b"), text_chunk("c")});
}

} // namespace

TEST(ScriptedChatModel, SharesOneScriptAndCallLogWithItsToolModels)
{
    RunFixture f;
    // The queue is filled before the tool model is made. The bound model then takes "first" and
    // the original takes "second", which works only if both draw from one queue.
    f.model->push_text(QStringLiteral("first")).push_text(QStringLiteral("second"));
    f.hub.add_tool(QStringLiteral("read_file"));
    auto bound = f.model->with_tools(korvat::langgraph::build_langchain_tools({"read_file"}, f.ctx));

    EXPECT_EQ(run_task(read_stream(bound, &f.ctx)).texts, QStringList({"first"}));
    EXPECT_EQ(run_task(read_stream(f.model, &f.ctx)).texts, QStringList({"second"}));
    // Both calls land in one log, in call order. Entry 0 came through the bound model and carries
    // the tool name; entry 1 came through the plain model and has no tools.
    ASSERT_EQ(f.model->calls().size(), 2u);
    EXPECT_EQ(f.model->calls()[0].tools, QStringList({"read_file"}));
    EXPECT_TRUE(f.model->calls()[1].tools.isEmpty());
    EXPECT_EQ(f.model->calls()[0].contents(), QStringList({"hi"}));
    EXPECT_EQ(f.model->calls()[0].types(), QStringList({"human"}));
    EXPECT_TRUE(f.model->last_call().drained);
    EXPECT_EQ(f.model->pending(), 0u);
}

TEST(ScriptedChatModel, ResponderAnswersWhenTheQueueIsEmpty)
{
    RunFixture f;
    // read_stream() sends the single message "hi", so the responder sees one message and answers
    // "1".
    f.model->set_responder([](const ModelCall& call) { return Reply::text(QString::number(call.messages.size())); });
    EXPECT_EQ(run_task(read_stream(f.model, &f.ctx)).texts, QStringList({"1"}));
}

TEST(ScriptedChatModel, InjectsFaultsWhereTheScriptSays)
{
    RunFixture f;
    // Each stream() call uses up one reply, so the four replies must be read below in the order in
    // which they are pushed here.
    f.model->push(abc().failing_on_open(QStringLiteral("no connection")));
    f.model->push(abc().failing_before(2, QStringLiteral("dropped")));
    f.model->push(abc().failing_before(3, QString()));
    f.model->push(abc().cancelling_before(1, f.ctx));

    // Opening fails in stream() itself, before any generator exists.
    EXPECT_THROW((void)f.model->stream({}), std::runtime_error);

    // The fault sits before chunk 2, so "a" and "b" arrive and the error replaces "c".
    Read read = run_task(read_stream(f.model, &f.ctx));
    EXPECT_EQ(read.texts, QStringList({"a", "b"}));
    EXPECT_EQ(read.error, QStringLiteral("dropped"));

    read = run_task(read_stream(f.model, &f.ctx));
    EXPECT_EQ(read.texts, QStringList({"a", "b", "c"}));
    // The fault comes after the last chunk, so all the text is there and the message is empty. The
    // comparison still proves a failure, because an unset optional does not equal an empty string.
    EXPECT_EQ(read.error, QString());

    read = run_task(read_stream(f.model, &f.ctx));
    EXPECT_EQ(read.texts, QStringList({"a"}));
    EXPECT_TRUE(f.ctx.cancelled);
    // The abandoned stream was closed without being drained.
    EXPECT_TRUE(f.model->last_call().closed);
    EXPECT_FALSE(f.model->last_call().drained);
    // The run is cancelled before chunk 1. read_stream() stores "a", fetches "b", then sees the
    // flag and drops it: two chunks taken, one text kept.
    EXPECT_EQ(f.model->last_call().chunks_taken, 2);
}

TEST(ScriptedChatModel, HardCancellationIsNoStreamError)
{
    RunFixture f;
    f.model->push(abc().hard_cancelling_before(1));
    // The exception passes through read_stream() and run_task(), so no Read comes back, not even
    // one holding the "a" that had arrived.
    EXPECT_THROW(run_task(read_stream(f.model, &f.ctx)), OperationCancelled);
}

TEST(ScriptedChatModel, DelayedChunksLetTheHostStopTheRunFromTheLoop)
{
    RunFixture f;
    // The stop is set on the event loop, after the wait before chunk 2.
    f.model->push(Reply({text_chunk("a"), text_chunk("b"), text_chunk("c"), text_chunk("d")})
                      .with_delay(std::chrono::milliseconds(1))
                      .cancelling_before(2, f.ctx));
    // Chunk 2 is "c". It is fetched with the flag already set and is dropped, and "d" is never
    // asked for, which leaves "a" and "b".
    const Read read = run_task(read_stream(f.model, &f.ctx));
    EXPECT_EQ(read.texts, QStringList({"a", "b"}));
    EXPECT_FALSE(f.model->last_call().drained);
}

TEST(EventRecorder, RecordsInOrderAndInjectsFaults)
{
    EventRecorder events;
    auto emit = events.emitter();
    run_task(emit(EventType::PHASE_CHANGED, {{"phase", "think"}}));
    run_task(emit(EventType::NOTICE, {{"message", "hello"}}));
    run_task(emit(EventType::USAGE, {{"prompt_tokens", 3}, {"completion_tokens", 4}, {"total_tokens", 7}}));
    // Each kind of event has its own line form; usage gives prompt, completion and total tokens,
    // here 3/4/7.
    EXPECT_EQ(events.lines(), QStringList({"phase.changed: think", "notice: hello", "usage: 3/4/7"}));
    EXPECT_EQ(events.notices(), QStringList({"hello"}));
    EXPECT_EQ(events.phases(), QStringList({"think"}));
    EXPECT_EQ(events.types(), (std::vector<EventType>{EventType::PHASE_CHANGED, EventType::NOTICE, EventType::USAGE}));

    events.clear();
    events.fail_on(EventType::TEXT_DELTA, QStringLiteral("ui gone"));
    // The count runs on across clear(). Three events were emitted before it, and position 5 is met
    // by "z", the third emission after it.
    events.cancel_at(5);
    events.yield_to_loop = true;
    EXPECT_THROW(run_task(emit(EventType::TEXT_DELTA, {{"delta", "x"}})), std::runtime_error);
    run_task(emit(EventType::TEXT_DELTA, {{"delta", "y"}})); // the fault fires once
    EXPECT_THROW(run_task(emit(EventType::NOTICE, {{"message", "z"}})), OperationCancelled);
    // An emission that throws leaves no line, so neither "x" nor "z" is recorded.
    EXPECT_EQ(events.lines(), QStringList({"text.delta: y"}));
}

TEST(ScriptedToolHub, ScriptsOutcomesPerCallAndRecordsArguments)
{
    RunFixture f;
    f.hub.add_tool(QStringLiteral("flaky"),
                   {Outcome::fail(QStringLiteral("busy")), Outcome::ok(QStringLiteral("done"))});
    const auto* spec = f.hub.spec(QStringLiteral("flaky"));
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(run_task(korvat::langgraph::execute_tool_call(*spec, {{"n", 1}}, f.ctx)),
              QStringLiteral("Error: flaky failed: busy"));
    EXPECT_EQ(run_task(korvat::langgraph::execute_tool_call(*spec, {{"n", 2}}, f.ctx)), QStringLiteral("done"));
    // Two outcomes are scripted for three calls: the last outcome, "done", is repeated once the
    // list has run out.
    EXPECT_EQ(run_task(korvat::langgraph::execute_tool_call(*spec, {{"n", 3}}, f.ctx)), QStringLiteral("done"));
    ASSERT_EQ(f.hub.calls().size(), 3u);
    // The log also holds the failed first call, so index 1 is the call with n = 2.
    EXPECT_EQ(f.hub.calls()[1], (ToolCallRecord{QStringLiteral("flaky"), {{"n", 2}}}));
}

TEST(LogCapture, CapturesByLevelAndCategory)
{
    static const QLoggingCategory category("korvat.test.doubles");
    // The capture must exist before the messages are logged, or there is nothing to find below.
    LogCapture logs;
    qCDebug(category, "debug %s", "line");
    qCWarning(category, "warned %s", "here");
    EXPECT_EQ(logs.messages(QtDebugMsg, QStringLiteral("korvat.test.doubles")), QStringList({"debug line"}));
    EXPECT_EQ(logs.messages(QtWarningMsg), QStringList({"warned here"}));
}

TEST(RunFixture, WiresTheContextAndStartsTheRun)
{
    RunFixture f;
    f.start(QStringLiteral("Fix it"), QStringLiteral("ask"));
    // Comparing addresses shows that the config leads to the fixture's own context and not to a
    // copy, so whatever a node changes there can be checked through f.ctx.
    EXPECT_EQ(&korvat::harness::run_context(f.config()), &f.ctx);
    EXPECT_EQ(f.ctx.deps.hub, &f.hub);
    EXPECT_EQ(f.ctx.run.mode, korvat::harness::Mode::Ask);
    EXPECT_EQ(f.turn_roles(), QStringList({"user"}));
    EXPECT_EQ(f.ctx.run.turns.front().content, QStringLiteral("Fix it"));
}
