/*
 * Turns the agent's events into terminal text. The function from emitter() passes an event to
 * print, which first catches up on newly appended tool turns and then writes the event. Streamed
 * reply text can leave a line open; _in_text records that, so that the next tagged line closes it
 * first. Tool calls come in another way: announced_by wraps a tool so that its name is queued
 * before it runs, and report_tool_turns matches that queue against the turns given to watch_turns.
 */
#include "event_printer.h"

#include <korvat/utils/code_points.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

using korvat::harness::EventType;
using korvat::harness::Turn;

korvat::harness::EmitFn EventPrinter::emitter()
{
    // print takes both arguments by value, so its coroutine frame owns them after this call
    // returns.
    return [this](EventType type, QJsonObject fields) { return print(type, std::move(fields)); };
}

void EventPrinter::write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    // Reply pieces often carry no line break, and buffered output would hold them back.
    std::fflush(stream);
}

void EventPrinter::end_text()
{
    if (_in_text)
        write(_out, QStringLiteral("\n"));
    _in_text = false;
}

void EventPrinter::line(const QString& tag, const QString& text)
{
    end_text();
    write(_out, QLatin1Char('[') + tag + QStringLiteral("] ") + text + QLatin1Char('\n'));
}

void EventPrinter::announce_call(const QString& name, const QJsonObject& args)
{
    // Turns of earlier calls may still be unread here; showing them first keeps their results
    // above this call.
    report_tool_turns();
    line(QStringLiteral("tool"),
         name + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
    // Queued only after the older turns are read: an unread refused call of the same name would
    // otherwise be taken for this one's result.
    _announced.push_back(name);
}

void EventPrinter::watch_turns(const std::vector<Turn>& turns)
{
    _turns = &turns;
    // Turns already present, such as the user's task, are not reported.
    _turns_seen = turns.size();
}

void EventPrinter::report_tool_turns()
{
    if (_turns == nullptr)
        return;
    // A tool turn reads "[tool:<name>]\n<result>". Calls that ran were announced, in the same order
    // as their turns; the to-do tool is shown through its own event.
    static const QString head = QStringLiteral("[tool:");
    // An index stays valid when the vector grows and moves its elements, which an iterator would
    // not.
    for (; _turns_seen < _turns->size(); ++_turns_seen) {
        const Turn& turn = (*_turns)[_turns_seen];
        if (turn.role != korvat::harness::Role::Tool || !turn.content.startsWith(head))
            continue;
        // In "[tool:read_file]\nabc" the mark is at 15, so the name is the 9 characters from 6 and
        // the result starts at 17.
        const qsizetype end = turn.content.indexOf(QStringLiteral("]\n"));
        if (end < 0)
            continue;
        const QString name = turn.content.mid(head.size(), end - head.size());
        const QString result = turn.content.mid(end + 2);
        // Only the front of the queue can match. With read_file queued, a list_dir turn is shown
        // as refused and leaves the queue alone for the read_file turn after it.
        if (!_announced.empty() && _announced.front() == name) {
            _announced.pop_front();
            line(QStringLiteral("result"), name + QStringLiteral(": ") + tool_result_summary(result));
            continue;
        }
        if (name != korvat::langgraph::UPDATE_TODOS_TOOL)
            line(QStringLiteral("tool"), name + QStringLiteral(" refused: ") + result);
    }
}

QCoro::Task<void> EventPrinter::print(EventType type, QJsonObject fields)
{
    report_tool_turns();
    // A missing or non-string field reads as empty text.
    const auto text = [&](const char* key) { return fields.value(QLatin1String(key)).toString(); };
    switch (type) {
    case EventType::TEXT_DELTA: {
        const QString delta = text("delta");
        write(_out, delta);
        _in_text = !delta.endsWith(QLatin1Char('\n'));
        break;
    }
    case EventType::THINKING_DELTA:
        break; // shown whole when the reasoning is done
    case EventType::THINKING_DONE:
        // The open reply line is on _out while the reasoning goes to _err, so the line break needs
        // its own write to _out.
        end_text();
        write(_err, QStringLiteral("[thinking] ") + text("text") + QLatin1Char('\n'));
        break;
    case EventType::NOTICE:
        line(QStringLiteral("notice"), text("message"));
        break;
    case EventType::TODOS_UPDATED: {
        // All rows go into one line() call, so the tag is printed once, before the summary.
        QStringList lines{text("summary")};
        for (const QJsonValue& item : fields.value(QStringLiteral("todos")).toArray()) {
            const QJsonObject todo = item.toObject();
            const QString status = todo.value(QStringLiteral("status")).toString();
            using korvat::harness::TodoStatus;
            // An unknown or missing status shows as an open box.
            const QString box = status == todo_status_value(TodoStatus::Completed) ? QStringLiteral("[x]")
                : status == todo_status_value(TodoStatus::InProgress)              ? QStringLiteral("[>]")
                                                                                   : QStringLiteral("[ ]");
            lines.append(QStringLiteral("  ") + box + QLatin1Char(' ') +
                         todo.value(QStringLiteral("title")).toString());
        }
        line(QStringLiteral("to-dos"), lines.join(QLatin1Char('\n')));
        break;
    }
    case EventType::COMPACTION:
        line(QStringLiteral("compaction"), text("message"));
        break;
    case EventType::PLAN_READY:
        line(QStringLiteral("plan ready"), text("message") + QLatin1Char('\n') + text("summary"));
        break;
    case EventType::PHASE_CHANGED:
        // A new phase ends the streamed reply, so the next reply starts on its own line.
        end_text();
        if (_verbose)
            line(QStringLiteral("phase"), text("phase"));
        break;
    case EventType::USAGE:
        // A count missing from the event prints as 0.
        if (_verbose)
            line(QStringLiteral("usage"),
                 QStringLiteral("prompt %1, completion %2, total %3")
                     .arg(fields.value(QStringLiteral("prompt_tokens")).toInteger())
                     .arg(fields.value(QStringLiteral("completion_tokens")).toInteger())
                     .arg(fields.value(QStringLiteral("total_tokens")).toInteger()));
        break;
    }
    co_return;
}

QString tool_result_summary(const QString& result)
{
    QStringList lines = result.split(QLatin1Char('\n'));
    // Splitting "" gives one empty line, which is removed here and leads to "(empty)"; "\n" gives
    // two and keeps one blank line.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast(); // a final line break ends the last line; it starts no new one
    if (lines.isEmpty())
        return QStringLiteral("(empty)");
    QStringList shown;
    for (qsizetype i = 0; i < lines.size() && i < RESULT_LINES; ++i) {
        QString text = lines[i];
        // Removed before counting, so that it neither uses up a character nor sends the cursor
        // back to the line start.
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        // A line of 160 code points stays whole; one of 161 is cut. Counting code points keeps a
        // surrogate pair from being split.
        if (korvat::utils::code_point_count(text) > RESULT_LINE_CHARS)
            text = korvat::utils::left_code_points(text, RESULT_LINE_CHARS) + QStringLiteral("…");
        shown.append(text);
    }
    // Eight lines give six shown and "… (2 more lines)".
    if (lines.size() > RESULT_LINES)
        shown.append(QStringLiteral("… (%1 more lines)").arg(lines.size() - RESULT_LINES));
    return shown.join(QStringLiteral("\n  "));
}

korvat::langgraph::ToolSpec announced_by(EventPrinter& printer, korvat::langgraph::ToolSpec spec)
{
    // The wrapper keeps the original function and its own copy of the name, but only a pointer to
    // the printer, which must outlive the returned spec.
    auto run = std::move(spec.run);
    spec.run = [run, name = spec.name, printer = &printer](QJsonObject args, korvat::harness::RunContext& ctx) {
        // The arguments are printed while still whole; the next line moves them into the tool.
        printer->announce_call(name, args);
        return run(std::move(args), ctx);
    };
    return spec;
}
