/*
 * Plays queued replies as chat streams and keeps a record per call for tests to inspect. stream()
 * logs the call and picks its reply at once, from the queue first and then from the responder;
 * play() yields the chunks, injects the reply's faults and updates the same record as the reader
 * advances. Queue, responder and records sit in one Script, shared by the models made through
 * with_tools() and by running streams.
 */
#include <doubles/scripted_model.h>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <stdexcept>
#include <utility>

namespace korvat::test {

using korvat::harness::OperationCancelled;

Reply Reply::text(const QString& text)
{
    return Reply({text_chunk(text)});
}

Reply Reply::calls(const QString& text, const std::vector<std::pair<QString, QJsonObject>>& calls)
{
    Reply reply;
    if (!text.isEmpty())
        reply.chunks.push_back(text_chunk(text));
    // Ids count from 1 and indexes from 0 within a reply: two calls give call-1 at index 0 and
    // call-2 at index 1.
    int index = 0;
    for (const auto& [name, args] : calls) {
        reply.chunks.push_back(tool_call_chunk(name, args, QStringLiteral("call-%1").arg(index + 1), index));
        ++index;
    }
    return reply;
}

Reply& Reply::then(StreamChunk chunk)
{
    chunks.push_back(std::move(chunk));
    return *this;
}

Reply& Reply::failing_on_open(QString message)
{
    open_failure = std::move(message);
    return *this;
}

Reply& Reply::failing_before(int k, QString message)
{
    fail_before = k;
    fail_message = std::move(message);
    return *this;
}

Reply& Reply::cancelling_before(int k, korvat::harness::RunContext& ctx)
{
    cancel_before = k;
    cancel_ctx = &ctx;
    return *this;
}

Reply& Reply::hard_cancelling_before(int k)
{
    hard_cancel_before = k;
    return *this;
}

Reply& Reply::with_delay(std::chrono::milliseconds each)
{
    delay = each;
    return *this;
}

QStringList ModelCall::contents() const
{
    QStringList out;
    for (const auto& m : messages)
        out.append(m.content);
    return out;
}

QStringList ModelCall::types() const
{
    QStringList out;
    for (const auto& m : messages)
        out.append(m.type());
    return out;
}

struct ScriptedChatModel::Script {
    std::deque<Reply> replies;
    Responder responder;
    std::vector<ModelCall> calls;
};

ScriptedChatModel::ScriptedChatModel()
    : _script(std::make_shared<Script>())
{
}

ScriptedChatModel::ScriptedChatModel(std::shared_ptr<Script> script, std::vector<ChatTool> tools)
    : _script(std::move(script))
    , _tools(std::move(tools))
{
}

ScriptedChatModel& ScriptedChatModel::push(Reply reply)
{
    _script->replies.push_back(std::move(reply));
    return *this;
}

ScriptedChatModel& ScriptedChatModel::push_text(const QString& text)
{
    return push(Reply::text(text));
}

void ScriptedChatModel::set_responder(Responder responder)
{
    _script->responder = std::move(responder);
}

const std::vector<ModelCall>& ScriptedChatModel::calls() const
{
    return _script->calls;
}

// The reference holds only until the next stream() call, which may move the records to new
// storage.
const ModelCall& ScriptedChatModel::last_call() const
{
    if (_script->calls.empty())
        throw std::logic_error("the scripted model was never called");
    return _script->calls.back();
}

std::size_t ScriptedChatModel::pending() const
{
    return _script->replies.size();
}

std::shared_ptr<korvat::llm::ChatModel> ScriptedChatModel::with_tools(std::vector<ChatTool> tools)
{
    // The new model shares the script, but its tool list replaces this one's rather than extending
    // it. The constructor is private, so make_shared could not reach it.
    return std::shared_ptr<ScriptedChatModel>(new ScriptedChatModel(_script, std::move(tools)));
}

// This is a plain function, not a coroutine, so the call is logged and an open failure thrown
// before the caller reads anything.
QCoro::AsyncGenerator<StreamChunk> ScriptedChatModel::stream(std::vector<ChatMessage> messages)
{
    ModelCall call;
    call.messages = std::move(messages);
    for (const auto& tool : _tools)
        call.tools.append(tool.name);
    _script->calls.push_back(std::move(call));
    // An index stays valid when later calls make the vector grow; a reference might not.
    const std::size_t index = _script->calls.size() - 1;

    Reply reply;
    if (!_script->replies.empty()) {
        reply = std::move(_script->replies.front());
        _script->replies.pop_front();
    } else if (_script->responder) {
        reply = _script->responder(_script->calls[index]);
    } else {
        ADD_FAILURE() << "scripted model called with no reply left (call " << index + 1 << ")";
        throw std::logic_error("scripted model has no reply left");
    }
    if (reply.open_failure)
        throw std::runtime_error(reply.open_failure->toStdString());
    return play(_script, index, std::move(reply));
}

// Parameters are taken by value, so the stream can go on after the model is gone.
QCoro::AsyncGenerator<StreamChunk> ScriptedChatModel::play(std::shared_ptr<Script> script, std::size_t call,
                                                           Reply reply)
{
    // Marks the call closed however the generator ends: drained, failed or destroyed by its reader.
    struct CloseMark {
        std::shared_ptr<Script> script;
        std::size_t call;
        ~CloseMark() { script->calls[call].closed = true; }
    } mark{script, call};

    const int count = static_cast<int>(reply.chunks.size());
    // One pass more than there are chunks lets a fault strike after the last one. With two chunks
    // and fail_before 2, both are yielded, then pass k = 2 throws and drained stays false. The
    // default of -1 matches no pass.
    for (int k = 0; k <= count; ++k) {
        if (reply.delay.count() > 0)
            co_await QCoro::sleepFor(reply.delay);
        if (k == reply.fail_before)
            throw std::runtime_error(reply.fail_message.toStdString());
        if (k == reply.hard_cancel_before)
            throw OperationCancelled{};
        if (k == reply.cancel_before && reply.cancel_ctx != nullptr)
            reply.cancel_ctx->cancelled = true;
        if (k == count)
            break;
        // Counted before the yield, as a reader that stops here never resumes the code after it.
        ++script->calls[call].chunks_taken;
        co_yield reply.chunks[static_cast<std::size_t>(k)];
    }
    script->calls[call].drained = true;
}

} // namespace korvat::test
