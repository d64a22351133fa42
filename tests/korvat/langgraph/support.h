#pragma once
// Printers that make gtest failure output readable for the agent nodes' value types.

#include <korvat/harness/types.h>
#include <korvat/llm/chat.h>

#include "host/korvat/utils/qt_printers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <ostream>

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
inline void PrintTo(const TodoItem& item, std::ostream* os)
{
    *os << '{' << item.id.toStdString() << ", " << item.title.toStdString() << ", " << item.status.toStdString()
        << '}';
}
inline void PrintTo(const Turn& turn, std::ostream* os)
{
    *os << "Turn{" << turn.index << ", " << turn.role.toStdString() << ", \"" << turn.content.toStdString()
        << "\", phase " << (turn.phase ? phase_value(*turn.phase).toStdString() : std::string("none")) << ", " << turn.tokens_in << ", "
        << turn.tokens_out << '}';
}
} // namespace korvat::harness
