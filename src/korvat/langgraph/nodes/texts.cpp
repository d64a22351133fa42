// The long texts and hint words of the agent nodes.
#include <korvat/langgraph/nodes/internal.h>

namespace korvat::langgraph::detail {

// Entries must be lower case, because looks_like_complex_task lowers the prompt before it
// searches. An entry that contains another one counts twice, as "for each" does with "each", and
// so makes a prompt complex by itself. The list is filled during static initialisation, so
// initialisers in other source files must not depend on it.
const QStringList COMPLEXITY_HINTS = {
    QStringLiteral("write"),     QStringLiteral("create"),    QStringLiteral("generate"),  QStringLiteral("save"),
    QStringLiteral("process"),   QStringLiteral("convert"),   QStringLiteral("extract"),   QStringLiteral("analyze"),
    QStringLiteral("implement"), QStringLiteral("build"),     QStringLiteral("compute"),   QStringLiteral("download"),
    QStringLiteral("each"),      QStringLiteral("for every"), QStringLiteral("for each"),  QStringLiteral("all cases"),
    QStringLiteral("all files"), QStringLiteral("loop"),      QStringLiteral("batch"),     QStringLiteral("script"),
    QStringLiteral("code"),      QStringLiteral("folder"),    QStringLiteral("directory"), QStringLiteral("pipeline"),
    QStringLiteral("workflow"),  QStringLiteral("export"),    QStringLiteral("render"),    QStringLiteral("plot"),
    QStringLiteral("chart"),     QStringLiteral("report"),    QStringLiteral("csv"),       QStringLiteral("png"),
    QStringLiteral("en face"),   QStringLiteral("project"),   QStringLiteral("slab"),      QStringLiteral("volume"),
};

// The reply format is a contract with the code: _extract_plan_steps reads only list items, and
// plan_node compares the whole trimmed reply with NO_PLAN, ignoring case. The limit of 3-8 steps
// is only a request to the model; a longer list is accepted in full.
const QString PLANNER_SYSTEM =
    QStringLiteral("You are the planning module of a coding agent. Given the user's task, produce a concise, "
                   "concrete, step-by-step plan as a numbered markdown list. Each step must be actionable with the "
                   "available tools (inspect files, search the Korvat API, run sandbox Python, edit files). Keep it "
                   "to 3-8 steps. Do not start doing the work — output ONLY the plan.\n\n"
                   "If the task is trivial (a single tool call or a short answer), reply with exactly: NO_PLAN");

// Asking for the remaining steps only matters to _merge_todos, which keeps completed and started
// items and appends each step of the reply. A plan that repeated finished work would show it twice
// in the list.
const QString REPLANNER_SYSTEM =
    QStringLiteral("You are the replanning module of a coding agent. The agent has a plan but the current step "
                   "failed or stalled. Given the task, the existing plan, and what has failed so far, produce a "
                   "REVISED numbered plan for the REMAINING steps only. If the failing step is too big, break it "
                   "into smaller sub-steps. Output ONLY the revised plan.\n\n"
                   "If nothing remains to be done, reply with exactly: NO_PLAN");

// The second paragraph limits the first: without it, a plain question would also be answered with
// the order to call tools and save output.
const QString CONTINUE_NUDGE =
    QStringLiteral("Your previous message did not call a tool and did not produce the requested deliverable. "
                   "Continue working now: call the tool you need to inspect the data, write the Python code, save "
                   "the output, and only give a final answer when the task is fully complete. Do not stop with a "
                   "narration or a plan to work.\n\n"
                   "If the task is an informational question (self-introduction, capability list, explanation), the "
                   "complete answer itself is the deliverable — finish writing it and stop; do not run tools to "
                   "prove claims.");

// Tools are optional here, as the code itself may be the answer. That fits route_after_agent,
// which finishes on a reply with a fenced code block unless it was cut off.
const QString NO_SUBAGENTS_NUDGE =
    QStringLiteral("There are no sub-agents. Do the work yourself now. Do not emit a delegation plan. Write the "
                   "actual Python code (and use tools if needed), then stop.");

// tools_node returns this as the result of the refused call, so the model gets an answer to its
// call although the tool did not run.
const QString PLAN_MODE_BLOCKED =
    QStringLiteral("Blocked in Plan mode. Only read-only tools are available. Finish the plan; the user will "
                   "Execute to switch to Agent mode.");

// The leading blank line sets the note apart from the text it follows.
const QString LOOP_LIMIT_NOTE =
    QStringLiteral("\n\n"
                   "[LangGraph] Loop limit reached — the task may not be complete. The agent was asked to continue "
                   "but exhausted its budget.");

// The action names and the "step" key must match what _execute_update_todos accepts, and N counts
// from 1 as it does there. An unknown action name is skipped without an error, so a renamed action
// would silently stop updating the list.
const QString TODO_INSTRUCTIONS =
    QStringLiteral("\n\n"
                   "Track your progress with the update_todos tool — call it before and after each step: {'action': "
                   "'mark_in_progress', 'step': N} when you start step N, and {'action': 'mark_completed', 'step': "
                   "N} when you finish it. The UI renders this list live, so keeping it current is part of the "
                   "task. Add new steps if the work splits. If a step stalls (repeated failures), stop and let the "
                   "harness re-plan.");

} // namespace korvat::langgraph::detail
