// The planning node: a first plan of a complex task, or a revised plan of a stalled one.
#include <korvat/langgraph/nodes/internal.h>

#include <stdexcept>

namespace korvat::langgraph {

using namespace detail;

namespace {

/// The planner's reply, read until the end or the host's stop.
QCoro::Task<QString> read_planner_reply(RunContext& ctx, const QString& system_text, const QString& user_text)
{
    // plan_node catches this as a std::exception, so a missing model is reported like any other
    // planner failure and the run goes on.
    if (!ctx.model)
        throw std::logic_error("the run context has no chat model");
    std::vector<ChatMessage> messages{ChatMessage::system(system_text), ChatMessage::user(user_text)};
    QString text;
    QCoro::AsyncGenerator<StreamChunk> stream = ctx.model->stream(std::move(messages));
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        // Tested before the chunk is used: a stop drops the chunk just received and returns the
        // text gathered so far.
        if (ctx.cancelled)
            break;
        text += _chunk_text(*it);
        co_await ++it;
    }
    co_return text;
}

} // namespace

// Of the updates built here, only the one at the end sets plan and plan_steps. The failure and
// no-plan updates leave them unset, and merge_update then keeps the values the state already has.
QCoro::Task<StateUpdate> plan_node(const AgentState& state, const RunConfig& config)
{
    RunContext& ctx = harness::run_context(config);
    if (ctx.cancelled)
        co_return cancelled_update();

    co_await publish_phase(ctx, Phase::THINK);
    const std::pair<QString, QString> prompt = _build_plan_prompt(state, ctx);

    QString plan_text;
    // C++ does not allow co_await inside a catch handler, so the message is kept here and the
    // notice is published after the block.
    std::optional<QString> failure;
    try {
        plan_text = co_await read_planner_reply(ctx, prompt.first, prompt.second);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        // The run goes on without a new plan, under its previous plan if it had one.
        qCWarning(lcNodes, "planner failed: %s", qUtf8Printable(*failure));
        co_await publish_notice(ctx, QStringLiteral("Planner failed: ") + *failure);
        StateUpdate update;
        // plan_done makes route_mode choose the agent, and the unchanged version means that a
        // failed request does not count towards MAX_PLAN_VERSIONS.
        update.plan_done = true;
        update.plan_version = state.plan_version;
        co_return update;
    }

    plan_text = plan_text.trimmed();
    const QStringList steps = _extract_plan_steps(plan_text);
    // A reply without list items counts as no plan too, for example a paragraph of prose or an
    // empty reply.
    const bool no_plan = plan_text.toUpper() == QLatin1String("NO_PLAN") || steps.isEmpty();
    const int version = state.plan_version + 1;
    // The same test as in _build_plan_prompt, so the reply is handled as the kind of plan that was
    // asked for.
    const bool replan = !state.plan.trimmed().isEmpty();

    if (no_plan) {
        co_await publish_notice(ctx, QStringLiteral("Task judged trivial — proceeding without a plan"));
        // The count lives in the context and in the state. tools_node copies the context's value
        // into its update, so a reset of the state alone would be undone by the next batch of
        // tools.
        ctx.consecutive_tool_failures = 0;
        StateUpdate update;
        update.plan_done = true;
        update.plan_version = version;
        update.no_progress = 0;
        update.consecutive_tool_failures = 0;
        co_return update;
    }

    append_turn(ctx.run, Role::Assistant, plan_text, Phase::THINK);

    if (replan) {
        ctx.todos = _merge_todos(ctx.todos, steps);
        co_await _emit_todos(ctx);
        co_await publish_notice(ctx,
                                QStringLiteral("Step stalled — plan revised to v") + QString::number(version) +
                                    QStringLiteral(" (") + QString::number(steps.size()) +
                                    QStringLiteral(" remaining step(s)). Continuing automatically."));
    } else {
        ctx.todos = _todos_from_steps(steps);
        co_await _emit_todos(ctx);
        co_await publish_phase(ctx, Phase::DONE);
        // The budget only ever rises here.
        const int budget = _plan_turn_budget(steps);
        if (budget > ctx.max_turns) {
            ctx.max_turns = budget;
            co_await publish_notice(ctx,
                                    QString::number(steps.size()) +
                                        QStringLiteral("-step plan — turn budget raised to ") +
                                        QString::number(budget) + QStringLiteral(" so the task can complete."));
        }
    }

    ctx.consecutive_tool_failures = 0;
    StateUpdate update;
    update.plan = plan_text;
    update.plan_steps = steps;
    update.plan_version = version;
    update.plan_done = true;
    update.no_progress = 0;
    update.consecutive_tool_failures = 0;
    // The routers read the limit from the state through effective_max_turns, so a raised budget
    // has to be copied there from the context.
    update.max_turns = ctx.max_turns;
    co_return update;
}

} // namespace korvat::langgraph
