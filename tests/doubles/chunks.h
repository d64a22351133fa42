#pragma once
// Builders of streamed reply chunks in the provider's shape.

#include <korvat/llm/chat.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>

namespace korvat::test {

using korvat::llm::StreamChunk;

/// A chunk whose content is `text`.
StreamChunk text_chunk(const QString& text);

/// A chunk whose content is a list of items (texts and content blocks), e.g. {"a", {"type":"text","text":"b"}}.
StreamChunk blocks_chunk(const QJsonArray& content);

/// A chunk of reasoning under `key` ("reasoning_content", "reasoning" or "thinking").
StreamChunk reasoning_chunk(const QString& reasoning, const QString& key = QStringLiteral("reasoning_content"));

/// A chunk with one tool-call fragment. Leave `index` Undefined for a piece without "index"; leave
/// `name`, `id` or `args` null-QString to omit them.
StreamChunk piece_chunk(const QJsonValue& index, const QString& name, const QString& id, const QString& args);

/// A chunk that carries one whole call as a single fragment at `index`.
StreamChunk tool_call_chunk(const QString& name, const QJsonObject& args, const QString& id, int index = 0);

/// A chunk with complete calls (the provider's "tool_calls" of the last chunk).
StreamChunk complete_calls_chunk(const QJsonArray& calls);

/// A chunk with token usage: {"input_tokens", "output_tokens", "total_tokens"}.
StreamChunk usage_chunk(std::int64_t prompt, std::int64_t completion, std::int64_t total);

/// A chunk whose response info reports `reason` under "finish_reason".
StreamChunk finish_chunk(const QString& reason);

/// A complete call as the provider sends it: {"name", "args", "id", "type": "tool_call"}.
QJsonObject call_json(const QString& name, const QJsonObject& args, const QString& id);

} // namespace korvat::test
