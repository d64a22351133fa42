// The planning node: first plans, replans, no plan, failures and the turn budget.
#include "node_fixture.h"

using namespace korvat::test;
using korvat::harness::Phase;
using korvat::harness::TodoItem;
using korvat::harness::Turn;
using korvat::test::text_chunk;

namespace {

// Checks how the planning node asks the model for a plan and what it leaves behind in the update,
// the run context and the events. A scripted model reply is pushed first, then the node runs and
// reads the state set up here. A usable plan gives steps, to-dos and perhaps a larger turn budget;
// a reply without list lines still counts as planning done, and a failed call changes as little as
// possible. The fixture's run() does not merge the update into the state, so repeated runs within
// a test start from the same plan version.
struct PlanNodeTest : NodeFixture {
    void SetUp() override
    {
        fx.start(QStringLiteral("Convert each CSV"));
        state.prompt = QStringLiteral("Convert each CSV");
        state.mode = Mode::Agent;
        state.allowed_tools = {"read_file"};
        fx.ctx.max_turns = 24;
    }

    // Both markers in the pattern are filled by the one argument, so numbered(2) gives "1. step 1"
    // and "2. step 2" on separate lines.
    static QString numbered(int steps)
    {
        QString text;
        for (int i = 1; i <= steps; ++i)
            text += QStringLiteral("%1. step %1\n").arg(i);
        return text;
    }

    /// A state that already follows a plan of two steps.
    void planned()
    {
        state.plan = QStringLiteral("1. old a\n2. old b");
        state.plan_steps = {"old a", "old b"};
        // A version of 1 with a plan present makes the next call a replan, which uses another
        // system prompt and moves to version 2.
        state.plan_version = 1;
        state.plan_done = true;
        state.no_progress = 3;
        state.consecutive_tool_failures = 2;
        // One item of each status, so that a merge shows which ones are kept.
        set_todos({{"old a", "completed"}, {"old b", "in_progress"}, {"old c", "pending"}});
        // The failure count lives both in the state and in the run context, and a successful
        // replan must clear both.
        fx.ctx.consecutive_tool_failures = 2;
        fx.ctx.tool_failure_tools = {"sandbox_run", "sandbox_run"};
    }
};

} // namespace

TEST_F(PlanNodeTest, CancelledOnEntryDoesNothing)
{
    fx.ctx.cancelled = true;
    EXPECT_EQ(run(plan_node), cancelled_at_entry());
    EXPECT_TRUE(fx.events.events().empty());
    // The stop is noticed before the model is called, so no tokens are spent.
    EXPECT_TRUE(fx.model->calls().empty());
}

TEST_F(PlanNodeTest, AFirstPlanBecomesToDos)
{
    // The list is split across two chunks, so the steps can only be right if the chunks are joined
    // before parsing.
    fx.model->push(
        Reply({text_chunk("Here is the plan:\n1. Inspect files\n"), text_chunk("2. Write script\n3. Run it\n")}));

    const StateUpdate update = run(plan_node);

    const auto& call = fx.model->last_call();
    EXPECT_EQ(call.types(), QStringList({"system", "human"}));
    EXPECT_EQ(call.contents()[0], PLANNER_SYSTEM);
    // The state allows read_file, yet the planner is offered no tools: it must answer in text.
    EXPECT_TRUE(call.tools.isEmpty());
    EXPECT_EQ(fx.events.lines(),
              QStringList({"phase.changed: think", "todos.updated: 0 of 3 To-dos Completed", "phase.changed: done"}));
    StateUpdate expected;
    // The introduction stays in the plan text, and the trailing line break is trimmed; the steps
    // below hold neither the introduction nor the numbers.
    expected.plan = QStringLiteral("Here is the plan:\n1. Inspect files\n2. Write script\n3. Run it");
    expected.plan_steps = QStringList({"Inspect files", "Write script", "Run it"});
    expected.plan_version = 1;
    expected.plan_done = true;
    expected.no_progress = 0;
    expected.consecutive_tool_failures = 0;
    expected.max_turns = 24;
    EXPECT_EQ(update, expected);
    EXPECT_EQ(fx.ctx.todos,
              (std::vector<TodoItem>{{"todo-1", "Inspect files", TodoStatus::Pending},
                                     {"todo-2", "Write script", TodoStatus::Pending},
                                     {"todo-3", "Run it", TodoStatus::Pending}}));
    // The plan is also recorded as an assistant turn, numbered 1 because starting the run has
    // already recorded one.
    EXPECT_EQ(fx.ctx.run.turns.back(), (Turn{1, Role::Assistant, *expected.plan, Phase::THINK}));
}

TEST_F(PlanNodeTest, AFirstPlanOnlyRaisesTheBudget)
{
    struct Case {
        int steps;
        int ctx_max_turns;
        int expected;
        bool notice;
    };
    // Three steps fit within 24 turns, five raise the budget to 32 and twenty to 72. With 100
    // turns already granted, five steps change nothing, so a plan cannot shrink the budget.
    const Case cases[] = {{3, 24, 24, false}, {5, 24, 32, true}, {20, 24, 72, true}, {5, 100, 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        fx.events.clear();
        fx.ctx.max_turns = c.ctx_max_turns;
        fx.model->push(Reply::text(numbered(c.steps)));
        EXPECT_EQ(run(plan_node).max_turns, c.expected);
        // The new budget must reach the run context as well as the update.
        EXPECT_EQ(fx.ctx.max_turns, c.expected);
        const QStringList expected_notices = c.notice
            ? QStringList{QStringLiteral("%1-step plan — turn budget raised to %2 so the task can complete.")
                              .arg(c.steps)
                              .arg(c.expected)}
            : QStringList{};
        EXPECT_EQ(fx.events.notices(), expected_notices);
        if (c.notice) {
            EXPECT_EQ(fx.events.types().back(), EventType::NOTICE) << "the budget notice comes last";
        }
    }
}

TEST_F(PlanNodeTest, NoPlanReplies)
{
    struct Case {
        const char* name;
        Reply reply;
    };
    // A stop after the first chunk belongs here too: what arrived holds no list line, so there is
    // nothing to adopt.
    const Case cases[] = {
        {"no chunk", Reply(std::vector<korvat::llm::StreamChunk>{})},
        {"white space", Reply::text("   \n ")},
        {"prose without list lines", Reply::text("I would just read the file.")},
        {"NO_PLAN in any case", Reply::text("no_PLAN")},
        {"NO_PLAN with a line break", Reply::text("NO_PLAN\n")},
        {"a stop before any list line",
         Reply({text_chunk("Let me think about it.\n"), text_chunk("1. first\n")}).cancelling_before(1, fx.ctx)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.events.clear();
        // A context left stopped would make the node return at entry, so each case starts with the
        // flag cleared.
        fx.ctx.cancelled = false;
        // Starts above zero so that the reset checked below is visible.
        fx.ctx.consecutive_tool_failures = 3;
        fx.model->push(c.reply);
        StateUpdate expected;
        // The version advances and planning is marked done even without a plan, while the plan,
        // its steps and the turn budget stay out of the update.
        expected.plan_version = 1;
        expected.plan_done = true;
        expected.no_progress = 0;
        expected.consecutive_tool_failures = 0;
        EXPECT_EQ(run(plan_node), expected);
        EXPECT_EQ(fx.events.notices(), QStringList{"Task judged trivial — proceeding without a plan"});
        EXPECT_EQ(fx.ctx.consecutive_tool_failures, 0);
        EXPECT_TRUE(fx.ctx.todos.empty());
        // The single turn is the one from starting the run; a rejected reply is not recorded.
        EXPECT_EQ(fx.ctx.run.turns.size(), 1u);
    }
}

TEST_F(PlanNodeTest, AReplanMergesTheToDos)
{
    planned();
    // Differs from the 24 in the run context, so the result shows which of the two is used.
    state.max_turns = 40;
    fx.model->push(Reply::text("1. Fix the script\n2. Rerun it"));

    const StateUpdate update = run(plan_node);

    const auto& call = fx.model->last_call();
    EXPECT_EQ(call.contents()[0], REPLANNER_SYSTEM);
    // The count comes from the two sandbox_run entries recorded as failures in planned().
    EXPECT_TRUE(call.contents()[1].contains(QString::fromUtf8("WHAT HAS FAILED:\nsandbox_run (2×)")));
    EXPECT_EQ(
        fx.events.lines(),
        QStringList({"phase.changed: think", "todos.updated: 1 of 4 To-dos Completed",
                     "notice: Step stalled — plan revised to v2 (2 remaining step(s)). Continuing automatically."}));
    EXPECT_EQ(update.plan_version, 2);
    EXPECT_EQ(update.max_turns, 24) << "a replan falls back to the run context's budget";
    EXPECT_EQ(update.no_progress, 0);
    EXPECT_EQ(fx.ctx.consecutive_tool_failures, 0);
    // Completed and in-progress items survive, the pending "old c" is dropped, and the new steps
    // follow as pending.
    EXPECT_EQ(fx.ctx.todos,
              (std::vector<TodoItem>{{"todo-1", "old a", TodoStatus::Completed},
                                     {"todo-2", "old b", TodoStatus::InProgress},
                                     {"todo-1", "Fix the script", TodoStatus::Pending},
                                     {"todo-2", "Rerun it", TodoStatus::Pending}}));
}

TEST_F(PlanNodeTest, AReplanWithoutAPlanKeepsTheOldOne)
{
    planned();
    const auto todos_before = fx.ctx.todos;
    fx.model->push(Reply::text("NO_PLAN"));
    const StateUpdate update = run(plan_node);
    // The plan and its steps are absent from the update, so merging it leaves the old plan in
    // force; the version still moves on to 2.
    EXPECT_EQ(update.keys(), QStringList({"plan_version", "plan_done", "no_progress", "consecutive_tool_failures"}));
    EXPECT_EQ(update.plan_version, 2);
    EXPECT_EQ(fx.ctx.todos, todos_before);
    EXPECT_TRUE(fx.events.of(EventType::TODOS_UPDATED).empty());
    EXPECT_EQ(fx.ctx.run.turns.size(), 1u);
}

TEST_F(PlanNodeTest, AFailedPlannerLeavesTheRunAsItWas)
{
    planned();
    // The model may fail before the first chunk or after one. In the second case a list line has
    // already arrived, but half a plan from a failed call is thrown away.
    const Reply failures[] = {Reply::text("x").failing_on_open("boom"),
                              Reply({text_chunk("1. half a plan\n")}).failing_before(1, "boom")};
    for (const Reply& failure : failures) {
        fx.events.clear();
        korvat::test::LogCapture logs;
        fx.model->push(failure);
        StateUpdate expected;
        // Unlike after a NO_PLAN reply, the version does not advance and the counters are not
        // reset.
        expected.plan_version = 1;
        expected.plan_done = true;
        EXPECT_EQ(run(plan_node), expected);
        EXPECT_EQ(fx.events.notices(), QStringList{"Planner failed: boom"});
        EXPECT_EQ(logs.messages(QtWarningMsg, "korvat.langgraph.nodes"), QStringList{"planner failed: boom"});
        EXPECT_EQ(fx.ctx.consecutive_tool_failures, 2);
        EXPECT_EQ(fx.ctx.todos.size(), 3u);
    }
}

TEST_F(PlanNodeTest, AFailureWithoutAMessageOrWithoutAModelIsAFailedPlannerCall)
{
    struct Case {
        const char* name;
        bool with_model;
        const char* message;
    };
    // A null message marks the case whose failure text is not fixed; there just the prefix of the
    // notice is checked.
    const Case cases[] = {{"an empty failure text", true, ""}, {"a run without a model", false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.events.clear();
        // Kept so that the model can be put back after the case that removes it.
        std::shared_ptr<korvat::llm::ChatModel> model = fx.ctx.model;
        if (c.with_model)
            fx.model->push(Reply::text("1. a").failing_on_open(c.message));
        else
            fx.ctx.model.reset();
        StateUpdate expected;
        // The first plan was never reached, so the version stays 0, but planning still counts as
        // done.
        expected.plan_version = 0;
        expected.plan_done = true;
        EXPECT_EQ(run(plan_node), expected);
        fx.ctx.model = model;
        const QStringList notices = fx.events.notices();
        ASSERT_EQ(notices.size(), 1);
        if (c.message)
            EXPECT_EQ(notices[0], QStringLiteral("Planner failed: "));
        else
            EXPECT_TRUE(notices[0].startsWith(QStringLiteral("Planner failed: "))) << notices[0].toStdString();
        EXPECT_EQ(fx.ctx.run.turns.size(), 1u);
    }
}

TEST_F(PlanNodeTest, AStopMidReplyAdoptsWhatArrived)
{
    // The stop comes before the chunk with index 2, so two of the three steps have arrived.
    fx.model->push(Reply({text_chunk("1. first\n"), text_chunk("2. second\n"), text_chunk("3. third\n")})
                       .cancelling_before(2, fx.ctx));
    const StateUpdate update = run(plan_node);
    // Stopping mid-reply is not reported as a cancelled update, in contrast to a stop found on
    // entry.
    EXPECT_FALSE(update.cancelled);
    EXPECT_EQ(update.plan_steps, QStringList({"first", "second"}));
    // The rest of the stream is left unread after the stop.
    EXPECT_FALSE(fx.model->last_call().drained);
}

TEST_F(PlanNodeTest, HardCancellationPropagates)
{
    fx.model->push(Reply({text_chunk("1. a\n")}).hard_cancelling_before(0));
    // A hard cancellation is an exception that must pass through the node, not end up as a
    // "Planner failed" notice.
    EXPECT_THROW(run(plan_node), OperationCancelled);
}
