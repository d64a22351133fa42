#pragma once
// Events that agent nodes publish to the host's user interface.

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace korvat::harness {

enum class EventType {
    PHASE_CHANGED, ///< phase
    NOTICE, ///< message
    TEXT_DELTA, ///< delta
    THINKING_DELTA, ///< delta, agent
    THINKING_DONE, ///< text, agent
    TODOS_UPDATED, ///< todos, summary
    USAGE, ///< prompt_tokens, completion_tokens, total_tokens
    COMPACTION, ///< message, before, after
    PLAN_READY, ///< summary, message
};

/// The wire value of an event type ("todos.updated" for TODOS_UPDATED).
QString event_wire_value(EventType type);

/// Publishes one event with its fields; awaited by the node before it goes on. The result carries nothing.
using EmitFn = std::function<QCoro::Task<void>(EventType type, QJsonObject fields)>;

} // namespace korvat::harness
