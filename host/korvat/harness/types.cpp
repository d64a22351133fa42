/*
 * Translates the harness's enums to their texts, appends to the run record and fetches the run
 * context from a configuration. Each text is written once, in its *_value function;
 * mode_from_value compares against mode_value instead of keeping a second table, so both
 * directions agree.
 */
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
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new phase is not handled.
    return {};
}

QString mode_value(Mode mode)
{
    switch (mode) {
    case Mode::Agent:
        return QStringLiteral("agent");
    case Mode::Ask:
        return QStringLiteral("ask");
    case Mode::Plan:
        return QStringLiteral("plan");
    }
    return {};
}

std::optional<Mode> mode_from_value(QStringView text)
{
    // A new mode must be added to this list as well, or its text will not be recognised. The
    // comparison is case-sensitive: "Plan" gives no mode.
    for (const Mode mode : {Mode::Agent, Mode::Ask, Mode::Plan}) {
        if (text == mode_value(mode))
            return mode;
    }
    return std::nullopt;
}

QString role_value(Role role)
{
    switch (role) {
    case Role::User:
        return QStringLiteral("user");
    case Role::Assistant:
        return QStringLiteral("assistant");
    case Role::Tool:
        return QStringLiteral("tool");
    case Role::System:
        return QStringLiteral("system");
    }
    return {};
}

QString todo_status_value(TodoStatus status)
{
    switch (status) {
    case TodoStatus::Pending:
        return QStringLiteral("pending");
    case TodoStatus::InProgress:
        return QStringLiteral("in_progress");
    case TodoStatus::Completed:
        return QStringLiteral("completed");
    }
    return {};
}

void append_turn(AgentRun& run, Role role, QString content, std::optional<Phase> phase, std::int64_t tokens_in,
                 std::int64_t tokens_out)
{
    // The turn is built before push_back grows the vector, so the size is the number of earlier
    // turns: the third turn gets index 2.
    run.turns.push_back(
        Turn{static_cast<int>(run.turns.size()), role, std::move(content), phase, tokens_in, tokens_out});
}

RunContext& run_context(const RunConfig& config)
{
    // The optional is tested before it is dereferenced; a present configurable with a null ctx
    // counts as missing too.
    if (!config.configurable || config.configurable->ctx == nullptr)
        throw MissingRunContext();
    return *config.configurable->ctx;
}

} // namespace korvat::harness
