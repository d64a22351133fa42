/*
 * Turns the tests' value types into readable text for gtest failures and converts to-do statuses
 * to and from their wire text. gtest finds a PrintTo overload through the namespace of its
 * argument, so the overloads must stay in the namespace of the type they print. The status helpers
 * let test tables spell statuses as plain words and compare whole lists at once. Everything is
 * inline because several test sources include this header.
 */
#pragma once
// Printers that make gtest failure output readable for the agent nodes' value types.

#include <korvat/harness/types.h>
#include <korvat/llm/chat.h>

#include <support/qt_printers.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <ostream>
#include <stdexcept>
#include <vector>

// QJsonObject lives in the global namespace, so this overload has to be there too.
inline void PrintTo(const QJsonObject& object, std::ostream* os)
{
    *os << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

namespace korvat::llm {
inline void PrintTo(const ToolCall& call, std::ostream* os)
{
    *os << call.name.toStdString() << QJsonDocument(call.args).toJson(QJsonDocument::Compact).toStdString()
        << " id=" << call.id.toStdString() << " type=" << call.type.toStdString();
}
inline void PrintTo(const UsageRecord& usage, std::ostream* os)
{
    *os << '{' << usage.prompt_tokens << ", " << usage.completion_tokens << ", " << usage.total_tokens << '}';
}
} // namespace korvat::llm

namespace korvat::harness {
inline void PrintTo(Mode mode, std::ostream* os)
{
    *os << mode_value(mode).toStdString();
}
inline void PrintTo(Role role, std::ostream* os)
{
    *os << role_value(role).toStdString();
}
inline void PrintTo(TodoStatus status, std::ostream* os)
{
    *os << todo_status_value(status).toStdString();
}
inline void PrintTo(const TodoItem& item, std::ostream* os)
{
    *os << '{' << item.id.toStdString() << ", " << item.title.toStdString() << ", "
        << todo_status_value(item.status).toStdString() << '}';
}

/// The status whose wire value is `text` (tables in tests spell statuses as text).
inline TodoStatus todo_status(const QString& text)
{
    for (const TodoStatus status : {TodoStatus::Pending, TodoStatus::InProgress, TodoStatus::Completed}) {
        if (todo_status_value(status) == text)
            return status;
    }
    // A misspelt status in a test table stops the test instead of turning into some default
    // status.
    throw std::invalid_argument("no to-do status " + text.toStdString());
}

/// The wire values of the statuses of `todos`, in order.
inline QStringList todo_status_values(const std::vector<TodoItem>& todos)
{
    QStringList out;
    for (const TodoItem& item : todos)
        out << todo_status_value(item.status);
    return out;
}

// The phase is optional and is dereferenced only when set; otherwise "none" is printed.
inline void PrintTo(const Turn& turn, std::ostream* os)
{
    *os << "Turn{" << turn.index << ", " << role_value(turn.role).toStdString() << ", \"" << turn.content.toStdString()
        << "\", phase " << (turn.phase ? phase_value(*turn.phase).toStdString() : std::string("none")) << ", "
        << turn.tokens_in << ", " << turn.tokens_out << '}';
}
} // namespace korvat::harness
