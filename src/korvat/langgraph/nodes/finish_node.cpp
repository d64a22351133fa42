// The finishing node: settles the run's outcome, closes its to-dos and stores a Plan-mode plan.
#include <korvat/agents/plan_store.h>
#include <korvat/langgraph/nodes/internal.h>

namespace korvat::langgraph {

using namespace detail;

namespace {

// Settles how a run ended and reports it. finish_node checks for cancellation, then an error, then
// a usable reply, and from these fixes the success flag and the final text. Only a run with
// neither cancellation nor error has its to-dos settled or its plan stored. A Plan-mode run with
// text returns early with its own update, and on both ways out the DONE phase is the last thing
// published. The limit here cuts the plan text in the event only; the update carries it whole.
inline constexpr qsizetype PLAN_READY_SUMMARY_CHARS = 32000;

/// Closes the open to-dos of a successful run, or returns the started ones of an unsuccessful run to
/// the queue; publishes the list when anything changed.
QCoro::Task<void> settle_todos(RunContext& ctx, bool ok)
{
    bool changed = false;
    for (TodoItem& item : ctx.todos) {
        if (ok && item.status != TodoStatus::Completed) {
            item.status = TodoStatus::Completed;
            changed = true;
        } else if (!ok && item.status == TodoStatus::InProgress) {
            item.status = TodoStatus::Pending;
            changed = true;
        }
    }
    if (changed)
        co_await _emit_todos(ctx);
}

} // namespace

QCoro::Task<StateUpdate> finish_node(const AgentState& state, const RunConfig& config)
{
    RunContext& ctx = harness::run_context(config);

    QString final_text = latest_reply(state).trimmed();
    const QString error = state.error.trimmed();
    bool ok = state.ok;
    // The stop may be recorded in the graph state or only in the run context, so either flag
    // counts.
    const bool cancelled = state.cancelled || ctx.cancelled;

    // Tested before the error, so a run with both ends as cancelled and its error text is not
    // added.
    if (cancelled) {
        ok = false;
        const QString summary = state.summary.trimmed();
        if (final_text.isEmpty())
            final_text = summary.isEmpty() ? QStringLiteral("Cancelled") : summary;
    } else if (!error.isEmpty()) {
        ok = false;
        // The error text stands in when there is no summary. A run stopped by the graph's step cap
        // comes this way too, since the cap sets state.error.
        const QString summary = (state.summary.isEmpty() ? state.error : state.summary).trimmed();
        final_text = final_text.isEmpty() ? summary : (final_text + QStringLiteral("\n\n") + summary).trimmed();
    } else if (!final_text.isEmpty()) {
        // Here ok can only be raised. A reply with a code fence counts as a result unless it was
        // cut off for length; in Ask mode any non-empty reply will do.
        if (final_text.contains(QLatin1String("```")) && state.last_finish_reason != QLatin1String("length"))
            ok = true;
        else if (state.mode == Mode::Ask)
            ok = true;
    }

    const bool settled_normally = !cancelled && error.isEmpty();
    // This has to follow the branches above, because the final value of ok decides whether open
    // items are completed or started ones requeued.
    if (settled_normally && !ctx.todos.empty())
        co_await settle_todos(ctx, ok);

    if (settled_normally && state.mode == Mode::Plan && !final_text.isEmpty()) {
        QString plan = agents::plan_store::extract_markdown_plan(final_text);
        // When no plan can be extracted, the whole reply serves as the plan, so the plan is not
        // empty from here on.
        if (plan.isEmpty())
            plan = final_text;
        if (!state.project.isEmpty()) {
            // A failed write is only logged; the event and the update below still deliver the
            // plan.
            try {
                agents::plan_store::write_plan(state.project, state.session_id.value_or(QStringLiteral("unknown")),
                                               plan);
            } catch (const std::exception& e) {
                qCDebug(lcNodes, "write_plan failed\n%s", qUtf8Printable(failure_trace(e)));
            }
        }
        QJsonObject fields{{QStringLiteral("summary"), left_code_points(plan, PLAN_READY_SUMMARY_CHARS)},
                           {QStringLiteral("message"), QStringLiteral("Plan ready — review and execute when ready")}};
        co_await publish(ctx, EventType::PLAN_READY, std::move(fields));
        co_await publish_phase(ctx, Phase::DONE);
        StateUpdate update;
        update.ok = true;
        update.summary = plan;
        update.final_text = final_text;
        update.plan = plan;
        update.plan_ready = true;
        co_return update;
    }

    // The note is added only to existing text, so a run without a reply keeps an empty final text.
    if (settled_normally && !ok && !final_text.isEmpty())
        final_text = (final_text + LOOP_LIMIT_NOTE).trimmed();
    co_await publish_phase(ctx, Phase::DONE);

    StateUpdate update;
    update.ok = ok;
    update.summary = final_text;
    update.final_text = final_text;
    co_return update;
}

} // namespace korvat::langgraph
