// The run's to-do list: its broadcast, the model's "update_todos" calls and the fallback marking.
#include <korvat/langgraph/nodes/internal.h>

namespace korvat::langgraph::detail {

QCoro::Task<void> _emit_todos(RunContext& ctx)
{
    // The event carries copies: later edits of the list never change what was sent.
    QJsonArray copies;
    int done = 0;
    for (const TodoItem& item : ctx.todos) {
        copies.append(QJsonObject{{QStringLiteral("id"), item.id},
                                  {QStringLiteral("title"), item.title},
                                  {QStringLiteral("status"), harness::todo_status_value(item.status)}});
        if (item.status == TodoStatus::Completed)
            ++done;
    }
    const QString summary = QStringLiteral("%1 of %2 To-dos Completed").arg(done).arg(copies.size());
    QJsonObject fields{{QStringLiteral("todos"), copies}, {QStringLiteral("summary"), summary}};
    co_await publish(ctx, EventType::TODOS_UPDATED, std::move(fields));
}

namespace {

/// A text entry of an action: absent, empty or without value gives "".
QString action_text(const QJsonObject& action, const char* key)
{
    const QJsonValue value = action.value(QLatin1String(key));
    return is_empty_value(value) ? QString() : display_text(value).trimmed();
}

/// The 1-based step of an action as a whole number; anything unusable gives 0.
std::int64_t action_step(const QJsonObject& action)
{
    const QJsonValue value = action.value(QLatin1String("step"));
    if (is_empty_value(value))
        return 0;
    // The caller refuses steps below 1, so 0 marks a value that is no whole number without a
    // separate error path.
    return whole_number(value).value_or(0);
}

// Expects the kind in lower case, which the caller ensures; the same holds for is_completion.
bool is_start(const QString& kind)
{
    return kind == QLatin1String("mark_in_progress") || kind == QLatin1String("start") ||
        kind == QLatin1String("begin");
}

bool is_completion(const QString& kind)
{
    return kind == QLatin1String("mark_completed") || kind == QLatin1String("complete") ||
        kind == QLatin1String("done") || kind == QLatin1String("finish");
}

} // namespace

// Applies the entries in order and skips unusable ones silently. One event is sent for the whole
// batch, and only if something changed. The arguments are taken by value, so they live in the
// coroutine's own frame while it is suspended.
QCoro::Task<QString> _execute_update_todos(QJsonObject args, RunContext& ctx)
{
    const QJsonValue actions = args.value(QLatin1String("actions"));
    QStringList changes;
    // A missing or non-array "actions" becomes an empty array, and the call ends with the
    // no-changes reply.
    for (const QJsonValue element : actions.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject action = element.toObject();
        const QString kind = action_text(action, "action").toLower();
        // Handled before the step is read, because a new item has no step yet.
        if (kind == QLatin1String("add")) {
            const QString title = action_text(action, "title");
            if (title.isEmpty())
                continue;
            const QString id = QStringLiteral("todo-") + QString::number(ctx.todos.size() + 1);
            ctx.todos.push_back({id, title, TodoStatus::Pending});
            changes << QStringLiteral("added: ") + title;
            continue;
        }
        // Compared before any arithmetic: a step far out of range is saturated at the 64-bit bounds.
        const std::int64_t step = action_step(action);
        if (step < 1 || step > static_cast<std::int64_t>(ctx.todos.size()))
            continue;
        // This reference is valid only until the next push_back, so it must not be kept beyond
        // this entry.
        TodoItem& item = ctx.todos[static_cast<std::size_t>(step - 1)];
        if (is_start(kind)) {
            // A completed item is not reopened. Other started items are left as they are, so
            // several can be in progress at once.
            if (item.status != TodoStatus::Completed) {
                item.status = TodoStatus::InProgress;
                changes << QStringLiteral("started: ") + item.title;
            }
        } else if (is_completion(kind)) {
            // An item can be completed straight from pending, without having been started.
            item.status = TodoStatus::Completed;
            changes << QStringLiteral("completed: ") + item.title;
        }
    }
    if (changes.isEmpty())
        co_return QStringLiteral("No to-do changes were applied.");
    co_await _emit_todos(ctx);
    co_return QStringLiteral("Updated to-dos: ") + changes.join(QStringLiteral(", "));
}

// Covers a model that starts work without reporting it: tools_node calls this before each batch.
// With completed, pending, pending, the second item is started and the list is sent. If an item is
// already in progress or none is pending, nothing changes and no event goes out.
QCoro::Task<void> _auto_mark_current_step(RunContext& ctx)
{
    for (const TodoItem& item : ctx.todos) {
        if (item.status == TodoStatus::InProgress)
            co_return;
    }
    for (TodoItem& item : ctx.todos) {
        if (item.status == TodoStatus::Pending) {
            item.status = TodoStatus::InProgress;
            co_await _emit_todos(ctx);
            co_return;
        }
    }
}

} // namespace korvat::langgraph::detail
