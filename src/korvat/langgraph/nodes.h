#pragma once
// The coding agent's state graph: the agent state, its partial updates, the six nodes, the three
// routers and the wiring that the harness runs.
//
// Nodes are coroutines on the harness's event loop. They take the current state and the run
// configuration, and return only the keys they change; the runner folds that update into the state
// with `merge_update`. Routers are pure functions of the state that name the next node.

#include <korvat/harness/graph.h>
#include <korvat/harness/types.h>
#include <korvat/llm/chat.h>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

namespace korvat::langgraph {

using harness::Mode;

/// The nodes of the agent graph, and End, where a run ends.
enum class Node { Plan, Agent, Tools, Verify, Nudge, Finish, End };

/// The name of a node ("plan", "agent", "tools", "verify", "nudge", "finish"; "end" for End), as
/// logs and test output show it.
QString node_name(Node node);

/// "usage" of the state: the record of the last agent turn, or no value for the empty mapping
/// that a reply without usage stores.
using UsageValue = std::optional<llm::UsageRecord>;

// The members of AgentState and StateUpdate are declared here, once: every key of the agent state
// except "messages" (which grows by appending), with its name, type and the value a reader uses
// when the key is absent. `std::optional` marks the keys whose absence behaves differently from any
// stored value.
#define KORVAT_AGENT_STATE_KEYS(X)                                                                                     \
    X(prompt, QString, {}) /* the user's task */                                                                       \
    X(mode, std::optional<Mode>, {})                                                                                   \
    X(auto_plan, std::optional<bool>, {}) /* absent: automatic planning allowed */                                     \
    X(allowed_tools, QStringList, {})                                                                                  \
    X(role_key, std::optional<QString>, {}) /* absent: "coordinator" */                                                \
    X(role_prompt, QString, {})                                                                                        \
    X(project, QString, {})                                                                                            \
    X(session_id, std::optional<QString>, {}) /* absent: "unknown" */                                                  \
    X(plan, QString, {}) /* the active plan */                                                                         \
    X(plan_steps, QStringList, {})                                                                                     \
    X(plan_version, int, 0) /* planner replies received this run */                                                    \
    X(plan_done, bool, false)                                                                                          \
    X(no_progress, int, 0) /* verification and nudge rounds since a plan */                                            \
    X(consecutive_tool_failures, int, 0)                                                                               \
    X(tool_failures, int, 0)                                                                                           \
    X(tool_repeats, int, 0)                                                                                            \
    X(max_turns, std::optional<int>, {}) /* absent or 0: 24 */                                                         \
    X(budget_extended, bool, false)                                                                                    \
    X(turns, int, 0) /* agent turns taken */                                                                           \
    X(usage, UsageValue, {})                                                                                           \
    X(last_finish_reason, QString, {}) /* "length": cut off at the output limit */                                     \
    X(tokens_used, std::int64_t, 0)                                                                                    \
    X(final_text, QString, {})                                                                                         \
    X(error, QString, {}) /* why the model stream failed */                                                            \
    X(ok, bool, false)                                                                                                 \
    X(summary, QString, {})                                                                                            \
    X(cancelled, bool, false)                                                                                          \
    X(should_continue, bool, false)                                                                                    \
    X(mode_change, std::optional<Mode>, {}) /* the mode a tool switched the run to */                                  \
    X(mode_change_reason, QString, {})                                                                                 \
    X(plan_ready, bool, false)

// Six facts live both in the state and in the harness's run context (harness::RunContext), because
// the harness and its tool execution work on the run context, which is alive for the whole run, while
// the routers are pure functions of the state. Which store owns each, and how the other follows:
//
// | fact                         | owner                           | the other copy                          |
// |------------------------------|---------------------------------|-----------------------------------------|
// | consecutive_tool_failures,   | ctx: execute_tool_call counts   | state: copied by the tools node after   |
// | tool_failures, tool_repeats  | every call                      | each batch, for the routers; the plan   |
// |                              |                                 | node resets the streak in both          |
// | max_turns                    | state: the routers and the      | ctx: the host's budget at the start;    |
// |                              | verification read it; the       | the plan node raises it and copies it   |
// |                              | verification extends it once    | into the state                          |
// | cancelled                    | ctx: the host sets it, from any | state: a node records that it saw it,   |
// |                              | thread                          | so that every router finishes the run   |
// | mode                         | state: what the nodes and the   | ctx.run.mode: the host's record, which a|
// |                              | routers act on                  | tool sets to switch to Plan mode; the   |
// |                              |                                 | tools node then switches the state      |
//
// Nodes read the state and return only what they change; the writes to the run context above are
// the only others.

/// The state handed to every node and router.
struct AgentState {
#define KORVAT_STATE_MEMBER(name, type, fallback) type name = fallback;
    KORVAT_AGENT_STATE_KEYS(KORVAT_STATE_MEMBER)
#undef KORVAT_STATE_MEMBER
    std::vector<llm::ChatMessage> messages;

    /// "max_turns" as the routers and the verification read it: absent or 0 counts as 24.
    int effective_max_turns() const;

    bool operator==(const AgentState&) const = default;
};

/// A node's partial update: only the keys it holds are written. "messages" is appended to the
/// state's list; an empty list is still a present key (the tools node stopped before its first
/// call), distinct from an absent one.
struct StateUpdate {
#define KORVAT_UPDATE_MEMBER(name, type, fallback) std::optional<type> name;
    KORVAT_AGENT_STATE_KEYS(KORVAT_UPDATE_MEMBER)
#undef KORVAT_UPDATE_MEMBER
    std::optional<std::vector<llm::ChatMessage>> messages;

    /// Names of the keys present, in declaration order ("messages" last).
    QStringList keys() const;
    bool empty() const
    {
        return keys().isEmpty();
    }

    bool operator==(const StateUpdate&) const = default;
};

/// Folds `update` into `state` in place: each present key replaces the state's value, "messages"
/// is appended.
void merge_update(AgentState& state, StateUpdate&& update);

/// Readable forms for test output and logs: `{"turns": 1, "messages": [ai("hi")]}`.
std::ostream& operator<<(std::ostream& os, const StateUpdate& update);
std::ostream& operator<<(std::ostream& os, const AgentState& state);
std::ostream& operator<<(std::ostream& os, Node node);

using harness::RunConfig;

// The nodes, in the module's export order. Each takes the state and the run configuration and
// returns its partial update. A failure that a node does not turn into state propagates to the
// runner; a hard cancellation (`OperationCancelled`) always does.

/// Streams one model reply with the allowed tools bound, and records it as a turn.
QCoro::Task<StateUpdate> agent_node(const AgentState& state, const RunConfig& config);
/// Runs the tool calls of the last assistant message, one after another.
QCoro::Task<StateUpdate> tools_node(const AgentState& state, const RunConfig& config);
/// Asks the completion judge whether the reply finishes the task; nudges the agent when not.
QCoro::Task<StateUpdate> verify_node(const AgentState& state, const RunConfig& config);
/// Re-prompts an agent whose reply was cut off or handed the work to imaginary helpers.
QCoro::Task<StateUpdate> nudge_node(const AgentState& state, const RunConfig& config);
/// Settles the outcome, closes the to-dos, stores a Plan-mode plan and announces the end.
QCoro::Task<StateUpdate> finish_node(const AgentState& state, const RunConfig& config);
/// Plans a complex task into to-dos, or revises a stalled plan.
QCoro::Task<StateUpdate> plan_node(const AgentState& state, const RunConfig& config);

/// The entry router: PLAN, AGENT or FINISH.
Node route_mode(const AgentState& state);
/// After AGENT: TOOLS, VERIFY, NUDGE, PLAN or FINISH.
Node route_after_agent(const AgentState& state);
/// After VERIFY: AGENT, PLAN or FINISH.
Node route_after_verify(const AgentState& state);

/// A cheap local test whether a task deserves an upfront plan: in Agent mode only, at least two
/// distinct hint words occur in the prompt.
bool looks_like_complex_task(const QString& prompt, Mode mode = Mode::Agent);

using AgentGraph = harness::AgentGraph<AgentState, StateUpdate, Node>;

/// The text stored in "error" when a run reaches the graph's step cap.
inline const QString STEP_LIMIT_ERROR = QStringLiteral("step limit reached");

/// The agent graph: the six nodes, the three routers and the fixed edges. A run that reaches the step cap records
/// `STEP_LIMIT_ERROR` and passes through "finish" once.
AgentGraph build_agent_graph();

} // namespace korvat::langgraph
