// Assembly of the model input: the run's turns through the host's assembler, compaction near the
// token budget, and the active plan in front.
#include <korvat/langgraph/nodes/internal.h>

#include <QSet>

#include <stdexcept>

namespace korvat::langgraph::detail {

using harness::context::BuildMessagesArgs;
using harness::context::TokenBudget;

// Builds the message list for one model call. _assemble_messages has the host's assembler make
// messages from the run's turns, estimates their tokens and, when the estimate passes nine tenths
// of the budget, asks for a second build that keeps fewer turns. The active plan goes in front as
// a system message only after that, so the estimate does not include it. Each build reads the
// state and the run afresh, and the state is never written here.
std::vector<AssembledMessage> _turns_as_messages(const std::vector<Turn>& turns)
{
    std::vector<AssembledMessage> records;
    records.reserve(turns.size());
    for (const Turn& turn : turns) {
        QString content = turn.content.trimmed();
        // Turns that are blank after trimming are dropped, so positions in the result need not
        // match positions in the run's turns.
        if (content.isEmpty())
            continue;
        // Tool results reach the assembler on the user channel.
        records.push_back({turn.role == Role::Tool ? Role::User : turn.role, std::move(content)});
    }
    return records;
}

// Scans back to the newest user turn whose trimmed text equals the prompt and reports whether an
// assistant or tool turn follows it. Without such a turn the answer is false, and assembler_args
// then asks for the current user text to be appended.
bool _has_run_progress(const AgentRun& run)
{
    const QString prompt = run.prompt.trimmed();
    const auto& turns = run.turns;
    for (auto last = turns.rbegin(); last != turns.rend(); ++last) {
        if (last->role != Role::User || last->content.trimmed() != prompt)
            continue;
        // base() of a reverse iterator points one past the element it names, so the walk starts
        // right after the matched prompt. For the turns user "fix", assistant "ok" it starts at
        // "ok" and returns true.
        for (auto later = last.base(); later != turns.end(); ++later) {
            if (later->role == Role::Assistant || later->role == Role::Tool)
                return true;
        }
        // Only the newest match counts; an answer to an earlier, identical prompt is no progress
        // on this one.
        return false;
    }
    return false;
}

QString _plan_context(const AgentState& state)
{
    const QString plan = state.plan.trimmed();
    // The empty result tells _assemble_messages to add no plan message at all.
    if (plan.isEmpty())
        return {};
    QString block =
        QStringLiteral("[ACTIVE PLAN v") + QString::number(state.plan_version) + QStringLiteral("]\n") + plan;
    if (!state.plan_steps.isEmpty())
        block += TODO_INSTRUCTIONS;
    return block;
}

ChatMessage _to_langchain_message(const AssembledMessage& message)
{
    switch (message.role) {
    case Role::System:
        return ChatMessage::system(message.content);
    case Role::Assistant:
        return ChatMessage::assistant(message.content);
    case Role::User:
    case Role::Tool:
        break;
    }
    return ChatMessage::user(message.content);
}

std::int64_t estimate_tokens(const std::vector<AssembledMessage>& messages)
{
    std::int64_t tokens = 0;
    // The floor of one keeps very short messages from counting as nothing: contents of 3 and 10
    // code points give 1 + 2 = 3.
    for (const AssembledMessage& message : messages)
        tokens += std::max<std::int64_t>(1, code_point_count(message.content) / 4);
    return tokens;
}

std::int64_t compaction_threshold(std::int64_t total)
{
    // int(total × 0.9) in floating point; the product of an int64 stays within range.
    return static_cast<std::int64_t>(static_cast<double>(total) * 0.9);
}

namespace {

/// The keywords of one `build_messages` call, read afresh from the state and the run.
BuildMessagesArgs assembler_args(const AgentState& state, const RunContext& ctx, std::optional<int> keep_turns)
{
    const Mode mode = state.mode.value_or(Mode::Agent);
    BuildMessagesArgs args;
    args.user_text = state.prompt;
    args.recent_messages = _turns_as_messages(ctx.run.turns);
    // In Ask mode the field keeps its default instead of receiving the state's tool list.
    if (mode != Mode::Ask)
        args.allowed_tools = QSet<QString>(state.allowed_tools.cbegin(), state.allowed_tools.cend());
    args.role_prompt = state.role_prompt;
    args.project = state.project;
    args.mode = mode;
    args.keep_turns = keep_turns;
    args.tool_hub = ctx.deps.hub;
    args.append_current_user = !_has_run_progress(ctx.run);
    return args;
}

harness::context::ContextAssembler& assembler_of(const RunContext& ctx)
{
    if (ctx.deps.assembler == nullptr)
        throw std::logic_error("the run context has no context assembler");
    return *ctx.deps.assembler;
}

} // namespace

QCoro::Task<std::vector<ChatMessage>> _assemble_messages(const AgentState& state, RunContext& ctx)
{
    // This first build stands outside the try block, so a missing assembler or a failing build
    // ends the whole call with an exception.
    std::vector<AssembledMessage> assembled = assembler_of(ctx).build_messages(assembler_args(state, ctx, {}));
    const TokenBudget budget = ctx.deps.token_budget.value_or(TokenBudget{});
    const std::int64_t est_tokens = estimate_tokens(assembled);

    // The estimate must be strictly above the threshold: a total of 1001 gives 900, so 900 tokens
    // pass and 901 start compaction.
    if (est_tokens > compaction_threshold(budget.total)) {
        std::optional<QString> failure;
        try {
            std::vector<AssembledMessage> compacted = assembler_of(ctx).build_messages(assembler_args(state, ctx, 4));
            const std::int64_t after = estimate_tokens(compacted);
            QJsonObject fields{
                {QStringLiteral("message"),
                 QStringLiteral("Compacted context ~%1 → ~%2 tokens").arg(est_tokens).arg(after)},
                {QStringLiteral("before"), static_cast<qint64>(est_tokens)},
                {QStringLiteral("after"), static_cast<qint64>(after)},
            };
            co_await publish(ctx, EventType::COMPACTION, std::move(fields));
            // The replacement comes last, after the event is out. If the second build or the
            // publishing throws, the first, longer messages are still intact and are sent.
            assembled = std::move(compacted);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (failure)
            qCWarning(lcNodes, "compaction failed: %s", qUtf8Printable(*failure));
    }

    std::vector<ChatMessage> messages;
    const QString plan_block = _plan_context(state);
    messages.reserve(assembled.size() + (plan_block.isEmpty() ? 0 : 1));
    if (!plan_block.isEmpty())
        messages.push_back(ChatMessage::system(plan_block));
    for (const AssembledMessage& message : assembled)
        messages.push_back(_to_langchain_message(message));
    co_return messages;
}

} // namespace korvat::langgraph::detail
