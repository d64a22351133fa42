// Whole agent runs through the graph with the scripted model, the scripted tools and a scripted judge.
#include "node_fixture.h"

#include <korvat/agents/plan_store.h>

#include <QFile>
#include <QTemporaryDir>

using namespace korvat::test;
using korvat::harness::Phase;
using korvat::harness::TodoItem;
using korvat::llm::StreamChunk;
using korvat::test::ModelCall;
using korvat::test::text_chunk;

namespace {

// Begins with a blank line because it is appended to the last reply. It goes through fromUtf8
// because of the dash, which is not ASCII.
const QString LOOP_LIMIT = QString::fromUtf8(
    "\n\n[LangGraph] Loop limit reached — the task may not be complete. The agent was asked to continue but "
    "exhausted its budget.");

// A test calls `begin`, scripts the tools, the model replies and the verdicts, and then calls
// `run_graph`. Replies and verdicts are used up in the order they were pushed, so the script has
// to follow the path the graph will take.
struct RunTest : NodeFixture {
    /// Sets up the first state and the run context the way the host does.
    void begin(const QString& prompt, const QString& mode, QStringList allowed, int max_turns = 24)
    {
        fx.start(prompt, mode);
        // The budget goes into both the run context and the state. The routers compare `turns`
        // with the copy in the state, so the two must start out equal.
        fx.ctx.max_turns = max_turns;
        state.prompt = prompt;
        state.mode = korvat::harness::mode_from_value(mode);
        state.allowed_tools = std::move(allowed);
        state.max_turns = max_turns;
    }

    // Returns the final state as a separate value; the fixture's `state` is only the starting
    // point. The graph is a local that stays alive until run_task has driven the run to its end.
    AgentState run_graph()
    {
        AgentGraph graph = build_agent_graph();
        return run_task(graph.run(state, fx.config()));
    }

    // Gives one line per recorded turn as index, role and phase, such as "3 tool observe". A turn
    // without a phase ends after the role, such as "0 user".
    QStringList turn_lines() const
    {
        QStringList out;
        for (const auto& turn : fx.ctx.run.turns)
            // Nudges from verification are user turns without a phase of their own.
            out << QStringLiteral("%1 %2").arg(turn.index).arg(korvat::harness::role_value(turn.role)) +
                    (turn.phase ? u' ' + korvat::harness::phase_value(*turn.phase) : QString());
        return out;
    }
};

// Arguments for `update_todos` with a single action. Steps count from 1, so ("start", 1) starts
// "Inspect files", the first line of the plan.
QJsonObject actions(const QString& action, int step)
{
    return {{"actions", QJsonArray{QJsonObject{{"action", action}, {"step", step}}}}};
}

} // namespace

// The prompt has enough hints to enter at Plan. The path is then Plan, Agent, Tools, Agent,
// Verify, Agent, Verify and Finish, which takes four model replies and two verdicts.
TEST_F(RunTest, AComplexTaskIsPlannedWorkedAndVerified)
{
    begin("Write a script that converts each CSV to PNG", "agent", {"read_file", "sandbox_run"});
    fx.hub.add_read_only("read_file", "a.csv b.csv c.csv").add_tool("sandbox_run", "converted 3 files");
    // Taken by the planner, which is why the first model call is later expected to offer no tools.
    fx.model->push_text("1. Inspect files\n2. Write script\n3. Run it");
    fx.model->push(Reply::calls("Looking.", {{"update_todos", actions("start", 1)}, {"read_file", {{"path", "."}}}}));
    // Has neither a tool call nor a code fence, so it goes to the judge. The first verdict sends
    // the agent back to work, and the second accepts the next reply.
    fx.model->push_text("I will write the script next.");
    fx.model->push_text("Done: converted 3 files.");
    judges.keep_working().complete();
    // Every event really suspends the node on the event loop, as with a host that renders it.
    fx.events.yield_to_loop = true;

    const AgentState last = run_graph();

    // Starting a step does not complete it, so the count stays at 0 of 3 through the tool round.
    // It jumps to 3 of 3 only after the judge accepts the last reply.
    EXPECT_EQ(
        fx.events.lines(),
        QStringList({"phase.changed: think", "todos.updated: 0 of 3 To-dos Completed", "phase.changed: done",
                     "phase.changed: think", "text.delta: Looking.", "todos.updated: 0 of 3 To-dos Completed",
                     "phase.changed: act", "phase.changed: observe", "todos.updated: 0 of 3 To-dos Completed",
                     "phase.changed: observe", "phase.changed: think", "text.delta: I will write the script next.",
                     "phase.changed: verify", "notice: Task not complete — agent must keep working",
                     "phase.changed: think", "text.delta: Done: converted 3 files.", "phase.changed: verify",
                     "todos.updated: 3 of 3 To-dos Completed", "phase.changed: done"}));
    // Turn 1 is the plan, turn 2 the reply with both calls, turns 3 and 4 their results in call
    // order. Turn 6 is the nudge after the rejected reply, which is stored as a user turn.
    EXPECT_EQ(turn_lines(),
              QStringList({"0 user", "1 assistant think", "2 assistant think", "3 tool observe", "4 tool observe",
                           "5 assistant think", "6 user", "7 assistant think"}));
    EXPECT_EQ(fx.ctx.run.turns[1].content, "1. Inspect files\n2. Write script\n3. Run it");
    EXPECT_EQ(fx.ctx.run.turns[3].content, "[tool:update_todos]\nUpdated to-dos: started: Inspect files");
    EXPECT_EQ(fx.ctx.run.turns[4].content, "[tool:read_file]\na.csv b.csv c.csv");
    EXPECT_EQ(fx.ctx.run.turns[6].content, CONTINUE_NUDGE);
    EXPECT_TRUE(last.ok);
    EXPECT_EQ(last.final_text, "Done: converted 3 files.");
    EXPECT_EQ(last.summary, "Done: converted 3 files.");
    // Counts agent replies only: four model calls were made, but the planner's is not a turn.
    EXPECT_EQ(last.turns, 3);
    EXPECT_EQ(last.plan_version, 1);
    // Two idle passes would normally revise the plan. The version is still 1 because the second
    // pass accepted the work, and a complete run finishes.
    EXPECT_EQ(last.no_progress, 2);

    const auto& calls = fx.model->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].types(), QStringList({"system", "human"}));
    EXPECT_TRUE(calls[0].tools.isEmpty());
    // `update_todos` is offered although the test neither allowed it nor added it to the hub.
    EXPECT_EQ(calls[1].tools, QStringList({"read_file", "sandbox_run", "update_todos"}));
    EXPECT_TRUE(calls[1].messages.at(0).content.startsWith("[ACTIVE PLAN v1]\n1. Inspect files"));
    EXPECT_TRUE(calls[3].contents().join('\n').contains(CONTINUE_NUDGE)) << "the nudge reaches the model";
    // The reply "Looking." is absent because it carried tool calls and went to Tools, not to the
    // judge.
    EXPECT_EQ(judges.judged(), QStringList({"I will write the script next.", "Done: converted 3 files."}));
}

// No verdict is scripted because Ask mode goes from the reply straight to Finish. The allowed and
// registered `read_file` is still not offered to the model.
TEST_F(RunTest, AskModeAnswersOnce)
{
    begin("What is a voxel?", "ask", {"read_file"});
    fx.hub.add_read_only("read_file");
    fx.model->push_text("A voxel is a volume element.");
    const AgentState last = run_graph();
    EXPECT_TRUE(last.ok);
    EXPECT_EQ(last.final_text, "A voxel is a volume element.");
    ASSERT_EQ(fx.model->calls().size(), 1u);
    EXPECT_TRUE(fx.model->last_call().tools.isEmpty());
    EXPECT_EQ(fx.events.phases(), QStringList({"think", "done"}));
}

TEST_F(RunTest, PlanModeBlocksWritesStoresAndAnnouncesThePlan)
{
    QTemporaryDir plans;
    // The plans directory is a setting shared by the whole process. It is put back right after the
    // run, before the first ASSERT that could leave the test early and pass a deleted directory on
    // to later tests.
    korvat::agents::plan_store::set_plans_dir(plans.path());
    begin("Plan the refactor", "plan", {"read_file"});
    // Project and session id make up the path of the stored plan, here viewer/s1.md.
    state.project = QStringLiteral("viewer");
    state.session_id = QStringLiteral("s1");
    fx.hub.add_read_only("read_file", "source").add_tool("write_file");
    // One reply asks for a write and a read, which shows that blocking the first call does not
    // stop the second.
    fx.model->push(Reply::calls("", {{"write_file", {{"path", "x"}}}, {"read_file", {{"path", "y"}}}}));
    // Only the text inside the fence becomes the plan; the sentence before it and the fence marks
    // are dropped.
    fx.model->push_text("Here it is.\n\n```markdown\n1. Split the module\n2. Add tests\n```");

    const AgentState last = run_graph();
    korvat::agents::plan_store::set_plans_dir({});

    EXPECT_EQ(fx.hub.called_names(), QStringList{"read_file"});
    // The refused call still gets a tool turn with the reason, though it never reaches the hub.
    // Turn 0 is the prompt and turn 1 the reply with the calls.
    EXPECT_TRUE(fx.ctx.run.turns[2].content.startsWith("[tool:write_file]\nBlocked in Plan mode."));
    EXPECT_TRUE(last.ok);
    EXPECT_TRUE(last.plan_ready);
    EXPECT_EQ(last.plan, "1. Split the module\n2. Add tests");
    EXPECT_EQ(last.summary, last.plan);
    QFile stored(plans.filePath("viewer/s1.md"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(stored.readAll()).trimmed(), last.plan);
    EXPECT_EQ(fx.events.lines().mid(fx.events.lines().size() - 2),
              QStringList({"plan.ready: Plan ready — review and execute when ready", "phase.changed: done"}));
    EXPECT_EQ(fx.events.of(EventType::PLAN_READY).at(0).fields["summary"], last.plan);
}

// The mode changes in the middle of a run, and the new tool list has to apply from the very next
// model call.
TEST_F(RunTest, AToolThatSwitchesToPlanModeNarrowsTheTools)
{
    begin("Look around first", "agent", {"enter_plan_mode", "read_file", "write_file"});
    state.mode_change_reason = QStringLiteral("asked to plan");
    fx.hub.add_plan_switch("enter_plan_mode")
        .add_read_only("read_file")
        .add_read_only("list_dir")
        .add_tool("write_file");
    fx.model->push(Reply::calls("", {{"enter_plan_mode", {}}}));
    fx.model->push_text("```\n1. Read\n2. Decide\n```");

    const AgentState last = run_graph();

    EXPECT_EQ(last.mode, korvat::harness::Mode::Plan);
    // `list_dir` was not allowed at the start but is now, so the list is drawn from the read-only
    // tools of the hub and is not a filtered copy of the old one. `write_file` and the switch
    // itself are gone.
    EXPECT_EQ(last.allowed_tools, QStringList({"list_dir", "read_file"}));
    EXPECT_EQ(last.mode_change, korvat::harness::Mode::Plan);
    EXPECT_EQ(last.mode_change_reason, "asked to plan");
    EXPECT_EQ(fx.model->calls().at(1).tools, QStringList({"list_dir", "read_file"}));
    EXPECT_TRUE(last.plan_ready);
}

TEST_F(RunTest, AStopMidReplyEndsAtTheNextAgentEntry)
{
    begin("Describe the data", "agent", {});
    // The stop is raised before chunk 1, counting from 0, so only "Part one. " is kept, and its
    // trailing space is trimmed from the final text. One verdict is needed because the run still
    // passes through Verify.
    fx.model->push(Reply({text_chunk("Part one. "), text_chunk("part two")}).cancelling_before(1, fx.ctx));
    // Verification does not look at the stop flag; the next agent entry does.
    judges.keep_working();

    const AgentState last = run_graph();

    EXPECT_FALSE(last.ok);
    EXPECT_TRUE(last.cancelled);
    EXPECT_EQ(last.final_text, "Part one.");
    EXPECT_EQ(fx.model->calls().size(), 1u) << "the next agent entry makes no model call";
    EXPECT_EQ(fx.events.phases().back(), "done");
}

TEST_F(RunTest, AStopBetweenToolCallsEndsTheRunNotOk)
{
    begin("Inspect the files", "agent", {"stop_here", "read_file"});
    fx.hub.add_read_only("read_file", "text");
    // The host's stop arrives while the first tool runs.
    fx.hub.add(korvat::langgraph::ToolSpec{
        "stop_here", {}, {}, true, [](QJsonObject, korvat::harness::RunContext& ctx) -> QCoro::Task<QString> {
            // Sets the flag on the run context while the tools node is between the two calls of
            // one reply. The tool itself ends normally, so the run is stopped by the flag and not
            // by a tool failure.
            ctx.cancelled = true;
            co_return QStringLiteral("stopped");
        }});
    fx.model->push(Reply::calls("Reading.", {{"stop_here", {}}, {"read_file", {{"path", "a"}}}}));

    const AgentState last = run_graph();

    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.final_text, "Reading.");
    // `stop_here` has its own handler and does not show up in this record, so an empty list means
    // that `read_file` did not run.
    EXPECT_TRUE(fx.hub.calls().empty()) << "the call after the stop is skipped";
    EXPECT_EQ(fx.model->calls().size(), 1u);
    EXPECT_EQ(fx.events.phases().back(), "done");
}

TEST_F(RunTest, AFailingStreamEndsTheRunWithTheFailure)
{
    begin("Describe the data", "agent", {});
    // The stream breaks after its only chunk. The partial text is kept, and the failure follows it
    // after a blank line. The error leads straight to Finish, so no verdict is scripted and no
    // verify phase appears.
    fx.model->push(Reply({text_chunk("partial")}).failing_before(1, "boom"));
    const AgentState last = run_graph();
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.final_text, "partial\n\nLLM stream failed: boom");
    EXPECT_EQ(fx.events.lines(),
              QStringList({"phase.changed: think", "text.delta: partial", "notice: LLM stream failed: boom",
                           "phase.changed: done"}));
}

TEST_F(RunTest, AFailureWithoutAMessageIsNoSuccessInAskMode)
{
    begin("What is a voxel?", "ask", {});
    // An empty message must not be mistaken for "no error": Ask mode finishes on any reply and
    // would then report the half sentence as a success. The final text ends in "failed:" because
    // the space after the colon is trimmed.
    fx.model->push(Reply({text_chunk("A voxel is")}).failing_before(1, ""));
    const AgentState last = run_graph();
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.final_text, "A voxel is\n\nLLM stream failed:");
    EXPECT_FALSE(last.final_text.contains("Loop limit"));
}

// The path is Plan, Agent, Tools, Agent, Plan, Agent and Finish, with five model calls and no
// verdict.
TEST_F(RunTest, RepeatedToolFailuresReplanAndMergeTheToDos)
{
    begin("Write a script for each CSV", "agent", {"sandbox_run"});
    fx.hub.add_failing("sandbox_run", "Traceback: boom");
    fx.model->push_text("1. Load the CSVs\n2. Plot them");
    // Both failures come from one reply, which already makes two in a row. The prose reply that
    // follows is where the router sees the stall and turns to Plan.
    fx.model->push(Reply::calls("", {{"sandbox_run", {{"code", "a"}}}, {"sandbox_run", {{"code", "b"}}}}));
    fx.model->push_text("That did not work.");
    fx.model->push_text("1. Fix the loader\n2. Plot again");
    // A closed fence finishes without the judge, which is why no verdict is pushed.
    fx.model->push_text("```python\nprint('done')\n```");

    const AgentState last = run_graph();

    const auto& calls = fx.model->calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3].contents().at(0), REPLANNER_SYSTEM);
    // Failures of the same tool are gathered into one entry with a count.
    EXPECT_TRUE(calls[3].contents().at(1).contains(QString::fromUtf8("WHAT HAS FAILED:\nsandbox_run (2×)")));
    EXPECT_TRUE(fx.events.notices().contains(
        "Step stalled — plan revised to v2 (2 remaining step(s)). Continuing automatically."));
    EXPECT_EQ(last.plan_version, 2);
    // No tool ran after the second plan, yet the counter is back at zero. Left at 2, it would mark
    // the new plan as stalled from the start.
    EXPECT_EQ(last.consecutive_tool_failures, 0);
    EXPECT_TRUE(last.ok);
    // The first step of the old plan is kept ahead of the two new ones, while "Plot them" has
    // given way to "Plot again".
    EXPECT_EQ(fx.ctx.todos,
              (std::vector<TodoItem>{{"todo-1", "Load the CSVs", TodoStatus::Completed},
                                     {"todo-1", "Fix the loader", TodoStatus::Completed},
                                     {"todo-2", "Plot again", TodoStatus::Completed}}));
}

TEST_F(RunTest, TheTurnBudgetIsExtendedOnceThenTheRunEnds)
{
    begin("Tell me about the data", "agent", {}, 2);
    // Answers each model call alike, since a fixed script would need 18 equal replies. No plan
    // exists, so the idle passes cannot lead to a replan and only the budget ends the run.
    fx.model->set_responder([](const ModelCall&) { return Reply::text("Still working on it."); });
    // One verdict per turn: the budget of 2 is raised once by 16 to 18, and turn 18 gets no second
    // extension. The check for no pending verdicts confirms the count.
    for (int verdict = 0; verdict < 18; ++verdict)
        judges.keep_working();

    const AgentState last = run_graph();

    EXPECT_EQ(judges.pending(), 0u);
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.final_text, "Still working on it." + LOOP_LIMIT);
    EXPECT_EQ(last.max_turns, 18);
    EXPECT_TRUE(last.budget_extended);
    EXPECT_EQ(last.turns, 18);
    EXPECT_EQ(fx.events.notices().filter("one extension granted"),
              QStringList{"Task not finished at the turn budget — one extension granted (now 18 turns)."});
}

// Unlike the stop flag, which yields a final state that is not ok, a hard cancellation leaves the
// graph as an exception and returns no state.
TEST_F(RunTest, HardCancellationLeavesTheRun)
{
    begin("Describe the data", "agent", {});
    fx.model->push(Reply({text_chunk("a"), text_chunk("b")}).hard_cancelling_before(1));
    AgentGraph graph = build_agent_graph();
    EXPECT_THROW(run_task(graph.run(state, fx.config())), OperationCancelled);
}

TEST_F(RunTest, HardCancellationLeavesEveryNode)
{
    using Node = QCoro::Task<StateUpdate> (*)(const AgentState&, const RunConfig&);
    const std::pair<const char*, Node> nodes[] = {{"agent", agent_node},   {"tools", tools_node},
                                                  {"verify", verify_node}, {"nudge", nudge_node},
                                                  {"finish", finish_node}, {"plan", plan_node}};
    // Carries a tool call so that the tools node has work to do. The nodes take the state by const
    // reference, so all six can share it.
    state.messages.push_back(ChatMessage::assistant("x", {{"read_file", {}, "c1"}}));
    for (const auto& [name, node] : nodes) {
        SCOPED_TRACE(name);
        // A fresh fixture for each node makes event 0 the first event of that node and keeps a
        // reply left unused by one node from reaching the next.
        korvat::test::RunFixture local;
        local.events.cancel_at(0); // every node publishes before it can finish
        local.model->push_text("1. a");
        EXPECT_THROW(run_task(node(state, local.config())), OperationCancelled);
    }
}
