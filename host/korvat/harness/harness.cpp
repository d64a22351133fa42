/*
 * Gives event types and phases their wire texts and resolves a run configuration to its context.
 * The two switches are stateless. AgentGraph::run calls run_context before it picks the first
 * node, so a configuration without a context fails there.
 */
#include <korvat/harness/events.h>
#include <korvat/harness/types.h>

namespace korvat::harness {

QString event_wire_value(EventType type)
{
    switch (type) {
    case EventType::PHASE_CHANGED: return QStringLiteral("phase.changed");
    case EventType::NOTICE: return QStringLiteral("notice");
    case EventType::TEXT_DELTA: return QStringLiteral("text.delta");
    case EventType::THINKING_DELTA: return QStringLiteral("thinking.delta");
    case EventType::THINKING_DONE: return QStringLiteral("thinking.done");
    case EventType::TODOS_UPDATED: return QStringLiteral("todos.updated");
    case EventType::USAGE: return QStringLiteral("usage");
    case EventType::COMPACTION: return QStringLiteral("compaction");
    case EventType::PLAN_READY: return QStringLiteral("plan.ready");
    }
    return {};
}

QString phase_value(Phase phase)
{
    // As above, a value that matches no case falls through to the null QString.
    switch (phase) {
    case Phase::THINK: return QStringLiteral("think");
    case Phase::ACT: return QStringLiteral("act");
    case Phase::OBSERVE: return QStringLiteral("observe");
    case Phase::VERIFY: return QStringLiteral("verify");
    case Phase::DONE: return QStringLiteral("done");
    }
    return {};
}

RunContext& run_context(const RunConfig& config)
{
    // The holder is tested first because ctx is read through it.
    if (!config.configurable || config.configurable->ctx == nullptr)
        throw MissingRunContext();
    // The caller gets a reference to the configuration's own context, not a copy, so that object
    // must outlive its use.
    return *config.configurable->ctx;
}

} // namespace korvat::harness
