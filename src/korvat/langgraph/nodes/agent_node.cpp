// The acting node: one streamed model reply with the allowed tools bound.
#include <korvat/langgraph/nodes/internal.h>
#include <korvat/langgraph/tools.h>

#include <stdexcept>

namespace korvat::langgraph {

using namespace detail;

namespace detail {

// Leaves "messages", "turns" and "final_text" absent, so merging this update keeps what earlier
// turns stored.
StateUpdate cancelled_update()
{
    StateUpdate update;
    update.cancelled = true;
    update.ok = false;
    update.summary = QStringLiteral("Cancelled");
    return update;
}

} // namespace detail

namespace {

/// What one reply has delivered so far.
struct ReplyReading {
    QString text;
    QStringList reasoning;
    // Raw tool-call fragments in arrival order; they are merged into whole calls only after the
    // stream has ended.
    QJsonArray pieces;
    // Stays empty when the stream yields nothing. Otherwise it supplies the complete tool calls
    // when no fragments produced any.
    std::optional<StreamChunk> last_chunk;
    std::optional<UsageRecord> usage;
    // Holds when no chunk reports a usable reason; a later report replaces an earlier one.
    QString finish_reason = QStringLiteral("stop");
};

/// The finish reason a chunk reports, if it reports a usable one.
std::optional<QString> reported_finish_reason(const QJsonObject& response_info)
{
    QJsonValue reason = response_info.value(QLatin1String("finish_reason"));
    if (is_empty_value(reason))
        reason = response_info.value(QLatin1String("stop_reason"));
    if (is_empty_value(reason))
        return std::nullopt;
    // A reason spelled "None" in any letter case counts as absent, so it cannot overwrite a reason
    // an earlier chunk reported.
    const QString text = display_text(reason);
    if (text.isEmpty() || text.toLower() == QLatin1String("none"))
        return std::nullopt;
    return text;
}

/// A complete call that a chunk carried as a mapping.
ToolCall tool_call_from(const QJsonObject& call)
{
    const auto text_of = [&call](const char* key) {
        const QJsonValue value = call.value(QLatin1String(key));
        return is_empty_value(value) ? QString() : display_text(value);
    };
    // Arguments that are not a JSON object become an empty object, and a missing name or id
    // becomes an empty string. The call is kept either way.
    ToolCall result{text_of("name"), call.value(QLatin1String("args")).toObject(), text_of("id")};
    if (const QString type = text_of("type"); !type.isEmpty())
        result.type = type;
    return result;
}

/// Takes one chunk into the reading and forwards its text and reasoning to the user interface.
QCoro::Task<void> take_chunk(const StreamChunk& chunk, ReplyReading& reading, RunContext& ctx, const QString& agent)
{
    reading.last_chunk = chunk;
    const QString text = _chunk_text(chunk);
    if (!text.isEmpty()) {
        reading.text += text;
        QJsonObject fields{{QStringLiteral("delta"), text}};
        co_await publish(ctx, EventType::TEXT_DELTA, std::move(fields));
    }
    const QString reasoning = _chunk_reasoning(chunk);
    if (!reasoning.isEmpty()) {
        reading.reasoning << reasoning;
        QJsonObject fields{{QStringLiteral("delta"), reasoning}, {QStringLiteral("agent"), agent}};
        co_await publish(ctx, EventType::THINKING_DELTA, std::move(fields));
    }
    for (const QJsonValue piece : chunk.tool_call_pieces) {
        // Thrown inside the caller's try block, so one malformed piece ends the reply as a stream
        // failure.
        if (!piece.isObject())
            throw std::invalid_argument("a tool-call piece is not a mapping: " + display_text(piece).toStdString());
        reading.pieces.append(piece);
    }
    // Usage is replaced, not summed: if two chunks report totals of 40 and 90, the reading ends
    // with 90.
    if (!is_empty_value(chunk.usage_info))
        reading.usage = _usage_dict(chunk.usage_info);
    if (const auto reason = reported_finish_reason(chunk.response_info))
        reading.finish_reason = *reason;
}

// An absent key and a present but empty one give different labels: "coordinator" and "assistant".
QString role_label(const AgentState& state)
{
    if (!state.role_key)
        return QStringLiteral("coordinator");
    return state.role_key->isEmpty() ? QStringLiteral("assistant") : *state.role_key;
}

// Ask mode binds no tools, and an absent mode counts as Agent. With an empty list the run's model
// is returned as it is, without a with_tools call.
std::shared_ptr<llm::ChatModel> model_with_tools(const AgentState& state, RunContext& ctx)
{
    if (!ctx.model)
        throw std::logic_error("the run context has no chat model");
    std::vector<llm::ChatTool> tools;
    if (state.mode.value_or(Mode::Agent) != Mode::Ask)
        tools = build_langchain_tools(state.allowed_tools, ctx);
    // The to-do tool joins only an otherwise non-empty tool list, always last.
    if (!tools.empty() && !ctx.todos.empty())
        tools.push_back(build_todos_tool(ctx));
    if (tools.empty())
        return ctx.model;
    return ctx.model->with_tools(std::move(tools));
}

} // namespace

QCoro::Task<StateUpdate> agent_node(const AgentState& state, const RunConfig& config)
{
    RunContext& ctx = harness::run_context(config);
    if (ctx.cancelled)
        co_return cancelled_update();

    co_await publish_phase(ctx, Phase::THINK);
    std::vector<ChatMessage> messages = co_await _assemble_messages(state, ctx);
    const std::shared_ptr<llm::ChatModel> model = model_with_tools(state, ctx);
    const QString agent = role_label(state);

    ReplyReading reading;
    struct StreamFailure {
        QString message;
        QString trace;
        QString type;
    };
    // The failure is carried out of the handler because C++ forbids co_await inside a catch block,
    // and reporting it has to await a notice.
    std::optional<StreamFailure> failure;
    try {
        // The try block also covers take_chunk, so an exception while publishing a delta is
        // handled as a stream failure too. Leaving the loop on a stop sets no failure, so the text
        // received so far is still recorded as a turn below.
        QCoro::AsyncGenerator<StreamChunk> stream = model->stream(std::move(messages));
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            // The host's stop: the chunk in hand is dropped and the stream abandoned, not drained.
            if (ctx.cancelled)
                break;
            co_await take_chunk(*it, reading, ctx, agent);
            co_await ++it;
        }
    } catch (const std::exception& e) {
        failure = StreamFailure{QString::fromUtf8(e.what()), failure_trace(e), failure_type(e)};
    }

    if (failure) {
        const QString& message = failure->message;
        qCCritical(lcNodes, "agent_node: LLM stream failed\n%s", qUtf8Printable(failure->trace));
        co_await publish_notice(ctx, QStringLiteral("LLM stream failed: ") + message);
        // No message and no turn are recorded for a failed stream; only the partial text survives,
        // as "final_text".
        StateUpdate update;
        // A blank "error" would read as "no failure" to the routers and the finish node, so a
        // failure without a message is recorded by its type.
        update.error = message.trimmed().isEmpty() ? failure->type : message;
        update.ok = false;
        update.summary = QStringLiteral("LLM stream failed: ") + message;
        update.final_text = reading.text;
        co_return update;
    }

    if (!reading.reasoning.isEmpty()) {
        QJsonObject fields{{QStringLiteral("text"), reading.reasoning.join(QStringLiteral("\n\n"))},
                           {QStringLiteral("agent"), agent}};
        co_await publish(ctx, EventType::THINKING_DONE, std::move(fields));
    }

    // Merged fragments take precedence. The last chunk's complete calls are read only when merging
    // gives none, so a call delivered in both forms is not run twice.
    QList<ToolCall> tool_calls = _merge_tool_call_pieces(reading.pieces);
    if (tool_calls.isEmpty() && reading.last_chunk) {
        for (const QJsonValue call : reading.last_chunk->tool_calls) {
            if (call.isObject())
                tool_calls.append(tool_call_from(call.toObject()));
        }
    }

    // Without reported usage the counts are zero here, so the turn is still logged and the token
    // total does not grow.
    const UsageRecord usage = reading.usage.value_or(UsageRecord{});
    append_turn(ctx.run, Role::Assistant, reading.text, Phase::THINK, usage.prompt_tokens, usage.completion_tokens);

    StateUpdate update;
    // Appended to the history by merge_update, even when the text is empty; the tools node takes
    // its calls from this message.
    update.messages = std::vector<ChatMessage>{ChatMessage::assistant(reading.text, std::move(tool_calls))};
    update.turns = state.turns + 1;
    // The key is present even when the reply reported no usage: the outer optional then holds an
    // empty inner one, and merging clears the previous turn's record instead of keeping it.
    update.usage = reading.usage;
    update.last_finish_reason = reading.finish_reason;
    // With 1000 tokens used so far and a reply totalling 250, the state moves to 1250.
    update.tokens_used = saturating_add(state.tokens_used, usage.total_tokens);
    // A blank reply, such as one with only tool calls, leaves the key absent, so the last
    // non-blank text remains the final text.
    if (!reading.text.trimmed().isEmpty())
        update.final_text = reading.text;

    if (reading.usage) {
        QJsonObject fields{{QStringLiteral("prompt_tokens"), static_cast<qint64>(usage.prompt_tokens)},
                           {QStringLiteral("completion_tokens"), static_cast<qint64>(usage.completion_tokens)},
                           {QStringLiteral("total_tokens"), static_cast<qint64>(usage.total_tokens)}};
        co_await publish(ctx, EventType::USAGE, std::move(fields));
    }
    co_return update;
}

} // namespace korvat::langgraph
