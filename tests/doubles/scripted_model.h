#pragma once
// A chat model that streams scripted replies and records every call.

#include <doubles/chunks.h>

#include <korvat/harness/types.h>
#include <korvat/llm/chat.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvat::test {

using korvat::llm::ChatMessage;
using korvat::llm::ChatTool;

/// One scripted reply: its chunks, and what goes wrong while it streams. Chunk positions k are
/// 0-based; k equal to the number of chunks means "after the last chunk".
struct Reply {
    std::vector<StreamChunk> chunks;
    std::optional<QString> open_failure; ///< stream() itself throws std::runtime_error
    int fail_before = -1; ///< reading chunk k throws std::runtime_error(fail_message)
    QString fail_message;
    int cancel_before = -1; ///< sets the run's stop flag just before chunk k
    korvat::harness::RunContext* cancel_ctx = nullptr;
    int hard_cancel_before = -1; ///< reading chunk k throws OperationCancelled
    std::chrono::milliseconds delay{0}; ///< waits on the event loop before every chunk

    Reply() = default;
    Reply(std::vector<StreamChunk> reply_chunks)
        : chunks(std::move(reply_chunks))
    {
    } // NOLINT: implicit on purpose

    /// A reply of one text chunk.
    static Reply text(const QString& text);
    /// A reply with `text` (omitted when empty) followed by one call per entry, as fragments.
    static Reply calls(const QString& text, const std::vector<std::pair<QString, QJsonObject>>& calls);

    Reply& then(StreamChunk chunk);
    Reply& failing_on_open(QString message);
    Reply& failing_before(int k, QString message);
    Reply& cancelling_before(int k, korvat::harness::RunContext& ctx);
    Reply& hard_cancelling_before(int k);
    Reply& with_delay(std::chrono::milliseconds each);
};

/// One call of stream(): what the model was given and how far the stream was read.
struct ModelCall {
    std::vector<ChatMessage> messages;
    QStringList tools; ///< names of the bound tools, in order (empty: no tools bound)
    int chunks_taken = 0; ///< chunks handed to the reader
    bool drained = false; ///< the reader reached the end of the reply
    bool closed = false; ///< the stream was destroyed (drained or abandoned)

    /// The contents of the messages, in order.
    QStringList contents() const;
    /// "system", "human", "ai" or "tool" per message.
    QStringList types() const;
};

/// Replies are taken from a queue shared by the model and every model that with_tools() makes from it,
/// so one script serves a whole run. When the queue is empty the responder (if set) answers; a call
/// with neither is a test failure.
class ScriptedChatModel : public korvat::llm::ChatModel {
public:
    using Responder = std::function<Reply(const ModelCall&)>;

    ScriptedChatModel();

    ScriptedChatModel& push(Reply reply);
    ScriptedChatModel& push_text(const QString& text);
    void set_responder(Responder responder);

    /// Every call of this model and of the models made from it, in order.
    const std::vector<ModelCall>& calls() const;
    const ModelCall& last_call() const;
    /// Replies still queued.
    std::size_t pending() const;
    /// The tools bound to this model (empty for the base model).
    const std::vector<ChatTool>& bound_tools() const { return _tools; }

    std::shared_ptr<korvat::llm::ChatModel> with_tools(std::vector<ChatTool> tools) override;
    QCoro::AsyncGenerator<StreamChunk> stream(std::vector<ChatMessage> messages) override;

private:
    struct Script;
    ScriptedChatModel(std::shared_ptr<Script> script, std::vector<ChatTool> tools);
    static QCoro::AsyncGenerator<StreamChunk> play(std::shared_ptr<Script> script, std::size_t call, Reply reply);

    std::shared_ptr<Script> _script;
    std::vector<ChatTool> _tools;
};

} // namespace korvat::test
