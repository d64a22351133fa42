/*
 * Builds the message list for one model call from the arguments alone, keeping no state between
 * calls. The system prompt comes first, then the recent messages or their tail, then the user's
 * text if asked for. Two rules shape the middle: cutting old turns must not lose the task, and the
 * task must not appear twice in a row at the end. Both rest on is_task_record, which recognises
 * the task by role and trimmed text.
 */
#include <korvat/harness/context/assembler.h>

#include <QStringList>

#include <algorithm>

namespace korvat::harness::context {

namespace {

const QString DEFAULT_ROLE_PROMPT =
    QStringLiteral("You are a coding agent of the Korvat application. Work on the user's task step by step.");

QString mode_rules(Mode mode)
{
    // Agent shares the final return, so a value outside the enumerators also gets the agent rules.
    switch (mode) {
    case Mode::Ask:
        return QStringLiteral("Mode: ask. Answer the user's question directly; no tools are available.");
    case Mode::Plan:
        return QStringLiteral("Mode: plan. Inspect with the read-only tools only and write a Markdown plan for "
                              "the user to review; do not change anything.");
    case Mode::Agent:
        break;
    }
    return QStringLiteral("Mode: agent. Do the task with the tools and finish with the deliverable.");
}

QString system_prompt(const BuildMessagesArgs& args)
{
    QStringList parts;
    const QString role = args.role_prompt.trimmed();
    parts.append(role.isEmpty() ? DEFAULT_ROLE_PROMPT : role);
    parts.append(mode_rules(args.mode));
    if (!args.project.trimmed().isEmpty())
        parts.append(QStringLiteral("Project: ") + args.project.trimmed());
    // A QSet has no fixed order; sorting gives the same prompt text for the same tools.
    QStringList tools = args.allowed_tools.values();
    std::sort(tools.begin(), tools.end());
    parts.append(tools.isEmpty() ? QStringLiteral("No tools are available.")
                                 : QStringLiteral("Tools: ") + tools.join(QStringLiteral(", ")));
    return parts.join(QStringLiteral("\n\n"));
}

bool is_task_record(const AssembledMessage& m, const QString& task)
{
    // Only the message is trimmed here, so the caller must pass a trimmed task.
    return m.role == Role::User && m.content.trimmed() == task;
}

} // namespace

std::vector<AssembledMessage> ContextAssembler::build_messages(const BuildMessagesArgs& args)
{
    std::vector<AssembledMessage> out;
    out.push_back({Role::System, system_prompt(args)});

    const QString task = args.user_text.trimmed();
    const auto& recent = args.recent_messages;
    auto first = recent.begin();
    if (args.keep_turns) {
        // A negative count is treated as 0, which drops all recent messages.
        const auto keep = static_cast<std::ptrdiff_t>(std::max(0, *args.keep_turns));
        if (static_cast<std::ptrdiff_t>(recent.size()) > keep) {
            first = recent.end() - keep;
            // A compacted input must still carry the task when it is not appended below.
            const bool kept = std::any_of(first, recent.end(), [&](const auto& m) { return is_task_record(m, task); });
            // With recent messages [task, a, b, c], keep_turns 2 and no appending, the output is
            // system, task, b, c.
            if (!args.append_current_user && !kept && !task.isEmpty())
                out.push_back({Role::User, args.user_text});
        }
    }
    out.insert(out.end(), first, recent.end());

    // The harness records the task as the run's first turn: do not send it twice in a row.
    const bool task_is_last = out.size() > 1 && is_task_record(out.back(), task);
    // Only the last message counts: a task further back, followed by other turns, is appended
    // again.
    if (args.append_current_user && !task_is_last)
        out.push_back({Role::User, args.user_text});
    return out;
}

} // namespace korvat::harness::context
