/*
 * Stores the host's tools by name, offers the allowed ones to the chat model and runs their calls.
 * A chat tool built here goes through run_hub_tool, which looks the spec up again and passes it to
 * execute_tool_call. There, incomplete arguments are refused, exceptions become result texts, and
 * the failure and repeat counters of the shared run context are updated. The to-do tool is the
 * exception: the model sees its schema, but its function only throws.
 */
#include <korvat/langgraph/tools.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <optional>
#include <stdexcept>
#include <utility>

namespace korvat::langgraph {

namespace {

/// Name and arguments in one text; QJsonObject keeps its keys sorted, so equal arguments give equal texts.
QString call_signature(const QString& name, const QJsonObject& args)
{
    return name + QLatin1Char('\n') + QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
}

/// The first key of the schema's "required" list that `args` lacks, or "" when none is missing.
QString first_missing_required(const QJsonObject& schema, const QJsonObject& args)
{
    // A schema without a "required" list gives an empty array here, so nothing counts as missing.
    const QJsonArray required = schema.value(QStringLiteral("required")).toArray();
    for (const QJsonValue& key : required) {
        // Tests presence only. A null or a value of the wrong type passes and is left to the tool
        // to reject, as path_argument does.
        if (key.isString() && !args.contains(key.toString()))
            return key.toString();
    }
    return {};
}

// Raises the streak and the total together and adds one name per failure, so a tool that fails
// twice is listed twice. A later success resets only the streak.
void record_failure(harness::RunContext& ctx, const QString& name)
{
    ++ctx.consecutive_tool_failures;
    ++ctx.tool_failures;
    ctx.tool_failure_tools.append(name);
}

/// Runs a hub tool by name at call time, so a chat tool never holds a pointer into the hub.
QCoro::Task<QString> run_hub_tool(ToolHub* hub, QString name, QJsonObject args, harness::RunContext& ctx)
{
    const ToolSpec* spec = hub->spec(name);
    // An unknown name is answered with a text so the model can react; the counters and
    // last_tool_call stay untouched.
    if (spec == nullptr)
        co_return QStringLiteral("Error: unknown tool '%1'").arg(name);
    QString result = co_await execute_tool_call(*spec, std::move(args), ctx);
    co_return result;
}

/// The to-do tool is offered to the model, but the agent's tools node runs its calls itself.
QCoro::Task<QString> todos_run_by_tools_node(QJsonObject)
{
    throw std::logic_error("update_todos is run by the agent's tools node");
    // Never reached, but the keyword makes this function a coroutine: the exception is then
    // delivered to whoever awaits the task instead of leaving the call itself.
    co_return QString();
}

QJsonObject todos_schema()
{
    // Only "action" is required, because "step" belongs to the mark actions and "title" to add;
    // the schema leaves that pairing to the descriptions.
    const QJsonObject action{
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"),
         QJsonObject{
             {QStringLiteral("action"),
              QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                          {QStringLiteral("enum"),
                           QJsonArray{QStringLiteral("mark_in_progress"), QStringLiteral("mark_completed"),
                                      QStringLiteral("add")}},
                          {QStringLiteral("description"),
                           QStringLiteral("mark_in_progress when you start a step, mark_completed when you finish "
                                          "it, add for a new to-do")}}},
             {QStringLiteral("step"),
              QJsonObject{{QStringLiteral("type"), QStringLiteral("integer")},
                          {QStringLiteral("description"),
                           QStringLiteral("1-based position of the to-do in the list (mark actions)")}}},
             {QStringLiteral("title"),
              QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                          {QStringLiteral("description"), QStringLiteral("title of the new to-do (add)")}}},
         }},
        {QStringLiteral("required"), QJsonArray{QStringLiteral("action")}},
    };
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"),
         QJsonObject{{QStringLiteral("actions"),
                      QJsonObject{{QStringLiteral("type"), QStringLiteral("array")},
                                  {QStringLiteral("description"), QStringLiteral("changes applied in order")},
                                  {QStringLiteral("items"), action}}}}},
        {QStringLiteral("required"), QJsonArray{QStringLiteral("actions")}},
    };
}

} // namespace

void ToolHub::add(ToolSpec spec)
{
    // The name is copied out first, so that the key does not refer into the spec that the same
    // call moves from. An existing tool of that name is replaced.
    QString name = spec.name;
    _specs.insert_or_assign(std::move(name), std::move(spec));
}

const ToolSpec* ToolHub::spec(const QString& name) const
{
    const auto it = _specs.find(name);
    return it == _specs.end() ? nullptr : &it->second;
}

QStringList ToolHub::read_only_names() const
{
    QStringList names;
    // The map is ordered by key, so the names come out sorted, not in the order of adding.
    for (const auto& [name, spec] : _specs) {
        if (spec.read_only)
            names.append(name);
    }
    return names;
}

QStringList ToolHub::names() const
{
    QStringList names;
    for (const auto& entry : _specs)
        names.append(entry.first);
    return names;
}

QCoro::Task<QString> execute_tool_call(const ToolSpec& spec, QJsonObject args, harness::RunContext& ctx)
{
    const QString name = spec.name;
    // Must be taken before args is moved into the tool below.
    const QString signature = call_signature(name, args);
    // Compares with the directly preceding call only, before that is overwritten. Three identical
    // calls in a row add 2 repeats; the calls A, B, A add none. Refused and failing calls take
    // part as well.
    if (signature == ctx.last_tool_call)
        ++ctx.tool_repeats;
    ctx.last_tool_call = signature;

    // Arguments cut off mid-stream decode to {}: refuse rather than run the tool without them.
    if (const QString missing = first_missing_required(spec.args_schema, args); !missing.isEmpty()) {
        record_failure(ctx, name);
        co_return QStringLiteral("Error: %1 needs the argument '%2'").arg(name, missing);
    }

    // A copy keeps the callable and its captures alive while the coroutine is suspended, even if
    // the hub's spec is replaced meanwhile.
    const auto run = spec.run;
    // An optional rather than a plain text, because an exception with an empty message must still
    // count as a failure.
    std::optional<QString> failure;
    QString result;
    try {
        // Thrown inside the try block, so a spec without a function is reported and counted like
        // any failing tool.
        if (!run)
            throw std::logic_error("the tool has no implementation");
        result = co_await run(std::move(args), ctx);
    } catch (const std::exception& e) {
        // Only errors: a hard cancellation is no std::exception and leaves the call.
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        record_failure(ctx, name);
        if (failure->trimmed().isEmpty())
            co_return QStringLiteral("Error: %1 failed").arg(name);
        co_return QStringLiteral("Error: %1 failed: %2").arg(name, *failure);
    }
    // Only the streak starts again; the total and the list of failed tools cover the whole run.
    ctx.consecutive_tool_failures = 0;
    co_return result;
}

std::vector<llm::ChatTool> build_langchain_tools(const QStringList& allowed, harness::RunContext& ctx)
{
    std::vector<llm::ChatTool> tools;
    ToolHub* hub = ctx.deps.hub;
    // Without a hub the model is offered no tools from here, which is not treated as an error.
    if (hub == nullptr)
        return tools;
    QSet<QString> offered;
    for (const QString& name : allowed) {
        // The to-do tool is added by the agent itself; a provider refuses a tool offered twice.
        if (name == UPDATE_TODOS_TOOL || offered.contains(name))
            continue;
        // Looked up now only for the description and schema. Names the hub lacks are skipped
        // silently.
        const ToolSpec* spec = hub->spec(name);
        if (spec == nullptr)
            continue;
        offered.insert(name);
        // The chat tool keeps plain pointers to the hub and the run context, so both must outlive
        // it.
        harness::RunContext* run_ctx = &ctx;
        tools.push_back(
            llm::make_tool(spec->name, spec->description, spec->args_schema, [hub, name, run_ctx](QJsonObject args) {
                return run_hub_tool(hub, name, std::move(args), *run_ctx);
            }));
    }
    return tools;
}

llm::ChatTool build_todos_tool(harness::RunContext&)
{
    return llm::make_tool(UPDATE_TODOS_TOOL,
                          QStringLiteral("Keep the task's to-do list current: mark a step in progress when you "
                                         "start it and completed when you finish it, or add a new to-do."),
                          todos_schema(), todos_run_by_tools_node);
}

} // namespace korvat::langgraph
