/*
 * Turns a JSON script into a queue of chat replies and plays them back as streams. Construction
 * checks the whole script and converts each reply to a list of chunks; stream() then takes the
 * front reply and hands it to play(), which yields the chunks in order. The queue sits behind a
 * shared pointer, so a model made by with_tools() draws from the same replies as the model it came
 * from. Nothing locks the queue, so calls on models that share it must not overlap.
 */
#include <korvat/llm/script_model.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <stdexcept>

namespace korvat::llm {

namespace {

[[noreturn]] void bad_script(const QString& why)
{
    throw std::runtime_error("bad chat script: " + why.toStdString());
}

// `reply` and `index` count from 1 and serve the error text alone. An absent key, or a value of
// the wrong type under a list or object key, gives an empty container rather than an error.
StreamChunk chunk_from_json(const QJsonValue& value, int reply, int index)
{
    StreamChunk chunk;
    if (value.isString()) {
        chunk.content = value;
        return chunk;
    }
    if (!value.isObject())
        bad_script(QStringLiteral("reply %1, chunk %2 is neither a text nor an object").arg(reply).arg(index));
    const QJsonObject o = value.toObject();
    chunk.content = o.value(QStringLiteral("content"));
    chunk.extra_fields = o.value(QStringLiteral("extra_fields")).toObject();
    chunk.tool_call_pieces = o.value(QStringLiteral("tool_call_pieces")).toArray();
    chunk.tool_calls = o.value(QStringLiteral("tool_calls")).toArray();
    chunk.usage_info = o.value(QStringLiteral("usage_info"));
    chunk.response_info = o.value(QStringLiteral("response_info")).toObject();
    return chunk;
}

} // namespace

JsonScriptChatModel::JsonScriptChatModel(const QJsonDocument& script)
    : _replies(std::make_shared<Replies>())
{
    // A document whose root is no object yields an empty object here, so it fails the list check
    // below like a script without "replies".
    const QJsonValue replies = script.object().value(QStringLiteral("replies"));
    if (!replies.isArray())
        bad_script(QStringLiteral("it needs a list under \"replies\""));
    int reply_no = 0;
    for (const QJsonValue& reply : replies.toArray()) {
        ++reply_no;
        std::vector<StreamChunk> chunks;
        if (reply.isString()) {
            chunks.push_back(chunk_from_json(reply, reply_no, 1));
        } else if (reply.isArray()) {
            // An empty list is accepted: its stream ends without yielding a chunk.
            int chunk_no = 0;
            for (const QJsonValue& chunk : reply.toArray())
                chunks.push_back(chunk_from_json(chunk, reply_no, ++chunk_no));
        } else {
            bad_script(QStringLiteral("reply %1 is neither a text nor a list of chunks").arg(reply_no));
        }
        _replies->push_back(std::move(chunks));
    }
}

std::shared_ptr<JsonScriptChatModel> JsonScriptChatModel::from_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the chat script " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        bad_script(path + QStringLiteral(": ") + error.errorString() + QStringLiteral(" at offset ") +
                   QString::number(error.offset));
    return std::make_shared<JsonScriptChatModel>(doc);
}

std::shared_ptr<ChatModel> JsonScriptChatModel::with_tools(std::vector<ChatTool>)
{
    // The script already holds the tool calls; the tools only matter to a real provider.
    return std::shared_ptr<JsonScriptChatModel>(new JsonScriptChatModel(_replies));
}

QCoro::AsyncGenerator<StreamChunk> JsonScriptChatModel::stream(std::vector<ChatMessage>)
{
    // This is no coroutine, so the reply leaves the queue at the call, and a stream dropped unread
    // still uses it up. Exhaustion is passed on as a flag so that the error appears on reading,
    // not here.
    if (_replies->empty())
        return play({}, true);
    std::vector<StreamChunk> chunks = std::move(_replies->front());
    _replies->pop_front();
    return play(std::move(chunks), false);
}

// Static, with the chunks taken by value: the coroutine frame owns them, so a stream can be read
// after its model is gone.
QCoro::AsyncGenerator<StreamChunk> JsonScriptChatModel::play(std::vector<StreamChunk> chunks, bool exhausted)
{
    if (exhausted)
        throw std::runtime_error("the chat script has no reply left");
    for (auto& chunk : chunks)
        co_yield chunk;
}

} // namespace korvat::llm
