#pragma once
// The run record and run context that the harness hands to the agent graph's nodes.

#include <korvat/harness/context/budget.h>
#include <korvat/harness/events.h>

#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace korvat::llm {
class ChatModel;
} // namespace korvat::llm
namespace korvat::langgraph {
class ToolHub;
} // namespace korvat::langgraph

namespace korvat::harness {

namespace context {
class ContextAssembler;
} // namespace context

/// A hard cancellation of a coroutine. Deliberately not a std::exception: guarded zones catch
/// `const std::exception&` only, so a cancellation always propagates.
struct OperationCancelled { };

enum class Phase { THINK, ACT, OBSERVE, VERIFY, DONE };

/// The wire value events carry for a phase ("think", "act", "observe", "verify", "done").
QString phase_value(Phase phase);

/// The mode of a run: Agent (every tool), Ask (an answer without tools) or Plan (read-only tools,
/// and the reply is stored as the plan).
enum class Mode { Agent, Ask, Plan };

/// The text of a mode ("agent", "ask", "plan"), as prompts, logs and the command line spell it.
QString mode_value(Mode mode);
/// The mode that `text` names exactly, or none.
std::optional<Mode> mode_from_value(QStringView text);

/// Whom a turn, or a message of the model input, is from.
enum class Role { User, Assistant, Tool, System };

/// The text of a role ("user", "assistant", "tool", "system").
QString role_value(Role role);

/// The state of one to-do.
enum class TodoStatus { Pending, InProgress, Completed };

/// The wire value of a to-do status ("pending", "in_progress", "completed"), as events carry it.
QString todo_status_value(TodoStatus status);

/// One turn of the run record.
struct Turn {
    int index = 0; ///< number of turns before it
    Role role = Role::User;
    QString content;
    std::optional<Phase> phase = std::nullopt; ///< absent for turns no phase produced (nudges)
    std::int64_t tokens_in = 0;
    std::int64_t tokens_out = 0;
    bool operator==(const Turn&) const = default;
};

/// The run record: its turns (nodes append), mode and the user's task.
struct AgentRun {
    std::vector<Turn> turns;
    Mode mode = Mode::Agent;
    QString prompt;
};

/// Appends a turn to `run`, numbered by the turns before it.
void append_turn(AgentRun& run, Role role, QString content, std::optional<Phase> phase = std::nullopt,
                 std::int64_t tokens_in = 0, std::int64_t tokens_out = 0);

/// One item of the run's to-do list.
struct TodoItem {
    QString id;
    QString title;
    TodoStatus status = TodoStatus::Pending;
    bool operator==(const TodoItem&) const = default;
};

struct RunDeps {
    EmitFn emit;
    langgraph::ToolHub* hub = nullptr;
    context::ContextAssembler* assembler = nullptr;
    /// Absent: a default `TokenBudget` serves.
    std::optional<context::TokenBudget> token_budget;
};

/// Everything a node needs of the run beyond the state. Lives for the whole run; nodes run one at a
/// time on the event loop, so nothing here is locked.
struct RunContext {
    RunDeps deps;
    /// Set by the host to stop the run. Atomic because the host may set it from a signal handler or
    /// another thread while a node runs without returning to the event loop.
    std::atomic<bool> cancelled = false;
    std::shared_ptr<llm::ChatModel> model;
    AgentRun run;
    std::vector<TodoItem> todos; ///< empty until a plan exists
    int max_turns = 24;
    // Kept by execute_tool_call.
    int consecutive_tool_failures = 0;
    int tool_failures = 0;
    int tool_repeats = 0;
    QStringList tool_failure_tools; ///< a failed tool's name per failure
    /// The previous call's name and arguments, for spotting an identical repeated call. Harness-private.
    QString last_tool_call;
};

/// The run configuration: the run context sits under configurable/ctx.
struct RunConfig {
    struct Configurable {
        RunContext* ctx = nullptr;
    };
    std::optional<Configurable> configurable;
};

/// Thrown when a configuration lacks configurable/ctx.
struct MissingRunContext : std::runtime_error {
    MissingRunContext()
        : std::runtime_error("run configuration has no configurable/ctx")
    {
    }
};

/// The run context of `config`; throws MissingRunContext when there is none.
RunContext& run_context(const RunConfig& config);

} // namespace korvat::harness
