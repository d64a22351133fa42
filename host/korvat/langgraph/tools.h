#pragma once
// The host's tool hub and tool execution.

#include <korvat/harness/types.h>
#include <korvat/llm/chat.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <vector>

namespace korvat::langgraph {

/// The name of the to-do tool, which the tools node runs itself.
inline const QString UPDATE_TODOS_TOOL = QStringLiteral("update_todos");

/// One tool of the hub. `run` may throw: execute_tool_call turns that into an error result.
struct ToolSpec {
    QString name;
    QString description;
    QJsonObject args_schema; ///< JSON schema: "properties", "required"
    bool read_only = false;
    std::function<QCoro::Task<QString>(QJsonObject args, harness::RunContext& ctx)> run;
};

class ToolHub {
public:
    virtual ~ToolHub() = default;
    void add(ToolSpec spec);
    /// The tool's spec, or nullptr for a name the hub does not know.
    virtual const ToolSpec* spec(const QString& name) const;
    /// Names of the read-only tools.
    virtual QStringList read_only_names() const;
    virtual QStringList names() const;

private:
    std::map<QString, ToolSpec> _specs;
};

/// Runs one call and returns its result text. Never throws for a failing tool: the failure is in
/// the text and in the context's counters (a failure raises the streak and the total and records
/// the tool's name; a success resets the streak; a call with the same name and arguments as the
/// previous call raises the repeats). A call whose arguments lack a required key of the schema is
/// refused as a failure without running the tool.
///
/// Failure texts: "Error: <tool> needs the argument '<key>'" for a refused call, "Error: <tool> failed: <message>"
/// for a tool that threw a std::exception ("Error: <tool> failed" when the message is blank). A hard
/// cancellation (OperationCancelled) propagates. The tool may set `ctx.run.mode` (to "plan").
QCoro::Task<QString> execute_tool_call(const ToolSpec& spec, QJsonObject args, harness::RunContext& ctx);

/// The chat tools for the allowed names that the hub knows, in the given order; each runs through
/// execute_tool_call. "update_todos" and repeated names are skipped (the agent adds the to-do tool itself).
std::vector<llm::ChatTool> build_langchain_tools(const QStringList& allowed, harness::RunContext& ctx);

/// The to-do tool as offered to the model: "update_todos" with an "actions" list of
/// {"action", "step", "title"}. The agent's tools node runs its calls; its own `func` refuses.
llm::ChatTool build_todos_tool(harness::RunContext& ctx);

} // namespace korvat::langgraph
