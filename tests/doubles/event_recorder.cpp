/*
 * Stores published events in order and fails chosen publications on request. The function from
 * emitter() starts record(), which numbers the attempt, may pass through the event loop, and then
 * either throws a matching fault or stores the event. The query methods read the stored list:
 * notices() and phases() go through of(), and lines() through describe(). Clearing the events
 * resets neither the attempt count nor the waiting faults.
 */
#include <doubles/event_recorder.h>

#include <korvat/harness/types.h>

#include <QJsonDocument>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <stdexcept>

namespace korvat::test {

void PrintTo(const RecordedEvent& event, std::ostream* os)
{
    *os << korvat::harness::event_wire_value(event.type).toStdString() << ' '
        << QJsonDocument(event.fields).toJson(QJsonDocument::Compact).toStdString();
}

QString describe(const RecordedEvent& event)
{
    const auto& f = event.fields;
    QString detail;
    // A type without a case keeps an empty detail, so its line is the wire value followed by ": ".
    switch (event.type) {
    case EventType::PHASE_CHANGED:
        detail = f.value(QStringLiteral("phase")).toString();
        break;
    case EventType::NOTICE:
    case EventType::COMPACTION:
    case EventType::PLAN_READY:
        detail = f.value(QStringLiteral("message")).toString();
        break;
    case EventType::TEXT_DELTA:
    case EventType::THINKING_DELTA:
        detail = f.value(QStringLiteral("delta")).toString();
        break;
    case EventType::THINKING_DONE:
        detail = f.value(QStringLiteral("text")).toString();
        break;
    case EventType::TODOS_UPDATED:
        detail = f.value(QStringLiteral("summary")).toString();
        break;
    case EventType::USAGE:
        // A count missing from the fields reads as 0, so 10 prompt tokens and a total of 15 alone
        // give "10/0/15".
        detail = QStringLiteral("%1/%2/%3")
                     .arg(f.value(QStringLiteral("prompt_tokens")).toInteger())
                     .arg(f.value(QStringLiteral("completion_tokens")).toInteger())
                     .arg(f.value(QStringLiteral("total_tokens")).toInteger());
        break;
    }
    return korvat::harness::event_wire_value(event.type) + QStringLiteral(": ") + detail;
}

korvat::harness::EmitFn EventRecorder::emitter()
{
    return [this](EventType type, QJsonObject fields) { return record(type, std::move(fields)); };
}

QCoro::Task<void> EventRecorder::record(EventType type, QJsonObject fields)
{
    // Numbered before any suspension, so numbers follow the order of the calls even when several
    // publications wait at once. Failed attempts use up a number too.
    const int attempt = _attempts++;
    if (yield_to_loop)
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The first match in the order of setup wins, and one publication uses up one fault. With
    // fail_at(0) and then fail_on(NOTICE), a NOTICE at attempt 0 takes the first; the second waits
    // for the next NOTICE.
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if ((it->at && *it->at == attempt) || (it->on && *it->on == type)) {
            // Copied because erasing invalidates the iterator, and the fault is still needed to
            // choose what to throw.
            const Fault fault = *it;
            _faults.erase(it);
            if (fault.cancel)
                throw korvat::harness::OperationCancelled{};
            throw std::runtime_error(fault.message.toStdString());
        }
    }
    _events.push_back({type, std::move(fields)});
}

std::vector<EventType> EventRecorder::types() const
{
    std::vector<EventType> out;
    for (const auto& e : _events)
        out.push_back(e.type);
    return out;
}

std::vector<RecordedEvent> EventRecorder::of(EventType type) const
{
    std::vector<RecordedEvent> out;
    for (const auto& e : _events) {
        if (e.type == type)
            out.push_back(e);
    }
    return out;
}

QStringList EventRecorder::lines() const
{
    QStringList out;
    for (const auto& e : _events)
        out.append(describe(e));
    return out;
}

QStringList EventRecorder::notices() const
{
    QStringList out;
    for (const auto& e : of(EventType::NOTICE))
        out.append(e.fields.value(QStringLiteral("message")).toString());
    return out;
}

QStringList EventRecorder::phases() const
{
    QStringList out;
    for (const auto& e : of(EventType::PHASE_CHANGED))
        out.append(e.fields.value(QStringLiteral("phase")).toString());
    return out;
}

// `n` counts from the recorder's construction, so a number already passed does not fire.
void EventRecorder::fail_at(int n, QString message)
{
    _faults.push_back({n, std::nullopt, false, std::move(message)});
}

void EventRecorder::fail_on(EventType type, QString message)
{
    _faults.push_back({std::nullopt, type, false, std::move(message)});
}

void EventRecorder::cancel_at(int n)
{
    _faults.push_back({n, std::nullopt, true, {}});
}

void EventRecorder::cancel_on(EventType type)
{
    _faults.push_back({std::nullopt, type, true, {}});
}

} // namespace korvat::test
