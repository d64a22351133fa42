// Assembly of the model input: the assembler call, compaction near the budget and the plan block.
#include "support.h"

#include <doubles/event_recorder.h>
#include <doubles/run_task.h>
#include <support/log_capture.h>

#include <korvat/langgraph/nodes/internal.h>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using namespace korvat::langgraph;
using namespace korvat::langgraph::detail;
using korvat::harness::RunContext;
using korvat::harness::context::AssembledMessage;
using korvat::harness::context::BuildMessagesArgs;
using korvat::harness::context::TokenBudget;
using korvat::test::EventRecorder;
using korvat::test::run_task;

namespace {

/// An assembler that answers each call with the next prepared list and records its arguments.
class ScriptedAssembler : public korvat::harness::context::ContextAssembler {
public:
    std::deque<std::vector<AssembledMessage>> replies;
    std::vector<BuildMessagesArgs> calls;
    // Calls are counted from 0, so 1 makes the second call fail. The default -1 matches no call.
    int fail_on_call = -1;

    std::vector<AssembledMessage> build_messages(const BuildMessagesArgs& args) override
    {
        // Arguments are stored before anything can throw, so a failing call is recorded and
        // counted as well.
        calls.push_back(args);
        if (static_cast<int>(calls.size()) - 1 == fail_on_call)
            throw std::runtime_error("assembler broke");
        // An empty list is a valid prepared reply, so running out of replies has to be told apart
        // from it by an exception.
        if (replies.empty())
            throw std::logic_error("no prepared reply");
        auto reply = replies.front();
        replies.pop_front();
        return reply;
    }
};

/// `count` messages whose contents estimate `each` tokens apiece.
std::vector<AssembledMessage> sized(int count, int each)
{
    // The estimate takes four characters as one token, so each = 1000 gives 4000 characters per
    // message.
    return std::vector<AssembledMessage>(static_cast<std::size_t>(count), {Role::User, QString(each * 4, u'x')});
}

// The context holds a plain pointer to the assembler, and both live in the fixture for the length
// of one test. No token budget is set here; tests that need a particular limit set their own.
struct AssembleFixture : ::testing::Test {
    EventRecorder events;
    ScriptedAssembler assembler;
    RunContext ctx;
    AgentState state;

    void SetUp() override
    {
        ctx.deps.emit = events.emitter();
        ctx.deps.assembler = &assembler;
    }

    std::vector<korvat::llm::ChatMessage> assemble() { return run_task(_assemble_messages(state, ctx)); }
};

} // namespace

// Each message is rounded down on its own and then raised to at least 1. "12345678" gives 8 / 4 =
// 2 and "abc" gives 3 / 4 = 0, raised to 1, which makes 3 in total.
TEST(TokenEstimate, EveryMessageCountsAtLeastOne)
{
    EXPECT_EQ(estimate_tokens(std::vector<AssembledMessage>(10, {Role::User, ""})), 10);
    EXPECT_EQ(estimate_tokens({{Role::User, "12345678"}, {Role::User, "abc"}}), 3);
    EXPECT_EQ(estimate_tokens({{Role::User, QString(400, u'x')}}), 100);
    // Characters are code points: eight emoji are 16 UTF-16 units but only 2 tokens.
    EXPECT_EQ(estimate_tokens({{Role::User, QString::fromUtf8("😀😀😀😀😀😀😀😀")}}), 2);
}

// Nine tenths of 7 is 6.3, which is cut to 6. A budget of 0 gives a threshold of 0, which later
// tests use to force compaction.
TEST(TokenEstimate, ThresholdIsNineTenthsTruncated)
{
    EXPECT_EQ(compaction_threshold(10000), 9000);
    EXPECT_EQ(compaction_threshold(7), 6);
    EXPECT_EQ(compaction_threshold(0), 0);
    EXPECT_EQ(compaction_threshold(128000), 115200);
}

TEST_F(AssembleFixture, PassesTheStateAndTheRunToTheAssembler)
{
    state.prompt = QStringLiteral("do it");
    state.allowed_tools = {"read_file", "sandbox_run"};
    state.role_prompt = QStringLiteral("role");
    state.project = QStringLiteral("proj");
    ctx.run.prompt = QStringLiteral("do it");
    // The turns are changed on their way to the assembler: the prompt loses its outer blanks, the
    // tool turn is passed with the user role, and the blank system turn is left out.
    ctx.run.turns = {
        {0, Role::User, " do it "}, {1, Role::Tool, "[tool:x]\nout"}, {2, Role::User, "hm"}, {3, Role::System, "  "}};
    assembler.replies = {{{Role::System, "sys"}, {Role::Assistant, "a"}, {Role::Tool, "t"}, {Role::User, "u"}}};

    const auto messages = assemble();

    ASSERT_EQ(assembler.calls.size(), 1u);
    const BuildMessagesArgs& args = assembler.calls[0];
    EXPECT_EQ(args.user_text, "do it");
    EXPECT_EQ(
        args.recent_messages,
        (std::vector<AssembledMessage>{{Role::User, "do it"}, {Role::User, "[tool:x]\nout"}, {Role::User, "hm"}}));
    EXPECT_EQ(args.allowed_tools, (QSet<QString>{"read_file", "sandbox_run"}));
    EXPECT_EQ(args.role_prompt, "role");
    EXPECT_EQ(args.project, "proj");
    EXPECT_EQ(args.mode, Mode::Agent);
    // The first pass sets no limit on the turns to keep; a limit appears only when the list is
    // assembled again for compaction.
    EXPECT_EQ(args.keep_turns, std::nullopt);
    EXPECT_EQ(args.tool_hub, nullptr);
    // The tool turn after the prompt counts as progress, so the prompt is already in the recent
    // messages and must not be added a second time.
    EXPECT_FALSE(args.append_current_user) << "a tool turn follows the prompt";

    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], korvat::llm::ChatMessage::system("sys"));
    EXPECT_EQ(messages[1], korvat::llm::ChatMessage::assistant("a"));
    // A tool message from the assembler reaches the model input as a user message, while the other
    // roles are kept.
    EXPECT_EQ(messages[2], korvat::llm::ChatMessage::user("t"));
    EXPECT_EQ(messages[3], korvat::llm::ChatMessage::user("u"));
    EXPECT_TRUE(events.events().empty());
}

// Ask mode overrides the allowed names in the state, so the assembler is told of no tools. This
// agrees with the acting node, which binds none in that mode.
TEST_F(AssembleFixture, AskModeOffersNoTools)
{
    state.mode = Mode::Ask;
    state.allowed_tools = {"read_file"};
    assembler.replies = {{}};
    assemble();
    EXPECT_TRUE(assembler.calls[0].allowed_tools.isEmpty());
    EXPECT_EQ(assembler.calls[0].mode, Mode::Ask);
}

TEST_F(AssembleFixture, CompactsOnlyAboveTheThreshold)
{
    ctx.deps.token_budget = TokenBudget{10000};
    // Nine messages of 1000 tokens make exactly 9000, which equals the threshold for a budget of
    // 10000. Compaction needs more than that.
    assembler.replies = {sized(9, 1000)};
    assemble();
    EXPECT_EQ(assembler.calls.size(), 1u) << "9000 is not above 9000";

    // The recorded calls are cleared so that index 1 below is the second pass of this run.
    assembler.calls.clear();
    assembler.replies = {sized(9, 1000), sized(1, 10)};
    // Four more characters add one token, which lifts the estimate to 9001 and triggers the second
    // pass. That pass keeps 4 turns and returns one message of 10 tokens.
    assembler.replies.front().push_back({Role::User, "1234"});
    const auto messages = assemble();
    ASSERT_EQ(assembler.calls.size(), 2u);
    EXPECT_EQ(assembler.calls[1].keep_turns, 4);
    EXPECT_EQ(messages.size(), 1u);
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].type, EventType::COMPACTION);
    EXPECT_EQ(events.events()[0].fields,
              (QJsonObject{{"message", QString::fromUtf8("Compacted context ~9001 → ~10 tokens")},
                           {"before", 9001},
                           {"after", 10}}));
}

// With a threshold of 0 any message triggers compaction, since each counts at least 1. The second
// list is used without comparing sizes: here the estimate rises from 1 to 3 * 5 = 15.
TEST_F(AssembleFixture, ACompactionThatGrowsIsStillUsedAndReported)
{
    ctx.deps.token_budget = TokenBudget{0};
    assembler.replies = {sized(1, 1), sized(3, 5)};
    EXPECT_EQ(assemble().size(), 3u);
    EXPECT_EQ(events.events().at(0).fields["before"], 1);
    EXPECT_EQ(events.events().at(0).fields["after"], 15);
}

// Compaction is optional work: when the second assembler call throws, the first list is used, a
// warning is logged and no event is sent.
TEST_F(AssembleFixture, AFailedCompactionKeepsTheFirstList)
{
    ctx.deps.token_budget = TokenBudget{0};
    state.plan = QStringLiteral("1. a");
    assembler.replies = {{{Role::User, "first"}}};
    assembler.fail_on_call = 1;
    korvat::test::LogCapture logs;

    const auto messages = assemble();

    ASSERT_EQ(messages.size(), 2u);
    // The plan block still takes index 0, which puts the first list's only message at index 1.
    EXPECT_EQ(messages[1].content, "first");
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(logs.messages(QtWarningMsg, "korvat.langgraph.nodes"), QStringList{"compaction failed: assembler broke"});
}

// Sending the event belongs to the compaction step. If it fails, the second list is given up even
// though it was assembled, and the first one is returned.
TEST_F(AssembleFixture, AFailedCompactionEventKeepsTheFirstList)
{
    ctx.deps.token_budget = TokenBudget{0};
    assembler.replies = {{{Role::User, "first"}}, {{Role::User, "second"}}};
    events.fail_on(EventType::COMPACTION, QStringLiteral("sink down"));
    korvat::test::LogCapture logs;
    EXPECT_EQ(assemble().at(0).content, "first");
    EXPECT_EQ(logs.messages(QtWarningMsg, "korvat.langgraph.nodes"), QStringList{"compaction failed: sink down"});
}

// Ordinary exceptions in this step end as a warning, but OperationCancelled has to reach the
// caller, or a cancelled run would carry on.
TEST_F(AssembleFixture, AHardCancellationDuringTheCompactionEventPropagates)
{
    ctx.deps.token_budget = TokenBudget{0};
    assembler.replies = {{{Role::User, "first"}}, {{Role::User, "second"}}};
    events.cancel_on(EventType::COMPACTION);
    EXPECT_THROW(assemble(), korvat::harness::OperationCancelled);
}

// The plan alone would count as 250 tokens against a threshold of 9, while "sys" counts as 1. A
// single assembler call therefore shows that the block is added after the estimate. Blanks at the
// end of the plan are trimmed.
TEST_F(AssembleFixture, PlanBlockComesFirstAndIsNotEstimated)
{
    ctx.deps.token_budget = TokenBudget{10};
    state.plan = QString(1000, u'p') + QStringLiteral("  \n");
    state.plan_version = 2;
    assembler.replies = {{{Role::System, "sys"}}};
    const auto messages = assemble();
    EXPECT_EQ(assembler.calls.size(), 1u) << "the plan block must not push the estimate over the threshold";
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0],
              korvat::llm::ChatMessage::system(QStringLiteral("[ACTIVE PLAN v2]\n") + QString(1000, u'p')));
}

// A plan that is missing or only blanks gives no block. Text without steps gives the heading and
// the trimmed plan, and the instructions for tracking progress are added only when the state also
// has plan steps.
TEST(PlanContext, Blocks)
{
    AgentState state;
    EXPECT_EQ(_plan_context(state), "");
    state.plan = QStringLiteral(" \n ");
    EXPECT_EQ(_plan_context(state), "");
    state.plan = QStringLiteral("  1. a\n2. b\n");
    EXPECT_EQ(_plan_context(state), "[ACTIVE PLAN v0]\n1. a\n2. b");
    state.plan_steps = {"a", "b"};
    state.plan_version = 3;
    EXPECT_EQ(_plan_context(state),
              QString::fromUtf8(
                  "[ACTIVE PLAN v3]\n1. a\n2. b\n\nTrack your progress with the update_todos tool — call it before and "
                  "after each step: {'action': 'mark_in_progress', 'step': N} when you start step N, and {'action': "
                  "'mark_completed', 'step': N} when you finish it. The UI renders this list live, so keeping it "
                  "current is part of the task. Add new steps if the work splits. If a step stalls (repeated "
                  "failures), stop and let the harness re-plan."));
}

TEST(RunProgress, AfterTheLastRepeatOfThePrompt)
{
    using korvat::harness::AgentRun;
    struct Case {
        const char* name;
        std::vector<korvat::harness::Turn> turns;
        bool expected;
    };
    // Progress means an assistant or tool turn after the last user turn that equals the prompt.
    // Repeating the prompt therefore resets it, and system turns or other user turns do not count.
    // If the prompt is not among the turns, the answer is false even when a reply exists.
    const Case cases[] = {
        {"no turns", {}, false},
        {"prompt then reply", {{0, Role::User, "task"}, {1, Role::Assistant, "ok"}}, true},
        {"prompt then tool", {{0, Role::User, "task"}, {1, Role::Tool, "out"}}, true},
        {"prompt repeated after the reply",
         {{0, Role::User, "task"}, {1, Role::Assistant, "ok"}, {2, Role::User, "task"}},
         false},
        {"blanks around the prompt", {{0, Role::User, "  task\n"}, {1, Role::Assistant, "ok"}}, true},
        {"prompt never repeated", {{0, Role::User, "other"}, {1, Role::Assistant, "ok"}}, false},
        {"only user and system after",
         {{0, Role::User, "task"}, {1, Role::System, "s"}, {2, Role::User, "nudge"}},
         false},
    };
    for (const Case& c : cases) {
        AgentRun run;
        // The blanks around this prompt show that both sides are trimmed before they are compared,
        // as the turns hold "task" or "  task\n".
        run.prompt = QStringLiteral(" task ");
        run.turns = c.turns;
        EXPECT_EQ(_has_run_progress(run), c.expected) << c.name;
    }
}
