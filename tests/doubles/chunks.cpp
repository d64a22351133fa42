/*
 * Each chunk builder starts from a default StreamChunk and fills a single field, leaving the
 * others as the type sets them. tool_call_chunk goes through piece_chunk, while call_json makes
 * entries for the array that complete_calls_chunk takes.
 */
#include <doubles/chunks.h>

#include <QJsonDocument>

namespace korvat::test {

StreamChunk text_chunk(const QString& text)
{
    StreamChunk chunk;
    chunk.content = text;
    return chunk;
}

StreamChunk blocks_chunk(const QJsonArray& content)
{
    StreamChunk chunk;
    chunk.content = content;
    return chunk;
}

StreamChunk reasoning_chunk(const QString& reasoning, const QString& key)
{
    StreamChunk chunk;
    chunk.extra_fields.insert(key, reasoning);
    return chunk;
}

StreamChunk piece_chunk(const QJsonValue& index, const QString& name, const QString& id, const QString& args)
{
    QJsonObject piece;
    // Only Undefined omits the key; a JSON null is written as null. Likewise the strings below are
    // tested for null, not for empty, so "" still produces its key with an empty value.
    if (!index.isUndefined())
        piece.insert(QStringLiteral("index"), index);
    if (!name.isNull())
        piece.insert(QStringLiteral("name"), name);
    if (!id.isNull())
        piece.insert(QStringLiteral("id"), id);
    if (!args.isNull())
        piece.insert(QStringLiteral("args"), args);
    StreamChunk chunk;
    chunk.tool_call_pieces.append(piece);
    return chunk;
}

StreamChunk tool_call_chunk(const QString& name, const QJsonObject& args, const QString& id, int index)
{
    // A fragment carries its arguments as JSON text, so an empty object becomes "{}" and is not
    // omitted.
    return piece_chunk(index, name, id, QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
}

StreamChunk complete_calls_chunk(const QJsonArray& calls)
{
    StreamChunk chunk;
    chunk.tool_calls = calls;
    return chunk;
}

// `total` is stored as given, not summed, so a test can report counts that disagree.
StreamChunk usage_chunk(std::int64_t prompt, std::int64_t completion, std::int64_t total)
{
    StreamChunk chunk;
    chunk.usage_info = QJsonObject{{QStringLiteral("input_tokens"), static_cast<qint64>(prompt)},
                                   {QStringLiteral("output_tokens"), static_cast<qint64>(completion)},
                                   {QStringLiteral("total_tokens"), static_cast<qint64>(total)}};
    return chunk;
}

StreamChunk finish_chunk(const QString& reason)
{
    StreamChunk chunk;
    chunk.response_info.insert(QStringLiteral("finish_reason"), reason);
    return chunk;
}

// Here `args` stays a JSON object, unlike in a fragment, where it is text.
QJsonObject call_json(const QString& name, const QJsonObject& args, const QString& id)
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("args"), args},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("type"), QStringLiteral("tool_call")}};
}

} // namespace korvat::test
