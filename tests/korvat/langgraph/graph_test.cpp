// The real routers driving the graph runner with stub nodes: every router outcome, and the step cap.
#include "support.h"

#include <doubles/run_task.h>

#include <korvat/langgraph/nodes.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>

using namespace korvat::langgraph;
using korvat::llm::ChatMessage;
using korvat::llm::ToolCall;
using korvat::test::run_task;

namespace {

// Runs the real routers over stub nodes and compares the order in which nodes were visited. Each
// stub hands back the next update of its script through this coroutine, which takes the update by
// value so that it lives in the coroutine frame. The graph merges the update into the state, and
// the router picks the next node from that. The small builders below make updates that steer a
// router one way, such as a tool call or a verdict.
QCoro::Task<StateUpdate> ready(StateUpdate update)
{
    co_return update;
}

StateUpdate said(const QString& text, const QString& finish_reason = QStringLiteral("stop"))
{
    StateUpdate update;
    update.messages = std::vector<ChatMessage>{ChatMessage::assistant(text)};
    update.last_finish_reason = finish_reason;
    return update;
}

// The text is empty and the tool call alone sends the router to the tools node.
StateUpdate called_tool()
{
    StateUpdate update;
    update.messages = std::vector<ChatMessage>{ChatMessage::assistant("", {ToolCall{"read_file", {}, "c1"}})};
    return update;
}

StateUpdate verdict(bool should_continue)
{
    StateUpdate update;
    update.should_continue = should_continue;
    return update;
}

/// The graph's real routers and edges with stub nodes that replay scripted updates and record the
/// path. A node whose script is used up returns an empty update; "agent" repeats its last update.
struct StubGraph {
    // Keyed by node name; a node without an entry gets an empty script on first use.
    std::map<QString, std::deque<StateUpdate>> scripts;
    // Grows over the life of the object and is not cleared by run(), so each case needs its own
    // StubGraph.
    QStringList path;
    korvat::harness::RunContext ctx;

    AgentState run(AgentState first, int step_cap = 200)
    {
        AgentGraph graph = build_agent_graph();
        for (const Node node : {Node::Plan, Node::Agent, Node::Tools, Node::Verify, Node::Nudge, Node::Finish}) {
            const QString name = node_name(node);
            // The name is captured by value because it belongs to one pass of the loop, while the
            // stub is called later. Capturing this is fine since the run ends before run()
            // returns.
            graph.add_node(node, [this, name](const AgentState&, const korvat::harness::RunConfig&) {
                path << name;
                std::deque<StateUpdate>& script = scripts[name];
                StateUpdate update;
                if (!script.empty()) {
                    update = script.front();
                    // The agent's last update stays in its script, so a single tool call there
                    // loops without end, while other nodes run dry and return empty updates.
                    if (script.size() > 1 || name != QLatin1String("agent"))
                        script.pop_front();
                }
                return ready(std::move(update));
            });
        }
        graph.step_cap = step_cap;
        korvat::harness::RunConfig config;
        // The configuration holds a pointer to the context, not a copy, so the context is a member
        // that outlives the run.
        config.configurable = korvat::harness::RunConfig::Configurable{&ctx};
        return run_task(graph.run(std::move(first), config));
    }
};

AgentState agent_task(const QString& prompt)
{
    AgentState state;
    state.prompt = prompt;
    state.mode = Mode::Agent;
    return state;
}

} // namespace

TEST(AgentGraphRouting, EveryRouterOutcome)
{
    struct Case {
        const char* name;
        AgentState first;
        std::map<QString, std::deque<StateUpdate>> scripts;
        QStringList path;
    };
    AgentState cancelled;
    cancelled.cancelled = true;
    StateUpdate planned;
    planned.plan = QStringLiteral("1. a");
    planned.plan_done = true;
    StateUpdate stalled_verdict = verdict(true);
    // A verdict to continue normally leads back to the agent; with a plan in place and a
    // no-progress count of 2 it leads to the planner instead.
    stalled_verdict.no_progress = 2;
    AgentState planned_state = agent_task("hi");
    planned_state.plan = QStringLiteral("1. a");
    planned_state.plan_done = true;
    StateUpdate stop_flag;
    stop_flag.cancelled = true;
    StateUpdate failed;
    failed.error = QStringLiteral("boom");

    // A fenced reply with a normal stop goes straight to finish, while plain text such as "a" goes
    // through verify. The nudge stub has no script, so the loop back to the agent comes from its
    // fixed edge and not from an update.
    const Case cases[] = {
        {"start: cancelled goes straight to finish", cancelled, {}, {"finish"}},
        {"start: a complex task plans first",
         agent_task("Write a script for each CSV"),
         {{"plan", {planned}}, {"agent", {said("```done```")}}},
         {"plan", "agent", "finish"}},
        {"agent: tool calls loop through tools",
         agent_task("hi"),
         {{"agent", {called_tool(), said("```done```")}}},
         {"agent", "tools", "agent", "finish"}},
        {"agent: a failed stream finishes", agent_task("hi"), {{"agent", {failed}}}, {"agent", "finish"}},
        {"agent: a cut-off reply is nudged",
         agent_task("hi"),
         {{"agent", {said("partial", "length"), said("```done```")}}},
         {"agent", "nudge", "agent", "finish"}},
        {"verify: unfinished goes back to the agent",
         agent_task("hi"),
         {{"agent", {said("a"), said("b")}}, {"verify", {verdict(true), verdict(false)}}},
         {"agent", "verify", "agent", "verify", "finish"}},
        {"verify: a stalled plan is revised",
         planned_state,
         {{"agent", {said("a"), said("```done```")}}, {"verify", {stalled_verdict}}, {"plan", {planned}}},
         {"agent", "verify", "plan", "agent", "finish"}},
        {"agent: the stop flag finishes", agent_task("hi"), {{"agent", {stop_flag}}}, {"agent", "finish"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubGraph graph;
        graph.scripts = c.scripts;
        graph.run(c.first);
        EXPECT_EQ(graph.path, c.path);
    }
}

TEST(AgentGraphRouting, AnEndlessToolLoopStopsAtTheStepCap)
{
    StubGraph graph;
    graph.scripts["agent"] = {called_tool()};
    const AgentState last = graph.run(agent_task("hi"), 50);
    // The 50 allowed steps are 25 pairs of agent and tools; the finish node still runs after the
    // cap and makes 51.
    ASSERT_EQ(graph.path.size(), 51);
    EXPECT_EQ(graph.path.count("finish"), 1);
    EXPECT_EQ(graph.path.back(), "finish");
    EXPECT_EQ(last.error, STEP_LIMIT_ERROR);
    // Each of the 25 agent steps adds one message and the tools stub adds none.
    EXPECT_EQ(last.messages.size(), 25u) << "the state is merged in place, messages appended";
}
