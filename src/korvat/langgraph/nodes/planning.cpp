// Planning rules: prompts, step extraction, the failure summary, to-dos from steps and the budget.
#include <korvat/langgraph/nodes/internal.h>

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace korvat::langgraph::detail {

// Takes the text after each list marker, in order, and drops all other lines. "2) Load data" gives
// "Load data", while "2)Load data" and "**Goal**" give nothing, because white space must follow
// the marker. Lines are trimmed first, so an indented sub-item becomes a step of its own.
QStringList _extract_plan_steps(const QString& plan_text)
{
    // Unicode digits and white space count, as they do in the replies of multilingual models.
    static const QRegularExpression step_pattern(QStringLiteral(R"(^\s*(?:\d+[\.\)]|[-*])\s+(.*)$)"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
    QStringList steps;
    for (const QString& raw : split_lines(plan_text)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.toUpper() == QLatin1String("NO_PLAN"))
            continue;
        const QRegularExpressionMatch match = step_pattern.match(line);
        if (!match.hasMatch())
            continue;
        const QString step = match.captured(1).trimmed();
        if (!step.isEmpty())
            steps << step;
    }
    return steps;
}

namespace {

// Takes its list by value, so sorting does not disturb the caller's order. The same set of tools
// thus gives the same prompt text, and an empty list gives "[]".
QString list_notation(QStringList names)
{
    names.sort();
    QStringList quoted;
    quoted.reserve(names.size());
    for (const QString& name : names)
        quoted << quoted_name(name);
    return QStringLiteral("[") + quoted.join(QStringLiteral(", ")) + QStringLiteral("]");
}

} // namespace

// Returns the system text first and the user text second. A plan of white space alone counts as
// none and selects the first-plan prompt.
std::pair<QString, QString> _build_plan_prompt(const AgentState& state, const RunContext& ctx)
{
    const QString current_plan = state.plan.trimmed();
    QString user = QStringLiteral("TASK:\n") + state.prompt + QStringLiteral("\n\nAVAILABLE TOOLS:\n") +
        list_notation(state.allowed_tools) + QStringLiteral("\n\n");
    if (current_plan.isEmpty()) {
        user += QStringLiteral("Produce a numbered step-by-step plan for completing this task.");
        return {PLANNER_SYSTEM, user};
    }
    // Empty when the replan was caused by missing progress and not by tool failures.
    QString failures = _failure_context(&ctx);
    if (failures.isEmpty())
        failures = QStringLiteral("Nothing failed yet — the plan stalled.");
    user += QStringLiteral("CURRENT PLAN:\n") + current_plan + QStringLiteral("\n\nWHAT HAS FAILED:\n") + failures +
        QStringLiteral("\n\nProduce a REVISED plan for the remaining steps.");
    return {REPLANNER_SYSTEM, user};
}

// For the failures b, a, a, c the names are collected as b, a, c with counts 1, 2, 1, and the
// result is "a (2×), b (1×), c (1×)". No context or no failures gives an empty string.
QString _failure_context(const RunContext* ctx)
{
    if (ctx == nullptr || ctx->tool_failure_tools.isEmpty())
        return {};
    // Names in order of their first failure, with their counts; a stable sort keeps that order
    // among equal counts.
    QStringList names;
    QHash<QString, int> counts;
    for (const QString& name : ctx->tool_failure_tools) {
        // The subscript inserts a count of 0 for a new name, so the old value is 0 only at its
        // first failure and each name is listed once.
        if (counts[name]++ == 0)
            names << name;
    }
    std::stable_sort(names.begin(), names.end(),
                     [&counts](const QString& a, const QString& b) { return counts.value(a) > counts.value(b); });
    QStringList parts;
    for (qsizetype i = 0; i < std::min<qsizetype>(5, names.size()); ++i)
        parts << names[i] + QStringLiteral(" (") + QString::number(counts.value(names[i])) + QStringLiteral("×)");
    return parts.join(QStringLiteral(", "));
}

std::vector<TodoItem> _todos_from_steps(const QStringList& steps)
{
    std::vector<TodoItem> todos;
    todos.reserve(static_cast<std::size_t>(steps.size()));
    // Ids count from 1 within the given steps. The update_todos calls find an item by its position
    // in the list, not by this id.
    for (qsizetype i = 0; i < steps.size(); ++i)
        todos.push_back({QStringLiteral("todo-") + QString::number(i + 1), steps[i], TodoStatus::Pending});
    return todos;
}

int _plan_turn_budget(const QStringList& steps)
{
    if (steps.isEmpty())
        return 0;
    // The minimum is taken in the wide type, so the product is capped before it is narrowed to
    // int.
    const qsizetype wanted = steps.size() * PLAN_TURNS_PER_STEP + PLAN_TURNS_GRACE;
    return static_cast<int>(std::min<qsizetype>(wanted, MAX_PLAN_TURNS));
}

// Keeps finished and started items in their order and replaces the rest with the revised steps.
// With one completed, one started and two pending items, three new steps make a list of five, and
// the first new step is number 3 for update_todos.
std::vector<TodoItem> _merge_todos(const std::vector<TodoItem>& existing, const QStringList& steps)
{
    std::vector<TodoItem> merged;
    for (const TodoItem& item : existing) {
        if (item.status == TodoStatus::Completed || item.status == TodoStatus::InProgress)
            merged.push_back(item);
    }
    for (TodoItem& item : _todos_from_steps(steps))
        merged.push_back(std::move(item));
    return merged;
}

} // namespace korvat::langgraph::detail
