#pragma once
// A run fixture for node tests: the harness doubles plus a state, scripted completion judges and
// helpers to run one node.

#include "support.h"

#include <doubles/chunks.h>
#include <doubles/run_fixture.h>
#include <doubles/run_task.h>
#include <doubles/scripted_judge.h>
#include <support/log_capture.h>

#include <gtest/gtest.h>
#include <korvat/langgraph/nodes.h>
#include <korvat/langgraph/nodes/internal.h>

namespace korvat::test {

using namespace korvat::langgraph;
using namespace korvat::langgraph::detail;
using korvat::harness::Mode;
using korvat::harness::OperationCancelled;
using korvat::harness::Role;
using korvat::harness::TodoStatus;
using korvat::llm::ChatMessage;

/// The harness doubles, a state and scripted completion judges; `run(node)` runs one node on the state.
struct NodeFixture : ::testing::Test {
    RunFixture fx;
    AgentState state;
    ScriptedJudges judges;

    StateUpdate run(QCoro::Task<StateUpdate> (*node)(const AgentState&, const RunConfig&))
    {
        return run_task(node(state, fx.config()));
    }

    void set_todos(std::initializer_list<std::pair<const char*, const char*>> items)
    {
        fx.ctx.todos.clear();
        for (const auto& [title, status] : items)
            fx.ctx.todos.push_back({QStringLiteral("todo-%1").arg(fx.ctx.todos.size() + 1), title,
                                    korvat::harness::todo_status(QString::fromLatin1(status))});
    }

    QStringList todo_statuses() const { return korvat::harness::todo_status_values(fx.ctx.todos); }
};

inline StateUpdate cancelled_at_entry()
{
    StateUpdate update;
    update.cancelled = true;
    update.ok = false;
    update.summary = QStringLiteral("Cancelled");
    return update;
}

} // namespace korvat::test
