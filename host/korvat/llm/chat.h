#pragma once
// The chat-model layer: messages, streamed reply chunks, tools and the model interface.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace korvat::llm {

/// The host module path under which the layer's functions (`make_tool`) are bound.
inline const QString CHAT_MODULE = QStringLiteral("korvat.llm.chat");

/// One complete tool call of an assistant message.
struct ToolCall {
    QString name;
    QJsonObject args;
    QString id;
    QString type = QStringLiteral("tool_call");
    bool operator==(const ToolCall&) const = default;
};

/// Token usage of one model call.
struct UsageRecord {
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    std::int64_t total_tokens = 0;
    bool operator==(const UsageRecord&) const = default;
};

enum class MessageKind { System, User, Assistant, Tool };

/// One message of the model input or of the agent state's conversation.
struct ChatMessage {
    MessageKind kind = MessageKind::User;
    QString content;
    QList<ToolCall> tool_calls; ///< assistant messages only
    QString tool_call_id; ///< tool messages only
    QString name; ///< tool messages: the tool's name

    /// The type tag: "system", "human", "ai" or "tool".
    QString type() const;

    static ChatMessage system(QString content);
    static ChatMessage user(QString content);
    static ChatMessage assistant(QString content, QList<ToolCall> tool_calls = {});
    static ChatMessage tool(QString content, QString tool_call_id, QString name);

    bool operator==(const ChatMessage&) const = default;
};

/// One piece of a streamed reply, in the provider's shape. Every field may be absent
/// (an Undefined value or an empty container).
struct StreamChunk {
    QJsonValue content; ///< text, or a list of texts and content blocks
    QJsonObject extra_fields; ///< provider extras: "reasoning_content", "reasoning", "thinking"
    QJsonArray tool_call_pieces; ///< fragments: "index", "name", "id", "args"
    QJsonArray tool_calls; ///< complete calls: "name", "args", "id", "type"
    QJsonValue usage_info; ///< a mapping or a list of name-value pairs
    QJsonObject response_info; ///< "finish_reason" or "stop_reason"
    bool operator==(const StreamChunk&) const = default;
};

/// A tool offered to the model. `func` runs it with the decoded arguments; a failure is an exception.
struct ChatTool {
    QString name;
    QString description;
    QJsonObject args_schema; ///< JSON schema of the arguments: "properties", "required"
    std::function<QCoro::Task<QString>(QJsonObject args)> func;
};

/// The tool factory: wraps a coroutine function as a tool.
ChatTool make_tool(QString name, QString description, QJsonObject args_schema,
                   std::function<QCoro::Task<QString>(QJsonObject args)> func);

/// A chat model. Streams are read on the event loop; an abandoned stream is simply destroyed.
class ChatModel {
public:
    virtual ~ChatModel() = default;
    /// A model that offers `tools` to the provider. Called only with a non-empty list.
    virtual std::shared_ptr<ChatModel> with_tools(std::vector<ChatTool> tools) = 0;
    /// Streams the reply to `messages`. Opening or reading may throw.
    virtual QCoro::AsyncGenerator<StreamChunk> stream(std::vector<ChatMessage> messages) = 0;
};

} // namespace korvat::llm
