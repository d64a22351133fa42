// Escalation of repeated tool failures: the test, the user notice and the directive for the model.
#include <korvat/langgraph/nodes/internal.h>

namespace korvat::langgraph::detail {

namespace {

// Decides from the run's failure counters whether the model is stuck, and words the texts that
// follow from it. One function makes the test, one writes the notice about the failures, one
// writes the advice to the model, and _continuation_nudge combines test and advice into the
// message that sends the model back to work. The counters are copied from the run context by
// counts_of and are not changed here, so repeated calls on an unchanged context agree.
struct FailureCounts {
    // Failures in a row, as opposed to total, which also counts failures with successes between
    // them.
    int streak = 0;
    int total = 0;
    // Calls repeated with identical arguments. They are judged by a threshold of their own, apart
    // from the failure counts.
    int repeats = 0;
    // Duplicates carry meaning: script_heavy counts how often one name occurs to find its share.
    QStringList names;
};

// Without a context all counts are zero and the list is empty, so the text builders need no null
// check of their own.
FailureCounts counts_of(const RunContext* ctx)
{
    if (ctx == nullptr)
        return {};
    return {ctx->consecutive_tool_failures, ctx->tool_failures, ctx->tool_repeats, ctx->tool_failure_tools};
}

bool script_heavy(const QStringList& names)
{
    // A single failure shows no pattern, and leaving here also keeps the division below from
    // dividing by zero.
    if (names.size() < 2)
        return false;
    const auto scripts = names.count(QStringLiteral("sandbox_run"));
    // Exactly half is enough: one sandbox_run among two names gives 0.5 and passes, one among
    // three does not.
    return static_cast<double>(scripts) / static_cast<double>(names.size()) >= 0.5;
}

} // namespace

// One threshold reached is enough. Two failures escalate even with successes between them, and
// three identical repeats escalate even when no call failed.
bool _tool_failure_escalation(const RunContext* ctx)
{
    if (ctx == nullptr)
        return false;
    const FailureCounts counts = counts_of(ctx);
    return counts.streak >= FAILURE_ESCALATE_AT || counts.total >= FAILURE_ESCALATE_AT ||
        counts.repeats >= REPEAT_ESCALATE_AT;
}

QString _escalation_notice(const RunContext* ctx)
{
    const FailureCounts counts = counts_of(ctx);
    QString notice = QStringLiteral("Task not complete and ") + QString::number(counts.total) +
        QStringLiteral(" tool call(s) have failed");
    // The repeats are mentioned only when there are some, so the notice does not report zero of
    // them.
    if (counts.repeats != 0)
        notice +=
            QStringLiteral(" (") + QString::number(counts.repeats) + QStringLiteral(" identical call(s) repeated)");
    notice += QStringLiteral(" — steering the agent to change strategy");
    return notice;
}

// Joins up to three parts: a base text, strict or mild, then a paragraph on repeated calls and one
// on failing scripts. The two extra paragraphs depend on their own tests, so either, both or
// neither may follow.
QString _failure_strategy_directive(const RunContext* ctx)
{
    const FailureCounts counts = counts_of(ctx);
    QString directive;
    // This threshold of 4 lies above the escalation threshold of 2, so the advice hardens in
    // steps: with two or three failures the milder text is used, from the fourth on the strict
    // one.
    if (counts.streak >= FAILURE_STRATEGIC_AT || counts.total >= FAILURE_STRATEGIC_AT) {
        directive = QStringLiteral("Your tool calls have failed ") + QString::number(counts.total) +
            QStringLiteral(" time(s) this run (") + QString::number(counts.streak) +
            QStringLiteral(" in a row). STOP re-running the same approach with small variations — that is not "
                           "progress. Change strategy now: write the ENTIRE solution as one self-contained script, "
                           "run it once, read the actual error, and fix the root cause in a single edit. Do NOT "
                           "re-search the Korvat API or re-list folders you have already inspected this run — you "
                           "already have that information. If the task cannot be completed (missing data, missing "
                           "segmentation curves, permissions), state the blocker precisely and stop.");
    } else {
        directive = QStringLiteral(
            "Your last tool call(s) failed. Do not repeat the same call. Inspect the actual error in the "
            "result and fix the root cause (file path, image dtype, variable name, working directory), then "
            "re-run a corrected version. Do not re-search the API or re-list folders you have already "
            "inspected this run.");
    }
    // The same limit as in _tool_failure_escalation, so an escalation caused by repeats always
    // carries this paragraph.
    if (counts.repeats >= REPEAT_ESCALATE_AT) {
        directive += QStringLiteral("\n\nYou have repeated the same tool call with identical arguments ") +
            QString::number(counts.repeats) +
            QStringLiteral(" time(s) this run. Re-running an identical call returns the same (often truncated) "
                           "result — it is not progress. When output is truncated, print specific line ranges or "
                           "write the output to a file instead of re-running the same command.");
    }
    if (script_heavy(counts.names)) {
        directive += QStringLiteral(
            "\n\nYour failing calls were mostly sandbox_run (script execution). When the Korvat helpers "
            "work when tested directly but fail inside your script, the bug is in YOUR code — re-read the "
            "exact failing lines and check argument order and types against the documented signature "
            "before writing a new variant.");
    }
    return directive;
}

// Picks the short standard nudge or a longer one that restates the task, then adds the failure
// directive and the validator's reason, in that order. A null context counts as no escalation.
QString _continuation_nudge(const AgentState& state, int no_progress, const QString& reason, const RunContext* ctx)
{
    const bool escalate = _tool_failure_escalation(ctx);
    QString message;
    // The short text needs both conditions: at most one message without progress and no
    // escalation. Two such messages, or an escalation at any count, bring the long one.
    if (no_progress <= 1 && !escalate) {
        message = CONTINUE_NUDGE;
    } else {
        message = QStringLiteral("You have produced ") + QString::number(no_progress) +
            QStringLiteral(" consecutive messages that called no tool and delivered no result. That is not "
                           "progress. The original task:\n\n") +
            state.prompt +
            QStringLiteral("\n\nMake concrete progress NOW: call a tool to inspect the data, write the actual Python "
                           "code, and save the output. A message that only describes the next step will be rejected "
                           "again. Only stop when the deliverable is complete. (If the task is an informational "
                           "question, the complete answer itself is the deliverable — finish writing it and stop.)");
    }
    // The same test result steers both the choice of text and this addition, so the directive
    // never follows the short nudge.
    if (escalate)
        message += QStringLiteral("\n\n") + _failure_strategy_directive(ctx);
    // The reason of a judge that could not decide is no note of the judge's.
    if (!reason.isEmpty() && reason != JUDGE_UNAVAILABLE)
        message += QStringLiteral("\n\nValidator note: ") + reason;
    return message;
}

} // namespace korvat::langgraph::detail
