/*
 * Builds tools whose answers are fixed in advance, so that a test can drive code that calls tools.
 * The methods that add a tool all end in the vector overload of add_tool, which stores the
 * outcomes under the tool's name and registers a spec that runs run_scripted. A run logs itself in
 * _calls, then reads and advances that tool's own script.
 */
#include <doubles/scripted_hub.h>

#include <QJsonArray>

#include <stdexcept>

namespace korvat::test {

using korvat::harness::RunContext;

QJsonObject schema_requiring(const QStringList& required)
{
    QJsonObject properties;
    for (const auto& key : required)
        properties.insert(key, QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}});
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("properties"), properties},
                       {QStringLiteral("required"), QJsonArray::fromStringList(required)}};
}

ScriptedToolHub& ScriptedToolHub::add_tool(const QString& name, std::vector<Outcome> script, ToolOptions options)
{
    // An empty script would make size() - 1 wrap around in run_scripted, so it becomes a single
    // "ok".
    if (script.empty())
        script.push_back(Outcome::ok(QStringLiteral("ok")));
    // Adding the same name again replaces its outcomes and starts from the first one.
    _scripts[name] = Script{std::move(script), 0};
    korvat::langgraph::ToolSpec spec;
    spec.name = name;
    spec.description = options.description.isEmpty() ? QStringLiteral("Scripted tool ") + name : options.description;
    spec.args_schema = schema_requiring(options.required);
    spec.read_only = options.read_only;
    // The lambda keeps the hub's address, so the hub must outlive the calls of its tools.
    spec.run = [this, name](QJsonObject args, RunContext& ctx) {
        return run_scripted(this, name, std::move(args), ctx);
    };
    add(std::move(spec));
    return *this;
}

ScriptedToolHub& ScriptedToolHub::add_tool(const QString& name, const QString& result, ToolOptions options)
{
    return add_tool(name, std::vector<Outcome>{Outcome::ok(result)}, std::move(options));
}

ScriptedToolHub& ScriptedToolHub::add_read_only(const QString& name, const QString& result)
{
    return add_tool(name, result, ToolOptions().readonly());
}

ScriptedToolHub& ScriptedToolHub::add_failing(const QString& name, const QString& message, ToolOptions options)
{
    return add_tool(name, std::vector<Outcome>{Outcome::fail(message)}, std::move(options));
}

ScriptedToolHub& ScriptedToolHub::add_plan_switch(const QString& name, const QString& result)
{
    return add_tool(name, std::vector<Outcome>{Outcome::switch_to_plan(result)});
}

QStringList ScriptedToolHub::called_names() const
{
    QStringList out;
    for (const auto& c : _calls)
        out.append(c.name);
    return out;
}

QCoro::Task<QString> ScriptedToolHub::run_scripted(ScriptedToolHub* hub, QString name, QJsonObject args,
                                                   RunContext& ctx)
{
    // Logged before the outcome is chosen, so calls that throw are recorded too.
    hub->_calls.push_back({name, args});
    Script& script = hub->_scripts.at(name);
    // The index stops at the last outcome: with two outcomes, successive calls use 0, 1, 1, 1.
    const Outcome outcome = script.outcomes[std::min(script.next, script.outcomes.size() - 1)];
    ++script.next;
    switch (outcome.kind) {
    case Outcome::Kind::Ok:
        break;
    case Outcome::Kind::Fail:
        throw std::runtime_error(outcome.text.toStdString());
    case Outcome::Kind::SwitchToPlan:
        ctx.run.mode = korvat::harness::Mode::Plan;
        break;
    case Outcome::Kind::HardCancel:
        throw korvat::harness::OperationCancelled{};
    }
    co_return outcome.text;
}

} // namespace korvat::test
