#include "event_printer.h"

#include <QJsonArray>
#include <QStringList>

using korvat::harness::EventType;

korvat::harness::EmitFn EventPrinter::emitter()
{
    return [this](EventType type, QJsonObject fields) { return print(type, std::move(fields)); };
}

void EventPrinter::write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void EventPrinter::end_text()
{
    if (m_in_text)
        write(stdout, QStringLiteral("\n"));
    m_in_text = false;
}

void EventPrinter::line(const QString& tag, const QString& text)
{
    end_text();
    write(stdout, QLatin1Char('[') + tag + QStringLiteral("] ") + text + QLatin1Char('\n'));
}

QCoro::Task<void> EventPrinter::print(EventType type, QJsonObject fields)
{
    const auto text = [&](const char* key) { return fields.value(QLatin1String(key)).toString(); };
    switch (type) {
    case EventType::TEXT_DELTA: {
        const QString delta = text("delta");
        write(stdout, delta);
        m_in_text = !delta.endsWith(QLatin1Char('\n'));
        break;
    }
    case EventType::THINKING_DELTA: break; // shown whole when the reasoning is done
    case EventType::THINKING_DONE:
        end_text();
        write(stderr, QStringLiteral("[thinking] ") + text("text") + QLatin1Char('\n'));
        break;
    case EventType::NOTICE: line(QStringLiteral("notice"), text("message")); break;
    case EventType::TODOS_UPDATED: {
        QStringList lines{text("summary")};
        for (const QJsonValue& item : fields.value(QStringLiteral("todos")).toArray()) {
            const QJsonObject todo = item.toObject();
            const QString status = todo.value(QStringLiteral("status")).toString();
            const QString box = status == QLatin1String("completed")     ? QStringLiteral("[x]")
                                : status == QLatin1String("in_progress") ? QStringLiteral("[>]")
                                                                         : QStringLiteral("[ ]");
            lines.append(QStringLiteral("  ") + box + QLatin1Char(' ') + todo.value(QStringLiteral("title")).toString());
        }
        line(QStringLiteral("to-dos"), lines.join(QLatin1Char('\n')));
        break;
    }
    case EventType::COMPACTION: line(QStringLiteral("compaction"), text("message")); break;
    case EventType::PLAN_READY: line(QStringLiteral("plan ready"), text("message") + QLatin1Char('\n') + text("summary")); break;
    case EventType::PHASE_CHANGED:
        if (m_verbose)
            line(QStringLiteral("phase"), text("phase"));
        break;
    case EventType::USAGE:
        if (m_verbose)
            line(QStringLiteral("usage"), QStringLiteral("prompt %1, completion %2, total %3")
                                              .arg(fields.value(QStringLiteral("prompt_tokens")).toInteger())
                                              .arg(fields.value(QStringLiteral("completion_tokens")).toInteger())
                                              .arg(fields.value(QStringLiteral("total_tokens")).toInteger()));
        break;
    }
    co_return;
}
