// The state-graph runner, driven by stub nodes over a small state.
#include <doubles/run_task.h>

#include <korvat/harness/graph.h>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <optional>

using korvat::harness::AgentGraph;
using korvat::harness::MissingRunContext;
using korvat::harness::OperationCancelled;
using korvat::harness::RunConfig;
using korvat::harness::RunContext;
using korvat::test::run_task;

namespace {

/// The end of a run of the text-named stub graph.
const QString GRAPH_END = QStringLiteral("end");

struct StubState {
    QStringList path; ///< appended: the nodes that ran
    int loops = 0; ///< replaced
    QString error; ///< replaced
    std::vector<const StubState*> seen; ///< appended: the address each node was given
};

// What a stub node hands back. An unset optional leaves the state's value as it is, so a node that
// knows nothing of loops cannot set the count back to 0.
struct StubUpdate {
    QStringList path;
    std::optional<int> loops;
    std::optional<QString> error;
    const StubState* seen = nullptr;
};

// Folds one update into the state. The graph calls it after each node, before the next edge is
// chosen.
void merge(StubState& state, StubUpdate&& update)
{
    state.path.append(update.path);
    if (update.loops)
        state.loops = *update.loops;
    if (update.error)
        state.error = *update.error;
    // Appended for each update, even when the pointer is null, so the size of seen equals the
    // number of merged updates.
    state.seen.push_back(update.seen);
}

using StubGraph = AgentGraph<StubState, StubUpdate, QString>;

// The name is taken by value so that it lives in the coroutine's own frame across the wait. The
// state is a reference, and its address is reported so that a test can compare what different
// nodes were given.
QCoro::Task<StubUpdate> visit(QString name, const StubState& state)
{
    // A real suspension: the runner must keep the state alive while the node waits.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    StubUpdate update;
    update.path = {name};
    update.seen = &state;
    co_return update;
}

StubGraph::Node node(const QString& name)
{
    // The lambda is no coroutine itself; it passes its captured name on to visit(), which keeps
    // its own copy. The running task therefore does not depend on the lambda object staying alive.
    return [name](const StubState& state, const RunConfig&) { return visit(name, state); };
}

QCoro::Task<StubUpdate> count_loop(const StubState& state)
{
    StubUpdate update;
    update.path = {QStringLiteral("agent")};
    // merge() replaces loops instead of adding to it, so the node must send the full new count:
    // from 0, three visits send 1, 2 and 3.
    update.loops = state.loops + 1;
    update.seen = &state;
    co_return update;
}

QCoro::Task<StubUpdate> cancel_hard(const StubState&, const RunConfig&)
{
    throw OperationCancelled{};
    // Never reached, but needed: the co_return makes this function a coroutine, so the exception
    // travels through the task to whoever awaits it instead of leaving the plain call.
    co_return StubUpdate{};
}

QCoro::Task<StubUpdate> fail(const StubState&, const RunConfig&)
{
    // An ordinary exception, in contrast to cancel_hard(); the co_return after it serves the same
    // purpose as there.
    throw std::runtime_error("node failed");
    co_return StubUpdate{};
}

QCoro::Task<StubUpdate> needs_ctx(const StubState&, const RunConfig& config)
{
    // Writes through the config into the caller's context, so the test can see that the node
    // reached the real object.
    korvat::harness::run_context(config).cancelled = true;
    co_return StubUpdate{{QStringLiteral("ctx")}, std::nullopt, std::nullopt, nullptr};
}

// Gives each test an empty graph, a config that points at the fixture's context, and a log of the
// steps taken. ctx and steps are used through pointers, so they must outlive each run.
struct GraphTest : ::testing::Test {
    RunContext ctx;
    RunConfig config;
    StubGraph graph{merge, GRAPH_END};
    QStringList steps;

    GraphTest()
    {
        config.configurable = RunConfig::Configurable{&ctx};
        graph.on_step = [this](const QString& name) { steps.append(name); };
    }

    // Each run starts from a fresh state, but steps keeps growing until a test clears it.
    StubState run() { return run_task(graph.run(StubState{}, config)); }
};

} // namespace

TEST_F(GraphTest, FixedEdgesMergeEveryUpdateIntoOneState)
{
    graph.set_entry_router([](const StubState&) { return QStringLiteral("plan"); });
    graph.add_node(QStringLiteral("plan"), node(QStringLiteral("plan")));
    graph.add_node(QStringLiteral("agent"), node(QStringLiteral("agent")));
    graph.add_node(QStringLiteral("finish"), node(QStringLiteral("finish")));
    graph.add_edge(QStringLiteral("plan"), QStringLiteral("agent"));
    graph.add_edge(QStringLiteral("agent"), QStringLiteral("finish"));
    graph.add_edge(QStringLiteral("finish"), GRAPH_END);

    const StubState final = run();
    EXPECT_EQ(final.path, QStringList({"plan", "agent", "finish"}));
    // on_step is called once per node, in running order, so its log matches the path that the
    // updates built up.
    EXPECT_EQ(steps, final.path);
    // Every node saw the same state object: the runner merges in place and copies nothing per step.
    ASSERT_EQ(final.seen.size(), 3u);
    EXPECT_EQ(final.seen[0], final.seen[1]);
    EXPECT_EQ(final.seen[1], final.seen[2]);
}

TEST_F(GraphTest, ConditionalEdgesRouteOnTheMergedState)
{
    graph.set_entry_router([](const StubState&) { return QStringLiteral("agent"); });
    graph.add_node(QStringLiteral("agent"), [](const StubState& s, const RunConfig&) { return count_loop(s); });
    graph.add_node(QStringLiteral("tools"), node(QStringLiteral("tools")));
    graph.add_node(QStringLiteral("finish"), node(QStringLiteral("finish")));
    // The router sees the state after the agent's update has been merged. With loops at 1 and 2 it
    // picks "tools", and at 3 it picks "finish". Seeing the state before the merge, it would go
    // round once more.
    graph.add_conditional_edges(QStringLiteral("agent"), [](const StubState& s) {
        return s.loops < 3 ? QStringLiteral("tools") : QStringLiteral("finish");
    });
    graph.add_edge(QStringLiteral("tools"), QStringLiteral("agent"));

    // "finish" has no outgoing edge here, and the run ends after it all the same.
    const StubState final = run();
    EXPECT_EQ(final.path, QStringList({"agent", "tools", "agent", "tools", "agent", "finish"}));
    EXPECT_EQ(final.loops, 3);
}

TEST_F(GraphTest, EntryRouterMayEndAtOnce)
{
    graph.set_entry_router([](const StubState&) { return GRAPH_END; });
    EXPECT_TRUE(run().path.isEmpty());
}

TEST_F(GraphTest, StepCapRecordsAnErrorAndRunsTheCapNodeOnce)
{
    // One row of the table. The two edges after "tools" and "finish" vary, and capped tells
    // whether the step cap is expected to step in.
    struct Case {
        const char* name;
        int cap;
        QString after_tools;
        QString after_finish;
        QStringList path;
        bool capped;
    };
    // In the first row, five steps use up the cap: agent, tools, agent, tools, agent. The cap node
    // then runs as a sixth step, and its edge back to "agent" is not followed. In the second row,
    // the two steps are also used up, but the next node is already "finish", so the run counts as
    // a normal one and no error is recorded.
    const Case cases[] = {
        // Even a graph whose cap node routes back into the loop ends after it.
        {"an endless loop", 5, "agent", "agent", {"agent", "tools", "agent", "tools", "agent", "finish"}, true},
        {"a run that goes to the cap node anyway", 2, "finish", GRAPH_END, {"agent", "tools", "finish"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row builds its own graph, so that edges and cap settings from the row before cannot
        // leak in.
        StubGraph capped{merge, GRAPH_END};
        capped.set_entry_router([](const StubState&) { return QStringLiteral("agent"); });
        for (const char* name : {"agent", "tools", "finish"})
            capped.add_node(QString::fromLatin1(name), node(QString::fromLatin1(name)));
        capped.add_edge(QStringLiteral("agent"), QStringLiteral("tools"));
        capped.add_edge(QStringLiteral("tools"), c.after_tools);
        capped.add_edge(QStringLiteral("finish"), c.after_finish);
        capped.step_cap = c.cap;
        capped.cap_node = QStringLiteral("finish");
        int cap_calls = 0;
        // The callback gets the state itself and changes it directly, without going through
        // merge(). It also counts its calls, to show that the cap is reported once and not again
        // after the cap node.
        capped.on_step_cap = [&](StubState& s) {
            ++cap_calls;
            s.error = QStringLiteral("step limit reached");
        };

        const StubState final = run_task(capped.run(StubState{}, config));
        EXPECT_EQ(final.path, c.path);
        EXPECT_EQ(final.error, c.capped ? QStringLiteral("step limit reached") : QString());
        EXPECT_EQ(cap_calls, c.capped ? 1 : 0);
    }
}

TEST_F(GraphTest, StepCapWithoutCapNodeStops)
{
    graph.set_entry_router([](const StubState&) { return QStringLiteral("agent"); });
    graph.add_node(QStringLiteral("agent"), node(QStringLiteral("agent")));
    graph.add_edge(QStringLiteral("agent"), QStringLiteral("agent"));
    graph.step_cap = 3;
    // The node points to itself, so only the cap can end this run: three visits, then a normal
    // return without an exception.
    EXPECT_EQ(run().path.size(), 3);
}

TEST_F(GraphTest, NodeFailuresAndHardCancellationLeaveTheRun)
{
    graph.set_entry_router([](const StubState&) { return QStringLiteral("agent"); });
    graph.add_node(QStringLiteral("agent"), node(QStringLiteral("agent")));
    // The failing node comes second, so the exception has to leave a run that has already merged
    // an update.
    graph.add_edge(QStringLiteral("agent"), QStringLiteral("stop"));

    graph.add_node(QStringLiteral("stop"), cancel_hard);
    EXPECT_THROW(run(), OperationCancelled);

    // Adding the name again replaces the node and keeps the edge that leads to it. Were the first
    // node still in place, the second run would throw OperationCancelled instead.
    graph.add_node(QStringLiteral("stop"), fail);
    EXPECT_THROW(run(), std::runtime_error);
}

TEST_F(GraphTest, UnknownNodeNameIsAnError)
{
    graph.set_entry_router([](const StubState&) { return QStringLiteral("nowhere"); });
    // Setting a router that names an unknown node is accepted; the error comes when the run tries
    // to go there.
    EXPECT_THROW(run(), std::logic_error);
}

TEST_F(GraphTest, NodesReachTheRunContextAndAConfigWithoutOneIsRefused)
{
    graph.set_entry_router([](const StubState&) { return QStringLiteral("ctx"); });
    graph.add_node(QStringLiteral("ctx"), needs_ctx);
    EXPECT_EQ(run().path, QStringList({"ctx"}));
    EXPECT_TRUE(ctx.cancelled);

    // The good run above has logged its step. Without this, the final check could not show that
    // the refused runs took none.
    steps.clear();
    EXPECT_THROW(run_task(graph.run(StubState{}, RunConfig{})), MissingRunContext);
    // A config can lack a context in two ways: no configurable part at all, as above, or one that
    // holds a null pointer. Both must give the same exception.
    RunConfig null_ctx;
    null_ctx.configurable = RunConfig::Configurable{nullptr};
    EXPECT_THROW(run_task(graph.run(StubState{}, null_ctx)), MissingRunContext);
    EXPECT_TRUE(steps.isEmpty());
}
