// The tools node: runs the tool calls of the last assistant message, one after another.
#include <korvat/langgraph/nodes/internal.h>
#include <korvat/langgraph/tools.h>

#include <QSet>

#include <stdexcept>

namespace korvat::langgraph {

using namespace detail;

namespace {

const ToolHub& hub_of(const RunContext& ctx)
{
    if (ctx.deps.hub == nullptr)
        throw std::logic_error("the run context has no tool hub");
    return *ctx.deps.hub;
}

enum class CallRoute { Todos, Unknown, Blocked, Execute };

} // namespace

QCoro::Task<StateUpdate> tools_node(const AgentState& state, const RunConfig& config)
{
    RunContext& ctx = harness::run_context(config);
    const ChatMessage* last = _last_message(state);
    if (last == nullptr || last->tool_calls.isEmpty())
        co_return StateUpdate{};
    const QList<ToolCall> calls = last->tool_calls;

    co_await _auto_mark_current_step(ctx);
    co_await publish_phase(ctx, Phase::ACT);

    // The gate and the switch test look at the state the node received, so a switch made by one
    // call does not gate the later calls of the same batch.
    const bool plan_mode = state.mode == Mode::Plan;
    const QSet<QString> allowed(state.allowed_tools.cbegin(), state.allowed_tools.cend());
    std::vector<ChatMessage> tool_messages;
    bool switched_to_plan = false;

    for (const ToolCall& call : calls) {
        if (ctx.cancelled)
            break;
        co_await publish_phase(ctx, Phase::OBSERVE);
        const QString& name = call.name;
        const QString id = call.id.isEmpty() ? name : call.id;

        const ToolSpec* spec = nullptr;
        CallRoute route = CallRoute::Todos;
        if (name != UPDATE_TODOS_TOOL) {
            spec = hub_of(ctx).spec(name);
            route = spec == nullptr                    ? CallRoute::Unknown
                : plan_mode && !allowed.contains(name) ? CallRoute::Blocked
                                                       : CallRoute::Execute;
        }

        QString result;
        switch (route) {
        case CallRoute::Todos:
            result = co_await _execute_update_todos(call.args, ctx);
            break;
        case CallRoute::Unknown:
            result = QStringLiteral("Unknown tool ") + quoted_name(name);
            break;
        case CallRoute::Blocked:
            result = PLAN_MODE_BLOCKED;
            break;
        case CallRoute::Execute:
            result = co_await execute_tool_call(*spec, call.args, ctx);
            break;
        }

        tool_messages.push_back(ChatMessage::tool(result, id, name));
        // Refusals are recorded as turns too: the model input is rebuilt from the turns alone, and a
        // model that never sees its call refused repeats it.
        append_turn(ctx.run, Role::Tool, QStringLiteral("[tool:") + name + QStringLiteral("]\n") + result,
                    Phase::OBSERVE);
        if (route == CallRoute::Execute && ctx.run.mode == Mode::Plan && !plan_mode)
            switched_to_plan = true;
    }

    StateUpdate update;
    update.messages = std::move(tool_messages);
    update.tool_failures = ctx.tool_failures;
    update.consecutive_tool_failures = ctx.consecutive_tool_failures;
    update.tool_repeats = ctx.tool_repeats;
    if (switched_to_plan) {
        QStringList read_only = hub_of(ctx).read_only_names();
        read_only.sort();
        update.mode = Mode::Plan;
        update.allowed_tools = read_only;
        update.mode_change = Mode::Plan;
        update.mode_change_reason = state.mode_change_reason;
    }
    co_return update;
}

} // namespace korvat::langgraph
