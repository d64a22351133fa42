// Decoding of streamed reply chunks: text, reasoning, token usage and tool calls.
#include <korvat/langgraph/nodes/internal.h>

#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>

#include <stdexcept>

namespace korvat::langgraph::detail {

// Turns the loosely typed JSON of streamed replies into text, reasoning, token counts and tool
// calls. The text and reasoning readers take one chunk and return an empty string when they find
// nothing usable. Usage is read more strictly: _usage_dict brings the value into mapping form,
// picks each count by its possible names and throws on a malformed one. _merge_tool_call_pieces
// needs the pieces in arrival order, because it joins argument text before decoding it. The
// functions keep no state between calls.
QString _chunk_text(const StreamChunk& chunk)
{
    if (chunk.content.isString())
        return chunk.content.toString();
    if (!chunk.content.isArray())
        return {};
    QString text;
    // Plain strings and typed blocks may be mixed, and they are joined in order with no separator:
    // ["a", {"type": "text", "text": "b"}] gives "ab".
    for (const QJsonValue item : chunk.content.toArray()) {
        if (item.isString()) {
            text += item.toString();
            continue;
        }
        if (!item.isObject())
            continue;
        const QJsonObject block = item.toObject();
        const QJsonValue type = block.value(QLatin1String("type"));
        // A block with no type yields an undefined value here, matches neither name and is skipped
        // like a block of another type.
        if (type != QJsonValue(QLatin1String("text")) && type != QJsonValue(QLatin1String("text_delta")))
            continue;
        const QJsonValue entry = block.value(QLatin1String("text"));
        if (!is_empty_value(entry))
            text += display_text(entry);
    }
    return text;
}

// The first key holding a non-blank string wins; the texts of several keys are not joined.
QString _chunk_reasoning(const StreamChunk& chunk)
{
    for (const char* key : {"reasoning_content", "reasoning", "thinking"}) {
        const QJsonValue entry = chunk.extra_fields.value(QLatin1String(key));
        // Trimming serves the test only. The text is returned with its outer blanks, so spacing at
        // the edges of a chunk survives.
        if (entry.isString() && !entry.toString().trimmed().isEmpty())
            return entry.toString();
    }
    return {};
}

namespace {

QJsonObject usage_mapping(const QJsonValue& usage)
{
    if (usage.isObject())
        return usage.toObject();
    // Usage that is empty becomes an empty mapping, which leads to zero counts rather than an
    // exception.
    if (is_empty_value(usage))
        return {};
    if (usage.isArray()) {
        // A list of name-value pairs spells a mapping.
        QJsonObject mapping;
        for (const QJsonValue pair : usage.toArray()) {
            const QJsonArray items = pair.toArray();
            if (!pair.isArray() || items.size() != 2)
                throw std::invalid_argument("usage is neither a mapping nor a list of name-value pairs");
            // insert replaces an existing entry, so when a name occurs twice in the list the last
            // value holds.
            mapping.insert(display_text(items.at(0)), items.at(1));
        }
        return mapping;
    }
    throw std::invalid_argument("usage is not a mapping: " + display_text(usage).toStdString());
}

/// The first entry of `keys` that is not falsy; none gives an absent value.
QJsonValue first_truthy(const QJsonObject& mapping, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QJsonValue value = mapping.value(QLatin1String(key));
        if (!is_empty_value(value))
            return value;
    }
    // Undefined marks absence for both callers' needs: usage_count reads it as 0, and _usage_dict
    // takes it as the sign to work out the total itself.
    return QJsonValue(QJsonValue::Undefined);
}

std::int64_t usage_count(const QJsonValue& value)
{
    if (value.isUndefined())
        return 0;
    const auto count = whole_number(value);
    if (!count)
        throw std::invalid_argument("usage count is not a whole number: " + display_text(value).toStdString());
    return *count;
}

} // namespace

UsageRecord _usage_dict(const QJsonValue& usage)
{
    const QJsonObject mapping = usage_mapping(usage);
    UsageRecord record;
    record.prompt_tokens = usage_count(first_truthy(mapping, {"input_tokens", "prompt_tokens"}));
    record.completion_tokens = usage_count(first_truthy(mapping, {"output_tokens", "completion_tokens"}));
    const QJsonValue total = first_truthy(mapping, {"total_tokens"});
    // Counts of 12 and 30 without a total give 42. A total that is reported is used as it stands,
    // even if it differs from the sum.
    record.total_tokens =
        total.isUndefined() ? saturating_add(record.prompt_tokens, record.completion_tokens) : usage_count(total);
    return record;
}

namespace {

/// The table key of a piece's "index": equal values (1, 1.0 and true alike) name one call.
QString piece_key(const QJsonValue& index)
{
    // The prefix keeps kinds of index apart: the number 1 becomes "n:1" and the text "1" becomes
    // "s:1", so they name different calls.
    switch (index.type()) {
    case QJsonValue::Bool:
        return QStringLiteral("n:%1").arg(index.toBool() ? 1 : 0);
    case QJsonValue::Double:
        // Seventeen significant digits tell any two different doubles apart, while 1.0 still
        // prints as "1" and meets the key of true.
        return QStringLiteral("n:") + QString::number(index.toDouble(), 'g', 17);
    case QJsonValue::String:
        return QStringLiteral("s:") + index.toString();
    default:
        return QStringLiteral("j:") + display_text(index);
    }
}

// One call while its pieces are still arriving; args is raw JSON text that may not parse until the
// last piece is in.
struct PendingCall {
    QString name;
    QString args;
    QString id;
};

// Empty text, malformed JSON and JSON that is no object, such as [1], all give an empty object.
// The call itself stays in the result with its name and id.
QJsonObject decode_arguments(const QString& text)
{
    if (text.isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

} // namespace

// Calls come out in the order in which their keys first appeared, not sorted by index.
QList<ToolCall> _merge_tool_call_pieces(const QJsonArray& pieces)
{
    // Positions are stored instead of pointers, because growing the vector may move its elements.
    QHash<QString, qsizetype> positions;
    std::vector<PendingCall> calls;
    for (const QJsonValue value : pieces) {
        if (!value.isObject())
            continue;
        const QJsonObject piece = value.toObject();
        const auto index = piece.constFind(QLatin1String("index"));
        // A piece without an index takes the number of calls so far as its index. After two calls
        // indexed 0 and 1 it gets 2 and so opens a third.
        const QString key = index != piece.constEnd() ? piece_key(index.value())
                                                      : piece_key(QJsonValue(static_cast<double>(calls.size())));
        auto position = positions.constFind(key);
        if (position == positions.constEnd()) {
            position = positions.insert(key, static_cast<qsizetype>(calls.size()));
            calls.emplace_back();
        }
        PendingCall& call = calls[static_cast<std::size_t>(position.value())];
        // A later non-empty name or id replaces the earlier one, while args are appended: the
        // pieces {"a" and :1} join to {"a":1}.
        if (const QJsonValue name = piece.value(QLatin1String("name")); !is_empty_value(name))
            call.name = display_text(name);
        if (const QJsonValue id = piece.value(QLatin1String("id")); !is_empty_value(id))
            call.id = display_text(id);
        if (const QJsonValue args = piece.value(QLatin1String("args")); !is_empty_value(args))
            call.args += display_text(args);
    }
    QList<ToolCall> merged;
    merged.reserve(static_cast<qsizetype>(calls.size()));
    for (const PendingCall& call : calls)
        merged.append(ToolCall{call.name, decode_arguments(call.args), call.id});
    return merged;
}

} // namespace korvat::langgraph::detail
