// Tool failure escalation and the continuation message it sharpens.
#include "support.h"

#include <korvat/langgraph/nodes/internal.h>

#include <gtest/gtest.h>

using namespace korvat::langgraph;
using namespace korvat::langgraph::detail;
using korvat::harness::RunContext;

namespace {

// Checks three helpers that turn a run's failure counters into text: whether to escalate, the
// notice that announces it, and the directive given to the agent. The constants and small builders
// here hold the expected paragraphs, and the table joins them in the order the directive must
// have. Counters are written into a fresh RunContext for each row, then all three helpers read
// that same context. The last test follows the directive into the continuation nudge, where it is
// placed between the main text and the validator note.
const QString PLAIN = QStringLiteral(
    "Your last tool call(s) failed. Do not repeat the same call. Inspect the actual error in the result and fix "
    "the root cause (file path, image dtype, variable name, working directory), then re-run a corrected version. "
    "Do not re-search the API or re-list folders you have already inspected this run.");

// Replaces PLAIN as the first paragraph once failures pile up. The total fills %1 and the streak
// %2, because each arg call takes the lowest marker left; strategic(3, 4) reads "failed 3 time(s)
// this run (4 in a row)". Swapping the calls would still compile but exchange the numbers.
QString strategic(int total, int streak)
{
    return QString::fromUtf8(
               "Your tool calls have failed %1 time(s) this run (%2 in a row). STOP re-running the same approach with "
               "small variations — that is not progress. Change strategy now: write the ENTIRE solution as one "
               "self-contained script, run it once, read the actual error, and fix the root cause in a single edit. "
               "Do NOT re-search the Korvat API or re-list folders you have already inspected this run — you already "
               "have that information. If the task cannot be completed (missing data, missing segmentation curves, "
               "permissions), state the blocker precisely and stop.")
        .arg(total)
        .arg(streak);
}

// This paragraph is added to the first one rather than replacing it, so it carries its own leading
// blank line.
QString repeats(int count)
{
    return QString::fromUtf8("\n\nYou have repeated the same tool call with identical arguments %1 time(s) this run. "
                             "Re-running an identical call returns the same (often truncated) result — it is not "
                             "progress. When output is truncated, print specific line ranges or write the output to a "
                             "file instead of re-running the same command.")
        .arg(count);
}

// Comes last when several paragraphs apply, and like repeats() it brings its own blank line, so
// expectations can be built by plain concatenation.
const QString SCRIPTS = QString::fromUtf8(
    "\n\nYour failing calls were mostly sandbox_run (script execution). When the Korvat helpers work when tested "
    "directly but fail inside your script, the bug is in YOUR code — re-read the exact failing lines and check "
    "argument order and types against the documented signature before writing a new variant.");

/// The failure counters of a run context.
struct Counters {
    // The table rows fill these fields by position, so reordering them would silently change the
    // meaning of every row. The defaults let a row leave out the names.
    int streak = 0;
    int total = 0;
    int repeated = 0;
    QStringList names = {};

    // Overwrites all four counters, so nothing from an earlier use of the context remains. The
    // streak and total are independent here: a row may hold a streak of 4 with a total of 3 to
    // test one threshold without the other.
    void apply_to(RunContext& ctx) const
    {
        ctx.consecutive_tool_failures = streak;
        ctx.tool_failures = total;
        ctx.tool_repeats = repeated;
        ctx.tool_failure_tools = names;
    }
};

} // namespace

TEST(Escalation, AbsentContextReadsAsZero)
{
    // A null context is valid input for all three helpers and behaves like one with no failures.
    EXPECT_FALSE(_tool_failure_escalation(nullptr));
    EXPECT_EQ(
        _escalation_notice(nullptr),
        QString::fromUtf8("Task not complete and 0 tool call(s) have failed — steering the agent to change strategy"));
    // Even with nothing failed the directive is not empty; it falls back to the plain paragraph.
    EXPECT_EQ(_failure_strategy_directive(nullptr), PLAIN);
}

// The three results have different thresholds, so a row can escalate and still get the mild
// directive: two failures escalate, but the text stays PLAIN.
TEST(Escalation, Table)
{
    struct Case {
        const char* name;
        Counters counters;
        bool escalates;
        QString notice;
        QString directive;
    };
    // Rows sit on both sides of each limit. One failure with two repeats does not escalate, while
    // two failures or three repeats do. The strategic text appears at a total of 5 or a streak of
    // 4, but not at 3 and 3. Two repeats show up in the notice, yet the repeats paragraph waits
    // for three. The script paragraph needs more than one recorded name and at least half of them
    // exactly sandbox_run: one of two qualifies, one of three does not.
    const Case cases[] = {
        {"one failure and two repeats",
         {1, 1, 2},
         false,
         "Task not complete and 1 tool call(s) have failed (2 identical call(s) repeated) — steering the agent to "
         "change strategy",
         PLAIN},
        {"two failures not in a row",
         {0, 2, 0},
         true,
         "Task not complete and 2 tool call(s) have failed — steering the agent to change strategy",
         PLAIN},
        {"two in a row",
         {2, 2, 0},
         true,
         "Task not complete and 2 tool call(s) have failed — steering the agent to change strategy",
         PLAIN},
        {"three repeats and no failure",
         {0, 0, 3},
         true,
         "Task not complete and 0 tool call(s) have failed (3 identical call(s) repeated) — steering the agent to "
         "change strategy",
         PLAIN + repeats(3)},
        {"total 5 with no streak",
         {0, 5, 0},
         true,
         "Task not complete and 5 tool call(s) have failed — steering the agent to change strategy",
         strategic(5, 0)},
        {"streak 3 total 3",
         {3, 3, 0},
         true,
         "Task not complete and 3 tool call(s) have failed — steering the agent to change strategy",
         PLAIN},
        {"streak 4",
         {4, 3, 0},
         true,
         "Task not complete and 3 tool call(s) have failed — steering the agent to change strategy",
         strategic(3, 4)},
        {"one sandbox_run entry is not script-heavy",
         {1, 1, 0, {"sandbox_run"}},
         false,
         "Task not complete and 1 tool call(s) have failed — steering the agent to change strategy",
         PLAIN},
        {"half sandbox_run is script-heavy",
         {0, 2, 0, {"sandbox_run", "read_file"}},
         true,
         "Task not complete and 2 tool call(s) have failed — steering the agent to change strategy",
         PLAIN + SCRIPTS},
        {"a third is not",
         {0, 3, 0, {"sandbox_run", "read_file", "list_dir"}},
         true,
         "Task not complete and 3 tool call(s) have failed — steering the agent to change strategy",
         PLAIN},
        {"longer names do not count",
         {0, 2, 0, {"sandbox_run_v2", "sandbox_runner"}},
         true,
         "Task not complete and 2 tool call(s) have failed — steering the agent to change strategy",
         PLAIN},
        {"all three paragraphs",
         {4, 6, 3, {"sandbox_run", "sandbox_run"}},
         true,
         "Task not complete and 6 tool call(s) have failed (3 identical call(s) repeated) — steering the agent to "
         "change strategy",
         strategic(6, 4) + repeats(3) + SCRIPTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context per row keeps the counters of one row out of the next.
        RunContext ctx;
        c.counters.apply_to(ctx);
        EXPECT_EQ(_tool_failure_escalation(&ctx), c.escalates);
        EXPECT_EQ(_escalation_notice(&ctx), c.notice);
        EXPECT_EQ(_failure_strategy_directive(&ctx), c.directive);
    }
}

// Either cause is enough for the stronger text: a second pass without progress, or enough failures
// on the first pass.
TEST(ContinuationNudge, EscalatesFromTheSecondPassOrOnFailures)
{
    AgentState state;
    state.prompt = QStringLiteral("Plot the CSV");
    // The 2 in this text is the pass number handed to the nudge, and the user's prompt is quoted
    // in full so that the task is restated. No context is passed, so no failure directive follows.
    const QString no_progress_two = QString::fromUtf8(
        "You have produced 2 consecutive messages that called no tool and delivered no result. That is not progress. "
        "The original task:\n\nPlot the CSV\n\nMake concrete progress NOW: call a tool to inspect the data, write the "
        "actual Python code, and save the output. A message that only describes the next step will be rejected again. "
        "Only stop when the deliverable is complete. (If the task is an informational question, the complete answer "
        "itself is the deliverable — finish writing it and stop.)");

    EXPECT_EQ(_continuation_nudge(state, 1), CONTINUE_NUDGE);
    EXPECT_EQ(_continuation_nudge(state, 1, QStringLiteral("no file saved")),
              CONTINUE_NUDGE + QStringLiteral("\n\nValidator note: no file saved"));
    // This particular note says nothing about the work, so it is dropped instead of being shown to
    // the agent.
    EXPECT_EQ(_continuation_nudge(state, 1, QStringLiteral("validator unavailable")), CONTINUE_NUDGE);
    EXPECT_EQ(_continuation_nudge(state, 2), no_progress_two);

    RunContext failing;
    // Two failures reach the escalation threshold while the streak and total stay below the
    // strategic one, so the directive expected below is PLAIN.
    Counters{2, 2, 0}.apply_to(failing);
    const QString escalated = _continuation_nudge(state, 1, QStringLiteral("why"), &failing);
    // The count is still 1, which shows that the failures and not the pass number chose this text.
    EXPECT_TRUE(escalated.startsWith(QStringLiteral("You have produced 1 consecutive messages")))
        << escalated.toStdString();
    // Checks order as well as content: the directive follows the nudge text and the validator note
    // closes the message.
    EXPECT_TRUE(escalated.endsWith(QStringLiteral("\n\n") + PLAIN + QStringLiteral("\n\nValidator note: why")));
}
