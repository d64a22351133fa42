// Any JSON list of chunks ({"content", "extra", "pieces", "usage"}) decodes: reply and reasoning
// texts, usage (refused only with std::invalid_argument) and the tool calls merged from the pieces.
#include <fuzz/fuzz_input.h>

#include <korvat/langgraph/nodes/internal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

using namespace korvat::langgraph::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument doc = QJsonDocument::fromJson(korvat::fuzz::bytes_of(data, size));
    const QJsonArray items = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
    QJsonArray pieces;
    for (const QJsonValue& item : items) {
        const QJsonObject object = item.toObject();
        korvat::llm::StreamChunk chunk;
        chunk.content = object.value(QStringLiteral("content"));
        chunk.extra_fields = object.value(QStringLiteral("extra")).toObject();
        chunk.tool_call_pieces = object.value(QStringLiteral("pieces")).toArray();
        chunk.usage_info = object.value(QStringLiteral("usage"));
        _chunk_text(chunk);
        _chunk_reasoning(chunk);
        try {
            _usage_dict(chunk.usage_info);
        } catch (const std::invalid_argument&) {
        }
        for (const QJsonValue& piece : chunk.tool_call_pieces)
            pieces.append(piece);
    }
    _merge_tool_call_pieces(pieces);
    _merge_tool_call_pieces(items);
    return 0;
}
