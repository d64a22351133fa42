// The tools node: one tool message per reached call, the to-do tool, refusals, the Plan-mode switch.
#include "node_fixture.h"

using namespace korvat::test;
using korvat::harness::Phase;
using korvat::harness::RunContext;
using korvat::harness::Turn;
using korvat::langgraph::ToolSpec;
using korvat::llm::ToolCall;
using korvat::test::Outcome;

namespace {

// Gives a plain lambda a task to return that yields the text without waiting for anything. The
// text is taken by value so the coroutine keeps its own copy.
QCoro::Task<QString> ready(QString text)
{
    co_return text;
}

// Starts a run and registers two read-only tools and one that is not, which is the difference the
// Plan-mode tests depend on.
struct ToolsNodeTest : NodeFixture {
    void SetUp() override
    {
        fx.start(QStringLiteral("task"));
        fx.hub.add_read_only("read_file", "file text")
            .add_read_only("list_dir", "a b")
            .add_tool("write_file", "written");
    }

    // The node takes its calls from the assistant message, so this puts them there, with empty
    // text beside them.
    void calls(QList<ToolCall> tool_calls)
    {
        state.messages.push_back(ChatMessage::assistant("", std::move(tool_calls)));
    }

    /// A tool that raises the host's stop flag while it runs.
    void add_stopping_tool(const QString& name)
    {
        // The tool sets the flag and still returns normally, so its own result is complete and
        // just the calls after it are affected.
        ToolSpec spec;
        spec.name = name;
        spec.read_only = true;
        spec.run = [](QJsonObject, RunContext& ctx) {
            ctx.cancelled = true;
            return ready(QStringLiteral("stopped"));
        };
        fx.hub.add(std::move(spec));
    }

    // Skips the turn that fx.start puts at the front, so the run must have been started; with no
    // turns, begin() + 1 would be out of range.
    std::vector<Turn> tool_turns() const { return {fx.ctx.run.turns.begin() + 1, fx.ctx.run.turns.end()}; }
};

ToolCall tc(const QString& name, QJsonObject args = {}, const QString& id = QStringLiteral("id-x"))
{
    return {name, std::move(args), id};
}

} // namespace

// Both a state without messages and a reply without calls give an empty update, with no counters,
// events or to-do marking.
TEST_F(ToolsNodeTest, NoCallsNoWork)
{
    set_todos({{"a", "pending"}});
    EXPECT_TRUE(run(tools_node).empty());
    state.messages.push_back(ChatMessage::assistant("just text"));
    EXPECT_TRUE(run(tools_node).empty());
    EXPECT_TRUE(fx.events.events().empty());
    EXPECT_EQ(todo_statuses(), QStringList{"pending"}) << "no marking without calls";
}

TEST_F(ToolsNodeTest, RunsEachCallAndRecordsItsTurn)
{
    set_todos({{"first", "pending"}, {"second", "pending"}});
    // The second call has an empty id. Its tool message then carries the tool name as the id,
    // while the first keeps "c1".
    calls({tc("read_file", {{"path", "a.txt"}}, "c1"), tc("write_file", {}, "")});

    const StateUpdate update = run(tools_node);

    // The first pending to-do is started before the "act" phase is announced. "act" comes once for
    // the whole batch, and "observe" once per finished call.
    EXPECT_EQ(fx.events.lines(),
              QStringList({"todos.updated: 0 of 2 To-dos Completed", "phase.changed: act", "phase.changed: observe",
                           "phase.changed: observe"}));
    EXPECT_EQ(todo_statuses(), QStringList({"in_progress", "pending"}));
    EXPECT_EQ(fx.hub.called_names(), QStringList({"read_file", "write_file"}));
    StateUpdate expected;
    expected.messages = std::vector<ChatMessage>{ChatMessage::tool("file text", "c1", "read_file"),
                                                 ChatMessage::tool("written", "write_file", "write_file")};
    // The counters are present even at zero, so they are part of the expected update.
    expected.tool_failures = 0;
    expected.consecutive_tool_failures = 0;
    expected.tool_repeats = 0;
    EXPECT_EQ(update, expected);
    EXPECT_EQ(tool_turns(),
              (std::vector<Turn>{{1, Role::Tool, "[tool:read_file]\nfile text", Phase::OBSERVE},
                                 {2, Role::Tool, "[tool:write_file]\nwritten", Phase::OBSERVE}}));
}

// Both calls fail, with different arguments, and the update reports 2 for each failure counter.
// The failure text still reaches the model as the content of the tool message.
TEST_F(ToolsNodeTest, CountersAreReadAfterTheBatch)
{
    fx.hub.add_failing("sandbox_run", "exit 1");
    calls({tc("sandbox_run", {{"code", "x"}}), tc("sandbox_run", {{"code", "y"}})});
    const StateUpdate update = run(tools_node);
    EXPECT_EQ(update.tool_failures, 2);
    EXPECT_EQ(update.consecutive_tool_failures, 2);
    EXPECT_EQ(update.tool_failures, fx.ctx.tool_failures);
    EXPECT_TRUE(update.messages->at(0).content.contains("exit 1"));
}

// With the flag already up no tool runs, but the update still has a messages key holding an empty
// list, next to the three counters. The "act" phase has been announced by then, and no "observe"
// follows.
TEST_F(ToolsNodeTest, StopBeforeTheFirstCall)
{
    fx.ctx.cancelled = true;
    calls({tc("read_file"), tc("list_dir")});
    const StateUpdate update = run(tools_node);
    EXPECT_EQ(update.messages, std::optional(std::vector<ChatMessage>{}));
    EXPECT_EQ(update.keys(), QStringList({"consecutive_tool_failures", "tool_failures", "tool_repeats", "messages"}));
    EXPECT_EQ(fx.events.phases(), QStringList{"act"});
    EXPECT_TRUE(fx.hub.calls().empty());
}

TEST_F(ToolsNodeTest, StopBetweenCalls)
{
    // The flag goes up during the first of three calls. That call still gets its message and its
    // turn, and the other two get neither, so one of each is expected.
    add_stopping_tool("halt");
    calls({tc("halt"), tc("read_file"), tc("list_dir")});
    const StateUpdate update = run(tools_node);
    ASSERT_EQ(update.messages->size(), 1u);
    EXPECT_EQ(update.messages->at(0).content, "stopped");
    EXPECT_EQ(tool_turns().size(), 1u);
}

// The allowed list names just "read_file", yet the to-do call is carried out in Plan mode and not
// blocked. Its result is recorded as a message and a turn like that of an ordinary tool.
TEST_F(ToolsNodeTest, TheToDoToolRunsInEveryMode)
{
    state.mode = Mode::Plan;
    state.allowed_tools = {"read_file"};
    set_todos({{"first", "pending"}});
    QJsonObject args{{"actions", QJsonArray{QJsonObject{{"action", "complete"}, {"step", 1}}}}};
    calls({tc("update_todos", args, "t1")});

    const StateUpdate update = run(tools_node);

    EXPECT_EQ(update.messages->at(0), ChatMessage::tool("Updated to-dos: completed: first", "t1", "update_todos"));
    EXPECT_EQ(
        tool_turns(),
        (std::vector<Turn>{{1, Role::Tool, "[tool:update_todos]\nUpdated to-dos: completed: first", Phase::OBSERVE}}));
    EXPECT_EQ(todo_statuses(), QStringList{"completed"});
}

// A refused call does not end the batch: each of the three calls is answered in order under its
// own id. The unknown name is not in the allowed list either, but it gets the "Unknown tool"
// answer, so that check takes precedence over the Plan-mode block.
TEST_F(ToolsNodeTest, RefusalsAreAnsweredAndRecorded)
{
    state.mode = Mode::Plan;
    state.allowed_tools = {"read_file"};
    calls({tc("no_such_tool", {}, "u1"), tc("write_file", {}, "w1"), tc("read_file", {}, "r1")});

    const StateUpdate update = run(tools_node);

    const QString blocked = QStringLiteral("Blocked in Plan mode. Only read-only tools are available. Finish the "
                                           "plan; the user will Execute to switch to Agent mode.");
    EXPECT_EQ(*update.messages,
              (std::vector<ChatMessage>{ChatMessage::tool("Unknown tool 'no_such_tool'", "u1", "no_such_tool"),
                                        ChatMessage::tool(blocked, "w1", "write_file"),
                                        ChatMessage::tool("file text", "r1", "read_file")}));
    EXPECT_EQ(fx.hub.called_names(), QStringList{"read_file"}) << "a blocked tool is not run";
    // The model input is rebuilt from the turns, so refusals are recorded there as well.
    EXPECT_EQ(tool_turns(),
              (std::vector<Turn>{{1, Role::Tool, "[tool:no_such_tool]\nUnknown tool 'no_such_tool'", Phase::OBSERVE},
                                 {2, Role::Tool, "[tool:write_file]\n" + blocked, Phase::OBSERVE},
                                 {3, Role::Tool, "[tool:read_file]\nfile text", Phase::OBSERVE}}));
}

// A name with a single quote in it is put in double quotes, and an empty name shows as an empty
// pair of single quotes.
TEST_F(ToolsNodeTest, UnknownNamesAreQuoted)
{
    calls({tc("it's"), tc("")});
    const StateUpdate update = run(tools_node);
    EXPECT_EQ(update.messages->at(0).content, "Unknown tool \"it's\"");
    EXPECT_EQ(update.messages->at(1).content, "Unknown tool ''");
}

TEST_F(ToolsNodeTest, AToolThatSwitchesToPlanModeSwitchesTheState)
{
    fx.hub.add_plan_switch("enter_plan_mode");
    // The state has to enter in Agent mode, because the update reports a switch by comparison with
    // the incoming mode.
    state.mode = Mode::Agent;
    state.mode_change_reason = QStringLiteral("user asked for a plan");
    calls({tc("enter_plan_mode"), tc("write_file")});

    const StateUpdate update = run(tools_node);

    EXPECT_EQ(update.mode, korvat::harness::Mode::Plan);
    // The new allowed list holds the two read-only tools and leaves out "write_file".
    EXPECT_EQ(update.allowed_tools, QStringList({"list_dir", "read_file"}));
    EXPECT_EQ(update.mode_change, korvat::harness::Mode::Plan);
    // The reason is the one already in the incoming state, passed on with the switch.
    EXPECT_EQ(update.mode_change_reason, QStringLiteral("user asked for a plan"));
    EXPECT_EQ(fx.hub.called_names(), QStringList({"enter_plan_mode", "write_file"}))
        << "the gate reads the incoming state, so the batch's later calls still run";
}

// The same tool runs, but the state was in Plan mode before, so nothing has switched and the mode,
// allowed tools and mode change keys stay out of the update.
TEST_F(ToolsNodeTest, NoSwitchKeysWhenTheStateWasInPlanModeAlready)
{
    fx.hub.add_plan_switch("enter_plan_mode");
    state.mode = Mode::Plan;
    state.allowed_tools = {"enter_plan_mode"};
    calls({tc("enter_plan_mode")});
    EXPECT_EQ(run(tools_node).keys(),
              QStringList({"consecutive_tool_failures", "tool_failures", "tool_repeats", "messages"}));
}

// A hard cancellation leaves the node as an exception and is not turned into a failed tool
// message. The ctx.cancelled flag works differently: there the node returns an update in the
// normal way.
TEST_F(ToolsNodeTest, HardCancellationOfAToolPropagates)
{
    fx.hub.add_tool("doomed", {Outcome::hard_cancel()});
    calls({tc("doomed")});
    EXPECT_THROW(run(tools_node), OperationCancelled);
}
