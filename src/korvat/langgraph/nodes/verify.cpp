// Verification of text-only replies and nudges of a stalled agent.
#include <korvat/harness/loop/react.h>
#include <korvat/langgraph/nodes/internal.h>
#include <korvat/langgraph/validator.h>

namespace korvat::langgraph {

using namespace detail;

namespace detail {

// Only failures to make or run the judge are absorbed here. `ctx` is held by reference and must
// outlive the task, while the reply text is the coroutine's own copy.
QCoro::Task<Verdict> _decide_continuation(RunContext& ctx, QString reply_text)
{
    // Binding the judge is not guarded: a judge that cannot be bound at all leaves the node.
    const ValidatorFactory make_judge = bind_validator_factory();
    std::optional<QString> failure;
    try {
        const std::unique_ptr<LangChainCompletionValidator> judge = make_judge(ctx);
        // Thrown inside the guarded block on purpose: a factory that returns nothing takes the
        // same fallback as a judge that fails.
        if (!judge)
            throw std::runtime_error("no completion judge was made");
        Verdict verdict = co_await judge->decide(reply_text);
        co_return verdict;
    } catch (const std::exception& e) {
        // The message is copied because the exception ends with its handler, and the log line
        // below still needs the text.
        failure = QString::fromUtf8(e.what());
    }
    // A judge that cannot decide keeps the agent working.
    qCWarning(lcNodes, "completion validator failed: %s", qUtf8Printable(*failure));
    co_return Verdict{true, JUDGE_UNAVAILABLE};
}

} // namespace detail

namespace {

/// The nudge as the model receives it, and as the run records it.
ChatMessage record_nudge(RunContext& ctx, const QString& nudge)
{
    append_turn(ctx.run, Role::User, nudge);
    return ChatMessage::user(nudge);
}

} // namespace

// Publishes the phase, asks the judge, then returns either a finishing update or one that carries
// a nudge. The state is only read; changes to it travel in the returned update. Both references
// must stay valid until the task completes.
QCoro::Task<StateUpdate> verify_node(const AgentState& state, const RunConfig& config)
{
    RunContext& ctx = harness::run_context(config);
    const QString reply = latest_reply(state);

    co_await publish_phase(ctx, Phase::VERIFY);
    const Verdict verdict = co_await _decide_continuation(ctx, reply);
    // The raised count goes into the nudge text as well as the update, so this round already
    // counts when the nudge is worded.
    const int no_progress = state.no_progress + 1;

    StateUpdate update;
    update.should_continue = verdict.should_continue;
    update.no_progress = no_progress;
    // A finished run gets no nudge and no budget extension; the judged reply serves as both
    // summary and final text.
    if (!verdict.should_continue) {
        update.ok = true;
        update.summary = reply;
        update.final_text = reply;
        co_return update;
    }

    const QString nudge = _continuation_nudge(state, no_progress, verdict.reason, &ctx);
    // record_nudge appends to the run's record as well as building the message, so a second call
    // would record the turn twice.
    update.messages = std::vector<ChatMessage>{record_nudge(ctx, nudge)};
    QString notice;
    // A tool failure escalation takes precedence over the judge's reason in the notice.
    if (_tool_failure_escalation(&ctx))
        notice = _escalation_notice(&ctx);
    else
        notice = QStringLiteral("Task not complete — ") +
            (verdict.reason.isEmpty() ? QStringLiteral("agent must keep working") : verdict.reason);
    co_await publish_notice(ctx, notice);

    // The flag limits the run to one extension. At turn 40 of 40 the limit becomes 40 plus
    // BUDGET_EXTEND_TURNS; once the flag is stored, reaching that limit extends nothing.
    if (state.turns >= state.effective_max_turns() && !state.budget_extended) {
        const int extended = state.effective_max_turns() + BUDGET_EXTEND_TURNS;
        update.max_turns = extended;
        update.budget_extended = true;
        const QString extension = QStringLiteral("Task not finished at the turn budget — one extension granted (now ") +
            QString::number(extended) + QStringLiteral(" turns).");
        co_await publish_notice(ctx, extension);
    }
    co_return update;
}

// Unlike verification, this asks no judge, leaves should_continue unset and never extends the turn
// budget.
QCoro::Task<StateUpdate> nudge_node(const AgentState& state, const RunConfig& config)
{
    RunContext& ctx = harness::run_context(config);
    const QString reply = _last_ai_text(state);
    const int no_progress = state.no_progress + 1;

    QString nudge;
    QString notice;
    // Tested first, so a fake delegation gets its fixed nudge even when a tool failure escalation
    // is also due.
    if (harness::loop::_looks_like_fake_delegation(reply)) {
        nudge = NO_SUBAGENTS_NUDGE;
        notice = QStringLiteral("Rejected fake delegation plan — asking agent to do the work");
    } else {
        // No verdict exists on this path, hence the empty reason.
        nudge = _continuation_nudge(state, no_progress, QString(), &ctx);
        notice = _tool_failure_escalation(&ctx)
            ? _escalation_notice(&ctx)
            : QStringLiteral("Agent reply was truncated — nudging it to continue working");
    }
    // Here the notice comes before the turn; verification records the turn first.
    co_await publish_notice(ctx, notice);

    StateUpdate update;
    update.no_progress = no_progress;
    update.messages = std::vector<ChatMessage>{record_nudge(ctx, nudge)};
    co_return update;
}

} // namespace korvat::langgraph
