#pragma once
// An event sink for deps.emit that records what the nodes publish.

#include <korvat/harness/events.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>
#include <vector>

namespace korvat::test {

using korvat::harness::EventType;

struct RecordedEvent {
    EventType type;
    QJsonObject fields;
    bool operator==(const RecordedEvent&) const = default;
};

void PrintTo(const RecordedEvent& event, std::ostream* os);

/// One readable line per event: the wire value and the event's main field, e.g. "phase.changed: think",
/// "notice: Task not complete — …", "todos.updated: 1 of 3 To-dos Completed", "usage: 10/5/15",
/// "compaction: Compacted …", "plan.ready: Plan ready — …".
QString describe(const RecordedEvent& event);

/// Records every published event in order. A fault can be set up to fail one publication with a
/// std::runtime_error or a hard cancellation; a failed publication is not recorded.
class EventRecorder {
public:
    /// The function to put into RunDeps::emit. The recorder must outlive every use of it.
    korvat::harness::EmitFn emitter();

    const std::vector<RecordedEvent>& events() const { return _events; }
    std::vector<EventType> types() const;
    std::vector<RecordedEvent> of(EventType type) const;
    /// describe() of every event, in order.
    QStringList lines() const;
    /// The messages of the NOTICE events.
    QStringList notices() const;
    /// The phase values of the PHASE_CHANGED events.
    QStringList phases() const;
    void clear() { _events.clear(); }

    /// The publication number `n` (0-based, counting every attempt) throws std::runtime_error(message).
    void fail_at(int n, QString message = QStringLiteral("emit failed"));
    /// The first publication of `type` throws std::runtime_error(message).
    void fail_on(EventType type, QString message = QStringLiteral("emit failed"));
    /// The publication number `n` throws OperationCancelled.
    void cancel_at(int n);
    /// The first publication of `type` throws OperationCancelled.
    void cancel_on(EventType type);
    /// Each publication first returns to the event loop, so the emitting node really suspends.
    bool yield_to_loop = false;

private:
    struct Fault {
        std::optional<int> at;
        std::optional<EventType> on;
        bool cancel = false;
        QString message;
    };
    QCoro::Task<void> record(EventType type, QJsonObject fields);

    std::vector<RecordedEvent> _events;
    std::vector<Fault> _faults;
    int _attempts = 0;
};

} // namespace korvat::test
