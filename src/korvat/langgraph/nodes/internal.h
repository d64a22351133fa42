#pragma once
// Module-private parts of the agent nodes: constants, stream decoding, context assembly, the to-do
// list, planning, escalation, and the small value helpers they share. Tests include this header.

#include <korvat/harness/context/assembler.h>
#include <korvat/harness/events.h>
#include <korvat/harness/types.h>
#include <korvat/langgraph/nodes.h>
#include <korvat/langgraph/validator.h>
#include <korvat/llm/chat.h>
#include <korvat/utils/code_points.h>
#include <korvat/utils/failure.h>
#include <korvat/utils/json_truth.h>
#include <korvat/utils/lines.h>
#include <korvat/utils/whole_numbers.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcNodes)

namespace korvat::langgraph::detail {

using harness::AgentRun;
using harness::append_turn;
using harness::EventType;
using harness::Mode;
using harness::Phase;
using harness::Role;
using harness::RunContext;
using harness::TodoItem;
using harness::TodoStatus;
using harness::Turn;
using harness::context::AssembledMessage;
using llm::ChatMessage;
using llm::StreamChunk;
using llm::ToolCall;
using llm::UsageRecord;

// ---- constants -------------------------------------------------------------------------------

inline constexpr int MAX_PLAN_VERSIONS = 4;
inline constexpr int REPLAN_CONSECUTIVE_FAILURES = 2;
inline constexpr int REPLAN_NO_PROGRESS = 2;
inline constexpr int PLAN_TURNS_PER_STEP = 4;
inline constexpr int PLAN_TURNS_GRACE = 12;
inline constexpr int MAX_PLAN_TURNS = 72;
inline constexpr int BUDGET_EXTEND_TURNS = 16;
inline constexpr int REPEAT_ESCALATE_AT = 3;
inline constexpr int FAILURE_ESCALATE_AT = 2;
inline constexpr int FAILURE_STRATEGIC_AT = 4;
inline constexpr int DEFAULT_MAX_TURNS = 24;

/// The reason of the verdict that stands in when the completion judge cannot decide; the
/// continuation message adds no validator note for it.
inline const QString JUDGE_UNAVAILABLE = QStringLiteral("validator unavailable");

extern const QStringList COMPLEXITY_HINTS;
extern const QString PLANNER_SYSTEM;
extern const QString REPLANNER_SYSTEM;
extern const QString CONTINUE_NUDGE;
extern const QString NO_SUBAGENTS_NUDGE;
extern const QString PLAN_MODE_BLOCKED;
extern const QString LOOP_LIMIT_NOTE;
extern const QString TODO_INSTRUCTIONS;

// ---- value helpers ---------------------------------------------------------------------------

using utils::is_empty_value;
/// A JSON value as text: a text as it is, a number as its digits, true/false as "True"/"False",
/// a list or mapping as compact JSON, no value as "None".
QString display_text(const QJsonValue& value);
/// A JSON value as a whole number: an integer as it is, a fraction truncated toward zero, true as
/// 1, a text holding a decimal whole number (blanks around it allowed) parsed; nullopt otherwise,
/// NaN and the infinities included. Magnitudes beyond 64 bits saturate at the int64 bounds.
std::optional<std::int64_t> whole_number(const QJsonValue& value);
/// a + b, held at the int64 bounds instead of overflowing: token counts come from the provider.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
/// A text quoted the way the agent's tool lists spell names: 'name', or "it's" when the text holds
/// a single quote and no double quote; backslashes, the quote and unprintable characters escaped.
QString quoted_name(const QString& text);

using utils::code_point_count;
using utils::left_code_points;
using utils::split_lines;

using utils::failure_trace;
using utils::failure_type;

// ---- events ----------------------------------------------------------------------------------

/// Publishes one event through the run's `emit`; the returned task is awaited by the caller.
QCoro::Task<void> publish(RunContext& ctx, EventType type, QJsonObject fields);
QCoro::Task<void> publish_phase(RunContext& ctx, Phase phase);
QCoro::Task<void> publish_notice(RunContext& ctx, QString message);

// ---- nodes ------------------------------------------------------------------------------------

/// The update of a node that finds the host's stop flag set on entry.
StateUpdate cancelled_update();

// ---- routing ---------------------------------------------------------------------------------

bool _should_replan(const AgentState& state);
/// The last message of "messages", or nullptr when there is none.
const ChatMessage* _last_message(const AgentState& state);
QString _last_ai_text(const AgentState& state);
/// The reply a run stands on: "final_text" when it is not empty, else the newest assistant text.
QString latest_reply(const AgentState& state);

// ---- stream decoding -------------------------------------------------------------------------

QString _chunk_text(const StreamChunk& chunk);
QString _chunk_reasoning(const StreamChunk& chunk);
/// Throws std::invalid_argument when `usage` is no mapping (nor a list of name-value pairs) or a
/// count is no whole number.
UsageRecord _usage_dict(const QJsonValue& usage);
QList<ToolCall> _merge_tool_call_pieces(const QJsonArray& pieces);

// ---- context assembly ------------------------------------------------------------------------

/// The model input for one agent turn, compacted near the token budget, with the active plan first.
QCoro::Task<std::vector<ChatMessage>> _assemble_messages(const AgentState& state, RunContext& ctx);
std::vector<AssembledMessage> _turns_as_messages(const std::vector<Turn>& turns);
bool _has_run_progress(const AgentRun& run);
QString _plan_context(const AgentState& state);
ChatMessage _to_langchain_message(const AssembledMessage& message);
/// Sum over the messages of max(1, code points of the content div 4).
std::int64_t estimate_tokens(const std::vector<AssembledMessage>& messages);
/// int(total × 0.9): the estimate above which the input is compacted.
std::int64_t compaction_threshold(std::int64_t total);

// ---- to-do list ------------------------------------------------------------------------------

QCoro::Task<void> _emit_todos(RunContext& ctx);
QCoro::Task<QString> _execute_update_todos(QJsonObject args, RunContext& ctx);
QCoro::Task<void> _auto_mark_current_step(RunContext& ctx);

// ---- planning --------------------------------------------------------------------------------

QStringList _extract_plan_steps(const QString& plan_text);
/// (system text, user text) of a first planning or a replanning call.
std::pair<QString, QString> _build_plan_prompt(const AgentState& state, const RunContext& ctx);
QString _failure_context(const RunContext* ctx);
std::vector<TodoItem> _todos_from_steps(const QStringList& steps);
int _plan_turn_budget(const QStringList& steps);
std::vector<TodoItem> _merge_todos(const std::vector<TodoItem>& existing, const QStringList& steps);

// ---- verification and escalation -------------------------------------------------------------

QCoro::Task<Verdict> _decide_continuation(RunContext& ctx, QString reply_text);
QString _continuation_nudge(const AgentState& state, int no_progress, const QString& reason = {},
                            const RunContext* ctx = nullptr);
bool _tool_failure_escalation(const RunContext* ctx);
QString _escalation_notice(const RunContext* ctx);
QString _failure_strategy_directive(const RunContext* ctx);

} // namespace korvat::langgraph::detail
