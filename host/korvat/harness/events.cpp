/*
 * Maps event types to their wire texts through a single stateless switch.
 */
#include <korvat/harness/events.h>

namespace korvat::harness {

QString event_wire_value(EventType type)
{
    // There is no default label, so a compiler that checks enum switches can report an enumerator
    // without a text.
    switch (type) {
    case EventType::PHASE_CHANGED:
        return QStringLiteral("phase.changed");
    case EventType::NOTICE:
        return QStringLiteral("notice");
    case EventType::TEXT_DELTA:
        return QStringLiteral("text.delta");
    case EventType::THINKING_DELTA:
        return QStringLiteral("thinking.delta");
    case EventType::THINKING_DONE:
        return QStringLiteral("thinking.done");
    case EventType::TODOS_UPDATED:
        return QStringLiteral("todos.updated");
    case EventType::USAGE:
        return QStringLiteral("usage");
    case EventType::COMPACTION:
        return QStringLiteral("compaction");
    case EventType::PLAN_READY:
        return QStringLiteral("plan.ready");
    }
    // Reached only by a value outside the cases above, which yields a null QString.
    return {};
}

} // namespace korvat::harness
