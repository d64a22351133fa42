#include <korvat/harness/types.h>

namespace korvat::harness {

QString phase_value(Phase phase)
{
    switch (phase) {
    case Phase::THINK:
        return QStringLiteral("think");
    case Phase::ACT:
        return QStringLiteral("act");
    case Phase::OBSERVE:
        return QStringLiteral("observe");
    case Phase::VERIFY:
        return QStringLiteral("verify");
    case Phase::DONE:
        return QStringLiteral("done");
    }
    return {};
}

QString mode_value(Mode mode)
{
    switch (mode) {
    case Mode::AGENT:
        return QStringLiteral("agent");
    case Mode::ASK:
        return QStringLiteral("ask");
    case Mode::PLAN:
        return QStringLiteral("plan");
    }
    return {};
}

std::optional<Mode> mode_from_value(QStringView text)
{
    for (const Mode mode : {Mode::AGENT, Mode::ASK, Mode::PLAN}) {
        if (text == mode_value(mode))
            return mode;
    }
    return std::nullopt;
}

QString role_value(Role role)
{
    switch (role) {
    case Role::USER:
        return QStringLiteral("user");
    case Role::ASSISTANT:
        return QStringLiteral("assistant");
    case Role::TOOL:
        return QStringLiteral("tool");
    case Role::SYSTEM:
        return QStringLiteral("system");
    }
    return {};
}

QString todo_status_value(TodoStatus status)
{
    switch (status) {
    case TodoStatus::PENDING:
        return QStringLiteral("pending");
    case TodoStatus::IN_PROGRESS:
        return QStringLiteral("in_progress");
    case TodoStatus::COMPLETED:
        return QStringLiteral("completed");
    }
    return {};
}

void append_turn(AgentRun& run, Role role, QString content, std::optional<Phase> phase, std::int64_t tokens_in,
                 std::int64_t tokens_out)
{
    run.turns.push_back(
        Turn{static_cast<int>(run.turns.size()), role, std::move(content), phase, tokens_in, tokens_out});
}

RunContext& run_context(const RunConfig& config)
{
    if (!config.configurable || config.configurable->ctx == nullptr)
        throw MissingRunContext();
    return *config.configurable->ctx;
}

} // namespace korvat::harness
