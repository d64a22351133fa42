#pragma once
// A tool hub whose tools answer from a script and record their calls.

#include <korvat/langgraph/tools.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace korvat::test {

/// What a scripted tool does on one call.
struct Outcome {
    enum class Kind { Ok, Fail, SwitchToPlan, HardCancel };
    Kind kind = Kind::Ok;
    QString text; ///< the result (Ok, SwitchToPlan) or the failure's message (Fail)

    static Outcome ok(QString result) { return {Kind::Ok, std::move(result)}; }
    /// The tool throws std::runtime_error(message).
    static Outcome fail(QString message) { return {Kind::Fail, std::move(message)}; }
    /// The tool sets the run's mode to "plan" and returns `result`.
    static Outcome switch_to_plan(QString result) { return {Kind::SwitchToPlan, std::move(result)}; }
    /// The tool throws OperationCancelled.
    static Outcome hard_cancel() { return {Kind::HardCancel, {}}; }
};

/// Options of a scripted tool, built by chaining: `ToolOptions().readonly().requiring({"path"})`.
struct ToolOptions {
    bool read_only = false;
    QStringList required; ///< required argument keys (string properties of the schema)
    QString description;

    ToolOptions readonly() const
    {
        auto o = *this;
        o.read_only = true;
        return o;
    }
    ToolOptions requiring(QStringList keys) const
    {
        auto o = *this;
        o.required = std::move(keys);
        return o;
    }
    ToolOptions described(QString text) const
    {
        auto o = *this;
        o.description = std::move(text);
        return o;
    }
};

struct ToolCallRecord {
    QString name;
    QJsonObject args;
    bool operator==(const ToolCallRecord&) const = default;
};

/// Tools answer each call with the next outcome of their script; the last outcome repeats.
/// Calls are recorded as the tools run, so a refused call (missing argument) is not recorded.
class ScriptedToolHub : public korvat::langgraph::ToolHub {
public:
    ScriptedToolHub() = default;
    ScriptedToolHub(const ScriptedToolHub&) = delete;
    ScriptedToolHub& operator=(const ScriptedToolHub&) = delete;

    ScriptedToolHub& add_tool(const QString& name, std::vector<Outcome> script, ToolOptions options = {});
    /// A tool that always returns `result`.
    ScriptedToolHub& add_tool(const QString& name, const QString& result = QStringLiteral("ok"),
                              ToolOptions options = {});
    /// A read-only tool that always returns `result`.
    ScriptedToolHub& add_read_only(const QString& name, const QString& result = QStringLiteral("ok"));
    /// A tool that always fails with `message`.
    ScriptedToolHub& add_failing(const QString& name, const QString& message = QStringLiteral("tool failed"),
                                 ToolOptions options = {});
    /// A tool that switches the run to Plan mode and returns `result`.
    ScriptedToolHub& add_plan_switch(const QString& name,
                                     const QString& result = QStringLiteral("Switched to Plan mode"));

    const std::vector<ToolCallRecord>& calls() const { return _calls; }
    QStringList called_names() const;

private:
    struct Script {
        std::vector<Outcome> outcomes;
        std::size_t next = 0;
    };
    static QCoro::Task<QString> run_scripted(ScriptedToolHub* hub, QString name, QJsonObject args,
                                             korvat::harness::RunContext& ctx);

    std::map<QString, Script> _scripts;
    std::vector<ToolCallRecord> _calls;
};

/// A schema with string properties for `required`, all of them required.
QJsonObject schema_requiring(const QStringList& required);

} // namespace korvat::test
