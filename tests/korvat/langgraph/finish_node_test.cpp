// The finishing node: settling the outcome, closing the to-dos and announcing a Plan-mode plan.
#include "node_fixture.h"

#include <korvat/agents/plan_store.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace korvat::test;

namespace {

// Checks how the finishing node turns the end state of a run into a result. It settles success and
// the final text first, since that decides what happens to the to-dos and whether a plan is
// announced. Cancellation comes before an error, and both come before any look at the reply or the
// plan. The phase event goes out last, after any to-do or plan event. The tests share one fixture
// per test, so loops must reset the state, the context and the recorded events themselves.
const QString LOOP_LIMIT = QString::fromUtf8(
    "\n\n[LangGraph] Loop limit reached — the task may not be complete. The agent was asked to continue but "
    "exhausted its budget.");

// Summary and final text are equal in these outcomes. Fields that are not set here take part in
// the comparison too, so a case also fails if the node reports something extra, such as a plan.
StateUpdate outcome(bool ok, const QString& text)
{
    StateUpdate update;
    update.ok = ok;
    update.summary = text;
    update.final_text = text;
    return update;
}

// Starts a run before each test, so the node has a context and an event recorder to work with.
struct FinishNodeTest : NodeFixture {
    void SetUp() override { fx.start(QStringLiteral("task")); }
};

} // namespace

// Each case shapes a blank state and gives the complete update expected from it.
TEST_F(FinishNodeTest, SettlesTheOutcome)
{
    using Shape = std::function<void(AgentState&, korvat::harness::RunContext&)>;
    struct Case {
        const char* name;
        Shape shape;
        StateUpdate expected;
    };
    // Puts the text in the message history and leaves final_text empty, so cases using it show
    // that the node falls back to the last assistant message. Other cases set final_text directly.
    const auto reply = [](AgentState& s, const QString& text) { s.messages.push_back(ChatMessage::assistant(text)); };
    const Case cases[] = {
        {"cancelled without reply or summary",
         [](AgentState& s, auto&) {
             s.cancelled = true;
             // An earlier acceptance does not survive cancellation: the expected outcome is still
             // not ok.
             s.ok = true;
         },
         outcome(false, "Cancelled")},
        {"cancelled keeps the partial reply",
         [&](AgentState& s, auto&) {
             s.cancelled = true;
             // The spaces around the text are there to show that the kept reply is trimmed.
             reply(s, " partial ");
         },
         outcome(false, "partial")},
        {"cancelled falls back to the summary",
         [](AgentState& s, auto&) {
             s.cancelled = true;
             // With no reply to keep, the summary is next in line, and the word "Cancelled" is
             // used when that is missing as well.
             s.summary = " Stopped ";
         },
         outcome(false, "Stopped")},
        {"only the run context was stopped",
         [&](AgentState& s, auto& ctx) {
             // The state's own flag stays false here; a stop recorded on the run context alone has
             // the same effect.
             ctx.cancelled = true;
             s.final_text = "so far";
         },
         outcome(false, "so far")},
        {"a failed stream after a partial reply",
         [](AgentState& s, auto&) {
             s.error = "boom";
             s.summary = "LLM stream failed: boom";
             // The partial reply is kept and the failure summary is added after a blank line, so
             // the user sees both what arrived and why it ended.
             s.final_text = "partial";
         },
         outcome(false, "partial\n\nLLM stream failed: boom")},
        {"a failed stream after an earlier reply",
         [&](AgentState& s, auto&) {
             s.error = "boom";
             s.summary = "LLM stream failed: boom";
             reply(s, "earlier");
         },
         outcome(false, "earlier\n\nLLM stream failed: boom")},
        {"a failed stream with no reply",
         [](AgentState& s, auto&) {
             s.error = "boom";
             s.summary = "LLM stream failed: boom";
         },
         outcome(false, "LLM stream failed: boom")},
        {"an error without a summary",
         [](AgentState& s, auto&) {
             s.error = " boom ";
             // An error overrides an earlier acceptance, and its trimmed text stands in for the
             // missing summary.
             s.ok = true;
         },
         outcome(false, "boom")},
        {"cancellation wins over an error",
         [](AgentState& s, auto&) {
             s.cancelled = true;
             s.error = "boom";
         },
         outcome(false, "Cancelled")},
        {"a fenced reply succeeds",
         [&](AgentState& s, auto&) {
             reply(s, "```py\nprint(1)\n```");
             // Nothing marked this run as ok; the closed code fence together with a normal stop is
             // what makes it a success.
             s.last_finish_reason = "stop";
         },
         outcome(true, "```py\nprint(1)\n```")},
        {"a cut-off fenced reply hits the loop limit",
         [&](AgentState& s, auto&) {
             reply(s, "```py\nprint(");
             // A finish reason of "length" means the model ran out of output tokens, so the open
             // fence does not count as a result and the loop-limit text is appended.
             s.last_finish_reason = "length";
         },
         outcome(false, "```py\nprint(" + LOOP_LIMIT)},
        {"ask mode succeeds with a reply",
         [&](AgentState& s, auto&) {
             // In Ask mode a non-empty reply is enough, without a fence. An empty one fails, but
             // gets no loop-limit text.
             s.mode = Mode::Ask;
             reply(s, "42");
         },
         outcome(true, "42")},
        {"ask mode with an empty reply",
         [&](AgentState& s, auto&) {
             s.mode = Mode::Ask;
             reply(s, "");
         },
         outcome(false, "")},
        {"an accepted reply stays accepted",
         [&](AgentState& s, auto&) {
             s.ok = true;
             s.final_text = "Done.";
         },
         outcome(true, "Done.")},
        {"a spent budget", [&](AgentState& s, auto&) { s.final_text = "Still working"; },
         outcome(false, "Still working" + LOOP_LIMIT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = {};
        // A case above stops the context itself; without this reset each case after it would be
        // settled as cancelled.
        fx.ctx.cancelled = false;
        fx.events.clear();
        c.shape(state, fx.ctx);
        EXPECT_EQ(run(finish_node), c.expected);
        // The shaped states have no to-dos and no plan, so the phase change must be the sole
        // event.
        EXPECT_EQ(fx.events.lines(), QStringList{"phase.changed: done"});
    }
}

TEST_F(FinishNodeTest, ClosesOrReopensTheToDos)
{
    set_todos({{"a", "completed"}, {"b", "in_progress"}, {"c", "pending"}});
    // A fenced reply counts as success, which closes open to-dos whether they were in progress or
    // pending.
    state.final_text = QStringLiteral("```done```");
    run(finish_node);
    EXPECT_EQ(todo_statuses(), QStringList({"completed", "completed", "completed"}));
    EXPECT_EQ(fx.events.lines(), QStringList({"todos.updated: 3 of 3 To-dos Completed", "phase.changed: done"}));

    fx.events.clear();
    // The state and the to-dos are left as they were, so this run finds all three completed
    // already.
    run(finish_node);
    EXPECT_EQ(fx.events.lines(), QStringList{"phase.changed: done"}) << "nothing changed, nothing sent";

    set_todos({{"a", "completed"}, {"b", "in_progress"}, {"c", "pending"}});
    fx.events.clear();
    // Without success, finished work stays finished but the item in progress goes back to pending,
    // giving 1 of 3.
    state.final_text = QStringLiteral("not yet");
    EXPECT_EQ(run(finish_node).ok, false);
    EXPECT_EQ(todo_statuses(), QStringList({"completed", "pending", "pending"}));
    EXPECT_EQ(fx.events.lines(), QStringList({"todos.updated: 1 of 3 To-dos Completed", "phase.changed: done"}));
}

TEST_F(FinishNodeTest, ACancelledOrFailedRunLeavesTheToDosAlone)
{
    for (const bool cancelled : {true, false}) {
        set_todos({{"b", "in_progress"}});
        fx.events.clear();
        state = {};
        state.cancelled = cancelled;
        state.error = cancelled ? QString() : QStringLiteral("boom");
        // Plan mode with a proper plan in the reply is the tempting case: without the cancellation
        // or error it would be announced.
        state.mode = Mode::Plan;
        state.final_text = QStringLiteral("# Plan\n1. a");
        const StateUpdate update = run(finish_node);
        // The item is not even reopened to pending, unlike after a run that merely spent its
        // budget.
        EXPECT_EQ(todo_statuses(), QStringList{"in_progress"});
        EXPECT_FALSE(update.plan_ready) << "a cancelled or failed run stores no plan";
        EXPECT_EQ(fx.events.lines(), QStringList{"phase.changed: done"});
    }
}

TEST_F(FinishNodeTest, PlanModeAnnouncesThePlan)
{
    state.mode = Mode::Plan;
    state.ok = false;
    // The heading adds 8 characters, so the plan has 40008, well beyond the 32000 allowed in the
    // event.
    const QString plan = QStringLiteral("# Plan\n\n") + QString(40000, u'x');
    state.final_text = plan;

    const StateUpdate update = run(finish_node);

    StateUpdate expected;
    // A plan turns the run into a success although the state came in as not ok.
    expected.ok = true;
    expected.summary = plan;
    expected.final_text = plan;
    expected.plan = plan;
    expected.plan_ready = true;
    EXPECT_EQ(update, expected) << "no loop-limit text in Plan mode";
    ASSERT_EQ(fx.events.types(), std::vector<EventType>({EventType::PLAN_READY, EventType::PHASE_CHANGED}));
    const QJsonObject ready = fx.events.events()[0].fields;
    EXPECT_EQ(ready["message"], QString::fromUtf8("Plan ready — review and execute when ready"));
    // The cut applies to the event alone; the update above carries the whole plan.
    EXPECT_EQ(ready["summary"].toString(), plan.left(32000));
}

TEST_F(FinishNodeTest, ThePlanReadySummaryIsCutByCodePoints)
{
    state.mode = Mode::Plan;
    QString plan;
    // Each emoji is a surrogate pair, so the plan has 80000 UTF-16 units. Cutting at 32000 units
    // would keep just 16000 emoji and could split a pair in other texts.
    for (int i = 0; i < 40000; ++i)
        plan += QString::fromUtf8("😀");
    state.final_text = plan;
    EXPECT_EQ(run(finish_node).plan, plan);
    const QString summary = fx.events.events()[0].fields["summary"].toString();
    EXPECT_EQ(summary.size(), 64000) << "32000 emoji, two UTF-16 units each";
    EXPECT_EQ(summary, plan.left(64000));
}

TEST_F(FinishNodeTest, PlanModeStoresTheExtractedPlanUnderTheSession)
{
    QTemporaryDir plans;
    korvat::agents::plan_store::set_plans_dir(plans.path());
    // Puts the plans directory setting back even when an ASSERT leaves the test early. It is
    // declared after the temporary directory and so destroyed first, which means the setting no
    // longer points there when the directory is removed.
    struct RestorePlansDir {
        ~RestorePlansDir() { korvat::agents::plan_store::set_plans_dir({}); }
    } restore;
    struct Case {
        const char* name;
        std::optional<QString> session_id;
        QString file;
    };
    // The project names the folder and the session the file, with "unknown" standing in for a
    // missing session.
    const Case cases[] = {{"a named session", QStringLiteral("s7"), "viewer/s7.md"},
                          {"no session counts as unknown", std::nullopt, "viewer/unknown.md"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = {};
        state.mode = Mode::Plan;
        state.project = QStringLiteral("viewer");
        state.session_id = c.session_id;
        state.final_text = QStringLiteral("Here it is.\n\n```markdown\n1. Split\n2. Test\n```");
        const StateUpdate update = run(finish_node);
        // The sentence before the fence and the fence lines themselves are not part of the plan.
        EXPECT_EQ(update.plan, QStringLiteral("1. Split\n2. Test"));
        EXPECT_EQ(update.summary, update.plan);
        EXPECT_EQ(update.final_text, state.final_text) << "the final text stays the whole reply";
        QFile stored(plans.filePath(c.file));
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(stored.readAll()), *update.plan);
    }
}

TEST_F(FinishNodeTest, AFailingPlanStoreIsOnlyADebugLine)
{
    state.mode = Mode::Plan;
    // A project name that climbs out of the plans directory makes the store fail.
    state.project = QStringLiteral("../outside");
    state.final_text = QStringLiteral("1. a\n2. b");
    korvat::test::LogCapture logs;
    const StateUpdate update = run(finish_node);
    // Storing the plan is a side effect: its failure changes neither the update nor the events.
    EXPECT_EQ(update.plan_ready, true);
    const QStringList debug = logs.messages(QtDebugMsg, "korvat.langgraph.nodes");
    ASSERT_EQ(debug.size(), 1);
    // Just the first line is compared, as the rest describes the failure itself.
    EXPECT_TRUE(debug[0].startsWith("write_plan failed\n")) << debug[0].toStdString();
    EXPECT_EQ(fx.events.types(), std::vector<EventType>({EventType::PLAN_READY, EventType::PHASE_CHANGED}));
}

TEST_F(FinishNodeTest, AFailingEventPropagates)
{
    fx.events.fail_on(EventType::PHASE_CHANGED);
    EXPECT_THROW(run(finish_node), std::runtime_error);
    fx.events.cancel_on(EventType::TODOS_UPDATED);
    // An open item and a successful reply are both needed, or no to-do event would be sent and
    // nothing would cancel. That event precedes the phase change, so the cancellation is reached
    // first.
    set_todos({{"a", "pending"}});
    state.final_text = QStringLiteral("```x```");
    EXPECT_THROW(run(finish_node), OperationCancelled);
}
