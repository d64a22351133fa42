/*
 * Builds chat messages and tools as plain values for the model layer. The static functions of
 * ChatMessage each set the kind and fill just the fields that kind uses.
 */
#include <korvat/llm/chat.h>

#include <utility>

namespace korvat::llm {

QString ChatMessage::type() const
{
    // These tags differ from the texts of harness::role_value: "human" and "ai" here, "user" and
    // "assistant" there.
    switch (kind) {
    case MessageKind::System:
        return QStringLiteral("system");
    case MessageKind::User:
        return QStringLiteral("human");
    case MessageKind::Assistant:
        return QStringLiteral("ai");
    case MessageKind::Tool:
        return QStringLiteral("tool");
    }
    return {};
}

ChatMessage ChatMessage::system(QString content)
{
    // The values are matched by position to kind, content, tool_calls, tool_call_id and name;
    // reordering those fields means changing these functions.
    return {MessageKind::System, std::move(content), {}, {}, {}};
}

ChatMessage ChatMessage::user(QString content)
{
    return {MessageKind::User, std::move(content), {}, {}, {}};
}

ChatMessage ChatMessage::assistant(QString content, QList<ToolCall> tool_calls)
{
    return {MessageKind::Assistant, std::move(content), std::move(tool_calls), {}, {}};
}

ChatMessage ChatMessage::tool(QString content, QString tool_call_id, QString name)
{
    return {MessageKind::Tool, std::move(content), {}, std::move(tool_call_id), std::move(name)};
}

ChatTool make_tool(QString name, QString description, QJsonObject args_schema,
                   std::function<QCoro::Task<QString>(QJsonObject args)> func)
{
    // Also filled by position. An empty func is not rejected here.
    return {std::move(name), std::move(description), std::move(args_schema), std::move(func)};
}

} // namespace korvat::llm
