#pragma once
// A chat model that plays replies from a JSON script: the command-line host's offline model.

#include <korvat/llm/chat.h>

#include <QJsonDocument>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

namespace korvat::llm {

/// The replies of a script, in the order the model is asked. A script is a JSON object
/// {"replies": [reply, ...]}; a reply is either a text (one text chunk) or a list of chunks; a chunk
/// is a text or an object with the StreamChunk fields "content", "extra_fields",
/// "tool_call_pieces", "tool_calls", "usage_info" and "response_info". Every model call takes the
/// next reply, the planner's and the completion judge's included; a call with no reply left fails
/// when its stream is read.
class JsonScriptChatModel : public ChatModel {
public:
    /// Throws std::runtime_error when the document is no script.
    explicit JsonScriptChatModel(const QJsonDocument& script);
    /// Reads the script from `path`; throws std::runtime_error when it cannot be read or parsed.
    static std::shared_ptr<JsonScriptChatModel> from_file(const QString& path);

    std::shared_ptr<ChatModel> with_tools(std::vector<ChatTool> tools) override;
    QCoro::AsyncGenerator<StreamChunk> stream(std::vector<ChatMessage> messages) override;

    /// Replies not yet played.
    std::size_t remaining() const { return _replies->size(); }

private:
    using Replies = std::deque<std::vector<StreamChunk>>;
    explicit JsonScriptChatModel(std::shared_ptr<Replies> replies)
        : _replies(std::move(replies))
    {
    }
    static QCoro::AsyncGenerator<StreamChunk> play(std::vector<StreamChunk> chunks, bool exhausted);

    std::shared_ptr<Replies> _replies;
};

} // namespace korvat::llm
